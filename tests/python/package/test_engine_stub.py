"""The stub of ordwen_preprocessing._engine names what the built module has, with the same
parameters."""
import ast
import inspect
from pathlib import Path

import pytest

from ordwen_preprocessing import _engine

STUB = Path(__file__).resolve().parents[3] / "python" / "ordwen_preprocessing" / "_engine.pyi"


def stub_callables():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and member.name != "__new__":
                    yield f"{node.name}.{member.name}", member


def test_stub_and_module_have_the_same_public_names():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    in_stub = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert in_stub == {name for name in dir(_engine) if not name.startswith("_")}


@pytest.mark.parametrize("name, node", list(stub_callables()), ids=lambda v: v if isinstance(v, str) else "")
def test_parameters_match_the_module(name, node):
    value = _engine
    for part in name.split("."):
        value = getattr(value, part)
    if inspect.isgetsetdescriptor(value):
        assert any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list), name
        return
    stub_parameters = [a.arg for a in node.args.args if a.arg not in ("self", "cls")]
    assert [p for p in inspect.signature(value).parameters if p != "self"] == stub_parameters

"""What ``ordwen-preprocess inspect`` reports about a saved model."""
from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any

import _ordwen_preprocessing_native_bindings as native

# A stored n-gram key holds up to four token ids; positions past the n-gram's end hold 0.
KEY_TERMINATOR = 0


@dataclass(frozen=True)
class WeightedNgram:
    """One vocabulary entry: its column, its idf weight and its decoded text."""

    column: int
    idf: float
    text: str


@dataclass(frozen=True)
class ModelSummary:
    """The parameters, size and extreme-idf n-grams of a fitted vectorizer."""

    ngram_range: tuple[int, int]
    min_df: float
    max_df: float
    sublinear_tf: bool
    num_features: int
    highest_idf: list[WeightedNgram]
    lowest_idf: list[WeightedNgram]


def key_tokens(key: list[int]) -> list[int]:
    """The token ids a stored key spells: its parts up to the first 0."""
    tokens: list[int] = []
    for token in key:
        if token == KEY_TERMINATOR:
            break
        tokens.append(token)
    return tokens


def summarize(model: native.NativeTfidfVectorizer, count: int) -> ModelSummary:
    """Reads the model's stored form and picks the ``count`` n-grams of highest and of lowest
    idf (ties in column order)."""
    stored: dict[str, Any] = json.loads(model.to_json())
    idf: list[float] = stored["idf"]
    by_weight = sorted(range(len(idf)), key=lambda column: (idf[column], column))
    lowest = by_weight[:count]
    highest = sorted(by_weight[-count:] if count else [], key=lambda column: (-idf[column], column))
    wanted = set(lowest) | set(highest)
    keys = {column: key for key, column in stored["count_vectorizer"]["vocab"] if column in wanted}

    def entry(column: int) -> WeightedNgram:
        return WeightedNgram(column, idf[column], native.reverse_tokenize(key_tokens(keys[column])))

    params = model.params
    return ModelSummary(params.ngram_range, params.min_df, params.max_df, params.sublinear_tf,
                        model.num_features, [entry(c) for c in highest], [entry(c) for c in lowest])


def format_summary(summary: ModelSummary) -> str:
    """The summary as the lines ``inspect`` prints; n-grams are quoted as JSON strings so that
    white space and control characters show."""
    def ngram_lines(entries: list[WeightedNgram]) -> list[str]:
        return [f"  {e.idf:9.4f}  {json.dumps(e.text, ensure_ascii=False)}  (column {e.column})"
                for e in entries] or ["  (none)"]

    return "\n".join([
        f"ngram_range: {summary.ngram_range[0]}..{summary.ngram_range[1]}",
        f"min_df: {summary.min_df:g}",
        f"max_df: {summary.max_df:g}",
        f"sublinear_tf: {str(summary.sublinear_tf).lower()}",
        f"features: {summary.num_features}",
        f"highest idf (rarest n-grams), top {len(summary.highest_idf)}:",
        *ngram_lines(summary.highest_idf),
        f"lowest idf (most common n-grams), top {len(summary.lowest_idf)}:",
        *ngram_lines(summary.lowest_idf),
    ])

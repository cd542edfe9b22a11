"""``ordwen-preprocess``: fit, apply and inspect TF-IDF models, and clean, tokenize or chunk
corpora on disk, without writing Python.

Every subcommand reads one or more inputs (JSON lines, plain text, standard input as ``-``,
or Parquet with pyarrow) batch by batch. Errors the user can act on print one line on
standard error and exit with status 1; usage errors exit with status 2. A result file appears
at its path only once it is complete.
"""
from __future__ import annotations

import argparse
import importlib.metadata
import logging
import os
import sys
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any

import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing._cli_errors import CommandError
from ordwen_preprocessing._cli_input import (
    INPUT_FORMATS,
    STDIN,
    check_readable,
    input_format,
    read_batches,
    total_size,
)
from ordwen_preprocessing._cli_inspect import format_summary, summarize
from ordwen_preprocessing._cli_output import json_lines_output, replaced_atomically, write_json_lines
from ordwen_preprocessing._cli_progress import Progress

PROG = "ordwen-preprocess"
DISTRIBUTION = "ordwen-preprocessing-native"
MODEL_SUFFIXES = (".qarch", ".json")
FEATURES_SUFFIX = ".npz"
DEFAULT_BATCH_SIZE = 5000
DEFAULT_INSPECT_TOP = 10
CLEANING_MODES = {
    "training": native.NativeCleaningMode.Training,
    "inference": native.NativeCleaningMode.Inference,
}
NO_CLEANING = "none"
TOKENIZER_LOGGER = "ordwen_preprocessing.pre_processor.tokenizer"
# Set, the engine draws no progress bar of its own during large calls: it would fight ours
# for the same terminal line.
ENGINE_BAR_OFF = ("NO_COLOR", "1")
LOG_FORMAT = "%(asctime)s %(levelname)s %(name)s: %(message)s"
QUIET_LOG_FORMAT = f"{PROG}: %(levelname)s: %(message)s"
EXIT_ERROR = 1
EXIT_INTERRUPTED = 130

DESCRIPTION = """\
Fit, apply and inspect TF-IDF models, and clean, tokenize or chunk corpora on disk.

Inputs are .jsonl files (a JSON string per line, or objects with --field NAME), .txt files
(a text per line), - for standard input (JSON lines), or .parquet files (with pyarrow).
Blank lines are skipped. Run "ordwen-preprocess COMMAND --help" for a command's options."""
EXAMPLES = """\
examples:
  ordwen-preprocess fit corpus.jsonl -o model.qarch --min-df 2 --max-df 0.9 --sublinear-tf
  ordwen-preprocess transform new.jsonl -m model.qarch -o features.npz
  ordwen-preprocess inspect model.qarch
  cat texts.txt | ordwen-preprocess tokenize - --format txt > tokens.jsonl"""

log = logging.getLogger("ordwen_preprocessing.cli")

Handler = Callable[[argparse.Namespace, argparse.ArgumentParser], None]


# ---- argument types ----

def _positive_float(text: str) -> float:
    """A number above 0 (``min_df``, ``max_df``)."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
    if not value > 0:
        raise argparse.ArgumentTypeError(f"expected a number above 0, got {text!r}")
    return value


def _integer(text: str, minimum: int) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
    if value < minimum:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least {minimum}, got {text!r}")
    return value


def _positive_int(text: str) -> int:
    """A whole number of at least 1 (batch sizes, chunk sizes, counts)."""
    return _integer(text, 1)


def _non_negative_int(text: str) -> int:
    """A whole number of at least 0 (overlaps, minimum sizes)."""
    return _integer(text, 0)


# ---- shared steps ----

def _version_text() -> str:
    """The distribution's version and the engine's, as ``--version`` prints them."""
    try:
        distribution = importlib.metadata.version(DISTRIBUTION)
    except importlib.metadata.PackageNotFoundError:
        distribution = "(not installed)"
    return f"{PROG} {distribution} (engine {native.__version__})"


def _configure_logging(verbosity: int) -> None:
    """Logs to standard error: warnings by default, INFO with ``-v``, DEBUG with ``-vv``.

    Runs before the first call into the engine, which reads each logger's level once.
    """
    level = {0: logging.WARNING, 1: logging.INFO}.get(verbosity, logging.DEBUG)
    logging.basicConfig(level=level, format=LOG_FORMAT if verbosity else QUIET_LOG_FORMAT, stream=sys.stderr)


def _resolve_inputs(args: argparse.Namespace, parser: argparse.ArgumentParser) -> list[tuple[str, str]]:
    """Each input with its format; exits with a usage error for an unknown format, and with
    an error for an input that cannot be read, before any work starts."""
    if args.inputs.count(STDIN) > 1:
        parser.error("standard input (-) can be read only once")
    resolved = []
    for path in args.inputs:
        fmt = input_format(path, args.format)
        if fmt is None:
            parser.error(f"cannot tell the format of {path!r} from its name: expected "
                         f"{', '.join('.' + f for f in INPUT_FORMATS)}, or pass --format")
        resolved.append((path, fmt))
    for path, _ in resolved:
        check_readable(path)
    return resolved


def _require_suffix(parser: argparse.ArgumentParser, option: str, path: str, suffixes: Sequence[str]) -> Path:
    """``path`` as a Path, after a usage error unless it ends in one of ``suffixes``."""
    if Path(path).suffix not in suffixes or not Path(path).stem:
        parser.error(f"argument {option}: expected a file name ending in {' or '.join(suffixes)}, got {path!r}")
    return Path(path)


def _text_cleaner(mode: str) -> Callable[[list[str]], list[str]]:
    """The cleaning step: one of the engine's modes, or ``none`` to keep texts as they are."""
    if mode == NO_CLEANING:
        return lambda texts: texts
    return native.NativeTextCleaner(CLEANING_MODES[mode]).clean_batch


def _load_model(path: str) -> native.NativeTfidfVectorizer:
    """A saved model; a missing, unreadable or foreign file is a CommandError."""
    check_readable(path)
    try:
        return native.NativeTfidfVectorizer.load(path)
    except (RuntimeError, ValueError) as error:
        raise CommandError(f"cannot load model {path}: {error}") from None


def _report(args: argparse.Namespace, message: str) -> None:
    """A command's closing summary on standard output, unless ``--quiet``."""
    if not args.quiet:
        print(message, flush=True)


def _megabytes(num_bytes: int) -> str:
    return f"{num_bytes / 1e6:.1f} MB"


# ---- subcommands ----

def _run_fit(args: argparse.Namespace, parser: argparse.ArgumentParser) -> None:
    """Fits a model batch by batch with the incremental builder and saves it."""
    output = _require_suffix(parser, "-o/--output", args.output, MODEL_SUFFIXES)
    inputs = _resolve_inputs(args, parser)
    builder = native.NativeTfidfVectorizerBuilder(
        native.NativeVectorizerParams(args.min_df, args.max_df, args.sublinear_tf))
    clean = _text_cleaner(args.cleaning)
    with replaced_atomically(output) as temporary:
        with Progress(total_size(args.inputs), args.quiet) as progress:
            for batch in read_batches(inputs, args.field, args.batch_size):
                if batch.texts:
                    builder.partial_fit(clean(batch.texts))
                progress.update(len(batch.texts), batch.num_bytes)
                log.info("counted %d documents, %d distinct n-grams so far",
                         progress.documents, builder.raw_vocab_size)
        if builder.total_docs == 0:
            raise CommandError("no texts to fit on: the input holds no non-blank line")
        model = builder.finalize()
        if model.num_features == 0:
            log.warning("no n-gram's document frequency lies within --min-df %g and --max-df %g: "
                        "the model has no features", args.min_df, args.max_df)
        try:
            model.save(str(temporary))
        except RuntimeError as error:
            raise CommandError(f"cannot write {output}: {error}") from None
    _report(args, f"fitted {progress.documents} documents ({_megabytes(progress.num_bytes)}) in "
                 f"{progress.seconds:.1f} s: {model.num_features} features, saved to {output}")


def _run_transform(args: argparse.Namespace, parser: argparse.ArgumentParser) -> None:
    """Turns texts into the model's L2-normalised TF-IDF rows, saved as a SciPy .npz file."""
    # Imported here: only this subcommand needs NumPy, which adds tens of MiB to a process.
    from ordwen_preprocessing._cli_features import save_csr_npz, stack_rows

    output = _require_suffix(parser, "-o/--output", args.output, (FEATURES_SUFFIX,))
    inputs = _resolve_inputs(args, parser)
    model = _load_model(args.model)
    clean = _text_cleaner(args.cleaning)
    parts = []
    with replaced_atomically(output) as temporary:
        with Progress(total_size(args.inputs), args.quiet) as progress:
            for batch in read_batches(inputs, args.field, args.batch_size):
                if batch.texts:
                    parts.append(model.transform(clean(batch.texts)))
                progress.update(len(batch.texts), batch.num_bytes)
        matrix = stack_rows(parts, model.num_features)
        save_csr_npz(temporary, matrix)
    (rows, columns), data = matrix[0], matrix[1]
    _report(args, f"transformed {rows} documents ({_megabytes(progress.num_bytes)}) in {progress.seconds:.1f} s: "
                 f"{rows} x {columns} matrix with {len(data)} stored weights, saved to {output}")


def _run_per_text(args: argparse.Namespace, parser: argparse.ArgumentParser,
                 convert: Callable[[list[str]], Sequence[Any]]) -> None:
    """Writes ``convert``'s result for each text as one JSON line, in input order."""
    inputs = _resolve_inputs(args, parser)
    with json_lines_output(args.output) as stream:
        with Progress(total_size(args.inputs), args.quiet) as progress:
            for batch in read_batches(inputs, args.field, args.batch_size):
                write_json_lines(stream, convert(batch.texts))
                progress.update(len(batch.texts), batch.num_bytes)


def _run_clean(args: argparse.Namespace, parser: argparse.ArgumentParser) -> None:
    """Cleans each text in the chosen mode."""
    _run_per_text(args, parser, _text_cleaner(args.mode))


def _run_tokenize(args: argparse.Namespace, parser: argparse.ArgumentParser) -> None:
    """Encodes each text into its o200k_base token ids."""
    _run_per_text(args, parser, native.tokenize)


def _run_chunk(args: argparse.Namespace, parser: argparse.ArgumentParser) -> None:
    """Tokenizes each text and cuts its ids into overlapping windows."""
    try:
        chunker = native.NativeTokenChunker(args.chunk_size, args.overlap, args.min_chunk_size)
    except ValueError as error:
        parser.error(f"argument --overlap: {error}")
    _run_per_text(args, parser, lambda texts: chunker.chunk_batch(native.tokenize(texts)))


def _run_inspect(args: argparse.Namespace, parser: argparse.ArgumentParser) -> None:
    """Prints a saved model's parameters, size and extreme-idf n-grams."""
    if args.verbose < 2:
        # An n-gram that ends inside a multi-byte character decodes to a marker and logs a
        # warning; a listing of n-grams expects those.
        logging.getLogger(TOKENIZER_LOGGER).setLevel(logging.ERROR)
    model = _load_model(args.model)
    print(f"model: {args.model}")
    print(format_summary(summarize(model, args.top)))


# ---- the parser ----

def _common_options() -> argparse.ArgumentParser:
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("-q", "--quiet", action="store_true",
                        help="no progress bar and no closing summary")
    common.add_argument("-v", "--verbose", action="count", default=0,
                        help="log progress through Python logging (-vv: also the engine's debug records)")
    return common


def _input_options() -> argparse.ArgumentParser:
    reading = argparse.ArgumentParser(add_help=False)
    reading.add_argument("inputs", nargs="+", metavar="INPUT",
                         help="a .jsonl, .txt or .parquet file, or - for standard input (JSON lines)")
    reading.add_argument("--format", choices=INPUT_FORMATS,
                         help="read every input in this format, whatever its name")
    reading.add_argument("--field", metavar="NAME",
                         help="the field holding the text, for JSON objects (and Parquet columns)")
    reading.add_argument("--batch-size", type=_positive_int, default=DEFAULT_BATCH_SIZE, metavar="N",
                         help=f"texts processed together (default {DEFAULT_BATCH_SIZE})")
    return reading


def _add_command(commands: Any, name: str, handler: Handler, description: str,
                 parents: list[argparse.ArgumentParser]) -> argparse.ArgumentParser:
    command: argparse.ArgumentParser = commands.add_parser(name, parents=parents, help=description,
                                                           description=description)
    command.set_defaults(handler=handler)
    return command


def build_parser() -> argparse.ArgumentParser:
    """The parser of every subcommand and option."""
    parser = argparse.ArgumentParser(prog=PROG, description=DESCRIPTION, epilog=EXAMPLES,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=_version_text())
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    common, reading = _common_options(), _input_options()
    cleaning_choices = [*CLEANING_MODES, NO_CLEANING]

    fit = _add_command(commands, "fit", _run_fit, "fit a TF-IDF model on a corpus and save it", [reading, common])
    fit.add_argument("-o", "--output", required=True, metavar="MODEL", help="the model file: .qarch or .json")
    fit.add_argument("--min-df", type=_positive_float, default=1.0,
                     help="fewest documents an n-gram must occur in: a share below 1.0, a count from 1.0")
    fit.add_argument("--max-df", type=_positive_float, default=1.0,
                     help="most documents an n-gram may occur in: a share up to 1.0, a count above")
    fit.add_argument("--sublinear-tf", action="store_true", help="weigh a count c as 1 + ln(c)")
    fit.add_argument("--cleaning", choices=cleaning_choices, default="training",
                     help="how texts are cleaned before fitting (default: training)")

    transform = _add_command(commands, "transform", _run_transform,
                             "turn texts into a model's TF-IDF rows, saved as a SciPy .npz matrix",
                             [reading, common])
    transform.add_argument("-m", "--model", required=True, help="a saved model (.qarch, .json or .bin)")
    transform.add_argument("-o", "--output", required=True, metavar="FEATURES.npz",
                           help="the matrix, one row per text (scipy.sparse.load_npz reads it)")
    transform.add_argument("--cleaning", choices=cleaning_choices, default="inference",
                           help="how texts are cleaned before the transform (default: inference)")

    clean = _add_command(commands, "clean", _run_clean, "clean texts; one JSON string per text",
                         [reading, common])
    clean.add_argument("--mode", choices=list(CLEANING_MODES), default="inference",
                       help="training also strips corpus artefacts; inference only normalises (default)")
    clean.add_argument("-o", "--output", metavar="OUT.jsonl", help="default: standard output")

    tokenize = _add_command(commands, "tokenize", _run_tokenize,
                            "tokenize texts; one JSON list of o200k_base ids per text", [reading, common])
    tokenize.add_argument("-o", "--output", metavar="OUT.jsonl", help="default: standard output")

    chunk = _add_command(commands, "chunk", _run_chunk,
                         "tokenize texts and cut them into overlapping windows; one JSON list of windows per text",
                         [reading, common])
    chunk.add_argument("--chunk-size", type=_positive_int, default=150, help="target window size (default 150)")
    chunk.add_argument("--overlap", type=_non_negative_int, default=15,
                       help="target overlap, below --chunk-size (default 15)")
    chunk.add_argument("--min-chunk-size", type=_non_negative_int, default=30,
                       help="shorter windows are dropped, except the first (default 30)")
    chunk.add_argument("-o", "--output", metavar="OUT.jsonl", help="default: standard output")

    inspect = _add_command(commands, "inspect", _run_inspect,
                           "print a saved model's parameters, size and highest- and lowest-idf n-grams", [common])
    inspect.add_argument("model", metavar="MODEL", help="a saved model (.qarch, .json or .bin)")
    inspect.add_argument("--top", type=_non_negative_int, default=DEFAULT_INSPECT_TOP,
                         help=f"n-grams listed at each end (default {DEFAULT_INSPECT_TOP})")
    return parser


def _one_line(message: str) -> str:
    return " ".join(message.split())


def _fail(message: str) -> int:
    print(f"{PROG}: error: {_one_line(message)}", file=sys.stderr, flush=True)
    return EXIT_ERROR


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line; returns the exit status.

    Parameters
    ----------
    argv : sequence of str, optional
        The arguments after the program name; ``sys.argv[1:]`` by default.

    Returns
    -------
    int
        0 on success, 1 after an error the user can act on, 130 when interrupted. Usage
        errors exit with status 2 through ``SystemExit``, as argparse does.
    """
    parser = build_parser()
    args = parser.parse_args(argv)
    _configure_logging(args.verbose)
    os.environ[ENGINE_BAR_OFF[0]] = ENGINE_BAR_OFF[1]
    handler: Handler = args.handler
    try:
        handler(args, parser)
    except CommandError as error:
        return _fail(str(error))
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader of standard output went away (``| head``): stop quietly, and keep the
        # interpreter from complaining while it flushes standard output at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_ERROR
    except (OSError, RuntimeError, ValueError, MemoryError) as error:
        log.debug("%s failed", args.command, exc_info=True)
        return _fail(f"{args.command}: {type(error).__name__}: {error}")
    return 0

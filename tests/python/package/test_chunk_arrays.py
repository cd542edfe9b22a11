"""chunk_arrays cuts the same windows as NativeTokenChunker.chunk_batch, from and into flat
NumPy arrays, and refuses what it refuses."""
import numpy as np
import pytest

import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing import chunk_arrays
from test_chunker import DEFAULT_CASES


def flat(sequences):
    tokens = np.fromiter((t for s in sequences for t in s), dtype=np.uint32)
    offsets = np.cumsum([0] + [len(s) for s in sequences], dtype=np.int64)
    return tokens, offsets


def nested(chunk_tokens, chunk_offsets, sequence_offsets):
    """The flat result as chunk_batch's lists: per sequence, its chunks as lists of ids."""
    assert chunk_tokens.dtype == np.uint32 and chunk_offsets.dtype == np.int64
    assert sequence_offsets.dtype == np.int64
    assert chunk_offsets[0] == 0 and chunk_offsets[-1] == len(chunk_tokens)
    chunks = [chunk_tokens[a:b].tolist() for a, b in zip(chunk_offsets[:-1], chunk_offsets[1:])]
    return [chunks[a:b] for a, b in zip(sequence_offsets[:-1], sequence_offsets[1:])]


PARAMETERS = [(150, 15, 30), (150, 15, 250), (150, 15, 0), (40, 5, 10), (10, 9, 0), (3, 0, 5)]


@pytest.mark.parametrize("params", PARAMETERS)
def test_equals_chunk_batch_on_the_worked_lengths(params):
    sequences = [list(range(7, 7 + length)) for length, _ in DEFAULT_CASES]
    expected = native.NativeTokenChunker(*params).chunk_batch(sequences)
    assert nested(*chunk_arrays(*flat(sequences), *params)) == expected


@pytest.mark.parametrize("seed", range(4))
def test_equals_chunk_batch_on_random_sequences(seed):
    random = np.random.default_rng(seed)
    params = PARAMETERS[seed]
    lengths = random.choice([0, 1, 30, 160, 400, 2000], size=300) + random.integers(0, 40, size=300)
    sequences = [random.integers(0, 2**32, size=n, dtype=np.uint32).tolist() for n in lengths]
    expected = native.NativeTokenChunker(*params).chunk_batch(sequences)
    assert nested(*chunk_arrays(*flat(sequences), chunk_size=params[0], overlap=params[1],
                                min_chunk_size=params[2])) == expected


def test_empty_batch_and_accepted_inputs():
    chunk_tokens, chunk_offsets, sequence_offsets = chunk_arrays(np.array([], dtype=np.uint32), [0])
    assert (len(chunk_tokens), chunk_offsets.tolist(), sequence_offsets.tolist()) == (0, [0], [0])
    sequences = [list(range(300)), [5, 6]]
    expected = native.NativeTokenChunker().chunk_batch(sequences)
    tokens, offsets = flat(sequences)
    for converted in (tokens.astype(np.int64), tokens.tolist(), tokens.astype(np.uint16), tokens[::-1][::-1]):
        assert nested(*chunk_arrays(converted, offsets.tolist())) == expected
    assert nested(*chunk_arrays(tokens, offsets.astype(np.uint16))) == expected


@pytest.mark.parametrize("params", [(10, 10, 0), (0, 0, 0), (5, 9, 1)])
def test_parameters_are_refused_as_the_chunker_refuses_them(params):
    with pytest.raises(ValueError, match="^overlap must be smaller than chunk_size$"):
        chunk_arrays(np.arange(5, dtype=np.uint32), [0, 5], *params)
    with pytest.raises(OverflowError):
        chunk_arrays(np.arange(5, dtype=np.uint32), [0, 5], chunk_size=-1)
    with pytest.raises(TypeError, match="^argument 'min_chunk_size': "):
        chunk_arrays(np.arange(5, dtype=np.uint32), [0, 5], min_chunk_size="30")


@pytest.mark.parametrize(
    "tokens, offsets, error, message",
    [
        ([1, 2, -3], [0, 3], OverflowError, "^out of range integral type conversion attempted$"),
        (np.array([2**32], dtype=np.int64), [0, 1], OverflowError, "^out of range integral"),
        (np.array([1.0, 2.0]), [0, 2], TypeError, "^argument 'tokens': expected a 1-D array of integers"),
        (np.zeros((2, 2), dtype=np.uint32), [0, 4], TypeError, "^argument 'tokens': "),
        ("abc", [0, 3], TypeError, "^argument 'tokens': "),
        ([1, 2, 3], [0.0, 3.0], TypeError, "^argument 'offsets': "),
        ([1, 2, 3], [], ValueError, "^offsets must hold at least one entry"),
        ([1, 2, 3], [1, 3], ValueError, "^offsets must start at 0$"),
        ([1, 2, 3], [0, 2, 1, 3], ValueError, "^offsets must not decrease$"),
        ([1, 2, 3], [0, 2], ValueError, r"^offsets must end at len\(tokens\)$"),
        ([1, 2, 3], [0, 4], ValueError, r"^offsets must end at len\(tokens\)$"),
    ],
)
def test_bad_arrays_are_refused_naming_the_argument(tokens, offsets, error, message):
    with pytest.raises(error, match=message):
        chunk_arrays(tokens, offsets)


def test_results_share_no_memory_with_the_input():
    tokens = np.arange(1000, dtype=np.uint32)
    chunk_tokens, _, _ = chunk_arrays(tokens, [0, 1000])
    tokens[:] = 0
    assert chunk_tokens[:3].tolist() == [0, 1, 2]
    assert chunk_tokens.flags.owndata and chunk_tokens.flags.writeable

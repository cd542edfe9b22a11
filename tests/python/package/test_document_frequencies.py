"""DocumentFrequencies: counted in any split, merged in any order and grouping, shipped as
bytes, it finalizes to the one-pass fit byte for byte; bad bytes are a clear ValueError."""
import copy
import pickle
import random

import pytest

import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing import DocumentFrequencies, TfidfVectorizer

BOUNDS = [(1.0, 1.0, False), (2.0, 0.9, True), (0.01, 0.5, False)]


def one_pass_archive(texts, min_df, max_df, sublinear_tf):
    return native.NativeTfidfVectorizer(texts, native.NativeVectorizerParams(min_df, max_df, sublinear_tf)).to_bytes()


def states_of(texts, parts, rng):
    """States over `parts` slices at random cut points (some empty), shipped through bytes."""
    cuts = sorted([0, len(texts)] + [rng.randrange(len(texts) + 1) for _ in range(parts - 1)])
    states = []
    for start, end in zip(cuts[:-1], cuts[1:]):
        state = DocumentFrequencies()
        state.add_texts(texts[start:end])
        states.append(DocumentFrequencies.from_bytes(state.to_bytes()))
    return states


def merged_at_random(states, rng):
    states = list(states)
    while len(states) > 1:
        rng.shuffle(states)
        source = states.pop()
        rng.choice(states).merge(source)
    return states[0]


@pytest.mark.parametrize("parts", [1, 2, 7, 50])
def test_any_split_and_merge_order_finalizes_to_the_one_pass_archive(corpus, parts):
    texts = corpus[:400]
    rng = random.Random(parts)
    merged = merged_at_random(states_of(texts, parts, rng), rng)
    assert merged.total_docs == len(texts)
    for min_df, max_df, sublinear_tf in BOUNDS:
        fitted = merged.finalize(min_df, max_df, sublinear_tf)
        assert fitted.native_.to_bytes() == one_pass_archive(texts, min_df, max_df, sublinear_tf)
        assert (fitted.min_df, fitted.max_df, fitted.sublinear_tf) == (min_df, max_df, sublinear_tf)
        assert fitted.get_feature_names_out().tolist() == TfidfVectorizer(
            min_df=min_df, max_df=max_df, sublinear_tf=sublinear_tf).fit(texts).get_feature_names_out().tolist()


def test_bytes_do_not_depend_on_the_order_of_counting_and_merging(corpus):
    texts = corpus[:300]
    rng = random.Random(3)
    encodings = {merged_at_random(states_of(texts, 9, rng), rng).to_bytes() for _ in range(4)}
    whole = DocumentFrequencies()
    whole.add_texts(texts)
    assert encodings == {whole.to_bytes()}


def test_counts_as_partial_fit_does_with_cleaning_and_tokens(corpus):
    texts = corpus[:200]
    state = DocumentFrequencies()
    state.add_texts(texts[:100], cleaning="training")
    state.add_tokens(native.tokenize(native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch(texts[100:])))
    builder = native.NativeTfidfVectorizerBuilder(native.NativeVectorizerParams(1.0, 1.0, False))
    builder.partial_fit(native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch(texts))
    assert (state.total_docs, state.raw_vocab_size) == (builder.total_docs, builder.raw_vocab_size)
    estimator = state.finalize(cleaning="training")
    assert estimator.native_.to_bytes() == builder.finalize().to_bytes()
    assert estimator.cleaning == "training"
    assert (estimator.transform(texts[:5]) != TfidfVectorizer(cleaning="training").fit(texts).transform(texts[:5])).nnz == 0


def test_finalize_leaves_the_state_and_merging_into_itself_doubles(corpus):
    state = DocumentFrequencies()
    state.add_texts(corpus[:50])
    before = state.to_bytes()
    state.finalize(min_df=2.0)
    assert state.to_bytes() == before
    state.merge(state)
    doubled = DocumentFrequencies()
    doubled.add_texts(corpus[:50] * 2)
    assert state.to_bytes() == doubled.to_bytes()


def test_all_of_more_than_two_to_the_24_documents_keeps_every_ngram():
    # Merged states may count more documents than float32 holds exactly; max_df=1.0 still
    # keeps the n-grams found in every one of them.
    state, one = DocumentFrequencies(), DocumentFrequencies()
    state.add_texts(["one two three four"])
    one.add_texts(["one two three four"])
    for _ in range(24):
        state.merge(state)
    state.merge(one)
    assert state.total_docs == 2**24 + 1
    model = state.finalize(min_df=1.0, max_df=1.0)
    assert len(model.vocabulary_) == state.raw_vocab_size > 0


def test_pickles_and_copies_through_its_bytes(corpus):
    state = DocumentFrequencies()
    state.add_texts(corpus[:80])
    for other in [pickle.loads(pickle.dumps(state, protocol)) for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1)] + [
            copy.deepcopy(state), copy.copy(state)]:
        assert other.to_bytes() == state.to_bytes()
        assert repr(other) == f"DocumentFrequencies(total_docs=80, raw_vocab_size={state.raw_vocab_size})"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda s: DocumentFrequencies().finalize(), ValueError, "at least one document"),
        (lambda s: s.finalize(min_df=0.0), ValueError, "min_df must be"),
        (lambda s: s.finalize(min_df=30.0, max_df=10.0), ValueError, "fewer documents than min_df"),
        (lambda s: s.finalize(min_df=39.0, max_df=40.0), ValueError, "no terms remain"),
        (lambda s: s.merge(s.to_bytes()), TypeError, "other must be a DocumentFrequencies"),
        (lambda s: s.add_texts("one text"), ValueError, "string object received"),
        (lambda s: s.add_texts(["a", 3]), TypeError, r"texts\[1\] is int, expected str"),
        (lambda s: DocumentFrequencies.from_bytes("ODFS"), TypeError, "data must be bytes"),
    ],
)
def test_refusals_name_what_was_expected(corpus, call, error, message):
    state = DocumentFrequencies()
    state.add_texts(corpus[:40])
    with pytest.raises(error, match=message):
        call(state)


def test_every_truncation_and_random_corruption_is_a_value_error_or_a_valid_state(corpus):
    state = DocumentFrequencies()
    state.add_texts(corpus[:20])
    data = state.to_bytes()
    for end in range(len(data)):
        with pytest.raises(ValueError, match="document-frequency state"):
            DocumentFrequencies.from_bytes(data[:end])
    with pytest.raises(ValueError, match="bytes follow the last n-gram"):
        DocumentFrequencies.from_bytes(data + b"\0")
    rng = random.Random(5)
    for _ in range(300):
        corrupted = bytearray(data)
        corrupted[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        try:
            read = DocumentFrequencies.from_bytes(corrupted)
        except ValueError as refusal:
            assert "document-frequency state" in str(refusal)
        else:
            assert read.to_bytes() == bytes(corrupted)


def test_stored_states_merge_and_finalize_without_being_loaded(corpus):
    from ordwen_preprocessing.document_frequencies import finalize_stored, merge_stored

    rng = random.Random(8)
    states = states_of(corpus[:300], 6, rng)
    merged = merged_at_random([DocumentFrequencies.from_bytes(s.to_bytes()) for s in states], rng)
    stored = merge_stored([state.to_bytes() for state in states])
    assert stored == merged.to_bytes()
    for min_df, max_df, sublinear_tf in BOUNDS:
        fitted = finalize_stored(stored, min_df, max_df, sublinear_tf, cleaning="inference")
        assert fitted.native_.to_bytes() == one_pass_archive(corpus[:300], min_df, max_df, sublinear_tf)
        assert fitted.cleaning == "inference"
    with pytest.raises(ValueError, match="at least one document"):
        finalize_stored(DocumentFrequencies().to_bytes())
    with pytest.raises(ValueError, match="needs at least one"):
        merge_stored([])
    with pytest.raises(ValueError, match="truncated|declares more"):
        merge_stored([stored, stored[:-3]])

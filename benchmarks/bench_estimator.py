"""transform through the scikit-learn estimator against the engine's own transform.

Both sides use one fitted model (the dev corpus, min_df 2, max_df 0.95, sublinear tf) and
transform the same documents; the estimator adds its checks of the documents and the
conversion of the engine's arrays into a canonical scipy.sparse.csr_matrix. Rounds alternate
which side goes first. Prints min and median per side, their ratios (target: at most 1.10x),
where the estimator's extra time goes, and the time of the first get_feature_names_out.
"""
import sys
import time

from common import corpus_path, load_corpus, print_load, print_times, ratios

from ordwen_preprocessing import TfidfVectorizer
from ordwen_preprocessing.sparse import to_scipy
from ordwen_preprocessing._documents import as_document_list

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 7
TARGET = 1.10


def seconds(function, *args):
    start = time.perf_counter()
    function(*args)
    return time.perf_counter() - start


def main() -> None:
    texts = load_corpus()
    estimator = TfidfVectorizer(min_df=2.0, max_df=0.95, sublinear_tf=True).fit(texts)
    model = estimator.native_
    matrix, components = estimator.transform(texts), model.transform(texts)
    assert (matrix.data == components[1]).all() and (matrix.indices == components[2]).all()

    native_times, estimator_times = [], []
    for round_number in range(ROUNDS):
        sides = [(native_times, model.transform), (estimator_times, estimator.transform)]
        for times, transform in sides if round_number % 2 == 0 else sides[::-1]:
            times.append(seconds(transform, texts))
    checks = min(seconds(as_document_list, texts) for _ in range(ROUNDS))
    conversion = min(seconds(to_scipy, components) for _ in range(ROUNDS))

    fresh = TfidfVectorizer(min_df=2.0, max_df=0.95, sublinear_tf=True).fit(texts)
    names = seconds(fresh.get_feature_names_out)

    print(f"corpus: {corpus_path().name}, {len(texts)} documents; model: {model.num_features} features, "
          f"{matrix.nnz} stored weights")
    print_load(ROUNDS)
    print_times([("native transform", native_times), ("estimator transform", estimator_times)])
    ratio_min, ratio_median = ratios(estimator_times, native_times)
    verdict = "within" if ratio_min <= TARGET else "above"
    print(f"ratio (estimator / native): min {ratio_min:.3f}x  median {ratio_median:.3f}x "
          f"({verdict} the {TARGET:.2f}x target)")
    print(f"estimator's own work, best of {ROUNDS}: document checks {checks * 1000:.1f} ms, "
          f"CSR conversion {conversion * 1000:.1f} ms")
    print(f"first get_feature_names_out: {names:.2f} s for {model.num_features} columns")


if __name__ == "__main__":
    main()

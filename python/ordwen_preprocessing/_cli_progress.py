"""The progress bar of long commands: bytes read (MB/s) and documents (docs/s)."""
from __future__ import annotations

import sys
import time
from types import TracebackType

from tqdm import tqdm


class Progress:
    """A bar on standard error, shown only when it is a terminal and not asked to be quiet.

    Parameters
    ----------
    total_bytes : int or None
        The bytes the command will read, or ``None`` when unknown (standard input).
    quiet : bool
        Hide the bar whatever standard error is.
    """

    def __init__(self, total_bytes: int | None, quiet: bool) -> None:
        self.documents = 0
        self.num_bytes = 0
        self._start = time.perf_counter()
        self._bar = tqdm(total=total_bytes, unit="B", unit_scale=True, unit_divisor=1000,
                         file=sys.stderr, leave=False, dynamic_ncols=True,
                         disable=quiet or not sys.stderr.isatty())

    def update(self, documents: int, num_bytes: int) -> None:
        """Counts one batch of ``documents`` read from ``num_bytes`` bytes."""
        self.documents += documents
        self.num_bytes += num_bytes
        elapsed = max(time.perf_counter() - self._start, 1e-9)
        self._bar.set_postfix_str(f"{self.documents:,} docs, {self.documents / elapsed:,.0f} docs/s",
                                  refresh=False)
        self._bar.update(num_bytes)

    @property
    def seconds(self) -> float:
        """Time since the bar was made."""
        return time.perf_counter() - self._start

    def __enter__(self) -> Progress:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self._bar.close()

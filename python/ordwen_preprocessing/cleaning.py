"""Cleaning texts with the engine's rule tables, by mode name."""

from __future__ import annotations

import functools
from collections.abc import Iterable
from typing import Literal, overload

import _ordwen_preprocessing_native_bindings as native

from ._documents import as_document_list

CleaningMode = Literal["training", "inference"]
"""``"training"`` also strips corpus artefacts (citation markers, datelines, section labels, ...);
``"inference"`` only normalises."""

NATIVE_MODES = {"training": native.NativeCleaningMode.Training, "inference": native.NativeCleaningMode.Inference}


def check_mode(mode: object, argument: str = "mode") -> CleaningMode:
    """Return ``mode`` if it names a cleaning mode, else raise ``ValueError``.

    Parameters
    ----------
    mode : object
        The value to check.
    argument : str, default="mode"
        The argument's name, for the error message.

    Returns
    -------
    {"training", "inference"}
        The mode.
    """
    if mode == "training" or mode == "inference":
        return mode
    raise ValueError(f"{argument} must be 'training' or 'inference', got {mode!r}")


@functools.cache
def cleaner(mode: CleaningMode) -> native.NativeTextCleaner:
    """Return the process's cleaner for ``mode``; cleaners are immutable and thread-safe.

    Parameters
    ----------
    mode : {"training", "inference"}
        The cleaning mode.

    Returns
    -------
    NativeTextCleaner
        The cleaner.
    """
    return native.NativeTextCleaner(NATIVE_MODES[check_mode(mode)])


@overload
def clean(texts: str, mode: CleaningMode) -> str: ...  # type: ignore[overload-overlap]  # a str is one text
@overload
def clean(texts: Iterable[str], mode: CleaningMode) -> list[str]: ...
def clean(texts: str | Iterable[str], mode: CleaningMode) -> str | list[str]:
    """Clean one text or many.

    Parameters
    ----------
    texts : str or iterable of str
        One text, or any iterable of texts.
    mode : {"training", "inference"}
        ``"training"`` strips corpus artefacts (citation markers, wire-service datelines,
        section labels, ...) and normalises; ``"inference"`` only normalises.

    Returns
    -------
    str or list of str
        The cleaned text, or one cleaned text per input text, in order.

    Raises
    ------
    ValueError
        If ``mode`` is not one of the two modes.
    TypeError
        If an item of ``texts`` is not a str.

    Examples
    --------
    >>> clean("BACKGROUND: We study. METHODS: We did.", "training")
    'We study. We did.'
    """
    text_cleaner = cleaner(check_mode(mode))
    if isinstance(texts, str):
        return text_cleaner.clean(texts)
    return text_cleaner.clean_batch(as_document_list(texts, "texts"))

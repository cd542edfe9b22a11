"""The one exception the command line turns into a message and exit status 1."""
from __future__ import annotations


class CommandError(Exception):
    """A failure the user can act on: a missing file, a malformed line, a wrong model file.

    The command line prints its message as one line on standard error, without a traceback,
    and exits with status 1.
    """

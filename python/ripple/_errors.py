"""The exceptions ripple raises, one class for each step a picture can fail in."""

from __future__ import annotations


class PictureError(Exception):
    """A picture, the module or the options failed, with filterhost's own words.

    ``file`` is what the failure is about (the input, the output or the module; empty for
    options), ``reason`` is filterhost's message and ``kind`` the step that failed: "usage",
    "module", "read", "decode", "filter", "write" or "resources".
    """

    kind = "unspecified"

    def __init__(self, file: str, reason: str, kind: str | None = None) -> None:
        super().__init__(file, reason, kind)
        self.file = file
        self.reason = reason
        if kind is not None:
            self.kind = kind

    def __str__(self) -> str:
        return f"{self.file}: {self.reason}" if self.file else self.reason


class UsageError(PictureError, ValueError):
    """Options or outputs that filterhost would refuse before running anything."""

    kind = "usage"


class ModuleError(PictureError):
    """The filter module could not be loaded or made no filter."""

    kind = "module"


class ReadError(PictureError):
    """An input could not be opened or read."""

    kind = "read"


class DecodeError(PictureError):
    """An input is not a picture this build reads, or a damaged one."""

    kind = "decode"


class FilterError(PictureError):
    """The module's filter failed."""

    kind = "filter"


class WriteError(PictureError):
    """An output could not be encoded, written or put in place."""

    kind = "write"


class ResourcesError(PictureError, MemoryError):
    """Memory ran out."""

    kind = "resources"


class PictureWarning(UserWarning):
    """A note filterhost would print about a picture, such as a damaged profile it dropped."""


_BY_KIND = {
    cls.kind: cls
    for cls in (UsageError, ModuleError, ReadError, DecodeError, FilterError, WriteError,
                ResourcesError)
}


def error_for(file: str, reason: str, kind: str) -> PictureError:
    """The exception for a failure of the C++ core."""
    return _BY_KIND.get(kind, PictureError)(file, reason, kind)

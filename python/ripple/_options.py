"""Keyword options as filterhost's command-line options, from filterhost's own option table,
so that each one is checked, and its errors worded, exactly as on the command line."""

from __future__ import annotations

from typing import Any

from . import _ripple

# Options about a run rather than a picture: they have no keyword.
_RUN_OPTIONS = {
    "--output", "--jobs", "--max-memory", "--quiet", "--module", "--demo", "--demo-original",
    "--info", "--list-formats", "--help", "--version",
}

# Options about the inputs of a batch, which mean nothing for one file.
_BATCH_OPTIONS = {"--recursive"}

# keyword -> (option, whether it takes a value), for a batch of files
BATCH_KEYWORDS = {
    name[2:].replace("-", "_"): (name, takes_value)
    for name, takes_value in _ripple.option_table()
    if name not in _RUN_OPTIONS
}

# The same for one file.
KEYWORDS = {
    keyword: option for keyword, option in BATCH_KEYWORDS.items()
    if option[0] not in _BATCH_OPTIONS
}


def arguments(options: dict[str, Any], *, batch: bool = False) -> list[str]:
    """filterhost's arguments for `options`: quality=90 gives --quality=90, strip=True gives
    --strip; auto_orient=False is --no-auto-orient; a background may be an (r, g, b) tuple.
    `batch` allows the options about a batch's inputs too."""
    keywords = BATCH_KEYWORDS if batch else KEYWORDS
    words = []
    for keyword, value in options.items():
        if keyword == "auto_orient":
            keyword, value = "no_auto_orient", not value if isinstance(value, bool) else value
        if keyword not in keywords:
            known = ", ".join(sorted([*keywords, "auto_orient"]))
            raise TypeError(f"unknown option {keyword!r} (the options are {known})")
        name, takes_value = keywords[keyword]
        if not takes_value:
            if not isinstance(value, bool):
                raise TypeError(f"option {keyword!r} takes True or False, not {value!r}")
            if value:
                words.append(name)
            continue
        if value is None:
            continue
        if keyword == "background" and isinstance(value, tuple):
            value = "#" + "".join(f"{int(part):02x}" for part in value)
        words.append(f"{name}={value}")
    return words

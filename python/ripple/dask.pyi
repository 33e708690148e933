import os
from dataclasses import dataclass
from typing import Any, Iterable

import distributed

from . import PictureError

MEMORY_RESOURCE: str

class GuardMissingError(RuntimeError): ...

@dataclass
class Report:
    done: list[tuple[str, str]]
    failed: list[tuple[str, PictureError]]
    notes: list[tuple[str, str]]
    @property
    def ok(self) -> bool: ...

def process_files(inputs: Iterable[str | os.PathLike[str]], pattern: str,
                  client: distributed.Client | str | None = ..., *,
                  module: str | os.PathLike[str] | None = ..., progress: bool | None = ...,
                  n_workers: int | None = ..., **options: Any) -> Report: ...
def apply_stack(stack: Any, *, module: str | os.PathLike[str] | None = ...) -> Any: ...

"""ripple on Dask: picture files across the workers of a cluster, and dask arrays of pictures.

The workers run filterhost's own pipeline (:func:`ripple.process_file`), so every picture
comes out as filterhost writes it, and each output appears whole or not at all: a worker that
dies mid-picture leaves the output untouched, and Dask runs the picture again on another
worker. Inputs and outputs are paths that every worker sees as the client does (a shared file
system); each worker needs this package installed.
"""

from __future__ import annotations

import ast
import multiprocessing
import os
import sys
import uuid
from dataclasses import dataclass, field
from typing import Any, Iterable

import distributed
import numpy as np

from . import _module, _ripple, apply
from ._errors import ModuleError, PictureError, error_for
from ._options import arguments

# The worker resource a task's memory is declared in: a worker started with
# ``--resources memory=BYTES`` runs pictures at once only while their estimates fit.
MEMORY_RESOURCE = "memory"


@dataclass
class Report:
    """What :func:`process_files` did: the (input, output) pairs written, the (input, error)
    pairs that failed, and the (file, note) notes filterhost would print."""

    done: list[tuple[str, str]] = field(default_factory=list)
    failed: list[tuple[str, PictureError]] = field(default_factory=list)
    notes: list[tuple[str, str]] = field(default_factory=list)

    @property
    def ok(self) -> bool:
        return not self.failed

    def __str__(self) -> str:
        lines = [f"{len(self.done)} done, {len(self.failed)} failed"]
        lines += [str(error) for _, error in self.failed]
        return "\n".join(lines)


def _process(input: str, output: str, words: list[str],
             module: str | None) -> tuple[PictureError | None, list[tuple[str, str]]]:
    """One picture, on a worker. A picture's own failure is a result, not an exception, so
    Dask retries only what a lost worker left undone."""
    try:
        return None, _module(module).process_file(input, output, words)
    except PictureError as error:
        return error, []


def _memory_resources(client: distributed.Client,
                      estimates: list[int]) -> list[dict[str, int] | None]:
    """Each picture's memory as a resource, when every worker declares how much it has. A
    picture larger than any worker asks for all of the largest, and so runs there alone, as
    filterhost's budget lets an oversized picture run by itself."""
    workers = client.scheduler_info()["workers"].values()
    capacities = [w.get("resources", {}).get(MEMORY_RESOURCE) for w in workers]
    if not capacities or any(c is None for c in capacities):
        return [None] * len(estimates)
    largest = int(max(capacities))
    return [{MEMORY_RESOURCE: max(1, min(estimate, largest))} for estimate in estimates]


class _HeapReuse(distributed.WorkerPlugin):
    """A worker of a cluster of our own does nothing but pictures, so it keeps their freed
    buffers for the next one as filterhost does, instead of faulting in fresh pages for
    each. Restarted workers get it too."""

    def setup(self, worker: distributed.Worker) -> None:
        _ripple.keep_freed_blocks_for_reuse()


def _local_cluster(n_workers: int) -> distributed.LocalCluster:
    """Single-thread worker processes sharing this machine's memory, each declaring its share
    as the memory resource and holding to it as its limit."""
    share = max(1, distributed.system.MEMORY_LIMIT // n_workers)
    return distributed.LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                                    memory_limit=share, resources={MEMORY_RESOURCE: share})


class GuardMissingError(RuntimeError):
    """:func:`process_files` would start worker processes that cannot start: the script that
    calls it lacks the ``if __name__ == "__main__":`` guard, so every worker would run it
    again, or it was read from standard input, which a worker cannot read again."""


_GUARD = (
    "Put the script's calls under\n\n    if __name__ == \"__main__\":\n\nso that they run "
    "in the main process only.")


def _refuse_the_rerun_of_a_spawned_process() -> None:
    """A worker process that is setting itself up runs the main script again
    (multiprocessing marks it as inheriting); a script without the guard calls this again
    there. Only what the script's own process could not see comes here."""
    if getattr(multiprocessing.current_process(), "_inheriting", False):
        raise GuardMissingError(
            "ripple.dask.process_files was called while a worker process was starting, as "
            "the script runs again in every worker process. " + _GUARD)


def _main_statement_is_guarded(frame: Any, source: str) -> bool:
    """Whether the top-level statement the main script's `frame` runs lies under an ``if``
    that tests ``__name__``, which a worker's run of the script skips."""
    line = frame.f_lineno
    nodes = ast.parse(source).body
    while True:
        node = next((n for n in nodes if n.lineno <= line <= (n.end_lineno or n.lineno)), None)
        if node is None:
            return False
        if isinstance(node, ast.If) and any(isinstance(name, ast.Name) and name.id == "__name__"
                                            for name in ast.walk(node.test)):
            return True
        nodes = [child for child in ast.iter_child_nodes(node) if isinstance(child, ast.stmt)]


def _check_worker_processes_can_start() -> None:
    """A LocalCluster's worker processes start by running the main script again (Dask starts
    them by spawning), so a script they cannot run, or one that would call this again in
    each of them, must stop here: otherwise the workers fail and are restarted for ever."""
    import dask.config

    if dask.config.get("distributed.worker.multiprocessing-method", "spawn") == "fork":
        return
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    if main is None or path is None:
        return  # an interactive session: nothing is run again
    imported_as = getattr(main, "__spec__", None)  # set where it ran with python -m
    if imported_as is None and not os.path.isfile(path):
        raise GuardMissingError(
            f"the worker processes of a LocalCluster cannot run the script again from {path}: "
            "save it in a file and run that, or pass the client of a cluster of your own")
    frame = sys._getframe()
    while frame is not None and not (frame.f_globals is vars(main)
                                     and frame.f_code.co_name == "<module>"):
        frame = frame.f_back
    if frame is None:
        return  # the script's top level has finished: nothing of it runs again
    try:
        with open(frame.f_code.co_filename, encoding="utf-8") as file:
            source = file.read()
        guarded = _main_statement_is_guarded(frame, source)
    except (OSError, SyntaxError, ValueError):
        return  # a script that cannot be read again here is checked in the workers
    if not guarded:
        raise GuardMissingError(
            f"ripple.dask.process_files would start worker processes that each run "
            f"{frame.f_code.co_filename} again, and with it this call. " + _GUARD)


def process_files(inputs: Iterable[str | os.PathLike[str]], pattern: str,
                  client: distributed.Client | str | None = None, *,
                  module: str | os.PathLike[str] | None = None, progress: bool | None = None,
                  n_workers: int | None = None, **options: Any) -> Report:
    """Ripples every file of `inputs` into the file `pattern` names for it, one Dask task a
    picture, and returns a :class:`Report`.

    `pattern` is filterhost's ``-o PATTERN``: ``%s`` is the input's name without its folder and
    extension, ``%%`` a percent sign. The same checks as filterhost's run before any task is
    sent: a bad pattern, two pictures writing one file, or an output that is another picture's
    input, an output of no known format, or a missing output folder raise UsageError or the
    error of their kind. A folder among `inputs` means the pictures in it; one without
    pictures fails alone, in the report.

    `client` is a ``distributed.Client``, a scheduler's address (``"tcp://host:8786"``), or
    None for a LocalCluster of `n_workers` (default: the cores) single-thread worker processes,
    closed again at the end. `module` is the module the workers load (default: the one
    installed with the package on each worker). Dask's progress bar shows on a terminal, or as
    `progress` says. The options are :func:`ripple.process_file`'s, and ``recursive`` for
    the subfolders of a folder among `inputs`. Relative paths are the client's: they are made
    absolute before any task is sent, so that a worker finds them whatever its working folder,
    and the report names them so. A worker that cannot import this package or load the
    module raises ModuleError before any task is sent. Raises GuardMissingError, before any
    worker starts, for a LocalCluster whose worker processes would run the calling script
    again and with it this call.
    """
    _refuse_the_rerun_of_a_spawned_process()
    # Every worker sees the paths as the client does, whatever folder it was started in.
    inputs = [os.path.abspath(os.fspath(path)) for path in inputs]
    pattern = pattern if pattern == "-" else os.path.abspath(pattern)
    words = arguments(options, batch=True)
    jobs, problems = _ripple.plan_outputs(inputs, pattern, words)
    module_path = None if module is None else os.path.abspath(os.fspath(module))
    _module(module_path)  # a module that cannot load fails here, before any task is sent
    report = Report()
    for file, reason, kind in problems:
        report.failed.append((file, error_for(file, reason, kind)))
    if not jobs:
        return report

    if isinstance(client, distributed.Client):
        _run(client, jobs, words, module_path, progress, report)
        return report
    # A cluster of our own, or a connection of our own to one: closed again at the end.
    cluster = None
    if client is None:
        _check_worker_processes_can_start()
        cluster = _local_cluster(n_workers or min(len(jobs), os.cpu_count() or 1))
    try:
        with distributed.Client(cluster if cluster is not None else client) as own:
            if cluster is not None:
                own.register_worker_plugin(_HeapReuse(), name="ripple-heap-reuse")
            _run(own, jobs, words, module_path, progress, report)
    finally:
        if cluster is not None:
            cluster.close()
    return report


def _check_workers_load_the_module(client: distributed.Client, module: str | None) -> None:
    """Raises ModuleError, before any task is sent, when a worker cannot import this package
    or load the module: as with a ``dask worker`` command of another Python than the one
    the package is installed for, every picture would fail on it. Run by ``exec``, which every
    worker can call, as a function of this package would need the package to arrive."""
    load = f"import ripple\nripple._module({module!r})"
    answers = client.run(exec, load, on_error="return")
    failed = sorted((address, answer) for address, answer in answers.items()
                    if isinstance(answer, BaseException))
    if not failed:
        return
    lines = []
    for address, error in failed:
        if isinstance(error, ImportError):
            lines.append(f"{address}: cannot import ripple ({error}): start the worker with the "
                         "Python this package is installed for, as `python -m "
                         "distributed.cli.dask_worker SCHEDULER`, and not with a `dask` "
                         "command of another Python")
        else:
            lines.append(f"{address}: {error}")
    raise ModuleError("", "\n".join(lines))


def _run(client: distributed.Client, jobs: list[tuple[str, str]], words: list[str],
         module: str | None, progress: bool | None, report: Report) -> None:
    _check_workers_load_the_module(client, module)
    estimates = [_ripple.estimate_memory(input, output) for input, output in jobs]
    resources = _memory_resources(client, estimates)
    run = uuid.uuid4().hex
    futures = {}
    for index, ((input, output), needs) in enumerate(zip(jobs, resources)):
        future = client.submit(_process, input, output, words, module,
                               key=f"ripple-{run}-{index}", pure=False, resources=needs)
        futures[future] = (input, output)
    if progress if progress is not None else sys.stdout.isatty():
        distributed.progress(list(futures))
    # Results as they come, in batches: one round trip for many small pictures.
    completed = distributed.as_completed(list(futures), with_results=True, raise_errors=False)
    for future, result in completed:
        input, output = futures[future]
        if future.status == "finished":
            error, notes = result
        else:  # a worker lost too often, or one without this package
            lost = result[1] if isinstance(result, tuple) else result
            error, notes = PictureError(input, f"no worker finished it: {lost!r}"), []
        if error is None:
            report.done.append((input, output))
        else:
            report.failed.append((input, error))
        report.notes.extend(notes)
    order = {input: index for index, (input, _) in enumerate(jobs)}
    report.done.sort(key=lambda pair: order[pair[0]])
    report.failed.sort(key=lambda pair: order.get(pair[0], -1))


def _apply_block(block: np.ndarray, module: str | None) -> np.ndarray:
    out = np.empty_like(block)
    for index in range(block.shape[0]):
        apply(block[index], out=out[index], module=module)
    return out


def apply_stack(stack: Any, *, module: str | os.PathLike[str] | None = None) -> Any:
    """The rippled dask array of a dask array of pictures, N x H x W or N x H x W x C (C of 1
    to 4), uint8 or uint16: each picture is :func:`ripple.apply`'d on its own, one picture a
    block (the array is rechunked so that a block holds whole pictures)."""
    import dask.array

    if not isinstance(stack, dask.array.Array):
        raise TypeError(f"stack must be a dask array, not {type(stack).__name__}")
    if stack.ndim not in (3, 4):
        raise ValueError(f"stack must be N x H x W or N x H x W x C, not of shape {stack.shape}")
    if stack.dtype.kind != "u" or stack.dtype.itemsize not in (1, 2):
        raise TypeError(f"stack must be of uint8 or uint16, not {stack.dtype}")
    if stack.ndim == 4 and not 1 <= stack.shape[3] <= 4:
        raise ValueError(f"stack's pictures must have 1 to 4 channels, not {stack.shape[3]}")
    whole = stack.rechunk({0: 1, **{axis: -1 for axis in range(1, stack.ndim)}})
    module_path = None if module is None else os.path.abspath(os.fspath(module))
    return whole.map_blocks(_apply_block, module_path, dtype=stack.dtype)

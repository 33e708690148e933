"""ripple.dask: pictures across Dask workers come out byte for byte as filterhost writes them,
on a LocalCluster, through a worker killed mid-run, and on a scheduler and workers started as
their own processes; the checks run before any task; dask arrays of pictures."""

from __future__ import annotations

import contextlib
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import ripple
import ripple.dask
from conftest import noise, photo

distributed = pytest.importorskip("distributed")


def make_pictures(folder: Path, count: int, height: int, width: int) -> list[Path]:
    folder.mkdir()
    paths = []
    for index in range(count):
        # PNG and JPEG, with alpha now and then, so the outputs differ in what they keep.
        pixels = photo(height, width, seed=index)
        if index % 3 == 0:
            path = folder / f"picture{index:02}.png"
            alpha = np.full((height, width, 1), 255 - index, np.uint8)
            Image.fromarray(np.concatenate([pixels, alpha], axis=-1)).save(path)
        else:
            path = folder / f"picture{index:02}.jpg"
            Image.fromarray(pixels).save(path, quality=90)
        paths.append(path)
    return paths


def filterhost_outputs(filterhost, inputs: list[Path], folder: Path, extension: str,
                       *arguments: str) -> dict[str, bytes]:
    folder.mkdir()
    result = filterhost(*arguments, *inputs, "-o", folder / f"%s.{extension}")
    assert result.returncode == 0, result.stderr
    return {path.name: path.read_bytes() for path in folder.iterdir()}


def assert_same_files(folder: Path, want: dict[str, bytes]) -> None:
    got = {path.name: path.read_bytes() for path in folder.iterdir()}
    assert sorted(got) == sorted(want), "different files"
    for name in want:
        assert got[name] == want[name], f"{name}: {len(got[name])} bytes, filterhost wrote " \
                                        f"{len(want[name])} different ones"


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    return make_pictures(tmp_path_factory.mktemp("dask") / "in", 20, 120, 160)


def test_local_cluster_of_two_workers(tmp_path, filterhost, pictures):
    want = filterhost_outputs(filterhost, pictures, tmp_path / "want", "webp", "--quality", "80")
    (tmp_path / "got").mkdir()
    report = ripple.dask.process_files(pictures, str(tmp_path / "got" / "%s.webp"), n_workers=2,
                                       quality=80, progress=False)
    assert report.ok, str(report)
    assert [input for input, _ in report.done] == list(map(str, pictures))
    assert_same_files(tmp_path / "got", want)


def test_checks_run_before_any_task_is_sent(tmp_path, pictures):
    # No scheduler listens at this address: the checks must fail first.
    nowhere = "tcp://127.0.0.1:9"
    with pytest.raises(ripple.UsageError, match="would both write"):
        ripple.dask.process_files(pictures[:2], str(tmp_path / "one.png"), nowhere)
    with pytest.raises(ripple.UsageError, match="--quality"):
        ripple.dask.process_files(pictures[:2], str(tmp_path / "%s.png"), nowhere, quality=0)
    with pytest.raises(ripple.UsageError):
        ripple.dask.process_files(pictures[:2], str(tmp_path / "%d.png"), nowhere)
    with pytest.raises(ripple.ModuleError):
        ripple.dask.process_files(pictures[:2], str(tmp_path / "%s.png"), nowhere,
                                  module=tmp_path / "none.so")


def test_pictures_failing_on_their_own(tmp_path, pictures):
    broken = tmp_path / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n and no more")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        # As in filterhost, an output without a format stops the batch before it starts.
        with pytest.raises(ripple.PictureError) as refused:
            ripple.dask.process_files([pictures[0], broken, pictures[1]],
                                      str(tmp_path / "%s.xyz"), client, progress=False,
                                      format=None)
        assert refused.value.kind == "usage"
        assert not list(tmp_path.glob("*.xyz"))
        (tmp_path / "out").mkdir()
        report = ripple.dask.process_files([pictures[0], broken, pictures[1]],
                                           str(tmp_path / "out" / "%s.png"), client,
                                           progress=False)
    assert [input for input, _ in report.done] == [str(pictures[0]), str(pictures[1])]
    [(input, error)] = report.failed
    assert input == str(broken) and isinstance(error, ripple.DecodeError)
    assert str(error).startswith(f"{broken}: ")
    assert not (tmp_path / "out" / "broken.png").exists()


def test_recursive_takes_the_subfolders(tmp_path, pictures):
    top = tmp_path / "top"
    (top / "deeper").mkdir(parents=True)
    (top / "a.png").write_bytes(pictures[0].read_bytes())
    (top / "deeper" / "b.png").write_bytes(pictures[0].read_bytes())
    (tmp_path / "out").mkdir()
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        flat, deep = (ripple.dask.process_files([top], str(tmp_path / "out" / "%s.png"), client,
                                                progress=False, recursive=recursive)
                      for recursive in (False, True))
    assert [input for input, _ in flat.done] == [str(top / "a.png")], str(flat)
    assert [input for input, _ in deep.done] == [str(top / "a.png"),
                                                 str(top / "deeper" / "b.png")], str(deep)


@pytest.mark.parametrize("progress", [True, False])
def test_progress_bar(tmp_path, capsys, pictures, progress):
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        report = ripple.dask.process_files(pictures[:3], str(tmp_path / "%s.png"), client,
                                           progress=progress)
    assert report.ok, str(report)
    shown = capsys.readouterr().out
    assert ("100% Completed" in shown) == progress, shown


def test_memory_is_declared_from_the_header(tmp_path, pictures):
    # Workers of 1 byte each: every picture asks for the whole worker, so they run one at a
    # time and still all run.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=False,
                                  resources={"memory": 1}, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        estimates = [ripple._ripple.estimate_memory(str(p)) for p in pictures]
        assert ripple.dask._memory_resources(client, estimates) == [{"memory": 1}] * len(pictures)
        report = ripple.dask.process_files(pictures[:4], str(tmp_path / "%s.png"), client,
                                           progress=False)
    assert report.ok, str(report)
    # What filterhost's budget sets aside: at least 16 bytes a pixel and the file, and more
    # for an encoder that works on a copy of its own.
    pixels_and_file = 120 * 160 * 16 + pictures[0].stat().st_size
    assert estimates[0] >= pixels_and_file
    bmp = ripple._ripple.estimate_memory(str(pictures[0]), str(tmp_path / "x.bmp"))
    webp = ripple._ripple.estimate_memory(str(pictures[0]), str(tmp_path / "x.webp"))
    assert pixels_and_file <= bmp < webp <= estimates[0]


def test_worker_killed_mid_run(tmp_path, filterhost):
    pictures = make_pictures(tmp_path / "in", 16, 1200, 1600)
    want = filterhost_outputs(filterhost, pictures, tmp_path / "want", "png")
    out = tmp_path / "got"
    out.mkdir()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  resources={"memory": 2**40}, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        outcome = {}
        run = threading.Thread(target=lambda: outcome.update(report=ripple.dask.process_files(
            pictures, str(out / "%s.png"), client, progress=False)))
        run.start()
        deadline = time.monotonic() + 120
        while not any(out.glob("*.png")) and time.monotonic() < deadline:
            time.sleep(0.02)
        # Both workers are busy with a picture each by now; one dies without a chance to tidy.
        victim = next(iter(client.run(os.getpid).values()))
        os.kill(victim, signal.SIGKILL)
        run.join(timeout=300)
        assert not run.is_alive()
    report = outcome["report"]
    assert report.ok, str(report)
    assert len(report.done) == len(pictures)
    outputs = {p.name for p in out.iterdir() if p.suffix == ".png"}
    assert outputs == set(want)
    for name in want:
        assert (out / name).read_bytes() == want[name], f"{name} differs from filterhost's"
    # What the killed worker was writing stays in its hidden temporary file beside the output
    # (.NAME.png.XXXXXX), which nothing cleans up after a SIGKILL, and never under an output's
    # name.
    leftovers = [p.name for p in out.iterdir() if p.suffix != ".png"]
    assert len(leftovers) <= 1, leftovers
    for name in leftovers:
        assert name.startswith(".") and name[1:].rsplit(".", 1)[0] in want, leftovers


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def scheduler_and_workers(workers: list[tuple[str, str, Path | None]]):
    """A scheduler and a worker for each (name, Python, working folder), each its own
    process, started as on a cluster; yields the scheduler's address once all have joined."""
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler",
                                   "--host", "127.0.0.1", "--port", str(port), "--no-dashboard"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        for name, python, folder in workers:
            processes.append(subprocess.Popen(
                [python, "-m", "distributed.cli.dask_worker", address, "--nworkers", "1",
                 "--nthreads", "1", "--name", name, "--resources", "memory=4e9",
                 "--no-dashboard"],
                cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(len(workers), timeout=60)
        yield address
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            process.wait(timeout=60)


def test_scheduler_and_workers_of_their_own(tmp_path, filterhost, pictures):
    want = filterhost_outputs(filterhost, pictures, tmp_path / "want", "jpg")
    (tmp_path / "got").mkdir()
    with scheduler_and_workers([("one", sys.executable, None),
                                ("two", sys.executable, None)]) as address:
        report = ripple.dask.process_files(pictures, str(tmp_path / "got" / "%s.jpg"), address,
                                           progress=False)
    assert report.ok, str(report)
    assert_same_files(tmp_path / "got", want)


def test_relative_paths_are_the_clients(tmp_path, monkeypatch, filterhost):
    # The worker works in a folder of its own, where neither the inputs nor the outputs'
    # folder are.
    client_folder, worker_folder = tmp_path / "client", tmp_path / "worker"
    client_folder.mkdir()
    worker_folder.mkdir()
    inputs = make_pictures(client_folder / "in", 3, 40, 60)
    want = filterhost_outputs(filterhost, inputs, tmp_path / "want", "png")
    (client_folder / "out").mkdir()
    monkeypatch.chdir(client_folder)
    relative = [path.relative_to(client_folder) for path in inputs]
    with scheduler_and_workers([("elsewhere", sys.executable, worker_folder)]) as address:
        report = ripple.dask.process_files(relative, "out/%s.png", address, progress=False)
    assert report.ok, str(report)
    assert report.done == [(str(i), str(client_folder / "out" / f"{i.stem}.png"))
                           for i in inputs]
    assert_same_files(client_folder / "out", want)
    assert list(worker_folder.iterdir()) == []


def test_workers_that_cannot_import_the_package_are_named_before_any_task(tmp_path, pictures):
    # The Python this one's environment is made from, as a `dask` command of the system runs
    # it: it has Dask, but not this package.
    other = getattr(sys, "_base_executable", sys.executable)
    if subprocess.run([other, "-c", "import ripple"], cwd=tmp_path,
                      capture_output=True).returncode == 0:
        pytest.skip(f"{other} imports ripple too")
    (tmp_path / "out").mkdir()
    with scheduler_and_workers([("ours", sys.executable, tmp_path),
                                ("theirs", other, tmp_path)]) as address:
        with distributed.Client(address) as client:
            theirs = [a for a, w in client.scheduler_info()["workers"].items()
                      if w["name"] == "theirs"]
            with pytest.raises(ripple.ModuleError) as refused:
                ripple.dask.process_files(pictures[:2], str(tmp_path / "out" / "%s.png"),
                                          client, progress=False)
            # Nothing was sent: the scheduler has seen no task.
            assert client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) \
                == 0
    message = str(refused.value)
    assert message.splitlines() == [
        f"{theirs[0]}: cannot import ripple (No module named 'ripple'): start the worker with "
        "the Python this package is installed for, as `python -m distributed.cli.dask_worker "
        "SCHEDULER`, and not with a `dask` command of another Python"], message
    assert list((tmp_path / "out").iterdir()) == []


# A script of a user's, which runs its work at the top level or under the guard.
UNGUARDED = """
import sys
import ripple.dask
report = ripple.dask.process_files(sys.argv[1:-1], sys.argv[-1], n_workers=2, progress=False)
print(report)
"""
GUARDED = UNGUARDED.replace("report =", 'if __name__ == "__main__":\n    report =') \
    .replace("\nprint(", "\n    print(")


@pytest.mark.parametrize("script,feed,said", [
    (UNGUARDED, "file", 'would start worker processes that each run {script} again'),
    (GUARDED, "stdin", "cannot run the script again from <stdin>"),
    (GUARDED, "file", None),
], ids=["unguarded", "standard input", "guarded"])
def test_a_script_that_workers_cannot_run_again_stops_at_once(tmp_path, pictures, script, feed,
                                                              said):
    path = tmp_path / "script.py"
    path.write_text(script)
    (tmp_path / "out").mkdir()
    arguments = [*map(str, pictures[:3]), str(tmp_path / "out" / "%s.png")]
    command = [sys.executable, str(path) if feed == "file" else "-", *arguments]
    try:
        result = subprocess.run(command, input=script if feed == "stdin" else None,
                                capture_output=True, text=True, timeout=120, cwd=tmp_path)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"still running after 120 s; its last words: {str(expired.stderr)[-2000:]}")
    if said is None:
        assert result.returncode == 0, result.stderr
        assert result.stdout.startswith("3 done, 0 failed"), result.stdout
        return
    assert result.returncode == 1, result.stderr
    errors = [line for line in result.stderr.splitlines()
              if line.startswith("ripple.dask.GuardMissingError")]
    assert len(errors) == 1 and said.format(script=path) in errors[0], result.stderr
    if feed == "file":
        assert '    if __name__ == "__main__":' in result.stderr
    assert "leaked" not in result.stderr and list((tmp_path / "out").iterdir()) == []


@pytest.mark.parametrize("shape,dtype,chunks", [
    ((5, 40, 60, 3), np.uint8, (2, 20, 30, 3)),
    ((3, 30, 20), np.uint16, (3, 30, 20)),
    ((4, 25, 35, 4), np.uint8, (1, 25, 35, 2)),
])
def test_apply_stack(shape, dtype, chunks):
    import dask.array

    stack = noise(shape, dtype, seed=9)
    rippled = ripple.dask.apply_stack(dask.array.from_array(stack, chunks=chunks))
    got = rippled.compute(scheduler="threads")
    assert got.dtype == stack.dtype and got.shape == stack.shape
    for index in range(shape[0]):
        assert np.array_equal(got[index], ripple.apply(stack[index])), f"picture {index}"


@pytest.mark.parametrize("stack,error,words", [
    (np.zeros((2, 4, 4, 3), np.uint8), TypeError, "must be a dask array, not ndarray"),
    ("dask:float", TypeError, "of uint8 or uint16, not float64"),
    ("dask:2d", ValueError, "N x H x W or N x H x W x C"),
])
def test_apply_stack_refuses(stack, error, words):
    import dask.array

    if isinstance(stack, str) and stack == "dask:float":
        stack = dask.array.zeros((2, 4, 4, 3))
    elif isinstance(stack, str) and stack == "dask:2d":
        stack = dask.array.zeros((4, 4), dtype=np.uint8)
    with pytest.raises(error, match=words):
        ripple.dask.apply_stack(stack)

#!/usr/bin/env python3
"""Speed of the Python package beside filterhost's (a benchmark, not a test).

    bench/python_bench.py [--workers N] [--count 64] [--megapixels 12] [--filterhost PATH]

Pictures a second for COUNT JPEGs of MEGAPIXELS each: filterhost -j N; ripple.dask.process_files
on a LocalCluster of N single-thread workers; ripple.process_file in N worker processes of a
plain process pool. Then the time Dask adds to each picture (tiny pictures through both), and
ripple.apply on a 4096 x 4096 RGB array against cv2.remap with maps made beforehand, in this
process. Prints a Markdown table. Needs the package installed (or on PYTHONPATH); cv2 is
python3-opencv, left out when missing.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

import ripple
import ripple.dask


def make_jpegs(folder: Path, count: int, width: int, height: int) -> list[Path]:
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([x * 255 // width, y * 255 // height, (x + y) * 127 // (width + height)], -1)
    paths = []
    for index in range(count):
        pixels = np.clip(base + rng.integers(0, 24, base.shape), 0, 255).astype(np.uint8)
        path = folder / f"photo{index:03}.jpg"
        Image.fromarray(pixels).save(path, quality=90)
        paths.append(path)
    return paths


def timed(run) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def pool_run(inputs: list[Path], out: Path, workers: int) -> None:
    with concurrent.futures.ProcessPoolExecutor(
            workers, initializer=ripple._ripple.keep_freed_blocks_for_reuse) as pool:
        list(pool.map(ripple.process_file, inputs, [out / f"{p.stem}.jpg" for p in inputs]))


def dask_run(client, inputs: list[Path], out: Path) -> None:
    report = ripple.dask.process_files(inputs, str(out / "%s.jpg"), client, progress=False)
    assert report.ok, str(report)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--count", type=int, default=64)
    parser.add_argument("--megapixels", type=float, default=12)
    parser.add_argument("--filterhost", default=str(Path(__file__).resolve().parents[1] /
                                                    "build/linux/ripple/filterhost"))
    args = parser.parse_args()
    import distributed

    width = int(round((args.megapixels * 1e6 * 4 / 3) ** 0.5))
    height = width * 3 // 4
    n = args.workers
    rows = []
    with tempfile.TemporaryDirectory() as temporary:
        root = Path(temporary)
        (root / "in").mkdir()
        inputs = make_jpegs(root / "in", args.count, width, height)
        for name in ("filterhost", "dask", "pool", "tiny", "tiny_dask", "tiny_pool"):
            (root / name).mkdir()

        seconds = timed(lambda: subprocess.run(
            [args.filterhost, "--quiet", "-j", str(n), *inputs, "-o", root / "filterhost/%s.jpg"],
            check=True))
        rows.append((f"filterhost -j {n}", seconds))

        started = time.perf_counter()
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            startup = time.perf_counter() - started
            # As process_files's own cluster: the package imported, the heap kept for reuse.
            client.register_worker_plugin(ripple.dask._HeapReuse())
            rows.append((f"process_files, LocalCluster of {n} single-thread workers",
                         timed(lambda: dask_run(client, inputs, root / "dask"))))
            tiny = make_jpegs(root / "tiny", 256, 8, 8)
            tiny_dask = timed(lambda: dask_run(client, tiny, root / "tiny_dask"))
        rows.append((f"process_file in a pool of {n} processes",
                     timed(lambda: pool_run(inputs, root / "pool", n))))
        tiny_pool = timed(lambda: pool_run(tiny, root / "tiny_pool", n))
        for name in os.listdir(root / "filterhost"):
            same = all((root / d / name).read_bytes() == (root / "filterhost" / name).read_bytes()
                       for d in ("dask", "pool"))
            assert same, f"{name}: the outputs differ"

    print(f"{args.count} JPEGs of {width} x {height} ({width * height / 1e6:.1f} MP), "
          f"{n} workers, {os.cpu_count()} cores\n")
    print("| run | seconds | pictures a second |\n|---|---:|---:|")
    for name, seconds in rows:
        print(f"| {name} | {seconds:.2f} | {args.count / seconds:.2f} |")
    print(f"\nLocalCluster start: {startup:.2f} s. Time Dask adds a picture (256 8 x 8 JPEGs, "
          f"through Dask and through the pool): {(tiny_dask - tiny_pool) / 256 * 1e3:.2f} ms "
          f"({tiny_dask / 256 * n * 1e3:.2f} ms against {tiny_pool / 256 * n * 1e3:.2f} ms of "
          "worker time a picture)")

    picture = np.random.default_rng(2).integers(0, 256, (4096, 4096, 3), dtype=np.uint8)
    out = np.empty_like(picture)
    ripple.apply(picture, out=out)
    apply_ms = statistics.median(timed(lambda: ripple.apply(picture, out=out)) for _ in range(7))
    print(f"\nripple.apply, 4096 x 4096 RGB: {apply_ms * 1e3:.1f} ms")
    try:
        import cv2
    except ImportError:
        print("cv2.remap: cv2 is not installed (python3-opencv)")
        return
    # The same warp's maps, from the module itself: where each pixel comes from.
    index = np.arange(4096 * 4096, dtype=np.uint32).reshape(4096, 4096)
    coordinates = np.stack([index & 0xFF, index >> 8 & 0xFF, index >> 16], -1).astype(np.uint8)
    moved = ripple.apply(coordinates).astype(np.uint32)
    source = moved[..., 0] | moved[..., 1] << 8 | moved[..., 2] << 16
    map_x = (source % 4096).astype(np.float32)
    map_y = (source // 4096).astype(np.float32)
    remapped = cv2.remap(picture, map_x, map_y, cv2.INTER_NEAREST)
    assert np.array_equal(remapped, out), "cv2.remap with the module's maps should agree"
    # ripple.apply runs on one core; cv2.remap on as many as it is given.
    for threads in (1, cv2.getNumThreads()):
        cv2.setNumThreads(threads)
        cv_ms = statistics.median(
            timed(lambda: cv2.remap(picture, map_x, map_y, cv2.INTER_NEAREST, dst=out))
            for _ in range(7))
        print(f"cv2.remap (INTER_NEAREST, maps made beforehand), {threads} threads: "
              f"{cv_ms * 1e3:.1f} ms")

if __name__ == "__main__":
    sys.exit(main())

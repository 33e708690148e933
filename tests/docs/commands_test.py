#!/usr/bin/env python3
"""The commands the documentation gives, run as written on small pictures.

  commands_test.py filterhost FILTERHOST SOURCE
      Every command of the README's "For people with pictures" and of the manual page's
      EXAMPLES, each in a fresh folder of its own (so each is tried as a first command), with
      FILTERHOST's folder first on PATH.
  commands_test.py python SOURCE
      The Python blocks of the README's "For Python" and of docs/python.md, one after another as
      a reader would type them, with the ripple the running Python imports (the build tree's,
      through PYTHONPATH).

The documents are read as they stand, so a changed command is tested as it is written. What a
reader supplies is given: the pictures the commands name (holiday/*.jpg, photos/, photo.jpg,
in.jpg, in.png, *.jpg), and for the Python blocks `picture`, `array`, `paths`, a scheduler at
the address of "tcp://scheduler:8786" and a shared folder for "/shared/". Exits 77 (skipped)
without ImageMagick's convert, which makes the pictures.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIPPED = 77


def section(text: str, heading: str) -> str:
    """The lines below `heading` (a whole line) up to the next heading of its level or above."""
    lines = text.splitlines()
    level = len(heading) - len(heading.lstrip("#"))
    start = lines.index(heading) + 1
    for end in range(start, len(lines)):
        marks = len(lines[end]) - len(lines[end].lstrip("#"))
        if 0 < marks <= level and lines[end][marks:marks + 1] == " ":
            return "\n".join(lines[start:end])
    return "\n".join(lines[start:])


def fenced_blocks(markdown: str, language: str) -> list[str]:
    return re.findall(rf"^```{language}\n(.*?)^```$", markdown, re.MULTILINE | re.DOTALL)


def shell_commands(block: str) -> list[str]:
    """The commands of a shell block: one a line, a line ending in "\\" joined with the next."""
    return [command for command in re.split(r"(?<!\\)\n", block.strip()) if command.strip()]


def manual_examples(scd: str) -> list[str]:
    """The commands of the manual's EXAMPLES: its tab-indented lines, as man shows them."""
    examples = section(scd, "# EXAMPLES")
    return [line.strip().replace("\\*", "*") for line in examples.splitlines()
            if line.startswith("\t")]


def make_pictures(folder: Path) -> None:
    """What the documented commands read, each a small picture made by ImageMagick."""
    pictures = ["photo.jpg", "in.jpg", "in.png", "holiday/beach.jpg", "holiday/hill.jpg",
                "photos/a.jpg", "photos/2024/b.jpg", "photos/2024/summer/c.png"]
    for index, name in enumerate(pictures):
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["convert", "-size", f"{40 + index}x{30 + index}",
                        f"gradient:rgb({index * 30},90,200)-rgb(250,{index * 20},10)",
                        str(path)], check=True)


def snapshot(folder: Path) -> dict[Path, bytes]:
    """Every file below `folder` and what it holds, to see whether a command wrote any."""
    return {path: path.read_bytes() for path in folder.rglob("*") if path.is_file()}


def run_filterhost_commands(filterhost: Path, source: Path) -> int:
    readme = (source / "README.md").read_text()
    scd = (source / "docs" / "filterhost.1.scd").read_text()
    commands = [("README", command)
                for block in fenced_blocks(section(readme, "## For people with pictures"), "sh")
                for command in shell_commands(block)]
    commands += [("filterhost.1 EXAMPLES", command) for command in manual_examples(scd)]
    if len(commands) < 8:
        print(f"commands_test: found only {len(commands)} commands in the README and the manual")
        return 1
    environment = dict(os.environ, PATH=f"{filterhost.parent}{os.pathsep}{os.environ['PATH']}")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="docs-commands-") as temporary:
        pictures = Path(temporary) / "pictures"
        make_pictures(pictures)
        for number, (document, command) in enumerate(commands):
            folder = Path(temporary) / f"command{number}"
            shutil.copytree(pictures, folder)
            before = snapshot(folder)
            result = subprocess.run(["bash", "-c", command], cwd=folder, env=environment,
                                    capture_output=True, text=True, timeout=120)
            wrote = snapshot(folder) != before or result.stdout
            if result.returncode != 0 or not wrote:
                failures += 1
                print(f"commands_test: {document}: `{command}` exited {result.returncode}"
                      f" (expected 0){'' if wrote else ' and wrote nothing'}; stderr:\n"
                      f"{result.stderr}")
            else:
                print(f"ok: {document}: {command}")
    return 1 if failures else 0


def run_python_blocks(source: Path) -> int:
    try:
        import numpy as np
        import distributed
    except ModuleNotFoundError as error:
        print(f"commands_test: {error.name} is not installed; skipped")
        return SKIPPED

    readme = section((source / "README.md").read_text(), "## For Python")
    blocks = [(f"README, For Python, Python block {number}", block)
              for number, block in enumerate(fenced_blocks(readme, "python"), 1)]
    python_md = fenced_blocks((source / "docs" / "python.md").read_text(), "python")
    blocks += [(f"docs/python.md, Python block {number}", block)
               for number, block in enumerate(python_md, 1)]
    if len(python_md) < 4 or len(blocks) == len(python_md):
        print(f"commands_test: found only {len(blocks)} Python blocks in the README and "
              "docs/python.md")
        return 1
    with tempfile.TemporaryDirectory(prefix="docs-python-") as temporary:
        folder = Path(temporary)
        make_pictures(folder)
        (folder / "shared").mkdir()
        os.chdir(folder)
        with distributed.LocalCluster(n_workers=1, threads_per_worker=1,
                                      dashboard_address=None) as cluster:
            stand_ins = {"tcp://scheduler:8786": cluster.scheduler_address,
                         "/shared/": f"{folder}/shared/"}
            pixels = np.arange(40 * 30 * 3, dtype=np.uint8).reshape(30, 40, 3)
            reader = {"__name__": "__main__", "picture": pixels, "array": pixels,
                      "paths": sorted(str(path) for path in folder.glob("holiday/*.jpg"))}
            names: dict[str, dict] = {}  # each document's blocks share the names they make
            for where, block in blocks:
                document = where.split(",")[0]
                session = names.setdefault(document, {**reader, "array": pixels.copy(),
                                                      "picture": pixels.copy()})
                code = block
                for placeholder, stand_in in stand_ins.items():
                    code = code.replace(placeholder, stand_in)
                try:
                    exec(compile(code, where, "exec"), session)
                except Exception as error:  # the block's own failure, whatever it is
                    print(f"commands_test: {where} raised {type(error).__name__}: {error}\n"
                          f"{block}")
                    return 1
                print(f"ok: {where}")
    return 0


def main() -> int:
    if shutil.which("convert") is None:
        print("commands_test: ImageMagick's convert is not installed; skipped")
        return SKIPPED
    if sys.argv[1:2] == ["filterhost"] and len(sys.argv) == 4:
        return run_filterhost_commands(Path(sys.argv[2]).resolve(), Path(sys.argv[3]))
    if sys.argv[1:2] == ["python"] and len(sys.argv) == 3:
        return run_python_blocks(Path(sys.argv[2]).resolve())
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())

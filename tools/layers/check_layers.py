#!/usr/bin/env python3
"""Fails when a source folder includes one that stands after it in the stack.

The back end is stacked: a folder may include its own headers and those of the folders before it in
LAYERS, never one after it. The fitting engine stands apart and includes nothing of src/.
Usage: check_layers.py [ROOT]   (ROOT defaults to the repository holding this script)
"""
import pathlib
import re
import sys

LAYERS = [
    "util", "core", "state", "staticdata",
    "market", "inventory", "sync", "industry", "planetary", "home", "eve_settings", "multibox", "fitting",
    "app", "shell",
    "main.cpp",  # the entry stands above everything
]
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(relative: pathlib.PurePath) -> str:
    return relative.parts[0]


def check(root: pathlib.Path) -> list[str]:
    faults = []
    src = root / "src"
    folders = {p.name for p in src.iterdir() if p.is_dir()} if src.is_dir() else set()
    for folder in sorted(folders - set(LAYERS)):
        faults.append(f"src/{folder}/: a folder the layer list does not name; add it to LAYERS in its place")

    def sources(base: pathlib.Path):
        return sorted(p for p in base.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)

    for path in sources(src) if src.is_dir() else []:
        relative = path.relative_to(src)
        own = layer_of(relative)
        if own not in LAYERS:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = pathlib.PurePosixPath(m.group(1))
            included = layer_of(target)
            if included not in folders:
                continue  # a system or generated header, or one beside the file
            if LAYERS.index(included) > LAYERS.index(own):
                faults.append(f"src/{relative}:{number}: {own} includes \"{target}\" of {included}, which stands above it")

    engine = root / "engine"
    for path in sources(engine) if engine.is_dir() else []:
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and layer_of(pathlib.PurePosixPath(m.group(1))) in folders:
                faults.append(f"{path.relative_to(root)}:{number}: the engine includes \"{m.group(1)}\" of src/")
    return faults


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layer order")
        return 1
    print("layers: every include points down the stack")
    return 0


if __name__ == "__main__":
    sys.exit(main())

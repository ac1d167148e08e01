#!/usr/bin/env python3
"""Checks that building only the program (what scripts/run builds) makes
every file `cmake --install` copies out of the build tree.

Usage: check_run_builds_installed.py NINJA BUILD_DIR TARGET [PATH...]

The PATHs are files the program run from the build tree reads there (as
the installed copy reads its own), which must be made too. An installed path that some build step writes (the path itself or a file
below it, for an installed folder) must be reachable from TARGET in the
build graph; paths written at configure time are there anyway.
"""
import os
import re
import subprocess
import sys


def ninja(program, build, *args):
    return subprocess.run([program, "-C", build, *args], check=True, capture_output=True, text=True).stdout


def installed_paths(build):
    paths = set()
    for folder, _, files in os.walk(build):
        if "cmake_install.cmake" not in files:
            continue
        with open(os.path.join(folder, "cmake_install.cmake"), encoding="utf-8") as script:
            for call in re.findall(r"file\(INSTALL [^)]*\)", script.read()):
                files_part = call.split(" FILES ", 1)
                if len(files_part) < 2:
                    continue
                for path in re.findall(r'"([^"]+)"', files_part[1]):
                    if path.startswith(build + "/"):
                        paths.add(os.path.relpath(path, build))
    return paths


def main():
    program, build, target = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
    outputs = set()
    for line in ninja(program, build, "-t", "targets", "all").splitlines():
        name = line.rsplit(": ", 1)[0]
        outputs.add(os.path.relpath(name, build) if os.path.isabs(name) else name)
    graph = ninja(program, build, "-t", "graph", target)
    reached = set()
    for label in re.findall(r'\[label="([^"]+)"', graph):
        reached.add(os.path.relpath(label, build) if os.path.isabs(label) else label)

    def below(path, names):
        return {name for name in names if name == path or name.startswith(path + "/")}

    missing = []
    extra = {os.path.relpath(os.path.realpath(path), build) for path in sys.argv[4:]}
    for path in sorted(installed_paths(build) | extra):
        built = below(path, outputs)
        if built and not built & reached:
            missing.append(path)
    if not installed_paths(build):
        print("no installed paths found under " + build)
        return 1
    for path in missing:
        print(f"{path} is installed but building {target} does not make it")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

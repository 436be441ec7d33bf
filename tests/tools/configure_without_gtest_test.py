#!/usr/bin/env python3
"""Configuring without GoogleTest still gives a build of the library and the tool.

Usage: configure_without_gtest_test.py CMAKE SOURCE_DIR GENERATOR
"""
import subprocess
import sys
import tempfile


def main():
    cmake, source, generator = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="orv-nogtest.") as build:
        configure = subprocess.run(
            [cmake, "-S", source, "-B", build, "-G", generator, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
            capture_output=True, text=True)
        if configure.returncode != 0:
            print(configure.stdout, configure.stderr)
            return 1
        if "GoogleTest not found" not in configure.stderr:
            print("no warning that the tests are left out:", configure.stderr)
            return 1
        # The build system knows both targets (a dry run would not do for every generator:
        # make's recursion fails without the libraries really built).
        listing = subprocess.run([cmake, "--build", build, "--target", "help"], capture_output=True, text=True)
        if listing.returncode != 0:
            print("no target list", listing.stdout, listing.stderr)
            return 1
        names = set()
        for line in listing.stdout.splitlines():
            line = line.strip()
            if line.startswith("... "):
                line = line[4:]
            names.add(line.split(":")[0].split(" ")[0])
        for target in ("OrvTextDb", "textdb"):
            if target not in names:
                print("no target", target, listing.stdout)
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

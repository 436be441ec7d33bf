#!/usr/bin/env python3
"""The documentation agrees with what it quotes: every block marked
  <!-- quote: PATH -->  or  <!-- quote: PATH [REGION] -->
holds that file, or the lines between its "// [REGION]" and "// [/REGION]" markers (less their
common indentation), and every block marked
  <!-- output of: textdb ARGS -->  or  <!-- stderr of: textdb ARGS -->
holds what textdb, run in the repository's root, prints for ARGS on standard output or standard
error. Every help text of the tool and every sample under
examples/docs/ must be quoted somewhere.

Usage: docs_agree_test.py TEXTDB REPO_ROOT
"""
import glob
import os
import re
import subprocess
import sys
import textwrap

DOCS = ["docs/format.md", "docs/hosts.md"]
COMMAND_LINE = re.compile(r"^  ([a-z]+) ")


def help_args(textdb):
    """--help, and COMMAND --help for every command that the tool's help lists (its registry)."""
    run = subprocess.run([textdb, "--help"], capture_output=True, text=True)
    lines = run.stdout.split("\n")
    start = lines.index("Commands:") + 1
    commands = []
    for line in lines[start:]:
        if not line:
            break
        m = COMMAND_LINE.match(line)
        if m:
            commands.append(m.group(1))
    return ["--help"] + ["%s --help" % c for c in commands]


MARK = re.compile(r"^<!-- (quote|output of|stderr of): (.+?) -->$")


def blocks(path):
    """(kind, what, text, line) of every marked fenced block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    for n, line in enumerate(lines):
        m = MARK.match(line)
        if not m:
            continue
        if n + 1 >= len(lines) or not lines[n + 1].startswith("```"):
            found.append((m.group(1), m.group(2), None, n + 1))
            continue
        end = n + 2
        while end < len(lines) and lines[end] != "```":
            end += 1
        found.append((m.group(1), m.group(2), "\n".join(lines[n + 2:end]) + "\n", n + 1))
    return found


def quoted(root, what):
    m = re.match(r"^(\S+)(?: \[(\w+)\])?$", what)
    path, region = m.group(1), m.group(2)
    text = open(os.path.join(root, path), encoding="utf-8").read()
    if region is None:
        return path, text
    lines = text.split("\n")
    marks = [l.strip() for l in lines]
    start, end = marks.index("// [%s]" % region), marks.index("// [/%s]" % region)
    return path, textwrap.dedent("\n".join(lines[start + 1:end])) + "\n"


def main():
    textdb, root = sys.argv[1], sys.argv[2]
    failures = []
    quoted_files = set()
    help_seen = set()
    for doc in DOCS:
        for kind, what, text, line in blocks(os.path.join(root, doc)):
            where = "%s:%d" % (doc, line)
            if text is None:
                failures.append("%s: the mark is not followed by a fenced block" % where)
                continue
            if kind == "quote":
                try:
                    path, expected = quoted(root, what)
                except (OSError, ValueError, AttributeError) as e:
                    failures.append("%s: cannot quote %s: %s" % (where, what, e))
                    continue
                quoted_files.add(path)
            else:
                args = what.split()
                if args[0] != "textdb":
                    failures.append("%s: only textdb output can be quoted" % where)
                    continue
                help_seen.add(" ".join(args[1:]))
                run = subprocess.run([textdb] + args[1:], capture_output=True, text=True, cwd=root)
                expected = run.stdout if kind == "output of" else run.stderr
            if text != expected:
                failures.append("%s: the block differs from %s" % (where, what))
    commands = help_args(textdb)
    if len(commands) < 9:
        failures.append("the tool's help lists too few commands: %s" % commands)
    for args in commands:
        if args not in help_seen:
            failures.append("the docs do not show the output of textdb %s" % args)
    for sample in sorted(glob.glob(os.path.join(root, "examples/docs/*.cpp"))):
        path = os.path.relpath(sample, root)
        if path not in quoted_files:
            failures.append("no doc quotes %s" % path)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

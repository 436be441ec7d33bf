#!/usr/bin/env python3
"""The documentation agrees with what it quotes: every block marked
  <!-- quote: PATH -->  or  <!-- quote: PATH [REGION] -->
holds that file, or the lines between its "// [REGION]" and "// [/REGION]" markers (less their
common indentation), and every block marked
  <!-- output of: textdb ARGS -->  or  <!-- stderr of: textdb ARGS -->
holds what textdb, run in the repository's root, prints for ARGS on standard output or standard
error. Every help text of the tool and every sample under examples/docs/ must be quoted
somewhere.

The help of the tool and of each command that no other block shows is not written by hand: it
stands between the marks
  <!-- generated: ... -->  and  <!-- /generated -->
of docs/format.md, made from the commands that textdb --list-commands gives (the registry), in
its order.

Usage: docs_agree_test.py [--write] TEXTDB REPO_ROOT
With --write, the docs are brought in step instead: the generated part made again and every
marked block given what it quotes.
"""
import glob
import os
import re
import subprocess
import sys
import textwrap

DOCS = ["docs/format.md", "docs/hosts.md"]
GENERATED_DOC = "docs/format.md"
GENERATED_BEGIN = ("<!-- generated: the help of textdb and of its commands, from the tool's registry "
                   "(tests/tools/docs_agree_test.py --write) -->")
GENERATED_END = "<!-- /generated -->"
MARK = re.compile(r"^<!-- (quote|output of|stderr of): (.+?) -->$")


def command_names(textdb):
    """The commands of the registry, in its order."""
    run = subprocess.run([textdb, "--list-commands"], capture_output=True, text=True, check=True)
    names = []
    for line in run.stdout.splitlines():
        name = line.split(" ", 1)[0]
        if name not in names:
            names.append(name)
    return names


def blocks(lines):
    """(kind, what, first, end) of every marked block: the mark is lines[first - 1], the fenced
    block lines[first:end] (end past its closing fence); first is None when no fence follows."""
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
        found.append((m.group(1), m.group(2), n + 1, end + 1))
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


def expected_text(textdb, root, kind, what):
    """(what the block must hold, the file it quotes or None); raises ValueError with the reason
    when it cannot be had."""
    if kind == "quote":
        try:
            path, text = quoted(root, what)
        except (OSError, ValueError, AttributeError) as e:
            raise ValueError("cannot quote %s: %s" % (what, e))
        return text, path
    args = what.split()
    if args[0] != "textdb":
        raise ValueError("only textdb output can be quoted")
    run = subprocess.run([textdb] + args[1:], capture_output=True, text=True, cwd=root)
    return (run.stdout if kind == "output of" else run.stderr), None


def fenced(kind, what, text):
    return ["<!-- %s: %s -->" % (kind, what), "```text"] + text.rstrip("\n").split("\n") + ["```"]


def generated_part(textdb, outside):
    """The lines between the generated marks: the tool's help, then the help of every command
    that no block outside them shows."""
    lines = fenced("output of", "textdb --help", subprocess.run(
        [textdb, "--help"], capture_output=True, text=True).stdout)
    for name in command_names(textdb):
        args = "%s --help" % name
        if args in outside:
            continue
        help_text = subprocess.run([textdb, name, "--help"], capture_output=True, text=True).stdout
        lines += [""] + fenced("output of", "textdb " + args, help_text)
    return lines


def split_generated(lines):
    """(begin, end) indexes of the generated marks in lines, or None when they are missing."""
    if GENERATED_BEGIN not in lines or GENERATED_END not in lines:
        return None
    begin, end = lines.index(GENERATED_BEGIN), lines.index(GENERATED_END)
    return (begin, end) if begin < end else None


def help_shown_outside(root):
    """The ARGS of every "output of: textdb ARGS" block outside the generated part."""
    shown = set()
    for doc in DOCS:
        lines = open(os.path.join(root, doc), encoding="utf-8").read().split("\n")
        marks = split_generated(lines) if doc == GENERATED_DOC else None
        if marks:
            lines = lines[:marks[0]] + lines[marks[1] + 1:]
        for kind, what, _, _ in blocks(lines):
            if kind == "output of" and what.startswith("textdb "):
                shown.add(what[len("textdb "):])
    return shown


def write(textdb, root):
    outside = help_shown_outside(root)
    for doc in DOCS:
        path = os.path.join(root, doc)
        lines = open(path, encoding="utf-8").read().split("\n")
        if doc == GENERATED_DOC:
            marks = split_generated(lines)
            if marks is None:
                print("FAIL: %s has no generated part (%s ... %s)" % (doc, GENERATED_BEGIN, GENERATED_END))
                return 1
            lines[marks[0] + 1:marks[1]] = generated_part(textdb, outside)
        # From the last block up, so that a block of another length moves none still to do.
        for kind, what, first, end in reversed(blocks(lines)):
            try:
                text, _ = expected_text(textdb, root, kind, what)
            except ValueError as e:
                print("FAIL: %s: %s" % (doc, e))
                return 1
            body = ["```text" if first is None else lines[first]] + text.rstrip("\n").split("\n") + ["```"]
            if first is None:
                lines[end:end] = body
            else:
                lines[first:end] = body
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
    return 0


def check(textdb, root):
    failures = []
    quoted_files = set()
    help_seen = set()
    outside = help_shown_outside(root)
    for doc in DOCS:
        lines = open(os.path.join(root, doc), encoding="utf-8").read().split("\n")
        if doc == GENERATED_DOC:
            marks = split_generated(lines)
            if marks is None:
                failures.append("%s has no generated part (%s ... %s)" % (doc, GENERATED_BEGIN, GENERATED_END))
            elif lines[marks[0] + 1:marks[1]] != generated_part(textdb, outside):
                failures.append("%s:%d: the generated part is not what the registry gives" % (doc, marks[0] + 1))
        for kind, what, first, end in blocks(lines):
            where = "%s:%d" % (doc, (first or end))
            if first is None:
                failures.append("%s: the mark is not followed by a fenced block" % where)
                continue
            try:
                expected, path = expected_text(textdb, root, kind, what)
            except ValueError as e:
                failures.append("%s: %s" % (where, e))
                continue
            if path:
                quoted_files.add(path)
            else:
                help_seen.add(" ".join(what.split()[1:]))
            if "\n".join(lines[first + 1:end - 1]) + "\n" != expected:
                failures.append("%s: the block differs from %s" % (where, what))
    commands = command_names(textdb)
    if not commands:
        failures.append("textdb --list-commands gives no command")
    for args in ["--help"] + ["%s --help" % c for c in commands]:
        if args not in help_seen:
            failures.append("the docs do not show the output of textdb %s" % args)
    for sample in sorted(glob.glob(os.path.join(root, "examples/docs/*.cpp"))):
        path = os.path.relpath(sample, root)
        if path not in quoted_files:
            failures.append("no doc quotes %s" % path)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        print("(tests/tools/docs_agree_test.py --write %s %s brings the docs in step with the tool)" % (textdb, root))
    return 1 if failures else 0


def main():
    args = sys.argv[1:]
    to_write = args[:1] == ["--write"]
    if to_write:
        args = args[1:]
    if len(args) != 2:
        print(__doc__.strip().split("\n\n")[-2], file=sys.stderr)
        return 2
    textdb, root = os.path.abspath(args[0]), args[1]
    return write(textdb, root) if to_write else check(textdb, root)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""docs_agree_test.py --write brings docs that have fallen behind the tool back in step: on a
copy of the docs and the samples, a command's help block left out of the generated part, a
stale line in the tool's help and in a block outside that part, and a stale sample quote are
each found by the check, and after --write the check passes and the generated part is back
byte for byte.

Usage: docs_write_test.py TEXTDB REPO_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
AGREE = os.path.join(HERE, "docs_agree_test.py")


def run_agree(textdb, root, *flags):
    return subprocess.run([sys.executable, AGREE, *flags, textdb, root], capture_output=True, text=True)


def replace_once(path, old, new):
    text = open(path, encoding="utf-8").read()
    if old not in text:
        raise AssertionError("%s does not hold %r" % (path, old))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


def cut_block(path, mark):
    """Removes the marked block (its mark, its fence and the blank line after it)."""
    lines = open(path, encoding="utf-8").read().split("\n")
    start = lines.index(mark)
    end = lines.index("```", start + 2) + 1
    if end < len(lines) and lines[end] == "":
        end += 1
    del lines[start:end]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    textdb, repo = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        shutil.copytree(os.path.join(repo, "docs"), os.path.join(root, "docs"))
        shutil.copytree(os.path.join(repo, "examples"), os.path.join(root, "examples"))
        if run_agree(textdb, root).returncode != 0:
            print("FAIL: the docs copied from the repository do not agree with the tool to begin with")
            return 1
        fmt = os.path.join(root, "docs", "format.md")
        hosts = os.path.join(root, "docs", "hosts.md")
        original = open(fmt, encoding="utf-8").read()
        original_hosts = open(hosts, encoding="utf-8").read()
        # Each fault alone must fail the check, with what it broke named.
        faults = [
            (lambda: cut_block(fmt, "<!-- output of: textdb dump --help -->"),
             "the docs do not show the output of textdb dump --help"),
            (lambda: replace_once(fmt, "Usage: textdb COMMAND", "Usage: textdb CMD"), "differs from textdb --help"),
            (lambda: replace_once(hosts, "Usage: textdb gen", "Usage: textdb generate"),
             "differs from textdb gen --help"),
            (lambda: replace_once(hosts, "int main(", "int  main("), "differs from examples/gen/PlantGen.cpp"),
        ]
        for spoil, message in faults:
            spoil()
            run = run_agree(textdb, root)
            if run.returncode == 0 or message not in run.stdout:
                failures.append("the check does not find a spoiled doc (%s): %s" % (message, run.stdout))
            if run_agree(textdb, root, "--write").returncode != 0:
                failures.append("--write failed after: %s" % message)
            if run_agree(textdb, root).returncode != 0:
                failures.append("the docs still disagree after --write (%s)" % message)
            if open(fmt, encoding="utf-8").read() != original or open(hosts, encoding="utf-8").read() != original_hosts:
                failures.append("--write did not give back the docs as they were (%s)" % message)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

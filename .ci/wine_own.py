#!/usr/bin/env python3
"""wine_own.py CTEST_OUTPUT JUNIT_XML: sorts the failed tests of a ctest run under Wine.

Prints the numbers of the failed tests that Wine itself failed, comma-separated, and exits 0
when every failure is such a one; exits 1, naming the others, when any failure may be the
suite's own. A failure is Wine's own when both hold:
- the Unix process was killed by a signal (ctest: SEGFAULT, BUS error, ILLEGAL, Child aborted).
  Under Wine a Windows program's own fault, in main or in a destructor at exit alike, is an
  exception that ends it with an exception status (an access violation: exit status 5, which
  ctest reports as Failed, after Wine's "Unhandled page fault" report); only a fault in Wine's
  own code kills the process by a signal.
- the test's own verdict was not a failure: the program died before GoogleTest's main began (no
  line of GoogleTest's in its output), or after GoogleTest reported the test passed.
A failure is Wine's own as well when Wine could not start the program at all ("ShellExecuteEx
failed", seen under full parallel load) and no line of GoogleTest's was written.
"""
import re
import sys
import xml.etree.ElementTree as ET

SIGNALS = ("SEGFAULT", "BUS error", "ILLEGAL", "Child aborted")
GTEST_LINE = re.compile(r"^(Running main\(\) from|Note: Google Test filter|\[[-=A-Z ]{10}\])", re.M)
PASSED_LINE = re.compile(r"^\[  PASSED  \] ", re.M)
FAILED_LINE = re.compile(r"^\[  FAILED  \] ", re.M)
WINE_FAULT = re.compile(r"^wine: Unhandled ", re.M)
WINE_START = re.compile(r"^ShellExecuteEx failed", re.M)


def main():
    console, junit = sys.argv[1], sys.argv[2]
    failed = []  # (number, name, reason)
    in_list = False
    with open(console, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("The following tests FAILED:"):
                in_list = True
                continue
            if in_list:
                m = re.match(r"^\s*(\d+) - (.*) \(([^()]*)\)\s*$", line)
                if not m:
                    in_list = False
                    continue
                failed.append((m.group(1), m.group(2), m.group(3)))
    if not failed:
        print("no failed test found in the ctest output", file=sys.stderr)
        return 1
    outputs = {}
    for case in ET.parse(junit).getroot().iter("testcase"):
        out = case.find("system-out")
        outputs[case.get("name")] = (out.text or "") if out is not None else ""
    own, other = [], []
    for number, name, reason in failed:
        # The name in the summary may carry the parameter note that the junit name lacks.
        base = name.split("  # GetParam()")[0]
        text = outputs.get(name, outputs.get(base))
        began = text is not None and GTEST_LINE.search(text)
        passed = text is not None and PASSED_LINE.search(text) and not FAILED_LINE.search(text)
        if reason in SIGNALS and text is not None and not WINE_FAULT.search(text) and (not began or passed):
            own.append(number)
        elif text is not None and WINE_START.search(text) and not began:
            own.append(number)
        else:
            other.append(f"{name} ({reason})")
    if other:
        print("failures that may be the suite's own: " + "; ".join(other), file=sys.stderr)
        return 1
    print(",".join(own))
    return 0


if __name__ == "__main__":
    sys.exit(main())

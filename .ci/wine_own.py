#!/usr/bin/env python3
"""wine_own.py CTEST_OUTPUT JUNIT_XML: sorts the failed tests of a ctest run under Wine.

Prints the numbers of the failed tests that Wine itself failed, comma-separated, and exits 0
when every failure is such a one; exits 1, naming the others, when any failure may be the
suite's own. A failure is Wine's own when both hold:
- the Unix process was killed by a signal (ctest: SEGFAULT, BUS error, ILLEGAL, Child aborted).
  Under Wine a Windows program's own fault (an access violation, an abort) ends it with an
  exception status, which ctest reports as Failed; only Wine's own code dies by a signal.
- the program's output holds no line of GoogleTest's: it died before main, in Wine's start-up.
"""
import re
import sys
import xml.etree.ElementTree as ET

SIGNALS = ("SEGFAULT", "BUS error", "ILLEGAL", "Child aborted")
GTEST_LINE = re.compile(r"^(Running main\(\) from|Note: Google Test filter|\[[=A-Z ]{10}\])", re.M)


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
        if reason in SIGNALS and text is not None and not GTEST_LINE.search(text):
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

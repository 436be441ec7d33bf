#!/usr/bin/env python3
"""textdb dump --json, parsed back: every line is one JSON object holding the values read, with
control characters, quotes, backslashes and bytes that are not UTF-8 escaped, each text giving
its bytes back. textdb dump --csv
and --tsv, parsed back by Python's csv reader: the texts come back byte for byte.

Usage: json_dump_test.py TEXTDB
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

SCHEMA = b"""# one record type with a text, an int and a double
DB, ",", ";", 1
TYPE, R, 1
FIELD, S, string, 64
FIELD, I, int
FIELD, D, double
"""

TRICKY = (b'a\x01b\x1f"q\\\t\x7f' + "\u00e9\U0001F600".encode("utf-8")
          + b"\xe9\x80\xc0\xaf\xff\xed\xa0\x80")
DATA = (b";V1\r\n"
        + b'R,"' + TRICKY + b'",-2147483648,1e300,\r\n'
        + b'R,"",0x7fffffff,1e-300,\r\n'
        + b"\r\n"
        + b'R,"plain",0,.5,\r\n'
        + b'R,"neg",1,-2.5E3,\n'
        + b'R,"zero",-1,-0.0,')

# The bytes that are not well-formed UTF-8 come back as lone surrogates U+DC80..U+DCFF, as
# Python's surrogateescape gives them: the raw byte E9 and the character U+00E9 stay apart.
EXPECTED = [
    {"type": "R", "line": 2, "fields": {
        "S": 'a\x01b\x1f"q\\\t\x7f\u00e9\U0001F600\udce9\udc80\udcc0\udcaf\udcff\udced\udca0\udc80',
        "I": -2147483648, "D": 1e300}},
    {"type": "R", "line": 3, "fields": {"S": "", "I": 2147483647, "D": 1e-300}},
    {"type": "R", "line": 5, "fields": {"S": "plain", "I": 0, "D": 0.5}},
    {"type": "R", "line": 6, "fields": {"S": "neg", "I": 1, "D": -2500}},
    {"type": "R", "line": 7, "fields": {"S": "zero", "I": -1, "D": -0.0}},
]


def main():
    textdb = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        schema = os.path.join(tmp, "r.schema")
        data = os.path.join(tmp, "r.txt")
        with open(schema, "wb") as f:
            f.write(SCHEMA)
        with open(data, "wb") as f:
            f.write(DATA)
        run = subprocess.run([textdb, "dump", "-s", schema, "--json", data], capture_output=True)
        delimited = {}
        for fmt, delim in (("--csv", ","), ("--tsv", "\t")):
            out = subprocess.run([textdb, "dump", "-s", schema, fmt, data], capture_output=True)
            text = out.stdout.decode("utf-8", "surrogateescape")
            delimited[fmt] = (out.returncode, list(csv.reader(io.StringIO(text, newline=""), delimiter=delim)))
    if run.returncode != 0 or run.stderr:
        print("textdb exited with %d: %r" % (run.returncode, run.stderr))
        return 1
    text = run.stdout.decode("utf-8")  # strict: the output is UTF-8 whatever the input held
    lines = text.split("\n")
    if lines[-1] != "":
        failures.append("the output does not end with a line end")
    lines = lines[:-1]
    for n, line in enumerate(lines):
        if any(ord(ch) < 0x20 for ch in line):
            failures.append("line %d holds a raw control character" % (n + 1))
        try:
            record = json.loads(line)
        except json.JSONDecodeError as e:
            failures.append("line %d is no JSON: %s: %r" % (n + 1, e, line))
            continue
        if n >= len(EXPECTED):
            failures.append("an extra line %d: %r" % (n + 1, line))
        elif record != EXPECTED[n]:
            failures.append("line %d: got %r, expected %r" % (n + 1, record, EXPECTED[n]))
        elif n == 0 and record["fields"]["S"].encode("utf-8", "surrogateescape") != TRICKY:
            failures.append("line 1: the text does not give its bytes back")
    if len(lines) != len(EXPECTED):
        failures.append("%d lines, expected %d" % (len(lines), len(EXPECTED)))
    texts = [b'a\x01b\x1f"q\\\t\x7f' + "\u00e9\U0001F600".encode("utf-8") + b"\xe9\x80\xc0\xaf\xff\xed\xa0\x80",
             b"", b"plain", b"neg", b"zero"]
    for fmt, (code, rows) in delimited.items():
        got = [row[0].encode("utf-8", "surrogateescape") for row in rows[1:]]
        if code != 0 or rows[:1] != [["S", "I", "D"]] or got != texts:
            failures.append("%s: exit %d, rows %r" % (fmt, code, rows))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

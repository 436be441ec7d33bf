#!/usr/bin/env python3
"""pandas reads every column of dump --csv with the dtype it reads from the table imported:
each table taken with no flags (schema F > S; import -s S -o T F; dump -s S --csv T). Exits 77
(skipped) where pandas is missing.

Usage: csv_dtypes_test.py TEXTDB"""
import os
import subprocess
import sys
import tempfile

try:
    import pandas
except ImportError:
    print("pandas is not installed: skipped")
    sys.exit(77)

TABLES = {
    "whole_doubles.csv": "x,y\n807.000000,1\n1.5,2\n",
    "exponents.csv": "x\n1e5\n2.5E-3\n",
    "all_whole.csv": "x\n807.000000\n-2.0\n1e3\n",
    "empty_ints.csv": "n,s\n1,a\n,b\n3,c\n",
    "empty_doubles.csv": "x,s\n1.25,a\n,b\n",
    "big_ints.csv": "n\n3000000000\n-3000000000\n",
    "many_digits.csv": "x\n0.12345678901234567\n1.5\n",
    "codes.csv": "c,d\n007,+5\n010,6\n",
    "mixed.csv": "a,b,c\n1,x,2.5\n2,y,\n",
    "short_rows.csv": "a,b,c\n1,2.5,x\n2\n",
    "semicolons.csv": "a;b\n1;2,5\n3;4,5\n",
    "tabs.tsv": "a\tb\n1\t2.5\n3\t4\n",
}


def main():
    textdb = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for name, text in TABLES.items():
            path = os.path.join(work, name)
            with open(path, "w", newline="") as f:
                f.write(text)
            schema, records = path + ".schema", path + ".txt"
            steps = [["schema", "-o", schema, path], ["import", "-s", schema, "-o", records, path]]
            for step in steps:
                run = subprocess.run([textdb] + step, capture_output=True, text=True)
                if run.returncode != 0:
                    failures.append("%s: %s: %s" % (name, step[0], run.stderr.strip()))
                    break
            else:
                dump = subprocess.run([textdb, "dump", "-s", schema, "--csv", records], capture_output=True,
                                      text=True).stdout
                sep = "\t" if name.endswith(".tsv") else ";" if "semicolons" in name else ","
                original = pandas.read_csv(path, sep=sep)
                dumped = pandas.read_csv(__import__("io").StringIO(dump))
                want, got = list(original.dtypes), list(dumped.dtypes)
                if want != got:
                    failures.append("%s: pandas reads %s from the table, %s from the dump" % (name, want, got))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

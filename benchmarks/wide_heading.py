#!/usr/bin/env python3
"""Times textdb schema and textdb import on a CSV table whose heading has 1, 2 and 4 million
cells (docs/performance.md, "A heading of a million cells"): the cells all different (c1, c2,
...) or all the same (a), which the name mending must number a, a_2, a_3, ... Each table has
one data row as wide as its heading. import runs under a schema of 65535 fields with a CSV line
(heading 1): both commands refuse the table, after reading and mending the whole heading.

Usage: wide_heading.py TEXTDB [WORKDIR] [MILLIONS...]   (default: 1 2 4)"""
import os
import subprocess
import sys
import time

textdb = sys.argv[1]
work = sys.argv[2] if len(sys.argv) > 2 else "."
scales = [int(x) for x in sys.argv[3:]] or [1, 2, 4]
schema = os.path.join(work, "wide.schema")
with open(schema, "w") as f:
    f.write('DB, ",", "#", 0\nCSV, ",", 1\nTYPE, R, 0\n')
    f.write("".join("FIELD, c%d, string, 8\n" % n for n in range(1, 65536)))


def timed(args):
    start = time.monotonic()
    run = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.monotonic() - start, run.returncode, run.stderr.decode()[:100].strip()


print("| heading | cells | bytes | schema F | import -s S F |")
print("|---|---:|---:|---:|---:|")
for kind in ("distinct", "same"):
    for scale in scales:
        cells = scale * 1000000
        path = os.path.join(work, "wide-%s-%d.csv" % (kind, scale))
        with open(path, "w") as f:
            f.write(",".join(("c%d" % n if kind == "distinct" else "a") for n in range(1, cells + 1)) + "\n")
            f.write(",".join("1" for _ in range(cells)) + "\n")
        t_schema, rc_schema, _ = timed([textdb, "schema", path])
        t_import, rc_import, _ = timed([textdb, "import", "-s", schema, path])
        print("| %s | %d | %d | %.2f s (exit %d) | %.2f s (exit %d) |"
              % (kind, cells, os.path.getsize(path), t_schema, rc_schema, t_import, rc_import))
        os.remove(path)

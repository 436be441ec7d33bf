#!/usr/bin/python3
"""Measure textdb on real CSV/TSV files and commented tables that Debian packages ship.

Not run by CI: it fetches Debian packages. Run it as root (or anyone apt-get download works
for) with Debian's python3 and python3-pandas installed by apt:

    apt-get install python3-pandas
    /usr/bin/python3 tests/realdata/realdata.py build/tools/textdb [--work DIR] [-j N]

The packages named in corpus.txt and commented.txt are fetched with `apt-get download` into
DIR/debs and unpacked with `dpkg-deb -x` into DIR/files/PACKAGE (only what is missing), then
every file is taken with no flags:

    textdb schema F > S;  textdb import -s S -o T F;  textdb dump -s S --csv T

A file comes back whole when every data cell of the dump is the original's text exactly, or
the same double where the original is a number without a leading zero, read with the csv
module (comma for .csv, tab for .tsv, the first row a heading), and pandas.read_csv gives each
column the same dtype from the dump as from the original. A file that a step refuses must be
refused with FILE:LINE. A file that every step accepted but that came back with a different
cell is "changed while every step said yes"; that figure must be 0.

Each commented table is formatted with the schema beside it (`textdb fmt -s S F`): every
comment and blank line must come out byte for byte (line ends aside, the writer ends lines
in CR LF), `textdb fmt --check` of the output must say nothing, and `textdb dump --json` must
give the same records from the output as from the file.

Exit status: 0 when nothing was changed behind a yes, every refusal named its line and every
commented table kept its comments; 1 otherwise.
"""

import argparse
import concurrent.futures
import csv
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
STEP_TIMEOUT = 600
csv.field_size_limit(1 << 30)


def read_list(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                entries.append(line.split())
    return entries


def fetch(work, packages):
    debs = os.path.join(work, "debs")
    files = os.path.join(work, "files")
    os.makedirs(debs, exist_ok=True)
    missing = sorted(p for p in packages if not os.path.isdir(os.path.join(files, p)))
    if not missing:
        return
    print("fetching", " ".join(missing), file=sys.stderr)
    subprocess.run(["apt-get", "download"] + missing, cwd=debs, check=True,
                   stdout=subprocess.DEVNULL)
    for p in missing:
        deb = [d for d in os.listdir(debs) if d.startswith(p + "_") and d.endswith(".deb")]
        if not deb:
            sys.exit(f"no .deb for {p} in {debs}")
        target = os.path.join(files, p)
        os.makedirs(target + ".part", exist_ok=True)
        subprocess.run(["dpkg-deb", "-x", os.path.join(debs, sorted(deb)[-1]), target + ".part"],
                       check=True)
        os.rename(target + ".part", target)


def run(cmd, stdout=None):
    try:
        r = subprocess.run(cmd, stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        return 124, b"", b"timed out"
    return r.returncode, (r.stdout if stdout is None else b""), r.stderr


def schema_dialect(schema_path):
    """How the table is read: the delimiter and the comment marker above the first row of the
    schema's CSV line, where it has one; else the separators and comment marker of its DB line
    (the defaults without one)."""
    with open(schema_path, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    for line in lines:
        if re.match(r"\s*CSV\b", line):
            # Each value a quoted text with the schema's escapes, or a bare word.
            values = [bytes(q, "utf-8").decode("unicode_escape") if q or not w else w.strip()
                      for q, w in re.findall(r'"((?:[^"\\]|\\.)*)"|([^,"\s][^,]*)', line)]
            return values[1], values[5] if len(values) > 5 else ""
    if True:
        for line in lines:
            if re.match(r"\s*DB\b", line):
                quoted = [bytes(q, "utf-8").decode("unicode_escape")
                          for q in re.findall(r'"((?:[^"\\]|\\.)*)"', line)]
                seps = quoted[0] if quoted else ","
                marker = quoted[1] if len(quoted) > 1 else ";"
                return seps, marker
    return ",", ";"


def reading_of(path, schema_path):
    """How the original is read for comparison: the delimiter the schema found, else the name's.

    A schema of blanks is read as pandas reads sep=r"\s+"; comment lines before the first row,
    which a schema with that marker passes over, are left out.
    """
    default = "\t" if path.lower().endswith(".tsv") else ","
    seps, marker = schema_dialect(schema_path) if schema_path else (default, "")
    non_blank = seps.replace(" ", "").replace("\t", "")
    if seps in (",", "\t", ";", "|"):
        delimiter = seps
    elif not non_blank:
        delimiter = " "
    else:
        delimiter = default
    return delimiter, marker


def read_rows(path, delimiter, marker=""):
    """The rows of the file, the lines skipped before them, and each row's first and last line.

    Lines are counted as textdb counts them, at LF only, so that a message's line can be
    matched to a row even where the csv module also ends lines at a lone CR.
    """
    with open(path, "r", encoding="utf-8", errors="surrogateescape", newline="") as f:
        text = f.read()
    if text.startswith("\ufeff"):
        text = text[1:]
    lines = io.StringIO(text, newline="").readlines()
    skipped = 0
    if marker:
        while skipped < len(lines) and lines[skipped].startswith(marker):
            skipped += 1
    lf_line = [1]  # the LF-counted line each universal-newline line starts on
    for line in lines:
        lf_line.append(lf_line[-1] + line.count("\n"))
    lines = lines[skipped:]
    if delimiter == " ":
        # Runs of blanks are one separator, and quotes still group a value.
        lines = [line.rstrip("\r\n").replace("\t", " ").strip(" ") for line in lines]
        reader = csv.reader(lines, delimiter=" ", skipinitialspace=True)
    else:
        reader = csv.reader(lines, delimiter=delimiter)
    rows, spans = [], []
    start = 0
    for row in reader:
        end = reader.line_num
        # A blank line holds no cell: CSV tools pass over it, and so does textdb.
        if row:
            rows.append(row)
            spans.append((lf_line[skipped + start], lf_line[skipped + end - 1]))
        start = end
    return rows, skipped, spans


def as_double(text):
    t = text.strip()
    if not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", t):
        return None
    # 007 is a code to most readers, not the number 7: it must come back as it was.
    if re.match(r"[+-]?0\d", t):
        return None
    return float(t)


def same_cell(orig, dumped):
    if orig == dumped:
        return True
    a, b = as_double(orig), as_double(dumped)
    return a is not None and b is not None and (a == b or (math.isnan(a) and math.isnan(b)))


def compare_rows(orig, dump):
    """None when the dump's data rows give the original's, else the reason."""
    o_data, d_data = orig[1:], dump[1:]
    width = len(dump[0]) if dump else 0

    def rows_equal(a_rows, b_rows):
        if len(a_rows) != len(b_rows):
            return False
        for a, b in zip(a_rows, b_rows):
            if not row_equal(a, b):
                return False
        return True

    def row_equal(a, b):
        if len(a) > len(b):
            return False
        # A short row of the original comes back with empty cells after its last one.
        return all(same_cell(x, y) for x, y in zip(a, b)) and all(y == "" for y in b[len(a):])

    if rows_equal(o_data, d_data):
        return None
    if rows_equal(orig, d_data):
        return "heading: the heading row came back as a record"
    if rows_equal(orig[2:], d_data):
        return "heading: the first data row was taken as the heading"
    if len(o_data) != len(d_data):
        return f"changed: {len(o_data)} data rows, the dump gives {len(d_data)}"
    for i, (a, b) in enumerate(zip(o_data, d_data)):
        if not row_equal(a, b):
            for j in range(max(len(a), len(b))):
                x = a[j] if j < len(a) else ""
                y = b[j] if j < len(b) else "<no cell>"
                if not same_cell(x, y):
                    return (f"changed: row {i + 2} cell {j + 1}: {x[:40]!r} came back as "
                            f"{y[:40]!r} (width {width})")
            return f"changed: row {i + 2} has {len(a)} cells, the dump {len(b)}"
    return "changed"


def dtypes(path, sep, skiprows=0):
    import pandas
    try:
        frame = pandas.read_csv(path, sep=r"\s+" if sep == " " else sep, skiprows=skiprows,
                                encoding_errors="surrogateescape", engine="python")
    except Exception as e:  # pandas' refusal is a fact about the file, not about textdb
        return None, f"{type(e).__name__}: {str(e).splitlines()[0][:80]}"
    return [str(t) for t in frame.dtypes], None


LINE_MSG = re.compile(r"^(?:textdb: )?(.*?):(\d+):", re.M)
STRING_LIMIT = 1024 * 1024 - 1  # bytes of one string field


def cannot_hold(rows, delimiter):
    """For each row that no record file can hold, its index and why (the first such cell).

    A record line cannot carry a line end, a NUL, a double quote that is followed by the
    delimiter (a quoted value would end there) or a text over the string limit.
    """
    quote_end = re.compile(r'"[ \t]*' + re.escape(delimiter))
    found = []
    for i, row in enumerate(rows):
        for j, cell in enumerate(row):
            why = None
            if "\n" in cell or "\r" in cell:
                why = "a line end in a cell"
            elif "\0" in cell:
                why = "a NUL in a cell"
            elif quote_end.search(cell):
                why = "a quote before the delimiter"
            elif len(cell.encode("utf-8", "surrogateescape")) > STRING_LIMIT:
                why = "a cell over the string limit"
            if why:
                found.append((i, f"{why} (row {i + 1}, cell {j + 1})"))
                break
    return found


def first_message(stderr):
    for line in stderr.decode("utf-8", "replace").splitlines():
        if line.strip() and not line.startswith("textdb: note"):
            return line.strip()
    return ""


def lines_named(stderr, path):
    """The line numbers that the messages give for the file, as FILE:LINE."""
    text = stderr.decode("utf-8", "replace")
    return [int(m.group(2)) for m in LINE_MSG.finditer(text) if m.group(1) == path]


def measure_file(textdb, path):
    if not os.path.isfile(path):
        return ("missing", "not in the package as fetched (another release moves files)")
    with tempfile.TemporaryDirectory(prefix="realdata-") as tmp:
        schema = os.path.join(tmp, "S")
        with open(schema, "wb") as out:
            rc, _, err = run([textdb, "schema", path], stdout=out)
        schema_ok = rc == 0
        if schema_ok and sanitizer_report(err):
            return ("crash", f"schema: {first_message(err)[:160]}")
        delimiter, marker = reading_of(path, schema if schema_ok else None)
        try:
            orig_rows, skipped, spans = read_rows(path, delimiter, marker)
        except csv.Error as e:
            return ("unreadable", f"the csv module cannot read the original: {e}")
        if not schema_ok:
            step, why = "schema", refusal("schema", rc, err, path)
        else:
            step, rc, err = None, 0, b""
            kind, why = measure_steps(textdb, path, tmp, schema, delimiter, orig_rows, skipped)
            if kind != "refused":
                return (kind, why)
            step, rc, err = why
            why = refusal(step, rc, err, path)
    if rc < 0 or rc >= 128 or rc == 124 or sanitizer_report(err):
        return ("crash", why)
    unholdable = cannot_hold(orig_rows, delimiter)
    if not unholdable:
        return ("refused-holdable", why)
    named = lines_named(err, path)
    if not named:
        return ("refused-without-line", f"{why} [{unholdable[0][1]}]")
    rows_named = [i for i, _ in unholdable if any(spans[i][0] <= n <= spans[i][1] for n in named)]
    if not rows_named:
        return ("refused-elsewhere", f"{why} [first such row: lines {spans[unholdable[0][0]][0]}-"
                                     f"{spans[unholdable[0][0]][1]}, {unholdable[0][1]}]")
    return ("refused", f"{why} [{dict(unholdable)[rows_named[0]]}]")


def sanitizer_report(err):
    """True when a sanitizer's report is among the messages (a build with -fsanitize)."""
    return re.search(rb"Sanitizer|runtime error:", err) is not None


def measure_steps(textdb, path, tmp, schema, delimiter, orig_rows, skipped):
    table = os.path.join(tmp, "T")
    dump = os.path.join(tmp, "D.csv")
    rc, _, err = run([textdb, "import", "-s", schema, "-o", table, path])
    if rc != 0:
        return ("refused", ("import", rc, err))
    if sanitizer_report(err):
        return ("crash", f"import: {first_message(err)[:160]}")
    with open(dump, "wb") as out:
        rc, _, err = run([textdb, "dump", "-s", schema, "--csv", table], stdout=out)
    if rc != 0:
        return ("refused", ("dump", rc, err.replace(table.encode(), b"TABLE")))
    if sanitizer_report(err):
        return ("crash", f"dump: {first_message(err)[:160]}")
    dump_rows, _, _ = read_rows(dump, ",")
    reason = compare_rows(orig_rows, dump_rows)
    if reason:
        kind = "changed" if reason.startswith("changed") else "heading"
        return (kind, reason)
    o_types, o_err = dtypes(path, delimiter, skipped)
    d_types, d_err = dtypes(dump, ",")
    if o_types is None:
        return ("whole", f"(pandas cannot read the original: {o_err})")
    if d_types is None:
        return ("dtype", f"pandas cannot read the dump: {d_err}")
    if o_types != d_types:
        diff = [f"column {i + 1} {x}->{y}" for i, (x, y) in enumerate(zip(o_types, d_types))
                if x != y]
        if len(o_types) != len(d_types):
            diff.append(f"{len(o_types)} columns, the dump {len(d_types)}")
        return ("dtype", "dtype: " + ", ".join(diff[:4]))
    return ("whole", "")


def refusal(step, rc, err, path):
    msg = first_message(err).replace(path, "FILE")
    return f"{step}, status {rc}: {msg[:200]}"


def comments_and_blanks(data, marker):
    """Every comment (from the marker on) and every blank line, in order, line ends aside."""
    kept = []
    for line in data.split(b"\n"):
        line = line[:-1] if line.endswith(b"\r") else line
        if not line.strip():
            kept.append(b"<blank>")
            continue
        at = line.find(marker)
        if at >= 0:
            kept.append(line[at:] if line[:at].strip() else b"<line> " + line)
    if kept and kept[-1] == b"<blank>" and not data.endswith(b"\n\n") and \
            not data.endswith(b"\r\n\r\n"):
        kept.pop()  # the split after the last line end
    return kept


def measure_commented(textdb, path, schema):
    marker = schema_dialect(schema)[1]
    if not marker:
        return False, "the schema names no comment marker"
    marker = marker.encode()
    with tempfile.TemporaryDirectory(prefix="realdata-") as tmp:
        out = os.path.join(tmp, "fmt.txt")
        with open(out, "wb") as f:
            rc, _, err = run([textdb, "fmt", "-s", schema, path], stdout=f)
        if rc != 0:
            return False, f"fmt (status {rc}): {first_message(err)[:200]}"
        with open(path, "rb") as f:
            before = f.read()
        with open(out, "rb") as f:
            after = f.read()
        a, b = comments_and_blanks(before, marker), comments_and_blanks(after, marker)
        if a != b:
            for i, (x, y) in enumerate(zip(a, b)):
                if x != y:
                    return False, f"comment {i + 1} of {len(a)}: {x[:60]!r} came out as {y[:60]!r}"
            return False, f"{len(a)} comments and blank lines, the output has {len(b)}"
        rc, so, err = run([textdb, "fmt", "-s", schema, "--check", out])
        if rc != 0 or so or err:
            return False, f"fmt --check of the output (status {rc}): " \
                          f"{(so + err).decode('utf-8', 'replace')[:200]}"
        # Layout only: the records read the same from the output as from the file.
        records = []
        for f in (path, out):
            rc, so, err = run([textdb, "dump", "-s", schema, "--json", f])
            if rc != 0:
                return False, f"dump --json of {os.path.basename(f)} (status {rc}): {first_message(err)}"
            records.append([(r["type"], r["fields"], r.get("values"))
                            for r in map(json.loads, so.decode("utf-8").splitlines())])
        if records[0] != records[1]:
            at = next(i for i, (x, y) in enumerate(zip(*records)) if x != y) \
                if any(x != y for x, y in zip(*records)) else min(map(len, records))
            return False, f"record {at + 1} of {len(records[0])} changed ({len(records[1])} in the output)"
        return True, f"{len(a)} comments and blank lines and {len(records[0])} records kept, " \
                     f"{len(before)} -> {len(after)} bytes"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("textdb", help="the textdb binary to measure")
    ap.add_argument("--work", default=os.path.join(os.getcwd(), "realdata-work"),
                    help="where packages are fetched and unpacked (default ./realdata-work)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--only", help="measure only the corpus files whose path holds this text")
    args = ap.parse_args()
    textdb = os.path.abspath(args.textdb)

    corpus = read_list(os.path.join(HERE, "corpus.txt"))
    commented = read_list(os.path.join(HERE, "commented.txt"))
    fetch(args.work, {e[0] for e in corpus} | {e[0] for e in commented})
    files = os.path.join(args.work, "files")
    if args.only:
        corpus = [e for e in corpus if args.only in e[1]]

    results = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(measure_file, textdb, os.path.join(files, p, f)): (p, f)
                   for p, f in corpus}
        for fut in concurrent.futures.as_completed(futures):
            results[futures[fut]] = fut.result()

    by_kind = defaultdict(list)
    for key in sorted(results):
        kind, why = results[key]
        by_kind[kind].append((key, why))
    total = len(results) - len(by_kind["missing"])
    whole = len(by_kind["whole"])
    print(f"corpus: {total} files from {len({p for p, _ in corpus})} packages, "
          f"textdb {textdb}")
    if by_kind["missing"]:
        print(f"missing: {len(by_kind['missing'])} files of the list, not counted")
    print(f"whole: {whole} of {total} ({100.0 * whole / max(total, 1):.1f} %)")
    for kind in ("refused", "refused-without-line", "refused-elsewhere", "refused-holdable",
                 "heading", "dtype", "changed", "unreadable", "crash"):
        print(f"{kind}: {len(by_kind[kind])}")
    print(f"changed while every step said yes: {len(by_kind['changed'])}")

    classes = Counter()
    examples = defaultdict(list)
    for kind in by_kind:
        if kind == "whole":
            continue
        for (p, f), why in by_kind[kind]:
            shape = re.sub(r"'[^']*'", "...", why)
            shape = re.sub(r"\([^)]*\)", "(...)", re.sub(r"field \S+:", "field F:", shape))
            shape = re.sub(r"[0-9]+", "N", shape)
            classes[f"{kind}: {shape[:110]}"] += 1
            examples[f"{kind}: {shape[:110]}"].append(f"{p} {f}")
    print("\nfailure classes (numbers as N, quoted text and lists as ...):")
    for cls, n in classes.most_common():
        print(f"{n:5d}  {cls}")
        for e in examples[cls][:3]:
            print(f"         e.g. {e}")

    print("\nper file:")
    for kind in sorted(by_kind):
        if kind in ("whole", "missing"):
            continue
        for (p, f), why in by_kind[kind]:
            print(f"{kind}\t{p} {f}\t{why}")

    ok_comments = True
    print("\ncommented tables:")
    for p, f, schema in commented:
        if not os.path.isfile(os.path.join(files, p, f)):
            ok_comments = False
            print(f"FAILED\t{p} {f}\tnot in the package as fetched")
            continue
        ok, why = measure_commented(textdb, os.path.join(files, p, f), os.path.join(HERE, schema))
        ok_comments &= ok
        print(f"{'kept' if ok else 'FAILED'}\t{p} {f}\t{why}")

    bad = any(by_kind[k] for k in ("changed", "refused-without-line", "refused-elsewhere",
                                   "refused-holdable", "crash", "unreadable"))
    return 0 if not bad and ok_comments else 1


if __name__ == "__main__":
    sys.exit(main())

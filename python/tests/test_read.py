"""Reading: frames and record streams against `textdb dump --json`, byte ranges against the
whole file, and bad lines and schemas against `textdb check`."""

import json
import math
import re
import subprocess

import numpy as np
import pandas as pd
import pytest

import orvtextdb


def dump_json(textdb, schema, path):
    out = subprocess.run([textdb, "dump", "--json", "-s", str(schema), str(path)], capture_output=True, check=True)
    # JSON's -0 is a number with a sign, which an int would drop.
    def number(text):
        return -0.0 if text == "-0" else int(text)

    return [json.loads(line, parse_int=number) for line in out.stdout.decode("utf-8", "surrogateescape").splitlines()]


def check_messages(textdb, schema, path):
    out = subprocess.run([textdb, "check", "-s", str(schema), str(path)], capture_output=True)
    assert out.returncode != 0
    lines = out.stdout.decode() + out.stderr.decode()
    return [line for line in lines.splitlines() if re.match(re.escape(str(path)) + r":\d+: ", line)]


def same_value(got, want):
    """One value as read against one as dump prints it: numbers by value, -0 apart from 0."""
    if want is None:
        return got is None or got is pd.NA or (isinstance(got, float) and math.isnan(got))
    if isinstance(want, float) or isinstance(got, float):
        return float(got) == float(want) and math.copysign(1, float(got)) == math.copysign(1, float(want))
    return got == want


def frame_records(frames, schema):
    """The records of the frames in file order, shaped as dump --json prints them."""
    records = []
    for t in schema.types:
        frame = frames[t.keyword]
        for row in frame.itertuples(index=False):
            row = row._asdict()
            rec = {"type": t.keyword, "line": row["line"],
                   "fields": {f.name: row[f.name] for f in t.fields}}
            if t.any_values:
                rec["values"] = row["values"]
            records.append(rec)
    return sorted(records, key=lambda r: r["line"])


def assert_same_records(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g["type"] == w["type"] and g["line"] == w["line"], (g, w)
        assert g["fields"].keys() == w["fields"].keys()
        for name in w["fields"]:
            assert same_value(g["fields"][name], w["fields"][name]), (name, g, w)
        assert g.get("values") == w.get("values")


GOOD_FILES = [("plant.schema", "plant.txt"), ("readings.schema", "readings.txt")]


@pytest.mark.parametrize("schema_name,data_name", GOOD_FILES)
def test_example_files_read_as_dump_shows_them(textdb, examples, schema_name, data_name):
    schema = orvtextdb.Schema(examples / schema_name)
    want = dump_json(textdb, examples / schema_name, examples / data_name)
    assert want
    frames = orvtextdb.read(examples / data_name, schema, line=True)
    assert set(frames) == {t.keyword for t in schema.types}
    assert_same_records(frame_records(frames, schema), want)
    assert_same_records(list(orvtextdb.iter_records(examples / data_name, schema)), want)


def test_every_example_file_is_covered(examples):
    # A new example file is read by the tests above or reported bad by the one below.
    covered = {d for _, d in GOOD_FILES} | {"plant-bad.txt"}
    assert {p.name for p in examples.glob("*.txt")} <= covered


def test_bad_example_raises_the_first_line_check_reports(textdb, examples):
    schema = examples / "plant.schema"
    path = examples / "plant-bad.txt"
    first = check_messages(textdb, schema, path)[0]
    with pytest.raises(orvtextdb.DataError) as info:
        orvtextdb.read(path, schema)
    assert str(info.value).splitlines()[0] == first
    assert info.value.line == 5 and info.value.token == "VLAVE"
    with pytest.raises(orvtextdb.DataError) as info:
        list(orvtextdb.iter_records(path, schema))
    assert str(info.value).splitlines()[0] == first


def test_edge_values_match_dump(textdb, mixed):
    schema_path, data = mixed
    schema = orvtextdb.Schema(schema_path)
    want = dump_json(textdb, schema_path, data)
    frames = orvtextdb.read(data, schema, line=True)
    got = frame_records(frames, schema)
    # dump escapes the byte that is no UTF-8 its own way: that text is compared below.
    assert_same_records([g for g in got if g["line"] != 9], [w for w in want if w["line"] != 9])
    assert frames["ITEM"]["Label"].iloc[-1].encode("utf-8", "surrogateescape") == b"raw \xff"


def test_empty_numbers_are_missing_as_in_dump(textdb, tmp_path, mixed):
    # What textdb import writes for empty cells of number columns: no number, never 0.
    schema_path, _ = mixed
    data = tmp_path / "empty.txt"
    data.write_bytes(b"ITEM,1,\"a\",,,\r\nITEM,2,\"b\",,\"\",\r\n")
    want = dump_json(textdb, schema_path, data)
    assert [w["fields"]["Weight"] for w in want] == [None, None]
    schema = orvtextdb.Schema(schema_path)
    assert_same_records(frame_records(orvtextdb.read(data, schema, line=True), schema), want)
    records = list(orvtextdb.iter_records(data, schema))
    assert [(r["fields"]["Weight"], r["fields"]["Count"]) for r in records] == [(None, None), (None, None)]


def test_column_types_follow_the_schema(mixed):
    schema_path, data = mixed
    frames = orvtextdb.read(data, schema_path)
    item = frames["ITEM"]
    assert list(item.columns) == ["Id", "Label", "Weight", "Count"]
    assert item["Id"].dtype == np.int32
    assert item["Label"].dtype == object
    assert item["Weight"].dtype == np.float64
    assert item["Count"].dtype == pd.Int32Dtype()
    assert item["Id"].tolist() == [26, -5, 15, 12, -2147483648]
    assert item["Count"].isna().tolist() == [False, True, True, False, False]
    assert math.isnan(item["Weight"].iloc[2]) and item["Weight"].iloc[4] == 2.5e-300
    assert item["Label"].iloc[2] == "plain" and item["Label"].iloc[1] == ""
    assert frames["NOTE"]["values"].tolist() == [["x", "y z"], []]
    assert list(orvtextdb.read(data, schema_path, types="NOTE")) == ["NOTE"]


def test_empty_file_gives_empty_typed_frames(tmp_path, mixed):
    schema_path, _ = mixed
    empty = tmp_path / "empty.txt"
    empty.write_bytes(b"")
    frames = orvtextdb.read(empty, schema_path, line=True)
    assert len(frames["ITEM"]) == 0 and frames["ITEM"]["Id"].dtype == np.int32
    assert list(frames["ITEM"].columns) == ["line", "Id", "Label", "Weight", "Count"]


def line_starts(data):
    starts = [0]
    for n, byte in enumerate(data):
        if byte == ord("\n"):
            starts.append(n + 1)
    return starts


def test_byte_ranges_read_apart_give_the_whole(mixed):
    schema_path, data = mixed
    schema = orvtextdb.Schema(schema_path)
    whole = orvtextdb.read(data, schema, line=True)
    raw = data.read_bytes()
    starts = line_starts(raw)
    ends = starts[1:] + [len(raw)]
    for cut in range(1, len(starts)):
        # Two ranges at every cut, each given its first line's number or counting it itself.
        first = orvtextdb.read(data, schema, line=True, end=starts[cut])
        second = orvtextdb.read(data, schema, line=True, start=starts[cut], first_line=cut + 1)
        counted = orvtextdb.read(data, schema, line=True, start=starts[cut])
        for keyword in whole:
            joined = pd.concat([first[keyword], second[keyword]], ignore_index=True)
            pd.testing.assert_frame_equal(joined, whole[keyword])
            pd.testing.assert_frame_equal(counted[keyword], second[keyword])
    # Every line on its own.
    pieces = [orvtextdb.read(data, schema, line=True, start=s, end=e) for s, e in zip(starts, ends)]
    joined = pd.concat([p["ITEM"] for p in pieces], ignore_index=True)
    pd.testing.assert_frame_equal(joined, whole["ITEM"])


@pytest.mark.parametrize("start,end", [(1, None), (0, 3), (5, 4), (0, 10**6)])
def test_ranges_not_at_line_ends_are_refused(mixed, start, end):
    schema_path, data = mixed
    with pytest.raises(ValueError, match="range"):
        orvtextdb.read(data, schema_path, start=start, end=end)


# Bad lines: (the line, the token the error names, part of its message).
BAD_LINES = [
    (b"ITEM,12x,a\n", "12x", "field Id: '12x' is not an integer"),
    (b"ITEM,1,a,2.5O\n", "2.5O", "field Weight: '2.5O' is not a decimal number"),
    (b"ITEM,99999999999,a\n", "99999999999", "beyond the integer range"),
    (b"ITEM,1,\"much too long text\"\n", "much too long text", "is too long (18 bytes, 11 at most)"),
    (b"ITME,1,a\n", "ITME", "unknown record type 'ITME'"),
    (b"ITEM,1\n", "", "ITEM needs at least 2 values, the line gives 1"),
    (b"ITEM,1,a,2,3,4\n", "4", "'4' is one too many"),
    (b"ITEM,1,a,1e999\n", "1e999", "beyond the range of a double"),
    (b"ITEM,1,a\x00b\n", "", "NUL byte"),
]


@pytest.mark.parametrize("bad,token,message", BAD_LINES)
def test_bad_lines_raise_with_file_line_and_token(textdb, mixed, tmp_path, bad, token, message):
    schema_path, data = mixed
    raw = data.read_bytes()
    path = tmp_path / "bad.txt"
    path.write_bytes(raw + b"; padding\n" + bad + b"ITEM,1,a\n")
    line = raw.count(b"\n") + 2
    with pytest.raises(orvtextdb.DataError) as info:
        orvtextdb.read(path, schema_path)
    error = info.value
    assert (error.file, error.line, error.token) == (str(path), line, token)
    assert message in error.message
    assert str(error).splitlines() == check_messages(textdb, schema_path, path)
    # The same line number from a range that starts at a later line than the file's first.
    starts = line_starts(path.read_bytes())
    with pytest.raises(orvtextdb.DataError) as info:
        orvtextdb.read(path, schema_path, start=starts[3])
    assert info.value.line == line
    with pytest.raises(orvtextdb.DataError) as info:
        list(orvtextdb.iter_records(path, schema_path, start=starts[3]))
    assert info.value.line == line


def test_records_before_a_bad_line_stream_out(mixed, tmp_path):
    schema_path, data = mixed
    path = tmp_path / "bad.txt"
    path.write_bytes(b"ITEM,1,a\nITEM,x,b\n")
    records = orvtextdb.iter_records(path, schema_path)
    assert next(records)["fields"]["Id"] == 1
    with pytest.raises(orvtextdb.DataError):
        next(records)
    with pytest.raises(StopIteration):
        next(records)


@pytest.mark.parametrize("text,line", [
    ("DB, \",\", \";\", 1\nTYPE, A\nFIELD, X, float\n", 3),
    ("TYPE, A\nFIELD, X, int\nFIELD, X, int\n", 3),
    ("FIELD, X, int\n", 1),
])
def test_bad_schemas_raise_as_check_reports(textdb, tmp_path, text, line):
    schema = tmp_path / "bad.schema"
    schema.write_text(text)
    data = tmp_path / "data.txt"
    data.write_text("")
    out = subprocess.run([textdb, "check", "-s", str(schema), str(data)], capture_output=True)
    with pytest.raises(orvtextdb.SchemaError) as info:
        orvtextdb.Schema(schema)
    assert info.value.line == line and info.value.file == str(schema)
    assert "textdb: bad schema: " + str(info.value) == out.stderr.decode().splitlines()[0]


def test_missing_files_raise_os_errors(tmp_path, mixed):
    schema_path, _ = mixed
    with pytest.raises(FileNotFoundError):
        orvtextdb.Schema(tmp_path / "none.schema")
    with pytest.raises(FileNotFoundError):
        orvtextdb.read(tmp_path / "none.txt", schema_path)
    with pytest.raises(FileNotFoundError):
        orvtextdb.iter_records(tmp_path / "none.txt", schema_path)


def big_file(path, lines, bad=()):
    rows = []
    for n in range(lines):
        if n in bad:
            rows.append(b"ITEM,%d,x,bad%d,\n" % (n, n))
        elif n % 13 == 0:
            rows.append(b"NOTE,%d,\"some text\"\r\n" % n)
        else:
            rows.append(b"ITEM,%d,\"t%d\",%d.5,%d,\n" % (n, n % 997, n, n % 3))
    path.write_bytes(b"".join(rows))


def test_pieces_read_on_threads_equal_the_serial_read(mixed, tmp_path):
    schema_path, _ = mixed
    path = tmp_path / "big.txt"
    big_file(path, 200000)  # several MiB: read in pieces
    assert path.stat().st_size > 4 << 20
    serial = orvtextdb.read(path, schema_path, line=True, jobs=1)
    for jobs in (2, 5):
        threaded = orvtextdb.read(path, schema_path, line=True, jobs=jobs)
        for keyword in serial:
            pd.testing.assert_frame_equal(threaded[keyword], serial[keyword])
    # A range in the middle, read in pieces as well, numbers its lines from the given first.
    starts = line_starts(path.read_bytes())
    part = orvtextdb.read(path, schema_path, line=True, jobs=4, start=starts[1000], end=starts[190000],
                          first_line=1001)
    want = serial["ITEM"][(serial["ITEM"]["line"] >= 1001) & (serial["ITEM"]["line"] < 190001)]
    pd.testing.assert_frame_equal(part["ITEM"], want.reset_index(drop=True))


def test_threaded_read_raises_the_first_bad_line(mixed, tmp_path):
    schema_path, _ = mixed
    path = tmp_path / "big.txt"
    big_file(path, 200000, bad=(150001, 60001))
    for jobs in (1, 4):
        with pytest.raises(orvtextdb.DataError) as info:
            orvtextdb.read(path, schema_path, jobs=jobs)
        assert (info.value.line, info.value.token) == (60002, "bad60001")

"""Writing through Store: what is written reads back as the same frames, and what the file
could not carry as given is refused with its type, field and row, the target left as it was."""

import os

import numpy as np
import pandas as pd
import pytest

import orvtextdb


def test_write_then_read_gives_the_same_frames(mixed, tmp_path):
    schema_path, data = mixed
    schema = orvtextdb.Schema(schema_path)
    frames = orvtextdb.read(data, schema)
    # Store writes every field: the rows with absent values are filled first.
    item = frames["ITEM"].copy()
    item["Weight"] = item["Weight"].fillna(0.25)
    item["Count"] = item["Count"].fillna(-1)
    frames["ITEM"] = item
    target = tmp_path / "out.txt"
    orvtextdb.write(frames, target, schema)
    back = orvtextdb.read(target, schema)
    for keyword in frames:
        pd.testing.assert_frame_equal(back[keyword], frames[keyword])
    # Written again from what was read, the file is the same byte for byte.
    again = tmp_path / "again.txt"
    orvtextdb.write(back, again, schema)
    assert again.read_bytes() == target.read_bytes()


def test_example_file_written_from_its_frames_reads_back(examples, tmp_path):
    schema = orvtextdb.Schema(examples / "plant.schema")
    frames = orvtextdb.read(examples / "plant.txt", schema, line=True)
    frames["VALVE"] = frames["VALVE"].fillna({"Open": 0})
    target = tmp_path / "plant.txt"
    orvtextdb.write(frames, target, schema)
    back = orvtextdb.read(target, schema)
    for keyword in frames:
        pd.testing.assert_frame_equal(back[keyword], frames[keyword].drop(columns="line"))


def test_frames_built_in_python_round_trip(mixed, tmp_path):
    schema_path, _ = mixed
    item = pd.DataFrame({
        "Id": np.array([0, -2147483648, 2147483647], dtype=np.int64),
        "Label": ["x", "a \"q\" b", "tab\there"],
        "Weight": [1e-300, -0.0, 123456789012.0],
        "Count": [True, False, True],
    })
    target = tmp_path / "built.txt"
    orvtextdb.write({"ITEM": item, "NOTE": pd.DataFrame({"values": [["a", "b c"], []]})}, target, schema_path)
    back = orvtextdb.read(target, schema_path)
    assert back["ITEM"]["Id"].tolist() == item["Id"].tolist()
    assert back["ITEM"]["Label"].tolist() == item["Label"].tolist()
    assert back["ITEM"]["Weight"].tolist() == item["Weight"].tolist()
    assert np.signbit(back["ITEM"]["Weight"].iloc[1])
    assert back["ITEM"]["Count"].tolist() == [1, 0, 1]
    assert back["NOTE"]["values"].tolist() == [["a", "b c"], []]


def test_round_allows_what_twelve_digits_round(mixed, tmp_path):
    schema_path, _ = mixed
    item = pd.DataFrame({"Id": [1], "Label": ["a"], "Weight": [0.1 + 0.2], "Count": [1]})
    target = tmp_path / "r.txt"
    with pytest.raises(orvtextdb.WriteError) as info:
        orvtextdb.write({"ITEM": item}, target, schema_path)
    assert (info.value.type, info.value.field, info.value.row) == ("ITEM", "Weight", 0)
    assert "0.30000000000000004' would be written as 0.3" in str(info.value)
    assert not target.exists()
    orvtextdb.write({"ITEM": item}, target, schema_path, round=True)
    assert orvtextdb.read(target, schema_path)["ITEM"]["Weight"].tolist() == [0.3]


GOOD = {"Id": [1, 2], "Label": ["a", "b"], "Weight": [1.5, 2.5], "Count": [1, 2]}

# (the column changed, its new values, the field and row refused, part of the message)
REFUSALS = [
    ("Id", [1, 2**31], "Id", 1, "beyond the integer range"),
    ("Id", [1.5, 2], "Id", 0, "is not a whole number"),
    ("Id", ["1", "x"], "Id", 1, "is not an integer"),
    ("Count", pd.array([1, None], dtype="Int32"), "Count", 1, "is missing"),
    ("Weight", [np.nan, 1.0], "Weight", 0, "is missing"),
    ("Weight", [1.0, np.inf], "Weight", 1, "is infinite"),
    ("Weight", [1.0, "heavy"], "Weight", 1, "is not a number"),
    ("Label", ["a", None], "Label", 1, "is missing"),
    ("Label", ["a", "twelve bytes"], "Label", 1, "is too long (12 bytes, 11 at most)"),
    ("Label", ["a\nb", "b"], "Label", 0, "holds a line end"),
    ("Label", ["a;b", "b"], "Label", 0, "comment marker"),
    ("Label", ["a", "q\",x"], "Label", 1, "double quote before a separator"),
    ("Label", ["a\x00", "b"], "Label", 0, "NUL byte"),
    ("Label", ["a", 7], "Label", 1, "is no text"),
]


@pytest.mark.parametrize("column,values,field,row,message", REFUSALS)
def test_refusals_name_type_field_and_row_and_leave_the_file(mixed, tmp_path, column, values, field, row, message):
    schema_path, _ = mixed
    target = tmp_path / "kept.txt"
    target.write_bytes(b"ITEM,9,kept,\n")
    os.chmod(target, 0o640)
    item = pd.DataFrame(dict(GOOD, **{column: values}))
    with pytest.raises(orvtextdb.WriteError) as info:
        orvtextdb.write({"ITEM": item}, target, schema_path)
    assert (info.value.type, info.value.field, info.value.row) == ("ITEM", field, row)
    assert message in str(info.value)
    assert target.read_bytes() == b"ITEM,9,kept,\n"
    assert os.stat(target).st_mode & 0o777 == 0o640
    assert sorted(os.listdir(tmp_path)) == ["kept.txt", "mixed.schema", "mixed.txt"]


def test_frames_that_fit_no_type_are_refused(mixed, tmp_path):
    schema_path, _ = mixed
    target = tmp_path / "t.txt"
    with pytest.raises(orvtextdb.WriteError, match="no record type"):
        orvtextdb.write({"OTHER": pd.DataFrame(GOOD)}, target, schema_path)
    with pytest.raises(orvtextdb.WriteError, match="names no field") as info:
        orvtextdb.write({"ITEM": pd.DataFrame(dict(GOOD, Extra=[1, 2]))}, target, schema_path)
    assert info.value.field == "Extra"
    with pytest.raises(orvtextdb.WriteError, match="no column") as info:
        orvtextdb.write({"ITEM": pd.DataFrame(GOOD).drop(columns="Weight")}, target, schema_path)
    assert info.value.field == "Weight"
    assert not target.exists()


def test_replacing_keeps_the_file_identity(mixed, tmp_path):
    schema_path, _ = mixed
    target = tmp_path / "t.txt"
    target.write_bytes(b"")
    os.chmod(target, 0o604)
    link = tmp_path / "link.txt"
    os.link(target, link)
    orvtextdb.write({"ITEM": pd.DataFrame(GOOD)}, target, schema_path)
    assert os.stat(target).st_mode & 0o777 == 0o604
    assert link.read_bytes() == target.read_bytes() != b""


def test_unwritable_target_raises_os_error(mixed, tmp_path):
    schema_path, _ = mixed
    with pytest.raises(FileNotFoundError) as info:
        orvtextdb.write({"ITEM": pd.DataFrame(GOOD)}, tmp_path / "no" / "such.txt", schema_path)
    assert info.value.filename == str(tmp_path / "no" / "such.txt")
    assert sorted(os.listdir(tmp_path)) == ["mixed.schema", "mixed.txt"]

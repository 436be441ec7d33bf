"""Record files of a ``textdb`` schema in pandas: read each record type into a typed DataFrame,
stream records as dicts, and write frames back through the library's Store.

Lines are read and judged by the ``textdb`` tool's own reader: a file that ``textdb check``
passes reads here, and a bad line raises :class:`DataError` with its file, line and token.
"""

import collections
import math
import os

import numpy as np
import pandas as pd

from . import _core
from .errors import DataError, Error, ReadError, SchemaError, WriteError

__all__ = ["Schema", "RecordType", "Field", "read", "iter_records", "write", "line_ranges",
           "Error", "SchemaError", "DataError", "ReadError", "WriteError"]

Field = collections.namedtuple("Field", "name kind size")
Field.__doc__ = "A field of a record type: kind is 'int', 'double' or 'string'; size in bytes for strings."

RecordType = collections.namedtuple("RecordType", "keyword name required any_values fields")
RecordType.__doc__ = ("A record type: its keyword, the name messages give it, the values a line must "
                      "give at least, whether its lines carry any number of values, its fields.")


class Schema:
    """A ``textdb`` schema file, read as ``textdb check -s`` reads it.

    Raises OSError when the file cannot be read and SchemaError for bad content. A Schema is
    pickled as its path: another process reads the file again.
    """

    def __init__(self, path):
        self.path = os.fspath(path)
        with open(self.path, "rb"):
            pass  # the system's reason, as an OSError, before the content is judged
        self._core = _core.load_schema(self.path)
        self.types = [RecordType(t["keyword"], t["name"], t["required"], t["any_values"],
                                 [Field(*f) for f in t["fields"]]) for t in self._core.types]

    separators = property(lambda self: self._core.separators, doc="the separator characters")
    comment = property(lambda self: self._core.comment, doc="the comment marker, empty for none")
    keywords = property(lambda self: self._core.keywords, doc="lines begin with their type's keyword")

    def type(self, keyword):
        """The record type of that keyword; KeyError naming the schema's types when there is none."""
        for t in self.types:
            if t.keyword == keyword:
                return t
        raise KeyError("no record type %r (the schema's types: %s)" %
                       (keyword, ", ".join(t.keyword for t in self.types)))

    def dtypes(self, keyword, line=False):
        """The column dtypes of that type's frames, in order, as read gives them."""
        t = self.type(keyword)
        result = {"line": np.dtype("int64")} if line else {}
        if t.any_values:
            result["values"] = np.dtype("O")
        for n, f in enumerate(t.fields):
            result[f.name] = _dtype(t, n, f)
        return result

    def __reduce__(self):
        # Absolute, so that a worker started in another folder finds the same file.
        return (Schema, (os.path.abspath(self.path),))

    def __repr__(self):
        return "Schema(%r)" % self.path


def _dtype(t, n, f):
    if f.kind == "int":
        # A field that a line may leave out can be missing: pandas' nullable Int32 holds that.
        return pd.Int32Dtype() if n >= t.required else np.dtype("int32")
    return np.dtype("float64") if f.kind == "double" else np.dtype("O")


def _schema(schema):
    return schema if isinstance(schema, Schema) else Schema(schema)


def _bounds(path, start, end, first_line):
    start = int(start)
    if start < 0:
        raise ValueError("start must be 0 or more")
    end = -1 if end is None else int(end)
    if first_line is None:
        first_line = 1 + (_core.count_line_ends(path, 0, start) if start else 0)
    return start, end, int(first_line)


def _frame(schema_type, table, line):
    data = {}
    if line:
        data["line"] = table["line"]
    if schema_type.any_values:
        data["values"] = pd.Series(table["values"], dtype=object)
    for n, (name, kind, values, missing) in enumerate(table["columns"]):
        if kind == "int" and n >= schema_type.required:
            mask = missing if missing is not None else np.zeros(len(values), dtype=bool)
            data[name] = pd.arrays.IntegerArray(values, mask)
        elif kind == "double" and missing is not None:
            values[missing] = np.nan
            data[name] = values
        else:
            data[name] = values
    return pd.DataFrame(data, index=pd.RangeIndex(table["rows"]))


def read(path, schema, *, types=None, line=False, start=0, end=None, first_line=None, jobs=0):
    """Reads the records of a file into one DataFrame per record type: {keyword: frame}.

    Columns follow the schema's fields: int fields as int32 (Int32 for the fields a line may leave
    out), doubles as float64 (NaN where absent), strings as str objects (None where absent). A type
    whose lines carry any values has one column ``values`` of lists of str. ``line=True`` adds the
    column ``line``, each record's line number in the file. ``types`` names the keywords to keep.

    ``start`` and ``end`` read only the bytes [start, end), which must begin and end at line ends;
    ``first_line`` is the line number of the byte at ``start`` (counted when not given).

    A range of a few MiB or more is read in pieces on ``jobs`` threads (0: the cores, up to 8;
    1: this thread only), each piece judged as the whole file would be.

    Raises DataError at the first bad line, OSError when the file cannot be read.
    """
    schema = _schema(schema)
    path = os.fspath(path)
    start, end, first_line = _bounds(path, start, end, first_line)
    wanted = None if types is None else [types] if isinstance(types, str) else list(types)
    if wanted is not None:
        for keyword in wanted:
            schema.type(keyword)
    tables = _core.read_columns(schema._core, path, start, end, first_line, bool(line), wanted, int(jobs))
    return {t.keyword: _frame(t, tables[t.keyword], line) for t in schema.types if t.keyword in tables}


def iter_records(path, schema, *, start=0, end=None, first_line=None):
    """Yields the records of a file one at a time, holding one line in memory, as dicts shaped as
    ``textdb dump --json`` prints them: {"type": keyword, "line": n, "fields": {name: value}}, and
    "values": [str, ...] for a type of any values. A value the line did not give is None.

    Raises DataError at the first bad line, OSError when the file cannot be read.
    """
    schema = _schema(schema)
    path = os.fspath(path)
    start, end, first_line = _bounds(path, start, end, first_line)
    return _core.RecordIter(schema._core, path, start, end, first_line)


def line_ranges(path, blocksize):
    """The byte ranges [(start, end), ...] of a file cut into blocks of about blocksize bytes at
    line ends, as read(start=, end=) takes them."""
    path = os.fspath(path)
    starts = _core.line_starts(path, max(1, int(blocksize)))
    size = os.path.getsize(path)
    return list(zip(starts, starts[1:] + [size]))


def _refuse(keyword, field, row, value, message):
    raise WriteError(keyword, field, row, value, message)


def _int_column(keyword, name, series):
    missing = series.isna().to_numpy()
    if pd.api.types.is_bool_dtype(series.dtype) or pd.api.types.is_integer_dtype(series.dtype):
        values = series.astype("Int64").fillna(0).to_numpy(dtype=np.int64)
        return values, (missing if missing.any() else None)
    numbers = pd.to_numeric(series, errors="coerce")
    bad = (numbers.isna() & ~series.isna()).to_numpy()
    if bad.any():
        row = int(np.flatnonzero(bad)[0])
        _refuse(keyword, name, row, series.iloc[row], "is not an integer")
    floats = numbers.astype("float64").to_numpy()
    whole = np.isnan(floats) | (np.floor(floats) == floats)
    if not whole.all():
        row = int(np.flatnonzero(~whole)[0])
        _refuse(keyword, name, row, series.iloc[row], "is not a whole number")
    big = ~np.isnan(floats) & (np.abs(floats) > 2**31)
    if big.any():
        row = int(np.flatnonzero(big)[0])
        _refuse(keyword, name, row, series.iloc[row], "is beyond the integer range (-2147483648 to 2147483647)")
    return np.nan_to_num(floats).astype(np.int64), (missing if missing.any() else None)


def _double_column(keyword, name, series):
    missing = series.isna().to_numpy()
    numbers = pd.to_numeric(series, errors="coerce")
    bad = (numbers.isna() & ~series.isna()).to_numpy()
    if bad.any():
        row = int(np.flatnonzero(bad)[0])
        _refuse(keyword, name, row, series.iloc[row], "is not a number")
    return numbers.astype("float64").to_numpy(), (missing if missing.any() else None)


def _is_missing(value):
    return value is None or value is pd.NA or (isinstance(value, float) and math.isnan(value))


def _type_table(schema_type, frame):
    keyword = schema_type.keyword
    if schema_type.any_values:
        if "values" not in frame.columns:
            _refuse(keyword, "values", None, None, "the frame has no column 'values'")
        return (len(frame), [list(v) for v in frame["values"]])
    names = [f.name for f in schema_type.fields]
    for column in frame.columns:
        if column not in names and column != "line":
            _refuse(keyword, str(column), None, None,
                    "the frame's column names no field (the fields: %s)" % ", ".join(names))
    columns = []
    for f in schema_type.fields:
        if f.name not in frame.columns:
            _refuse(keyword, f.name, None, None, "the frame has no column for the field")
        series = frame[f.name]
        if f.kind == "int":
            columns.append(_int_column(keyword, f.name, series))
        elif f.kind == "double":
            columns.append(_double_column(keyword, f.name, series))
        else:
            columns.append(([None if _is_missing(v) else v for v in series.tolist()], None))
    return (len(frame), columns)


def write(frames, path, schema, *, round=False):
    """Writes {keyword: DataFrame} as a record file through the library's Store.

    Each frame has a column per field of its type (``line`` is passed over); a type without a
    frame gets no records. The file is replaced only once all of it is written, keeps its owner,
    mode and links, and is left as it was when anything is refused or fails. Every value must read back as
    given: a missing value, an int beyond 32 bits, a text too long or holding a line end, the
    comment marker or a quote before a separator raise WriteError naming the type, field and row;
    so does a double that 12 significant digits round, unless ``round=True``.
    """
    schema = _schema(schema)
    path = os.fspath(path)
    known = {t.keyword for t in schema.types}
    for keyword in frames:
        if keyword not in known:
            _refuse(str(keyword), "", None, None,
                    "is no record type of the schema (its types: %s)" % ", ".join(t.keyword for t in schema.types))
    tables = []
    for t in schema.types:
        frame = frames.get(t.keyword)
        tables.append(None if frame is None or len(frame) == 0 else _type_table(t, frame))
    _core.write_tables(schema._core, path, tables, bool(round))

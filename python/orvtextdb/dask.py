"""Record files as dask DataFrames: one record type of one or many files, cut into partitions
of about ``blocksize`` bytes at line ends, each read on a worker by :func:`orvtextdb.read`.

Line numbers stay those of the whole file: each partition counts the line ends of its bytes, and
the partitions read once those counts are known, so an error names the file's own line.
"""

import glob as _glob
import os

import pandas as pd

import orvtextdb

__all__ = ["read", "to_textdb"]


def _size(blocksize):
    if isinstance(blocksize, str):
        from dask.utils import parse_bytes
        return int(parse_bytes(blocksize))
    return int(blocksize)


def _paths(paths):
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    result = []
    for pattern in map(os.fspath, paths):
        found = sorted(_glob.glob(pattern)) if _glob.has_magic(pattern) else [pattern]
        if not found:
            raise FileNotFoundError("no file matches %r" % pattern)
        result.extend(found)
    return result


def _count(path, start, end, stamp):
    # stamp (the file's size and time of change) is only part of the task's name: a file
    # written since is another task, not a result kept from before.
    return orvtextdb._core.count_line_ends(path, start, end)


def _first_lines(counts):
    firsts, line = [], 1
    for count in counts:
        firsts.append(line)
        line += count
    return firsts


def _read_part(path, schema, keyword, start, end, firsts, index, line, stamp):
    # One thread per partition: the workers are the parallelism.
    frames = orvtextdb.read(path, schema, types=[keyword], line=line, start=start, end=end,
                            first_line=firsts[index], jobs=1)
    return frames[keyword]


def read(paths, schema, keyword, blocksize="64MiB", *, line=False):
    """A dask DataFrame of the records of type ``keyword`` in ``paths`` (a path, a glob, or a list
    of them), in file order and within a file in line order; one partition per block of about
    ``blocksize`` bytes (a number or a text such as "64MiB"), cut at line ends.

    Only the cutting points are found here, reading a few bytes around each; the records are read
    on the workers when the frame is computed. A bad line raises orvtextdb.DataError with the file
    and its line in that file. The schema travels to the workers as its path.
    """
    import dask
    import dask.dataframe as dd

    schema = orvtextdb._schema(schema)
    schema.type(keyword)
    block = max(1, _size(blocksize))
    meta = pd.DataFrame({name: pd.Series(dtype=dtype) for name, dtype in schema.dtypes(keyword, line).items()})
    parts = []
    for path in _paths(paths):
        ranges = orvtextdb.line_ranges(path, block)
        st = os.stat(path)
        stamp = (st.st_size, st.st_mtime_ns, st.st_ino)
        counts = [dask.delayed(_count, pure=True)(path, start, end, stamp) for start, end in ranges]
        firsts = dask.delayed(_first_lines, pure=True)(counts)
        for n, (start, end) in enumerate(ranges):
            parts.append(dask.delayed(_read_part, pure=True)(path, schema, keyword, start, end, firsts, n, line, stamp))
    return dd.from_delayed(parts, meta=meta, verify_meta=False)


def _write_part(frame, path, schema, keyword, round):
    orvtextdb.write({keyword: frame}, path, schema, round=round)
    return path


def to_textdb(frame, pattern, schema, keyword, *, round=False, compute=True):
    """Writes each partition of a dask DataFrame as a record file of its own through Store:
    ``pattern`` holds one ``*``, replaced by the partition's number (``part-*.txt``). Returns the
    paths written (or, with compute=False, the delayed writes). Each file is written whole or not
    at all; a refusal raises orvtextdb.WriteError for the partition that holds the value.
    """
    import dask

    if pattern.count("*") != 1:
        raise ValueError("the pattern must hold one '*', for the partition's number")
    schema = orvtextdb._schema(schema)
    schema.type(keyword)
    width = len(str(max(frame.npartitions - 1, 0)))
    writes = [dask.delayed(_write_part)(part, pattern.replace("*", str(n).zfill(width)), schema, keyword, round)
              for n, part in enumerate(frame.to_delayed())]
    return list(dask.compute(*writes)) if compute else writes

"""Where the tests find the textdb tool and the example files: set by ctest, else the build
folder's tool beside the default build."""

import os
import pathlib
import shutil

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _textdb():
    path = os.environ.get("ORVTEXTDB_TEXTDB") or str(ROOT / "build" / "tools" / "textdb")
    return path if os.path.exists(path) else shutil.which("textdb")


@pytest.fixture(scope="session")
def textdb():
    path = _textdb()
    if not path:
        pytest.skip("the textdb tool is not built")
    return path


@pytest.fixture(scope="session")
def examples():
    return pathlib.Path(os.environ.get("ORVTEXTDB_EXAMPLES") or ROOT / "examples" / "textdb")


# A schema with every kind of field, optional fields, and a type of any values.
MIXED_SCHEMA = """DB, ",", ";", 1
TYPE, ITEM, 2
FIELD, Id, int
FIELD, Label, string, 12
FIELD, Weight, double
FIELD, Count, int
TYPE, NOTE, any
"""

# Lines that test the reader's edges: hex and octal ints, blanks around a number, CR LF line
# ends, a quoted separator, an empty text, -0, absent trailing values, UTF-8 and a byte that is
# no UTF-8, values of any count.
MIXED_DATA = (b"; mixed\r\n"
              b"ITEM,0x1A,\"a, b\",1e3,7,\r\n"
              b"ITEM,-5,\"\",-0.0,\n"
              b"ITEM,017,plain\n"
              b"NOTE,x,\"y z\",\n"
              b"\n"
              b"NOTE\n"
              b"ITEM, 12 ,\"caf\xc3\xa9\",0.1,2147483647,\n"
              b"ITEM,-2147483648,\"raw \xff\",2.5e-300,0,\n")


@pytest.fixture
def mixed(tmp_path):
    schema = tmp_path / "mixed.schema"
    schema.write_text(MIXED_SCHEMA)
    data = tmp_path / "mixed.txt"
    data.write_bytes(MIXED_DATA)
    return schema, data

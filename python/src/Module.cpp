// The orvtextdb extension module: textdb schema files, the records of a file (or of a byte range
// of one) read into typed column arrays or streamed one by one, and frames written through Store.
// Reading and checking are the textdb tool's own (CRecordReader), so a line is judged here exactly
// as `textdb check` judges it.
#include "Ranges.h"
#include "Writer.h"

#include <DataDb.h>
#include <Display.h>
#include <Io.h>
#include <NumConv.h>
#include <Schema.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace textdb;

namespace orvpy {

namespace {

// A schema with the path it was read from, which is how it travels to another process.
struct PY_SCHEMA {
    SCHEMA schema;
    std::string strPath;
};

const char* KindName(MemoDbType nType)
{
    return nType == MEMODB_INT ? "int" : nType == MEMODB_DOUBLE ? "double" : "string";
}

std::shared_ptr<PY_SCHEMA> LoadSchemaFile(const std::string& strPath)
{
    auto pSchema = std::make_shared<PY_SCHEMA>();
    pSchema->strPath = strPath;
    std::string strError;
    if (!LoadSchema(strPath.c_str(), strPath.c_str(), pSchema->schema, strError))
        RaiseError("SchemaError", py::make_tuple(strError, strPath));
    return pSchema;
}

py::list SchemaTypes(const PY_SCHEMA& py)
{
    py::list types;
    for (size_t n = 0; n < py.schema.arrTypes.size(); ++n) {
        const SCHEMA_TYPE& type = py.schema.arrTypes[n];
        py::list fields;
        for (const SCHEMA_FIELD& field : type.arrFields)
            fields.append(py::make_tuple(field.strName, KindName(field.nType), field.nSize));
        types.append(py::dict(
            py::arg("keyword") = type.strKeyword, py::arg("name") = py.schema.TypeName(static_cast<int>(n)),
            py::arg("required") = type.nRequired, py::arg("any_values") = type.bAnyValues, py::arg("fields") = fields));
    }
    return types;
}

// One column of a type as it fills: numbers straight into their array, texts into one block of
// bytes with the end of each, so that no Python object is made while the file is read.
struct COLUMN {
    MemoDbType nType = MEMODB_STRING;
    std::vector<int32_t> arrInt;
    std::vector<double> arrDouble;
    std::string strBytes;
    std::vector<size_t> arrEnds;  // per row, the end of its text in strBytes
    std::vector<uint8_t> arrMissing;
    bool bAnyMissing = false;
};

struct TABLE {
    bool bWanted = false;
    size_t nRows = 0;
    std::vector<COLUMN> arrColumns;
    std::vector<int64_t> arrLines;
    // A type of any values: all values in one block, the end of each, and per row its count.
    std::string strAnyBytes;
    std::vector<size_t> arrAnyEnds;
    std::vector<size_t> arrAnyCounts;
};

void AddRecord(const CRecordReader& reader, TABLE& table, bool bLines, int64_t nLine)
{
    const CDataRecDef& def = reader.Def();
    const SCHEMA_TYPE& type = def.Type();
    if (bLines)
        table.arrLines.push_back(nLine);
    ++table.nRows;
    if (type.bAnyValues) {
        const size_t nCount = reader.AnyCount();
        for (size_t n = 0; n < nCount; ++n) {
            table.strAnyBytes.append(reader.AnyText(n), reader.AnyLength(n));
            table.arrAnyEnds.push_back(table.strAnyBytes.size());
        }
        table.arrAnyCounts.push_back(nCount);
        return;
    }
    for (size_t n = 0; n < table.arrColumns.size(); ++n) {
        COLUMN& column = table.arrColumns[n];
        // An empty number is missing as a value the line leaves out is, never a 0.
        const bool bGiven = IsGiven(def, static_cast<int>(n));
        const std::string& strValue = def.Value(static_cast<int>(n));
        column.arrMissing.push_back(bGiven ? 0 : 1);
        column.bAnyMissing |= !bGiven;
        // The values passed the reader's checks: the library's conversions read them in full.
        if (column.nType == MEMODB_INT) {
            column.arrInt.push_back(bGiven ? OrvNum::TextToIntInline(strValue.c_str()) : 0);
        } else if (column.nType == MEMODB_DOUBLE) {
            column.arrDouble.push_back(bGiven ? OrvNum::TextToDouble(strValue.c_str()) : 0.0);
        } else {
            column.strBytes += strValue;
            column.arrEnds.push_back(column.strBytes.size());
        }
    }
}

template <class T>
py::array_t<T> ToArray(std::vector<T>&& arrValues)
{
    auto* pHeld = new std::vector<T>(std::move(arrValues));
    py::capsule owner(pHeld, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>({static_cast<py::ssize_t>(pHeld->size())}, {static_cast<py::ssize_t>(sizeof(T))},
                          pHeld->data(), owner);
}

py::object Text(const char* p, size_t nLen)
{
    // Bytes that are no UTF-8 come back as lone surrogates, which writing turns into the same bytes.
    PyObject* pText = PyUnicode_DecodeUTF8(p, static_cast<py::ssize_t>(nLen), "surrogateescape");
    if (!pText)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(pText);
}

py::object TextColumn(const COLUMN& column)
{
    py::array result(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(column.arrEnds.size())});
    auto** ppItems = static_cast<PyObject**>(result.mutable_data());
    size_t nBegin = 0;
    for (size_t n = 0; n < column.arrEnds.size(); ++n) {
        py::object item =
            column.arrMissing[n] ? py::none() : Text(column.strBytes.data() + nBegin, column.arrEnds[n] - nBegin);
        nBegin = column.arrEnds[n];
        Py_XDECREF(ppItems[n]);
        ppItems[n] = item.release().ptr();
    }
    return std::move(result);
}

py::dict TableToPython(const SCHEMA_TYPE& type, TABLE& table, bool bLines)
{
    py::dict result;
    py::list columns;
    for (size_t n = 0; n < table.arrColumns.size(); ++n) {
        COLUMN& column = table.arrColumns[n];
        py::object values = column.nType == MEMODB_INT      ? py::object(ToArray(std::move(column.arrInt)))
                            : column.nType == MEMODB_DOUBLE ? py::object(ToArray(std::move(column.arrDouble)))
                                                            : TextColumn(column);
        py::object missing = py::none();
        if (column.bAnyMissing)
            missing = ToArray(std::move(column.arrMissing)).attr("astype")("bool");
        columns.append(py::make_tuple(type.arrFields[n].strName, KindName(column.nType), values, missing));
    }
    result["columns"] = columns;
    result["rows"] = table.nRows;
    result["line"] = bLines ? py::object(ToArray(std::move(table.arrLines))) : py::none();
    if (type.bAnyValues) {
        py::list rows;
        size_t nValue = 0, nBegin = 0;
        for (size_t nCount : table.arrAnyCounts) {
            py::list values;
            for (size_t n = 0; n < nCount; ++n, ++nValue) {
                values.append(Text(table.strAnyBytes.data() + nBegin, table.arrAnyEnds[nValue] - nBegin));
                nBegin = table.arrAnyEnds[nValue];
            }
            rows.append(values);
        }
        result["values"] = rows;
    }
    return result;
}

// The bad line that ended a read, to raise once the lock is held again.
struct BAD_READ {
    bool bBad = false;
    int64_t nLine = 0;
    std::string strToken;
    std::vector<std::string> arrMessages;
    std::string strTrouble;  // a read error instead
};

// The value a bad line's first message is about: a field's text, else what the message quotes.
std::string BadToken(const CRecordReader& reader, const SCHEMA& schema, const std::string& strMessage)
{
    if (reader.Type() >= 0 && strMessage.compare(0, 6, "field ") == 0) {
        const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(reader.Type())];
        const size_t nColon = strMessage.find(": ", 6);
        const int nField = nColon == std::string::npos ? -1 : type.FieldNo(strMessage.substr(6, nColon - 6));
        if (nField >= 0 && nField < reader.Def().Given())
            return reader.Def().Value(nField);
    }
    const size_t nOpen = strMessage.find('\'');
    const size_t nClose = nOpen == std::string::npos ? std::string::npos : strMessage.find("' ", nOpen + 1);
    return nClose == std::string::npos ? std::string() : strMessage.substr(nOpen + 1, nClose - nOpen - 1);
}

void ReadRecords(const PY_SCHEMA& py, const CRangeFile& range, int64_t nFirstLine, bool bLines,
                 std::vector<TABLE>& arrTables, BAD_READ& bad)
{
    CRecordReader reader(py.schema, range.Input());
    if (!range.AtFileStart())
        reader.NotAtFileStart();
    if (!reader.Open()) {
        bad.strTrouble = ReadFailure(range.Input().strPath);
        return;
    }
    try {
        for (;;) {
            const ReadStep nStep = reader.Next();
            if (nStep == STEP_END)
                break;
            const int64_t nLine = nFirstLine + reader.Line() - 1;
            if (nStep == STEP_BAD) {
                bad.bBad = true;
                bad.nLine = nLine;
                bad.arrMessages = reader.Messages();
                bad.strToken = BadToken(reader, py.schema, bad.arrMessages.empty() ? "" : bad.arrMessages[0]);
                break;
            }
            TABLE& table = arrTables[static_cast<size_t>(reader.Type())];
            if (table.bWanted)
                AddRecord(reader, table, bLines, nLine);
        }
    } catch (CException* pException) {
        bad.strTrouble = ExceptionText(pException);
        pException->Delete();
    }
    reader.Close();
}

void RaiseBad(const std::string& strDisplay, const BAD_READ& bad)
{
    if (!bad.strTrouble.empty())
        RaiseError("ReadError", py::make_tuple(strDisplay, bad.strTrouble));
    py::list messages;
    for (const std::string& str : bad.arrMessages)
        messages.append(Text(str.data(), str.size()));
    RaiseError("DataError",
               py::make_tuple(strDisplay, bad.nLine, Text(bad.strToken.data(), bad.strToken.size()), messages));
}

// Appends the records of from, read from a piece whose first line is line nOffset + 1 of the
// range, to those of into.
void AppendTable(TABLE& into, TABLE& from, int64_t nOffset)
{
    into.nRows += from.nRows;
    for (int64_t nLine : from.arrLines)
        into.arrLines.push_back(nLine + nOffset);
    for (size_t n = 0; n < into.arrColumns.size(); ++n) {
        COLUMN& to = into.arrColumns[n];
        COLUMN& part = from.arrColumns[n];
        to.arrInt.insert(to.arrInt.end(), part.arrInt.begin(), part.arrInt.end());
        to.arrDouble.insert(to.arrDouble.end(), part.arrDouble.begin(), part.arrDouble.end());
        const size_t nBase = to.strBytes.size();
        to.strBytes += part.strBytes;
        for (size_t nEnd : part.arrEnds)
            to.arrEnds.push_back(nBase + nEnd);
        to.arrMissing.insert(to.arrMissing.end(), part.arrMissing.begin(), part.arrMissing.end());
        to.bAnyMissing |= part.bAnyMissing;
    }
    const size_t nBase = into.strAnyBytes.size();
    into.strAnyBytes += from.strAnyBytes;
    for (size_t nEnd : from.arrAnyEnds)
        into.arrAnyEnds.push_back(nBase + nEnd);
    into.arrAnyCounts.insert(into.arrAnyCounts.end(), from.arrAnyCounts.begin(), from.arrAnyCounts.end());
    from = TABLE();
}

// A piece of the range read by one thread of a parallel read.
struct PIECE {
    uint64_t nBegin = 0, nEnd = 0;
    uint64_t nLineEnds = 0;
    std::vector<TABLE> arrTables;
    BAD_READ bad;  // its line counted from the piece's first
};

const uint64_t PIECE_MIN = 1u << 20;  // bytes; below two of these a range is read on one thread
const uint64_t PIECE_MAX = 8u << 20;  // bytes; bounds the copies held at once to jobs pieces

// Reads the pieces on nJobs threads, each piece through its own copy and reader, as the tool's
// parallel check does; a piece after one with a bad line is not read.
void ReadPieces(const PY_SCHEMA& py, const std::string& strPath, const std::vector<TABLE>& arrEmpty, bool bLines,
                std::vector<PIECE>& arrPieces, int nJobs)
{
    std::atomic<size_t> nNext(0), nFirstBad(SIZE_MAX);
    auto work = [&]() {
        for (;;) {
            const size_t n = nNext.fetch_add(1);
            if (n >= arrPieces.size() || n > nFirstBad.load())
                return;
            PIECE& piece = arrPieces[n];
            piece.arrTables = arrEmpty;
            CRangeFile range;
            if (!CopyRange(strPath, piece.nBegin, piece.nEnd, range, piece.nLineEnds, piece.bad.strTrouble)) {
                if (piece.bad.strTrouble.empty())
                    piece.bad.strTrouble = "cannot be read";
            } else {
                ReadRecords(py, range, 1, bLines, piece.arrTables, piece.bad);
            }
            if (piece.bad.bBad || !piece.bad.strTrouble.empty()) {
                size_t nSeen = nFirstBad.load();
                while (n < nSeen && !nFirstBad.compare_exchange_weak(nSeen, n)) {
                }
            }
        }
    };
    std::vector<std::thread> arrThreads;
    for (int n = 1; n < nJobs && static_cast<size_t>(n) < arrPieces.size(); ++n)
        arrThreads.emplace_back(work);
    work();
    for (std::thread& thread : arrThreads)
        thread.join();
}

// Reads the records of [nStart, nEnd) (nEnd < 0: to the end) whose line nFirstLine is the
// range's first: per type wanted (all when wanted is None), its columns. A range of more than
// two pieces is read on nJobs threads (0: the cores, up to 8).
py::dict ReadColumns(const PY_SCHEMA& py, const std::string& strPath, uint64_t nStart, int64_t nEnd, int64_t nFirstLine,
                     bool bLines, const py::object& wanted, int nJobs)
{
    const SCHEMA& schema = py.schema;
    std::vector<TABLE> arrTables(schema.arrTypes.size());
    for (size_t n = 0; n < arrTables.size(); ++n) {
        const SCHEMA_TYPE& type = schema.arrTypes[n];
        arrTables[n].bWanted = wanted.is_none() || wanted.contains(py::str(type.strKeyword));
        arrTables[n].arrColumns.resize(type.arrFields.size());
        for (size_t nField = 0; nField < type.arrFields.size(); ++nField)
            arrTables[n].arrColumns[nField].nType = type.arrFields[nField].nType;
    }
    if (nJobs <= 0)
        nJobs = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    const uint64_t nLast = ResolveRange(strPath, nStart, nEnd);
    const uint64_t nPiece =
        std::min(std::max((nLast - nStart) / (4 * static_cast<uint64_t>(nJobs)), PIECE_MIN), PIECE_MAX);
    std::vector<uint64_t> arrStarts;
    if (nJobs > 1 && nLast - nStart >= 2 * PIECE_MIN)
        arrStarts = LineStartsIn(strPath, nStart, static_cast<int64_t>(nLast), nPiece);
    BAD_READ bad;
    if (arrStarts.size() < 2) {
        CRangeFile range;
        OpenRange(strPath, nStart, static_cast<int64_t>(nLast), range);
        py::gil_scoped_release unlocked;
        ReadRecords(py, range, nFirstLine, bLines, arrTables, bad);
    } else {
        std::vector<PIECE> arrPieces(arrStarts.size());
        for (size_t n = 0; n < arrPieces.size(); ++n) {
            arrPieces[n].nBegin = arrStarts[n];
            arrPieces[n].nEnd = n + 1 < arrStarts.size() ? arrStarts[n + 1] : nLast;
        }
        py::gil_scoped_release unlocked;
        ReadPieces(py, strPath, arrTables, bLines, arrPieces, nJobs);
        int64_t nOffset = nFirstLine - 1;  // lines of the file before the piece
        for (PIECE& piece : arrPieces) {
            if (piece.bad.bBad || !piece.bad.strTrouble.empty()) {
                bad = std::move(piece.bad);
                bad.nLine += nOffset;
                break;
            }
            for (size_t n = 0; n < arrTables.size(); ++n)
                AppendTable(arrTables[n], piece.arrTables[n], nOffset);
            nOffset += static_cast<int64_t>(piece.nLineEnds);
        }
    }
    if (bad.bBad || !bad.strTrouble.empty())
        RaiseBad(strPath, bad);
    py::dict result;
    for (size_t n = 0; n < arrTables.size(); ++n)
        if (arrTables[n].bWanted)
            result[py::str(schema.arrTypes[n].strKeyword)] = TableToPython(schema.arrTypes[n], arrTables[n], bLines);
    return result;
}

// The records of a file one at a time, as dicts shaped as `textdb dump --json` prints them.
class CRecordIter {
public:
    CRecordIter(std::shared_ptr<PY_SCHEMA> pSchema, const std::string& strPath, uint64_t nStart, int64_t nEnd,
                int64_t nFirstLine)
        : m_pSchema(std::move(pSchema)), m_nFirstLine(nFirstLine)
    {
        OpenRange(strPath, nStart, nEnd, m_Range);
        m_pReader = std::make_unique<CRecordReader>(m_pSchema->schema, m_Range.Input());
        if (!m_Range.AtFileStart())
            m_pReader->NotAtFileStart();
        if (!m_pReader->Open())
            RaiseError("ReadError", py::make_tuple(strPath, ReadFailure(m_Range.Input().strPath)));
    }

    py::dict Next()
    {
        if (m_bDone)
            throw py::stop_iteration();
        ReadStep nStep = STEP_END;
        BAD_READ bad;
        try {
            nStep = m_pReader->Next();
        } catch (CException* pException) {
            bad.strTrouble = ExceptionText(pException);
            pException->Delete();
        }
        const int64_t nLine = m_nFirstLine + m_pReader->Line() - 1;
        if (nStep == STEP_BAD) {
            bad.bBad = true;
            bad.nLine = nLine;
            bad.arrMessages = m_pReader->Messages();
            bad.strToken = BadToken(*m_pReader, m_pSchema->schema, bad.arrMessages.empty() ? "" : bad.arrMessages[0]);
        }
        if (bad.bBad || !bad.strTrouble.empty() || nStep == STEP_END) {
            m_bDone = true;
            m_pReader->Close();
            if (nStep == STEP_END)
                throw py::stop_iteration();
            RaiseBad(m_Range.Display(), bad);
        }
        return Record(nLine);
    }

private:
    py::dict Record(int64_t nLine) const
    {
        const CDataRecDef& def = m_pReader->Def();
        const SCHEMA_TYPE& type = def.Type();
        py::dict record, fields;
        record["type"] = type.strKeyword;
        record["line"] = nLine;
        for (size_t n = 0; n < type.arrFields.size(); ++n) {
            const SCHEMA_FIELD& field = type.arrFields[n];
            const std::string& strValue = def.Value(static_cast<int>(n));
            py::object value = py::none();
            if (IsGiven(def, static_cast<int>(n)))
                value = field.nType == MEMODB_INT      ? py::object(py::int_(OrvNum::TextToInt(strValue.c_str())))
                        : field.nType == MEMODB_DOUBLE ? py::object(py::float_(OrvNum::TextToDouble(strValue.c_str())))
                                                       : Text(strValue.data(), strValue.size());
            fields[py::str(field.strName)] = value;
        }
        record["fields"] = fields;
        if (type.bAnyValues) {
            py::list values;
            for (size_t n = 0; n < m_pReader->AnyCount(); ++n)
                values.append(Text(m_pReader->AnyText(n), m_pReader->AnyLength(n)));
            record["values"] = values;
        }
        return record;
    }

    std::shared_ptr<PY_SCHEMA> m_pSchema;  // the reader keeps the schema by reference
    CRangeFile m_Range;
    std::unique_ptr<CRecordReader> m_pReader;
    int64_t m_nFirstLine;
    bool m_bDone = false;
};

}  // namespace

}  // namespace orvpy

PYBIND11_MODULE(_core, m)
{
    using namespace orvpy;
    m.doc() = "The record files of a textdb schema, read into columns and written through Store.";

    py::class_<PY_SCHEMA, std::shared_ptr<PY_SCHEMA>>(m, "CoreSchema")
        .def_readonly("path", &PY_SCHEMA::strPath)
        .def_property_readonly("separators", [](const PY_SCHEMA& py) { return py.schema.strSeps; })
        .def_property_readonly("comment", [](const PY_SCHEMA& py) { return py.schema.strComment; })
        .def_property_readonly("keywords", [](const PY_SCHEMA& py) { return py.schema.bKeyword; })
        .def_property_readonly("types", &SchemaTypes);
    m.def("load_schema", &LoadSchemaFile, py::arg("path"));

    m.def("read_columns", &ReadColumns, py::arg("schema"), py::arg("path"), py::arg("start"), py::arg("end"),
          py::arg("first_line"), py::arg("line"), py::arg("types"), py::arg("jobs"));
    m.def("line_starts", &LineStarts, py::arg("path"), py::arg("blocksize"));
    m.def("count_line_ends", &CountLineEnds, py::arg("path"), py::arg("start"), py::arg("end"));

    py::class_<CRecordIter>(m, "RecordIter")
        .def(py::init<std::shared_ptr<PY_SCHEMA>, const std::string&, uint64_t, int64_t, int64_t>())
        .def("__iter__", [](CRecordIter& it) -> CRecordIter& { return it; })
        .def("__next__", &CRecordIter::Next);

    m.def(
        "write_tables",
        [](const PY_SCHEMA& py, const std::string& strPath, const py::list& tables, bool bRound) {
            WriteTables(py.schema, strPath, tables, bRound);
        },
        py::arg("schema"), py::arg("path"), py::arg("tables"), py::arg("round"));
}

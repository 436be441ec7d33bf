// Writing frames through Store: each value checked and turned into the text Store writes, then
// the records fed to Store from those texts.
#include "Writer.h"

#include "Ranges.h"

#include <Io.h>
#include <NumConv.h>
#include <Store.h>
#include <Values.h>

#include <OrvSupport/ProgramError.h>
#include <OrvSupport/TokString.h>

#include <pybind11/numpy.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace py = pybind11;
using namespace textdb;

namespace orvpy {

namespace {

// The texts of one type's records: every value zero-terminated in one block, and per record
// where its values begin in the list of value starts.
struct TEXTS {
    std::string strBytes;
    std::vector<size_t> arrStarts;  // per value, its offset in strBytes
    // Two records of 2 and 3 values give 0, 2, 5, so a record's count is the next entry less its
    // own, and a record without values repeats the number before it.
    std::vector<size_t> arrFirst;   // per record, its first value in arrStarts; one more at the end
};

// A view of one record within a TEXTS: it owns no text, and CTextSource::Fetch points it at
// another record by setting its three fields.
class CTextValues final : public CValues {
public:
    const TEXTS* pTexts = nullptr;
    size_t nFirst = 0, nCount = 0;

    size_t Count() const override { return nCount; }
    const char* Text(size_t n) const override { return pTexts->strBytes.data() + pTexts->arrStarts[nFirst + n]; }
    // Counts up to the zero that AddText puts after each value, so a value must hold no zero byte
    // of its own to come out whole.
    size_t Length(size_t n) const override { return std::strlen(Text(n)); }
};

class CTextSource final : public CRecordSource {
public:
    explicit CTextSource(const std::vector<TEXTS>& arrTexts) : m_arrTexts(arrTexts) {}

    // Hands out the same m_Values each time, so what an earlier call returned describes the newest
    // record from then on. nType must be an index into the schema's types, as it is not checked.
    const CValues* Fetch(int nType, int nRec) override
    {
        const TEXTS& texts = m_arrTexts[static_cast<size_t>(nType)];
        const size_t nAt = static_cast<size_t>(nRec);
        // arrFirst has one entry more than there are records: with 3 records its size is 4 and nAt
        // 2 is the last that passes. The sign needs its own test, since -1 turned into size_t
        // wraps to 0 when 1 is added.
        if (nRec < 0 || nAt + 1 >= texts.arrFirst.size())
            return nullptr;
        m_Values.pTexts = &texts;
        m_Values.nFirst = texts.arrFirst[nAt];
        m_Values.nCount = texts.arrFirst[nAt + 1] - m_Values.nFirst;
        return &m_Values;
    }

private:
    // Only a reference, so the texts that WriteTables gathers must outlive the source.
    const std::vector<TEXTS>& m_arrTexts;
    CTextValues m_Values;
};

// Raises through Python and does not return, so the caller must hold Python's lock. nRow counts
// from 0.
[[noreturn]] void Refuse(const SCHEMA& schema, int nType, const std::string& strField, size_t nRow,
                         const py::object& value, const std::string& strWhy)
{
    RaiseError("WriteError", py::make_tuple(schema.TypeName(nType), strField, nRow, value, strWhy));
}

// Why a text would not read back as itself from a text field of nSize bytes; empty when it would.
std::string TextProblem(const SCHEMA& schema, const std::string& strText, int nSize)
{
    // One byte of the field goes to the terminating zero: nSize 5 takes 4 bytes. Bytes of the
    // encoded text count, not characters, so two characters of three bytes each are already too
    // long for it.
    if (strText.size() > static_cast<size_t>(nSize - 1))
        return "is too long (" + Plural(static_cast<long long>(strText.size()), "byte") + ", " +
               std::to_string(nSize - 1) + " at most)";
    return textdb::TextProblem(schema, strText);
}

// Bytes objects are taken as they stand; a str is encoded, where the surrogate U+DCFF, for
// example, becomes the single byte FF.
std::string Utf8(const py::handle& text)
{
    if (PyBytes_Check(text.ptr()))
        return std::string(PyBytes_AS_STRING(text.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(text.ptr())));
    // Lone surrogates stand for the bytes that reading found to be no UTF-8.
    PyObject* pBytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
    // A surrogate outside U+DC80 to U+DCFF cannot be encoded even so; Python's own error is
    // already set and is passed on.
    if (!pBytes)
        throw py::error_already_set();
    // The bytes are copied before the reference is given up, because the pointer leads into the
    // Python object.
    std::string str(PyBytes_AS_STRING(pBytes), static_cast<size_t>(PyBytes_GET_SIZE(pBytes)));
    Py_DECREF(pBytes);
    return str;
}

// Notes the start before appending: "A" and then "12" give the starts 0 and 2. Offsets are kept,
// not pointers, because strBytes may move as it grows.
void AddText(TEXTS& texts, const char* p, size_t nLen)
{
    texts.arrStarts.push_back(texts.strBytes.size());
    texts.strBytes.append(p, nLen);
    texts.strBytes.push_back('\0');
}

// One field's values as the caller handed them over, held for the length of the write.
struct COLUMN_VIEW {
    py::array_t<int64_t> arrInts;
    py::array_t<double> arrDoubles;
    py::list texts;
    py::array_t<bool> arrMissing;
    // These point into the arrays above, which keep the data alive. Copying or moving a view
    // passes on references to the same arrays, so the pointers stay good inside a growing vector.
    const int64_t* pInts = nullptr;
    const double* pDoubles = nullptr;
    const bool* pMissing = nullptr;
};

// Takes the pair (values, missing) and checks its lengths against nRows here, so that FieldText
// and TypeTexts can index by row without checking again.
COLUMN_VIEW ViewColumn(const SCHEMA_FIELD& field, const py::handle& column, size_t nRows)
{
    const py::tuple given = py::cast<py::tuple>(column);
    COLUMN_VIEW view;
    size_t nHave = 0;
    if (field.nType == MEMODB_INT) {
        // c_style makes the values contiguous, which reading them by row through a bare pointer
        // needs.
        view.arrInts = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(given[0]);
        view.pInts = view.arrInts.data();
        nHave = static_cast<size_t>(view.arrInts.size());
    } else if (field.nType == MEMODB_DOUBLE) {
        view.arrDoubles = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given[0]);
        view.pDoubles = view.arrDoubles.data();
        nHave = static_cast<size_t>(view.arrDoubles.size());
    } else {
        view.texts = py::cast<py::list>(given[0]);
        nHave = view.texts.size();
    }
    if (!given[1].is_none()) {
        view.arrMissing = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(given[1]);
        view.pMissing = view.arrMissing.data();
        // A mask of the wrong length is turned into a count of 0, so that the check below raises
        // for it as well.
        if (static_cast<size_t>(view.arrMissing.size()) != nRows)
            nHave = 0;
    }
    if (nHave != nRows)
        throw py::value_error("field " + field.strName + ": " + std::to_string(nHave) + " values for " +
                              std::to_string(nRows) + " rows");
    return view;
}

// The text of one field's value in row nRow, as Store writes it.
std::string FieldText(const SCHEMA& schema, int nType, const SCHEMA_FIELD& field, const COLUMN_VIEW& view, size_t nRow,
                      bool bRound)
{
    const char* pszMissing = "is missing: Store writes every field, so it would come back as 0 or as an empty text";
    if (field.nType == MEMODB_INT) {
        const int64_t nValue = view.pInts[nRow];
        // The column is 64 bits wide so that such a value arrives whole and can be refused:
        // 2147483647 passes, 2147483648 does not.
        if (nValue < INT32_MIN || nValue > INT32_MAX)
            Refuse(schema, nType, field.strName, nRow, py::int_(nValue), ValueIssueText(VALUE_INT_RANGE));
        return std::to_string(nValue);
    }
    if (field.nType == MEMODB_DOUBLE) {
        const double dValue = view.pDoubles[nRow];
        if (std::isnan(dValue))
            Refuse(schema, nType, field.strName, nRow, py::float_(dValue), pszMissing);
        if (std::isinf(dValue))
            Refuse(schema, nType, field.strName, nRow, py::float_(dValue),
                   "is infinite, which no record file holds as a number");
        char szBuf[OrvNum::ORVNUM_DOUBLE_CHARS + 1];
        const std::string strText(szBuf, OrvNum::FormatDouble(dValue, szBuf, szBuf + sizeof szBuf));
        const double dWritten = OrvNum::TextToDouble(strText.c_str());
        // The text is read back and compared: 0.5 returns as itself, while 1.0/3 is written as
        // 0.333333333333 and differs. The sign is compared apart because -0.0 equals 0.0.
        if (!bRound && (dWritten != dValue || std::signbit(dWritten) != std::signbit(dValue))) {
            char szExact[40];
            // Without a precision, to_chars gives the shortest text that reads back as exactly
            // dValue. It writes no terminating zero, hence result.ptr as the end.
            const std::to_chars_result result = std::to_chars(szExact, szExact + sizeof szExact, dValue);
            Refuse(schema, nType, field.strName, nRow, py::float_(dValue),
                   "'" + std::string(szExact, result.ptr) + "' would be written as " + strText +
                       " (12 significant digits): round=True accepts that");
        }
        return strText;
    }
    // An unchecked access giving a borrowed reference; ViewColumn has made sure that the list has
    // nRows items.
    const py::handle item = PyList_GET_ITEM(view.texts.ptr(), static_cast<py::ssize_t>(nRow));
    if (item.is_none())
        Refuse(schema, nType, field.strName, nRow, py::none(), pszMissing);
    if (!PyUnicode_Check(item.ptr()) && !PyBytes_Check(item.ptr()))
        Refuse(schema, nType, field.strName, nRow, py::reinterpret_borrow<py::object>(item),
               "is no text (str or bytes)");
    std::string strText = Utf8(item);
    const std::string strProblem = TextProblem(schema, strText, field.nSize);
    if (!strProblem.empty())
        Refuse(schema, nType, field.strName, nRow, py::reinterpret_borrow<py::object>(item), strProblem);
    return strText;
}

void TypeTexts(const SCHEMA& schema, int nType, const py::handle& table, bool bRound, TEXTS& texts,
               unsigned long& nRecs)
{
    const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(nType)];
    // The leading 0 is there even for a table of None, so Fetch finds an arrFirst of size 1 and
    // gives no record.
    texts.arrFirst.assign(1, 0);
    nRecs = 0;
    if (table.is_none())
        return;
    const py::tuple given = py::cast<py::tuple>(table);
    const size_t nRows = py::cast<size_t>(given[0]);
    // Fetch is asked for records by an int, so a larger count could not be reached.
    if (nRows > static_cast<size_t>(INT32_MAX))
        Refuse(schema, nType, "", nRows, py::none(), "has more records than a record file can number");
    if (type.bAnyValues) {
        const py::list rows = py::cast<py::list>(given[1]);
        for (size_t nRow = 0; nRow < nRows; ++nRow) {
            for (const py::handle value : py::cast<py::list>(rows[nRow])) {
                if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()))
                    Refuse(schema, nType, "values", nRow, py::reinterpret_borrow<py::object>(value),
                           "is no text (str or bytes)");
                const std::string strText = Utf8(value);
                // Values of such a type have no field size, so the length limit is in effect only
                // that of an int.
                const std::string strProblem = TextProblem(schema, strText, INT32_MAX);
                if (!strProblem.empty())
                    Refuse(schema, nType, "values", nRow, py::reinterpret_borrow<py::object>(value), strProblem);
                AddText(texts, strText.data(), strText.size());
            }
            texts.arrFirst.push_back(texts.arrStarts.size());
        }
        nRecs = static_cast<unsigned long>(nRows);
        return;
    }
    const py::list columns = py::cast<py::list>(given[1]);
    if (columns.size() != type.arrFields.size())
        throw py::value_error(schema.TypeName(nType) + ": one column per field is needed");
    std::vector<COLUMN_VIEW> arrViews;
    for (size_t n = 0; n < type.arrFields.size(); ++n)
        arrViews.push_back(ViewColumn(type.arrFields[n], columns[n], nRows));
    // Rows make the outer loop because Fetch describes a record by its first value and a count:
    // the values of one record must lie next to each other, in field order.
    for (size_t nRow = 0; nRow < nRows; ++nRow) {
        for (size_t n = 0; n < type.arrFields.size(); ++n) {
            // The mask is looked at before the value, so whatever stands in a masked place is
            // never converted.
            if (arrViews[n].pMissing && arrViews[n].pMissing[nRow])
                Refuse(schema, nType, type.arrFields[n].strName, nRow, py::none(),
                       "is missing: Store writes every field, so it would come back as 0 or as an empty text");
            const std::string strText = FieldText(schema, nType, type.arrFields[n], arrViews[n], nRow, bRound);
            AddText(texts, strText.data(), strText.size());
        }
        texts.arrFirst.push_back(texts.arrStarts.size());
    }
    nRecs = static_cast<unsigned long>(nRows);
}

// The reason of the program error that Store reported during this thread's write, if any.
thread_local std::string t_strStoreError;

// Runs on the thread that reports the error, and the text is kept per thread, so writes running at
// once do not mix up their reasons.
void KeepStoreError(const char*, int) { t_strStoreError = ProgramErrorReason(); }

// Holds KeepStoreError in place while any thread writes (writes drop Python's lock, so several
// may run at once), and puts the handler before it back after the last.
class CStoreErrorCatch {
public:
    CStoreErrorCatch()
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        // Only the first writer saves the handler. A second one would save KeepStoreError itself,
        // and the last writer would then leave that in place.
        if (s_nWriters++ == 0)
            s_pfnBefore = SetProgramErrorHandler(&KeepStoreError);
        // Drops a reason left by an earlier write on this thread. The destructor does not clear
        // it, so WriteTables can still read it after the catch is gone.
        t_strStoreError.clear();
    }
    ~CStoreErrorCatch()
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        if (--s_nWriters == 0)
            SetProgramErrorHandler(s_pfnBefore);
    }
    CStoreErrorCatch(const CStoreErrorCatch&) = delete;
    CStoreErrorCatch& operator=(const CStoreErrorCatch&) = delete;

private:
    static std::mutex s_Mutex;
    static int s_nWriters;
    static PROGRAMERRORHANDLER s_pfnBefore;
};
std::mutex CStoreErrorCatch::s_Mutex;
int CStoreErrorCatch::s_nWriters = 0;
PROGRAMERRORHANDLER CStoreErrorCatch::s_pfnBefore = nullptr;

}  // namespace

// Works in two passes: every table is turned into texts first, with Python's lock held, and only
// then does Store run. A refused value therefore raises before the target is touched.
void WriteTables(const SCHEMA& schema, const std::string& strPath, const py::list& tables, bool bRound)
{
    if (tables.size() != schema.arrTypes.size())
        throw py::value_error("one table per record type of the schema is needed");
    std::vector<TEXTS> arrTexts(schema.arrTypes.size());
    std::vector<unsigned long> arrRecs(schema.arrTypes.size());
    for (size_t n = 0; n < arrTexts.size(); ++n)
        TypeTexts(schema, static_cast<int>(n), tables[n], bRound, arrTexts[n], arrRecs[n]);

    CTextSource source(arrTexts);
    CStoreDb db(schema, arrRecs, source);
    std::string strTrouble;
    int nErrno = 0;
    bool bStored = false;
    {
        CStoreErrorCatch catchErrors;
        // From here to the end of the block no Python object may be used; the source reads only
        // the C++ strings in arrTexts. Being declared last, this is destroyed first, so the lock
        // is back before the handler is restored.
        py::gil_scoped_release unlocked;
        try {
            errno = 0;
            bStored = db.Store(strPath.c_str()) != 0;
            // Saved at once, since taking Python's lock again and restoring the handler may change
            // errno.
            nErrno = errno;
        } catch (CException* pException) {
            // The text is copied out before the exception is deleted, and raising waits until
            // after the block because it needs Python's lock.
            strTrouble = ExceptionText(pException);
            pException->Delete();
        }
    }
    if (bStored)
        return;
    // The most telling reason goes first: the exception's text, then the program error kept for
    // this thread, and errno only when neither is there.
    if (!strTrouble.empty())
        RaiseError("WriteError", py::make_tuple("", "", py::none(), py::none(), strPath + ": " + strTrouble));
    if (!t_strStoreError.empty())
        RaiseError("WriteError", py::make_tuple("", "", py::none(), py::none(), strPath + ": " + t_strStoreError));
    // A failure that left errno at 0 is raised as EIO, so that the OSError does not carry the
    // number for success.
    errno = nErrno ? nErrno : EIO;
    RaiseOsError(strPath);
}

}  // namespace orvpy

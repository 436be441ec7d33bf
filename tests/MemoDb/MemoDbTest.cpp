// CMemoDb: the conversions through every path that must agree, the exact bytes written into
// string fields, the reports of programming errors, lookups by name, Init and copies.
#include <OrvTextDb/MemoDb.h>

#include "DoubleTextCases.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();
const unsigned char SENTINEL = 0xAA;

// One record layout, listed out of offset order on purpose; two fields are not aligned.
const MEMODB_REC g_fields[] = {
    {"Wide", MEMODB_STRING, 24, 16}, {"Int", MEMODB_INT, 0, 0},      {"Text", MEMODB_STRING, 4, 40},
    {"Double", MEMODB_DOUBLE, 0, 8}, {"None", MEMODB_NONE, 0, 48},   {"Seven", static_cast<MemoDbType>(7), 0, 52},
    {"One", MEMODB_STRING, 1, 44},   {"Zero", MEMODB_STRING, 0, 45}, {"Negative", MEMODB_STRING, -2, 46},
    {"Int", MEMODB_INT, 0, 56},      {"OddInt", MEMODB_INT, 0, 61},  {"OddDouble", MEMODB_DOUBLE, 0, 65},
};
const int FIELDS = static_cast<int>(sizeof g_fields / sizeof g_fields[0]);
enum { F_WIDE, F_INT, F_TEXT, F_DOUBLE, F_NONE, F_SEVEN, F_ONE, F_ZERO, F_NEGATIVE, F_INTDUP, F_ODDINT, F_ODDDOUBLE };
const size_t RECSIZE = 80;

struct RECORD {
    alignas(8) unsigned char bytes[RECSIZE];
};

class MemoDbTest : public testing::Test {
protected:
    MemoDbTest() : m_db(g_fields, FIELDS) { Fill(SENTINEL); }

    void Fill(unsigned char ch) { std::memset(m_rec.bytes, ch, RECSIZE); }
    void* Rec() { return m_rec.bytes; }
    // Bytes [nFirst, nFirst + nCount) of the record.
    std::vector<unsigned char> Bytes(size_t nFirst, size_t nCount) const
    {
        return std::vector<unsigned char>(m_rec.bytes + nFirst, m_rec.bytes + nFirst + nCount);
    }
    void PutText(size_t nOffset, const char* pch, size_t nLen) { std::memcpy(m_rec.bytes + nOffset, pch, nLen); }

    CMemoDb m_db;
    RECORD m_rec;
    testutil::CProgramErrorRecorder m_errors;
};

// Text into an integer field, and the same text read from a string field, agree.
TEST_F(MemoDbTest, TextToIntegerCases)
{
    const struct {
        const char* pszText;
        int nValue;
    } cases[] = {
        {"0x1F", 31},
        {"017", 15},
        {"08", 0},
        {"  42abc", 42},
        {"2.9", 2},
        {"-12", -12},
        {"abc", 0},
        {"", 0},
        {"4294967295", 2147483647},
        {"-4294967295", INT_MIN},
        {"-2147483648", INT_MIN},
        {"12abc", 12},
        {"0xffffffff", INT_MAX},
        {"1,5", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.pszText + "\"");
        EXPECT_EQ(m_db.SetField(c.pszText, Rec(), F_INT), 1);
        EXPECT_EQ(m_db.GetInt(Rec(), F_INT), c.nValue);
        EXPECT_EQ(m_db.SetField(c.pszText, Rec(), "OddInt"), 1);
        EXPECT_EQ(m_db.GetInt(Rec(), "OddInt"), c.nValue);
        EXPECT_EQ(m_db.SetField(c.pszText, Rec(), F_WIDE), 1);
        EXPECT_EQ(m_db.GetInt(Rec(), F_WIDE), c.nValue);
    }
    EXPECT_EQ(m_errors.Count(), 0u);
}

// A double is read from text as a decimal number only, whether the text is set into a double
// field or read from a string field: hex floats, inf and nan read as far as their decimal start
// goes (once read as the C library reads them: 0x1A gave 26, inf an infinity).
TEST_F(MemoDbTest, TextToDoubleReadsDecimalNumbersOnly)
{
    const struct {
        const char* pszText;
        double dValue;
    } cases[] = {
        {"2.5e3", 2500.0},
        {"abc", 0.0},
        {"1,5", 1.0},
        {"  -0.25x", -0.25},
        {".5", 0.5},
        {"", 0.0},
        {"123456789012", 123456789012.0},
        {"0x1A", 0.0},
        {"-0x8p1", -0.0},
        {"0x1p4", 0.0},
        {"inf", 0.0},
        {"-infinity", 0.0},
        {"nan", 0.0},
        {"nan(1)", 0.0},
        {"1e400", HUGE_VAL},
        {"-1e999", -HUGE_VAL},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"7e", 7.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.pszText + "\"");
        EXPECT_EQ(m_db.SetField(c.pszText, Rec(), F_DOUBLE), 1);
        const double dSet = m_db.GetDouble(Rec(), F_DOUBLE);
        EXPECT_EQ(dSet, c.dValue);
        EXPECT_EQ(std::signbit(dSet), std::signbit(c.dValue));
        EXPECT_EQ(m_db.SetField(c.pszText, Rec(), "OddDouble"), 1);
        EXPECT_EQ(m_db.GetDouble(Rec(), "OddDouble"), c.dValue);
        // The same text in a string field, read back as a double.
        EXPECT_EQ(m_db.SetField(c.pszText, Rec(), F_WIDE), 1);
        const double dGot = m_db.GetDouble(Rec(), F_WIDE);
        EXPECT_EQ(dGot, c.dValue);
        EXPECT_EQ(std::signbit(dGot), std::signbit(c.dValue));
    }
    // A non-finite double is written as "%.12g" writes it and reads back as no number.
    for (const double d : {INF, -INF, NaN}) {
        EXPECT_EQ(m_db.SetField(d, Rec(), F_WIDE), 1);
        EXPECT_EQ(m_db.GetDouble(Rec(), F_WIDE), 0.0) << m_db.GetString(Rec(), F_WIDE).GetString();
    }
    EXPECT_EQ(m_errors.Count(), 0u);
}

// A double stored into an int field and an int read from a double field drop the fraction alike.
TEST_F(MemoDbTest, DoubleToIntegerCases)
{
    const struct {
        double dValue;
        int nValue;
    } cases[] = {
        {2.9, 2},       {-2.9, -2},      {-0.5, 0}, {1e10, INT_MAX},         {-1e10, INT_MIN},
        {INF, INT_MAX}, {-INF, INT_MIN}, {NaN, 0},  {2147483647.5, INT_MAX}, {-2147483648.5, INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.dValue);
        EXPECT_EQ(m_db.SetField(c.dValue, Rec(), F_INT), 1);
        EXPECT_EQ(m_db.GetInt(Rec(), F_INT), c.nValue);
        EXPECT_EQ(m_db.SetField(c.dValue, Rec(), F_DOUBLE), 1);
        EXPECT_EQ(m_db.GetInt(Rec(), F_DOUBLE), c.nValue);
        EXPECT_EQ(m_db.SetField(c.dValue, Rec(), F_ODDDOUBLE), 1);
        EXPECT_EQ(m_db.GetInt(Rec(), F_ODDDOUBLE), c.nValue);
    }
}

TEST_F(MemoDbTest, IntegerToDoubleIsExact)
{
    for (int n : {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(m_db.SetField(n, Rec(), F_DOUBLE), 1);
        EXPECT_EQ(m_db.GetDouble(Rec(), F_DOUBLE), static_cast<double>(n));
        EXPECT_EQ(m_db.GetInt(Rec(), F_DOUBLE), n);
        EXPECT_EQ(m_db.SetField(n, Rec(), F_INT), 1);
        EXPECT_EQ(m_db.GetInt(Rec(), F_INT), n);
        EXPECT_EQ(m_db.GetDouble(Rec(), F_INT), static_cast<double>(n));
    }
}

// "%.12g" and "%d": GetString of a number field and a number stored into a string field agree.
TEST_F(MemoDbTest, NumbersAsText)
{
    for (const auto& c : memodbtest::DOUBLE_TEXT_CASES) {
        SCOPED_TRACE(c.pszText);
        m_db.SetField(c.dValue, Rec(), F_DOUBLE);
        EXPECT_EQ(m_db.GetString(Rec(), F_DOUBLE), c.pszText);
        EXPECT_EQ(m_db.SetField(c.dValue, Rec(), F_WIDE), 1);
        EXPECT_EQ(m_db.GetString(Rec(), F_WIDE), c.pszText);
    }
    const struct {
        int nValue;
        const char* pszText;
    } ints[] = {{INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}, {0, "0"}, {-7, "-7"}};
    for (const auto& c : ints) {
        SCOPED_TRACE(c.pszText);
        m_db.SetField(c.nValue, Rec(), F_INT);
        EXPECT_EQ(m_db.GetString(Rec(), F_INT), c.pszText);
        EXPECT_EQ(m_db.GetString(Rec(), "Int"), c.pszText);
        EXPECT_EQ(m_db.SetField(c.nValue, Rec(), F_WIDE), 1);
        EXPECT_EQ(m_db.GetString(Rec(), F_WIDE), c.pszText);
    }
    EXPECT_EQ(m_errors.Count(), 0u);
}

// Which bytes a write into a string field touches, on a record filled with 0xAA, the field's
// last byte included, so that bytes never written stay visible.
struct LAYOUTCASE {
    const char* pszWhat;
    int nField;
    std::function<int(const CMemoDb&, void*, int)> fnWrite;
    std::vector<unsigned char> expected;  // the field's bytes afterwards
    bool bCut = false;                    // the value did not fit: one report of the cut
};

constexpr unsigned char AA = SENTINEL;

TEST_F(MemoDbTest, StringFieldBytesWritten)
{
    auto Text = [](const char* psz) {
        return [psz](const CMemoDb& db, void* pRec, int nField) { return db.SetField(psz, pRec, nField); };
    };
    auto Int = [](int n) {
        return [n](const CMemoDb& db, void* pRec, int nField) { return db.SetField(n, pRec, nField); };
    };
    auto Double = [](double d) {
        return [d](const CMemoDb& db, void* pRec, int nField) { return db.SetField(d, pRec, nField); };
    };
    const LAYOUTCASE cases[] = {
        {"text ab", F_TEXT, Text("ab"), {'a', 'b', 0, AA}},
        {"text abc", F_TEXT, Text("abc"), {'a', 'b', 'c', AA}},
        {"text abcdef", F_TEXT, Text("abcdef"), {'a', 'b', 'c', AA}, true},
        {"empty text", F_TEXT, Text(""), {0, 0, 0, AA}},
        {"int 7", F_TEXT, Int(7), {'7', 0, AA, AA}},
        {"int 123", F_TEXT, Int(123), {'1', '2', '3', 0}},
        {"int 123456", F_TEXT, Int(123456), {'1', '2', '3', 0}, true},
        {"int -12", F_TEXT, Int(-12), {'-', '1', '2', 0}},
        {"int INT_MIN", F_TEXT, Int(INT_MIN), {'-', '2', '1', 0}, true},
        {"double 2.5", F_TEXT, Double(2.5), {'2', '.', '5', 0}},
        {"double -0", F_TEXT, Double(-0.0), {'-', '0', 0, AA}},
        {"double 1/3", F_TEXT, Double(1.0 / 3.0), {'0', '.', '3', 0}, true},
        {"double nan", F_TEXT, Double(NaN), {'n', 'a', 'n', 0}},
        {"size 1, text", F_ONE, Text("x"), {AA}, true},
        {"size 1, int", F_ONE, Int(7), {0}, true},
        {"size 1, double", F_ONE, Double(2.5), {0}, true},
    };
    for (const LAYOUTCASE& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Fill(SENTINEL);
        EXPECT_EQ(c.fnWrite(m_db, Rec(), c.nField), 1);
        const MEMODB_REC& rec = g_fields[c.nField];
        const size_t nOffset = static_cast<size_t>(rec.nOffset);
        EXPECT_EQ(Bytes(nOffset, static_cast<size_t>(rec.nSize)), c.expected);
        EXPECT_EQ(Bytes(0, nOffset), std::vector<unsigned char>(nOffset, AA));
        const size_t nAfter = nOffset + static_cast<size_t>(rec.nSize);
        EXPECT_EQ(Bytes(nAfter, RECSIZE - nAfter), std::vector<unsigned char>(RECSIZE - nAfter, AA));
        ASSERT_EQ(m_errors.Count(), c.bCut ? 1u : 0u);
        if (c.bCut) {
            EXPECT_EQ(testutil::CProgramErrorRecorder::Reports()[0].first, "MemoDb");
            EXPECT_NE(testutil::CProgramErrorRecorder::Reasons()[0].find(std::string("field '") + rec.pszName + "'"),
                      std::string::npos)
                << testutil::CProgramErrorRecorder::Reasons()[0];
        }
        m_errors.Clear();
    }
}

// Fields of nSize 0 or below are never written, yet the write counts as done; the host hears
// of each value lost.
TEST_F(MemoDbTest, StringFieldWithoutRoomIsNeverWritten)
{
    const RECORD before = m_rec;
    for (int nField : {F_ZERO, F_NEGATIVE}) {
        SCOPED_TRACE(g_fields[nField].pszName);
        EXPECT_EQ(m_db.SetField("abc", Rec(), nField), 1);
        EXPECT_EQ(m_db.SetField(12, Rec(), nField), 1);
        EXPECT_EQ(m_db.SetField(2.5, Rec(), nField), 1);
        EXPECT_EQ(m_db.GetString(Rec(), nField), "");
        EXPECT_EQ(m_db.GetInt(Rec(), nField), 0);
        EXPECT_EQ(m_db.GetDouble(Rec(), nField), 0.0);
    }
    EXPECT_EQ(std::memcmp(before.bytes, m_rec.bytes, RECSIZE), 0);
    EXPECT_EQ(m_errors.Count(), 6u);
}

// The cut is told with the text's length and what the field keeps, once per value cut; a text
// that just fits is no cut.
TEST_F(MemoDbTest, CutTextIsReportedWithItsLengths)
{
    Fill(0);
    const char* pszLong = "I was a little anxious, really, about the trip";  // 46 bytes
    EXPECT_EQ(m_db.SetField(pszLong, Rec(), F_WIDE), 1);
    EXPECT_EQ(m_db.GetString(Rec(), F_WIDE), CString(std::string(pszLong, 23).c_str()));
    ASSERT_EQ(m_errors.Count(), 1u);
    EXPECT_EQ(testutil::CProgramErrorRecorder::Reasons()[0],
              std::string("text of 46 bytes cut to the 23 that string field '") + g_fields[F_WIDE].pszName + "' holds");
    m_errors.Clear();
    EXPECT_EQ(m_db.SetField(std::string(23, 'x').c_str(), Rec(), F_WIDE), 1);
    EXPECT_EQ(m_db.SetField(std::string(24, 'x').c_str(), Rec(), g_fields[F_WIDE].pszName), 1);
    EXPECT_EQ(m_errors.Count(), 1u);
}

// A field kept as the host must keep it (a zero in its last byte) reads back what was written.
TEST_F(MemoDbTest, StringFieldRoundTrip)
{
    Fill(0);
    m_db.SetField("abcdef", Rec(), F_TEXT);
    EXPECT_EQ(m_db.GetString(Rec(), F_TEXT), "abc");
    m_db.SetField("ab", Rec(), F_TEXT);
    EXPECT_EQ(Bytes(40, 4), (std::vector<unsigned char>{'a', 'b', 0, 0}));
    EXPECT_EQ(m_db.GetString(Rec(), "Text"), "ab");
    m_db.SetField("", Rec(), F_TEXT);
    EXPECT_EQ(Bytes(40, 4), (std::vector<unsigned char>{0, 0, 0, 0}));
    m_db.SetField(7, Rec(), F_TEXT);
    EXPECT_EQ(m_db.GetString(Rec(), F_TEXT), "7");
    m_db.SetField("12abc", Rec(), F_WIDE);
    EXPECT_EQ(m_db.GetInt(Rec(), F_WIDE), 12);
    m_db.SetField("abc", Rec(), F_WIDE);
    EXPECT_EQ(m_db.GetDouble(Rec(), F_WIDE), 0.0);
    EXPECT_EQ(m_db.GetString(Rec(), F_ONE), "");
}

// A text that lies in the field itself, or reaches into it, is taken as it stood before the
// field is written: a field set from its own bytes, from a part of them, or from the bytes just
// before it.
TEST_F(MemoDbTest, StringFieldFromItsOwnBytes)
{
    const size_t WIDE = 16;  // offset of the 24-byte field F_WIDE
    struct OWNCASE {
        const char* pszWhat;
        size_t nTextAt;       // where the text starts in the record
        const char* pszWant;  // the field's text afterwards
    };
    const OWNCASE cases[] = {
        {"its own text", WIDE, "abcdefghijklmnopqrstuvw"},
        {"a tail of it", WIDE + 5, "fghijklmnopqrstuvw"},
        {"from the bytes before it", WIDE - 4, "WXYZabcdefghijklmnopqrs"},
    };
    for (const OWNCASE& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Fill(0);
        PutText(WIDE - 4, "WXYZ", 4);
        PutText(WIDE, "abcdefghijklmnopqrstuvw", 24);
        EXPECT_EQ(m_db.SetField(reinterpret_cast<const char*>(m_rec.bytes + c.nTextAt), Rec(), F_WIDE), 1);
        EXPECT_EQ(m_db.GetString(Rec(), F_WIDE), c.pszWant);
        std::vector<unsigned char> want(24, 0);
        std::memcpy(want.data(), c.pszWant, std::strlen(c.pszWant));
        EXPECT_EQ(Bytes(WIDE, 24), want);
    }
}

// A string field without its zero byte is read no further than its nSize bytes.
TEST_F(MemoDbTest, UnterminatedStringFieldIsReadWithinItsSize)
{
    PutText(40, "1234", 4);
    PutText(44, "5", 1);
    EXPECT_EQ(m_db.GetString(Rec(), F_TEXT), "1234");
    EXPECT_EQ(m_db.GetInt(Rec(), F_TEXT), 1234);
    EXPECT_EQ(m_db.GetDouble(Rec(), F_TEXT), 1234.0);
    PutText(40, "25e1", 4);
    PutText(44, "4", 1);
    EXPECT_EQ(m_db.GetDouble(Rec(), F_TEXT), 250.0);
    EXPECT_EQ(m_db.GetString(Rec(), F_ONE), "4");
}

// The text of a string field ends at its first zero byte wherever that stands, a later zero
// aside, or at the field's size; the bytes after the field are never read into it.
TEST(MemoDbStringField, TextEndsAtTheFirstZeroOfAnySizeOfField)
{
    for (int nSize = 1; nSize <= 40; ++nSize) {
        const MEMODB_REC field[] = {{"Text", MEMODB_STRING, nSize, 0}};
        const CMemoDb db(field, 1);
        for (int nZero = 0; nZero <= nSize; ++nZero) {
            SCOPED_TRACE("size " + std::to_string(nSize) + ", zero at " + std::to_string(nZero));
            std::vector<char> rec(static_cast<size_t>(nSize) + 8, 'z');
            for (int i = 0; i < nSize; ++i)
                rec[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
            if (nZero < nSize)
                rec[static_cast<size_t>(nZero)] = '\0';
            if (nZero + 2 < nSize)
                rec[static_cast<size_t>(nZero) + 2] = '\0';
            EXPECT_EQ(std::string(db.GetString(rec.data(), 0)), std::string(rec.data(), static_cast<size_t>(nZero)));
        }
    }
}

// The operations of the accessor, each with the neutral result it gives when it does nothing.
struct OPERATION {
    const char* pszName;
    std::function<std::string(const CMemoDb&, void*, int)> fnByNumber;
    std::function<std::string(const CMemoDb&, void*, const char*)> fnByName;
    const char* pszNeutral;
};

std::string Str(double d)
{
    char szBuf[32];
    std::snprintf(szBuf, sizeof szBuf, "%g", d);
    return szBuf;
}

const std::vector<OPERATION>& Operations()
{
    static const std::vector<OPERATION> s_ops = {
        {"GetInt", [](const CMemoDb& db, void* p, int n) { return std::to_string(db.GetInt(p, n)); },
         [](const CMemoDb& db, void* p, const char* s) { return std::to_string(db.GetInt(p, s)); }, "0"},
        {"GetDouble", [](const CMemoDb& db, void* p, int n) { return Str(db.GetDouble(p, n)); },
         [](const CMemoDb& db, void* p, const char* s) { return Str(db.GetDouble(p, s)); }, "0"},
        {"GetString", [](const CMemoDb& db, void* p, int n) { return std::string(db.GetString(p, n)); },
         [](const CMemoDb& db, void* p, const char* s) { return std::string(db.GetString(p, s)); }, ""},
        {"SetField text", [](const CMemoDb& db, void* p, int n) { return std::to_string(db.SetField("5", p, n)); },
         [](const CMemoDb& db, void* p, const char* s) { return std::to_string(db.SetField("5", p, s)); }, "0"},
        {"SetField double", [](const CMemoDb& db, void* p, int n) { return std::to_string(db.SetField(5.0, p, n)); },
         [](const CMemoDb& db, void* p, const char* s) { return std::to_string(db.SetField(5.0, p, s)); }, "0"},
        {"SetField int", [](const CMemoDb& db, void* p, int n) { return std::to_string(db.SetField(5, p, n)); },
         [](const CMemoDb& db, void* p, const char* s) { return std::to_string(db.SetField(5, p, s)); }, "0"},
    };
    return s_ops;
}

// Field numbers outside the table and fields of a type without conversion: one report each from
// "MemoDb", the neutral result, and the record untouched.
TEST_F(MemoDbTest, ProgrammingErrorsReportOnceAndDoNothing)
{
    const RECORD before = m_rec;
    for (const OPERATION& op : Operations()) {
        for (int nField :
             {-1, FIELDS, FIELDS + 5, INT_MIN, INT_MAX, static_cast<int>(F_NONE), static_cast<int>(F_SEVEN)}) {
            SCOPED_TRACE(testing::Message() << op.pszName << " of field " << nField);
            m_errors.Clear();
            EXPECT_EQ(op.fnByNumber(m_db, Rec(), nField), op.pszNeutral);
            ASSERT_EQ(m_errors.Count(), 1u);
            EXPECT_EQ(testutil::CProgramErrorRecorder::Reports()[0].first, "MemoDb");
            EXPECT_GT(testutil::CProgramErrorRecorder::Reports()[0].second, 0);
            EXPECT_EQ(testutil::CProgramErrorRecorder::Reasons()[0],
                      nField == F_NONE || nField == F_SEVEN
                          ? "field type without conversion (not MEMODB_INT, MEMODB_DOUBLE or MEMODB_STRING)"
                          : "field number outside the table");
        }
        for (const char* pszField : {"None", "Seven"}) {
            SCOPED_TRACE(testing::Message() << op.pszName << " of field " << pszField);
            m_errors.Clear();
            EXPECT_EQ(op.fnByName(m_db, Rec(), pszField), op.pszNeutral);
            EXPECT_EQ(m_errors.Count(), 1u);
        }
    }
    EXPECT_EQ(std::memcmp(before.bytes, m_rec.bytes, RECSIZE), 0);
}

// Names that match no field: the neutral result, no report, the record untouched.
TEST_F(MemoDbTest, UnknownNamesGiveNeutralResultsWithoutReport)
{
    const RECORD before = m_rec;
    CMemoDb empty;
    for (const OPERATION& op : Operations()) {
        for (const char* pszField : {static_cast<const char*>(nullptr), "", "int", "INT", "Int ", "Missing"}) {
            SCOPED_TRACE(testing::Message() << op.pszName << " of " << (pszField ? pszField : "null"));
            EXPECT_EQ(op.fnByName(m_db, Rec(), pszField), op.pszNeutral);
            EXPECT_EQ(op.fnByName(empty, Rec(), pszField), op.pszNeutral);
        }
        EXPECT_EQ(op.fnByName(empty, Rec(), "Int"), op.pszNeutral);
    }
    EXPECT_EQ(m_errors.Count(), 0u);
    EXPECT_EQ(std::memcmp(before.bytes, m_rec.bytes, RECSIZE), 0);
}

TEST_F(MemoDbTest, FieldLookups)
{
    EXPECT_EQ(m_db.FieldNo(nullptr), -1);
    EXPECT_EQ(m_db.FieldNo("Int"), F_INT);  // the first of two fields of that name
    EXPECT_EQ(m_db.FieldNo("int"), -1);
    EXPECT_EQ(m_db.FieldNo("OddDouble"), F_ODDDOUBLE);
    EXPECT_EQ(m_db.FieldNo("Odd"), -1);
    for (int i = 0; i < FIELDS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_db.FieldName(i), g_fields[i].pszName);  // the host's own text
        EXPECT_EQ(m_db.FieldType(i), g_fields[i].nType);
    }
    EXPECT_EQ(m_db.FieldType(F_SEVEN), 7);
    for (int nField : {-1, FIELDS, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(nField);
        EXPECT_EQ(m_db.FieldName(nField), nullptr);
        EXPECT_EQ(m_db.FieldType(nField), MEMODB_NONE);
    }
    // The duplicate stays reachable by number only.
    m_db.SetField(1, Rec(), F_INT);
    m_db.SetField(2, Rec(), F_INTDUP);
    EXPECT_EQ(m_db.GetInt(Rec(), "Int"), 1);
    EXPECT_EQ(m_db.GetInt(Rec(), F_INTDUP), 2);
    EXPECT_EQ(m_errors.Count(), 0u);
}

TEST(MemoDbLifecycle, EmptyAccessor)
{
    testutil::CProgramErrorRecorder errors;
    for (const CMemoDb& db : {CMemoDb(), CMemoDb(g_fields, 0), CMemoDb(g_fields, -3), CMemoDb(nullptr, 4)}) {
        EXPECT_EQ(db.FieldNo("Int"), -1);
        EXPECT_EQ(db.FieldName(0), nullptr);
        EXPECT_EQ(db.FieldType(0), MEMODB_NONE);
    }
    EXPECT_EQ(errors.Count(), 0u);
    CMemoDb db;
    int n = 0;
    EXPECT_EQ(db.GetInt(&n, 0), 0);
    EXPECT_EQ(errors.Count(), 1u);  // a field number beyond the count
}

TEST(MemoDbLifecycle, InitTwiceReportsAndTakesTheNewTable)
{
    const MEMODB_REC other[] = {{"A", MEMODB_DOUBLE, 0, 0}, {"B", MEMODB_INT, 0, 8}};
    testutil::CProgramErrorRecorder errors;
    CMemoDb db(g_fields, FIELDS);
    EXPECT_EQ(errors.Count(), 0u);
    db.Init(other, 2);
    ASSERT_EQ(errors.Count(), 1u);
    EXPECT_EQ(testutil::CProgramErrorRecorder::Reports()[0].first, "MemoDb");
    EXPECT_EQ(testutil::CProgramErrorRecorder::Reasons()[0],
              "descriptor table given twice (Init while a table is held)");
    EXPECT_EQ(db.FieldNo("Int"), -1);
    EXPECT_EQ(db.FieldNo("B"), 1);
    EXPECT_EQ(db.FieldName(2), nullptr);
    alignas(8) unsigned char rec[16] = {};
    EXPECT_EQ(db.SetField("7.5", rec, "A"), 1);
    EXPECT_EQ(db.GetInt(rec, 0), 7);
}

TEST(MemoDbLifecycle, InitWithNoEntriesKeepsTheTable)
{
    testutil::CProgramErrorRecorder errors;
    for (int nCount : {0, -1}) {
        SCOPED_TRACE(nCount);
        errors.Clear();
        CMemoDb db(g_fields, FIELDS);
        db.Init(g_fields, nCount);
        EXPECT_EQ(errors.Count(), 0u);
        EXPECT_EQ(db.FieldName(0), nullptr);
        EXPECT_EQ(db.FieldNo("Int"), -1);
        // The table is still held: taking a new one is reported.
        db.Init(g_fields, 2);
        EXPECT_EQ(errors.Count(), 1u);
        EXPECT_EQ(db.FieldNo("Int"), 1);
        EXPECT_EQ(db.FieldName(2), nullptr);
    }
    // Nothing was held: no report.
    errors.Clear();
    CMemoDb db(g_fields, 0);
    db.Init(g_fields, 2);
    CMemoDb db2;
    db2.Init(g_fields, FIELDS);
    EXPECT_EQ(errors.Count(), 0u);
    EXPECT_EQ(db2.FieldNo("OddDouble"), F_ODDDOUBLE);
}

TEST(MemoDbLifecycle, HostTableMayChangeAfterInit)
{
    std::vector<MEMODB_REC> table(g_fields, g_fields + FIELDS);
    CMemoDb db(table.data(), FIELDS);
    for (MEMODB_REC& rec : table)
        rec = {"X", MEMODB_STRING, 1000, 1000};
    table.clear();
    table.shrink_to_fit();
    RECORD rec;
    EXPECT_EQ(db.SetField(42, rec.bytes, "Int"), 1);
    EXPECT_EQ(db.GetInt(rec.bytes, F_INT), 42);
    EXPECT_EQ(db.FieldType(F_TEXT), MEMODB_STRING);
}

TEST(MemoDbLifecycle, CopiesAreIndependent)
{
    const MEMODB_REC other[] = {{"A", MEMODB_DOUBLE, 0, 0}};
    testutil::CProgramErrorRecorder errors;
    RECORD rec;
    auto* pOriginal = new CMemoDb(g_fields, FIELDS);
    CMemoDb copy(*pOriginal);
    CMemoDb assigned(other, 1);
    assigned = *pOriginal;
    EXPECT_EQ(copy.FieldName(F_TEXT), g_fields[F_TEXT].pszName);  // name texts are shared
    delete pOriginal;
    for (CMemoDb* pDb : {&copy, &assigned}) {
        EXPECT_EQ(pDb->SetField("0x10", rec.bytes, "Int"), 1);
        EXPECT_EQ(pDb->GetInt(rec.bytes, F_INT), 16);
        EXPECT_EQ(pDb->FieldNo("A"), -1);
    }
    // The copy lives on after re-initialising its source, and its source after the copy goes.
    auto* pCopy = new CMemoDb(copy);
    copy.Init(other, 1);
    EXPECT_EQ(pCopy->FieldNo("Wide"), F_WIDE);
    delete pCopy;
    EXPECT_EQ(copy.FieldNo("A"), 0);
    const CMemoDb& self = copy;
    copy = self;
    EXPECT_EQ(copy.FieldNo("A"), 0);
    EXPECT_EQ(copy.FieldName(1), nullptr);
    errors.Clear();
    // A copy of an accessor that holds a table of count zero holds one too.
    assigned.Init(other, 0);
    CMemoDb zeroCopy(assigned);
    EXPECT_EQ(zeroCopy.FieldName(0), nullptr);
    zeroCopy.Init(other, 1);
    EXPECT_EQ(errors.Count(), 1u);
    const CMemoDb empty;
    CMemoDb emptyCopy(empty);
    emptyCopy.Init(other, 1);
    EXPECT_EQ(errors.Count(), 1u);
}

}  // namespace

// The data members are public, as hosts written against the class read them: the own copy of
// the table and its count.
TEST(MemoDbLifecycle, MembersArePublic)
{
    const CMemoDb empty;
    EXPECT_EQ(empty.m_pRec, nullptr);
    EXPECT_EQ(empty.m_nFields, 0);
    const CMemoDb db(g_fields, 3);
    ASSERT_NE(db.m_pRec, nullptr);
    EXPECT_NE(db.m_pRec, g_fields);
    EXPECT_EQ(db.m_nFields, 3);
    EXPECT_STREQ(db.m_pRec[2].pszName, "Text");
    EXPECT_EQ(db.m_pRec[2].nOffset, 40);
}

// The typed binding against the virtual calls: hosts over the same field table, one bound and one
// answering every virtual call through CMemoDb, read and write random files of random schemas, and
// must agree on everything (records, errors, line numbers, bytes written, refusals and reports).
#include "TextDbFixture.h"

#include <OrvTextDb/MemoDb.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using textdbtest::CTextDbTest;

// A record type of the random schemas: its table and the bytes of one record.
struct LAYOUT {
    std::string strKeyword;
    std::vector<std::string> arrNames;  // kept here: the table holds their texts by pointer
    std::vector<MEMODB_REC> arrFields;
    int nFields;    // the definition's count: -1, or up to the table's
    int nRqFields;  // given to SetNumRqFields
    size_t nSize;   // bytes of a record
};

// Points the table's names at the layout's texts: after the layout has reached its last place,
// since a short name moves with its string.
void PointNames(LAYOUT& layout)
{
    for (size_t i = 0; i < layout.arrFields.size(); ++i)
        layout.arrFields[i].pszName = layout.arrNames[i].c_str();
}

// A host over records of one layout. Unbound, every virtual call goes through CMemoDb; bound, the
// engine should need none of SetField, SetRec, GetField and FieldType, which are counted.
class CLayoutDef : public CRecDefIntf {
public:
    CLayoutDef(const LAYOUT& layout, bool bBind)
        : m_layout(layout), m_memo(layout.arrFields.data(), static_cast<int>(layout.arrFields.size())),
          m_arrWork(layout.nSize, 0)
    {
        m_strKeyword = layout.strKeyword.c_str();
        m_nFields = layout.nFields;
        SetNumRqFields(layout.nRqFields);
        if (bBind)
            BindRecords(layout.arrFields.data(), static_cast<int>(layout.arrFields.size()), m_arrWork.data());
    }

    void* RecPtr(int nRec) override
    {
        return nRec >= 0 && static_cast<size_t>(nRec) < m_arrRecs.size() ? m_arrRecs[static_cast<size_t>(nRec)].data()
                                                                         : nullptr;
    }
    void SetField(int nField, const char* pszText) override
    {
        ++m_nVirtualCalls;
        m_memo.SetField(pszText, m_arrWork.data(), nField);
    }
    int SetRec(int nRec) override
    {
        ++m_nVirtualCalls;
        m_pSel = static_cast<unsigned char*>(RecPtr(nRec));
        return m_pSel != nullptr;
    }
    MemoDbType FieldType(int nField) override
    {
        ++m_nVirtualCalls;
        return m_memo.FieldType(nField);
    }
    CString GetField(int nField) override
    {
        ++m_nVirtualCalls;
        return m_memo.GetString(m_pSel, nField);
    }
    unsigned long NumRecs() override { return static_cast<unsigned long>(m_arrRecs.size()); }
    void AddRec() override { m_arrRecs.push_back(m_arrWork); }
    void Clean() override { std::fill(m_arrWork.begin(), m_arrWork.end(), 0); }
    const char* FieldName(unsigned short nField) override { return m_memo.FieldName(nField); }
    void SetCount(int nFields) { m_nFields = nFields; }

    const LAYOUT& m_layout;
    CMemoDb m_memo;
    std::vector<unsigned char> m_arrWork;
    std::vector<std::vector<unsigned char>> m_arrRecs;
    unsigned char* m_pSel = nullptr;
    int m_nVirtualCalls = 0;
};

// One random schema: keyword mode, separators, marker and up to three layouts.
struct SCHEMA {
    int bKeyword;
    const char* pszSeps;
    const char* pszComment;
    std::vector<LAYOUT> arrLayouts;
};

// A database of the schema whose definitions are all bound or all not.
class CLayoutDb : public CTextDb {
public:
    CLayoutDb(const SCHEMA& schema, bool bBind) : m_schema(schema)
    {
        for (const LAYOUT& layout : schema.arrLayouts)
            m_arrDefs.emplace_back(new CLayoutDef(layout, bBind));
    }
    CLayoutDef& Def(size_t n) { return *m_arrDefs[n]; }
    size_t Defs() const { return m_arrDefs.size(); }

protected:
    void Init() override
    {
        for (auto& pDef : m_arrDefs)
            m_arrRecDefs.Add(pDef.get());
        m_nRecTypes = m_arrRecDefs.GetSize();
        m_bKeyword = m_schema.bKeyword;
        m_pszSeps = m_schema.pszSeps;
        m_pszComment = m_schema.pszComment;
    }

private:
    const SCHEMA& m_schema;
    std::vector<std::unique_ptr<CLayoutDef>> m_arrDefs;
};

class CRandom {
public:
    explicit CRandom(unsigned nSeed) : m_rng(nSeed) {}
    int Int(int nLow, int nHigh) { return std::uniform_int_distribution<int>(nLow, nHigh)(m_rng); }
    template <class T, size_t N>
    const T& Pick(const T (&arr)[N])
    {
        return arr[static_cast<size_t>(Int(0, static_cast<int>(N) - 1))];
    }
    std::string Text(const char* pszAlphabet, int nMax)
    {
        std::string str;
        const int nLen = Int(0, nMax);
        const int nAlpha = static_cast<int>(std::strlen(pszAlphabet));
        for (int i = 0; i < nLen; ++i)
            str += pszAlphabet[Int(0, nAlpha - 1)];
        return str;
    }

private:
    std::mt19937 m_rng;
};

SCHEMA RandomSchema(CRandom& rnd)
{
    static const char* const s_seps[] = {",", ";,", "|", " ", "\t,"};
    static const char* const s_comments[] = {nullptr, ";", "//", "#", ""};
    static const MemoDbType s_types[] = {MEMODB_INT, MEMODB_DOUBLE, MEMODB_STRING};
    SCHEMA schema;
    schema.bKeyword = rnd.Int(0, 3) != 0;
    schema.pszSeps = rnd.Pick(s_seps);
    schema.pszComment = rnd.Pick(s_comments);
    const int nDefs = schema.bKeyword ? rnd.Int(1, 3) : 1;
    for (int nDef = 0; nDef < nDefs; ++nDef) {
        LAYOUT layout;
        // Now and then a keyword that needs care: blanks, a quote, a separator, the marker.
        static const char* const s_odd[] = {" K", "K\"", "K,", "K;", "K|", "#K", "K K"};
        layout.strKeyword = std::string("K") + static_cast<char>('A' + nDef);
        if (rnd.Int(0, 7) == 0)
            layout.strKeyword = rnd.Pick(s_odd) + std::to_string(nDef);
        const int nTable = rnd.Int(1, 6);
        layout.nSize = 0;
        for (int i = 0; i < nTable; ++i)
            layout.arrNames.push_back("f" + std::to_string(i));
        for (int i = 0; i < nTable; ++i) {
            MEMODB_REC rec;
            rec.pszName = layout.arrNames[static_cast<size_t>(i)].c_str();
            rec.nType = rnd.Pick(s_types);
            // Small rooms cut texts often; those of 17 to 65 bytes are filled in wide copies.
            rec.nSize = rec.nType != MEMODB_STRING ? 0 : rnd.Int(0, 2) ? rnd.Int(0, 12) : rnd.Int(13, 70);
            rec.nOffset = static_cast<int32_t>(layout.nSize);
            layout.nSize += rec.nType == MEMODB_INT      ? 4
                            : rec.nType == MEMODB_DOUBLE ? 8
                                                         : static_cast<size_t>(rec.nSize);
            layout.arrFields.push_back(rec);
        }
        // Mostly the table's own count; sometimes fewer fields, or values ignored.
        const int nPick = rnd.Int(0, 9);
        layout.nFields = nPick == 0 ? -1 : nPick == 1 ? rnd.Int(0, nTable) : nTable;
        layout.nRqFields = rnd.Int(-1, layout.nFields + 1);
        if (layout.nSize == 0)
            layout.nSize = 1;
        schema.arrLayouts.push_back(layout);
    }
    return schema;
}

std::string RandomValue(CRandom& rnd)
{
    static const char* const s_values[] = {"0",     "17",    "-42",  "0x1F", "017",   "2147483648", "-9999999999",
                                           "12abc", "1.5",   ".5",   "5.",   "2.5e3", "1e400",      "-1e-400",
                                           "inf",   "nan",   "0x1A", " 7 ",  "\"3\"", "\"quoted\"", "\"\"",
                                           "abc",   "Valve", "+3",   "-0",   "1e",    "4.94e-324",  "123456789012"};
    if (rnd.Int(0, 2) == 0)
        return rnd.Text("abcdefXYZ 0123456789.-", 20);
    if (rnd.Int(0, 4) == 0)
        return rnd.Text("abcXYZ 0189.-;,|\t", 72);
    // Digits and points of the lengths a number is read in words at, and the bytes around them.
    if (rnd.Int(0, 3) == 0)
        return rnd.Text("-+", 1) + rnd.Text("0123456789.", 18) + rnd.Text("e5x", 1);
    return rnd.Pick(s_values);
}

std::string RandomFile(CRandom& rnd, const SCHEMA& schema)
{
    std::string strFile;
    const char chSep = schema.pszSeps[0];
    const int nLines = rnd.Int(0, 40);
    for (int nLine = 0; nLine < nLines; ++nLine) {
        const int nKind = rnd.Int(0, 19);
        if (nKind == 0) {
            strFile += "\r\n";
            continue;
        }
        if (nKind == 1 && schema.pszComment && *schema.pszComment) {
            strFile += std::string(schema.pszComment) + " a comment\n";
            continue;
        }
        const LAYOUT& layout =
            schema.arrLayouts[static_cast<size_t>(rnd.Int(0, static_cast<int>(schema.arrLayouts.size()) - 1))];
        if (schema.bKeyword)
            strFile += (nKind == 2 ? std::string("KZ") : layout.strKeyword) + chSep;
        const int nCount = layout.nFields < 0 ? rnd.Int(0, 3) : rnd.Int(layout.nRqFields - 1, layout.nFields + 1);
        for (int i = 0; i < nCount; ++i)
            strFile += RandomValue(rnd) + chSep;
        strFile += rnd.Int(0, 1) ? "\r\n" : "\n";
    }
    return strFile;
}

// Everything a read of the file came to on one database.
struct READ_RESULT {
    std::vector<std::string> arrEvents;  // per ReadRecord: result, type, or the error thrown
    std::vector<std::vector<std::vector<unsigned char>>> arrRecs;
    std::vector<std::vector<unsigned char>> arrWork;
    std::vector<std::pair<std::string, int>> arrReports;
    std::vector<std::string> arrReasons;
};

READ_RESULT ReadAll(CLayoutDb& db, const std::string& strPath, CRandom& rnd)
{
    testutil::CProgramErrorRecorder errors;
    READ_RESULT r;
    if (!db.Open(strPath.c_str())) {
        r.arrEvents.push_back("not opened");
        return r;
    }
    for (;;) {
        int nType = -7;
        const int bAdd = rnd.Int(0, 4) != 0;
        try {
            const int nResult = db.ReadRecord(nType, bAdd);
            r.arrEvents.push_back(std::to_string(nResult) + " type " + std::to_string(nType));
            if (!nResult)
                break;
        } catch (CTextDbException* e) {
            r.arrEvents.push_back("error " + std::to_string(e->m_nError) + " line " + std::to_string(e->m_nLine) +
                                  " '" + std::string(e->m_strText) + "' in " + std::string(e->m_strFile) + " type " +
                                  std::to_string(nType));
            e->Delete();
        }
    }
    db.Close();
    for (size_t n = 0; n < db.Defs(); ++n) {
        r.arrRecs.push_back(db.Def(n).m_arrRecs);
        r.arrWork.push_back(db.Def(n).m_arrWork);
    }
    r.arrReports = errors.Reports();
    r.arrReasons = errors.Reasons();
    return r;
}

// Everything a write came to: Store's result and bytes, then a writer's answer record by record.
struct WRITE_RESULT {
    int nStored = -1;
    std::string strBytes;
    std::vector<std::string> arrAnswers;
    std::vector<std::pair<std::string, int>> arrReports;
    std::vector<std::string> arrReasons;
};

class CStringSink : public CWriterSink {
public:
    void Write(const char* pch, size_t nCount) override { m_str.append(pch, nCount); }
    std::string m_str;
};

WRITE_RESULT WriteAll(CLayoutDb& db, const std::string& strPath, unsigned nSeed)
{
    testutil::CProgramErrorRecorder errors;
    WRITE_RESULT w;
    w.nStored = db.Store(strPath.c_str());
    w.strBytes = testutil::ReadFile(strPath);
    CRandom rnd(nSeed);
    CStringSink sink;
    CRecordWriter writer;
    writer.Open(db, sink);
    static const char* const s_comments[] = {nullptr, "; note", "// note", "# note", " x"};
    for (size_t n = 0; n < db.Defs(); ++n)
        for (int nRec = 0; nRec <= static_cast<int>(db.Def(n).m_arrRecs.size()); ++nRec) {
            const int nValues = rnd.Int(-1, 7);
            const char* pszComment = rnd.Pick(s_comments);
            const int nResult = writer.WriteRecord(static_cast<int>(n), nRec, nValues, pszComment);
            w.arrAnswers.push_back(std::to_string(nResult) + " " + writer.ErrorText() + " rec " +
                                   std::to_string(writer.ErrorRecord()) + " field " +
                                   std::to_string(writer.ErrorField()));
        }
    writer.Commit();
    w.arrAnswers.push_back(sink.m_str);
    w.arrReports = errors.Reports();
    w.arrReasons = errors.Reasons();
    return w;
}

// Puts bytes that need care into the string fields of some records: quotes, separators, the
// marker's bytes, blanks, line feeds.
void Spoil(CLayoutDb& db, CRandom& rnd)
{
    for (size_t n = 0; n < db.Defs(); ++n)
        for (std::vector<unsigned char>& rec : db.Def(n).m_arrRecs) {
            if (rnd.Int(0, 3) != 0)
                continue;
            for (const MEMODB_REC& field : db.Def(n).m_layout.arrFields) {
                if (field.nType != MEMODB_STRING || field.nSize < 2 || rnd.Int(0, 1) == 0)
                    continue;
                const std::string str = rnd.Text("a\" ,;|\t#/\n", field.nSize - 1);
                std::memset(rec.data() + field.nOffset, 0, static_cast<size_t>(field.nSize));
                std::memcpy(rec.data() + field.nOffset, str.data(), str.size());
            }
        }
}

class TypedBindingTest : public CTextDbTest {};

TEST_F(TypedBindingTest, BoundAndVirtualHostsAgreeOnRandomSchemasAndFiles)
{
    // What the seeds came to, so that a generator that stopped reaching a path shows.
    size_t nRecords = 0, nErrors = 0, nStored = 0, nRefused = 0;
    for (unsigned nSeed = 1; nSeed <= 400; ++nSeed) {
        SCOPED_TRACE("seed " + std::to_string(nSeed));
        CRandom rnd(nSeed);
        SCHEMA schema = RandomSchema(rnd);
        for (LAYOUT& layout : schema.arrLayouts)
            PointNames(layout);
        const std::string strPath = Write("in" + std::to_string(nSeed) + ".txt", RandomFile(rnd, schema));
        CLayoutDb dbVirtual(schema, false);
        CLayoutDb dbTyped(schema, true);
        const unsigned nReadSeed = nSeed * 7919u;
        CRandom rndVirtual(nReadSeed), rndTyped(nReadSeed);
        const READ_RESULT rv = ReadAll(dbVirtual, strPath, rndVirtual);
        const READ_RESULT rt = ReadAll(dbTyped, strPath, rndTyped);
        ASSERT_EQ(rv.arrEvents, rt.arrEvents);
        ASSERT_EQ(rv.arrRecs, rt.arrRecs);
        ASSERT_EQ(rv.arrWork, rt.arrWork);
        ASSERT_EQ(rv.arrReports, rt.arrReports);
        ASSERT_EQ(rv.arrReasons, rt.arrReasons);

        CRandom rndSpoilV(nSeed), rndSpoilT(nSeed);
        Spoil(dbVirtual, rndSpoilV);
        Spoil(dbTyped, rndSpoilT);
        const WRITE_RESULT wv = WriteAll(dbVirtual, Path("v" + std::to_string(nSeed) + ".txt"), nSeed);
        const WRITE_RESULT wt = WriteAll(dbTyped, Path("t" + std::to_string(nSeed) + ".txt"), nSeed);
        ASSERT_EQ(wv.nStored, wt.nStored);
        ASSERT_EQ(wv.strBytes, wt.strBytes);
        ASSERT_EQ(wv.arrAnswers, wt.arrAnswers);
        ASSERT_EQ(wv.arrReports, wt.arrReports);
        ASSERT_EQ(wv.arrReasons, wt.arrReasons);

        // The bound host was asked for no value: each definition's count is within its table.
        for (size_t n = 0; n < dbTyped.Defs(); ++n) {
            EXPECT_EQ(dbTyped.Def(n).m_nVirtualCalls, 0) << "definition " << n;
            nRecords += dbTyped.Def(n).m_arrRecs.size();
        }
        for (const std::string& strEvent : rt.arrEvents)
            nErrors += strEvent.compare(0, 5, "error") == 0;
        (wt.nStored == 1 ? nStored : nRefused) += 1;
    }
    EXPECT_GT(nRecords, 1000u);
    EXPECT_GT(nErrors, 100u);
    EXPECT_GT(nStored, 50u);
    EXPECT_GT(nRefused, 50u);
}

// A text longer than its string field is cut and reported the same way on both paths, with the
// field's name and the lengths.
TEST_F(TypedBindingTest, CutTextIsReportedAsTheAccessorReportsIt)
{
    SCHEMA schema{1, ",", ";", {}};
    LAYOUT layout{"T", {"Name"}, {{nullptr, MEMODB_STRING, 4, 0}}, 1, 1, 4};
    schema.arrLayouts.push_back(layout);
    PointNames(schema.arrLayouts[0]);
    const std::string strPath = Write("cut.txt", "T,\"abcdef\",\n");
    for (bool bBind : {false, true}) {
        SCOPED_TRACE(bBind ? "bound" : "virtual");
        CLayoutDb db(schema, bBind);
        testutil::CProgramErrorRecorder errors;
        ASSERT_EQ(db.Load(strPath.c_str()), 1);
        ASSERT_EQ(db.Def(0).m_arrRecs.size(), 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(db.Def(0).m_arrRecs[0].data()), 3), "abc");
        ASSERT_EQ(errors.Reasons().size(), 1u);
        EXPECT_EQ(errors.Reasons()[0], "text of 6 bytes cut to the 3 that string field 'Name' holds");
    }
}

// A definition whose count outgrows its table after binding takes the virtual calls for those
// lines and records instead of reading past the table.
TEST_F(TypedBindingTest, CountAboveTheTableTakesTheVirtualCalls)
{
    SCHEMA schema{1, ",", ";", {}};
    LAYOUT layout{"P", {"A", "B"}, {{nullptr, MEMODB_INT, 0, 0}, {nullptr, MEMODB_INT, 0, 4}}, 1, 0, 8};
    schema.arrLayouts.push_back(layout);
    PointNames(schema.arrLayouts[0]);
    const std::string strPath = Write("grow.txt", "P,5,\n");
    CLayoutDb db(schema, true);
    ASSERT_EQ(db.Load(strPath.c_str()), 1);
    EXPECT_EQ(db.Def(0).m_nVirtualCalls, 0);
    // Three fields over a table of two: the host answers, and field 2 is its neutral text.
    db.Def(0).SetCount(3);
    testutil::CProgramErrorRecorder errors;
    ASSERT_EQ(db.Store(Path("grow-out.txt").c_str()), 1);
    EXPECT_EQ(Read(Path("grow-out.txt")), "P,5,0,,\r\n");
    EXPECT_GT(db.Def(0).m_nVirtualCalls, 0);
}

// Binding checks the table once: a field of a type without conversion, or a null record, leaves
// the definition on the virtual calls.
TEST_F(TypedBindingTest, TableWithoutConversionIsRefused)
{
    static const MEMODB_REC s_bad[] = {{"A", MEMODB_INT, 0, 0}, {"B", MEMODB_NONE, 0, 4}};
    static const MEMODB_REC s_negative[] = {{"A", MEMODB_INT, 0, -4}};
    static const MEMODB_REC s_good[] = {{"A", MEMODB_INT, 0, 0}};
    struct CASE {
        const MEMODB_REC* pFields;
        int nFields;
        bool bWork;
        size_t nReports;
    };
    const CASE s_cases[] = {{s_bad, 2, true, 1},
                            {s_negative, 1, true, 1},
                            {s_good, 1, false, 0},
                            {s_good, 0, true, 0},
                            {nullptr, 1, true, 0}};
    for (const CASE& c : s_cases) {
        struct CProbe : CRecDefIntf {
            CProbe(const MEMODB_REC* pFields, int nFields, bool bWork)
            {
                m_strKeyword = "A";
                m_nFields = 1;
                BindRecords(pFields, nFields, bWork ? &m_nWork : nullptr);
            }
            void SetField(int, const char*) override { ++m_nSetField; }
            int m_nWork = 0;
            int m_nSetField = 0;
        };
        testutil::CProgramErrorRecorder errors;
        CProbe probe(c.pFields, c.nFields, c.bWork);
        EXPECT_EQ(errors.Count(), c.nReports);
        textdbtest::CTestDb db;
        db.Add(&probe);
        ASSERT_EQ(db.Load(Write("probe.txt", "A,12,\n").c_str()), 1);
        EXPECT_EQ(probe.m_nSetField, 1);
        EXPECT_EQ(probe.m_nWork, 0);
    }
}

// A line longer than the writer's piece goes to the file in pieces; a byte that needs care at its
// end, after the plain start already went out, is met the same way on both paths.
TEST_F(TypedBindingTest, LongLinesAgree)
{
    SCHEMA schema{1, ",", ";", {}};
    const int32_t nText = 600000;
    LAYOUT layout{"L",
                  {"A", "B", "C"},
                  {{nullptr, MEMODB_STRING, nText, 0},
                   {nullptr, MEMODB_INT, 0, nText},
                   {nullptr, MEMODB_STRING, nText, nText + 4}},
                  3,
                  3,
                  2 * static_cast<size_t>(nText) + 4};
    schema.arrLayouts.push_back(layout);
    PointNames(schema.arrLayouts[0]);
    const std::string strLong(static_cast<size_t>(nText) - 1, 'x');
    const char* const s_tails[] = {"plain", "say \"x\",", "a; comment", "new\nline"};
    for (const char* pszTail : s_tails) {
        SCOPED_TRACE(pszTail);
        std::vector<WRITE_RESULT> arrResults;
        for (bool bBind : {false, true}) {
            CLayoutDb db(schema, bBind);
            std::vector<unsigned char> rec(layout.nSize, 0);
            std::memcpy(rec.data(), strLong.data(), strLong.size());
            const int nValue = 7;
            std::memcpy(rec.data() + nText, &nValue, sizeof nValue);
            std::memcpy(rec.data() + nText + 4, strLong.data(), strLong.size() - std::strlen(pszTail));
            std::memcpy(rec.data() + nText + 4 + strLong.size() - std::strlen(pszTail), pszTail, std::strlen(pszTail));
            db.Def(0).m_arrRecs.push_back(rec);
            arrResults.push_back(WriteAll(db, Path(bBind ? "long-t.txt" : "long-v.txt"), 5));
            if (bBind) {
                EXPECT_EQ(db.Def(0).m_nVirtualCalls, 0);
            }
        }
        EXPECT_EQ(arrResults[0].nStored, arrResults[1].nStored);
        EXPECT_TRUE(arrResults[0].strBytes == arrResults[1].strBytes);
        EXPECT_EQ(arrResults[0].arrAnswers, arrResults[1].arrAnswers);
        EXPECT_EQ(arrResults[0].arrReasons, arrResults[1].arrReasons);
        // The plain tail is written, the line feed refused, by both.
        if (std::strcmp(pszTail, "plain") == 0) {
            EXPECT_EQ(arrResults[1].nStored, 1);
            // Read back, the line of over 1 MiB keeps its tokens as offsets: both paths agree
            // on it too, and give the record written.
            std::vector<READ_RESULT> arrReads;
            for (bool bBind : {false, true}) {
                CLayoutDb db(schema, bBind);
                CRandom rnd(9);
                arrReads.push_back(ReadAll(db, Path("long-t.txt"), rnd));
            }
            EXPECT_EQ(arrReads[0].arrEvents, arrReads[1].arrEvents);
            EXPECT_TRUE(arrReads[0].arrRecs == arrReads[1].arrRecs);
            EXPECT_EQ(arrReads[0].arrReasons, arrReads[1].arrReasons);
            EXPECT_TRUE(arrReads[0].arrWork == arrReads[1].arrWork);
            // The working record holds the line read, whether or not it was added.
            ASSERT_EQ(arrReads[1].arrWork.size(), 1u);
            const std::vector<unsigned char>& work = arrReads[1].arrWork[0];
            int nRead = 0;
            std::memcpy(&nRead, work.data() + nText, sizeof nRead);
            EXPECT_EQ(nRead, 7);
            EXPECT_EQ(std::memcmp(work.data(), strLong.data(), strLong.size()), 0);
        }
        if (std::strchr(pszTail, '\n')) {
            EXPECT_EQ(arrResults[1].nStored, 0);
        }
    }
}

// A copy of a bound definition reads through its own virtual calls, never into the original's
// working record.
TEST_F(TypedBindingTest, CopyIsNotBound)
{
    SCHEMA schema{1, ",", ";", {}};
    LAYOUT layout{"C", {"A"}, {{nullptr, MEMODB_INT, 0, 0}}, 1, 1, 4};
    PointNames(layout);
    CLayoutDef original(layout, true);
    CLayoutDef copy(original);
    textdbtest::CTestDb db;
    db.Add(&copy);
    ASSERT_EQ(db.Load(Write("copy.txt", "C,9,\n").c_str()), 1);
    EXPECT_EQ(copy.m_nVirtualCalls, 1);
    EXPECT_EQ(original.m_arrWork, std::vector<unsigned char>(4, 0));
    ASSERT_EQ(copy.m_arrRecs.size(), 1u);
    EXPECT_EQ(copy.m_arrRecs[0][0], 9);
}

}  // namespace

// A bound definition whose Clean calls back into its database (reads the next record, opens or
// loads another file, closes) still gets the values of the line it was handed, as the virtual
// calls do: the reader has moved on, and the line's texts are read from where the hold kept them.
TEST_F(TypedBindingTest, CleanThatReentersStillGetsItsOwnLine)
{
    class CReenteringDef : public CLayoutDef {
    public:
        using CLayoutDef::CLayoutDef;
        void Clean() override
        {
            CLayoutDef::Clean();
            const int nAction = m_nAction;
            m_nAction = 0;  // once
            int nType = -1;
            if (nAction == 1)
                m_pDb->ReadRecord(nType, 1);
            else if (nAction == 2)
                m_pDb->Open(m_strOther.c_str());
            else if (nAction == 3)
                m_pDb->Load(m_strOther.c_str());
            else if (nAction == 4)
                m_pDb->Close();
            // What the nested reads left in the working record is not this line's.
            std::fill(m_arrWork.begin(), m_arrWork.end(), 0xEE);
        }
        CTextDb* m_pDb = nullptr;
        int m_nAction = 0;
        std::string m_strOther;
    };
    class CReenteringDb : public CTextDb {
    public:
        explicit CReenteringDb(CReenteringDef& def) : m_def(def) {}
        CReenteringDef& m_def;

    protected:
        void Init() override
        {
            m_arrRecDefs.Add(&m_def);
            m_nRecTypes = 1;
            m_bKeyword = 1;
            m_pszSeps = ",";
        }
    };
    LAYOUT layout{"K",
                  {"N", "D", "S"},
                  {{nullptr, MEMODB_INT, 0, 0}, {nullptr, MEMODB_DOUBLE, 0, 4}, {nullptr, MEMODB_STRING, 30, 12}},
                  3,
                  3,
                  42};
    PointNames(layout);
    const std::string strMain = Write("main.txt", "K,12345678,-75.0063510831,\"first line's text\",\n"
                                                  "K,87654321,19436825603.5,\"the second line\",\n");
    const std::string strOther = Write("other.txt", "K,-7,1.25e+12,\"other file, its only line\",\n");
    for (int nAction = 1; nAction <= 4; ++nAction) {
        SCOPED_TRACE("action " + std::to_string(nAction));
        std::vector<std::vector<std::vector<unsigned char>>> arrRecs;
        for (bool bBind : {false, true}) {
            CReenteringDef def(layout, bBind);
            CReenteringDb db(def);
            def.m_pDb = &db;
            def.m_nAction = nAction;
            def.m_strOther = strOther;
            ASSERT_EQ(db.Load(strMain.c_str()), 1);
            arrRecs.push_back(def.m_arrRecs);
        }
        EXPECT_EQ(arrRecs[0], arrRecs[1]);
        // A nested read or load adds its record before the interrupted line's; after a nested
        // Open the other file's record comes after it.
        ASSERT_FALSE(arrRecs[1].empty());
        const std::vector<unsigned char>& rec = nAction == 1 || nAction == 3 ? arrRecs[1].back() : arrRecs[1].front();
        int nValue;
        double dValue;
        std::memcpy(&nValue, rec.data(), sizeof nValue);
        std::memcpy(&dValue, rec.data() + 4, sizeof dValue);
        EXPECT_EQ(nValue, 12345678);
        EXPECT_EQ(dValue, -75.0063510831);
        EXPECT_STREQ(reinterpret_cast<const char*>(rec.data() + 12), "first line's text");
    }
}

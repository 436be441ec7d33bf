// Store's rule: what it writes reads back as the values it was given (a text exactly, any other
// value up to blanks at its ends and one pair of quotes around it), or it refuses with a reason
// and the target stays as it was. Where the plain written form reads back, the bytes are that
// form, so files that always read back are written as they always were.
#include <testutil/SchemaHost.h>
#include <testutil/TestUtil.h>

#include <OrvTextDb/TextDb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using robust::CSchemaDb;
using robust::DEF_DESC;
using robust::RECORD;

struct SCHEMA {
    bool bKeyword;
    const char* pszSeps;
    const char* pszComment;  // null: none
    MemoDbType nType;
};

std::string Describe(const SCHEMA& s)
{
    std::string str = s.bKeyword ? "keywords" : "no keywords";
    str += ", seps '" + std::string(s.pszSeps) + "'";
    str += s.pszComment ? ", marker '" + std::string(s.pszComment) + "'" : ", no marker";
    str += s.nType == MEMODB_STRING ? ", text fields" : ", int fields";
    return str;
}

// The line the format gives for the record before any choice of form: prefix, each value
// (quoted when a text) and the first separator, CR LF.
std::string PlainForm(const SCHEMA& s, const std::vector<RECORD>& arrRecs)
{
    std::string strOut;
    for (const RECORD& rec : arrRecs) {
        if (s.bKeyword)
            strOut += std::string("R") + s.pszSeps[0];
        for (const std::string& strValue : rec) {
            if (s.nType == MEMODB_STRING)
                strOut += '"' + strValue + '"';
            else
                strOut += strValue;
            strOut += s.pszSeps[0];
        }
        strOut += "\r\n";
    }
    return strOut;
}

// The text records of a schema of text fields as a bound definition keeps them: three string
// fields of nField bytes each, converted and formatted by the engine. It overrides none of the
// operations that the binding skips, so a value that took the virtual calls would be lost.
class CBoundTextDef : public CRecDefIntf {
public:
    explicit CBoundTextDef(size_t nField) : m_nField(nField), m_arrWork(3 * nField, 0)
    {
        for (int i = 0; i < 3; ++i)
            m_arrFields[i] = {s_arrNames[i], MEMODB_STRING, static_cast<int32_t>(nField),
                              static_cast<int32_t>(static_cast<size_t>(i) * nField)};
        m_strKeyword = "R";
        m_nFields = 3;
        SetNumRqFields(3);
        BindRecords(m_arrFields, 3, m_arrWork.data());
    }
    CBoundTextDef(const CBoundTextDef&) = delete;
    CBoundTextDef& operator=(const CBoundTextDef&) = delete;

    void* RecPtr(int nRec) override
    {
        return nRec >= 0 && static_cast<size_t>(nRec) < m_arrRecs.size() ? m_arrRecs[static_cast<size_t>(nRec)].data()
                                                                         : nullptr;
    }
    unsigned long NumRecs() override { return static_cast<unsigned long>(m_arrRecs.size()); }
    void AddRec() override { m_arrRecs.push_back(m_arrWork); }
    void Clean() override { std::fill(m_arrWork.begin(), m_arrWork.end(), 0); }
    const char* FieldName(unsigned short nField) override { return nField < 3 ? s_arrNames[nField] : nullptr; }

    void SetTexts(const std::vector<RECORD>& arrRecs)
    {
        for (const RECORD& rec : arrRecs) {
            std::vector<char> bytes(3 * m_nField, 0);
            for (size_t i = 0; i < 3 && i < rec.size(); ++i)
                std::memcpy(bytes.data() + i * m_nField, rec[i].data(), std::min(rec[i].size(), m_nField - 1));
            m_arrRecs.push_back(bytes);
        }
    }
    std::vector<RECORD> Texts() const
    {
        std::vector<RECORD> arrTexts;
        for (const std::vector<char>& bytes : m_arrRecs) {
            RECORD rec;
            for (size_t i = 0; i < 3; ++i)
                rec.push_back(std::string(bytes.data() + i * m_nField, strnlen(bytes.data() + i * m_nField, m_nField)));
            arrTexts.push_back(rec);
        }
        return arrTexts;
    }

private:
    static constexpr const char* s_arrNames[3] = {"field0", "field1", "field2"};
    size_t m_nField;
    MEMODB_REC m_arrFields[3];
    std::vector<char> m_arrWork;
    std::vector<std::vector<char>> m_arrRecs;
};

// A database of one bound text definition, as CSchemaDb sets up the schema.
class CBoundTextDb : public CTextDb {
public:
    CBoundTextDb(const SCHEMA& s, size_t nField) : m_schema(s), m_def(nField) {}
    CBoundTextDef& Def() { return m_def; }

protected:
    void Init() override
    {
        m_arrRecDefs.Add(&m_def);
        m_nRecTypes = 1;
        m_bKeyword = m_schema.bKeyword;
        m_pszSeps = m_schema.pszSeps;
        m_pszComment = m_schema.pszComment;
    }

private:
    const SCHEMA& m_schema;
    CBoundTextDef m_def;
};

// Run with the text host (false) and, for the schemas of text fields, with a bound host (true).
class StoreFidelityTest : public ::testing::TestWithParam<bool> {
protected:
    // Every value required: a value the line leaves out counts as lost, not as read back empty.
    std::vector<DEF_DESC> Defs(const SCHEMA& s) const { return {{"R", 3, 3, s.nType}}; }

    bool Bound(const SCHEMA& s) const { return GetParam() && s.nType == MEMODB_STRING; }

    // Loads strPath with the schema; false when it does not load. rArrRecs gets the records.
    bool LoadAs(const SCHEMA& s, const std::string& strPath, std::vector<RECORD>& rArrRecs)
    {
        CSchemaDb db(s.bKeyword, s.pszSeps, s.pszComment, Defs(s));
        CBoundTextDb dbBound(s, m_nField);
        try {
            if ((Bound(s) ? dbBound.Load(strPath.c_str()) : db.Load(strPath.c_str())) != 1)
                return false;
        } catch (CTextDbException* pErr) {
            pErr->Delete();
            return false;
        }
        rArrRecs = Bound(s) ? dbBound.Def().Texts() : db.Def(0).m_arrRecs;
        return true;
    }

    bool SameRecords(const SCHEMA& s, const std::vector<RECORD>& arrWas, const std::vector<RECORD>& arrNow)
    {
        if (arrWas.size() != arrNow.size())
            return false;
        for (size_t i = 0; i < arrWas.size(); ++i) {
            if (arrWas[i].size() != arrNow[i].size())
                return false;
            for (size_t j = 0; j < arrWas[i].size(); ++j)
                if (!testutil::ReadsBackAs(arrWas[i][j], arrNow[i][j], s.nType == MEMODB_STRING))
                    return false;
        }
        return true;
    }

    // Stores the records over an old target and checks the rule. Returns Store's result.
    int CheckStore(const SCHEMA& s, const std::vector<RECORD>& arrRecs)
    {
        const std::string strTarget = m_dir.Path("target.txt");
        const std::string strOld = "old content\r\n";
        testutil::WriteFile(strTarget, strOld);
        // What the plain form would have given.
        const std::string strPlain = PlainForm(s, arrRecs);
        // Room in a bound field for any token of these lines, so that nothing read is cut.
        m_nField = strPlain.size() + 2;

        testutil::CProgramErrorRecorder reports;
        int nResult;
        if (Bound(s)) {
            CBoundTextDb db(s, m_nField);
            db.Def().SetTexts(arrRecs);
            nResult = db.Store(strTarget.c_str());
        } else {
            CSchemaDb db(s.bKeyword, s.pszSeps, s.pszComment, Defs(s));
            db.Def(0).m_arrRecs = arrRecs;
            nResult = db.Store(strTarget.c_str());
        }
        const std::string strWritten = testutil::ReadFile(strTarget);

        const std::string strPlainPath = m_dir.Path("plain.txt");
        testutil::WriteFile(strPlainPath, strPlain);
        std::vector<RECORD> arrPlain;
        const bool bPlainReadsBack = LoadAs(s, strPlainPath, arrPlain) && SameRecords(s, arrRecs, arrPlain);

        if (nResult == 0) {
            EXPECT_EQ(strWritten, strOld) << "a refusal changed the target";
            EXPECT_GT(reports.Take(), 0u) << "a refusal gave no reason";
            EXPECT_FALSE(bPlainReadsBack) << "refused a record whose plain form reads back";
        } else {
            EXPECT_EQ(nResult, 1);
            EXPECT_EQ(reports.Take(), 0u);
            std::vector<RECORD> arrNow;
            EXPECT_TRUE(LoadAs(s, strTarget, arrNow)) << "the stored file does not load:\n" << strWritten;
            EXPECT_TRUE(SameRecords(s, arrRecs, arrNow)) << "the stored file reads back otherwise:\n" << strWritten;
            if (bPlainReadsBack) {
                EXPECT_EQ(strWritten, strPlain) << "a file that read back was written differently";
            }
        }
        std::vector<std::string> arrNames = testutil::CTempDir::ListDir(m_dir.Path());
        std::sort(arrNames.begin(), arrNames.end());
        EXPECT_EQ(arrNames, (std::vector<std::string>{"plain.txt", "target.txt"})) << "a temporary stayed behind";
        return nResult;
    }

    testutil::CTempDir m_dir;
    size_t m_nField = 2;  // bytes of a bound host's string field
};

const SCHEMA SCHEMAS[] = {
    {true, ",", ";", MEMODB_STRING},  {true, ",", ";", MEMODB_INT},       {false, ",", ";", MEMODB_INT},
    {true, ",", nullptr, MEMODB_INT}, {true, " ", ";", MEMODB_INT},       {false, " ", "#", MEMODB_STRING},
    {true, "\t", "#", MEMODB_INT},    {false, "\t", nullptr, MEMODB_INT}, {true, ";,", "--", MEMODB_INT},
    {true, ", ", ";", MEMODB_STRING}, {false, " ,", ";", MEMODB_INT},     {true, "|\t", "//", MEMODB_STRING},
    {true, ",", ",,", MEMODB_INT},    {true, ",", "\"", MEMODB_INT},      {false, ",", "\",", MEMODB_INT},
    {true, ";", ";", MEMODB_INT},     {true, "|", "R", MEMODB_STRING},
};

const char* const TEXTS[] = {
    "",      " ",     "\t",   "  ",    "a,b",  "a;b",    ";",  "\"", "\"x",     "x\"",
    "\"q\"", " pad ", "a b",  "a\tb",  "\r",   "a\rb",   "--", "#x", "a//b",    "\xe9\xff",
    ",",     "|",     "x\",", "\" ,y", "\"\"", "a\" ,b", "R",  ",,", "\"a,b\"", "say \"hi\", then go",
};

// Every schema, keyword mode and field type against every troublesome text, standing first,
// inside and last in its line.
TEST_P(StoreFidelityTest, TroublesomeTextsReadBackOrAreRefused)
{
    for (const SCHEMA& s : SCHEMAS) {
        for (const char* pszText : TEXTS) {
            SCOPED_TRACE(Describe(s) + ", text '" + pszText + "'");
            CheckStore(s, {{pszText, "m", pszText}});
            CheckStore(s, {{"m", pszText, "m"}, {pszText, pszText, pszText}});
        }
    }
}

// A line longer than a piece of the output goes to the file in pieces while its values are
// plain: a troublesome value after such a piece must be checked, mended or refused as it is in
// a short line, the target untouched by a refusal.
TEST_P(StoreFidelityTest, TroublesomeTextsAfterALongPlainStartReadBackOrAreRefused)
{
    const std::string strLong(260 * 1024, 'x');
    for (const SCHEMA& s : SCHEMAS) {
        for (const char* pszText : TEXTS) {
            SCOPED_TRACE(Describe(s) + ", text '" + pszText + "' after a long value");
            CheckStore(s, {{strLong, "m", pszText}, {strLong, pszText, strLong}});
        }
    }
}

// The cases found wrong before: each stored with result 1 and read back otherwise.
TEST_P(StoreFidelityTest, KnownCorruptionsAreMendedOrRefused)
{
    struct CASE {
        const char* pszName;
        SCHEMA schema;
        RECORD rec;
        int nResult;
    };
    const CASE cases[] = {
        {"comment marker in a text", {true, ",", ";", MEMODB_STRING}, {"a;b", "c", "d"}, 0},
        {"comment marker in a number field", {true, ",", ";", MEMODB_INT}, {"a;b", "c", "d"}, 0},
        {"separator in a number field", {true, ",", ";", MEMODB_INT}, {"a,b", "c", "d"}, 1},
        {"lone quote in a number field", {true, ",", ";", MEMODB_INT}, {"\"x", "c", "d"}, 1},
        {"empty value between blanks", {true, " ", ";", MEMODB_INT}, {"1", "", "3"}, 1},
        {"blank value between tabs", {true, "\t", ";", MEMODB_INT}, {"1", " ", "3"}, 1},
        {"quote and separator in a text", {true, ",", ";", MEMODB_STRING}, {"say \"hi\", then", "b", "c"}, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(CheckStore(c.schema, {c.rec}), c.nResult);
    }
}

// Seeded random values over the same schemas, several records to a file.
TEST_P(StoreFidelityTest, RandomValuesReadBackOrAreRefused)
{
    std::mt19937 rng(20261225);
    const char ALPHABET[] = {'a', 'b', ' ', '\t', ',', ';', '"', '#', '\r', '-', '|', '/', '\xe9', 'R'};
    auto fnText = [&] {
        std::string str;
        for (int n = static_cast<int>(rng() % 7); n > 0; --n)
            str += ALPHABET[rng() % sizeof ALPHABET];
        return str;
    };
    for (int nRound = 0; nRound < 1500; ++nRound) {
        const SCHEMA& s = SCHEMAS[rng() % (sizeof SCHEMAS / sizeof SCHEMAS[0])];
        std::vector<RECORD> arrRecs;
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n)
            arrRecs.push_back({fnText(), fnText(), fnText()});
        SCOPED_TRACE("round " + std::to_string(nRound) + ": " + Describe(s));
        CheckStore(s, arrRecs);
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, StoreFidelityTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Bound" : "Text"; });

}  // namespace

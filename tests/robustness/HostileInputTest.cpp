// Hostile input: random bytes, NUL bytes inside lines, lines of 64 MB, millions of separators,
// unterminated quotes, a comment marker longer than the line, CR without LF, and a file that
// grows while it is read. Each is read without a crash, with the records or the exception that
// the format gives for it.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

using robust::CSchemaDb;
using robust::DEF_DESC;
using robust::ItemFileText;
using robust::ItemRecords;
using robust::RECORD;
using testutil::CProgramErrorRecorder;
using testutil::CTempDir;
using testutil::WriteFile;

namespace {

const size_t MB = 1024 * 1024;

// The usual ITEM/NOTE schema, but with a comment marker longer than any line below.
std::unique_ptr<CSchemaDb> MakeLongMarkerDb()
{
    return std::make_unique<CSchemaDb>(
        true, ",", ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;",
        std::vector<DEF_DESC>{{"ITEM", 3, 1, MEMODB_STRING}, {"NOTE", 1, 1, MEMODB_STRING}});
}

// Keywords off, blanks as separators, a definition that takes any number of values and ignores them.
std::unique_ptr<CSchemaDb> MakeBlankDb()
{
    return std::make_unique<CSchemaDb>(false, " \t", "#", std::vector<DEF_DESC>{{"", 2, 1, MEMODB_STRING}});
}

std::unique_ptr<CSchemaDb> MakeAnyCountDb()
{
    return std::make_unique<CSchemaDb>(false, ",", nullptr, std::vector<DEF_DESC>{{"", -1, 0, MEMODB_STRING}});
}

struct HOSTILE_CASE {
    const char* pszName;
    std::string (*pfnBytes)();
    std::unique_ptr<CSchemaDb> (*pfnDb)();
    std::vector<RECORD> (*pfnItems)();  // what the first definition holds after reading to the end
    int nError;                         // TDBERR_NONE: no error; otherwise the first error thrown
    int nLine;                          // its line
    std::string (*pfnText)();           // its text
    int nRecords;                       // record lines read in all, the bad ones not counted
};

// The bytes of a literal, NULs inside it included.
template <size_t N>
std::string Lit(const char (&sz)[N])
{
    return std::string(sz, N - 1);
}

std::string Repeat(const std::string& str, size_t n)
{
    std::string out;
    out.reserve(str.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += str;
    return out;
}

typedef std::vector<RECORD> RECORDS;

std::vector<HOSTILE_CASE> MakeCases()
{
    auto None = [] { return RECORDS{}; };
    auto Empty = [] { return std::string(); };
    std::vector<HOSTILE_CASE> cases;
    cases.push_back({"NUL inside a quoted value ends the line's text there",
                     [] { return Lit("ITEM,\"a\0b\",\"c\",\r\nITEM,\"d\",\r\n"); }, robust::MakeItemDb,
                     [] {
                         return RECORDS{{"a", "", ""}, {"d", "", ""}};
                     },
                     TDBERR_NONE, 0, Empty, 2});
    cases.push_back({"NUL at the start of a line makes it empty",
                     [] { return Lit("\0ITEM,\"x\",\r\nITEM,\"y\",\r\n"); }, robust::MakeItemDb,
                     [] {
                         return RECORDS{{"y", "", ""}};
                     },
                     TDBERR_NONE, 0, Empty, 1});
    cases.push_back({"NUL after the keyword leaves the keyword alone, without its required value",
                     [] { return Lit("ITEM\0,\"x\",\r\n"); }, robust::MakeItemDb, None, TDBERR_MISSING, 1,
                     [] { return std::string("field0"); }, 0});
    cases.push_back({"64 MB value",
                     [] { return "ITEM,\"" + std::string(64 * MB, 'v') + "\",\"b\",\r\nNOTE,\"after\",\r\n"; },
                     robust::MakeItemDb,
                     [] {
                         return RECORDS{{std::string(64 * MB, 'v'), "b", ""}};
                     },
                     TDBERR_NONE, 0, Empty, 2});
    cases.push_back({"64 MB comment line, then a record without a line end",
                     [] { return ";" + std::string(64 * MB, 'c') + "\r\nITEM,\"last\","; }, robust::MakeItemDb,
                     [] {
                         return RECORDS{{"last", "", ""}};
                     },
                     TDBERR_NONE, 0, Empty, 1});
    cases.push_back({"64 MB keyword names no record type", [] { return std::string(64 * MB, 'K') + ",\"x\",\r\n"; },
                     robust::MakeItemDb, None, TDBERR_RECTYPE, 1, [] { return std::string(64 * MB, 'K'); }, 0});
    cases.push_back({"millions of separators exceed the field count",
                     [] { return "ITEM" + std::string(2 * MB, ',') + "\r\nITEM,\"ok\",\r\n"; }, robust::MakeItemDb,
                     [] {
                         return RECORDS{{"ok", "", ""}};
                     },
                     TDBERR_EXCEEDING, 1, Empty, 1});
    cases.push_back({"millions of separators on a definition that ignores its values",
                     [] { return std::string(2 * MB, ',') + "\r\n" + std::string(2 * MB, ','); }, MakeAnyCountDb, None,
                     TDBERR_NONE, 0, Empty, 2});
    cases.push_back({"millions of blank separators give no token",
                     [] { return std::string(4 * MB, ' ') + "\r\n" + std::string(MB, '\t') + "\r\nx y\r\n"; },
                     MakeBlankDb,
                     [] {
                         return RECORDS{{"x", "y"}};
                     },
                     TDBERR_NONE, 0, Empty, 1});
    cases.push_back({"unterminated quote runs to the end of the line",
                     [] { return Lit("ITEM,\"abc,def\r\nITEM,\"a\",\",\r\n"); }, robust::MakeItemDb,
                     [] {
                         return RECORDS{{"abc,def", "", ""}, {"a", ",", ""}};
                     },
                     TDBERR_NONE, 0, Empty, 2});
    cases.push_back({"unterminated quote on a keyword", [] { return Lit("\"ITEM,1,2\r\n"); }, robust::MakeItemDb, None,
                     TDBERR_RECTYPE, 1, [] { return std::string("ITEM,1,2"); }, 0});
    cases.push_back({"lone quote as the whole line", [] { return Lit("\"\r\n\"\"\r\n"); }, robust::MakeItemDb, None,
                     TDBERR_RECTYPE, 1, Empty, 0});
    cases.push_back({"comment marker longer than the line cuts nothing",
                     [] { return Lit("ITEM,\"a;b\",;\r\n;;;\r\nNOTE,\"n\",\r\n"); }, MakeLongMarkerDb,
                     [] {
                         return RECORDS{{"a;b", ";", ""}};
                     },
                     TDBERR_RECTYPE, 2, [] { return std::string(";;;"); }, 2});
    cases.push_back({"CR without LF stays inside the line", [] { return Lit("ITEM,\"a\",\rNOTE,\"b\",\r\n"); },
                     robust::MakeItemDb,
                     [] {
                         return RECORDS{{"a", "\rNOTE", "b"}};
                     },
                     TDBERR_NONE, 0, Empty, 1});
    cases.push_back({"CR CR LF leaves one CR in the line", [] { return Lit("ITEM,\"a\",\r\r\nITEM,\"b\",\r\n"); },
                     robust::MakeItemDb,
                     [] {
                         return RECORDS{{"a", "\r", ""}, {"b", "", ""}};
                     },
                     TDBERR_NONE, 0, Empty, 2});
    cases.push_back({"a file of CR-ended lines is one line", [] { return Repeat("ITEM,\"1\",\r", 100000) + "\n"; },
                     robust::MakeItemDb, None, TDBERR_EXCEEDING, 1, [] { return std::string("\rITEM"); }, 0});
    cases.push_back({"a million empty lines before a bad one are all counted",
                     [] { return Repeat("\r\n", 1000000) + Repeat("\n", 1000) + "BOGUS,\r\nITEM,\"z\",\r\n"; },
                     robust::MakeItemDb,
                     [] {
                         return RECORDS{{"z", "", ""}};
                     },
                     TDBERR_RECTYPE, 1001001, [] { return std::string("BOGUS"); }, 1});
    cases.push_back({"high bytes in a keyword", [] { return Lit("\xff\xfe\x80ITEM,\"v\",\r\nITEM,\"\xe9\",\r\n"); },
                     robust::MakeItemDb,
                     [] {
                         return RECORDS{{"\xe9", "", ""}};
                     },
                     TDBERR_RECTYPE, 1, [] { return std::string("\xff\xfe\x80ITEM"); }, 1});
    return cases;
}

class HostileInputTest : public ::testing::TestWithParam<size_t> {
protected:
    CTempDir m_dir;
    CProgramErrorRecorder m_reports;
};

const std::vector<HOSTILE_CASE>& Cases()
{
    static const std::vector<HOSTILE_CASE> s_cases = MakeCases();
    return s_cases;
}

const HOSTILE_CASE& Case(size_t n) { return Cases()[n]; }

// Reads the whole file record by record, going on after each bad line, and checks the first
// exception against the case.
TEST_P(HostileInputTest, ReadGivesTheRecordsOrTheError)
{
    const HOSTILE_CASE& c = Case(GetParam());
    SCOPED_TRACE(c.pszName);
    const std::string strPath = m_dir.Path("hostile.txt");
    WriteFile(strPath, c.pfnBytes());

    std::unique_ptr<CSchemaDb> pDb = c.pfnDb();
    ASSERT_EQ(pDb->Open(strPath.c_str()), 1);
    int nFirstError = TDBERR_NONE;
    int nFirstLine = 0;
    std::string strFirstText;
    int nRecords = 0;
    for (bool bDone = false; !bDone;) {
        try {
            int nType = 0;
            while (pDb->ReadRecord(nType, 1))
                ++nRecords;
            bDone = true;
        } catch (CTextDbException* pErr) {
            if (nFirstError == TDBERR_NONE) {
                nFirstError = pErr->m_nError;
                nFirstLine = pErr->m_nLine;
                strFirstText = pErr->m_strText.Str();
            }
            pErr->Delete();
        }
    }
    pDb->Close();
    EXPECT_EQ(nFirstError, c.nError);
    EXPECT_EQ(nFirstLine, c.nLine);
    // Texts of megabytes print badly; compare sizes first.
    const std::string strText = c.pfnText();
    EXPECT_EQ(strFirstText.size(), strText.size());
    EXPECT_TRUE(strFirstText == strText) << strFirstText.substr(0, 40);
    EXPECT_EQ(nRecords, c.nRecords);
    const std::vector<RECORD>& recs = pDb->Def(0).m_arrRecs;
    const std::vector<RECORD> items = c.pfnItems();
    ASSERT_EQ(recs.size(), items.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        ASSERT_EQ(recs[i].size(), items[i].size());
        for (size_t f = 0; f < recs[i].size(); ++f)
            EXPECT_TRUE(recs[i][f] == items[i][f])
                << "record " << i << " field " << f << ": " << recs[i][f].substr(0, 40);
    }
    EXPECT_EQ(m_reports.Count(), 0u);
}

std::string CaseName(const ::testing::TestParamInfo<size_t>& param)
{
    std::string strName = std::to_string(param.param) + "_";
    for (const char* p = Case(param.param).pszName; *p; ++p)
        strName += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return strName;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::Range(size_t(0), Cases().size()), CaseName);

// Random bytes under every schema: reading ends, each bad line is reported once with a line
// inside the file, and every record holds exactly its definition's fields.
TEST(HostileRandomTest, RandomBytesAreReadOrRejectedLineByLine)
{
    CTempDir dir;
    CProgramErrorRecorder reports;
    const std::string strPath = dir.Path("random.txt");
    std::mt19937 rng(4242);
    std::unique_ptr<CSchemaDb> (*const SCHEMAS[])() = {robust::MakeItemDb, MakeBlankDb, MakeAnyCountDb,
                                                       MakeLongMarkerDb};
    for (int nRound = 0; nRound < 8; ++nRound) {
        // Half the rounds lean towards the characters that matter to the reader.
        const char SPECIAL[] = {',', '"', ';', '\r', '\n', ' ', '\t', '\0', 'I', 'T', 'E', 'M'};
        std::string strBytes(256 * 1024, '\0');
        for (char& ch : strBytes)
            ch = nRound % 2 ? SPECIAL[rng() % sizeof SPECIAL] : static_cast<char>(rng());
        WriteFile(strPath, strBytes);
        const int nLines = static_cast<int>(std::count(strBytes.begin(), strBytes.end(), '\n')) + 1;
        for (auto pfnDb : SCHEMAS) {
            SCOPED_TRACE("round " + std::to_string(nRound));
            std::unique_ptr<CSchemaDb> pDb = pfnDb();
            ASSERT_EQ(pDb->Open(strPath.c_str()), 1);
            int nLastLine = 0;
            for (bool bDone = false; !bDone;) {
                try {
                    int nType = 0;
                    while (pDb->ReadRecord(nType, 1))
                        ASSERT_TRUE(nType >= 0 && nType < pDb->RecTypes());
                    bDone = true;
                } catch (CTextDbException* pErr) {
                    EXPECT_GT(pErr->m_nLine, nLastLine);
                    EXPECT_LE(pErr->m_nLine, nLines);
                    nLastLine = pErr->m_nLine;
                    pErr->Delete();
                }
            }
            pDb->Close();
            for (size_t nDef = 0; nDef < pDb->NumDefs(); ++nDef)
                for (const RECORD& rec : pDb->Def(nDef).m_arrRecs)
                    ASSERT_EQ(static_cast<int>(rec.size()), pDb->Def(nDef).NumFields());
        }
    }
    EXPECT_EQ(reports.Count(), 0u);
}

// A file that grows while it is open: lines appended before the reader reaches the end are read
// like the others, and so are lines appended after it has once seen the end.
TEST(HostileGrowTest, FileThatGrowsWhileReadGivesEveryWholeRecord)
{
    CTempDir dir;
    const std::string strPath = dir.Path("growing.txt");
    const int nFirst = 20000;
    WriteFile(strPath, ItemFileText(nFirst, 1));
#ifdef _WIN32
    // In binary mode: the C runtime's text mode would put a CR before each LF.
    const int fdAppend = open(strPath.c_str(), O_WRONLY | O_APPEND | O_BINARY);
#else
    const int fdAppend = open(strPath.c_str(), O_WRONLY | O_APPEND);
#endif
    ASSERT_GE(fdAppend, 0);
    auto Append = [&](const std::string& str) {
        ASSERT_EQ(write(fdAppend, str.data(), str.size()), static_cast<ssize_t>(str.size()));
    };

    std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
    ASSERT_EQ(pDb->Open(strPath.c_str()), 1);
    int nType = -1;
    int nRead = 0;
    // Appends while the reader is in the middle, a line at a time and in pieces.
    for (int i = 0; i < 100 && pDb->ReadRecord(nType, 1); ++i)
        ++nRead;
    Append(ItemFileText(500, 2));
    const std::string strLast = ItemFileText(1, 3);
    Append(strLast.substr(0, 5));
    Append(strLast.substr(5));
    while (pDb->ReadRecord(nType, 1))
        ++nRead;
    EXPECT_EQ(nRead, nFirst + 501);
    // At the end now; what arrives after that is read by the calls that follow.
    Append("NOTE,\"late\",\r\n");
    while (pDb->ReadRecord(nType, 1))
        ++nRead;
    pDb->Close();
    close(fdAppend);

    std::vector<RECORD> expect = ItemRecords(nFirst, 1);
    for (const RECORD& rec : ItemRecords(500, 2))
        expect.push_back(rec);
    expect.push_back(ItemRecords(1, 3)[0]);
    EXPECT_EQ(pDb->Def(0).m_arrRecs, expect);
    // The line appended after the end was seen is either read whole or not at all.
    EXPECT_LE(pDb->Def(1).m_arrRecs.size(), 1u);
    if (!pDb->Def(1).m_arrRecs.empty()) {
        EXPECT_EQ(pDb->Def(1).m_arrRecs[0], RECORD{"late"});
    }
}

}  // namespace

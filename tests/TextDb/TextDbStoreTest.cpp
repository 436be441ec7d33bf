// CTextDb::Store: the exact bytes written, the calls made on the definitions, round trips
// through Load, and the replacement of the target only by a complete new file.
#include "TextDbFixture.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

namespace textdbtest {
namespace {

using ROWS = std::vector<std::vector<std::string>>;

// ITEM: an int, a text and a double, as in the record-file example; NOTE: one text.
class CStoreTest : public CTextDbTest {
protected:
    // Both definitions write their calls into the fixture's one m_log, so a test can check the
    // order of calls across the two. ITEM is added before NOTE, and the file holds their records
    // in that order.
    CStoreTest() : m_item(m_log, "item", "ITEM", 3, 2), m_note(m_log, "note", "NOTE", 1, 1)
    {
        // The type decides the quoting: a MEMODB_STRING value is written in quotes even when
        // empty, while an int or a double is quoted if it holds a separator.
        m_item.m_types = {MEMODB_INT, MEMODB_STRING, MEMODB_DOUBLE};
        m_note.m_types = {MEMODB_STRING};
        m_db.Add(&m_item);
        m_db.Add(&m_note);
    }

    // Stores into strName and returns what the file then holds.
    std::string StoreBytes(const std::string& strName = "out.txt")
    {
        std::string strPath = Path(strName);
        // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void.
        // After a failure the file is still read and the caller's comparison shows what it holds.
        EXPECT_EQ(1, m_db.Store(strPath.c_str()));
        return Read(strPath);
    }

    // Puts an old target in place for the tests that must leave it alone.
    std::string MakeOldTarget()
    {
        // The record 99,"old",1 is stored by none of the tests here, so content that was partly or
        // wholly replaced cannot pass for the old one.
        m_strOld = ";V1\r\nITEM,99,\"old\",1,\r\n";
        return Write("target.txt", m_strOld);
    }
    void ExpectOldTargetAlone(const std::string& strTarget)
    {
        EXPECT_EQ(m_strOld, Read(strTarget));
        // The list of names is compared as a whole, so a test that calls this must have no other
        // file in its directory.
        EXPECT_EQ(std::vector<std::string>{"target.txt"}, Names()) << "a temporary file was left behind";
    }

    // A Store of db over an old target is refused with one ProgramError from TextDb for this
    // reason, and the old target is left alone.
    void ExpectStoreRefusedAsProgramError(CTestDb& db, const char* pszReason)
    {
        const std::string strTarget = MakeOldTarget();
        // Reports of an earlier case in the same test would otherwise count towards the one
        // expected below.
        m_errors.Clear();
        EXPECT_EQ(0, db.Store(strTarget.c_str()));
        // ASSERT guards the index 0 used next. It leaves this helper but not the test that called
        // it, so a caller's loop goes on unless it checks for failure itself.
        ASSERT_EQ(1u, m_errors.Count());
        EXPECT_EQ("TextDb", m_errors.Reports()[0].first);
        EXPECT_NE(std::string::npos, m_errors.Reasons()[0].find(pszReason)) << m_errors.Reasons()[0];
        ExpectOldTargetAlone(strTarget);
    }

    // The definitions are declared before the database, which is given pointers to them: they are
    // built before it and destroyed after it.
    CRecordingDef m_item;
    CRecordingDef m_note;
    CTestDb m_db;
    std::string m_strOld;
};

TEST_F(CStoreTest, RecordLineOfTheExample)
{
    m_item.m_rows = {{"12", "Valve", "0.5"}};
    EXPECT_EQ("ITEM,12,\"Valve\",0.5,\r\n", StoreBytes());
    // NumRecs is asked once per definition and SetRec comes before the values of its record. For a
    // field the text is fetched before its type. NOTE has no records, so it gets NumRecs and
    // nothing more.
    const std::vector<std::string> expected = {
        "item.NumRecs()",    "item.SetRec(0)",   "item.GetField(0)",  "item.FieldType(0)", "item.GetField(1)",
        "item.FieldType(1)", "item.GetField(2)", "item.FieldType(2)", "note.NumRecs()",
    };
    EXPECT_EQ(expected, m_log);
}

// Headers, keywords, separators and quoting, compared byte for byte. A database runs its Init
// once, so each case takes a new one and sets its options before the first Store.
TEST_F(CStoreTest, LayoutOfTheFile)
{
    struct CASE {
        const char* pszName;
        int bKeyword;
        const char* pszSeps;
        const char* pszItemHeader;
        const char* pszNoteHeader;
        ROWS itemRows;
        ROWS noteRows;
        const char* pszExpected;
    };
    // A header is copied with its LF turned into CR LF, and no line end is added: "; items\n  "
    // leaves two blanks in front of ITEM on the same line, and "H2" ends the file without a line
    // end. In the quoting case the int "1,2" holds a separator and becomes "1,2" in quotes, but
    // the double x"y stays bare, since a quote alone does not call for quoting. Inner quotes of a
    // text are not doubled.
    const CASE cases[] = {
        {"two types in order",
         1,
         ",",
         "",
         "",
         {{"1", "a", "2"}, {"3", "b", "4"}},
         {{"n"}},
         "ITEM,1,\"a\",2,\r\nITEM,3,\"b\",4,\r\nNOTE,\"n\",\r\n"},
        {"headers with line ends become CR LF",
         1,
         ",",
         "; items\n",
         ";V9\n; notes\n",
         {{"1", "a", "2"}},
         {{"n"}},
         "; items\r\nITEM,1,\"a\",2,\r\n;V9\r\n; notes\r\nNOTE,\"n\",\r\n"},
        {"header ending in blanks runs into the first record",
         1,
         ",",
         "; items\n  ",
         "",
         {{"1", "a", "2"}},
         {},
         "; items\r\n  ITEM,1,\"a\",2,\r\n"},
        {"types without records give their headers alone", 1, ",", "H1\n", "H2", {}, {}, "H1\r\nH2"},
        {"empty texts", 1, ",", "", "", {{"", "", ""}}, {{""}}, "ITEM,,\"\",,\r\nNOTE,\"\",\r\n"},
        {"fields the record lacks are written empty", 1, ",", "", "", {{"7"}}, {}, "ITEM,7,\"\",,\r\n"},
        {"without keywords", 0, ",", "#\n", "", {{"1", "a", "2"}}, {{"n"}}, "#\r\n1,\"a\",2,\r\n\"n\",\r\n"},
        {"only the first of several separators",
         1,
         "|, ",
         "",
         "",
         {{"1", "a,b", "2"}},
         {{"n"}},
         "ITEM|1|\"a,b\"|2|\r\nNOTE|\"n\"|\r\n"},
        {"tab separator", 1, "\t", "", "", {{"1", "a", "2"}}, {}, "ITEM\t1\t\"a\"\t2\t\r\n"},
        {"quotes inside texts are written as they come, a value that is no text and holds a separator is quoted",
         1,
         ",",
         "",
         "",
         {{"1,2", "say \"hi\"", "x\"y"}},
         {},
         "ITEM,\"1,2\",\"say \"hi\"\",x\"y,\r\n"},
        {"no records at all", 1, ",", "", "", {}, {}, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRecordingDef item(m_log, "item", "ITEM", 3, 2);
        CRecordingDef note(m_log, "note", "NOTE", 1, 1);
        item.m_types = m_item.m_types;
        note.m_types = m_note.m_types;
        item.SetHeader(c.pszItemHeader);
        note.SetHeader(c.pszNoteHeader);
        item.m_rows = c.itemRows;
        note.m_rows = c.noteRows;
        CTestDb db;
        db.m_bUseKeyword = c.bKeyword;
        db.m_pszUseSeps = c.pszSeps;
        db.Add(&item);
        db.Add(&note);
        // The cases share one path, so from the second on Store also has to replace what the case
        // before left there.
        std::string strPath = Path("layout.txt");
        EXPECT_EQ(1, db.Store(strPath.c_str()));
        EXPECT_EQ(c.pszExpected, Read(strPath));
    }
}

TEST_F(CTextDbTest, NoDefinitionsGiveAnEmptyFile)
{
    // The target starts with content, so that an empty result shows a replaced file and not one
    // that Store never touched.
    std::string strPath = Write("empty.txt", "old content\r\n");
    CTestDb db;
    EXPECT_EQ(1, db.Store(strPath.c_str()));
    EXPECT_EQ("", Read(strPath));
    EXPECT_EQ(1, db.m_nInitCalls);
}

// With a count of 0 or -1 a record is still selected and still gives a line, but its values are
// not asked for: the log has SetRec and neither GetField nor FieldType. With keywords the line is
// "MARK," and CR LF, without them CR LF alone.
TEST_F(CTextDbTest, FieldCountZeroOrMinusOneWritesThePrefixAlone)
{
    for (int bKeyword : {1, 0}) {
        for (int nFields : {0, -1}) {
            SCOPED_TRACE("keyword " + std::to_string(bKeyword) + ", fields " + std::to_string(nFields));
            // The log belongs to the fixture and outlives the loop's definitions, so the calls of
            // the previous combination have to go before this one is compared.
            m_log.clear();
            CRecordingDef mark(m_log, "mark", "MARK", nFields, 0);
            // One record has a value that must not reach the file, the other has none; both must
            // give the same line.
            mark.m_rows = {{"ignored"}, {}};
            CTestDb db;
            db.m_bUseKeyword = bKeyword;
            db.Add(&mark);
            std::string strPath = Path("mark.txt");
            EXPECT_EQ(1, db.Store(strPath.c_str()));
            EXPECT_EQ(bKeyword ? "MARK,\r\nMARK,\r\n" : "\r\n\r\n", Read(strPath));
            EXPECT_EQ((std::vector<std::string>{"mark.NumRecs()", "mark.SetRec(0)", "mark.SetRec(1)"}), m_log);
        }
    }
}

TEST_F(CStoreTest, StoringTwiceLeavesTheSecondResultOnly)
{
    m_item.m_rows = {{"1", "a", "2"}, {"3", "b", "4"}};
    std::string strFirst = StoreBytes("twice.txt");
    EXPECT_EQ("ITEM,1,\"a\",2,\r\nITEM,3,\"b\",4,\r\n", strFirst);
    // The second result is shorter, 15 bytes after 30, so a tail left over from the first Store
    // would show.
    m_item.m_rows.pop_back();
    EXPECT_EQ("ITEM,1,\"a\",2,\r\n", StoreBytes("twice.txt"));
    EXPECT_EQ(std::vector<std::string>{"twice.txt"}, Names());
}

// Init runs on first use and not again, whether a Store or an Open comes next.
TEST_F(CStoreTest, InitRunsOnceFromTheFirstStore)
{
    m_item.m_rows = {{"1", "a", "2"}};
    StoreBytes();
    EXPECT_EQ(1, m_db.m_nInitCalls);
    EXPECT_EQ(2, m_db.RecTypes());
    ASSERT_EQ(1, m_db.Open(Path("out.txt").c_str()));
    EXPECT_EQ(1, m_db.m_nInitCalls);
    StoreBytes();
    EXPECT_EQ(1, m_db.m_nInitCalls);
}

// Store works on the records in memory and must not disturb a file that the same database is
// reading: neither its position nor its name.
TEST_F(CStoreTest, StoreLeavesTheReaderWhereItStands)
{
    std::string strIn = Write("in.txt", "ITEM,1,a,2,\nITEM,3,b,4,\n");
    ASSERT_EQ(1, m_db.Open(strIn.c_str()));
    int nType = -5;
    ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
    // One record has been read so far, so one line is written. The unquoted a of the input comes
    // out in quotes because the field is a text.
    EXPECT_EQ("ITEM,1,\"a\",2,\r\n", StoreBytes());
    EXPECT_EQ(strIn, m_db.FileName());
    // This must give the second line of in.txt. Had Store moved the reader, record 3 would be
    // missing or record 1 would appear twice.
    ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
    EXPECT_EQ((ROWS{{"1", "a", "2"}, {"3", "b", "4"}}), m_item.m_rows);
}

// One round-trip case: the rows of ITEM (a text, an unquoted value, a text) and of NOTE.
struct ROUNDTRIP_CASE {
    const char* pszName;
    int bKeyword;
    const char* pszSeps;
    const char* pszComment;
    ROWS itemRows;
    ROWS noteRows;
};

// gtest finds this function through the namespace of the parameter's type and uses it to print a
// failing case. Without it gtest would print the raw bytes of the struct.
void PrintTo(const ROUNDTRIP_CASE& c, std::ostream* pOut) { *pOut << c.pszName; }

class CRoundTripTest : public CTextDbTest, public ::testing::WithParamInterface<ROUNDTRIP_CASE> {};

TEST_P(CRoundTripTest, LoadGivesBackWhatStoreWrote)
{
    const ROUNDTRIP_CASE& c = GetParam();
    // Writer and reader get the same separators, marker and keyword mode, since the file itself
    // does not record them.
    auto setUp = [&](CRecordingDef& item, CRecordingDef& note, CTestDb& db) {
        // The middle field has no text type, so it is written bare unless its value needs quotes.
        // This way both forms of a value pass through each line.
        item.m_types = {MEMODB_STRING, MEMODB_NONE, MEMODB_STRING};
        note.m_types = {MEMODB_STRING};
        db.m_bUseKeyword = c.bKeyword;
        db.m_pszUseSeps = c.pszSeps;
        db.m_pszUseComment = c.pszComment;
        db.Add(&item);
        db.Add(&note);
    };
    CRecordingDef item(m_log, "item", "ITEM", 3, 0);
    CRecordingDef note(m_log, "note", "NOTE", 1, 0);
    CTestDb db;
    setUp(item, note, db);
    item.m_rows = c.itemRows;
    note.m_rows = c.noteRows;
    std::string strPath = Path("round.txt");
    ASSERT_EQ(1, db.Store(strPath.c_str()));

    // New definitions and a new database, so that the rows compared below can have come from the
    // file alone.
    CRecordingDef itemBack(m_log, "item", "ITEM", 3, 0);
    CRecordingDef noteBack(m_log, "note", "NOTE", 1, 0);
    CTestDb dbBack;
    setUp(itemBack, noteBack, dbBack);
    ASSERT_EQ(1, dbBack.Load(strPath.c_str())) << Read(strPath);
    EXPECT_EQ(c.itemRows, itemBack.m_rows) << Read(strPath);
    EXPECT_EQ(c.noteRows, noteBack.m_rows) << Read(strPath);

    // Storing what was read gives the same bytes again.
    std::string strAgain = Path("again.txt");
    ASSERT_EQ(1, dbBack.Store(strAgain.c_str()));
    EXPECT_EQ(Read(strPath), Read(strAgain));
}

// A text such as trail" is written as "trail"", and the reader must still find its end. Without
// keywords nothing in a line tells NOTE from ITEM, so NOTE has no rows there, and the value NOTE
// in the first field must come back as plain data. With # as the marker a semicolon in a text is
// ordinary. The 8-bit case holds bytes that are not valid UTF-8 and must come back unchanged.
const ROUNDTRIP_CASE g_roundTrips[] = {
    {"plain", 1, ",", ";", {{"Valve", "12", "open"}, {"Pump", "-3", "closed"}}, {{"a note"}}},
    {"separators inside texts", 1, ",", ";", {{"a,b", "1", ",,"}, {",", "2", "x, y"}}, {{"one, two"}}},
    {"quotes inside texts", 1, ",", ";", {{"say \"hi\" now", "1", "\"lead"}, {"trail\"", "2", "\""}}, {{"\"\""}}},
    {"blanks kept inside quotes", 1, ",", ";", {{"  two  lead", "a b", "\ttab\t"}, {" ", "3", "end "}}, {{"  "}}},
    {"empty values", 1, ",", ";", {{"", "", ""}, {"", "5", ""}}, {{""}}},
    {"other separator and comment marker", 1, "|", "#", {{"a|b", "1", "semi;colon"}}, {{"|"}}},
    {"tab separator", 1, "\t", ";", {{"x y", "1", ""}, {"tab\there", "2", "z"}}, {{"\t"}}},
    {"several separators, the first written", 1, ";, ", "#", {{"a;b", "1", "c d"}}, {{"n"}}},
    {"8-bit text", 1, ",", ";", {{"Ventil \xc3\xa4", "\xff\xfe", "caf\xe9"}}, {{"\x80"}}},
    {"without keywords", 0, ",", ";", {{"NOTE", "1", "a,b"}, {"", "2", ""}}, {}},
    {"nothing", 1, ",", ";", {}, {}},
};

std::string RoundTripName(const ::testing::TestParamInfo<ROUNDTRIP_CASE>& info)
{
    // gtest does not accept blanks or commas in the name of a parameterised test, and the case
    // names have both.
    return testutil::CaseName(info.param.pszName);
}

INSTANTIATE_TEST_SUITE_P(Cases, CRoundTripTest, ::testing::ValuesIn(g_roundTrips), RoundTripName);

TEST_F(CTextDbTest, RealisticHostRoundTrip)
{
    for (bool bBind : {false, true}) {
        SCOPED_TRACE(bBind ? "bound" : "virtual");
        CValveDef valves(bBind);
        // The values go to the edges: both ends of int, a very small and a large double, an empty
        // text, and texts with a separator, quotes and outer blanks. The lowest int is written as
        // a subtraction because 2147483648 does not fit an int literal.
        valves.m_valves = {{12, "Inlet, main", 0.5},
                           {-7, "say \"x\"", -2.25},
                           {0, "", 1e-300},
                           {2147483647, "  spaced  ", 123456789012.0},
                           {-2147483647 - 1, "Drain", 0.1}};
        CTestDb db;
        db.Add(&valves);
        std::string strPath = Path("plant.txt");
        ASSERT_EQ(1, db.Store(strPath.c_str()));
        // rfind with position 0 tests for a prefix. Two records are pinned to their exact bytes;
        // the rest are checked by reading them back.
        EXPECT_EQ(0u, Read(strPath).rfind("VALVE,12,\"Inlet, main\",0.5,\r\nVALVE,-7,\"say \"x\"\",-2.25,\r\n", 0));

        // Unbound, Store makes four counted calls for each of the 5 records, 20 in all; bound, it
        // takes the values without calling the host. The Load below needs one call per value, 5
        // times 3.
        EXPECT_EQ(bBind ? 0 : 20, valves.m_nValueCalls);

        CValveDef back(bBind);
        CTestDb dbBack;
        dbBack.Add(&back);
        ASSERT_EQ(1, dbBack.Load(strPath.c_str()));
        EXPECT_EQ(valves.m_valves, back.m_valves);
        EXPECT_EQ(bBind ? 0 : 15, back.m_nValueCalls);
    }
}

TEST_F(CStoreTest, SetRecFailureLeavesTheTargetAlone)
{
    // The two failure fields hold the index of the record whose SetRec fails, or -1 for none.
    struct CASE {
        const char* pszName;
        int nItemFail;
        int nNoteFail;
        std::vector<std::string> lastCalls;  // the calls made, from the failing SetRec on
    };
    // After the failing SetRec nothing more may be called. In the last case ITEM succeeds with its
    // three records and NOTE with record 0 before record 1 stops the Store, so much of the output
    // is already made when it has to be dropped.
    const CASE cases[] = {
        {"first record", 0, -1, {"item.SetRec(0)"}},
        {"a later record", 2, -1, {"item.SetRec(2)"}},
        {"a later definition",
         -1,
         1,
         {"note.NumRecs()", "note.SetRec(0)", "note.GetField(0)", "note.FieldType(0)", "note.SetRec(1)"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strTarget = MakeOldTarget();
        m_item.m_rows = {{"1", "a", "2"}, {"3", "b", "4"}, {"5", "c", "6"}};
        m_note.m_rows = {{"x"}, {"y"}};
        m_item.m_nFailSetRec = c.nItemFail;
        m_note.m_nFailSetRec = c.nNoteFail;
        m_log.clear();
        // Counted before the Store and compared after it, so that a descriptor left open on the
        // failure path shows.
        int nFds = testutil::OpenFdCount();
        EXPECT_EQ(0, m_db.Store(strTarget.c_str()));
        EXPECT_EQ(nFds, testutil::OpenFdCount());
        ExpectOldTargetAlone(strTarget);
        // Keeps the subtraction from the end of the log below from reaching before its start.
        ASSERT_GE(m_log.size(), c.lastCalls.size());
        EXPECT_EQ(c.lastCalls,
                  std::vector<std::string>(m_log.end() - static_cast<long>(c.lastCalls.size()), m_log.end()));
    }
}

TEST_F(CStoreTest, SetRecFailureCreatesNoNewFile)
{
    m_item.m_rows = {{"1", "a", "2"}};
    m_item.m_nFailSetRec = 0;
    EXPECT_EQ(0, m_db.Store(Path("new.txt").c_str()));
    // With no old target there must be nothing at all afterwards, neither the target nor a
    // temporary file.
    EXPECT_TRUE(Names().empty());
}

// A line feed would end the record's line early and the rest would be read as another line, quotes
// or not. Store refuses the value wherever it stands, even after good records have been formatted.
TEST_F(CStoreTest, LineFeedInsideAFieldIsRefused)
{
    struct CASE {
        const char* pszName;
        ROWS itemRows;
        ROWS noteRows;
    };
    const CASE cases[] = {
        {"LF in a text", {{"1", "a\nb", "2"}}, {}},
        {"CR LF closing a text", {{"1", "ab\r\n", "2"}}, {}},
        {"LF in an unquoted value", {{"1\n", "a", "2"}}, {}},
        {"a later record", {{"1", "a", "2"}, {"3", "b", "\n"}}, {}},
        {"a later definition", {{"1", "a", "2"}}, {{"ok"}, {"\n"}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_item.m_rows = c.itemRows;
        m_note.m_rows = c.noteRows;
        ExpectStoreRefusedAsProgramError(m_db, "field text holds a line feed");
    }
}

// Values are scanned for the bytes that need care in blocks: such a byte is found at every place
// in values that fill, pass and cross a block; the line feed and the marker stop the Store, a
// separator is quoted in a value that is no text and left as it is in a text.
TEST_F(CStoreTest, ByteThatNeedsCareIsFoundAnywhereInALongValue)
{
    // The loops give 34 * 35 / 2 = 595 pairs of length and place. For each there are four refused
    // Stores, two fields by two bytes, and two that succeed.
    for (size_t nLen = 1; nLen <= 34; ++nLen) {
        for (size_t nPos = 0; nPos < nLen; ++nPos) {
            SCOPED_TRACE("length " + std::to_string(nLen) + ", place " + std::to_string(nPos));
            // For length 5, place 2 and a comma this gives "aa,aa".
            auto fnValue = [&](char ch) {
                std::string str(nLen, 'a');
                str[nPos] = ch;
                return str;
            };
            // Field 0 is an int and field 1 a text, so both the bare and the quoted way of writing
            // a value are covered.
            for (size_t nField : {0, 1}) {
                m_item.m_rows = {{"1", "x", "2"}};
                m_item.m_rows[0][nField] = fnValue('\n');
                ExpectStoreRefusedAsProgramError(m_db, "field text holds a line feed");
                m_item.m_rows[0][nField] = fnValue(';');
                ExpectStoreRefusedAsProgramError(m_db, "cannot be written so that it reads back");
            }
            m_item.m_rows = {{fnValue(','), "x", "2"}};
            // Written to target.txt and not to the default name: the refusal checks of the next
            // round expect that file to be the only one in the directory.
            EXPECT_EQ("ITEM,\"" + fnValue(',') + "\",\"x\",2,\r\n", StoreBytes("target.txt"));
            m_item.m_rows = {{"1", fnValue(','), "2"}};
            EXPECT_EQ("ITEM,1,\"" + fnValue(',') + "\",2,\r\n", StoreBytes("target.txt"));
            // A failure inside the helper ends just the helper. Leaving here keeps one fault from
            // being reported for hundreds of further pairs.
            if (HasFailure())
                return;
        }
    }
}

// Only a line feed ends a line, and every value is followed by a separator: a CR anywhere in a
// value stays inside its line.
TEST_F(CStoreTest, LoneCrInsideAValueIsWrittenAndReadsBack)
{
    m_item.m_rows = {{"1", "a\rb", "\r"}, {"3", "\r", "4\r"}};
    m_note.m_rows = {{"\r"}};
    // The CR that is the last value of the first record is followed by its separator, giving CR,
    // comma, CR LF. The comma keeps it apart from the line end, so the reader does not strip it.
    EXPECT_EQ("ITEM,1,\"a\rb\",\r,\r\nITEM,3,\"\r\",4\r,\r\nNOTE,\"\r\",\r\n", StoreBytes());
    CRecordingDef item(m_log, "item", "ITEM", 3, 2);
    CRecordingDef note(m_log, "note", "NOTE", 1, 1);
    CTestDb db;
    db.Add(&item);
    db.Add(&note);
    ASSERT_EQ(1, db.Load(Path("out.txt").c_str()));
    EXPECT_EQ(m_item.m_rows, item.m_rows);
    EXPECT_EQ(m_note.m_rows, note.m_rows);
}

TEST_F(CStoreTest, MissingSeparatorsAreAProgrammingError)
{
    // The cast gives both elements of the list one type; nullptr and "" alone would not let the
    // compiler deduce it.
    for (const char* pszSeps : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(pszSeps ? "empty" : "null");
        CRecordingDef item(m_log, "item", "ITEM", 1, 0);
        // The refusal is about records that need a separator, so there has to be one to write.
        item.m_rows = {{"1"}};
        CTestDb db;
        db.m_pszUseSeps = pszSeps;
        db.Add(&item);
        ExpectStoreRefusedAsProgramError(db, "records to write but no separator (set m_pszSeps in Init)");
    }
}

TEST_F(CStoreTest, NullDefinitionIsAProgrammingError)
{
    CTestDb db;
    // A good definition with a record stands before the null one, so that a file begun too early
    // would show as a changed target or a leftover.
    m_item.m_rows = {{"1", "a", "2"}};
    db.Add(&m_item);
    db.Add(nullptr);
    ExpectStoreRefusedAsProgramError(db, "null record definition in m_arrRecDefs");
}

// A missing directory, a path that is a directory and a null path all give 0, without a program
// error. This differs from a failure after the file was created, which is thrown to the caller.
TEST_F(CStoreTest, FileThatCannotBeCreatedGivesZero)
{
    m_item.m_rows = {{"1", "a", "2"}};
    EXPECT_EQ(0, m_db.Store(Path("no/such/dir/out.txt").c_str()));
    EXPECT_EQ(0, m_db.Store(m_dir.Path().c_str()));
    EXPECT_EQ(0, m_db.Store(nullptr));
    EXPECT_EQ(0u, m_errors.Count());
    EXPECT_TRUE(Names().empty());
}

#ifndef _WIN32
// Lowers the file-size limit for the life of the object, with SIGXFSZ ignored so that an
// oversized write fails with EFBIG instead of ending the process.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t nBytes)
    {
        // The signal is ignored before the limit is lowered, and the destructor undoes the two in
        // reverse. So the low limit is never in force while SIGXFSZ could still end the process.
        m_pfnOldSignal = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        // The soft limit alone is lowered. The hard limit stays as it was, so an unprivileged
        // process can raise the soft one again.
        lowered.rlim_cur = nBytes;
        m_bSet = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~CFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_pfnOldSignal);
    }
    // A copy would restore the limit and the signal a second time, perhaps while the original
    // still needs them.
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    bool IsSet() const { return m_bSet; }

private:
    rlimit m_old{};
    void (*m_pfnOldSignal)(int);
    bool m_bSet;
};
#endif

TEST_F(CStoreTest, WriteFailureOnAFullDiskLeavesTheTargetAlone)
{
#ifdef _WIN32
    ORV_SKIP_ON_WINDOWS("no file size limit to stand for a full disk");
#else
    std::string strTarget = MakeOldTarget();
    // A line has at least 59 bytes, so 20000 of them come to more than 1 MB, far beyond the 64 KiB
    // allowed.
    for (int i = 0; i < 20000; ++i)
        m_item.m_rows.push_back({std::to_string(i), "a record long enough to pass the limit soon", "1.5"});
    int nFds = testutil::OpenFdCount();
    int nErrno;
    {
        // The limit holds for every file the process writes, so it is lifted at the end of this
        // block, before the results are checked and reported.
        CFileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.IsSet());
        nErrno = testutil::ThrownFileErrno([&] { m_db.Store(strTarget.c_str()); });
    }
    // -1 means that the Store threw no file error.
    ASSERT_NE(-1, nErrno) << "the write error did not reach the caller";
    EXPECT_EQ(EFBIG, nErrno);
    EXPECT_EQ(nFds, testutil::OpenFdCount());
    ExpectOldTargetAlone(strTarget);
#endif
}

TEST_F(CStoreTest, SystemCallFailureReachesTheCallerAfterTheCleanUp)
{
    struct CASE {
        const char* pszName;
        OsCall eCall;
        int nErrno;
    };
    // The calls stand in the order of the work: a failed write leaves a partial new file, a failed
    // rename a complete one that still has to be removed.
    const CASE cases[] = {
        {"write", OSCALL_WRITE, EIO},
        {"write, disk full", OSCALL_WRITE, ENOSPC},
        {"fsync of the new file", OSCALL_FSYNC, EIO},
        {"rename", OSCALL_RENAME, EACCES},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strTarget = MakeOldTarget();
        m_item.m_rows = {{"1", "a", "2"}};
        int nFds = testutil::OpenFdCount();
        int nErrno;
        {
            // The block ends the injection before the old target is read and the directory listed.
            testutil::CFaultInjector fault(c.eCall, 1, c.nErrno);
            nErrno = testutil::ThrownFileErrno([&] { m_db.Store(strTarget.c_str()); });
            // Shows that the Store really made this call, so the case tests the failure it names.
            EXPECT_TRUE(fault.Fired());
        }
        ASSERT_NE(-1, nErrno) << "the failure did not reach the caller";
        EXPECT_EQ(c.nErrno, nErrno);
        EXPECT_EQ(nFds, testutil::OpenFdCount());
        ExpectOldTargetAlone(strTarget);
    }
}

// Sets the process's umask for the life of the object.
class CUmask {
public:
    // umask returns the mask it replaces, so setting the new one and keeping the old one is a
    // single call. The mask belongs to the whole process, not to one thread.
    explicit CUmask(mode_t nMask) : m_nOld(umask(nMask)) {}
    ~CUmask() { umask(m_nOld); }
    CUmask(const CUmask&) = delete;
    CUmask& operator=(const CUmask&) = delete;

private:
    mode_t m_nOld;
};

mode_t ModeOf(const std::string& strPath)
{
    struct stat st {};
    EXPECT_EQ(0, stat(strPath.c_str(), &st));
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky. If stat
    // failed, st is still all zero and the result is 0.
    return st.st_mode & 07777;
}

TEST_F(CStoreTest, ReplacedFileKeepsItsPermissions)
{
    ORV_SKIP_ON_WINDOWS("no permission bits; attributes are kept, see AtomicFileWin32Test");
    m_item.m_rows = {{"1", "a", "2"}};
    // A new file starts from at most 0666, so the execute bits of 0755 can only come from the old
    // target. The trace shows these modes in decimal, 0600 as 384.
    for (mode_t nMode : {0600, 0640, 0604, 0755}) {
        SCOPED_TRACE(nMode);
        std::string strTarget = MakeOldTarget();
        ASSERT_EQ(0, chmod(strTarget.c_str(), nMode));
        EXPECT_EQ(1, m_db.Store(strTarget.c_str()));
        EXPECT_EQ("ITEM,1,\"a\",2,\r\n", Read(strTarget));
        EXPECT_EQ(nMode, ModeOf(strTarget));
    }
}

TEST_F(CStoreTest, NewFileGetsTheUsualModeUnderTheUmask)
{
    ORV_SKIP_ON_WINDOWS("no permission bits for a new file to get");
    m_item.m_rows = {{"1", "a", "2"}};
    for (mode_t nMask : {022, 077, 027}) {
        SCOPED_TRACE(nMask);
        CUmask mask(nMask);
        // A name of its own per mask, 022 giving new18.txt, makes each Store create a file.
        // Storing over the previous one would keep that file's mode.
        std::string strPath = Path("new" + std::to_string(nMask) + ".txt");
        EXPECT_EQ(1, m_db.Store(strPath.c_str()));
        // The masks give 0644, 0600 and 0640. A new file left private at 0600 would pass for 077
        // but fail for the other two.
        EXPECT_EQ(0666 & ~nMask, ModeOf(strPath));
    }
}

TEST_F(CStoreTest, SymlinkIsFollowedAndStays)
{
    ORV_SKIP_ON_WINDOWS("no symlinks");
    std::string strReal = MakeOldTarget();
    std::string strLink = Path("link.txt");
    // The link's text is relative and is resolved from the directory of the link, not from the
    // current one.
    ASSERT_EQ(0, symlink("target.txt", strLink.c_str()));
    m_item.m_rows = {{"1", "a", "2"}};
    EXPECT_EQ(1, m_db.Store(strLink.c_str()));

    struct stat st {};
    // lstat looks at the link itself; stat would follow it and see a regular file even where the
    // link is intact.
    ASSERT_EQ(0, lstat(strLink.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char szTarget[64] = {};
    // readlink writes no terminating zero. The buffer starts zeroed and one byte is held back, so
    // szTarget is a valid string.
    ASSERT_GT(readlink(strLink.c_str(), szTarget, sizeof szTarget - 1), 0);
    EXPECT_STREQ("target.txt", szTarget);
    EXPECT_EQ("ITEM,1,\"a\",2,\r\n", Read(strReal));
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"link.txt", "target.txt"}), names);
}

}  // namespace
}  // namespace textdbtest

namespace textdbtest {
namespace {

// A file of two names is written in place, and it stays one file: the other name sees what
// Store wrote, and a Store that gives up (a record it cannot select, a line end in a value)
// leaves both names as they were, since the whole content is formatted before the file is
// touched.
TEST_F(CStoreTest, FileOfTwoNamesIsWrittenInPlaceOnlyWhenComplete)
{
    struct CASE {
        const char* pszName;
        ROWS itemRows;
        int nItemFail;  // the record whose SetRec fails; -1: none
        int nExpect;
    };
    // Both refusals come after record 0 was formatted, the last one at the final value. A Store
    // that wrote as it went would by then have changed both names.
    const CASE cases[] = {
        {"complete", {{"1", "a", "2"}, {"3", "b", "4"}}, -1, 1},
        {"a record that cannot be selected", {{"1", "a", "2"}, {"3", "b", "4"}}, 1, 0},
        {"a line end in the last value", {{"1", "a", "2"}, {"3", "b", "4\n"}}, -1, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strTarget = MakeOldTarget();
        std::string strOther = Path("other.txt");
        // A hard link: both names lead to one inode. Renaming a new file over target.txt would
        // leave other.txt with the old content.
        ASSERT_EQ(0, link(strTarget.c_str(), strOther.c_str()));
        struct stat stBefore {};
        ASSERT_EQ(0, stat(strTarget.c_str(), &stBefore));
        m_item.m_rows = c.itemRows;
        m_item.m_nFailSetRec = c.nItemFail;
        m_errors.Clear();
        const int nFds = testutil::OpenFdCount();
        EXPECT_EQ(c.nExpect, m_db.Store(strTarget.c_str()));
        EXPECT_EQ(nFds, testutil::OpenFdCount());
        const std::string strExpected = c.nExpect ? "ITEM,1,\"a\",2,\r\nITEM,3,\"b\",4,\r\n" : m_strOld;
        EXPECT_EQ(strExpected, Read(strTarget));
        EXPECT_EQ(strExpected, Read(strOther)) << "the other name holds something else";
        struct stat stAfter {};
        ASSERT_EQ(0, stat(strTarget.c_str(), &stAfter));
        // Equal bytes alone could come from two separate files; the same inode number shows that
        // the target is still the file it was.
        EXPECT_EQ(stBefore.st_ino, stAfter.st_ino) << "the link was broken";
        // link fails when the new name already exists, so the second name has to go before the
        // next case.
        ASSERT_EQ(0, unlink(strOther.c_str()));
        EXPECT_EQ(std::vector<std::string>{"target.txt"}, Names());
    }
}

}  // namespace
}  // namespace textdbtest

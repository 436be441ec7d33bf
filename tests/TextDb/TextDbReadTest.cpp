// CTextDb reading: matching lines to record types, the count checks and the exceptions they
// raise, the calls made on the definitions, line numbers, Load, RecPtr, FileName and CheckVer.
#include "TextDbFixture.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace textdbtest {
namespace {

// Two definitions with keywords: ITEM (3 fields, 2 required) and NOTE (1 field, 1 required).
class CReadTest : public CTextDbTest {
protected:
    // The base class is built before these members, so m_log exists by the time both definitions
    // keep a reference to it. Their calls share one list, which lets a test check the order across
    // definitions.
    CReadTest() : m_item(m_log, "item", "ITEM", 3, 2), m_note(m_log, "note", "NOTE", 1, 1)
    {
        // These names are what FieldName hands the engine. The missing-field tests look for them
        // in the exception text, so "ITEM,1," must come back as "Name", index 1.
        m_item.m_names = {"Id", "Name", "Size"};
        m_note.m_names = {"Text"};
        // The order of the Add calls fixes the type numbers used throughout these tests: ITEM is 0
        // and NOTE is 1.
        m_db.Add(&m_item);
        m_db.Add(&m_note);
    }

    // Opens a file of the given bytes; fails the test when it does not open.
    void OpenBytes(const std::string& strBytes)
    {
        // Init copies the database's settings on the first Open, so a test that changes the
        // keyword mode or comment marker must do so before its first call here. The log is emptied
        // afterwards, leaving only the calls made by reading.
        m_strPath = Write("in.txt", strBytes);
        // A failed ASSERT returns from this helper only. The calling test goes on, already marked
        // as failed.
        ASSERT_EQ(1, m_db.Open(m_strPath.c_str()));
        m_log.clear();
    }

    // Reads to the end: the type each record gave, then the type the end gave.
    std::vector<int> ReadTypesToEnd()
    {
        // The -5 is a type no record gives, so a number in the result shows that ReadRecord wrote
        // it. The final entry is the type left at the end of the file, expected to be -1. Two
        // records of types 0 and 1 thus give {0, 1, -1}.
        std::vector<int> types;
        int nType = -5;
        int nResult;
        while ((nResult = m_db.ReadRecord(nType, 1)) == 1)
            types.push_back(nType);
        EXPECT_EQ(0, nResult) << "reading stopped before the end";
        types.push_back(nType);
        return types;
    }

    // Reads one record that must raise a CTextDbException; returns its code, line and text.
    THROWN ReadBad(int& nType)
    {
        // nType is the caller's variable because ReadRecord sets it even when it throws: -1 for an
        // unknown keyword, the definition's index when a count check fails.
        return ThrownTextDb([&] { m_db.ReadRecord(nType, 1); });
    }

    // The database stores plain pointers to the two definitions. Declared before m_db, they are
    // destroyed after it.
    CRecordingDef m_item;
    CRecordingDef m_note;
    CTestDb m_db;
    std::string m_strPath;
};

// Covers the whole path of a good line: keyword to type, Clean, one SetField per value, then
// AddRec. The input mixes both line ends and quoted with plain values.
TEST_F(CReadTest, LineOfEachTypeGoesToItsDefinitionInOrder)
{
    OpenBytes("ITEM,12,\"Valve\",0.5,\r\nNOTE,\"hello\",\nITEM,7,x,\n");
    EXPECT_EQ((std::vector<int>{0, 1, 0, -1}), ReadTypesToEnd());

    // The third line has two values, which meets ITEM's required count of 2. Field 2 therefore
    // gets no SetField call, and as Clean emptied the working row first, the stored row is {"7",
    // "x"} with no size left over from "0.5".
    const std::vector<std::string> expected = {
        "item.Clean()",  "item.SetField(0,12)", "item.SetField(1,Valve)", "item.SetField(2,0.5)",
        "item.AddRec()", "note.Clean()",        "note.SetField(0,hello)", "note.AddRec()",
        "item.Clean()",  "item.SetField(0,7)",  "item.SetField(1,x)",     "item.AddRec()",
    };
    EXPECT_EQ(expected, m_log);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"12", "Valve", "0.5"}, {"7", "x"}}), m_item.m_rows);
}

// With an add flag of 0 the engine makes the same calls except AddRec. The caller can then look at
// the working record without the collection growing.
TEST_F(CReadTest, AddFlagZeroFillsTheWorkingRecordOnly)
{
    OpenBytes("ITEM,1,two,3,\n");
    int nType = -5;
    ASSERT_EQ(1, m_db.ReadRecord(nType, 0));
    EXPECT_EQ(0, nType);
    EXPECT_EQ(
        (std::vector<std::string>{"item.Clean()", "item.SetField(0,1)", "item.SetField(1,two)", "item.SetField(2,3)"}),
        m_log);
    EXPECT_TRUE(m_item.m_rows.empty());
    EXPECT_EQ((std::vector<std::string>{"1", "two", "3"}), m_item.m_work);
}

// Tries lower and mixed case, a longer word, a shorter prefix, an unrelated word and an empty
// keyword. A match that ignored case or compared only a prefix would accept one of them.
TEST_F(CReadTest, KeywordsCompareExactly)
{
    struct CASE {
        const char* pszLine;
        const char* pszToken;
    };
    const CASE cases[] = {{"item,1,2,\n", "item"}, {"Item,1,2,\n", "Item"}, {"ITEMS,1,2,\n", "ITEMS"},
                          {"ITE,1,2,\n", "ITE"},   {"PUMP,1,\n", "PUMP"},   {",1,2,\n", ""}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszLine);
        OpenBytes(std::string("; header\n") + c.pszLine + "NOTE,ok,\n");
        // The starting value 9 is neither a valid type here nor -1, so the later check proves that
        // ReadRecord set the type before throwing.
        int nType = 9;
        THROWN t = ReadBad(nType);
        EXPECT_EQ(TDBERR_RECTYPE, t.nError);
        EXPECT_EQ(2, t.nLine);
        EXPECT_EQ(c.pszToken, t.strText);
        EXPECT_EQ(Upper(m_strPath), t.strFile);
        EXPECT_EQ(-1, nType);
        EXPECT_TRUE(m_log.empty()) << "a definition was called for an unknown keyword";
        // The reader stands after the bad line.
        ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
        EXPECT_EQ(1, nType);
        m_db.Close();
    }
}

TEST_F(CReadTest, FirstRegisteredDefinitionWinsASharedKeyword)
{
    // The unrelated definition takes index 0, so the expected type 1 can come neither from always
    // picking the first definition nor from picking the last match, which would be 2.
    CRecordingDef second(m_log, "second", "ITEM", 3, 0);
    CRecordingDef dummy(m_log, "dummy", "DUMMY", 1, 0);
    CTestDb db;
    db.Add(&dummy);
    db.Add(&m_item);
    db.Add(&second);
    std::string strPath = Write("dup.txt", "ITEM,1,2,\nITEM,3,4,\n");
    ASSERT_EQ(1, db.Open(strPath.c_str()));
    int nType = -5;
    while (db.ReadRecord(nType, 1))
        EXPECT_EQ(1, nType);
    EXPECT_EQ(2u, m_item.m_rows.size());
    EXPECT_TRUE(second.m_rows.empty());
    // rfind with position 0 can match only at the start of the string, so this is a prefix test.
    // Each logged call must belong to the first ITEM definition.
    for (const std::string& strCall : m_log)
        EXPECT_EQ(0u, strCall.rfind("item.", 0)) << strCall;
}

// Checks both limits of the value count from each side, together with the calls made before the
// throw. Clean runs before the counts are checked, so it is logged even for a bad line. SetField
// and AddRec are not, so a bad line leaves no half-filled record.
TEST_F(CReadTest, CountChecksNameTheRightItem)
{
    struct CASE {
        const char* pszLine;
        int nError;           // TDBERR_NONE: the line is read
        const char* pszText;  // the exception's text
        std::vector<std::string> calls;
    };
    const CASE cases[] = {
        // Exactly the required count, and exactly the field count, are read.
        {"ITEM,1,2,", TDBERR_NONE, "", {"item.Clean()", "item.SetField(0,1)", "item.SetField(1,2)", "item.AddRec()"}},
        {"ITEM,1,2,3,",
         TDBERR_NONE,
         "",
         {"item.Clean()", "item.SetField(0,1)", "item.SetField(1,2)", "item.SetField(2,3)", "item.AddRec()"}},
        // One value fewer names the first field without a value.
        {"ITEM,1,", TDBERR_MISSING, "Name", {"item.Clean()", "item.FieldName(1)"}},
        {"ITEM,", TDBERR_MISSING, "Id", {"item.Clean()", "item.FieldName(0)"}},
        {"NOTE,", TDBERR_MISSING, "Text", {"note.Clean()", "note.FieldName(0)"}},
        // One more than the field count names that extra value.
        {"ITEM,1,2,3,extra,", TDBERR_EXCEEDING, "extra", {"item.Clean()"}},
        {"ITEM,1,2,3,first,second,", TDBERR_EXCEEDING, "first", {"item.Clean()"}},
        {"NOTE,a,B2,", TDBERR_EXCEEDING, "B2", {"note.Clean()"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszLine);
        OpenBytes(std::string("\n;c\n") + c.pszLine + "\n");
        int nType = 9;
        if (c.nError == TDBERR_NONE) {
            EXPECT_EQ(1, m_db.ReadRecord(nType, 1));
        } else {
            THROWN t = ReadBad(nType);
            EXPECT_EQ(c.nError, t.nError);
            EXPECT_EQ(3, t.nLine);
            EXPECT_EQ(c.pszText, t.strText);
            EXPECT_EQ(Upper(m_strPath), t.strFile);
        }
        // The type is that of the matched definition whether the line was read or refused, since
        // the keyword is resolved before the values are counted.
        EXPECT_EQ(std::string(c.pszLine).rfind("NOTE", 0) == 0 ? 1 : 0, nType);
        EXPECT_EQ(c.calls, m_log);
        m_db.Close();
    }
}

// A definition whose Clean gives it the counts of the line to come, as a host may do when one
// record type's lines vary.
class CRecountingDef : public CRecordingDef {
public:
    // The first pair of counts is in force until Clean first runs, the second pair from then on.
    // Keeping them apart lets a test tell which pair the engine used.
    CRecountingDef(std::vector<std::string>& log, int nFields, int nRqFields, int nCleanFields, int nCleanRqFields)
        : CRecordingDef(log, "var", "VAR", nFields, nRqFields), m_nCleanFields(nCleanFields),
          m_nCleanRqFields(nCleanRqFields)
    {}
    void Clean() override
    {
        // The base version still has to run, because it logs the call and empties the working row.
        CRecordingDef::Clean();
        m_nFields = m_nCleanFields;
        m_nRqFields = m_nCleanRqFields;
    }

private:
    int m_nCleanFields;
    int m_nCleanRqFields;
};

// The engine must read the counts after calling Clean, not before. A count kept from before the
// call would judge the line by the previous record's shape.
TEST_F(CTextDbTest, CountsChangedByCleanApplyToTheSameLine)
{
    struct CASE {
        const char* pszName;
        int nFields, nRqFields;            // before the first Clean
        int nCleanFields, nCleanRqFields;  // set by every Clean
        const char* pszLine;
        int nError;           // TDBERR_NONE: the line is read
        const char* pszText;  // the exception's text
    };
    // Every row would turn out the other way under the counts from before Clean. In the second,
    // "VAR,a,b," has two values: the old limit of 3 would accept them, but the new limit of 1
    // makes "b" the first value too many.
    const CASE cases[] = {
        {"more fields after Clean", 2, 2, 3, 3, "VAR,a,b,c,", TDBERR_NONE, ""},
        {"fewer fields after Clean", 3, 1, 1, 1, "VAR,a,b,", TDBERR_EXCEEDING, "b"},
        {"more required after Clean", 3, 1, 3, 3, "VAR,a,b,", TDBERR_MISSING, "F2"},
        {"fewer required after Clean", 3, 3, 3, 1, "VAR,a,", TDBERR_NONE, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRecountingDef def(m_log, c.nFields, c.nRqFields, c.nCleanFields, c.nCleanRqFields);
        def.m_names = {"F0", "F1", "F2"};
        CTestDb db;
        db.Add(&def);
        ASSERT_EQ(1, db.Open(Write("var.txt", std::string(c.pszLine) + "\n").c_str()));
        int nType = -5;
        if (c.nError == TDBERR_NONE) {
            EXPECT_EQ(1, db.ReadRecord(nType, 1));
            std::vector<std::string> arrValues;
            // Collects the expected values by walking from comma to comma after the keyword, so
            // "VAR,a,b,c," gives a, b and c. Each line must end in a comma, as otherwise strchr
            // returns null and the step forward is invalid.
            for (const char* p = std::strchr(c.pszLine, ',') + 1; *p; p = std::strchr(p, ',') + 1)
                arrValues.emplace_back(p, static_cast<const char*>(std::strchr(p, ',')));
            ASSERT_EQ(1u, def.m_rows.size());
            EXPECT_EQ(arrValues, def.m_rows[0]);
        } else {
            try {
                db.ReadRecord(nType, 1);
                ADD_FAILURE() << "no exception";
            } catch (CTextDbException* e) {
                EXPECT_EQ(c.nError, e->m_nError);
                EXPECT_EQ(c.pszText, std::string(e->m_strText));
                // The exception is thrown as a pointer, so whoever catches it has to release it
                // through Delete.
                e->Delete();
            }
            EXPECT_TRUE(def.m_rows.empty());
        }
        EXPECT_EQ(0, nType);
        db.Close();
        // The log belongs to the fixture and outlives the definition built in each round, so it is
        // emptied here.
        m_log.clear();
    }
}

// A field count of -1 switches off the count checks and all calls on the definition, Clean and
// AddRec included. Lines with no values, nine values and one value are all taken, and ReadRecord
// still reports the matching type, so a host can recognise them.
TEST_F(CReadTest, FieldCountMinusOneTakesAnyLineAndCallsNothing)
{
    CRecordingDef skip(m_log, "skip", "SKIP", -1, 0);
    CTestDb db;
    db.Add(&m_item);
    db.Add(&skip);
    std::string strPath = Write("skip.txt", "SKIP,\nSKIP,1,2,3,4,5,6,7,8,9,\nSKIP,a,\n");
    ASSERT_EQ(1, db.Open(strPath.c_str()));
    m_log.clear();
    int nType = -5;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(1, db.ReadRecord(nType, 1));
        EXPECT_EQ(1, nType);
    }
    EXPECT_EQ(0, db.ReadRecord(nType, 1));
    EXPECT_TRUE(m_log.empty());
}

// Zero differs from -1: the record is still built through Clean and AddRec, and the count is still
// checked. One value after the keyword is already one too many.
TEST_F(CReadTest, FieldCountZeroTakesTheKeywordAlone)
{
    CRecordingDef mark(m_log, "mark", "MARK", 0, 0);
    CTestDb db;
    db.Add(&mark);
    std::string strPath = Write("mark.txt", "MARK,\nMARK,x,\n");
    ASSERT_EQ(1, db.Open(strPath.c_str()));
    m_log.clear();
    int nType = -5;
    ASSERT_EQ(1, db.ReadRecord(nType, 1));
    EXPECT_EQ((std::vector<std::string>{"mark.Clean()", "mark.AddRec()"}), m_log);
    const THROWN t = ThrownTextDb([&] { db.ReadRecord(nType, 1); });
    EXPECT_EQ(TDBERR_EXCEEDING, t.nError);
    EXPECT_EQ("x", t.strText);
    EXPECT_EQ(2, t.nLine);
}

TEST_F(CReadTest, WithoutKeywordsEveryLineBelongsToTheFirstDefinition)
{
    // Set before the first Open, because Init copies it into the engine there and later opens do
    // not run Init again.
    m_db.m_bUseKeyword = 0;
    OpenBytes("NOTE,x,\n1,2,\n");
    EXPECT_EQ((std::vector<int>{0, 0, -1}), ReadTypesToEnd());
    // "NOTE" is stored as field 0 of the first definition. With keywords off, the first token is a
    // plain value even when it equals a registered keyword.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"NOTE", "x"}, {"1", "2"}}), m_item.m_rows);
    EXPECT_TRUE(m_note.m_rows.empty());
    for (const std::string& strCall : m_log)
        EXPECT_EQ(0u, strCall.rfind("item.", 0)) << strCall;

    // Without keywords the count check covers every token.
    OpenBytes("1,2,3,4,\n");
    // Four tokens against a field count of 3 make "4" the first extra one. With keywords on, the
    // first token would not have counted as a value.
    int nType = -1;
    THROWN t = ReadBad(nType);
    EXPECT_EQ(TDBERR_EXCEEDING, t.nError);
    EXPECT_EQ("4", t.strText);
    EXPECT_EQ(0, nType);
}

// The line of an error counts every physical line before it: comments, empty and blank lines.
TEST_F(CReadTest, ErrorLineCountsCommentAndEmptyLines)
{
    const struct {
        const char* pszText;
        int nError;
        int nLine;
        const char* pszToken;
    } cases[] = {
        {"; one\n;two\n\n   \nITEM,1,2,\r\n\r\n; seven\nBAD,1,\n", TDBERR_RECTYPE, 8, "BAD"},
        {";a\n;b\n;c\nITEM,1,2,\nITEM,1,\n", TDBERR_MISSING, 5, "Name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        OpenBytes(c.pszText);
        int nType = -5;
        ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
        THROWN t = ReadBad(nType);
        EXPECT_EQ(c.nError, t.nError);
        EXPECT_EQ(c.nLine, t.nLine);
        EXPECT_EQ(c.pszToken, t.strText);
        m_db.Close();
    }
}

// The comment is cut before the line is split, so quotes do not protect the marker. What remains
// is ITEM,1,"a and the unclosed quote still yields the value a. That makes two values, just enough
// for ITEM, and the final 2 is lost.
TEST_F(CReadTest, CommentMarkerInsideQuotesCutsTheLine)
{
    OpenBytes("ITEM,1,\"a;b\",2,\n");
    int nType = -5;
    ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
    ASSERT_EQ(1u, m_item.m_rows.size());
    ASSERT_EQ(2u, m_item.m_rows[0].size());
    EXPECT_EQ("1", m_item.m_rows[0][0]);
    EXPECT_EQ("a", m_item.m_rows[0][1]);
}

TEST_F(CReadTest, CommentMarkerOfSeveralCharacters)
{
    // The whole marker has to match. The single slash in "a/b" stays in the value, and the
    // semicolons are ordinary text once the marker is replaced.
    m_db.m_pszUseComment = "//";
    OpenBytes("ITEM,1,a/b,3,// note\n// whole\nITEM,2,;x;,\n");
    int nType = -5;
    while (m_db.ReadRecord(nType, 1)) {
    }
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "a/b", "3"}, {"2", ";x;"}}), m_item.m_rows);
}

TEST_F(CReadTest, NoCommentMarkerCutsNothing)
{
    // A null marker turns comments off, so the semicolon that would otherwise cut this line
    // becomes part of the value.
    m_db.m_pszUseComment = nullptr;
    OpenBytes("ITEM,1,;x,\n");
    int nType = -5;
    ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", ";x"}}), m_item.m_rows);
}

// A file with nothing to read is not an error: Load gives 1 and no definition is called, not even
// Clean. A line of spaces and tabs counts as blank rather than as a record with an empty keyword.
TEST_F(CReadTest, FilesWithoutRecordLines)
{
    for (const char* pszBytes : {"", "\n", ";only a comment\n\n;V3\n", "\r\n\r\n", "  \t \n"}) {
        SCOPED_TRACE(pszBytes);
        std::string strPath = Write("empty.txt", pszBytes);
        m_log.clear();
        EXPECT_EQ(1, m_db.Load(strPath.c_str()));
        EXPECT_TRUE(m_log.empty());
        ASSERT_EQ(1, m_db.Open(strPath.c_str()));
        int nType = 4;
        EXPECT_EQ(0, m_db.ReadRecord(nType, 1));
        EXPECT_EQ(-1, nType);
        // The end is sticky.
        EXPECT_EQ(0, m_db.ReadRecord(nType, 1));
        m_db.Close();
    }
}

// The end of the file ends the last line as well. A reader that waited for a line end would lose
// the record 3, 4.
TEST_F(CReadTest, LastLineWithoutLineEndIsRead)
{
    std::string strPath = Write("last.txt", "ITEM,1,2,\r\nITEM,3,4,");
    EXPECT_EQ(1, m_db.Load(strPath.c_str()));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "2"}, {"3", "4"}}), m_item.m_rows);
}

// Load appends to what the definitions already hold. A host that wants a fresh collection has to
// empty it before loading again.
TEST_F(CReadTest, LoadTwiceAddsTwice)
{
    std::string strPath = Write("twice.txt", "ITEM,1,2,\nNOTE,n,\n");
    EXPECT_EQ(1, m_db.Load(strPath.c_str()));
    EXPECT_EQ(1, m_db.Load(strPath.c_str()));
    EXPECT_EQ(2u, m_item.m_rows.size());
    EXPECT_EQ(2u, m_note.m_rows.size());
    EXPECT_EQ(1, m_db.m_nInitCalls);
}

// Load does not undo its work when a line is bad. The record before the bad line stays in the
// collection, and the file stays open just past that line, so the caller can read on with
// ReadRecord or must call Close.
TEST_F(CReadTest, LoadPassesBadDataThroughAndLeavesTheFileOpen)
{
    std::string strPath = Write("bad.txt", "ITEM,1,2,\nWHAT,\nITEM,5,6,\n");
    EXPECT_EQ(2, ThrownTextDb([&] { m_db.Load(strPath.c_str()); }).nLine);
    int nType = -5;
    ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "2"}, {"5", "6"}}), m_item.m_rows);
    m_db.Close();
    // After Close there is nothing left to read, and ReadRecord answers as it does at the end of a
    // file.
    EXPECT_EQ(0, m_db.ReadRecord(nType, 1));
}

// A file that cannot be opened is told by the result 0, not by an exception. The name is still
// recorded, so the caller can say which file failed.
TEST_F(CReadTest, LoadOfAMissingFileGivesZero)
{
    EXPECT_EQ(0, m_db.Load(Path("absent.txt").c_str()));
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(Path("absent.txt"), m_db.FileName());
}

TEST_F(CReadTest, FileNameIsTheFullPathEvenWhenOpenFails)
{
    EXPECT_STREQ("", m_db.FileName());
    EXPECT_EQ(0, m_db.Open(Path("nowhere/absent.txt").c_str()));
    EXPECT_EQ(testutil::NativePath(Path("nowhere/absent.txt")), m_db.FileName());

    // A relative name is completed with the current directory, so the expected path is built from
    // getcwd rather than written out.
    char szCwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(szCwd, sizeof szCwd));
    const std::string strRelative = "orvtextdb-no-such-file.txt";
    EXPECT_EQ(0, m_db.Open(strRelative.c_str()));
    EXPECT_EQ(testutil::NativePath(std::string(szCwd) + "/" + strRelative), m_db.FileName());

    std::string strPath = Write("there.txt", "ITEM,1,2,\n");
    EXPECT_EQ(1, m_db.Open(strPath.c_str()));
    EXPECT_EQ(strPath, m_db.FileName());
}

// A second Open drops the rest of the first file. The unread second ITEM of a.txt must not appear,
// which the count of one ITEM row confirms.
TEST_F(CReadTest, OpenWhileOpenStartsOnTheNewFile)
{
    std::string strA = Write("a.txt", "ITEM,1,a,\nITEM,2,a,\n");
    std::string strB = Write("b.txt", ";\nNOTE,b,\n");
    ASSERT_EQ(1, m_db.Open(strA.c_str()));
    int nType = -5;
    ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
    ASSERT_EQ(1, m_db.Open(strB.c_str()));
    ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
    EXPECT_EQ(1, nType);
    EXPECT_EQ(0, m_db.ReadRecord(nType, 1));
    EXPECT_EQ(1u, m_item.m_rows.size());
    EXPECT_EQ(1u, m_note.m_rows.size());
    m_db.Close();
    // This call finds the database already closed and has to be accepted.
    m_db.Close();
}

// Reading before the first Open is a programming error of the host. It is reported once, gives 0
// and type -1, and does not run Init as a side effect.
TEST_F(CReadTest, ReadRecordBeforeInitReportsAndFindsNothing)
{
    int nType = 3;
    EXPECT_EQ(0, m_db.ReadRecord(nType, 1));
    EXPECT_EQ(-1, nType);
    ASSERT_EQ(1u, m_errors.Count());
    EXPECT_EQ("TextDb", m_errors.Reports()[0].first);
    EXPECT_GT(m_errors.Reports()[0].second, 0);
    EXPECT_EQ("record read before Open (Init has not run)", m_errors.Reasons()[0]);
    EXPECT_EQ(0, m_db.m_nInitCalls);
    EXPECT_TRUE(m_log.empty());
}

// Init runs here but registers nothing, so the record type count is 0. The first read reports this
// and gives up, although the file has lines.
TEST_F(CTextDbTest, ReadRecordWithoutDefinitionsReportsAndReturnsZero)
{
    CTestDb db;
    std::string strPath = Write("any.txt", "ITEM,1,\nITEM,2,\n");
    ASSERT_EQ(1, db.Open(strPath.c_str()));
    int nType = 3;
    EXPECT_EQ(0, db.ReadRecord(nType, 1));
    EXPECT_EQ(-1, nType);
    ASSERT_EQ(1u, m_errors.Count());
    EXPECT_EQ("TextDb", m_errors.Reports()[0].first);
    EXPECT_EQ("no record definition registered (set m_nRecTypes in Init)", m_errors.Reasons()[0]);
    // Load gives 1 all the same, so its result does not tell whether any record was read.
    EXPECT_EQ(1, db.Load(strPath.c_str()));
}

TEST_F(CTextDbTest, BrokenHostSetupIsReportedNotFollowed)
{
    std::vector<std::string> log;
    CRecordingDef item(log, "item", "ITEM", 2, 0);
    CRecordingDef odd(log, "odd", "ODD", -7, 0);
    std::string strPath = Write("host.txt", "ITEM,1,\nODD,1,2,3,\n");

    // A null definition is passed over by the keyword search; the others are still found.
    CTestDb withNull;
    // The null entry keeps index 0, which is why ITEM is expected as type 1 and ODD as type 2.
    // Skipping it in the search must not shift the numbers.
    withNull.Add(nullptr);
    withNull.Add(&item);
    withNull.Add(&odd);
    ASSERT_EQ(1, withNull.Open(strPath.c_str()));
    int nType = -5;
    ASSERT_EQ(1, withNull.ReadRecord(nType, 1));
    EXPECT_EQ(1, nType);
    // A field count below -1 is read like -1: the line is taken, nothing is called.
    log.clear();
    ASSERT_EQ(1, withNull.ReadRecord(nType, 1));
    EXPECT_EQ(2, nType);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(nullptr, withNull.RecPtr(0, 0));
    // Both databases report to the same recorder. Checking for zero here ties the single report
    // counted below to the second database.
    EXPECT_EQ(0u, m_errors.Count());

    // Without keywords every line would go to the null definition: reported, nothing read.
    CTestDb nullFirst;
    nullFirst.m_bUseKeyword = 0;
    nullFirst.Add(nullptr);
    ASSERT_EQ(1, nullFirst.Open(strPath.c_str()));
    EXPECT_EQ(0, nullFirst.ReadRecord(nType, 1));
    EXPECT_EQ(-1, nType);
    ASSERT_EQ(1u, m_errors.Count());
    EXPECT_EQ("TextDb", m_errors.Reports()[0].first);
    EXPECT_EQ("null record definition in m_arrRecDefs", m_errors.Reasons()[0]);
}

// The engine's members have defined values from construction, before any Open. CTestDb's own
// settings, such as its comma separator, reach them only in Init, so null and 0 are expected here.
TEST_F(CTextDbTest, StateBeforeInit)
{
    CTestDb db;
    EXPECT_EQ(0, db.RecTypes());
    EXPECT_EQ(nullptr, db.RecPtr(0, 0));
    EXPECT_EQ(0, db.KeywordMode());
    EXPECT_EQ(nullptr, db.Seps());
    EXPECT_EQ(nullptr, db.Comment());
    EXPECT_EQ(0, db.m_nInitCalls);
}

TEST_F(CReadTest, InitRunsOnceFromTheFirstOpenOnly)
{
    EXPECT_EQ(0, m_db.m_nInitCalls);
    // Init runs before the file is opened, so even a failed Open leaves the definitions
    // registered.
    EXPECT_EQ(0, m_db.Open(Path("absent").c_str()));
    EXPECT_EQ(1, m_db.m_nInitCalls);
    // A second Init would add both definitions again and give 4 here, so it must not be repeated
    // by the later Load and Store.
    EXPECT_EQ(2, m_db.RecTypes());
    std::string strPath = Write("x.txt", "ITEM,1,2,\n");
    EXPECT_EQ(1, m_db.Load(strPath.c_str()));
    EXPECT_EQ(1, m_db.Store(Path("out.txt").c_str()));
    EXPECT_EQ(1, m_db.m_nInitCalls);
}

TEST_F(CReadTest, RecPtrAsksTheDefinitionWithinRange)
{
    std::string strPath = Write("r.txt", "ITEM,1,2,\nITEM,3,4,\n");
    ASSERT_EQ(1, m_db.Load(strPath.c_str()));
    m_log.clear();
    // The address of the stored row itself is expected, not that of a copy. It points into a
    // vector, so adding records may invalidate it.
    EXPECT_EQ(&m_item.m_rows[1], m_db.RecPtr(0, 1));
    // Type 1 exists but holds no record. The engine passes the index on and the definition answers
    // null, so the call appears in the log.
    EXPECT_EQ(nullptr, m_db.RecPtr(1, 0));
    EXPECT_EQ((std::vector<std::string>{"item.RecPtr(1)", "note.RecPtr(0)"}), m_log);
    m_log.clear();
    // The engine checks the type number itself, against both ends of the range. Type 2 is the
    // first one past the two definitions, and none of these values may reach a definition.
    for (int nType : {-1, INT_MIN, 2, 3, INT_MAX})
        EXPECT_EQ(nullptr, m_db.RecPtr(nType, 0)) << nType;
    EXPECT_TRUE(m_log.empty());
}

// Reads the same file once through the virtual calls and once through bound fields, and both ways
// must give equal records. The ";V2" line serves CheckVer as the version and is skipped by Load as
// a comment.
TEST_F(CReadTest, ReadsThroughARealisticHost)
{
    for (bool bBind : {false, true}) {
        SCOPED_TRACE(bBind ? "bound" : "virtual");
        CValveDef valves(bBind);
        CTestDb db;
        db.Add(&valves);
        std::string strPath =
            Write("plant.txt", ";V2\r\n; valves of line 4\r\nVALVE,12,\"Inlet, main\",0.5,\r\nVALVE,0x1F,Drain,\r\n"
                               "VALVE,-3,\"\",1e3,\r\n");
        EXPECT_EQ(2, CTextDb::CheckVer(strPath.c_str()));
        ASSERT_EQ(1, db.Load(strPath.c_str()));
        // The comma inside the quotes does not split the name, and 0x1F is read as hexadecimal,
        // giving 31. The Drain line has no size, so its 0.0 comes from the cleared working record
        // and not from the 0.5 before it.
        const std::vector<VALVE> expected = {{12, "Inlet, main", 0.5}, {31, "Drain", 0.0}, {-3, "", 1000.0}};
        EXPECT_EQ(expected, valves.m_valves);
        EXPECT_EQ(&valves.m_valves[2], db.RecPtr(0, 2));
        EXPECT_EQ(nullptr, db.RecPtr(0, 3));
        // The three lines carry 3, 2 and 3 values, so unbound reading makes 8 SetField calls.
        // Bound, the engine writes the fields itself and makes none.
        EXPECT_EQ(bBind ? 0 : 8, valves.m_nValueCalls);
    }
}

// The marker must be an upper-case ";V" at the very start of the file. The number after it may
// have leading blanks and a sign, and ends at the first other character, so ";V  +42abc" gives 42.
// With no digits the result is 0, and the search does not go on to the next line.
TEST_F(CTextDbTest, CheckVerReadsTheFirstLine)
{
    struct CASE {
        const char* pszBytes;
        int nVersion;
    };
    // Values beyond the int range stop at its ends instead of wrapping: 2147483648 gives INT_MAX.
    // A file may also state -1, the same result as for a file that cannot be opened, so the two
    // cannot be told apart by the result.
    const CASE cases[] = {
        {";V3\r\nITEM,1,\n", 3},
        {";V3", 3},
        {";V", 0},
        {";V\n;V7\n", 0},
        {" ;V3\n", 0},
        {";v3\n", 0},
        {"V3\n", 0},
        {"", 0},
        {"\n;V3\n", 0},
        {"ITEM,1,\n", 0},
        {";V-1\n", -1},
        {";V  +42abc\n", 42},
        {";V\t-7\n", -7},
        {";V 12 34\n", 12},
        {";Vx5\n", 0},
        {";V-\n", 0},
        {";V007\n", 7},
        {";V2147483647\n", INT_MAX},
        {";V2147483648\n", INT_MAX},
        {";V99999999999999999999999999\n", INT_MAX},
        {";V-2147483648\n", INT_MIN},
        {";V-2147483649\n", INT_MIN},
        {";V-99999999999999999999999999\n", INT_MIN},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszBytes);
        std::string strPath = Write("ver.txt", c.pszBytes);
        // Counted after the file is written and before the call, so that a difference can only
        // come from a file CheckVer left open.
        int nBefore = testutil::OpenFdCount();
        EXPECT_EQ(c.nVersion, CTextDb::CheckVer(strPath.c_str()));
        EXPECT_EQ(nBefore, testutil::OpenFdCount()) << "the file was left open";
    }
}

// Covers a missing file, an existing directory and a path through a missing directory. The result
// -1 sets them apart from a readable file without a version, which gives 0.
TEST_F(CTextDbTest, CheckVerOfWhatCannotBeOpenedIsMinusOne)
{
    EXPECT_EQ(-1, CTextDb::CheckVer(Path("absent.txt").c_str()));
    EXPECT_EQ(-1, CTextDb::CheckVer(m_dir.Path().c_str()));
    EXPECT_EQ(-1, CTextDb::CheckVer(Path("no/dir/f.txt").c_str()));
}

}  // namespace
}  // namespace textdbtest

// CRecordWriter: records, comment lines and blank lines written one at a time, each checked to
// read back; its refusals, which name the record type and the field; a sink that gets the bytes
// as they are made; and Store's refusal messages, which come from it.
#include "TextDbFixture.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace textdbtest {
namespace {

using ROWS = std::vector<std::vector<std::string>>;

// What a sink was handed, piece by piece; it throws once it holds more than m_nThrowAfter bytes.
class CRecordingSink : public CWriterSink {
public:
    void Write(const char* pch, size_t nCount) override
    {
        m_strBytes.append(pch, nCount);
        ++m_nPieces;
        if (m_strBytes.size() > m_nThrowAfter)
            throw std::runtime_error("sink full");
    }
    std::string m_strBytes;
    int m_nPieces = 0;
    size_t m_nThrowAfter = static_cast<size_t>(-1);
};

// ITEM: an int, a text and a double, the last optional; NOTE: one text.
class CRecordWriterTest : public CTextDbTest {
protected:
    CRecordWriterTest() : m_item(m_log, "item", "ITEM", 3, 2), m_note(m_log, "note", "NOTE", 1, 1)
    {
        m_item.m_types = {MEMODB_INT, MEMODB_STRING, MEMODB_DOUBLE};
        m_item.m_names = {"Id", "Name", "Size"};
        m_note.m_types = {MEMODB_STRING};
        m_item.m_rows = {{"1", "a", "2.5"}, {"2", "b"}};
        m_note.m_rows = {{"n"}};
        m_db.Add(&m_item);
        m_db.Add(&m_note);
    }

    // Reads strPath back into fresh definitions: the rows each type gets.
    std::pair<ROWS, ROWS> LoadBack(const std::string& strPath)
    {
        CRecordingDef item(m_log, "item", "ITEM", 3, 2);
        CRecordingDef note(m_log, "note", "NOTE", 1, 1);
        CTestDb db;
        db.Add(&item);
        db.Add(&note);
        EXPECT_EQ(1, db.Load(strPath.c_str()));
        return {item.m_rows, note.m_rows};
    }

    CRecordingDef m_item;
    CRecordingDef m_note;
    CTestDb m_db;
};

TEST_F(CRecordWriterTest, WritesRecordsCommentsAndBlankLinesInTheOrderGiven)
{
    const std::string strPath = Path("out.txt");
    CRecordWriter writer;
    ASSERT_EQ(1, writer.Open(m_db, strPath.c_str()));
    EXPECT_EQ(1, m_db.m_nInitCalls);
    const std::string strHead = ";V2 parts";
    EXPECT_EQ(1, writer.WriteLine(strHead.data(), strHead.size()));
    EXPECT_EQ(1, writer.WriteRecord(1, 0));
    EXPECT_EQ(1, writer.WriteLine("", 0));
    EXPECT_EQ(1, writer.WriteLine(" \t; indented, after a blank line", 32));
    EXPECT_EQ(1, writer.WriteRecord(0, 0, -1, "   ; its own comment"));
    // The second item gives two values: the third stays absent, as the line leaves it out.
    EXPECT_EQ(1, writer.WriteRecord(0, 1, 2));
    EXPECT_EQ(1, writer.WriteLine("  ", 2));
    const std::vector<std::string> arrNames = Names();
    EXPECT_EQ(std::find(arrNames.begin(), arrNames.end(), "out.txt"), arrNames.end()) << "in place before Commit";
    ASSERT_EQ(1, writer.Commit());
    EXPECT_EQ(";V2 parts\r\nNOTE,\"n\",\r\n\r\n \t; indented, after a blank line\r\n"
              "ITEM,1,\"a\",2.5,   ; its own comment\r\nITEM,2,\"b\",\r\n  \r\n",
              Read(strPath));
    EXPECT_EQ(2, CTextDb::CheckVer(strPath.c_str()));
    const std::pair<ROWS, ROWS> back = LoadBack(strPath);
    EXPECT_EQ((ROWS{{"1", "a", "2.5"}, {"2", "b"}}), back.first);
    EXPECT_EQ(m_note.m_rows, back.second);
}

// Each refusal writes nothing of its line and says why, naming the type by its keyword and the
// field by its name; the writer goes on, and what it wrote before and after stays.
TEST_F(CRecordWriterTest, RefusesWhatWouldNotReadBackAndGoesOn)
{
    struct CASE {
        const char* pszName;
        ROWS itemRows;
        int nRecType;  // -1: WriteLine of strLine instead of a record
        std::string strLine;
        int nValues;
        const char* pszComment;
        const char* pszWhy;  // in ErrorText
        int nErrorField;
    };
    const CASE cases[] = {
        {"a line that would read as a record", {}, -1, "ITEM,9", 0, nullptr, "would read as a record", -1},
        {"a comment line holding a line feed", {}, -1, "; a\nITEM,9", 0, nullptr, "line feed", -1},
        {"a comment line holding a NUL", {}, -1, std::string("; a\0b", 5), 0, nullptr, "NUL", -1},
        {"a comment that the reader would not cut",
         {{"1", "a", "2"}},
         0,
         "",
         -1,
         " not a comment",
         "ITEM, record 0: the comment cannot follow",
         -1},
        {"a comment holding a line feed", {{"1", "a", "2"}}, 0, "", -1, "; a\nb", "ITEM, record 0: the comment", -1},
        {"fewer values than the type requires",
         {{"1", "a", "2"}},
         0,
         "",
         1,
         nullptr,
         "ITEM, record 0: cannot be written with 1 values: it takes 2 to 3",
         -1},
        {"more values than the type has", {{"1", "a", "2"}}, 0, "", 4, nullptr, "cannot be written with 4 values", -1},
        {"no such definition", {}, 5, "", -1, nullptr, "no record definition 5", -1},
        {"a record the definition cannot select",
         {},
         0,
         "",
         -1,
         nullptr,
         "ITEM, record 0: the definition cannot select the record",
         -1},
        {"a line feed in a field",
         {{"1", "a\nb", "2"}},
         0,
         "",
         -1,
         nullptr,
         "ITEM, record 0, field Name: field text holds a line feed",
         1},
        {"the comment marker in a field",
         {{"1", "x", "2;3"}},
         0,
         "",
         -1,
         nullptr,
         "ITEM, record 0, field Size: the value cannot be written so that it reads back",
         2},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_item.m_rows = c.itemRows;
        const std::string strPath = Path("out.txt");
        CRecordWriter writer;
        ASSERT_EQ(1, writer.Open(m_db, strPath.c_str()));
        ASSERT_EQ(1, writer.WriteRecord(1, 0));
        const int nResult = c.nRecType < 0 ? writer.WriteLine(c.strLine.data(), c.strLine.size())
                                           : writer.WriteRecord(c.nRecType, 0, c.nValues, c.pszComment);
        EXPECT_EQ(0, nResult);
        EXPECT_NE(std::string::npos, std::string(writer.ErrorText()).find(c.pszWhy)) << writer.ErrorText();
        EXPECT_EQ(c.nErrorField, writer.ErrorField());
        ASSERT_EQ(1, writer.WriteLine("; after", 7));
        EXPECT_STREQ("", writer.ErrorText());
        ASSERT_EQ(1, writer.Commit());
        EXPECT_EQ("NOTE,\"n\",\r\n; after\r\n", Read(strPath));
    }
}

// The field's name is asked for only to report a refusal: never on the way of a good Store.
TEST_F(CRecordWriterTest, StoreAsksForFieldNamesOnlyToReportARefusal)
{
    ASSERT_EQ(1, m_db.Store(Path("out.txt").c_str()));
    for (const std::string& strCall : m_log)
        EXPECT_EQ(std::string::npos, strCall.find("FieldName")) << strCall;

    m_item.m_rows = {{"1", "a", "2"}, {"2", "say \"hi\", then", "3"}};
    m_errors.Clear();
    EXPECT_EQ(0, m_db.Store(Path("out.txt").c_str()));
    ASSERT_EQ(1u, m_errors.Count());
    EXPECT_NE(std::string::npos, m_errors.Reasons()[0].find("ITEM, record 1, field Name: the value cannot be written"))
        << m_errors.Reasons()[0];

    // A definition without names and a type without a keyword are named by their numbers.
    m_item.m_names.clear();
    m_item.m_rows = {{"1", "a\nb", "2"}};
    m_db.m_bUseKeyword = 0;
    CRecordingDef bare(m_log, "bare", "", 1, 1);
    bare.m_rows = {{"x\n"}};
    CTestDb db;
    db.Add(&bare);
    m_errors.Clear();
    EXPECT_EQ(0, db.Store(Path("bare.txt").c_str()));
    ASSERT_EQ(1u, m_errors.Count());
    EXPECT_NE(std::string::npos, m_errors.Reasons()[0].find("definition 0, record 0, field 0: field text holds"))
        << m_errors.Reasons()[0];
}

// WriteValues, given the texts that GetField gives and the kinds that FieldType gives, writes and
// refuses as WriteRecord does, byte for byte and message for message, over random values full of
// quotes, separators and markers, and asks the definition for none of its values.
TEST_F(CRecordWriterTest, WriteValuesWritesAndRefusesAsWriteRecordDoes)
{
    struct SETUP {
        const char* pszSeps;
        const char* pszComment;
        int bKeyword;
    };
    const SETUP setups[] = {{",", ";", 1}, {" \t", "#", 1}, {";,", ";", 0}, {",", "--", 1}, {"|", nullptr, 1}};
    const std::string strBytes = "ab1.e-\" ,;\t#|\n";
    const char* const arrComments[] = {nullptr, " ; note", "; x\ny", " not one", "  # hash", "-- dashes"};
    std::mt19937 random(28);
    const auto Text = [&] {
        std::string str;
        for (size_t n = random() % 5; n > 0; --n)
            str += strBytes[random() % strBytes.size()];
        return str;
    };
    for (const SETUP& setup : setups) {
        SCOPED_TRACE(std::string("separators '") + setup.pszSeps + "'");
        std::vector<std::string> log;
        CRecordingDef item(log, "item", "ITEM", 3, 2);
        item.m_types = {MEMODB_INT, MEMODB_STRING, MEMODB_DOUBLE};
        item.m_names = {"Id", "Name", "Size"};
        CRecordingDef note(log, "note", "NOTE", 1, 1);
        note.m_types = {MEMODB_STRING};
        CTestDb db;
        db.m_pszUseSeps = setup.pszSeps;
        db.m_pszUseComment = setup.pszComment;
        db.m_bUseKeyword = setup.bKeyword;
        db.Add(&item);
        db.Add(&note);
        CRecordingSink byRecord, byValues;
        CRecordWriter writeRecord, writeValues;
        ASSERT_EQ(1, writeRecord.Open(db, byRecord));
        ASSERT_EQ(1, writeValues.Open(db, byValues));
        int nWritten = 0, nRefused = 0;
        for (int nRec = 0; nRec < 600; ++nRec) {
            // Now and then a record of the other type, so that the keyword changes.
            const int nType = random() % 4 == 0 ? 1 : 0;
            CRecordingDef& def = nType ? note : item;
            def.m_rows.push_back(nType ? std::vector<std::string>{Text()}
                                       : std::vector<std::string>{Text(), Text(), Text()});
            const std::vector<std::string>& row = def.m_rows.back();
            const int nRecOf = static_cast<int>(def.m_rows.size() - 1);
            // -1 (every field) to one more than the type has.
            const int nValues = static_cast<int>(random() % static_cast<unsigned>(def.NumFields() + 2)) - 1;
            const int nGiven = nValues < 0 ? def.NumFields() : nValues;
            std::vector<CRecordWriter::FIELD_TEXT> arrTexts;
            for (int n = 0; n < nGiven; ++n) {
                const std::string& str = static_cast<size_t>(n) < row.size() ? row[static_cast<size_t>(n)] : row[0];
                const bool bText =
                    static_cast<size_t>(n) < def.m_types.size() && def.m_types[static_cast<size_t>(n)] == MEMODB_STRING;
                arrTexts.push_back({str.data(), str.size(), bText ? 1 : 0});
            }
            const char* pszComment = arrComments[random() % (sizeof arrComments / sizeof arrComments[0])];
            SCOPED_TRACE("record " + std::to_string(nRec) + " of " + std::to_string(nValues) + " values");
            const int nByRecord = writeRecord.WriteRecord(nType, nRecOf, nValues, pszComment);
            log.clear();
            const int nByValues = writeValues.WriteValues(nType, nRecOf, arrTexts.data(), nGiven, pszComment);
            for (const std::string& strCall : log)
                EXPECT_TRUE(strCall.find("SetRec") == std::string::npos &&
                            strCall.find("GetField") == std::string::npos &&
                            strCall.find("FieldType") == std::string::npos)
                    << strCall;
            ASSERT_EQ(nByRecord, nByValues) << writeRecord.ErrorText();
            EXPECT_STREQ(writeRecord.ErrorText(), writeValues.ErrorText());
            EXPECT_EQ(writeRecord.ErrorField(), writeValues.ErrorField());
            EXPECT_EQ(writeRecord.ErrorRecord(), writeValues.ErrorRecord());
            ++(nByRecord ? nWritten : nRefused);
        }
        ASSERT_EQ(1, writeRecord.Commit());
        ASSERT_EQ(1, writeValues.Commit());
        EXPECT_EQ(byRecord.m_strBytes, byValues.m_strBytes);
        // Both ways were taken often enough to mean something.
        EXPECT_GT(nWritten, 30);
        EXPECT_GT(nRefused, 30);
    }
}

// A negative count, which WriteRecord takes for every field, is no count of given values; a null
// text is the empty text.
TEST_F(CRecordWriterTest, WriteValuesRefusesANegativeCountAndTakesNullAsEmpty)
{
    CRecordingSink sink;
    CRecordWriter writer;
    ASSERT_EQ(1, writer.Open(m_db, sink));
    const CRecordWriter::FIELD_TEXT arrTexts[] = {{"7", 1, 0}, {nullptr, 5, 1}, {"2.5 and more", 3, 0}};
    EXPECT_EQ(0, writer.WriteValues(0, 4, arrTexts, -1));
    EXPECT_STREQ("ITEM, record 4: cannot be written with -1 values: it takes 2 to 3", writer.ErrorText());
    EXPECT_EQ(0, writer.WriteValues(0, 4, nullptr, 2));
    EXPECT_EQ(1, writer.WriteValues(0, 4, arrTexts, 3, " ; the third cut to its length"));
    EXPECT_EQ(0, writer.WriteValues(2, 0, arrTexts, 3));
    EXPECT_STREQ("no record definition 2", writer.ErrorText());
    ASSERT_EQ(1, writer.Commit());
    EXPECT_EQ("ITEM,7,\"\",2.5, ; the third cut to its length\r\n", sink.m_strBytes);
    for (const std::string& strCall : m_log)
        EXPECT_EQ(std::string::npos, strCall.find("GetField")) << strCall;
}

// A sink gets the same bytes as a file, and gets them as they are made: a large export reaches
// it in pieces before Commit.
TEST_F(CRecordWriterTest, SinkGetsTheBytesAsTheyAreMade)
{
    const std::string strPath = Path("out.txt");
    CRecordWriter toFile;
    CRecordingSink sink;
    CRecordWriter toSink;
    ASSERT_EQ(1, toFile.Open(m_db, strPath.c_str()));
    ASSERT_EQ(1, toSink.Open(m_db, sink));
    m_item.m_rows.assign(1, {"7", std::string(1000, 'x'), "1.5"});
    for (CRecordWriter* pWriter : {&toFile, &toSink}) {
        ASSERT_EQ(1, pWriter->WriteLine("; export", 8));
        for (int n = 0; n < 1000; ++n)
            ASSERT_EQ(1, pWriter->WriteRecord(0, 0, -1, n % 100 == 0 ? " ; a hundred more" : nullptr));
    }
    EXPECT_GE(sink.m_nPieces, 2) << "the sink got nothing before Commit";
    const size_t nBeforeCommit = sink.m_strBytes.size();
    EXPECT_GT(nBeforeCommit, 256u * 1024);
    ASSERT_EQ(1, toFile.Commit());
    ASSERT_EQ(1, toSink.Commit());
    EXPECT_LT(nBeforeCommit, sink.m_strBytes.size());
    EXPECT_EQ(Read(strPath), sink.m_strBytes);
}

// What a sink throws passes through; a file target written by an aborted writer stays as it was.
TEST_F(CRecordWriterTest, AnAbortedWriterLeavesTheTargetAlone)
{
    const std::string strOld = ";V1\r\nITEM,99,\"old\",1,\r\n";
    const std::string strPath = Write("target.txt", strOld);
    {
        CRecordWriter writer;
        ASSERT_EQ(1, writer.Open(m_db, strPath.c_str()));
        ASSERT_EQ(1, writer.WriteRecord(0, 0));
        // The destructor aborts.
    }
    EXPECT_EQ(strOld, Read(strPath));
    CRecordWriter writer;
    ASSERT_EQ(1, writer.Open(m_db, strPath.c_str()));
    ASSERT_EQ(1, writer.WriteRecord(0, 0));
    writer.Abort();
    EXPECT_EQ(0, writer.IsOpen());
    EXPECT_EQ(0, writer.WriteRecord(0, 0));
    EXPECT_EQ(0, writer.Commit());
    EXPECT_EQ(strOld, Read(strPath));
    EXPECT_EQ(std::vector<std::string>{"target.txt"}, Names());

    CRecordingSink sink;
    sink.m_nThrowAfter = 10;
    m_item.m_rows.assign(1, {"7", std::string(300 * 1024, 'x'), "1.5"});
    ASSERT_EQ(1, writer.Open(m_db, sink));
    EXPECT_THROW(writer.WriteRecord(0, 0), std::runtime_error);
    writer.Abort();
}

// Store crashed for a definition of -1 fields with records when the comment marker was the first
// separator: the line is the keyword and the separator, which the reader cuts back to the keyword.
TEST_F(CRecordWriterTest, RegressionIgnoredValuesTypeWithTheMarkerAsSeparator)
{
    CRecordingDef mark(m_log, "mark", "K", -1, 0);
    mark.m_rows = {{}, {}};
    CTestDb db;
    db.m_pszUseSeps = ";";
    db.m_pszUseComment = ";";
    db.Add(&mark);
    const std::string strPath = Path("out.txt");
    ASSERT_EQ(1, db.Store(strPath.c_str()));
    EXPECT_EQ("K;\r\nK;\r\n", Read(strPath));
    CRecordingDef markBack(m_log, "mark", "K", -1, 0);
    CTestDb dbBack;
    dbBack.m_pszUseSeps = ";";
    dbBack.m_pszUseComment = ";";
    dbBack.Add(&markBack);
    ASSERT_EQ(1, dbBack.Open(strPath.c_str()));
    int nType = -2;
    EXPECT_EQ(1, dbBack.ReadRecord(nType, 0));
    EXPECT_EQ(0, nType);
    EXPECT_EQ(1, dbBack.ReadRecord(nType, 0));
    EXPECT_EQ(0, dbBack.ReadRecord(nType, 0));
}

// A definition of -1 fields gives lines whose values the reader ignores: Store refused some of
// them that read back. Without keywords every line is the first definition's and is written as
// the format gives it; with keywords the line must still begin with its keyword.
TEST_F(CRecordWriterTest, RegressionIgnoredValuesLinesAreRefusedOnlyWhenTheyWouldNotReadBack)
{
    struct CASE {
        const char* pszName;
        int bKeyword;
        const char* pszHeader;
        int nResult;
        const char* pszBytes;  // written when nResult is 1
    };
    const CASE cases[] = {
        {"no keywords, a header without a line end", 0, "X", 1, "X\r\n\r\n"},
        {"no keywords, a comment header without a line end", 0, "; x", 1, "; x\r\n\r\n"},
        {"keywords, a header of blanks", 1, "  ", 1, "  K,\r\nK,\r\n"},
        {"keywords, a header that would run into the keyword", 1, "Z", 0, nullptr},
        {"keywords, a comment header that would swallow the line", 1, "; x", 0, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRecordingDef mark(m_log, "mark", "K", -1, 0);
        mark.SetHeader(c.pszHeader);
        mark.m_rows = {{}, {}};
        CTestDb db;
        db.m_bUseKeyword = c.bKeyword;
        db.Add(&mark);
        const std::string strPath = Write("out.txt", "old");
        m_errors.Clear();
        EXPECT_EQ(c.nResult, db.Store(strPath.c_str()));
        EXPECT_EQ(c.nResult ? c.pszBytes : "old", Read(strPath));
        EXPECT_EQ(c.nResult ? 0u : 1u, m_errors.Count());
        if (c.nResult) {
            CRecordingDef markBack(m_log, "mark", "K", -1, 0);
            CTestDb dbBack;
            dbBack.m_bUseKeyword = c.bKeyword;
            dbBack.Add(&markBack);
            EXPECT_EQ(1, dbBack.Load(strPath.c_str()));
        }
    }
}

// Seeded random definitions of -1 and 0 fields, headers that end or do not end their last line,
// and markers equal to a separator, held against the format's own file (each record the prefix
// alone): where that file reads back, Store writes it byte for byte; whatever Store writes reads
// back. Without keywords the lines of a -1 definition read as nothing, as the format has them.
TEST_F(CRecordWriterTest, DefinitionsOfNoFieldsStoreWhatReadsBack)
{
    std::mt19937 rng(20270102);
    const char* const SEPS[] = {",", ";", " ", ";,", ", ", "\t", "|;"};
    const char* const COMMENTS[] = {";", ",", "#", "//", ",,", "|", nullptr};
    // Headers whose full lines give no record, and some whose last line runs into the first
    // record's; M stands for the marker.
    const char* const HEADERS[] = {"", "X", "M h", "M h\n", "  ", "\n", "M", "K", "M x\nM y", " \t"};
    const char* const KEYWORDS[] = {"K", "K;", "", " K", "#", "K,K", "\"K\""};
    auto fnPick = [&](auto& arr) { return arr[rng() % (sizeof arr / sizeof arr[0])]; };
    int nStored = 0;
    for (int nRound = 0; nRound < 2000; ++nRound) {
        const int bKeyword = static_cast<int>(rng() % 2);
        const char* pszSeps = fnPick(SEPS);
        const char* pszComment = fnPick(COMMENTS);
        std::string strHeader = fnPick(HEADERS);
        const size_t nMark = strHeader.find('M');
        if (nMark != std::string::npos && !pszComment)
            strHeader = "\n";
        for (size_t nAt; (nAt = strHeader.find('M')) != std::string::npos;)
            strHeader.replace(nAt, 1, pszComment);
        const char* pszHeader = strHeader.c_str();
        const char* pszKeyword = fnPick(KEYWORDS);
        const int nFields = rng() % 2 ? -1 : 0;
        const int nRecs = 1 + static_cast<int>(rng() % 2);
        SCOPED_TRACE("round " + std::to_string(nRound) + ": keywords " + std::to_string(bKeyword) + ", seps '" +
                     pszSeps + "', marker '" + (pszComment ? pszComment : "(none)") + "', header '" + pszHeader +
                     "', keyword '" + pszKeyword + "', fields " + std::to_string(nFields));
        auto fnDb = [&](CTestDb& db) {
            db.m_bUseKeyword = bKeyword;
            db.m_pszUseSeps = pszSeps;
            db.m_pszUseComment = pszComment;
        };
        // The records of the definition that the file gives back; -1 when it cannot be read.
        auto fnReadBack = [&](const std::string& strPath) {
            CRecordingDef def(m_log, "def", pszKeyword, nFields, 0);
            CTestDb db;
            fnDb(db);
            db.Add(&def);
            int nBack = 0;
            try {
                if (!db.Open(strPath.c_str()))
                    return -1;
                int nType = -1;
                while (db.ReadRecord(nType, 0))
                    nBack += nType == 0;
            } catch (CTextDbException* pException) {
                pException->Delete();
                nBack = -1;
            }
            db.Close();
            return nBack;
        };
        std::string strFormat;
        for (const char* pch = pszHeader; *pch; ++pch)
            strFormat += *pch == '\n' ? std::string("\r\n") : std::string(1, *pch);
        const std::string strPrefix = bKeyword ? std::string(pszKeyword) + pszSeps[0] : std::string();
        for (int n = 0; n < nRecs; ++n)
            strFormat += strPrefix + "\r\n";
        const int nFormatBack = fnReadBack(Write("format.txt", strFormat));
        const bool bFormatReadsBack = bKeyword ? nFormatBack == nRecs : nFormatBack >= 0;

        CRecordingDef def(m_log, "def", pszKeyword, nFields, 0);
        def.SetHeader(pszHeader);
        def.m_rows.assign(static_cast<size_t>(nRecs), {});
        CTestDb db;
        fnDb(db);
        db.Add(&def);
        const std::string strPath = Write("out.txt", "old");
        const int nResult = db.Store(strPath.c_str());
        if (bFormatReadsBack) {
            EXPECT_EQ(1, nResult) << "refused, though the format's file reads back";
            if (nResult) {
                EXPECT_EQ(strFormat, Read(strPath));
            }
        }
        if (nResult == 1) {
            ++nStored;
            if (bKeyword) {
                EXPECT_EQ(nRecs, fnReadBack(strPath));
            }
        } else {
            EXPECT_EQ("old", Read(strPath));
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(nStored, 700);
}

// A text that holds a NUL byte, which a CString made with its length can: Store cut it at the
// NUL and gave 1. It is refused like a line feed, and so is such a keyword.
TEST_F(CRecordWriterTest, RegressionNulInsideAValueIsRefused)
{
    class CNulDef : public CRecDefIntf {
    public:
        CNulDef(const CString& strKeyword, const CString& strValue) : m_strValue(strValue)
        {
            m_strKeyword = strKeyword;
            m_nFields = 2;
            SetNumRqFields(2);
        }
        int SetRec(int nRec) override { return nRec == 0; }
        MemoDbType FieldType(int nField) override { return nField == 0 ? MEMODB_STRING : MEMODB_INT; }
        CString GetField(int nField) override { return nField == 0 ? m_strValue : CString("1"); }
        unsigned long NumRecs() override { return 1; }
        const char* FieldName(unsigned short nField) override { return nField == 0 ? "Text" : "N"; }
        CString m_strValue;
    };
    struct CASE {
        const char* pszName;
        CString strKeyword;
        CString strValue;
        const char* pszWhy;
    };
    const CASE cases[] = {
        {"a NUL inside a text", "K", CString("ab\0cd", 5), "K, record 0, field Text: field text holds a NUL byte"},
        {"a NUL at the end of a text", "K", CString("ab\0", 3), "field Text: field text holds a NUL byte"},
        {"a NUL in the keyword", CString("K\0X", 3), "ab", "the keyword cannot be written so that it reads back"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        CNulDef def(c.strKeyword, c.strValue);
        CTestDb db;
        db.Add(&def);
        const std::string strPath = Write("out.txt", "old");
        m_errors.Clear();
        EXPECT_EQ(0, db.Store(strPath.c_str()));
        EXPECT_EQ("old", Read(strPath));
        ASSERT_EQ(1u, m_errors.Count());
        EXPECT_NE(std::string::npos, m_errors.Reasons()[0].find(c.pszWhy)) << m_errors.Reasons()[0];
    }
    CNulDef plain("K", "ab");
    CTestDb db;
    db.Add(&plain);
    ASSERT_EQ(1, db.Store(Path("plain.txt").c_str()));
    EXPECT_EQ("K,\"ab\",1,\r\n", Read(Path("plain.txt")));
}

// With a double quote among the separators Store gave 1 and Load then threw "Field missing": the
// separator set is a programming error, reported once by Store (which writes nothing) and once by
// each Open (which reads on as before).
TEST_F(CRecordWriterTest, RegressionQuoteAmongTheSeparatorsIsReportedOnce)
{
    m_db.m_pszUseSeps = ",\"";
    const std::string strPath = Write("out.txt", "old");
    m_errors.Clear();
    EXPECT_EQ(0, m_db.Store(strPath.c_str()));
    EXPECT_EQ("old", Read(strPath));
    ASSERT_EQ(1u, m_errors.Count());
    EXPECT_NE(std::string::npos, m_errors.Reasons()[0].find("separators hold a double quote")) << m_errors.Reasons()[0];

    Write("in.txt", "ITEM,1,x,2\r\n");
    m_errors.Clear();
    ASSERT_EQ(1, m_db.Open(Path("in.txt").c_str()));
    int nType = -1;
    EXPECT_EQ(1, m_db.ReadRecord(nType, 1));
    EXPECT_EQ(0, m_db.ReadRecord(nType, 1));
    m_db.Close();
    ASSERT_EQ(1u, m_errors.Count());
    EXPECT_NE(std::string::npos, m_errors.Reasons()[0].find("separators hold a double quote")) << m_errors.Reasons()[0];
}

}  // namespace
}  // namespace textdbtest

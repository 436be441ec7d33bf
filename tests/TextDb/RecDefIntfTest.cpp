// CRecDefIntf on its own: the required-count rule, copies, and what the base operations give.
#include "TextDbFixture.h"

#include <memory>

namespace textdbtest {
namespace {

// Exposes the protected state of the base class.
class CPlainDef : public CRecDefIntf {
public:
    CPlainDef(int nFields, const char* pszKeyword)
    {
        // The protected members are assigned directly, so a test can start from any field count,
        // -1 and 0 included.
        m_nFields = nFields;
        m_strKeyword = pszKeyword;
    }
    void SetKeyword(const char* psz) { m_strKeyword = psz; }
    void SetHeader(const char* psz) { m_strHeader = psz; }
    const CString& Keyword() const { return m_strKeyword; }
    const CString& Header() const { return m_strHeader; }
};

TEST(RecDefIntfTest, SetNumRqFieldsKeepsCountsUpToTheFieldCount)
{
    struct CASE {
        int nFields;
        int nRequested;
        int nStored;
    };
    // A request above the field count is stored as 0, and any other is stored unchanged, even a
    // negative one. With 4 fields, 5 gives 0 but 4 stays 4; with -1 fields, 0 is already above the
    // count, while -2 is kept.
    const CASE cases[] = {
        {4, 4, 4}, {4, 5, 0},    {4, 0, 0},  {4, 2, 2},    {4, -3, -3},        {0, 0, 0},
        {0, 1, 0}, {-1, -1, -1}, {-1, 0, 0}, {-1, -2, -2}, {3, 2147483647, 0}, {3, -2147483647 - 1, -2147483647 - 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.nFields) + " fields, " + std::to_string(c.nRequested) + " requested");
        CPlainDef def(c.nFields, "K");
        def.SetNumRqFields(c.nRequested);
        EXPECT_EQ(c.nStored, def.NumRqFields());
        EXPECT_EQ(c.nFields, def.NumFields());
    }
}

TEST(RecDefIntfTest, CopiesOwnTheirStrings)
{
    CPlainDef original(3, "VALVE");
    original.SetHeader("; valves\n");
    original.SetNumRqFields(2);

    // The counts and strings must come across, and the later changes to the copy must not show in
    // the original.
    CPlainDef copy(original);
    EXPECT_EQ(3, copy.NumFields());
    EXPECT_EQ(2, copy.NumRqFields());
    EXPECT_STREQ("; valves\n", copy.Header());
    copy.SetKeyword("PUMP");
    copy.SetHeader("");
    EXPECT_STREQ("VALVE", original.Keyword());
    EXPECT_STREQ("; valves\n", original.Header());

    // Starts with a different count and keyword, so the checks below pass only if the assignment
    // replaced them.
    CPlainDef assigned(0, "X");
    CPlainDef& rResult = (assigned = original);
    EXPECT_EQ(&assigned, &rResult);
    EXPECT_EQ(3, assigned.NumFields());
    EXPECT_EQ(2, assigned.NumRqFields());
    EXPECT_STREQ("VALVE", assigned.Keyword());
    assigned.SetKeyword("TANK");
    EXPECT_STREQ("VALVE", original.Keyword());
}

TEST(RecDefIntfTest, BaseOperationsAreNeutral)
{
    CPlainDef def(2, "K");
    // The calls go through the base type, and CPlainDef overrides none of them, so the base's own
    // versions answer.
    CRecDefIntf& base = def;
    EXPECT_EQ(nullptr, base.RecPtr(0));
    EXPECT_EQ(0, base.SetRec(0));
    EXPECT_EQ(MEMODB_NONE, base.FieldType(0));
    EXPECT_STREQ("", base.GetField(0));
    EXPECT_EQ(0ul, base.NumRecs());
    EXPECT_EQ(nullptr, base.FieldName(0));
    // None of these may store anything: the record count is still 0 afterwards.
    base.SetField(0, "x");
    base.AddRec();
    base.Clean();
    EXPECT_EQ(0ul, base.NumRecs());
}

// A database over one definition that overrides nothing.
class CPlainDb : public CTextDb {
public:
    // Only the pointer is kept and Init uses it later, so the definition must outlive the
    // database.
    explicit CPlainDb(CRecDefIntf* pDef) : m_pDef(pDef) {}

protected:
    void Init() override
    {
        m_arrRecDefs.Add(m_pDef);
        m_nRecTypes = 1;
        m_bKeyword = 1;
        m_pszSeps = ",";
        m_pszComment = nullptr;
    }

private:
    CRecDefIntf* m_pDef;
};

TEST_F(CTextDbTest, DefinitionOverridingNothingReadsWithoutEffectAndWritesItsHeader)
{
    CPlainDef def(2, "K");
    def.SetNumRqFields(1);
    def.SetHeader("HEAD\n");
    CPlainDb db(&def);

    // The second line gives one value of two, which is enough because only one is required.
    std::string strPath = Write("plain.txt", "K,a,b,\nK,c,\n");
    EXPECT_EQ(1, db.Load(strPath.c_str()));

    // Nothing follows the keyword's separator, so the one required field is missing.
    strPath = Write("short.txt", "K,\n");
    ASSERT_EQ(1, db.Open(strPath.c_str()));
    int nType = 5;
    const THROWN t = ThrownTextDb([&] { db.ReadRecord(nType, 1); });
    EXPECT_EQ(TDBERR_MISSING, t.nError);
    EXPECT_EQ("", t.strText);
    EXPECT_EQ("FILE:\t" + Upper(strPath) + "\nLINE:\t1\nERROR:\tField missing: ", t.strMessage);
    db.Close();

    std::string strOut = Path("out.txt");
    // The definition reports 0 records, so the header is all that is written, its line feed turned
    // into CR LF.
    EXPECT_EQ(1, db.Store(strOut.c_str()));
    EXPECT_EQ("HEAD\r\n", Read(strOut));
}

// A host that keeps its database and definitions by base pointers, as one made with new for a
// large database does, has its own destructors run when it deletes them.
TEST(RecDefIntfTest, HostObjectsDeletedThroughTheirBaseRunTheirOwnDestructors)
{
    // Static because a local class cannot use the automatic variables of the function around it.
    static int s_nDefsGone = 0;
    static int s_nDbsGone = 0;
    struct CHostDef : CPlainDef {
        CHostDef() : CPlainDef(2, "K") {}
        ~CHostDef() override { ++s_nDefsGone; }
    };
    struct CHostDb : CTextDb {
        CHostDef m_def;
        ~CHostDb() override { ++s_nDbsGone; }
    };
    CRecDefIntf* pDef = new CHostDef;
    // Deleting through the base pointer reaches ~CHostDef only because the base destructor is
    // virtual.
    delete pDef;
    EXPECT_EQ(s_nDefsGone, 1);
    std::unique_ptr<CTextDb> pDb(new CHostDb);
    // The body of ~CHostDb runs first, then its member m_def is destroyed, which takes the
    // definition count from 1 to 2.
    pDb.reset();
    EXPECT_EQ(s_nDbsGone, 1);
    EXPECT_EQ(s_nDefsGone, 2);  // the member definition went with its database
}

}  // namespace
}  // namespace textdbtest

// orvtextdb-example: a small host of OrvTextDb that keeps the valves and pumps of a plant in one
// record file. It loads the shipped plant file and prints a summary, shows how bad data in a
// second file is reported, closes a valve and stores the plant to a new file, then reads that
// file back to check that nothing was lost.
//
// Usage: orvtextdb-example [data-folder [output-file]]
//   data-folder  holds plant.txt and plant-bad.txt (default: the folder shipped with the source)
//   output-file  where the plant is stored (default: a file in a fresh temporary folder, removed
//                at the end)
#include <OrvTextDb/MemoDb.h>
#include <OrvTextDb/TextDb.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef PLANT_DATA_DIR
#define PLANT_DATA_DIR "data"
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// The plant's own records, as its control software keeps them in memory.

struct VALVE {
    int nTag;         // tag number on the pipework, e.g. 101
    char szName[32];  // display name
    double dSize;     // nominal size, inches
    int nOpen;        // 1 open, 0 closed
};

struct PUMP {
    char szName[24];  // display name
    double dFlow;     // rated flow, m3/h
    int nValve;       // tag of the valve the pump feeds
};

// Valves are fixed-layout records, so CMemoDb can do the text conversions from this table.
const MEMODB_REC g_valveFields[] = {
    {"Tag", MEMODB_INT, sizeof(int), offsetof(VALVE, nTag)},
    {"Name", MEMODB_STRING, sizeof(VALVE::szName), offsetof(VALVE, szName)},
    {"Size", MEMODB_DOUBLE, sizeof(double), offsetof(VALVE, dSize)},
    {"Open", MEMODB_INT, sizeof(int), offsetof(VALVE, nOpen)},
};
const int VALVE_FIELDS = sizeof g_valveFields / sizeof g_valveFields[0];

// ---------------------------------------------------------------------------------------------
// Record definitions: how the engine reaches each collection.

// VALVE,<tag>,"<name>",<size>,<open>,  - the open flag may be left out (the valve is then closed).
class CValveDef : public CRecDefIntf {
public:
    CValveDef() : m_fields(g_valveFields, VALVE_FIELDS)
    {
        m_strKeyword = "VALVE";
        m_nFields = VALVE_FIELDS;
        SetNumRqFields(3);
        // The version line rides in the first header, so a stored file still tells its version.
        m_strHeader = ";V2\n; VALVE,<tag>,\"<name>\",<size in inches>,<open: 1 or 0>,\n";
    }

    std::vector<VALVE> m_valves;

    void* RecPtr(int nRec) override { return Valid(nRec) ? &m_valves[static_cast<size_t>(nRec)] : nullptr; }
    void Clean() override { m_work = VALVE(); }
    void SetField(int nField, const char* pszText) override { m_fields.SetField(pszText, &m_work, nField); }
    void AddRec() override { m_valves.push_back(m_work); }
    const char* FieldName(unsigned short nField) override { return m_fields.FieldName(nField); }

    unsigned long NumRecs() override { return static_cast<unsigned long>(m_valves.size()); }
    int SetRec(int nRec) override
    {
        if (!Valid(nRec))
            return 0;
        m_nSelected = static_cast<size_t>(nRec);
        return 1;
    }
    CString GetField(int nField) override { return m_fields.GetString(&m_valves[m_nSelected], nField); }
    MemoDbType FieldType(int nField) override { return m_fields.FieldType(nField); }

private:
    bool Valid(int nRec) const { return nRec >= 0 && static_cast<size_t>(nRec) < m_valves.size(); }

    CMemoDb m_fields;
    VALVE m_work = VALVE();
    size_t m_nSelected = 0;
};

// PUMP,"<name>",<flow>,<valve tag>,  - converted by hand, as a host may do for any record.
class CPumpDef : public CRecDefIntf {
public:
    CPumpDef()
    {
        m_strKeyword = "PUMP";
        m_nFields = 3;
        SetNumRqFields(3);
        m_strHeader = "; PUMP,\"<name>\",<flow in m3/h>,<tag of the valve it feeds>,\n";
    }

    std::vector<PUMP> m_pumps;

    void* RecPtr(int nRec) override { return Valid(nRec) ? &m_pumps[static_cast<size_t>(nRec)] : nullptr; }
    void Clean() override { m_work = PUMP(); }
    void SetField(int nField, const char* pszText) override
    {
        switch (nField) {
        case 0:
            std::snprintf(m_work.szName, sizeof m_work.szName, "%s", pszText);
            break;
        case 1:
            m_work.dFlow = std::atof(pszText);
            break;
        case 2:
            m_work.nValve = static_cast<int>(std::strtol(pszText, nullptr, 0));
            break;
        default:
            break;
        }
    }
    void AddRec() override { m_pumps.push_back(m_work); }
    const char* FieldName(unsigned short nField) override
    {
        static const char* const s_names[] = {"Name", "Flow", "Valve"};
        return nField < 3 ? s_names[nField] : nullptr;
    }

    unsigned long NumRecs() override { return static_cast<unsigned long>(m_pumps.size()); }
    int SetRec(int nRec) override
    {
        if (!Valid(nRec))
            return 0;
        m_nSelected = static_cast<size_t>(nRec);
        return 1;
    }
    CString GetField(int nField) override
    {
        const PUMP& pump = m_pumps[m_nSelected];
        CString str;
        switch (nField) {
        case 0:
            str = pump.szName;
            break;
        case 1:
            str.Format("%.12g", pump.dFlow);
            break;
        case 2:
            str.Format("%d", pump.nValve);
            break;
        default:
            break;
        }
        return str;
    }
    MemoDbType FieldType(int nField) override { return nField == 0 ? MEMODB_STRING : MEMODB_NONE; }

private:
    bool Valid(int nRec) const { return nRec >= 0 && static_cast<size_t>(nRec) < m_pumps.size(); }

    PUMP m_work = PUMP();
    size_t m_nSelected = 0;
};

// ---------------------------------------------------------------------------------------------
// The plant database: one file, two record types, comma-separated, ';' starts a comment.

class CPlantDb : public CTextDb {
public:
    CValveDef m_valves;
    CPumpDef m_pumps;

    // The valve with the given tag, or null.
    const VALVE* FindValve(int nTag) const
    {
        for (const VALVE& valve : m_valves.m_valves)
            if (valve.nTag == nTag)
                return &valve;
        return nullptr;
    }

protected:
    void Init() override
    {
        m_arrRecDefs.Add(&m_valves);  // record type 0
        m_arrRecDefs.Add(&m_pumps);   // record type 1
        m_nRecTypes = 2;
        m_bKeyword = 1;
        m_pszSeps = ",";
        m_pszComment = ";";
    }
};

// The exception's message; the exception, which belongs to its catcher, is freed.
std::string TakeMessage(CException* e)
{
    char szMessage[512];
    e->GetErrorMessage(szMessage, sizeof szMessage);
    e->Delete();
    return szMessage;
}

// Loads pszPath into db. Bad data is shown with the exception's own message; true when loaded.
bool LoadPlant(CPlantDb& db, const std::string& strPath)
{
    try {
        if (!db.Load(strPath.c_str())) {
            std::fprintf(stderr, "cannot open %s\n", strPath.c_str());
            return false;
        }
        return true;
    } catch (CTextDbException* e) {
        std::printf("Bad data, as the library reports it:\n%s\n", TakeMessage(e).c_str());
        db.Close();  // Load leaves the file open after bad data
        return false;
    }
}

void PrintSummary(const CPlantDb& db)
{
    const std::vector<VALVE>& valves = db.m_valves.m_valves;
    const std::vector<PUMP>& pumps = db.m_pumps.m_pumps;
    int nOpen = 0;
    for (const VALVE& valve : valves)
        nOpen += valve.nOpen ? 1 : 0;
    std::printf("%zu valves (%d open), %zu pumps\n", valves.size(), nOpen, pumps.size());
    for (const VALVE& valve : valves)
        std::printf("  valve %d  %-14s %5.2f in  %s\n", valve.nTag, valve.szName, valve.dSize,
                    valve.nOpen ? "open" : "closed");
    double dFlow = 0;
    for (const PUMP& pump : pumps) {
        const VALVE* pValve = db.FindValve(pump.nValve);
        std::printf("  pump  %-14s %6.1f m3/h into %s\n", pump.szName, pump.dFlow,
                    pValve ? pValve->szName : "(no such valve)");
        if (pValve && pValve->nOpen)
            dFlow += pump.dFlow;
    }
    std::printf("flow through open valves: %.1f m3/h\n", dFlow);
}

bool SameValves(const std::vector<VALVE>& a, const std::vector<VALVE>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].nTag != b[i].nTag || std::strcmp(a[i].szName, b[i].szName) != 0 || a[i].dSize != b[i].dSize ||
            a[i].nOpen != b[i].nOpen)
            return false;
    return true;
}

bool SamePumps(const std::vector<PUMP>& a, const std::vector<PUMP>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::strcmp(a[i].szName, b[i].szName) != 0 || a[i].dFlow != b[i].dFlow || a[i].nValve != b[i].nValve)
            return false;
    return true;
}

// Stores db into strPath. A write error arrives as a platform exception.
bool StorePlant(CPlantDb& db, const std::string& strPath)
{
    try {
        if (!db.Store(strPath.c_str())) {
            std::fprintf(stderr, "cannot create %s\n", strPath.c_str());
            return false;
        }
        return true;
    } catch (CException* e) {
        std::fprintf(stderr, "cannot write: %s\n", TakeMessage(e).c_str());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string strData = argc > 1 ? argv[1] : PLANT_DATA_DIR;
    std::string strOut;
    std::string strTempDir;
    if (argc > 2) {
        strOut = argv[2];
    } else {
        // A folder of our own, so that nobody else can have put anything at the output's name.
#ifdef _WIN32
        const char* pszTmp = std::getenv("TEMP");
#else
        const char* pszTmp = std::getenv("TMPDIR");
#endif
        std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/orvtextdb-example.XXXXXX";
        std::vector<char> buf(strTemplate.begin(), strTemplate.end());
        buf.push_back('\0');
#ifdef _WIN32
        if (!_mktemp(buf.data()) || _mkdir(buf.data()) != 0) {
#else
        if (!mkdtemp(buf.data())) {
#endif
            std::perror("mkdtemp");
            return 1;
        }
        strTempDir = buf.data();
        strOut = strTempDir + "/plant.txt";
    }

    // 1. The version on the first line, read without any database object.
    const std::string strPlant = strData + "/plant.txt";
    std::printf("%s: version %d\n", strPlant.c_str(), CTextDb::CheckVer(strPlant.c_str()));

    // 2. Load the plant and show what it holds.
    CPlantDb plant;
    if (!LoadPlant(plant, strPlant))
        return 1;
    PrintSummary(plant);

    // 3. A file with a typing error: the exception names the file, the line and the token.
    std::printf("\n");
    CPlantDb scratch;
    if (LoadPlant(scratch, strData + "/plant-bad.txt")) {
        std::fprintf(stderr, "plant-bad.txt was expected to hold bad data\n");
        return 1;
    }

    // 4. The operator closes the bypass; store the plant to a new file.
    for (VALVE& valve : plant.m_valves.m_valves)
        if (valve.nTag == 102)
            valve.nOpen = 0;
    std::printf("\nclosing valve 102, storing to %s\n", strOut.c_str());
    if (!StorePlant(plant, strOut))
        return 1;

    // 5. Read the new file back: same records, same version.
    CPlantDb check;
    bool bSame = LoadPlant(check, strOut) && SameValves(plant.m_valves.m_valves, check.m_valves.m_valves) &&
                 SamePumps(plant.m_pumps.m_pumps, check.m_pumps.m_pumps) && CTextDb::CheckVer(strOut.c_str()) == 2;
    std::printf("read back: %s\n", bSame ? "identical" : "DIFFERENT");
    PrintSummary(check);

    if (!strTempDir.empty()) {
        std::remove(strOut.c_str());
        rmdir(strTempDir.c_str());
    }
    return bSame ? 0 : 1;
}

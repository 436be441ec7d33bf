// Shared pieces of the engine's tests: a definition that records every call the engine makes, a
// realistic definition over a vector of structs, a database whose Init registers what a test
// asks for, and a fixture with a temporary directory.
#ifndef TESTS_TEXTDB_TEXTDBFIXTURE_H
#define TESTS_TEXTDB_TEXTDBFIXTURE_H

#include "TestUtil.h"
#include <OrvTextDb/TextDb.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace textdbtest {

// A record definition whose records are rows of texts. Every virtual call is appended to the
// shared log as "<name>.<call>(<args>)", so a test can check the exact sequence the engine made.
class CRecordingDef : public CRecDefIntf {
public:
    CRecordingDef(std::vector<std::string>& log, const char* pszName, const char* pszKeyword, int nFields,
                  int nRqFields)
        : m_log(log), m_strName(pszName)
    {
        m_strKeyword = pszKeyword;
        m_nFields = nFields;
        SetNumRqFields(nRqFields);
    }

    void SetHeader(const char* pszHeader) { m_strHeader = pszHeader; }
    const CString& Keyword() const { return m_strKeyword; }

    void* RecPtr(int nRec) override
    {
        Log("RecPtr(" + std::to_string(nRec) + ")");
        return nRec >= 0 && static_cast<size_t>(nRec) < m_rows.size() ? &m_rows[static_cast<size_t>(nRec)] : nullptr;
    }
    void SetField(int nField, const char* pszText) override
    {
        Log("SetField(" + std::to_string(nField) + "," + pszText + ")");
        if (nField >= 0) {
            if (m_work.size() <= static_cast<size_t>(nField))
                m_work.resize(static_cast<size_t>(nField) + 1);
            m_work[static_cast<size_t>(nField)] = pszText;
        }
    }
    int SetRec(int nRec) override
    {
        Log("SetRec(" + std::to_string(nRec) + ")");
        if (nRec == m_nFailSetRec || nRec < 0 || static_cast<size_t>(nRec) >= m_rows.size())
            return 0;
        m_nSelected = nRec;
        return 1;
    }
    MemoDbType FieldType(int nField) override
    {
        Log("FieldType(" + std::to_string(nField) + ")");
        return nField >= 0 && static_cast<size_t>(nField) < m_types.size() ? m_types[static_cast<size_t>(nField)]
                                                                           : MEMODB_NONE;
    }
    CString GetField(int nField) override
    {
        Log("GetField(" + std::to_string(nField) + ")");
        const std::vector<std::string>& row = m_rows[static_cast<size_t>(m_nSelected)];
        return nField >= 0 && static_cast<size_t>(nField) < row.size() ? row[static_cast<size_t>(nField)].c_str() : "";
    }
    unsigned long NumRecs() override
    {
        Log("NumRecs()");
        return static_cast<unsigned long>(m_rows.size());
    }
    void AddRec() override
    {
        Log("AddRec()");
        m_rows.push_back(m_work);
    }
    void Clean() override
    {
        Log("Clean()");
        m_work.clear();
    }
    const char* FieldName(unsigned short nField) override
    {
        Log("FieldName(" + std::to_string(nField) + ")");
        return nField < m_names.size() ? m_names[nField].c_str() : nullptr;
    }

    std::vector<std::vector<std::string>> m_rows;  // the collection, one row of texts per record
    std::vector<std::string> m_work;               // the working record of the reader
    std::vector<std::string> m_names;              // field names for FieldName
    std::vector<MemoDbType> m_types;               // field types for FieldType; missing: NONE
    int m_nFailSetRec = -1;                        // SetRec of this index fails; -1: none does

private:
    void Log(const std::string& strCall) { m_log.push_back(m_strName + "." + strCall); }

    std::vector<std::string>& m_log;
    std::string m_strName;
    int m_nSelected = 0;
};

// What a plant host keeps for one valve: fixed-layout, with its own text conversions.
struct VALVE {
    int nId;          // tag number
    char szName[32];  // display name, NUL-terminated
    double dSize;     // nominal size in inches
};

inline bool operator==(const VALVE& a, const VALVE& b)
{
    return a.nId == b.nId && std::string(a.szName) == b.szName && a.dSize == b.dSize;
}

// The definition a host writes over std::vector<VALVE>: VALVE,<id>,"<name>",<size>,. Bound, the
// engine converts into and formats from its records itself; the virtual calls it then no longer
// needs for the values are counted.
class CValveDef : public CRecDefIntf {
public:
    explicit CValveDef(bool bBind = false)
    {
        m_strKeyword = "VALVE";
        m_nFields = 3;
        SetNumRqFields(2);
        static const MEMODB_REC s_fields[] = {{"Id", MEMODB_INT, 0, static_cast<int32_t>(offsetof(VALVE, nId))},
                                              {"Name", MEMODB_STRING, static_cast<int32_t>(sizeof(VALVE::szName)),
                                               static_cast<int32_t>(offsetof(VALVE, szName))},
                                              {"Size", MEMODB_DOUBLE, 0, static_cast<int32_t>(offsetof(VALVE, dSize))}};
        if (bBind)
            BindRecords(s_fields, 3, &m_work);
    }

    void* RecPtr(int nRec) override
    {
        return nRec >= 0 && static_cast<size_t>(nRec) < m_valves.size() ? &m_valves[static_cast<size_t>(nRec)]
                                                                        : nullptr;
    }
    void SetField(int nField, const char* pszText) override
    {
        ++m_nValueCalls;
        switch (nField) {
        case 0:
            m_work.nId = static_cast<int>(std::strtol(pszText, nullptr, 0));
            break;
        case 1:
            std::snprintf(m_work.szName, sizeof m_work.szName, "%s", pszText);
            break;
        case 2:
            m_work.dSize = std::atof(pszText);
            break;
        default:
            break;
        }
    }
    int SetRec(int nRec) override
    {
        ++m_nValueCalls;
        if (nRec < 0 || static_cast<size_t>(nRec) >= m_valves.size())
            return 0;
        m_nSelected = static_cast<size_t>(nRec);
        return 1;
    }
    MemoDbType FieldType(int nField) override
    {
        static const MemoDbType s_types[] = {MEMODB_INT, MEMODB_STRING, MEMODB_DOUBLE};
        return nField >= 0 && nField < 3 ? s_types[nField] : MEMODB_NONE;
    }
    CString GetField(int nField) override
    {
        ++m_nValueCalls;
        const VALVE& v = m_valves[m_nSelected];
        CString str;
        switch (nField) {
        case 0:
            str.Format("%d", v.nId);
            break;
        case 1:
            str = v.szName;
            break;
        case 2:
            str.Format("%.12g", v.dSize);
            break;
        default:
            break;
        }
        return str;
    }
    unsigned long NumRecs() override { return static_cast<unsigned long>(m_valves.size()); }
    void AddRec() override { m_valves.push_back(m_work); }
    void Clean() override { m_work = VALVE{0, "", 0.0}; }
    const char* FieldName(unsigned short nField) override
    {
        static const char* const s_names[] = {"Id", "Name", "Size"};
        return nField < 3 ? s_names[nField] : nullptr;
    }

    std::vector<VALVE> m_valves;
    int m_nValueCalls = 0;  // SetField, SetRec and GetField

private:
    VALVE m_work{0, "", 0.0};
    size_t m_nSelected = 0;
};

// A database whose Init registers the definitions, separators, comment marker and keyword mode
// that the test set beforehand, and counts how often it ran.
class CTestDb : public CTextDb {
public:
    void Add(CRecDefIntf* pDef) { m_defs.push_back(pDef); }

    int m_nInitCalls = 0;
    int m_bUseKeyword = 1;
    const char* m_pszUseSeps = ",";
    const char* m_pszUseComment = ";";

    // The protected state, for checks of what the engine leaves alone.
    int KeywordMode() const { return m_bKeyword; }
    const char* Seps() const { return m_pszSeps; }
    const char* Comment() const { return m_pszComment; }

protected:
    void Init() override
    {
        ++m_nInitCalls;
        for (CRecDefIntf* pDef : m_defs)
            m_arrRecDefs.Add(pDef);
        m_nRecTypes = m_arrRecDefs.GetSize();
        m_bKeyword = m_bUseKeyword;
        m_pszSeps = m_pszUseSeps;
        m_pszComment = m_pszUseComment;
    }

private:
    std::vector<CRecDefIntf*> m_defs;
};

// What the CTextDbException that fn must throw carried (deleted here); nError -99 when fn threw
// none, which is a test failure.
struct THROWN {
    int nError = -99;
    int nLine = -99;
    std::string strText;
    std::string strFile;
    std::string strMessage;  // GetErrorMessage
};
template <typename FN>
THROWN ThrownTextDb(FN fn)
{
    THROWN t;
    try {
        fn();
        ADD_FAILURE() << "no exception";
    } catch (CTextDbException* e) {
        t = {e->m_nError, e->m_nLine, std::string(e->m_strText), std::string(e->m_strFile), ""};
        // Taken last: building the message upper-cases the exception's own texts.
        char szMessage[512];
        e->GetErrorMessage(szMessage, sizeof szMessage);
        t.strMessage = szMessage;
        e->Delete();
    }
    return t;
}

// A temporary directory, a recorder of programming errors and file helpers.
class CTextDbTest : public ::testing::Test {
protected:
    std::string Path(const std::string& strName) const { return m_dir.Path(strName); }
    std::string Write(const std::string& strName, const std::string& strBytes)
    {
        std::string strPath = Path(strName);
        testutil::WriteFile(strPath, strBytes);
        return strPath;
    }
    static std::string Read(const std::string& strPath) { return testutil::ReadFile(strPath); }
    std::vector<std::string> Names() const { return m_dir.List(); }

    static std::string Upper(std::string str)
    {
        for (char& ch : str)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
        return str;
    }

    testutil::CTempDir m_dir;
    testutil::CProgramErrorRecorder m_errors;
    std::vector<std::string> m_log;
};

}  // namespace textdbtest

#endif

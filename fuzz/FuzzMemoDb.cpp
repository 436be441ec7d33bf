// Fuzz target for CMemoDb: a random descriptor table (any types, sizes and offsets, fields that
// overlap or share a name), a record exactly large enough for every field, and a random run of
// getters and setters by number and by name, field numbers outside the table included. Nothing
// may be touched outside the field written, a string field's last byte never, and every
// programming error is reported once.
#include "FuzzSupport.h"

#include <OrvTextDb/MemoDb.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const NAMES[] = {"id", "name", "value", "id", "x", ""};

// An untyped field is never read or written.
int Width(const MEMODB_REC& rec) { return fuzz::FieldWidth(rec, 0); }

bool Typed(MemoDbType nType) { return nType == MEMODB_INT || nType == MEMODB_DOUBLE || nType == MEMODB_STRING; }

// The text a string field holds after text of this kind is written into it.
std::string Cut(const std::string& strText, int nSize)
{
    std::string str = strText.c_str();
    return str.substr(0, static_cast<size_t>(nSize - 1));
}

// The host's duty after writing through overlapping fields: every string field ends in a zero.
void Terminate(unsigned char* pRec, const std::vector<MEMODB_REC>& table)
{
    for (const MEMODB_REC& rec : table)
        if (rec.nType == MEMODB_STRING)
            pRec[rec.nOffset + rec.nSize - 1] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    fuzz::CFuzzInput in(pData, nSize);
    const int nFields = in.Range(1, 8);
    std::vector<MEMODB_REC> table;
    int nRecSize = 1;
    for (int i = 0; i < nFields; ++i) {
        MEMODB_REC rec;
        rec.pszName = NAMES[in.Range(0, sizeof NAMES / sizeof NAMES[0] - 1)];
        int nKind = in.Range(0, 5);
        rec.nType = nKind <= 3 ? static_cast<MemoDbType>(nKind) : static_cast<MemoDbType>(in.Int32());
        rec.nSize = in.Range(1, 40);
        rec.nOffset = in.Range(0, 48);
        table.push_back(rec);
        if (rec.nOffset + Width(rec) > nRecSize)
            nRecSize = rec.nOffset + Width(rec);
    }

    testutil::CProgramErrorRecorder reports;
    std::unique_ptr<CMemoDb> pDb;
    if (in.Bool()) {
        pDb = std::make_unique<CMemoDb>();
        const MEMODB_REC first = {"first", MEMODB_INT, 0, 0};
        pDb->Init(&first, 1);
        FUZZ_CHECK(reports.Take() == 0);
        pDb->Init(table.data(), nFields);
        FUZZ_CHECK(reports.Take() == 1);
    } else {
        pDb = std::make_unique<CMemoDb>(table.data(), nFields);
        FUZZ_CHECK(reports.Take() == 0);
    }
    // The accessor keeps a copy: what the host does to its own array afterwards changes nothing.
    const std::vector<MEMODB_REC> kept = table;
    for (MEMODB_REC& rec : table)
        rec = {"garbage", MEMODB_NONE, -1, 1 << 30};
    table = kept;

    for (int i = -2; i < nFields + 2; ++i) {
        bool bIn = i >= 0 && i < nFields;
        FUZZ_CHECK(pDb->FieldName(i) == (bIn ? table[static_cast<size_t>(i)].pszName : nullptr));
        FUZZ_CHECK(pDb->FieldType(i) == (bIn ? table[static_cast<size_t>(i)].nType : MEMODB_NONE));
    }
    for (const char* pszName : NAMES) {
        int nExpect = -1;
        for (int i = 0; i < nFields && nExpect < 0; ++i)
            if (std::strcmp(table[static_cast<size_t>(i)].pszName, pszName) == 0)
                nExpect = i;
        FUZZ_CHECK(pDb->FieldNo(pszName) == nExpect);
    }
    FUZZ_CHECK(pDb->FieldNo(nullptr) == -1);
    FUZZ_CHECK(reports.Take() == 0);

    // Exactly nRecSize bytes on the heap, so that a step outside is an overflow the sanitizer sees.
    std::unique_ptr<unsigned char[]> pRec(new unsigned char[static_cast<size_t>(nRecSize)]);
    for (int i = 0; i < nRecSize; ++i)
        pRec[i] = in.Byte();
    Terminate(pRec.get(), table);
    std::vector<unsigned char> before(static_cast<size_t>(nRecSize));

    for (int nOp = 0; nOp < 64 && in.Left() > 0; ++nOp) {
        const int nKind = in.Range(0, 5);
        const bool bByName = in.Bool();
        int nField = in.Range(-2, nFields + 1);
        const char* pszName = "no such field";
        if (bByName && nField >= 0 && nField < nFields)
            pszName = table[static_cast<size_t>(nField)].pszName;
        // By name the first field of that name is the one meant.
        if (bByName)
            nField = pDb->FieldNo(pszName);
        const bool bIn = nField >= 0 && nField < nFields;
        const MEMODB_REC* pDesc = bIn ? &table[static_cast<size_t>(nField)] : nullptr;
        const bool bValid = pDesc && Typed(pDesc->nType);

        std::memcpy(before.data(), pRec.get(), before.size());
        const std::string strText = in.Text(48);
        const int nValue = in.Int32();
        const double dValue = in.Double();
        int nSetResult = -1;
        std::string strExpect;  // what GetString must give after a valid set on a string field
        bool bCheckString = false;
        int nCut = 0;  // a value cut to fit a string field is told once: 1 cut, 0 not, -1 unknown
        const size_t nRoom = pDesc && pDesc->nSize > 1 ? static_cast<size_t>(pDesc->nSize) - 1 : 0;

        switch (nKind) {
        case 0: {
            int n = bByName ? pDb->GetInt(pRec.get(), pszName) : pDb->GetInt(pRec.get(), nField);
            if (!bValid)
                FUZZ_CHECK(n == 0);
            break;
        }
        case 1: {
            double d = bByName ? pDb->GetDouble(pRec.get(), pszName) : pDb->GetDouble(pRec.get(), nField);
            if (!bValid)
                FUZZ_CHECK(d == 0.0);
            break;
        }
        case 2: {
            CString str = bByName ? pDb->GetString(pRec.get(), pszName) : pDb->GetString(pRec.get(), nField);
            if (!bValid)
                FUZZ_CHECK(str.IsEmpty());
            else if (pDesc->nType == MEMODB_STRING)
                FUZZ_CHECK(str.GetLength() <= pDesc->nSize - 1);
            break;
        }
        case 3:
            nSetResult = bByName ? pDb->SetField(strText.c_str(), pRec.get(), pszName)
                                 : pDb->SetField(strText.c_str(), pRec.get(), nField);
            if (bValid && pDesc->nType == MEMODB_STRING) {
                strExpect = Cut(strText, pDesc->nSize);
                bCheckString = true;
                nCut = std::strlen(strText.c_str()) > nRoom;
            }
            break;
        case 4:
            nSetResult =
                bByName ? pDb->SetField(dValue, pRec.get(), pszName) : pDb->SetField(dValue, pRec.get(), nField);
            if (bValid && pDesc->nType == MEMODB_DOUBLE) {
                double dBack = pDb->GetDouble(pRec.get(), nField);
                FUZZ_CHECK(std::memcmp(&dBack, &dValue, sizeof dBack) == 0 ||
                           (std::isnan(dBack) && std::isnan(dValue)));
            }
            if (bValid && pDesc->nType == MEMODB_STRING && std::isfinite(dValue)) {
                char szNum[64];
                std::snprintf(szNum, sizeof szNum, "%.12g", dValue);
                strExpect = Cut(szNum, pDesc->nSize);
                bCheckString = true;
                nCut = std::strlen(szNum) > nRoom;
            } else if (bValid && pDesc->nType == MEMODB_STRING) {
                nCut = -1;  // the sign a NaN is written with is the formatter's
            }
            break;
        default:
            nSetResult =
                bByName ? pDb->SetField(nValue, pRec.get(), pszName) : pDb->SetField(nValue, pRec.get(), nField);
            if (bValid && pDesc->nType == MEMODB_INT)
                FUZZ_CHECK(pDb->GetInt(pRec.get(), nField) == nValue);
            if (bValid && pDesc->nType == MEMODB_DOUBLE)
                FUZZ_CHECK(pDb->GetDouble(pRec.get(), nField) == static_cast<double>(nValue));
            if (bValid && pDesc->nType == MEMODB_STRING) {
                strExpect = Cut(std::to_string(nValue), pDesc->nSize);
                bCheckString = true;
                nCut = std::to_string(nValue).size() > nRoom;
            }
            break;
        }
        if (bCheckString)
            FUZZ_CHECK(pDb->GetString(pRec.get(), nField).Str() == strExpect);

        // A name that matches nothing is no error; a number beyond the table or an untyped field is
        // reported once. A negative number is the caller's fault too, reported at most once.
        const size_t nReports = reports.Take();
        if (bByName && nField < 0)
            FUZZ_CHECK(nReports == 0);
        else if (nField >= nFields || (bIn && !bValid))
            FUZZ_CHECK(nReports == 1);
        else if (bValid && nCut >= 0)
            FUZZ_CHECK(nReports == static_cast<size_t>(nCut));
        else if (bValid)
            FUZZ_CHECK(nReports <= 1);
        else
            FUZZ_CHECK(nReports <= 1);

        if (nSetResult != -1)
            FUZZ_CHECK(nSetResult == (bValid ? 1 : 0));
        // Only a valid setter writes, and only inside its field; a string field's last byte never.
        const int nLo = nSetResult == 1 ? pDesc->nOffset : 0;
        int nHi = nSetResult == 1 ? pDesc->nOffset + Width(*pDesc) : 0;
        if (nSetResult == 1 && pDesc->nType == MEMODB_STRING)
            --nHi;
        for (int i = 0; i < nRecSize; ++i)
            if (i < nLo || i >= nHi)
                FUZZ_CHECK(pRec[i] == before[static_cast<size_t>(i)]);
        Terminate(pRec.get(), table);
    }

    // A copy works on its own after the original is gone, and assignment gives the same fields.
    CMemoDb copy(*pDb);
    CMemoDb assigned;
    assigned = *pDb;
    pDb.reset();
    for (int i = 0; i < nFields; ++i) {
        FUZZ_CHECK(copy.FieldName(i) == table[static_cast<size_t>(i)].pszName);
        FUZZ_CHECK(assigned.FieldType(i) == table[static_cast<size_t>(i)].nType);
        if (table[static_cast<size_t>(i)].nType == MEMODB_STRING)
            FUZZ_CHECK(copy.GetString(pRec.get(), i) == assigned.GetString(pRec.get(), i));
    }
    FUZZ_CHECK(reports.Take() == 0);
    return 0;
}

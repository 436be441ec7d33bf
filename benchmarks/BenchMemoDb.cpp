// CMemoDb access benchmarks: every getter and setter on every field type of an 8-field record,
// by field number and by field name.
#include <cstddef>
#include <string>

#include <OrvTextDb/MemoDb.h>

#include <cstdio>

#include "BenchCommon.h"

namespace {

// With 4-byte ints and 8-byte aligned doubles, the two spare ints fill the gaps before dPrice
// (offset 40) and dWeight (offset 80), which makes the record 88 bytes with no hidden padding.
struct REC8 {
    int32_t nId;       // field 0
    char szName[20];   // field 1
    double dValue;     // field 2
    int32_t nQty;      // field 3
    int32_t nSpare;    // not a field
    double dPrice;     // field 4
    char szLabel[24];  // field 5
    int32_t nFlags;    // field 6
    int32_t nSpare2;   // not a field
    double dWeight;    // field 7
};

// The position in this table is the field number, not the position in the struct: Price is number
// 4 although nSpare stands before it. A text field's size is its whole buffer, NUL included.
const MEMODB_REC g_rec8Fields[8] = {
    {"Id", MEMODB_INT, sizeof(int32_t), offsetof(REC8, nId)},
    {"Name", MEMODB_STRING, sizeof(REC8::szName), offsetof(REC8, szName)},
    {"Value", MEMODB_DOUBLE, sizeof(double), offsetof(REC8, dValue)},
    {"Qty", MEMODB_INT, sizeof(int32_t), offsetof(REC8, nQty)},
    {"Price", MEMODB_DOUBLE, sizeof(double), offsetof(REC8, dPrice)},
    {"Label", MEMODB_STRING, sizeof(REC8::szLabel), offsetof(REC8, szLabel)},
    {"Flags", MEMODB_INT, sizeof(int32_t), offsetof(REC8, nFlags)},
    {"Weight", MEMODB_DOUBLE, sizeof(double), offsetof(REC8, dWeight)},
};

// The fields of each type, spread over the table so that by-name access searches at several
// depths: ints 0, 3, 6; doubles 2, 4, 7; strings 1, 5.
struct FIELD_SET {
    const char* pszType;  // in the benchmark's name
    int nFields;
    // Only the first nFields entries are read; the trailing 0 of the StringField set is filler.
    int anFields[3];
    const char* pszText;  // text written by SetField(text) into these fields
};

const FIELD_SET g_sets[] = {
    {"IntField", 3, {0, 3, 6}, "123456"},
    {"DoubleField", 3, {2, 4, 7}, "1234.5678"},
    {"StringField", 2, {1, 5, 0}, "Gate valve"},
};

// The values index g_opNames, so both lists must keep the same order.
enum OP { GET_INT, GET_DOUBLE, GET_STRING, SET_TEXT, SET_DOUBLE, SET_INT };
const char* const g_opNames[] = {"GetInt", "GetDouble", "GetString", "SetText", "SetDouble", "SetInt"};

REC8 SampleRecord()
{
    // The value-initialization zeroes the spare members and the unused tail of the text buffers as
    // well.
    REC8 rec = REC8();
    rec.nId = 4711;
    std::snprintf(rec.szName, sizeof rec.szName, "%s", "Check valve");
    rec.dValue = 2.5e3;
    rec.nQty = -12;
    rec.dPrice = 0.1;
    std::snprintf(rec.szLabel, sizeof rec.szLabel, "%s", "12345.5");
    rec.nFlags = 0x1F;
    rec.dWeight = 1.0 / 3.0;
    return rec;
}

// OP is resolved at compile time, so no branch on the operation lands in the timed loop. KEY is an
// int or a name and selects the CMemoDb overload.
template <int OP, class KEY>
void Access(const CMemoDb& db, REC8& rec, KEY key, const char* pszText)
{
    if constexpr (OP == GET_INT) {
        benchmark::DoNotOptimize(db.GetInt(&rec, key));
    } else if constexpr (OP == GET_DOUBLE) {
        benchmark::DoNotOptimize(db.GetDouble(&rec, key));
    } else if constexpr (OP == GET_STRING) {
        CString str = db.GetString(&rec, key);
        // The string's construction and destruction are part of the measured time.
        benchmark::DoNotOptimize(str.GetString());
    } else if constexpr (OP == SET_TEXT) {
        benchmark::DoNotOptimize(db.SetField(pszText, &rec, key));
    } else if constexpr (OP == SET_DOUBLE) {
        benchmark::DoNotOptimize(db.SetField(1234.5678, &rec, key));
    } else {
        benchmark::DoNotOptimize(db.SetField(987654, &rec, key));
    }
    // Makes the compiler assume that memory was read and changed, so writes to rec are not dropped
    // and the next access fetches its value again.
    benchmark::ClobberMemory();
}

template <int OP, bool BYNAME>
void BM_MemoDb(benchmark::State& state, const FIELD_SET* pSet)
{
    const CMemoDb db(g_rec8Fields, 8);
    REC8 rec = SampleRecord();
    const char* apszNames[3];
    // The names are collected before timing starts; they are the table's own pointers, not copies.
    for (int i = 0; i < pSet->nFields; ++i)
        apszNames[i] = g_rec8Fields[pSet->anFields[i]].pszName;
    for (auto _ : state) {
        for (int i = 0; i < pSet->nFields; ++i) {
            if constexpr (BYNAME)
                Access<OP>(db, rec, apszNames[i], pSet->pszText);
            else
                Access<OP>(db, rec, pSet->anFields[i], pSet->pszText);
        }
    }
    // One iteration touches two or three fields, so the item rate is per access while the reported
    // time is per iteration. The by-name to by-number ratio is unaffected, since both sides use
    // the same set.
    state.SetItemsProcessed(state.iterations() * pSet->nFields);
}

template <int OP>
void RegisterOp()
{
    for (const FIELD_SET& set : g_sets) {
        std::string strBase = std::string("MemoDb/") + g_opNames[OP] + "/" + set.pszType;
        // The address stays valid until the benchmark runs because set is a reference into the
        // static g_sets; a loop copy would leave it dangling. The two name endings are what the
        // target table pairs up.
        benchmark::RegisterBenchmark((strBase + "/ByNumber").c_str(), BM_MemoDb<OP, false>, &set);
        benchmark::RegisterBenchmark((strBase + "/ByName").c_str(), BM_MemoDb<OP, true>, &set);
    }
}

// The initializer runs during static initialization, before main starts the benchmarks. Each
// operation meets each field type both ways: 6 x 3 x 2 = 36 benchmarks.
[[maybe_unused]] const int g_nRegistered = [] {
    RegisterOp<GET_INT>();
    RegisterOp<GET_DOUBLE>();
    RegisterOp<GET_STRING>();
    RegisterOp<SET_TEXT>();
    RegisterOp<SET_DOUBLE>();
    RegisterOp<SET_INT>();
    return 1;
}();

}  // namespace

// Field tables and database classes of the benchmark host.
#include "BenchRecords.h"

// Ties the fixed-layout structs to their text lines. A table row gives a field's name, type, size
// and offset, and row order is field order in the file. The constructors hand the tables to the
// record definitions, whose addresses Init then registers along with the line syntax.
const MEMODB_REC g_itemFields[3] = {
    {"Id", MEMODB_INT, sizeof(int32_t), offsetof(ITEM, nId)},
    {"Name", MEMODB_STRING, sizeof(ITEM::szName), offsetof(ITEM, szName)},
    {"Value", MEMODB_DOUBLE, sizeof(double), offsetof(ITEM, dValue)},
};

const MEMODB_REC g_partFields[3] = {
    {"Part", MEMODB_INT, sizeof(int32_t), offsetof(PART, nPart)},
    {"Qty", MEMODB_INT, sizeof(int32_t), offsetof(PART, nQty)},
    {"Label", MEMODB_STRING, sizeof(PART::szLabel), offsetof(PART, szLabel)},
};

// Rows follow the file, not the struct: Weight is field 1 at offset 32, Level field 2 at offset
// 28.
const MEMODB_REC g_noteFields[3] = {
    {"Text", MEMODB_STRING, sizeof(NOTE::szText), offsetof(NOTE, szText)},
    {"Weight", MEMODB_DOUBLE, sizeof(double), offsetof(NOTE, dWeight)},
    {"Level", MEMODB_INT, sizeof(int32_t), offsetof(NOTE, nLevel)},
};

const char* const ITEM_HEADER = "; ITEM,<id>,\"<name>\",<value>,\n";

CItemDb::CItemDb(bool bBind) : m_items("ITEM", g_itemFields, 3, ITEM_HEADER, bBind) {}

void CItemDb::Init()
{
    m_arrRecDefs.Add(&m_items);
    m_nRecTypes = 1;
    m_bKeyword = 1;
    m_pszSeps = ",";
    m_pszComment = ";";
}

CMixedDb::CMixedDb(bool bBind)
    : m_items("ITEM", g_itemFields, 3, ITEM_HEADER, bBind),
      m_parts("PART", g_partFields, 3, "; PART,<part>,<qty>,\"<label>\",\n", bBind),
      m_notes("NOTE", g_noteFields, 3, "; NOTE,\"<text>\",<weight>,<level>,\n", bBind)
{}

void CMixedDb::Init()
{
    m_arrRecDefs.Add(&m_items);
    m_arrRecDefs.Add(&m_parts);
    m_arrRecDefs.Add(&m_notes);
    // Keep equal to the number of definitions added above.
    m_nRecTypes = 3;
    m_bKeyword = 1;
    m_pszSeps = ",";
    m_pszComment = ";";
}

// Field types and field descriptors of fixed-layout records, shared by the engine (which asks a
// record definition for a field's type) and by the typed accessor and the sorter.
#ifndef ORVTEXTDB_MEMODBTYPES_H
#define ORVTEXTDB_MEMODBTYPES_H

#include <cstdint>

// The storage type of a record field. Descriptors may carry other values: such fields are
// found by name, but every typed read or write of them is a programming error.
enum MemoDbType : int32_t {
    MEMODB_NONE = 0,    // no typed value
    MEMODB_INT = 1,     // int32_t, 4 bytes
    MEMODB_DOUBLE = 2,  // IEEE 754 double, 8 bytes
    MEMODB_STRING = 3,  // char[nSize]: a NUL-terminated text of at most nSize - 1 bytes
};

// One field descriptor; a table of them, one per field, describes a record layout, and a field's
// number is its position in the table.
struct MEMODB_REC {
    const char* pszName;  // field name, matched exactly and case-sensitively; not null
    MemoDbType nType;     // storage type
    int32_t nSize;        // MEMODB_STRING: buffer size in bytes, the terminating NUL included
    int32_t nOffset;      // bytes from the start of the record to the field; not negative
};

#endif

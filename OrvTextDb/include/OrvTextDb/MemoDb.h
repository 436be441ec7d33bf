// Typed access to the fields of fixed-layout records (CMemoDb) and multi-key in-place sorting of
// arrays of such records (CMemoSort), both driven by a table of MEMODB_REC field descriptors.
// This is the one header a host includes for them.
#ifndef ORVTEXTDB_MEMODB_H
#define ORVTEXTDB_MEMODB_H

#include <OrvSupport/ProgramError.h>
#include <OrvTextDb/Export.h>
#include <OrvTextDb/MemoDbTypes.h>
#include <Platform/MessageBox.h>
#include <Platform/String.h>

// Reads and writes the fields of records of one layout, by field number or by name, as int,
// double or text, converting between the form asked for and the form stored.
//
// Conversions, the same whatever C locale the host has set:
//  - text to int reads as strtol with base 0 (0x1F is 31, 017 is 15), clamped to the int range;
//  - text to double reads a decimal number: white space, a sign, digits with an optional fraction
//    and exponent, up to the first character that does not continue it. 0x1A reads as 0, inf and
//    nan as no number; no number gives 0.0, beyond the double range HUGE_VAL, below it 0.0;
//  - double to int drops the fraction; beyond the int range it clamps, and NaN gives 0;
//  - numbers become text as "%d" and "%.12g" (exponents of at least two digits).
// Writing text into a string field copies at most nSize - 1 bytes and never touches the field's
// last byte; a number written as text is cut to fit, its terminator in the last byte at worst.
// A value cut so (or not written at all, into a field of nSize below 2) still gives 1, and the
// loss is reported through ProgramError("MemoDb", line) with the reason "text of N bytes cut to
// the K that string field 'NAME' holds", once per value, so that a host's handler can see it.
//
// Programming errors are reported through ProgramError("MemoDb", line) and then:
//  - a field number outside 0 to the field count - 1 in a getter or setter: 0, 0.0 or an empty
//    text, nothing written, setters give 0;
//  - a field whose type has no conversion: the same neutral results;
//  - Init with entries on an accessor that holds a table: the new table replaces the old.
// A name that matches no field is not an error: neutral result, no report. Init with a negative
// count or a null table leaves no fields, as Init with 0 entries does. A string field with nSize
// below 1 is never written (the setter gives 1) and reads as the empty text.
//
// The getters and setters are const and keep no state, so any number of threads may use one
// accessor at once, on different records, while none of them calls Init, assigns or destroys it.
class ORVTEXTDB_API CMemoDb {
public:
    CMemoDb();
    // Takes a copy of the nFields descriptors (the name texts are not copied: keep them alive).
    CMemoDb(const MEMODB_REC* pRec, int nFields);
    CMemoDb(const CMemoDb& other);
    CMemoDb& operator=(const CMemoDb& other);
    virtual ~CMemoDb();

    // Takes a copy of the table; nFields 0 sets the count and keeps a table held before.
    void Init(const MEMODB_REC* pRec, int nFields);

    // Number of the first field named pszName; -1 when none is, or pszName is null.
    int FieldNo(const char* pszName) const;
    // Name and type of field nField; null and MEMODB_NONE outside the table, without a report.
    // The name is the host's own text from the table, living as long as the host keeps it.
    const char* FieldName(int nField) const;
    MemoDbType FieldType(int nField) const;

    int GetInt(const void* pRec, int nField) const;
    int GetInt(const void* pRec, const char* pszField) const;
    double GetDouble(const void* pRec, int nField) const;
    double GetDouble(const void* pRec, const char* pszField) const;
    CString GetString(const void* pRec, int nField) const;
    CString GetString(const void* pRec, const char* pszField) const;

    // Setters: value, record, field. 1 when the field was written, 0 when not. pszText is read
    // during the call only (null is taken as the empty text).
    int SetField(const char* pszText, void* pRec, int nField) const;
    int SetField(const char* pszText, void* pRec, const char* pszField) const;
    int SetField(double dValue, void* pRec, int nField) const;
    int SetField(double dValue, void* pRec, const char* pszField) const;
    int SetField(int nValue, void* pRec, int nField) const;
    int SetField(int nValue, void* pRec, const char* pszField) const;

    // Public like the rest of the class: read them freely, change them only through Init and
    // assignment, which keep the count within the table held.
    MEMODB_REC* m_pRec;  // own copy of the descriptors; null when none is held
    int m_nFields;       // field count
};

// The sort kind of a key field. Other values may be stored: such a key is passed over.
enum MemoSortType : int32_t {
    MEMOSORT_ASC = 0,   // built-in comparison by the field's type, smaller first
    MEMOSORT_DESC = 1,  // the same, larger first
    MEMOSORT_FUNC = 2,  // the field's comparison function decides; its type is not consulted
};

// A host's comparison of one field: the field's address in the first and in the second record;
// negative puts the first record first, positive after, 0 passes on to the next key.
typedef int (*MEMOSORTFUNC)(void* pField1, void* pField2);

// Sorts arrays of records of one layout in place on an ordered list of key fields.
//
// The built-in comparisons: ints over their whole range; doubles with -0.0 equal to +0.0 and a
// NaN equal to anything; strings byte by byte as unsigned values, as strcmp does, up to a NUL or
// the end of the field, whichever comes first (a text that fills its field needs no NUL; the
// field ends after nSize bytes, or at the end of the record when nSize is below 1 or reaches past
// it). A key field of any other type ends the comparison with "equal". A comparison function gets
// the addresses of the two fields inside the array being sorted.
//
// Records equal on every key end in no fixed order: Sort is not stable. A host
// that needs a fixed order adds a key that tells every record apart (a serial number, say).
// When the first key is built in, the records are sorted by radix on that key (its value taken
// as an unsigned number, or a text's bytes) and the ties by comparison; otherwise, and when a
// double first key holds a NaN (which no order of values can place), by comparison alone.
// Either way Sort moves the records within the array, is O(n log n) in the worst case,
// allocates nothing and keeps no process-wide state, so sorts may run on several threads at
// once and a comparison function may itself sort. Its stack is bounded whatever the records: at
// most about 12 KiB with built-in keys only, and 20 KiB when a comparison function takes part
// (its merges hold 8 KiB of record addresses), on a 64-bit system with optimised code, so a
// thread of a 32 KiB stack can sort. A comparison function's own stack comes on top.
//
// The keys of a sort are resolved once when Sort starts, so a comparison function may change this
// sorter's settings for later sorts; only a key order of more than 32 keys in effect is read from
// the sorter's arrays during the sort, and its comparison functions must leave the sorter alone.
// One thread at a time changes a sorter's settings; Sort itself only reads them.
class ORVTEXTDB_API CMemoSort {
public:
    CMemoSort();
    CMemoSort(const MEMODB_REC* pRec, int nFields);
    // Copies are deep: each sorter owns its arrays.
    CMemoSort(const CMemoSort& other);
    CMemoSort& operator=(const CMemoSort& other);
    ~CMemoSort();

    // Takes a copy of the table; every field starts ascending, without a function. A table held
    // before is released, and a key order naming a field beyond the new count is dropped (one
    // that still fits stays). 0 entries, a negative count or a null table leave no table. When
    // memory runs out it throws std::bad_alloc and leaves the sorter as it was.
    void Init(const MEMODB_REC* pRec, int nFields);
    // Sets field nField's kind and comparison function (needed for MEMOSORT_FUNC only; such a
    // key without a function is passed over). A field outside the table, or no table, is ignored.
    void SetFieldSort(int nField, MemoSortType nType, MEMOSORTFUNC pfnCmp = nullptr);
    // Replaces the key order with nOrder field numbers, most significant first: 1, or 0 when a
    // count or a field number is out of range (the previous order stays).
    int SetOrder(const int* pOrder, int nOrder);
    // Sorts nRecs records of nSize bytes each at pRecs: 1, or 0 with nothing done when the sorter
    // holds no table or no key order, nRecs or nSize is negative, pRecs is null with two or more
    // records, or a built-in key that takes part has a field that does not lie within nSize
    // bytes (4 for an int, 8 for a double, 1 for a text, from a non-negative offset). 0 or 1
    // records, or records of 0 bytes, give 1 and are left alone.
    int Sort(void* pRecs, int nRecs, int nSize);

    // Public like the rest of the class: read them freely, change them only through the
    // operations above, which keep every array as long as the count it goes with.
    MEMODB_REC* m_pRec;         // own copy of the descriptors
    int m_nFields;              // field count
    MemoSortType* m_pSortType;  // kind per field
    int* m_pOrder;              // key order: field numbers, most significant first
    MEMOSORTFUNC* m_pCmpFunc;   // comparison function per field
    int m_nOrder;               // key count
};

#endif

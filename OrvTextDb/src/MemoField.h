// The typed accessor's conversions of one field, for the engine's typed binding: the code that
// CMemoDb's text setter and getter run, without the field number check and without a CString.
#ifndef ORVTEXTDB_SRC_MEMOFIELD_H
#define ORVTEXTDB_SRC_MEMOFIELD_H

#include <OrvTextDb/MemoDbTypes.h>

#include <cstddef>

namespace OrvMemo {

// What CMemoDb::SetField(pszText, pRec, nField) does to the field rec describes; pszText is
// zero-terminated and holds no zero before. nLen is its length for a string field; the numbers
// read up to the zero and take none. A cut text is reported as the setter reports it. rec's type
// is int, double or string.
void SetText(const MEMODB_REC& rec, const char* pszText, size_t nLen, void* pRec);

// The text CMemoDb::GetString gives of the field: its length, with rpch at its first byte, in the
// record for a string field, in pRoom (ORVNUM_FORMAT_ROOM bytes, NumConv.h) for a number. rec's
// type is int, double or string.
size_t GetText(const MEMODB_REC& rec, const void* pRec, char* pRoom, const char*& rpch);

}  // namespace OrvMemo

#endif

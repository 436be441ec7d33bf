// Hand-written peers of the library used as baselines: a getline + split + strtol/strtod parser of
// the items file, and an fprintf writer of the bytes Store writes.
#ifndef ORVTEXTDB_BENCH_BASELINES_H
#define ORVTEXTDB_BENCH_BASELINES_H

#include <cstddef>
#include <string>
#include <vector>

#include "BenchRecords.h"

// Splits a line at commas as a host would by hand: blanks around a field trimmed, a field that
// begins with a double quote runs to the next quote, no field after a trailing comma.
void SplitLine(const char* pch, size_t nLength, std::vector<std::string>& fields);

// Reads the items file with std::getline, cutting ";" comments and skipping lines without fields;
// each ITEM line goes through pfnItem (false: stop). Returns the number of ITEM lines, or -1 when
// the file cannot be opened or holds a line that is no ITEM record of 3 values.
template <class FN>
long GetlineParse(const std::string& strPath, FN&& fnItem);

// Appends every ITEM record of the file to items; the result as GetlineParse's.
long GetlineLoad(const std::string& strPath, std::vector<ITEM>& items);

// Writes header and items as CItemDb::Store does, with stdio: the same bytes. false on failure.
// bDurable writes a temporary beside the target, syncs it, renames it into place and syncs the
// folder: the guarantee that Store gives.
bool FprintfStore(const std::string& strPath, const std::vector<ITEM>& items, bool bDurable);

#include "Baselines.inl"

#endif

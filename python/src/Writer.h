// Frames written as a record file through the library's Store, with its promises: the target is
// replaced only once all of it is written, keeps its identity, and is left as it was on a refusal.
#ifndef ORVPY_WRITER_H
#define ORVPY_WRITER_H

#include <Schema.h>

#include <pybind11/pybind11.h>

#include <string>

namespace orvpy {

// tables holds per type of the schema, in its order, None (no records) or (rows, columns): for
// a type of fields, one (values, missing) per field, values an int64 or float64 array or a list
// of str and missing a bool array or None; for a type of any values, a list of lists of str.
// Every value is checked first: one that the file could not carry as given raises
// orvtextdb.errors.WriteError naming the type, the field and the row, and nothing is written.
// A double that the written form (12 significant digits) rounds is refused unless bRound.
void WriteTables(const textdb::SCHEMA& schema, const std::string& strPath, const pybind11::list& tables, bool bRound);

}  // namespace orvpy

#endif

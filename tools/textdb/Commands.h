// The steps that the commands of the textdb tool share (each command is a file of its own, its
// entry in the registry beside it).
#ifndef TEXTDB_COMMANDS_H
#define TEXTDB_COMMANDS_H

#include "Io.h"
#include "ReadData.h"
#include "Schema.h"
#include "Tool.h"

namespace textdb {

// True when textdb import -s SCHEMA, without options, would take every row of the table (read
// as the schema's CSV line says) as records of the schema's first type. False with the first
// row it would refuse: its line (0: none) and the first message about it.
bool ImportAccepts(const SCHEMA& schema, const INPUT& input, int& nLine, std::string& strProblem);

// Loads the schema that -s names: false after a message.
bool LoadSchemaFor(const OPTIONS& options, SCHEMA& schema);

// The usage rules every command shares: a schema where one is needed, one FILE where only one
// is taken, and standard input named at most once. False with nStatus set after a message.
bool CheckOperands(const OPTIONS& options, bool bSchema, bool bOneFile, int& nStatus);

// Opens what the command writes to: the file of -o, else standard output. False after a message.
bool OpenOutput(const OPTIONS& options, COutput& output);
// Writes strText, the whole output, there: EXIT_CLEAN, or EXIT_TROUBLE after a message.
int WriteOutput(const OPTIONS& options, const std::string& strText);

// The first pass of a command that writes or prints the file: every bad line reported, the
// records counted (and handed to fnRecord). EXIT_CLEAN when every line was good; otherwise the
// status, after "FILE: N bad lines, nothing written". bKeepLayout: see ReadAll.
int CheckPass(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, READ_STATS& stats,
              const std::function<void(const CRecordReader&)>& fnRecord = {}, bool bKeepLayout = false);

}  // namespace textdb

#endif

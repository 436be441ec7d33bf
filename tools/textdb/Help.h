// The help text of each command of the textdb tool, defined beside the command, for the registry.
#ifndef TEXTDB_HELP_H
#define TEXTDB_HELP_H

namespace textdb {

extern const char g_szVersionHelp[];
extern const char g_szCheckHelp[];
extern const char g_szFmtHelp[];
extern const char g_szSortHelp[];
extern const char g_szDumpHelp[];
extern const char g_szImportHelp[];
extern const char g_szSchemaHelp[];
extern const char g_szGenHelp[];

}  // namespace textdb

#endif

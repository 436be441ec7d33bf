// textdb stats: how many records of each type a file holds.
#include "Commands.h"
#include "Registry.h"

#include "Display.h"

namespace textdb {

namespace {

const char s_szStatsHelp[] = "Usage: textdb stats -s SCHEMA FILE\n"
                             "Print how many records of each type FILE holds, after a pass that checks it.\n"
                             "\n"
                             "Options:\n"
                             "  -s, --schema SCHEMA  the schema of the file (required)\n"
                             "  -h, --help           show this help\n";

// Counts come from a full checking pass, so they are printed only when every line was good.
int CmdStats(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, true, true, nStatus))
        return nStatus;
    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;
    INPUT input;
    if (!OpenInput(options.arrFiles[0], input))
        return EXIT_TROUBLE;
    READ_STATS stats;
    // Fills stats while reporting bad lines. No record callback is passed, because the counts
    // alone are needed.
    nStatus = CheckPass(options, schema, input, stats);
    if (nStatus != EXIT_CLEAN)
        return nStatus;
    std::string strText;
    // arrRecords is indexed like schema.arrTypes, so headings follow the schema's order, and a
    // type without records is listed with 0.
    for (size_t n = 0; n < schema.arrTypes.size(); ++n)
        strText += TypeHeading(schema, static_cast<int>(n), static_cast<long long>(stats.arrRecords[n]));
    // The text is complete before any output is opened, so a failed check leaves nothing half
    // written.
    return WriteOutput(options, strText);
}

}  // namespace

const COMMAND_DEF g_cmdStats = {
    "stats",       CmdStats, "schema help ",  "stats -s SCHEMA FILE", "print the records per type",
    s_szStatsHelp, 0,        "-s SCHEMA FILE"};

}  // namespace textdb

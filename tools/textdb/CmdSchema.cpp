// textdb schema: a starting schema guessed from a sample file (SchemaGuess.cpp), then tried on
// the file, so that what is written is one that check (or, for a table, import) accepts.
#include "Commands.h"

#include "SchemaGuess.h"
#include "Text.h"

#include <unistd.h>

namespace textdb {

namespace {

// True when the schema text reads the file without a bad line: as a record file, a bad first
// line allowed when it is only the byte-order mark's; as a table, as import reads it. For a
// table, nLine and strProblem give the first row import would refuse.
bool Accepts(const GUESS& guess, const INPUT& input, int& nLine, std::string& strProblem)
{
    const std::string& strSchema = guess.strSchema;
    CScratchFile scratch;
    int nFd = scratch.Create();
    if (nFd < 0)
        return false;
    bool bWritten = write(nFd, strSchema.data(), strSchema.size()) == static_cast<ssize_t>(strSchema.size());
    close(nFd);
    SCHEMA schema;
    std::string strError;
    if (!bWritten || !LoadSchema(scratch.Path().c_str(), "schema", schema, strError))
        return false;
    if (guess.bTable)
        return ImportAccepts(schema, input, nLine, strProblem);
    CRecordReader reader(schema, input);
    if (!reader.Open())
        return false;
    try {
        for (;;) {
            ReadStep nStep = reader.Next();
            if (nStep == STEP_END)
                return true;
            if (nStep == STEP_BAD && !(guess.bBom && reader.Line() == 1))
                return false;
        }
    } catch (CException* pException) {
        pException->Delete();
    }
    return false;
}

}  // namespace

int CmdSchema(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, false, true, nStatus))
        return nStatus;
    INPUT input;
    // Every pass of the guess and its check reads the file opened here.
    if (!OpenInput(options.arrFiles[0], input) || !HoldInput(input))
        return EXIT_TROUBLE;
    if (options.bHeader && options.bNoHeader)
        return UsageError(options.strCommand, "--header and --no-header exclude each other: choose one");
    GUESS guess;
    if (!GuessSchema(input, options.bHeader, options.bNoHeader, guess, nStatus))
        return nStatus;
    int nLine = 0;
    std::string strProblem;
    if (!Accepts(guess, input, nLine, strProblem)) {
        if (nLine > 0)
            Trouble(input.strDisplay + ":" + std::to_string(nLine),
                    strProblem + ": no record file can hold it, so no schema is written");
        else
            Trouble(input.strDisplay, "no schema guessed reads every line of the file; write one by hand");
        return nLine > 0 ? EXIT_BAD_DATA : EXIT_TROUBLE;
    }
    if (guess.bBom)
        Trouble(input.strDisplay, "begins with a UTF-8 byte-order mark, passed over here; check and the library "
                                  "would read it as part of the first value: remove it before use");
    if (guess.bTable)
        Trouble(input.strDisplay, std::string("read as a ") + (guess.chDelim == '\t' ? "TSV" : "CSV") + " table" +
                                      (guess.bHeader ? " with a heading row" : " without a heading row") +
                                      ": make the record file with textdb import -s SCHEMA FILE");
    const std::string strSchema = guess.strSchema;
    return WriteOutput(options, strSchema);
}

}  // namespace textdb

// A scratch directory to run the textdb tool in: the tool's working directory, with a TMPDIR of
// its own, so that a test sees every file the tool leaves behind. The including target defines
// TEXTDB_PATH, the tool's path.
#ifndef TESTS_TOOLS_TOOLSANDBOX_H
#define TESTS_TOOLS_TOOLSANDBOX_H

#include "RunProgram.h"

#include <algorithm>
#include <string>
#include <vector>

namespace testutil {

class CToolSandbox {
public:
    // strProgram run in the directory, with this TMPDIR; the rest of setup as given.
    RUN_RESULT RunHere(const std::string& strProgram, const std::vector<std::string>& arrArgs,
                       RUN_SETUP setup = RUN_SETUP()) const
    {
        setup.strCwd = m_Dir.Path();
        setup.strTmpDir = m_Tmp.Path();
        return RunProgram(strProgram, arrArgs, setup);
    }
    RUN_RESULT Run(const std::vector<std::string>& arrArgs, const std::string& strStdin = "",
                   const std::string& strStdoutPath = "", bool bTerminal = false) const
    {
        RUN_SETUP setup;
        setup.strStdin = strStdin;
        setup.strStdoutPath = strStdoutPath;
        setup.bStderrTerminal = bTerminal;
        return RunHere(TEXTDB_PATH, arrArgs, setup);
    }

    std::string Path(const std::string& strName) const { return m_Dir.Path(strName); }
    std::string Read(const std::string& strName) const { return ReadFile(m_Dir.Path(strName)); }
    void Write(const std::string& strName, const std::string& strBytes) { WriteFile(m_Dir.Path(strName), strBytes); }
    // The names in the directory, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> arrNames = m_Dir.List();
        std::sort(arrNames.begin(), arrNames.end());
        return arrNames;
    }
    // What is left in TMPDIR.
    std::vector<std::string> Scratch() const { return m_Tmp.List(); }
    const CTempDir& Dir() const { return m_Dir; }
    const CTempDir& Tmp() const { return m_Tmp; }

private:
    CTempDir m_Dir;
    CTempDir m_Tmp;
};

}  // namespace testutil

#endif

// Runs a program as a child process with chosen arguments, standard input and working directory,
// and collects its exit status and what it wrote to standard output and standard error.
#ifndef TESTS_TOOLS_RUNPROGRAM_H
#define TESTS_TOOLS_RUNPROGRAM_H

#include "TestUtil.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testutil {

struct RUN_RESULT {
    int nStatus = -1;    // the exit status; 128 + the signal number when the child was killed
    std::string strOut;  // standard output
    std::string strErr;  // standard error
    long nMaxRssKb = 0;  // the child's peak resident memory, in KiB
};

struct RUN_SETUP {
    std::string strStdin;          // bytes on standard input
    std::string strStdoutPath;     // non-empty: standard output goes to this file (e.g. /dev/full)
    std::string strCwd;            // non-empty: the working directory
    bool bStderrTerminal = false;  // standard error is a pseudo-terminal, read back into strErr
    std::string strTmpDir;         // non-empty: TMPDIR of the child
};

// The argument vector that execv takes: pointers into arrArgv (the program first), then a null.
// arrArgv must outlive it.
// The exit status of child nPid once it ends, or 128 + N when signal N ended it; -1 when it
// cannot be waited for.
inline int WaitStatus(pid_t nPid)
{
    int nWait = 0;
    while (waitpid(nPid, &nWait, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
}

inline std::vector<char*> ExecArgv(std::vector<std::string>& arrArgv)
{
    std::vector<char*> arrPtrs;
    for (std::string& strArg : arrArgv)
        arrPtrs.push_back(&strArg[0]);
    arrPtrs.push_back(nullptr);
    return arrPtrs;
}

inline RUN_RESULT RunProgram(const std::string& strProgram, const std::vector<std::string>& arrArgs,
                             const RUN_SETUP& setup = RUN_SETUP())
{
    CTempDir dir;
    const std::string strIn = dir.Path("stdin"), strOut = dir.Path("stdout"), strErr = dir.Path("stderr");
    WriteFile(strIn, setup.strStdin);
    const std::string strOutTarget = setup.strStdoutPath.empty() ? strOut : setup.strStdoutPath;

    std::vector<std::string> arrArgv{strProgram};
    arrArgv.insert(arrArgv.end(), arrArgs.begin(), arrArgs.end());
    std::vector<char*> arrPtrs = ExecArgv(arrArgv);

    RUN_RESULT result;
    int nMaster = -1, nSlave = -1;
    if (setup.bStderrTerminal && openpty(&nMaster, &nSlave, nullptr, nullptr, nullptr) != 0)
        return result;
    pid_t nPid = fork();
    if (nPid < 0)
        return result;
    if (nPid == 0) {
        int nIn = open(strIn.c_str(), O_RDONLY);
        int nOut = open(strOutTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nErr = nSlave >= 0 ? nSlave : open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (nIn < 0 || nOut < 0 || nErr < 0 || dup2(nIn, 0) < 0 || dup2(nOut, 1) < 0 || dup2(nErr, 2) < 0)
            _exit(127);
        if (nMaster >= 0) {
            close(nMaster);
            close(nSlave);
        }
        if (!setup.strCwd.empty() && chdir(setup.strCwd.c_str()) != 0)
            _exit(127);
        if (!setup.strTmpDir.empty())
            setenv("TMPDIR", setup.strTmpDir.c_str(), 1);
        execv(strProgram.c_str(), arrPtrs.data());
        _exit(127);
    }
    std::string strTerminal;
    if (nMaster >= 0) {
        // Read while the child writes, so that it never blocks on a full terminal; the read
        // fails once the child, the last holder of the other end, is gone.
        close(nSlave);
        char szBuf[4096];
        for (;;) {
            ssize_t nRead = read(nMaster, szBuf, sizeof szBuf);
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead <= 0)
                break;
            strTerminal.append(szBuf, static_cast<size_t>(nRead));
        }
        close(nMaster);
    }
    int nWait = 0;
    struct rusage usage;
    while (wait4(nPid, &nWait, 0, &usage) < 0) {
        if (errno != EINTR)
            return result;
    }
    result.nMaxRssKb = usage.ru_maxrss;
    result.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
    if (setup.strStdoutPath.empty())
        result.strOut = ReadFile(strOut);
    result.strErr = nMaster >= 0 ? strTerminal : ReadFile(strErr);
    return result;
}

}  // namespace testutil

#endif

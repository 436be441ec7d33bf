// A piece of a test run in a forked child: optionally as an unprivileged user, optionally with
// its standard output caught through a pipe. Used by the test suites; a benchmark's measuring
// child fits it too.
#ifndef TESTS_TESTUTIL_CHILD_H
#define TESTS_TESTUTIL_CHILD_H

// Windows has no fork: there, RunInChild is missing and the tests that need it skip.
#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace testutil {

// Exit codes of a child run by RunInChild beyond the function's own result.
const int CHILD_NO_PRIVDROP = 77;  // running as root, and the switch to the unprivileged user failed
const int CHILD_CRASHED = 200;     // killed by a signal, an exception escaped, or no child at all
const int NOBODY_UID = 65534;

// Runs fn in a forked child and gives its result (0 to 199), or CHILD_NO_PRIVDROP, or
// CHILD_CRASHED. With bUnprivileged the child first becomes user and group 65534 when it runs as
// root, so that permissions bind it; an unprivileged process stays as it is. With pOut the
// child's standard output goes to a pipe whose bytes end up in *pOut.
inline int RunInChild(const std::function<int()>& fn, bool bUnprivileged, std::string* pOut = nullptr)
{
    int arrPipe[2] = {-1, -1};
    if (pOut) {
        pOut->clear();
        if (pipe(arrPipe) != 0)
            return CHILD_CRASHED;
    }
    // Output still buffered would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (pOut) {
            close(arrPipe[0]);
            if (dup2(arrPipe[1], STDOUT_FILENO) < 0)
                _exit(CHILD_CRASHED);
            close(arrPipe[1]);
        }
        if (bUnprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY_UID) != 0 || setuid(NOBODY_UID) != 0)
                _exit(CHILD_NO_PRIVDROP);
        }
        int nResult = CHILD_CRASHED;
        try {
            nResult = fn();
        } catch (...) {
        }
        std::fflush(nullptr);
        _exit(nResult);
    }
    if (pOut) {
        close(arrPipe[1]);
        // Read to the end before waiting, so that a child with much to say is never stuck.
        char szBuf[4096];
        ssize_t nGot;
        while (pid > 0 && ((nGot = read(arrPipe[0], szBuf, sizeof szBuf)) > 0 || (nGot < 0 && errno == EINTR)))
            if (nGot > 0)
                pOut->append(szBuf, static_cast<size_t>(nGot));
        close(arrPipe[0]);
    }
    if (pid < 0)
        return CHILD_CRASHED;
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : CHILD_CRASHED;
}

}  // namespace testutil

#endif
#endif

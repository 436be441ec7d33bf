// Helpers of the robustness suites: record files made to measure, a child process that runs a
// piece of a test (optionally as an unprivileged user, with its own resource limits), and a
// check that a directory holds nothing but the names expected.
#ifndef TESTS_ROBUSTNESS_ROBUSTTESTUTIL_H
#define TESTS_ROBUSTNESS_ROBUSTTESTUTIL_H

#include <testutil/SchemaHost.h>

#include <testutil/TestUtil.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace robust {

// Exit codes of a child run by RunInChild beyond the function's own result.
const int CHILD_NO_PRIVDROP = 77;  // running as root, and the switch to the unprivileged user failed
const int CHILD_CRASHED = 200;     // killed by a signal or an exception escaped
const int NOBODY_UID = 65534;

// Runs fn in a forked child and gives its result (0 to 199), or CHILD_NO_PRIVDROP, or
// CHILD_CRASHED. With bUnprivileged the child first becomes user and group 65534 when it runs as
// root, so that permissions bind it; an unprivileged process stays as it is.
inline int RunInChild(const std::function<int()>& fn, bool bUnprivileged)
{
    // Output still buffered would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return CHILD_CRASHED;
    if (pid == 0) {
        if (bUnprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY_UID) != 0 || setuid(NOBODY_UID) != 0)
                _exit(CHILD_NO_PRIVDROP);
        }
        int nResult = CHILD_CRASHED;
        try {
            nResult = fn();
        } catch (...) {
        }
        _exit(nResult);
    }
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : CHILD_CRASHED;
}

// A record file of nRecs ITEM lines in the form the writer gives, each line carrying its index.
inline std::string ItemFileText(int nRecs, int nTag = 0)
{
    std::string str;
    for (int i = 0; i < nRecs; ++i)
        str += "ITEM,\"" + std::to_string(nTag) + "-" + std::to_string(i) + "\",\"item number " + std::to_string(i) +
               "\",\"" + std::string(static_cast<size_t>(i % 50), 'z') + "\",\r\n";
    return str;
}

// The records that ItemFileText gives when read.
inline std::vector<RECORD> ItemRecords(int nRecs, int nTag = 0)
{
    std::vector<RECORD> arr;
    for (int i = 0; i < nRecs; ++i)
        arr.push_back({std::to_string(nTag) + "-" + std::to_string(i), "item number " + std::to_string(i),
                       std::string(static_cast<size_t>(i % 50), 'z')});
    return arr;
}

// The names in strDir, sorted.
inline std::vector<std::string> SortedNames(const std::string& strDir)
{
    std::vector<std::string> names = testutil::CTempDir::ListDir(strDir);
    std::sort(names.begin(), names.end());
    return names;
}

inline bool IsDirectory(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace robust

#endif

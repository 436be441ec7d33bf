// Helpers of the robustness suites: record files made to measure, the names in a directory, and
// (from testutil) the child process that runs a piece of a test.
#ifndef TESTS_ROBUSTNESS_ROBUSTTESTUTIL_H
#define TESTS_ROBUSTNESS_ROBUSTTESTUTIL_H

#include <testutil/SchemaHost.h>

#include <testutil/Child.h>
#include <testutil/TestUtil.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace robust {

#ifndef _WIN32
using testutil::CHILD_CRASHED;
using testutil::CHILD_NO_PRIVDROP;
using testutil::NOBODY_UID;
using testutil::RunInChild;
#endif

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

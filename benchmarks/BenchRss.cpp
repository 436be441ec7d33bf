// The peak-memory child process and its runner.
#include "BenchRss.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "BenchRecords.h"
#include <testutil/Child.h>

namespace {

// A "Vm...:" line of /proc/self/status in KiB; 0 when absent.
uint64_t StatusKb(const char* pszKey)
{
    // The file is opened anew on each call, so every figure is current.
    std::ifstream in("/proc/self/status");
    std::string strLine;
    size_t nKey = std::strlen(pszKey);
    // Requiring the colon right after the key keeps a longer key with the same beginning from
    // matching. From "VmRSS:  5120 kB" strtoull skips the blanks and stops before the unit, giving
    // 5120.
    while (std::getline(in, strLine))
        if (strLine.compare(0, nKey, pszKey) == 0 && strLine.size() > nKey && strLine[nKey] == ':')
            return std::strtoull(strLine.c_str() + nKey + 1, nullptr, 10);
    return 0;
}

}  // namespace

int RssChildMain(const char* pszPath)
{
    CItemDb db;
    // The peak so far belongs to start-up; "5" resets it to the current figure.
    {
        // The inner scope closes the stream, which flushes the "5" to the kernel before the start
        // figure is read; otherwise it could still sit in the buffer.
        std::ofstream out("/proc/self/clear_refs");
        out << "5";
    }
    uint64_t nStart = StatusKb("VmRSS");
    uint64_t nRecs = 0;
    try {
        if (!db.Open(pszPath)) {
            std::fprintf(stderr, "cannot open %s\n", pszPath);
            return 2;
        }
        int nType;
        while (db.ReadRecord(nType, 0))
            ++nRecs;
        db.Close();
    } catch (CException* pEx) {
        char szMessage[512] = "";
        // The text is copied out first because Delete ends the exception's life.
        pEx->GetErrorMessage(szMessage, sizeof szMessage);
        pEx->Delete();
        std::fprintf(stderr, "%s\n", szMessage);
        return 3;
    }
    // VmHWM is a high-water mark, so reading it after Close still shows the peak. The order start,
    // peak, records is what RunRssChildWith scans.
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(nStart),
                static_cast<unsigned long long>(StatusKb("VmHWM")), static_cast<unsigned long long>(nRecs));
    return 0;
}

int StoreRssChildMain(const char* pszSpec)
{
    // "<r|i>:<file to load>:<file to store>"; i: the target is hard-linked first (in place).
    const std::string strSpec = pszSpec;
    // The search starts at 2 to pass the colon after the mode letter. In "r:/a/in:/b/out" it finds
    // index 7, so the input is the 5 characters "/a/in". The first path therefore cannot contain a
    // colon.
    const size_t nColon = strSpec.find(':', 2);
    if (strSpec.size() < 4 || strSpec[1] != ':' || nColon == std::string::npos)
        return 2;
    const std::string strIn = strSpec.substr(2, nColon - 2);
    const std::string strOut = strSpec.substr(nColon + 1);
    CItemDb db;
    try {
        if (!db.Load(strIn.c_str()))
            return 2;
        if (strSpec[0] == 'i') {
            // The first Store creates the file, then link gives it a second name, so the measured
            // Store meets a target with two links. This happens before the peak is reset and stays
            // out of the figure.
            if (!db.Store(strOut.c_str()) || link(strOut.c_str(), (strOut + ".link").c_str()) != 0)
                return 4;
        }
        // What the host holds now is its own; the peak from here on is Store's.
        {
            std::ofstream out("/proc/self/clear_refs");
            out << "5";
        }
        const uint64_t nStart = StatusKb("VmRSS");
        if (!db.Store(strOut.c_str()))
            return 5;
        std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(nStart),
                    static_cast<unsigned long long>(StatusKb("VmHWM")),
                    static_cast<unsigned long long>(db.m_items.NumRecs()));
    } catch (CException* pEx) {
        pEx->Delete();
        return 3;
    }
    // In replace mode this name was not created here; the failing unlink is ignored.
    unlink((strOut + ".link").c_str());
    unlink(strOut.c_str());
    return 0;
}

bool RunRssChild(const std::string& strPath, RSS_RESULT& result, std::string& strError)
{
    return RunRssChildWith("--orv_rss_child=" + strPath, result, strError);
}

bool RunRssChildWith(const std::string& strArg, RSS_RESULT& result, std::string& strError)
{
    std::string strOut;
    const int nExit = testutil::RunInChild(
        [&strArg] {
            char* argv[] = {const_cast<char*>("orvtextdb-bench"), const_cast<char*>(strArg.c_str()), nullptr};
            // execv replaces the process image, so the child starts with a fresh heap. It returns
            // only on failure, and 127 then reports that.
            execv("/proc/self/exe", argv);
            return 127;
        },
        false, &strOut);
    unsigned long long nStart = 0, nPeak = 0, nRecs = 0;
    // The result is filled only after a zero exit code and three parsed numbers; on failure it
    // stays untouched.
    if (nExit != 0 || std::sscanf(strOut.c_str(), "%llu %llu %llu", &nStart, &nPeak, &nRecs) != 3) {
        strError = "the peak-memory child failed";
        return false;
    }
    result.nStartKb = nStart;
    result.nPeakKb = nPeak;
    result.nRecords = nRecs;
    return true;
}

// textdb sort past its buffer, run as a program: with a small -S the records go through sorted
// runs in scratch files and a merge (in levels when there are many runs), and the output is the
// one that a sort in memory gives, byte for byte: the same order, ties in the order of the file,
// comments with their records, every other line in its place.
#include "ToolSandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using testutil::ReadFile;
using testutil::RUN_RESULT;

namespace {

class CSandbox : public testutil::CToolSandbox {
public:
    CSandbox() { Write("plant.schema", ReadFile(std::string(ORV_EXAMPLES_DIR "/textdb/plant.schema"))); }
};

std::string Trace(const std::vector<std::string>& arrArgs)
{
    std::string strTrace;
    for (const std::string& strArg : arrArgs)
        strTrace += strArg + " ";
    return strTrace;
}

struct VALVE {
    int nTag;
    std::string strName;
    double dSize;
    int nOpen;  // -1: not given
};

// nCount valves with many ties on every field; the names are of three letters, so that texts tie
// as well.
std::vector<VALVE> Valves(int nCount, unsigned nSeed)
{
    std::mt19937 random(nSeed);
    std::vector<VALVE> arrValves;
    for (int n = 0; n < nCount; ++n) {
        VALVE valve;
        valve.nTag = static_cast<int>(random() % 50);
        valve.strName = {static_cast<char>('a' + random() % 4), static_cast<char>('a' + random() % 4),
                         static_cast<char>('a' + random() % 4)};
        valve.dSize = static_cast<double>(random() % 40) / 4 - 3;
        valve.nOpen = static_cast<int>(random() % 3) - 1;
        arrValves.push_back(valve);
    }
    return arrValves;
}

std::string ValveLine(const VALVE& valve)
{
    char szLine[96];
    std::snprintf(szLine, sizeof szLine, "VALVE,%d,\"%s\",%g,", valve.nTag, valve.strName.c_str(), valve.dSize);
    return szLine + (valve.nOpen >= 0 ? std::to_string(valve.nOpen) + "," : std::string());
}

// The valves, with pumps between them, comment lines that travel with the valve below them,
// headings after blank lines, and line comments.
std::string Plant(const std::vector<VALVE>& arrValves)
{
    std::string strText = ";V2\n; the plant\n";
    for (size_t n = 0; n < arrValves.size(); ++n) {
        if (n % 7 == 3)
            strText += "; about the valve below\n";
        if (n % 101 == 50)
            strText += "\n; a heading that stays\n";
        if (n % 13 == 5)
            strText += "PUMP,\"P-" + std::to_string(n) + "\"," + std::to_string(n % 9) + ",1,\n";
        strText += ValveLine(arrValves[n]) + (n % 11 == 2 ? " ; its own comment\n" : "\n");
    }
    return strText + "; the end\n";
}

struct KEYS {
    std::vector<std::string> arrArgs;  // the -k options
    // True when valve a goes before valve b.
    bool (*pfnLess)(const VALVE& a, const VALVE& b);
};

const KEYS s_arrKeys[] = {
    {{"-k", "Tag"}, [](const VALVE& a, const VALVE& b) { return a.nTag < b.nTag; }},
    {{"-k", "Size:desc", "-k", "Name"},
     [](const VALVE& a, const VALVE& b) { return a.dSize != b.dSize ? a.dSize > b.dSize : a.strName < b.strName; }},
    // A value not given sorts as 0.
    {{"-k", "Open", "-k", "Tag:desc"},
     [](const VALVE& a, const VALVE& b) {
         const int nA = std::max(a.nOpen, 0), nB = std::max(b.nOpen, 0);
         return nA != nB ? nA < nB : a.nTag > b.nTag;
     }},
};

std::vector<std::string> SortArgs(const KEYS& keys, const std::vector<std::string>& arrMore)
{
    std::vector<std::string> arrArgs = {"sort", "-s", "plant.schema", "-t", "VALVE"};
    arrArgs.insert(arrArgs.end(), keys.arrArgs.begin(), keys.arrArgs.end());
    arrArgs.insert(arrArgs.end(), arrMore.begin(), arrMore.end());
    return arrArgs;
}

}  // namespace

// Valves alone: the output is the canonical lines of the valves (as fmt writes them) in the order
// that a stable sort of the generated values gives, whatever the buffer and the threads.
TEST(TextdbSortRuns, OrderIsTheStableOrderOfTheKeysWhateverTheBuffer)
{
    const std::vector<VALVE> arrValves = Valves(20000, 7);
    std::string strText;
    for (const VALVE& valve : arrValves)
        strText += ValveLine(valve) + "\n";
    CSandbox box;
    box.Write("v.txt", strText);
    const RUN_RESULT fmt = box.Run({"fmt", "-s", "plant.schema", "v.txt"});
    ASSERT_EQ(fmt.nStatus, 0) << fmt.strErr;
    // One line per valve, in the order of the file.
    std::vector<std::string> arrLines;
    for (size_t nPos = 0; nPos < fmt.strOut.size();) {
        const size_t nEnd = fmt.strOut.find("\r\n", nPos);
        arrLines.push_back(fmt.strOut.substr(nPos, nEnd + 2 - nPos));
        nPos = nEnd + 2;
    }
    ASSERT_EQ(arrLines.size(), arrValves.size());
    const std::vector<std::vector<std::string>> arrBuffers = {
        {}, {"-S", "64K"}, {"-S", "64K", "--parallel", "4"}, {"--buffer-size=200K", "--parallel=1"}};
    for (const KEYS& keys : s_arrKeys) {
        std::vector<size_t> arrOrder(arrValves.size());
        for (size_t n = 0; n < arrOrder.size(); ++n)
            arrOrder[n] = n;
        std::stable_sort(arrOrder.begin(), arrOrder.end(),
                         [&](size_t nA, size_t nB) { return keys.pfnLess(arrValves[nA], arrValves[nB]); });
        std::string strWant;
        for (size_t n : arrOrder)
            strWant += arrLines[n];
        for (const std::vector<std::string>& arrBuffer : arrBuffers) {
            std::vector<std::string> arrArgs = SortArgs(keys, arrBuffer);
            arrArgs.push_back("v.txt");
            SCOPED_TRACE(Trace(arrArgs));
            const RUN_RESULT result = box.Run(arrArgs);
            EXPECT_EQ(result.nStatus, 0) << result.strErr;
            EXPECT_TRUE(result.strOut == strWant) << "the output differs from the stable order";
            EXPECT_TRUE(box.Scratch().empty());
        }
    }
}

// A file of comments, headings and another type: a sort through runs (many of them, merged in
// levels, with a 64K buffer) writes the same bytes as the sort in memory, to standard output and
// in place.
TEST(TextdbSortRuns, LayoutAndCommentsAreTheSameThroughRuns)
{
    CSandbox box;
    box.Write("p.txt", Plant(Valves(40000, 11)));
    for (const KEYS& keys : s_arrKeys) {
        SCOPED_TRACE(Trace(keys.arrArgs));
        const RUN_RESULT memory = box.Run(SortArgs(keys, {"p.txt"}));
        ASSERT_EQ(memory.nStatus, 0) << memory.strErr;
        ASSERT_NE(memory.strOut.find("; about the valve below\r\n"), std::string::npos);
        const RUN_RESULT runs = box.Run(SortArgs(keys, {"-S", "64K", "--parallel", "3", "p.txt"}));
        EXPECT_EQ(runs.nStatus, 0) << runs.strErr;
        EXPECT_TRUE(runs.strOut == memory.strOut) << "the runs give another output";
        box.Write("q.txt", box.Read("p.txt"));
        const RUN_RESULT inPlace = box.Run(SortArgs(keys, {"-S", "64K", "-i", "q.txt"}));
        EXPECT_EQ(inPlace.nStatus, 0) << inPlace.strErr;
        EXPECT_TRUE(box.Read("q.txt") == memory.strOut);
        // Sorted again, the output is its own fixed point.
        const RUN_RESULT again = box.Run(SortArgs(keys, {"-S", "64K", "q.txt"}));
        EXPECT_TRUE(again.strOut == memory.strOut);
    }
    EXPECT_TRUE(box.Scratch().empty());
}

// So many runs that they are merged while the file is still read, then again in levels at its
// end, on one thread and on several: the output is still the sort in memory's.
TEST(TextdbSortRuns, RunsMergedWhileReadingGiveTheSameOutput)
{
    CSandbox box;
    box.Write("p.txt", Plant(Valves(150000, 13)));
    const KEYS& keys = s_arrKeys[1];
    const RUN_RESULT memory = box.Run(SortArgs(keys, {"p.txt"}));
    ASSERT_EQ(memory.nStatus, 0) << memory.strErr;
    for (const char* pszThreads : {"1", "2"}) {
        SCOPED_TRACE(pszThreads);
        const RUN_RESULT runs = box.Run(SortArgs(keys, {"-S", "64K", "--parallel", pszThreads, "p.txt"}));
        EXPECT_EQ(runs.nStatus, 0) << runs.strErr;
        EXPECT_TRUE(runs.strOut == memory.strOut) << "the runs give another output";
    }
    EXPECT_TRUE(box.Scratch().empty());
}

// A bad line near the end, met after runs were written: nothing is written, the target keeps
// its bytes, and the report is that of check.
TEST(TextdbSortRuns, BadLineAfterRunsWritesNothing)
{
    CSandbox box;
    const std::string strText = Plant(Valves(20000, 3)) + "VALVE,x,\"bad\",1,\n";
    box.Write("p.txt", strText);
    const std::string strLine = std::to_string(std::count(strText.begin(), strText.end(), '\n'));
    for (const std::vector<std::string>& arrMore :
         std::vector<std::vector<std::string>>{{"-i", "p.txt"}, {"-o", "out.txt", "p.txt"}, {"p.txt"}}) {
        const std::vector<std::string> arrArgs = SortArgs(s_arrKeys[0], {"-S", "64K"});
        std::vector<std::string> arrAll = arrArgs;
        arrAll.insert(arrAll.end(), arrMore.begin(), arrMore.end());
        SCOPED_TRACE(Trace(arrAll));
        const RUN_RESULT result = box.Run(arrAll);
        EXPECT_EQ(result.nStatus, 1);
        EXPECT_EQ(result.strOut, "");
        EXPECT_EQ(result.strErr, "p.txt:" + strLine +
                                     ": field Tag: 'x' is not an integer\n"
                                     "textdb: p.txt: 1 bad line, nothing written\n");
        EXPECT_EQ(box.Read("p.txt"), strText);
        EXPECT_EQ(box.Names(), (std::vector<std::string>{"p.txt", "plant.schema"}));
        EXPECT_TRUE(box.Scratch().empty());
    }
}

TEST(TextdbSortRuns, BufferAndThreadsAreChecked)
{
    struct CASE {
        std::vector<std::string> arrOptions;
        std::string strErr;
    };
    const std::string strSize =
        "textdb: sort: -S takes a size of at least 64K (a number of bytes, or with K, M or G), ";
    const std::string strTry = "\nTry 'textdb sort --help'.\n";
    const CASE arrCases[] = {
        {{"-S", "0"}, strSize + "not '0'" + strTry},
        {{"-S", "65535"}, strSize + "not '65535'" + strTry},
        {{"-S", "1T"}, strSize + "not '1T'" + strTry},
        {{"-S", "M"}, strSize + "not 'M'" + strTry},
        {{"-S", "99999999999999G"}, strSize + "not '99999999999999G'" + strTry},
        {{"--parallel", "0"}, "textdb: sort: --parallel takes a number of threads from 1 to 256, not '0'" + strTry},
        {{"--parallel", "x"}, "textdb: sort: --parallel takes a number of threads from 1 to 256, not 'x'" + strTry},
    };
    CSandbox box;
    box.Write("p.txt", Plant(Valves(10, 1)));
    for (const CASE& c : arrCases) {
        std::vector<std::string> arrArgs = SortArgs(s_arrKeys[0], c.arrOptions);
        arrArgs.push_back("p.txt");
        SCOPED_TRACE(Trace(arrArgs));
        const RUN_RESULT result = box.Run(arrArgs);
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.strErr, c.strErr);
        EXPECT_EQ(result.strOut, "");
    }
    // fmt takes neither.
    const RUN_RESULT fmt = box.Run({"fmt", "-s", "plant.schema", "-S", "1M", "p.txt"});
    EXPECT_EQ(fmt.nStatus, 2);
    EXPECT_EQ(fmt.strErr, "textdb: fmt: unknown option -S\nTry 'textdb fmt --help'.\n");
}

namespace {

// The scratch files the process has open: open files without a name.
int UnnamedFiles(pid_t nPid)
{
    int nCount = 0;
    const std::string strFds = "/proc/" + std::to_string(nPid) + "/fd/";
    for (int nFd = 3; nFd < 512; ++nFd) {
        char szLink[512];
        const ssize_t nLen = readlink((strFds + std::to_string(nFd)).c_str(), szLink, sizeof szLink - 1);
        if (nLen > 0 && std::string(szLink, static_cast<size_t>(nLen)).find("(deleted)") != std::string::npos)
            ++nCount;
    }
    return nCount;
}

}  // namespace

// A signal while the runs are being written ends the tool as the signal would: the target keeps
// its bytes, no output is made, and the runs go with the tool.
TEST(TextdbSortRuns, SignalWhileRunsAreWrittenLeavesNothing)
{
    CSandbox box;
    const std::string strText = Plant(Valves(400000, 5));
    box.Write("p.txt", strText);
    for (const std::vector<std::string>& arrMore :
         std::vector<std::vector<std::string>>{{"-i", "p.txt"}, {"-o", "out.txt", "p.txt"}}) {
        std::vector<std::string> arrArgv = SortArgs(s_arrKeys[1], {"-S", "64K"});
        arrArgv.insert(arrArgv.end(), arrMore.begin(), arrMore.end());
        arrArgv.insert(arrArgv.begin(), TEXTDB_PATH);
        SCOPED_TRACE(Trace(arrArgv));
        std::vector<char*> arrPtrs = testutil::ExecArgv(arrArgv);
        testutil::CTempDir errs;
        const std::string strErr = errs.Path("stderr");
        const pid_t nPid = fork();
        if (nPid == 0) {
            const int nErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (nErr < 0 || dup2(nErr, 2) < 0 || chdir(box.Dir().Path().c_str()) != 0)
                _exit(127);
            setenv("TMPDIR", box.Tmp().Path().c_str(), 1);
            execv(TEXTDB_PATH, arrPtrs.data());
            _exit(127);
        }
        ASSERT_GT(nPid, 0);
        bool bRuns = false;
        for (int nTry = 0; nTry < 20000 && !bRuns; ++nTry) {
            bRuns = UnnamedFiles(nPid) >= 2;
            if (!bRuns)
                usleep(100);
        }
        EXPECT_TRUE(bRuns) << "no run seen before the sort ended";
        kill(nPid, SIGTERM);
        int nWait = 0;
        while (waitpid(nPid, &nWait, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFSIGNALED(nWait) || (WIFEXITED(nWait) && WEXITSTATUS(nWait) == 128 + SIGTERM));
        EXPECT_EQ(ReadFile(strErr), "");
        EXPECT_TRUE(box.Read("p.txt") == strText);
        EXPECT_EQ(box.Names(), (std::vector<std::string>{"p.txt", "plant.schema"}));
        EXPECT_TRUE(box.Scratch().empty());
    }
}

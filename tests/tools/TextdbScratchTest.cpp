// The tool's scratch files, run as a program: no name in TMPDIR is ever opened twice, so a link
// planted there before a command or while it runs redirects nothing; a TMPDIR that others may
// write to is passed over; a signal leaves nothing behind, and one that comes while an output is
// put in place lets that finish and says so.
#include "ToolSandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testutil::CTempDir;
using testutil::ReadFile;
using testutil::RUN_RESULT;
using testutil::WaitStatus;
using testutil::WriteFile;

namespace {

// A sandbox holding the plant example and a table of the same valves.
class CSandbox : public testutil::CToolSandbox {
public:
    CSandbox()
    {
        for (const char* pszName : {"plant.schema", "plant.txt"})
            Write(pszName, ReadFile(std::string(ORV_EXAMPLES_DIR "/textdb/") + pszName));
        Write("valves.csv", "101,\"Inlet, main\",4,1\n102,Bypass,2.5,1\n103,Drain,1.25,0\n");
    }
};

std::string Trace(const std::vector<std::string>& arrArgs)
{
    std::string strTrace;
    for (const std::string& strArg : arrArgs)
        strTrace += strArg + " ";
    return strTrace;
}

// The plant's valves, nLines of them.
std::string BigPlant(int nLines)
{
    std::string strBig = ";V2\n";
    char szLine[96];
    for (int n = 0; n < nLines; ++n) {
        std::snprintf(szLine, sizeof szLine, "VALVE, %d, \"Valve number %d\", %d.5, %d\n", n, n, n % 97, n % 2);
        strBig += szLine;
    }
    return strBig;
}

// What became of the names in a folder, from inotify: how often each was made, and opened while
// it stood there (once removed, a file opened through its descriptor is still reported under the
// name it had).
class CFolderWatch {
public:
    struct NAME_EVENTS {
        int nMade = 0;
        int nOpened = 0;
        bool bThere = false;
    };

    explicit CFolderWatch(const std::string& strDir) : m_nFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(
            inotify_add_watch(m_nFd, strDir.c_str(), IN_CREATE | IN_OPEN | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM), 0);
    }
    ~CFolderWatch() { close(m_nFd); }
    CFolderWatch(const CFolderWatch&) = delete;
    CFolderWatch& operator=(const CFolderWatch&) = delete;

    // The events that came since the last call, added to those before; false on an overflow.
    bool Read()
    {
        alignas(inotify_event) char szBuf[65536];
        for (;;) {
            const ssize_t nRead = read(m_nFd, szBuf, sizeof szBuf);
            if (nRead <= 0)
                return !m_bOverflow;
            for (ssize_t nAt = 0; nAt < nRead;) {
                const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(szBuf + nAt);
                nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
                m_bOverflow = m_bOverflow || (pEvent->mask & IN_Q_OVERFLOW);
                if (!pEvent->len)
                    continue;  // the folder itself
                NAME_EVENTS& events = m_mapNames[pEvent->name];
                if (pEvent->mask & (IN_CREATE | IN_MOVED_TO)) {
                    ++events.nMade;
                    events.bThere = true;
                }
                if ((pEvent->mask & IN_OPEN) && events.bThere)
                    ++events.nOpened;
                if (pEvent->mask & (IN_DELETE | IN_MOVED_FROM))
                    events.bThere = false;
            }
        }
    }
    const std::map<std::string, NAME_EVENTS>& Names() const { return m_mapNames; }
    int Fd() const { return m_nFd; }

private:
    int m_nFd;
    bool m_bOverflow = false;
    std::map<std::string, NAME_EVENTS> m_mapNames;
};

// Another user's move: each new name in the folder is swapped at once for a link to the victim.
class CLinkPlanter {
public:
    CLinkPlanter(const std::string& strDir, const std::string& strVictim) : m_Watch(strDir)
    {
        m_Thread = std::thread([this, strDir, strVictim] {
            alignas(inotify_event) char szBuf[65536];
            int nPlanted = 0;
            while (!m_bStop) {
                pollfd poll_fd{m_Watch.Fd(), POLLIN, 0};
                if (poll(&poll_fd, 1, 20) <= 0)
                    continue;
                const ssize_t nRead = read(m_Watch.Fd(), szBuf, sizeof szBuf);
                for (ssize_t nAt = 0; nAt < nRead;) {
                    const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(szBuf + nAt);
                    nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
                    const std::string strName = pEvent->len ? pEvent->name : "";
                    if (!(pEvent->mask & IN_CREATE) || strName.empty() || strName.rfind("planted.", 0) == 0)
                        continue;
                    const std::string strLink = strDir + "/planted." + std::to_string(++nPlanted);
                    if (symlink(strVictim.c_str(), strLink.c_str()) == 0 &&
                        rename(strLink.c_str(), (strDir + "/" + strName).c_str()) == 0) {
                        std::lock_guard<std::mutex> lock(m_Mutex);
                        m_arrSwapped.push_back(strName);
                    }
                }
            }
        });
    }
    ~CLinkPlanter() { Stop(); }
    void Stop()
    {
        m_bStop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    // The names it swapped for a link (after Stop). A name the tool removed before the swap
    // holds the planted link afterwards: the other user's, not the tool's.
    std::vector<std::string> Swapped()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_arrSwapped;
    }
    CLinkPlanter(const CLinkPlanter&) = delete;
    CLinkPlanter& operator=(const CLinkPlanter&) = delete;

private:
    CFolderWatch m_Watch;
    std::atomic<bool> m_bStop{false};
    std::mutex m_Mutex;
    std::vector<std::string> m_arrSwapped;
    std::thread m_Thread;
};

struct SCRATCH_CASE {
    std::vector<std::string> arrArgs;
    std::string strStdin;  // the file that goes to standard input
};

// Every command that may take a scratch file: standard input copied for the engine, fmt and
// sort's output and --check, import's and schema's scratch, check's pieces on threads.
const std::vector<SCRATCH_CASE> s_arrScratchCases = {
    {{"check", "-s", "plant.schema", "-"}, "plant.txt"},
    {{"check", "-s", "plant.schema", "-j", "4", "-"}, "big.txt"},
    {{"fmt", "-s", "plant.schema", "-"}, "plant.txt"},
    {{"fmt", "-s", "plant.schema", "--check", "-"}, "plant.txt"},
    {{"fmt", "-s", "plant.schema", "-o", "out.txt", "plant.txt"}, ""},
    {{"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Tag", "-"}, "plant.txt"},
    {{"dump", "-s", "plant.schema", "--json", "-"}, "plant.txt"},
    {{"dump", "-s", "plant.schema", "--csv", "-t", "VALVE", "-o", "out.csv", "-"}, "plant.txt"},
    {{"import", "-s", "plant.schema", "-t", "VALVE", "--no-header", "-"}, "valves.csv"},
    {{"import", "-s", "plant.schema", "-t", "VALVE", "--no-header", "-o", "out.txt", "valves.csv"}, ""},
    {{"schema", "-"}, "valves.csv"},
    {{"schema", "-o", "out.schema", "valves.csv"}, ""},
};

RUN_RESULT RunCase(CSandbox& box, const SCRATCH_CASE& c)
{
    return box.Run(c.arrArgs, c.strStdin.empty() ? "" : box.Read(c.strStdin));
}

// fmt, sort, import and fmt --check once made a file in TMPDIR, closed it and opened it again by
// its name, so that a link put there in that gap made the tool write (as root, replace) a file
// of another's choosing. Now no name there is opened again while it stands there, links planted
// before the run and at every new name change nothing, the output is what it is without them,
// and nothing of the tool's is left.
TEST(TextdbScratch, LinksPlantedInTmpdirRedirectNothing)
{
    for (const SCRATCH_CASE& c : s_arrScratchCases) {
        SCOPED_TRACE(Trace(c.arrArgs));
        CSandbox clean;
        clean.Write("big.txt", BigPlant(40000));
        CFolderWatch watch(clean.Tmp().Path());
        const RUN_RESULT expected = RunCase(clean, c);
        const std::string strOut = clean.Read("out.txt") + clean.Read("out.csv") + clean.Read("out.schema");
        ASSERT_TRUE(watch.Read());
        // (An unnamed file is reported under a name of its inode number that no one can open.)
        for (const auto& name : watch.Names())
            EXPECT_TRUE(!name.second.nMade || name.second.nOpened <= 1)
                << name.first << " was opened again by its name";
        EXPECT_TRUE(clean.Tmp().List().empty()) << clean.Tmp().List().front();

        // Another user's links, before the run and at each name made during it.
        CSandbox box;
        box.Write("big.txt", BigPlant(40000));
        CTempDir other;
        const std::string strVictim = other.Path("victim");
        WriteFile(strVictim, "not the tool's\n");
        ASSERT_EQ(chmod(strVictim.c_str(), 0600), 0);
        for (const char* pszName : {"textdb.AAAAAA", "textdb.XXXXXX", ".orvtextdb-spill.AAAAAA"})
            ASSERT_EQ(symlink(strVictim.c_str(), box.Tmp().Path(pszName).c_str()), 0);
        const std::vector<std::string> arrPlanted = box.Tmp().List();
        CLinkPlanter planter(box.Tmp().Path(), strVictim);
        RUN_RESULT result = RunCase(box, c);
        planter.Stop();
        EXPECT_EQ(result.nStatus, expected.nStatus) << result.strErr;
        EXPECT_EQ(result.strOut, expected.strOut);
        EXPECT_EQ(result.strErr, expected.strErr);
        EXPECT_EQ(box.Read("out.txt") + box.Read("out.csv") + box.Read("out.schema"), strOut);
        EXPECT_EQ(ReadFile(strVictim), "not the tool's\n");
        // What is left there is the other user's: the links planted, and those swapped in for a
        // name that the tool had already removed.
        const std::vector<std::string> arrSwapped = planter.Swapped();
        std::vector<std::string> arrLeft;
        for (const std::string& strName : box.Tmp().List())
            if (strName.rfind("planted.", 0) != 0 &&
                std::find(arrSwapped.begin(), arrSwapped.end(), strName) == arrSwapped.end())
                arrLeft.push_back(strName);
        std::sort(arrLeft.begin(), arrLeft.end());
        std::vector<std::string> arrSorted = arrPlanted;
        std::sort(arrSorted.begin(), arrSorted.end());
        EXPECT_EQ(arrLeft, arrSorted);
    }
}

// A TMPDIR that others may write to (group members count) without the sticky bit, or that
// belongs to another user, is passed over for /tmp with a note: the copy of standard input is
// not made in it, not even unnamed.
TEST(TextdbScratch, AnUnsafeTmpdirIsPassedOver)
{
    struct FOLDER_CASE {
        mode_t nMode;
        bool bOtherOwner;    // chowned to 65534 (as root only)
        bool bThroughLink;   // TMPDIR names a symbolic link to the folder
        std::string strWhy;  // the note's reason; empty: no note
    };
    const std::vector<FOLDER_CASE> arrCases = {
        {0700, false, false, ""},
        {01777, false, false, ""},
        {0755, false, false, ""},
        {0700, false, true, ""},
        {0777, false, false, "may be written by other users and is not sticky"},
        {0770, false, false, "may be written by other users and is not sticky"},
        {0703, false, false, "may be written by other users and is not sticky"},
        {0777, false, true, "may be written by other users and is not sticky"},
        {0700, true, false, "belongs to another user"},
        {01777, true, false, "belongs to another user"},
        {0700, true, true, "belongs to another user"},
    };
    for (const FOLDER_CASE& c : arrCases) {
        SCOPED_TRACE(std::to_string(c.nMode) + (c.bOtherOwner ? " another's" : "") +
                     (c.bThroughLink ? " through a link" : ""));
        if (c.bOtherOwner && geteuid() != 0) {
            std::printf("skipped: a folder of another user takes root to make\n");
            continue;
        }
        CSandbox box;
        CTempDir tmp;
        ASSERT_EQ(chmod(tmp.Path().c_str(), c.nMode), 0);
        if (c.bOtherOwner) {
            ASSERT_EQ(chown(tmp.Path().c_str(), 65534, 65534), 0);
        }
        // The folder is judged as the link leads, not as the link itself stands.
        const std::string strTmpDir = c.bThroughLink ? box.Path("tmplink") : tmp.Path();
        if (c.bThroughLink) {
            ASSERT_EQ(symlink(tmp.Path().c_str(), strTmpDir.c_str()), 0);
        }
        CFolderWatch watch(tmp.Path());
        testutil::RUN_SETUP setup;
        setup.strStdin = box.Read("plant.txt");
        setup.strCwd = box.Dir().Path();
        setup.strTmpDir = strTmpDir;
        RUN_RESULT result = testutil::RunProgram(TEXTDB_PATH, {"check", "-s", "plant.schema", "-"}, setup);
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        EXPECT_EQ(result.strOut, "<stdin>: 7 records (VALVE 4, PUMP 3)\n");
        EXPECT_EQ(result.strErr, c.strWhy.empty()
                                     ? ""
                                     : "textdb: TMPDIR " + strTmpDir + " " + c.strWhy + ": scratch files go to /tmp\n");
        // A safe folder got the copy (unnamed, it is still seen opened there); an unsafe one none.
        ASSERT_TRUE(watch.Read());
        EXPECT_EQ(watch.Names().empty(), !c.strWhy.empty());
        EXPECT_TRUE(tmp.List().empty());
    }

    // A TMPDIR that does not exist is passed over alike.
    CSandbox box;
    testutil::RUN_SETUP setup;
    setup.strStdin = box.Read("plant.txt");
    setup.strCwd = box.Dir().Path();
    setup.strTmpDir = box.Path("missing");
    RUN_RESULT result = testutil::RunProgram(TEXTDB_PATH, {"check", "-s", "plant.schema", "-"}, setup);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "textdb: TMPDIR " + box.Path("missing") +
                                 " cannot be opened (No such file or directory): scratch files go to /tmp\n");
}

// Starts the tool in the sandbox with standard input from nIn and output to nOut; stderr goes to
// strErrPath.
pid_t Spawn(const CSandbox& box, const std::vector<std::string>& arrArgs, int nIn, int nOut,
            const std::string& strErrPath)
{
    std::vector<std::string> arrArgv{TEXTDB_PATH};
    arrArgv.insert(arrArgv.end(), arrArgs.begin(), arrArgs.end());
    std::vector<char*> arrPtrs = testutil::ExecArgv(arrArgv);
    const pid_t nPid = fork();
    if (nPid == 0) {
        const int nErr = open(strErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (dup2(nIn, 0) < 0 || dup2(nOut, 1) < 0 || dup2(nErr, 2) < 0 || chdir(box.Dir().Path().c_str()) != 0)
            _exit(127);
        setenv("TMPDIR", box.Tmp().Path().c_str(), 1);
        signal(SIGPIPE, SIG_DFL);
        execv(TEXTDB_PATH, arrPtrs.data());
        _exit(127);
    }
    return nPid;
}

// Standard input copied for the engine has no name in TMPDIR even while the tool reads it, and
// goes with the tool when a signal ends it.
TEST(TextdbSignals, StandardInputsCopyHasNoNameAndGoesWithTheTool)
{
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(nSignal);
        CSandbox box;
        CTempDir errs;
        int arrIn[2];
        ASSERT_EQ(pipe(arrIn), 0);
        const int nNull = open("/dev/null", O_WRONLY);
        const pid_t nPid = Spawn(box, {"dump", "-s", "plant.schema", "-"}, arrIn[0], nNull, errs.Path("stderr"));
        ASSERT_GT(nPid, 0);
        close(arrIn[0]);
        close(nNull);
        const std::string strPart = box.Read("plant.txt");
        ASSERT_EQ(write(arrIn[1], strPart.data(), strPart.size()), static_cast<ssize_t>(strPart.size()));
        // The copy is made and half filled: the tool waits for the rest.
        bool bCopying = false;
        for (int nTry = 0; nTry < 1000 && !bCopying; ++nTry) {
            usleep(10000);
            char szLink[512];
            const std::string strFds = "/proc/" + std::to_string(nPid) + "/fd/";
            for (int nFd = 3; nFd < 16 && !bCopying; ++nFd) {
                const ssize_t nLen = readlink((strFds + std::to_string(nFd)).c_str(), szLink, sizeof szLink - 1);
                bCopying =
                    nLen > 0 && std::string(szLink, static_cast<size_t>(nLen)).find("(deleted)") != std::string::npos;
            }
        }
        EXPECT_TRUE(bCopying) << "no unnamed copy of standard input";
        EXPECT_TRUE(box.Scratch().empty()) << box.Scratch().front();
        kill(nPid, nSignal);
        EXPECT_EQ(WaitStatus(nPid), 128 + nSignal);
        close(arrIn[1]);
        EXPECT_TRUE(box.Scratch().empty()) << box.Scratch().front();
        EXPECT_EQ(ReadFile(errs.Path("stderr")), "");
    }
}

// A FIFO is written when the file is put in place, once every record is formatted: a signal
// then waits, the reader gets the whole output, and the tool ends with the status of the work
// done, saying why it did not end at the signal. A signal before that ends it with 128 + N.
TEST(TextdbSignals, ASignalWhileTheOutputIsPutInPlaceLetsItFinish)
{
    const std::vector<std::vector<std::string>> arrRuns = {
        {"fmt", "-s", "plant.schema", "-o", "fifo", "big.txt"},
        {"dump", "-s", "plant.schema", "--csv", "-t", "VALVE", "-o", "fifo", "big.txt"},
    };
    for (const auto& arrArgs : arrRuns) {
        SCOPED_TRACE(Trace(arrArgs));
        CSandbox box;
        box.Write("big.txt", BigPlant(40000));
        std::vector<std::string> arrPlain = arrArgs;
        arrPlain[arrPlain.size() - 2] = "plain.out";
        ASSERT_EQ(box.Run(arrPlain).nStatus, 0);
        const std::string strWhole = box.Read("plain.out");
        ASSERT_GT(strWhole.size(), 1u << 20);

        ASSERT_EQ(mkfifo(box.Path("fifo").c_str(), 0644), 0);
        CTempDir errs;
        const int nNull = open("/dev/null", O_RDWR);
        const pid_t nPid = Spawn(box, arrArgs, nNull, nNull, errs.Path("stderr"));
        close(nNull);
        ASSERT_GT(nPid, 0);
        const int nFifo = open(box.Path("fifo").c_str(), O_RDONLY);
        ASSERT_GE(nFifo, 0);
        // The first bytes come only when everything is formatted and the commit has begun; the
        // pipe then fills, and the tool waits in the commit.
        std::string strGot(4096, '\0');
        ssize_t nRead = read(nFifo, &strGot[0], strGot.size());
        ASSERT_GT(nRead, 0);
        strGot.resize(static_cast<size_t>(nRead));
        usleep(100000);
        kill(nPid, SIGTERM);
        usleep(100000);
        char szBuf[65536];
        while ((nRead = read(nFifo, szBuf, sizeof szBuf)) > 0)
            strGot.append(szBuf, static_cast<size_t>(nRead));
        close(nFifo);
        EXPECT_EQ(WaitStatus(nPid), 0);
        EXPECT_TRUE(strGot == strWhole) << strGot.size() << " bytes of " << strWhole.size();
        EXPECT_EQ(ReadFile(errs.Path("stderr")),
                  "textdb: SIGTERM came while the output was being finished: it was finished first\n");
        EXPECT_TRUE(box.Scratch().empty()) << box.Scratch().front();
    }
}

// True once some process waits for a lock on the file (/proc/locks shows it with "->"), within
// ten seconds.
bool WaitForLockWaiter(const std::string& strPath)
{
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0)
        return false;
    const std::string strInode = ":" + std::to_string(st.st_ino) + " ";
    for (int nTry = 0; nTry < 1000; ++nTry) {
        const std::string strLocks = ReadFile("/proc/locks");
        size_t nAt = 0;
        while ((nAt = strLocks.find("->", nAt)) != std::string::npos) {
            const size_t nEnd = strLocks.find('\n', nAt);
            if (strLocks.substr(nAt, nEnd - nAt).find(strInode) != std::string::npos)
                return true;
            nAt = nEnd;
        }
        usleep(10000);
    }
    return false;
}

// fmt -i whose first file is written in place (it has a second link), its commit held up by a
// lock the test holds: a signal then waits for the commit, which puts the whole new version in
// place. With no more to do the tool ends with 0 and says why; with another file to go it ends
// before that one, which stays as it was, and 128 + N says that not all was done.
TEST(TextdbSignals, ASignalHeldThroughACommitEndsTheToolBeforeTheNextFile)
{
    struct HELD_CASE {
        std::vector<std::string> arrFiles;
        int nStatus;
        std::string strErr;
    };
    const std::vector<HELD_CASE> arrCases = {
        {{"a.txt"}, 0, "textdb: SIGTERM came while the output was being finished: it was finished first\n"},
        {{"a.txt", "b.txt"}, 128 + SIGTERM, ""},
    };
    for (const HELD_CASE& c : arrCases) {
        SCOPED_TRACE(c.arrFiles.size());
        CSandbox box;
        const std::string strPlant = box.Read("plant.txt");
        RUN_RESULT result = box.Run({"fmt", "-s", "plant.schema", "plant.txt"});
        ASSERT_EQ(result.nStatus, 0);
        const std::string strCanonical = result.strOut;
        ASSERT_NE(strCanonical, strPlant);
        box.Write("a.txt", strPlant);
        box.Write("b.txt", strPlant);
        ASSERT_EQ(link(box.Path("a.txt").c_str(), box.Path("a-link.txt").c_str()), 0);

        const int nLocked = open(box.Path("a.txt").c_str(), O_RDWR);
        ASSERT_GE(nLocked, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(nLocked, F_SETLK, &lock), 0);
        std::vector<std::string> arrArgs = {"fmt", "-s", "plant.schema", "-i"};
        arrArgs.insert(arrArgs.end(), c.arrFiles.begin(), c.arrFiles.end());
        CTempDir errs;
        const int nNull = open("/dev/null", O_RDWR);
        const pid_t nPid = Spawn(box, arrArgs, nNull, nNull, errs.Path("stderr"));
        close(nNull);
        ASSERT_GT(nPid, 0);
        ASSERT_TRUE(WaitForLockWaiter(box.Path("a.txt"))) << "the tool never waited for the lock";
        kill(nPid, SIGTERM);
        usleep(200000);
        int nWait = 0;
        EXPECT_EQ(waitpid(nPid, &nWait, WNOHANG), 0) << "ended before its commit was done";
        EXPECT_EQ(box.Read("a.txt"), strPlant);  // nothing written while the lock holds
        close(nLocked);
        EXPECT_EQ(WaitStatus(nPid), c.nStatus);
        EXPECT_EQ(box.Read("a.txt"), strCanonical);
        EXPECT_EQ(box.Read("a-link.txt"), strCanonical);
        EXPECT_EQ(box.Read("b.txt"), strPlant);
        EXPECT_EQ(ReadFile(errs.Path("stderr")), c.strErr);
        EXPECT_TRUE(box.Scratch().empty()) << box.Scratch().front();
    }
}

}  // namespace

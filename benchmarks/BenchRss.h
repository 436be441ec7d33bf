// Peak memory of streaming, measured in a fresh process: the benchmark binary runs itself with
// --orv_rss_child=<file>, which streams the file through ReadRecord without adding and prints
// its resident memory before and its peak after. A fresh process keeps the heap that earlier
// benchmarks left behind out of the figure.
#ifndef ORVTEXTDB_BENCH_BENCHRSS_H
#define ORVTEXTDB_BENCH_BENCHRSS_H

#include <cstdint>
#include <string>

struct RSS_RESULT {
    uint64_t nStartKb;  // VmRSS before the file is opened, KiB
    uint64_t nPeakKb;   // VmHWM after the last record, KiB
    uint64_t nRecords;  // records read
};

// Runs the child on strPath; false with strError set when it could not run or failed.
bool RunRssChild(const std::string& strPath, RSS_RESULT& result, std::string& strError);

// The child's side, called from main: streams strPath, prints "<start> <peak> <records>".
// Returns the process's exit code.
int RssChildMain(const char* pszPath);

// The same for Store (--orv_store_rss_child=<r|i>:<in>:<out>): loads <in>, then stores it to
// <out>, replaced (r) or in place over a hard-linked file of the same content (i), and prints
// the resident memory after the load and the peak after the Store.
int StoreRssChildMain(const char* pszSpec);
// Runs the benchmark binary with the child argument strArg (either of the two above).
bool RunRssChildWith(const std::string& strArg, RSS_RESULT& result, std::string& strError);

#endif

// Run settings of the benchmark binary and the deterministic data it works on: the record files
// generated at run time from a fixed seed, and the in-memory records of the sort benchmarks.
#ifndef ORVTEXTDB_BENCH_BENCHDATA_H
#define ORVTEXTDB_BENCH_BENCHDATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "BenchRecords.h"

// What a run works on. Set once by main before any benchmark runs.
struct BENCH_CONFIG {
    long nLines = 1000000;    // physical lines of each generated file, records of the sort
    long nBigMb = 1024;       // size of the large streaming file in MiB; 0 skips that benchmark
    std::string strDir;       // where files are generated; empty: a fresh temporary folder
    std::string strDiskDir;   // a disk-backed folder for the durable Store figures; empty: a
                              // fresh folder under $TMPDIR or /var/tmp
    bool bKeepFiles = false;  // the folder was named by the user: keep and reuse its files
};

BENCH_CONFIG& BenchConfig();

// Generated files, made on first use and reused for the rest of the run. In a folder named by
// the user a file already present is reused (its name carries the line count and format version).
//  - items: a version line, then "ITEM,<int>,"<5-24 letters>",<%.12g double>," lines with a
//    comment line every 50 lines and a blank line every 200000 from line 7 (about 43 MB per million);
//  - items17: the same records with their doubles written "%.17g", most of them 17 digits that
//    no single exact operation reads;
//  - mixed: ITEM, PART and NOTE records in a repeating irregular pattern, same comment rhythm;
//  - big: the items file repeated to nBigMb MiB with one 1 MiB text value in the middle, for the
//    peak-memory measurement. Removed again by RemoveBigFile.
const std::string& ItemsFile();
const std::string& Items17File();
const std::string& MixedFile();
const std::string& BigFile();
void RemoveBigFile();
// The disk-backed folder for writing benchmarks that sync, made on first use; empty when the
// folder found is memory-backed (those benchmarks are then skipped).
const std::string& DiskDir();
// Removes the temporary folders and their files when the run made them.
void CleanUpBenchData();

// Counts of what ItemsFile holds, known once it is generated.
struct ITEMS_FILE_INFO {
    uint64_t nBytes;    // file size
    uint64_t nLines;    // physical lines
    uint64_t nRecords;  // ITEM lines
};
const ITEMS_FILE_INFO& ItemsFileInfo();
uint64_t FileSize(const std::string& strPath);

// nRecs ITEM records drawn from the same distribution as the items file (names from a pool, so
// equal names are common and the second sort key matters).
std::vector<ITEM> MakeItems(size_t nRecs, uint64_t nSeed);

#endif

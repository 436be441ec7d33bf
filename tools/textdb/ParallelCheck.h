// The check pass of `textdb check -j N`: a file read in chunks by several threads at once, with
// the same report, in the same order, as the serial pass.
#ifndef TEXTDB_PARALLELCHECK_H
#define TEXTDB_PARALLELCHECK_H

#include "ReadData.h"

#include <cstdint>
#include <vector>

namespace textdb {

// Where the parallel check of the open file nFd, nSize bytes, on nJobs threads starts its chunks:
// 0, then each just after an LF and never at a line that opens with a UTF-8 byte-order mark
// (only the file's first line is checked for one). False on a read error.
bool ChunkStarts(int nFd, uint64_t nSize, int nJobs, std::vector<uint64_t>& arrStarts);

// What -j gives when it is not set: the number of cores, at least 1.
int DefaultJobs();

// ReadAll without a record callback, on nJobs threads (0: DefaultJobs). The file is cut into
// chunks at line ends; each thread reads a chunk with positioned reads and checks its lines as
// the serial reader does, and the bad lines are reported through bad in file order with their
// line numbers in the file. Messages, stats and the result are those of ReadAll, --max-errors
// included: nMaxErrors is the budget bad was made with. A file that is not a regular file, or
// too small to split, is read by ReadAll.
ReadEnd ReadAllParallel(const SCHEMA& schema, const INPUT& input, CBadLines& bad, READ_STATS& stats, int nJobs,
                        int nMaxErrors);

}  // namespace textdb

#endif

// The pieces of textdb sort that let it sort more records than its memory holds: records as
// blocks of bytes, a bounded buffer of them sorted (on several threads) and spilled as sorted runs
// into scratch files, each record there as the lines the output is to hold, made on those
// threads, and the merge of those runs back into one order, stable throughout.
#ifndef TEXTDB_EXTSORT_H
#define TEXTDB_EXTSORT_H

#include "Cleanup.h"
#include "Schema.h"
#include "SortKeys.h"
#include "Store.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace textdb {

// A scratch file could not be made, written or read back: strWhy says why.
struct CScratchError {
    std::string strWhy;
};

// Bytes written from start to end, then read once from the start: held in memory up to nMemory
// bytes, past that (or with nMemory 0, from the first byte) in a scratch file (CScratchFile)
// through a buffer of about 128 KiB.
// Throws CScratchError. Not thread-safe; distinct objects are independent.
class CSpool {
public:
    explicit CSpool(size_t nMemory = 0) : m_nMemory(nMemory) {}
    CSpool(const CSpool&) = delete;
    CSpool& operator=(const CSpool&) = delete;

    void Append(const void* p, size_t nCount);
    // Puts every byte written in the file (when past the memory) and frees the buffer that
    // wrote them; reading may start later.
    void EndWriting();
    // Ends the writing: reading starts from the first byte, through a buffer of about
    // nReadBuffer bytes once the bytes are in the file.
    void StartReading(size_t nReadBuffer = 128 * 1024);
    // The next nCount bytes: false at the end when none is left; a partial read throws.
    bool Read(void* p, size_t nCount);
    // The same where the bytes stand, valid until the next call: null at the end.
    const char* Take(size_t nCount);
    // The bytes written, in memory and in the file.
    unsigned long long Size() const { return m_nWritten; }
    // Frees the memory and the file.
    void Clear();
    // Makes the scratch file now, before another thread writes to it: CScratchFile is made on
    // one thread only.
    void MakeFile();

private:
    void Flush();
    bool Fill();

    size_t m_nMemory;
    std::string m_strBuf;
    size_t m_nPos = 0;  // reading: the next byte of m_strBuf
    size_t m_nReadBuffer = 128 * 1024;
    CScratchFile m_File;
    bool m_bFile = false;
    unsigned long long m_nWritten = 0;
};

// One record as a block of bytes: its values, its comment and the comment lines that travel with
// it. Layout: u32 values, u32 lines, u32 length of each value, of the comment and of each line,
// then each text followed by a NUL. Every text is thus zero-terminated where it stands.
// Throws CScratchError when a text is longer than a block can say (4 GiB).
void AppendBlock(std::string& strOut, const CValues& values, const std::string& strComment,
                 const std::vector<std::string>& arrLines, size_t nFirstLine);

// A block read where it stands; valid while the block's bytes are.
class CBlockValues final : public CValues {
public:
    // Reads the block at p: its length in bytes.
    size_t Parse(const char* p);
    // The length of the block at p, without reading its texts.
    static size_t BlockLength(const char* p);

    size_t Count() const override { return m_nValues; }
    const char* Text(size_t n) const override { return m_arrTexts[n]; }
    size_t Length(size_t n) const override { return m_arrLengths[n]; }
    const char* Comment() const { return m_arrTexts[m_nValues]; }
    size_t Lines() const { return m_arrTexts.size() - m_nValues - 1; }
    const char* Line(size_t n) const { return m_arrTexts[m_nValues + 1 + n]; }
    size_t LineLength(size_t n) const { return m_arrLengths[m_nValues + 1 + n]; }

private:
    size_t m_nValues = 0;
    std::vector<const char*> m_arrTexts;  // the values, the comment, the lines
    std::vector<size_t> m_arrLengths;
};

// A record's sort keys: the value of a number, or where a text stands.
struct KEY_VALUE {
    double dValue;        // a number's value; 0 for a value the record does not give
    const char* pszText;  // a text, where it stands; null with nLength 0 when not given
    size_t nLength;
};

// The order of the keys: how two records compare.
class CKeyOrder {
public:
    CKeyOrder(const SCHEMA_TYPE& type, const std::vector<SORT_KEY>& arrKeys);
    size_t Keys() const { return m_arrKeys.size(); }
    // The keys of a record into pKeys (Keys() of them); ppTexts: where its values' texts are to
    // be taken from (the block's copy of them).
    void KeysOf(const CValues& values, const char* const* ppTexts, KEY_VALUE* pKeys) const;
    // Key n compares texts, not numbers; it is descending.
    bool Text(size_t n) const { return m_arrText[n]; }
    bool Descending(size_t n) const { return m_arrKeys[n].bDescending; }
    // Below 0 when the record of a comes before that of b on the keys, above 0 after, 0 on a tie.
    int Compare(const KEY_VALUE* pA, const KEY_VALUE* pB) const;

private:
    std::vector<SORT_KEY> m_arrKeys;
    std::vector<bool> m_arrText;  // key n compares texts
    std::vector<MemoDbType> m_arrTypes;
};

// Makes the lines that the output is to hold for records, as its writer would write them: for
// each record, its attached lines and its record line, each ending in LF. The sort calls it on its
// own threads (one object per thread), so that the runs hold lines ready to be written and the
// output only copies them.
class CLineMaker {
public:
    virtual ~CLineMaker() = default;
    // The lines of the records of the blocks ppBlocks[0, nBlocks), appended to strText, each
    // record's followed by a NUL; arrEnds[n] receives the end of record n's (past its NUL), or
    // stays as record n - 1's for a record whose lines cannot be made, which then travels as its
    // block for the output's writer to refuse with its own message.
    virtual void Make(const char* const* ppBlocks, size_t nBlocks, std::string& strText,
                      std::vector<size_t>& arrEnds) = 0;
};

// A record in order: the lines made for it (zero-terminated, each ending in LF), or, when none
// were made, its block.
struct SORTED_RECORD {
    const char* pszLines = nullptr;
    const CBlockValues* pBlock = nullptr;
};

// Sorts records of one type in at most a given number of bytes: records are added as blocks in
// the order of the file; once the buffer is full, it is sorted and written out as a run to a
// scratch file of its own, and filled again. With several threads the buffer is two halves: one
// is sorted and written on the other threads while the next is filled. Finish sorts what is
// left; the records then come out in order, ties in the order added, merged from the runs when
// there are any.
// Not thread-safe: one thread calls it; it starts threads of its own to sort.
class CExternalSort {
public:
    // nBudget: the bytes the buffer may take (records, their keys and the sort's room);
    // nThreads: the threads a sort of the buffer runs on; arrMakers: when not empty, one line
    // maker for each of those threads, which the runs' records go through.
    CExternalSort(const SCHEMA_TYPE& type, const std::vector<SORT_KEY>& arrKeys, unsigned long long nBudget,
                  int nThreads, std::vector<std::unique_ptr<CLineMaker>> arrMakers = {});
    ~CExternalSort();

    // A record, copied as a block (AppendBlock's layout, of the same arguments).
    void Add(const CValues& values, const std::string& strComment, const std::vector<std::string>& arrLines,
             size_t nFirstLine);
    // Ends the adding: the first record is ready for Next.
    void Finish();
    // The next record in order, valid until the next call: null after the last.
    const SORTED_RECORD* Next();
    // The runs written so far to scratch files.
    size_t Runs() const { return m_arrRuns.size(); }
    // Frees everything held.
    void Clear();

private:
    class CRunCursor;
    struct BUFFER;
    void MakeBatch();
    void SpillBuffer();
    void WaitSpill();
    void WriteRun(BUFFER& buffer, CSpool& run, size_t nThreads);
    void SortBuffer(BUFFER& buffer, size_t nThreads) const;
    void MergeLevel();
    void StartMerge();
    bool BufferFull(size_t nBlock) const;
    // Merging: a cursor with its record's prefix, so that most steps read no cursor.
    struct HEAP_NODE {
        uint64_t nPrefix;
        uint32_t nPrefix2;
        uint32_t nCursor;
    };
    // Merging: node a's record goes before node b's (a tie: the earlier run's goes first).
    bool Before(const HEAP_NODE& a, const HEAP_NODE& b) const;
    void SiftDown(size_t nNode);

    CKeyOrder m_Order;
    unsigned long long m_nBudget;  // of one buffer
    int m_nThreads;
    bool m_bBackground;  // runs are written on other threads while the next buffer fills
    std::vector<std::unique_ptr<CLineMaker>> m_arrMakers;
    std::unique_ptr<BUFFER> m_pFill;   // the buffer being filled
    std::unique_ptr<BUFFER> m_pSpill;  // the buffer being written as a run meanwhile
    std::thread m_Spiller;
    std::exception_ptr m_pSpillError;
    size_t m_nNext = 0;  // reading the buffer: the next place of its order
    CBlockValues m_Block;
    std::vector<uint32_t> m_arrLengths;   // adding: the lengths of the block's texts
    std::vector<const char*> m_arrTexts;  // adding: where the block holds the values
    SORTED_RECORD m_Record;
    // Held in memory: the lines of the records of the order from m_nBatchFirst to m_nBatchLast,
    // a batch per maker, made at once.
    size_t m_nBatchFirst = 0;
    size_t m_nBatchLast = 0;
    std::vector<std::vector<const char*>> m_arrBatchBlocks;
    std::vector<std::string> m_arrBatchTexts;
    std::vector<std::vector<size_t>> m_arrBatchEnds;
    std::vector<std::unique_ptr<CSpool>> m_arrRuns;
    std::vector<std::unique_ptr<CRunCursor>> m_arrCursors;
    std::vector<HEAP_NODE> m_arrHeap;  // merging: the cursors that have a record, as a heap
    bool m_bMerging = false;
};

}  // namespace textdb

#endif

// The line reader keeps its line and its tokens from line to line: once the widest line has been
// read, reading lines of the same shape, comment and empty lines among them, allocates nothing.
#include "TestUtil.h"
#include <testutil/AllocCount.h>

#include <OrvTextDb/TextDb.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using testutil::CAllocCount;

[[maybe_unused]] std::string Record(int nRec, size_t nTextLen)
{
    const std::string strNum = std::to_string(nRec % 1000);
    return "ITEM," + strNum + ",\"" + std::string(nTextLen, static_cast<char>('a' + nRec % 26)) + "\"," + strNum +
           ".5," + std::string(nTextLen, 'k') + ",\r\n";
}

TEST(LineReaderAllocTest, LinesOfOneShapeAllocateNothing)
{
#ifdef ALLOCCOUNT_OFF
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#else
    testutil::CTempDir dir;
    std::string strBytes = Record(0, 200);  // the widest line comes first
    int nRecords = 1;
    for (int i = 1; i < 5000; ++i) {
        if (i % 7 == 0)
            strBytes += "; a remark between the records\r\n\r\n";
        strBytes += Record(i, 40 + static_cast<size_t>(i % 100));
        ++nRecords;
    }
    const std::string strPath = dir.Path("records.txt");
    testutil::WriteFile(strPath, strBytes);

    CTextDbFile file;
    ASSERT_EQ(file.Open(strPath.c_str(), ",", ";"), 1);
    ASSERT_EQ(file.ReadLine(), 1);
    int nRead = 1;
    long nAllocs;
    {
        CAllocCount count;
        while (file.ReadLine()) {
            if (file.Tokens()->NumToks() != 5)
                break;
            ++nRead;
        }
        file.ReadLine();
        nAllocs = count.Allocs();
    }
    EXPECT_EQ(nRead, nRecords);
    EXPECT_EQ(nAllocs, 0);
    EXPECT_EQ(file.Tokens()->GetAt(4), std::string(40 + 4999 % 100, 'k').c_str());
#endif
}

}  // namespace

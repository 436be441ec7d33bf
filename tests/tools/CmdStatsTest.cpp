// textdb stats run as a program.
#include "ToolSandbox.h"

#include <gtest/gtest.h>

namespace {

// Runs the stats command in a sandbox on copies of the example files. Good input gives status 0
// and one count line per record type; a file with bad lines gives status 1 and no counts.
TEST(TextdbStats, CountsEachTypeAndRefusesBadLines)
{
    testutil::CToolSandbox box;
    for (const char* pszName : {"plant.schema", "plant.txt", "plant-bad.txt"})
        box.Write(pszName, testutil::ReadFile(std::string(ORV_EXAMPLES_DIR "/textdb/") + pszName));
    testutil::RUN_RESULT result = box.Run({"stats", "-s", "plant.schema", "plant.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut, "VALVE: 4 records\nPUMP: 3 records\n");
    result = box.Run({"stats", "-s", "plant.schema", "plant-bad.txt"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strOut, "");
}

}  // namespace

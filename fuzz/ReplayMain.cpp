// A stand-in for libFuzzer's main: runs a fuzz target once on every file named on the command
// line, or found in a directory named there, so that the corpora and every input kept from a
// finding are checked by the ordinary test suite with any compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);

namespace {

void Collect(const std::string& strPath, std::vector<std::string>& arrFiles)
{
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        arrFiles.push_back(strPath);
        return;
    }
    if (DIR* pDir = opendir(strPath.c_str())) {
        while (dirent* pEnt = readdir(pDir))
            if (pEnt->d_name[0] != '.')
                Collect(strPath + "/" + pEnt->d_name, arrFiles);
        closedir(pDir);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arrFiles;
    for (int i = 1; i < argc; ++i)
        Collect(argv[i], arrFiles);
    std::sort(arrFiles.begin(), arrFiles.end());
    if (arrFiles.empty()) {
        std::fprintf(stderr, "no input files found\n");
        return 1;
    }
    for (const std::string& strFile : arrFiles) {
        std::ifstream in(strFile, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s (%zu bytes)\n", strFile.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs passed\n", arrFiles.size());
    return 0;
}

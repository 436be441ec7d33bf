// The shared libraries as the loader found them carry the package version: on Linux each was
// loaded by its SONAME, lib<name>.so.<major>; on Windows each DLL's version resource gives the
// version of Version.h, as does the one of the textdb tool beside them.
#include <OrvTextDb/TextDb.h>
#include <OrvTextDb/Version.h>
#include <Platform/MessageBox.h>
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

struct LIBRARY_CASE {
    const char* pszName;  // the library's name without prefix or suffix
    const void* pAddr;    // a function the library exports, which the Linux loader places in it
};

const LIBRARY_CASE LIBRARIES[] = {
    {"OrvPlatform", reinterpret_cast<const void*>(&AfxMessageBox)},
    {"OrvSupport", reinterpret_cast<const void*>(&SetProgramErrorHandler)},
    {"OrvTextDb", reinterpret_cast<const void*>(&CTextDb::CheckVer)},
};

std::string BaseName(const std::string& strPath)
{
    const size_t nSlash = strPath.find_last_of("/\\");
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

#ifdef _WIN32

// The full path of the loaded module hModule; empty for none.
std::string ModulePath(HMODULE hModule)
{
    char szPath[MAX_PATH] = {};
    const DWORD nLen = hModule ? GetModuleFileNameA(hModule, szPath, MAX_PATH) : 0;
    return std::string(szPath, nLen);
}

// Checks the fixed and the text parts of the version resource of the file strPath.
void ExpectVersionResource(const std::string& strPath)
{
    SCOPED_TRACE(strPath);
    DWORD nHandle = 0;
    const DWORD nSize = GetFileVersionInfoSizeA(strPath.c_str(), &nHandle);
    ASSERT_NE(nSize, 0u) << "no version resource, error " << GetLastError();
    std::string strData(nSize, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(strPath.c_str(), 0, nSize, &strData[0]));

    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT nFixedLen = 0;
    ASSERT_TRUE(VerQueryValueA(strData.data(), "\\", reinterpret_cast<void**>(&pFixed), &nFixedLen));
    ASSERT_GE(nFixedLen, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(HIWORD(pFixed->dwFileVersionMS), ORVTEXTDB_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(pFixed->dwFileVersionMS), ORVTEXTDB_VERSION_MINOR);
    EXPECT_EQ(HIWORD(pFixed->dwFileVersionLS), ORVTEXTDB_VERSION_PATCH);
    EXPECT_EQ(pFixed->dwProductVersionMS, pFixed->dwFileVersionMS);

    const struct {
        const char* pszKey;
        std::string strWant;
    } arrTexts[] = {
        {"FileVersion", ORVTEXTDB_VERSION_STRING},
        {"ProductVersion", ORVTEXTDB_VERSION_STRING},
        {"OriginalFilename", BaseName(strPath)},
    };
    for (const auto& text : arrTexts) {
        char* pszValue = nullptr;
        UINT nLen = 0;
        const std::string strKey = std::string("\\StringFileInfo\\040904B0\\") + text.pszKey;
        ASSERT_TRUE(VerQueryValueA(strData.data(), strKey.c_str(), reinterpret_cast<void**>(&pszValue), &nLen))
            << text.pszKey;
        EXPECT_STRCASEEQ(pszValue, text.strWant.c_str()) << text.pszKey;
    }
}

TEST(LibraryVersionTest, EachDllCarriesThePackageVersion)
{
    for (const LIBRARY_CASE& lib : LIBRARIES) {
        // Loaded with this program, which links all three.
        const std::string strFile = std::string("lib") + lib.pszName + ".dll";
        const std::string strPath = ModulePath(GetModuleHandleA(strFile.c_str()));
        ASSERT_FALSE(strPath.empty()) << strFile << " is not loaded";
        ExpectVersionResource(strPath);
    }
}

TEST(LibraryVersionTest, TheToolCarriesThePackageVersion)
{
    // The tool is built into the folder of the DLLs, beside this program.
    const std::string strExe = ModulePath(GetModuleHandleA(nullptr));
    const std::string strTool = strExe.substr(0, strExe.size() - BaseName(strExe).size()) + "textdb.exe";
    if (GetFileAttributesA(strTool.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "textdb.exe was not built";
    ExpectVersionResource(strTool);
}

#else

TEST(LibraryVersionTest, EachLibraryIsLoadedByItsSonameOfTheMajorVersion)
{
    // A program links a library by the SONAME it finds in it: the loader then opens that name.
    for (const LIBRARY_CASE& lib : LIBRARIES) {
        Dl_info info{};
        ASSERT_NE(dladdr(lib.pAddr, &info), 0) << lib.pszName;
        ASSERT_NE(info.dli_fname, nullptr) << lib.pszName;
        const std::string strWant = std::string("lib") + lib.pszName + ".so." + std::to_string(ORVTEXTDB_VERSION_MAJOR);
        EXPECT_EQ(BaseName(info.dli_fname), strWant) << info.dli_fname;
    }
}

#endif

}  // namespace

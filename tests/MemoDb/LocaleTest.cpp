// Conversions while the whole process runs under a decimal-comma locale: numbers are still
// written with a point, texts with a point still read whole, and strings still sort by bytes.
// When the machine has no such locale one is built with localedef into a temporary directory.
#include <OrvTextDb/MemoDb.h>

#include "NumConv.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <langinfo.h>
#endif
#include <locale.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

#ifndef _WIN32
bool HasDecimalComma(const char* pszName)
{
    const locale_t loc = newlocale(LC_ALL_MASK, pszName, static_cast<locale_t>(nullptr));
    if (!loc)
        return false;
    const bool bComma = std::strcmp(nl_langinfo_l(RADIXCHAR, loc), ",") == 0;
    freelocale(loc);
    return bComma;
}
#endif

class DecimalCommaTest : public testing::Test {
protected:
#ifdef _WIN32
    // The C runtime there knows the locales of every language by name.
    static void SetUpTestSuite()
    {
        for (const char* pszName : {"German_Germany.1252", "French_France.1252", "Dutch_Netherlands.1252"}) {
            if (std::setlocale(LC_ALL, pszName) && std::strcmp(std::localeconv()->decimal_point, ",") == 0)
                return;
        }
        std::setlocale(LC_ALL, "C");
        Skip() = "the C runtime has no decimal-comma locale here";
    }
#else
    // Probes with newlocale only, so that LOCPATH can still be set before the first setlocale.
    static void SetUpTestSuite()
    {
        for (const char* pszName : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "nl_NL.UTF-8"}) {
            if (HasDecimalComma(pszName) && std::setlocale(LC_ALL, pszName))
                return;
        }
        if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
            Skip() = "no decimal-comma locale is installed and localedef is missing";
            return;
        }
        LocaleDir().reset(new testutil::CTempDir);
        const std::string strLocale = LocaleDir()->Path("de_DE.UTF-8");
        // localedef exits non-zero on mere warnings: what it wrote decides.
        const std::string strCmd = "localedef -i de_DE -f UTF-8 '" + strLocale + "' >/dev/null 2>&1";
        const int nStatus = std::system(strCmd.c_str());
        struct stat st;
        if (stat((strLocale + "/LC_NUMERIC").c_str(), &st) != 0) {
            Skip() = "localedef could not build de_DE.UTF-8 (status " + std::to_string(nStatus) + ")";
            return;
        }
        setenv("LOCPATH", LocaleDir()->Path().c_str(), 1);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            Skip() = "the de_DE.UTF-8 locale built by localedef does not load";
    }
#endif

    static void TearDownTestSuite()
    {
        std::setlocale(LC_ALL, "C");
        LocaleDir().reset();
    }

    void SetUp() override
    {
        if (!Skip().empty())
            GTEST_SKIP() << Skip();
        // The locale must really be in force, or this test shows nothing.
        char szBuf[16];
        std::snprintf(szBuf, sizeof szBuf, "%.1f", 0.5);
        ASSERT_STREQ(szBuf, "0,5");
        ASSERT_EQ(std::strtod("0.5", nullptr), 0.0);
    }

    static std::string& Skip()
    {
        static std::string s_str;
        return s_str;
    }
    static std::unique_ptr<testutil::CTempDir>& LocaleDir()
    {
        static std::unique_ptr<testutil::CTempDir> s_pDir;
        return s_pDir;
    }
};

const MEMODB_REC g_fields[] = {
    {"Text", MEMODB_STRING, 24, 0},
    {"Double", MEMODB_DOUBLE, 0, 24},
    {"Int", MEMODB_INT, 0, 32},
};

struct RECORD {
    char szText[24];
    double dDouble;
    int nInt;
};

TEST_F(DecimalCommaTest, AccessorWritesAndReadsPoints)
{
    const CMemoDb db(g_fields, 3);
    RECORD rec{};
    EXPECT_EQ(db.SetField(0.5, &rec, "Text"), 1);
    EXPECT_STREQ(rec.szText, "0.5");
    EXPECT_EQ(db.SetField("0.5", &rec, "Double"), 1);
    EXPECT_EQ(rec.dDouble, 0.5);
    EXPECT_EQ(db.GetString(&rec, "Double"), "0.5");
    EXPECT_EQ(db.SetField("1,5", &rec, "Double"), 1);
    EXPECT_EQ(rec.dDouble, 1.0);
    EXPECT_EQ(db.SetField("1234.25e1", &rec, "Text"), 1);
    EXPECT_EQ(db.GetDouble(&rec, "Text"), 12342.5);
    EXPECT_EQ(db.GetInt(&rec, "Text"), 1234);
    EXPECT_EQ(db.SetField("0x1.8p1", &rec, "Double"), 1);
    EXPECT_EQ(rec.dDouble, 0.0);
    EXPECT_EQ(db.SetField(-2.75, &rec, "Text"), 1);
    EXPECT_EQ(db.GetDouble(&rec, "Text"), -2.75);
}

// Against the C library run in the "C" locale on this thread alone.
TEST_F(DecimalCommaTest, ConversionsMatchTheCLocale)
{
#ifdef _WIN32
    ORV_SKIP_ON_WINDOWS("no locale of a thread's own, and the C runtime's conversions differ (see NumConvTest)");
#else
    const locale_t locC = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    ASSERT_TRUE(locC);
    std::mt19937_64 rng(11);
    for (int i = 0; i < 5000; ++i) {
        double d;
        const uint64_t nBits = rng();
        std::memcpy(&d, &nBits, sizeof d);
        const double dRound = static_cast<double>(static_cast<int64_t>(rng() % 20001) - 10000) / 64.0;
        for (double dValue : {d, dRound}) {
            char szExpected[64], szText[64];
            const locale_t locOld = uselocale(locC);
            std::snprintf(szExpected, sizeof szExpected, "%.12g", dValue);
            std::snprintf(szText, sizeof szText, "%.17g", dValue);
            // A non-finite value's text (inf, nan) is no decimal number and reads as 0.0.
            const double dExpected = std::isfinite(dValue) ? std::strtod(szText, nullptr) : 0.0;
            uselocale(locOld);
            char szOut[OrvNum::ORVNUM_DOUBLE_CHARS];
            const char* pEnd = OrvNum::FormatDouble(dValue, szOut, szOut + sizeof szOut);
            ASSERT_TRUE(pEnd);
            ASSERT_EQ(std::string(static_cast<const char*>(szOut), pEnd), szExpected);
            const double dRead = OrvNum::TextToDouble(szText);
            ASSERT_EQ(std::memcmp(&dRead, &dExpected, sizeof dRead), 0) << szText;
        }
    }
    freelocale(locC);
#endif
}

TEST_F(DecimalCommaTest, StringsSortByBytes)
{
    const MEMODB_REC fields[] = {{"Text", MEMODB_STRING, 8, 0}};
    CMemoSort sorter(fields, 1);
    const int nKey = 0;
    sorter.SetOrder(&nKey, 1);
    char recs[4][8] = {"b", "B", "a", "A"};
    ASSERT_EQ(sorter.Sort(recs, 4, 8), 1);
    EXPECT_STREQ(recs[0], "A");
    EXPECT_STREQ(recs[1], "B");
    EXPECT_STREQ(recs[2], "a");
    EXPECT_STREQ(recs[3], "b");
}

}  // namespace

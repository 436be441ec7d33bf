// The number conversions against tables of cases and against the C library itself, which this
// process runs in the "C" locale (it never calls setlocale).
#include "NumConv.h"

#include "DoubleTextCases.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

uint64_t Bits(double d)
{
    uint64_t n;
    std::memcpy(&n, &d, sizeof n);
    return n;
}

// strtol with base 0, clamped to int as the conversions promise.
int StrtolClamped(const std::string& str, size_t* pnUsed)
{
    char* pEnd = nullptr;
    const long nValue = std::strtol(str.c_str(), &pEnd, 0);
    *pnUsed = static_cast<size_t>(pEnd - str.c_str());
    if (nValue > INT_MAX)
        return INT_MAX;
    if (nValue < INT_MIN)
        return INT_MIN;
    return static_cast<int>(nValue);
}

// Length of the decimal number at the start of str (white space, sign, digits, fraction,
// exponent), 0 when there is none: the part of a text that a double is read from.
size_t DecimalPrefix(const std::string& str)
{
    auto IsDigit = [&](size_t i) { return i < str.size() && str[i] >= '0' && str[i] <= '9'; };
    size_t i = 0;
    while (i < str.size() && str[i] != '\0' && std::strchr(" \t\n\v\f\r", str[i]))
        ++i;
    if (i < str.size() && (str[i] == '+' || str[i] == '-'))
        ++i;
    size_t nDigits = 0;
    for (; IsDigit(i); ++i)
        ++nDigits;
    if (i < str.size() && str[i] == '.')
        for (++i; IsDigit(i); ++i)
            ++nDigits;
    if (nDigits == 0)
        return 0;
    if (i < str.size() && (str[i] == 'e' || str[i] == 'E')) {
        size_t j = i + 1;
        if (j < str.size() && (str[j] == '+' || str[j] == '-'))
            ++j;
        if (IsDigit(j)) {
            for (i = j; IsDigit(i);)
                ++i;
        }
    }
    return i;
}

// strtod on the decimal number at the start of str alone: what reading a double must give.
double Strtod(const std::string& str, size_t* pnUsed)
{
    *pnUsed = DecimalPrefix(str);
    return *pnUsed ? std::strtod(str.substr(0, *pnUsed).c_str(), nullptr) : 0.0;
}

// Checks both readers of a text against strtol: value and end, terminated and as a range.
void ExpectIntLikeStrtol(const std::string& str)
{
    SCOPED_TRACE("text \"" + str + "\"");
    size_t nUsed = 0;
    const int nExpected = StrtolClamped(str, &nUsed);
    const char* pEnd = nullptr;
    EXPECT_EQ(OrvNum::ParseInt(str.data(), str.data() + str.size(), &pEnd), nExpected);
    EXPECT_EQ(static_cast<size_t>(pEnd - str.data()), nUsed);
    EXPECT_EQ(OrvNum::TextToInt(str.c_str()), nExpected);
}

void ExpectDoubleLikeStrtod(const std::string& str)
{
    SCOPED_TRACE("text \"" + str + "\"");
    size_t nUsed = 0;
    const double dExpected = Strtod(str, &nUsed);
    const char* pEnd = nullptr;
    EXPECT_EQ(Bits(OrvNum::ParseDouble(str.data(), str.data() + str.size(), &pEnd)), Bits(dExpected));
    EXPECT_EQ(static_cast<size_t>(pEnd - str.data()), nUsed);
    EXPECT_EQ(Bits(OrvNum::TextToDouble(str.c_str())), Bits(dExpected));
}

struct INTCASE {
    const char* pszText;
    int nValue;
    int nUsed;  // bytes that belong to the number; 0 when there is none
};

const INTCASE g_intCases[] = {
    {"0x1F", 31, 4},
    {"0X1f", 31, 4},
    {"017", 15, 3},
    {"08", 0, 1},
    {"  42abc", 42, 4},
    {"2.9", 2, 1},
    {"-12", -12, 3},
    {"+12", 12, 3},
    {"abc", 0, 0},
    {"", 0, 0},
    {"-", 0, 0},
    {"+-5", 0, 0},
    {"- 5", 0, 0},
    {" \t\n\v\f\r7", 7, 7},
    {"0", 0, 1},
    {"-0", 0, 2},
    {"0777", 511, 4},
    {"0x", 0, 1},
    {"0xg", 0, 1},
    {"0x1p3", 1, 3},
    {"0b1", 0, 1},
    {"1,5", 1, 1},
    {"12 34", 12, 2},
    {"2147483647", INT_MAX, 10},
    {"2147483648", INT_MAX, 10},
    {"4294967295", INT_MAX, 10},
    {"-2147483647", -INT_MAX, 11},
    {"-2147483648", INT_MIN, 11},
    {"-2147483649", INT_MIN, 11},
    {"-4294967295", INT_MIN, 11},
    {"4294967296", INT_MAX, 10},
    {"99999999999999999999999999", INT_MAX, 26},
    {"-99999999999999999999999999", INT_MIN, 27},
    {"0x7fffffff", INT_MAX, 10},
    {"0x80000000", INT_MAX, 10},
    {"-0x80000000", INT_MIN, 11},
    {"0xffffffffffffffffffff", INT_MAX, 22},
    {"020000000000", INT_MAX, 12},
    {"-017777777777", -INT_MAX, 13},
    // Ten decimal digits are read exactly, more clamp; 2^64 and beyond must not wrap to a small value.
    {"9999999999", INT_MAX, 10},
    {"-9999999999", INT_MIN, 11},
    {"10000000000", INT_MAX, 11},
    {"18446744073709551616", INT_MAX, 20},
    {"-18446744073709551617", INT_MIN, 21},
    {"1844674407370955161600", INT_MAX, 22},
    {"00000000000000000012", 10, 20},
};

TEST(NumConvInt, CasesGiveTheirValueAndEnd)
{
    for (const INTCASE& c : g_intCases) {
        SCOPED_TRACE(std::string("text \"") + c.pszText + "\"");
        const size_t nLen = std::strlen(c.pszText);
        const char* pEnd = nullptr;
        EXPECT_EQ(OrvNum::ParseInt(c.pszText, c.pszText + nLen, &pEnd), c.nValue);
        EXPECT_EQ(pEnd - c.pszText, c.nUsed);
        EXPECT_EQ(OrvNum::TextToInt(c.pszText), c.nValue);
    }
}

// "0b" is left out of the comparison: newer C libraries read it as a binary prefix.
TEST(NumConvInt, CasesAgreeWithStrtol)
{
    ORV_SKIP_ON_WINDOWS(
        "the C runtime's strtol takes nothing of \"0x\" without digits, where the C standard takes the 0");
    for (const INTCASE& c : g_intCases) {
        if (std::strcmp(c.pszText, "0b1") != 0)
            ExpectIntLikeStrtol(c.pszText);
    }
}

TEST(NumConvInt, RandomTextsAgreeWithStrtol)
{
    ORV_SKIP_ON_WINDOWS(
        "the C runtime's strtol takes nothing of \"0x\" without digits, where the C standard takes the 0");
    std::mt19937 rng(12345);
    static const char s_szAlphabet[] = " \t+-0123456789xXaAcCfFgz.";
    std::uniform_int_distribution<int> pickChar(0, static_cast<int>(sizeof s_szAlphabet) - 2);
    std::uniform_int_distribution<int> pickLen(0, 14);
    std::uniform_int_distribution<int> pickDigit(0, 9);
    for (int i = 0; i < 40000; ++i) {
        std::string str;
        const int nLen = pickLen(rng);
        for (int k = 0; k < nLen; ++k)
            str += s_szAlphabet[pickChar(rng)];
        ExpectIntLikeStrtol(str);
        // Mostly digits, to reach the clamping limits often.
        std::string strDigits = i % 2 ? "-" : "";
        for (int k = 0; k < nLen; ++k)
            strDigits += static_cast<char>('0' + pickDigit(rng));
        ExpectIntLikeStrtol(strDigits);
        ExpectIntLikeStrtol("0x" + strDigits.substr(strDigits.size() > 4 ? 2 : 0));
    }
}

TEST(NumConvInt, RangeEndsTheText)
{
    const char szText[] = "12345";
    const char* pEnd = nullptr;
    EXPECT_EQ(OrvNum::ParseInt(szText, szText + 2, &pEnd), 12);
    EXPECT_EQ(pEnd, szText + 2);
    EXPECT_EQ(OrvNum::ParseInt(szText, szText, &pEnd), 0);
    EXPECT_EQ(pEnd, szText);
    // "0x" cut before its digit is the number 0.
    const char szHex[] = "0x1";
    EXPECT_EQ(OrvNum::ParseInt(szHex, szHex + 2, &pEnd), 0);
    EXPECT_EQ(pEnd, szHex + 1);
    const char szNul[] = {'1', '2', '\0', '3', '4'};
    EXPECT_EQ(OrvNum::ParseInt(szNul, szNul + sizeof szNul, &pEnd), 12);
    EXPECT_EQ(pEnd, szNul + 2);
    EXPECT_EQ(OrvNum::ParseInt(szText, szText + 5, nullptr), 12345);
    EXPECT_EQ(OrvNum::TextToInt(nullptr), 0);
}

struct DOUBLECASE {
    const char* pszText;
    double dValue;
    int nUsed;
};

const DOUBLECASE g_doubleCases[] = {
    {"2.5e3", 2500.0, 5},
    {"abc", 0.0, 0},
    {"", 0.0, 0},
    {"1,5", 1.0, 1},
    {"  -0.5", -0.5, 6},
    {"+.5", 0.5, 3},
    {".", 0.0, 0},
    {"-.e1", 0.0, 0},
    {"--1", 0.0, 0},
    {"+-1", 0.0, 0},
    {"1e", 1.0, 1},
    {"1e+", 1.0, 1},
    {"1e-2x", 0.01, 4},
    {"1.5.5", 1.5, 3},
    {" \t\n\v\f\r1", 1.0, 7},
    {"-0", -0.0, 2},
    {"0.1", 0.1, 3},
    {"123456789012345678901234567890", 1.2345678901234568e29, 30},
    // Only decimal numbers: hex floats read as their leading 0, inf and nan as no number.
    {"0x1.8p1", 0.0, 1},
    {"0X10", 0.0, 1},
    {"-0x1p-2", -0.0, 2},
    {"-0x8p1", -0.0, 2},
    {"0x1A", 0.0, 1},
    {"0x", 0.0, 1},
    {"0xz", 0.0, 1},
    {"inf", 0.0, 0},
    {"-Infinity", 0.0, 0},
    {"INFx", 0.0, 0},
    {"+nan", 0.0, 0},
    {"nan(12)", 0.0, 0},
    {"1.5inf", 1.5, 3},
    {"1e400", INF, 5},
    {"-1e400", -INF, 6},
    {"1e-400", 0.0, 6},
    {"-1e-400", -0.0, 7},
    {"4.9e-324", 4.9406564584124654e-324, 8},
    {"2e-324", 0.0, 6},
    {"3e-324", 4.9406564584124654e-324, 6},
    {"1e-310", 1e-310, 6},
    {"1.7976931348623157e308", DBL_MAX, 22},
    {"1.7976931348623159e308", INF, 22},
    {"1e99999999999999999999", INF, 22},
    {"-0.000000000000000000000000000000000000001e-99999999999", -0.0, 55},
    {"0.00001e314", INF, 11},
    {"100000000000e-340", 0.0, 17},
    {"-0.00001e314x", -INF, 12},
    // Where reading in one exact operation ends: 19 significant digits and 20 (leading zeros
    // count for a terminated text), a mantissa above 2^53, powers of ten up to 1e22 and beyond,
    // exponents with many digits.
    {"1234567890123456789", 1234567890123456789.0, 19},
    {"123456789012345678.9", 123456789012345678.9, 20},
    {"1234567890123456789.0", 1234567890123456789.0, 21},
    {"0.1234567890123456789", 0.1234567890123456789, 21},
    {"12345678.12345678", 12345678.12345678, 17},
    {"9007199254740993", 9007199254740992.0, 16},
    {"-1e22", -1e22, 5},
    {"1e23", 1e23, 4},
    {"1e-22", 1e-22, 5},
    {"1e-23", 1e-23, 5},
    {"1.5E+22", 1.5e22, 7},
    {"15e-23", 15e-23, 6},
    {"1e0000000000000000022", 1e22, 21},
    {"2.5e-3x", 0.0025, 6},
    {"1e10000", INF, 7},
    {"1e-10001", 0.0, 8},
    {"0e99999", 0.0, 7},
    {"0.000000000000000000000000000001", 1e-30, 32},
};

TEST(NumConvDouble, CasesGiveTheirValueAndEnd)
{
    for (const DOUBLECASE& c : g_doubleCases) {
        SCOPED_TRACE(std::string("text \"") + c.pszText + "\"");
        const size_t nLen = std::strlen(c.pszText);
        const char* pEnd = nullptr;
        const double dValue = OrvNum::ParseDouble(c.pszText, c.pszText + nLen, &pEnd);
        EXPECT_EQ(Bits(dValue), Bits(c.dValue)) << dValue;
        EXPECT_EQ(pEnd - c.pszText, c.nUsed);
        EXPECT_EQ(Bits(OrvNum::TextToDouble(c.pszText)), Bits(c.dValue));
    }
}

TEST(NumConvDouble, CasesAgreeWithStrtod)
{
    for (const DOUBLECASE& c : g_doubleCases)
        ExpectDoubleLikeStrtod(c.pszText);
    // Where exact one-operation decimals end: a mantissa of 2^53 and one above, 19 and 20
    // significant digits, powers of ten up to 1e22 and one beyond, leading and trailing zeros.
    for (const char* psz : {"9007199254740992", "9007199254740993", "-9007199254740993e-3", "1234567890123456789",
                            "12345678901234567891", "1e22", "1e23", "1e-22", "1e-23", "4.5e22", "123456789012e10",
                            "123456789012e11", "0.0000000000000000000000123", "000000000000000000000001.5",
                            "1.50000000000000000000", "123456789012.5", "1.e5", "7.e-3x"})
        ExpectDoubleLikeStrtod(psz);
}

// Random numbers in every written form, and random texts built from number-like pieces.
TEST(NumConvDouble, RandomTextsAgreeWithStrtod)
{
    ORV_SKIP_ON_WINDOWS("the C runtime's strtod is not correctly rounded");
    std::mt19937_64 rng(777);
    std::uniform_int_distribution<int> pick(0, 1 << 30);
    auto Digits = [&](int nCount) {
        std::string str;
        for (int k = 0; k < nCount; ++k)
            str += static_cast<char>('0' + pick(rng) % 10);
        return str;
    };
    static const char* const s_pszPieces[] = {" ",  "\t", "+", "-",   ".",   "e", "E", "e-", "e+", "0x", "p",
                                              "P-", "a",  "F", "inf", "nan", "(", ")", "x",  ",",  "9"};
    const int nPieces = static_cast<int>(sizeof s_pszPieces / sizeof s_pszPieces[0]);
    char szBuf[128];
    for (int i = 0; i < 20000; ++i) {
        double d;
        const uint64_t nBits = rng();
        std::memcpy(&d, &nBits, sizeof d);
        for (const char* pszFormat : {"%.17g", "%.12g", "%a", "%.3e", "%f"}) {
            std::snprintf(szBuf, sizeof szBuf, pszFormat, d);
            ExpectDoubleLikeStrtod(szBuf);
        }
        // Long mantissas and exponents near and beyond the limits.
        std::string str = (pick(rng) % 2 ? "-" : "") + Digits(1 + pick(rng) % 40);
        if (pick(rng) % 2)
            str += "." + Digits(pick(rng) % 30);
        if (pick(rng) % 2)
            str += (pick(rng) % 2 ? "e-" : "e") + std::to_string(pick(rng) % 420);
        ExpectDoubleLikeStrtod(str);
        std::string strJunk;
        for (int k = pick(rng) % 8; k > 0; --k)
            strJunk += pick(rng) % 3 ? Digits(1 + pick(rng) % 3) : s_pszPieces[pick(rng) % nPieces];
        ExpectDoubleLikeStrtod(strJunk);
    }
}

TEST(NumConvDouble, RangeEndsTheText)
{
    const char szText[] = "2.5e3";
    const char* pEnd = nullptr;
    EXPECT_EQ(OrvNum::ParseDouble(szText, szText + 3, &pEnd), 2.5);
    EXPECT_EQ(pEnd, szText + 3);
    EXPECT_EQ(OrvNum::ParseDouble(szText, szText + 2, &pEnd), 2.0);
    EXPECT_EQ(pEnd, szText + 2);
    const char szHuge[] = "1e4000";
    EXPECT_EQ(OrvNum::ParseDouble(szHuge, szHuge + 5, &pEnd), INF);
    EXPECT_EQ(pEnd, szHuge + 5);
    EXPECT_EQ(OrvNum::ParseDouble(szHuge, szHuge + 4, &pEnd), 1e40);
    const char szNul[] = {'1', '.', '5', '\0', '8'};
    EXPECT_EQ(OrvNum::ParseDouble(szNul, szNul + sizeof szNul, &pEnd), 1.5);
    EXPECT_EQ(pEnd, szNul + 3);
    EXPECT_EQ(OrvNum::TextToDouble(nullptr), 0.0);
}

// Each case as a text that ends where its allocation ends (a range without terminator, and a
// terminated text with nothing after the zero), so a read past the end shows under ASan.
TEST(NumConvDouble, TextEndingAtItsAllocationEnd)
{
    for (const DOUBLECASE& c : g_doubleCases) {
        SCOPED_TRACE(std::string("text \"") + c.pszText + "\"");
        const size_t nLen = std::strlen(c.pszText);
        std::unique_ptr<char[]> pRange(new char[nLen ? nLen : 1]);
        std::memcpy(pRange.get(), c.pszText, nLen);
        const char* pEnd = nullptr;
        EXPECT_EQ(Bits(OrvNum::ParseDouble(pRange.get(), pRange.get() + nLen, &pEnd)), Bits(c.dValue));
        EXPECT_EQ(pEnd - pRange.get(), c.nUsed);
        std::unique_ptr<char[]> pText(new char[nLen + 1]);
        std::memcpy(pText.get(), c.pszText, nLen + 1);
        EXPECT_EQ(Bits(OrvNum::TextToDouble(pText.get())), Bits(c.dValue));
    }
}

TEST(NumConvInt, TextEndingAtItsAllocationEnd)
{
    for (const INTCASE& c : g_intCases) {
        SCOPED_TRACE(std::string("text \"") + c.pszText + "\"");
        const size_t nLen = std::strlen(c.pszText);
        std::unique_ptr<char[]> pRange(new char[nLen ? nLen : 1]);
        std::memcpy(pRange.get(), c.pszText, nLen);
        const char* pEnd = nullptr;
        EXPECT_EQ(OrvNum::ParseInt(pRange.get(), pRange.get() + nLen, &pEnd), c.nValue);
        EXPECT_EQ(pEnd - pRange.get(), c.nUsed);
        std::unique_ptr<char[]> pText(new char[nLen + 1]);
        std::memcpy(pText.get(), c.pszText, nLen + 1);
        EXPECT_EQ(OrvNum::TextToInt(pText.get()), c.nValue);
    }
}

TEST(NumConvDouble, LeavesErrnoAlone)
{
    errno = 0;
    OrvNum::TextToDouble("1e999");
    OrvNum::TextToDouble("1e-99999");
    EXPECT_EQ(errno, 0);
}

TEST(NumConvDoubleToInt, TruncatesAndClamps)
{
    const struct {
        double dValue;
        int nValue;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {-0.0, 0},
        {4.9406564584124654e-324, 0},
        {2147483647.0, INT_MAX},
        {2147483647.9, INT_MAX},
        {2147483648.0, INT_MAX},
        {1e300, INT_MAX},
        {INF, INT_MAX},
        {-2147483648.0, INT_MIN},
        {-2147483648.9, INT_MIN},
        {-2147483649.0, INT_MIN},
        {-1e300, INT_MIN},
        {-INF, INT_MIN},
        {NaN, 0},
        {-NaN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.dValue);
        EXPECT_EQ(OrvNum::DoubleToInt(c.dValue), c.nValue);
    }
}

std::string FormatDouble(double d)
{
    char szBuf[OrvNum::ORVNUM_DOUBLE_CHARS];
    const char* pEnd = OrvNum::FormatDouble(d, szBuf, szBuf + sizeof szBuf);
    return pEnd ? std::string(static_cast<const char*>(szBuf), pEnd) : std::string("<does not fit>");
}

std::string FormatInt(int n)
{
    char szBuf[OrvNum::ORVNUM_INT_CHARS];
    const char* pEnd = OrvNum::FormatInt(n, szBuf, szBuf + sizeof szBuf);
    return pEnd ? std::string(static_cast<const char*>(szBuf), pEnd) : std::string("<does not fit>");
}

std::string Snprintf(const char* pszFormat, double d)
{
    char szBuf[64];
    std::snprintf(szBuf, sizeof szBuf, pszFormat, d);
    return szBuf;
}

TEST(NumConvFormat, DoubleCases)
{
    for (const auto& c : memodbtest::DOUBLE_TEXT_CASES) {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(FormatDouble(c.dValue), c.pszText);
#ifndef _WIN32
        // The C runtime of Windows prints a negative NaN as nan.
        EXPECT_EQ(Snprintf("%.12g", c.dValue), c.pszText);
#endif
    }
}

TEST(NumConvFormat, RandomDoublesAgreeWithSnprintf)
{
    ORV_SKIP_ON_WINDOWS("the C runtime prints a negative NaN as nan");
    std::mt19937_64 rng(4242);
    for (int i = 0; i < 100000; ++i) {
        double d;
        const uint64_t nBits = rng();
        std::memcpy(&d, &nBits, sizeof d);
        // Round values, where trailing zeros and the switch to exponents matter, as well.
        const double dRound = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
                              std::pow(10.0, static_cast<double>(rng() % 20) - 6.0);
        // Values read from short decimal texts, as a loaded file holds them.
        char szText[40];
        std::snprintf(szText, sizeof szText, "%.*g", 1 + static_cast<int>(rng() % 15), d);
        const double dShort = std::strtod(szText, nullptr);
        for (double dValue : {d, dRound, dShort}) {
            const std::string strExpected = Snprintf("%.12g", dValue);
            ASSERT_EQ(FormatDouble(dValue), strExpected) << "bits " << Bits(dValue);
        }
    }
}

TEST(NumConvFormat, IntAgreesWithSnprintf)
{
    static const int s_nEdges[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 9, 10, INT_MAX};
    const int nEdges = static_cast<int>(sizeof s_nEdges / sizeof s_nEdges[0]);
    std::mt19937 rng(99);
    for (int i = 0; i < 100000; ++i) {
        const int n = i < nEdges ? s_nEdges[i] : static_cast<int>(rng());
        char szBuf[16];
        std::snprintf(szBuf, sizeof szBuf, "%d", n);
        ASSERT_EQ(FormatInt(n), szBuf);
    }
}

TEST(NumConvFormat, TooSmallRoomGivesNull)
{
    char szBuf[OrvNum::ORVNUM_DOUBLE_CHARS];
    EXPECT_EQ(OrvNum::FormatInt(INT_MIN, szBuf, szBuf + OrvNum::ORVNUM_INT_CHARS - 1), nullptr);
    EXPECT_EQ(OrvNum::FormatInt(12, szBuf, szBuf + 1), nullptr);
    EXPECT_EQ(OrvNum::FormatDouble(-1.23456789012e-308, szBuf, szBuf + OrvNum::ORVNUM_DOUBLE_CHARS - 1), nullptr);
    EXPECT_EQ(OrvNum::FormatDouble(0.5, szBuf, szBuf + 2), nullptr);
}

}  // namespace

// The number conversions against tables of cases and against the C library itself, which this
// process runs in the "C" locale (it never calls setlocale).
#include "NumConv.h"
#include "PowersOfFive.h"

#include "DoubleTextCases.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include <vector>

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
    EXPECT_EQ(OrvNum::TextToIntInline(str.c_str()), nExpected);
    // With its length, alone and after bytes it may read but must not take in: digits, a zero.
    const size_t nLen = std::strlen(str.c_str());
    EXPECT_EQ(OrvNum::TextToIntOfLength(str.c_str(), nLen, str.c_str()), nExpected);
    for (const std::string& strBefore : {std::string("99999999"), std::string("1234567\0", 8)}) {
        const std::string strBlock = strBefore + str.substr(0, nLen);
        EXPECT_EQ(OrvNum::TextToIntOfLength(strBlock.c_str() + strBefore.size(), nLen, strBlock.c_str()), nExpected)
            << "after \"" << strBefore.c_str() << "\"";
    }
    bool bInRange = false, bTextInRange = true;
    OrvNum::ParseIntInRange(str.data(), str.data() + str.size(), nullptr, bInRange);
    const char* pTextEnd = nullptr;
    EXPECT_EQ(OrvNum::TextToIntInRange(str.c_str(), &pTextEnd, bTextInRange), nExpected);
    EXPECT_EQ(static_cast<size_t>(pTextEnd - str.c_str()), nUsed);
    EXPECT_EQ(bTextInRange, bInRange);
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
    EXPECT_EQ(Bits(OrvNum::TextToDoubleOfLength(str.c_str(), std::strlen(str.c_str()))), Bits(dExpected));
    pEnd = nullptr;
    EXPECT_EQ(Bits(OrvNum::TextToDoubleEnd(str.c_str(), &pEnd)), Bits(dExpected));
    EXPECT_EQ(static_cast<size_t>(pEnd - str.c_str()), nUsed);
}

// Both readers of a text that ends where its allocation ends (the range without a terminator),
// so that a read past the end shows under ASan.
void ExpectAtAllocationEnd(const std::string& str)
{
    SCOPED_TRACE("text \"" + str + "\" at the end of its allocation");
    size_t nUsed = 0;
    const double dExpected = Strtod(str, &nUsed);
    std::unique_ptr<char[]> pRange(new char[str.empty() ? 1 : str.size()]);
    std::memcpy(pRange.get(), str.data(), str.size());
    const char* pEnd = nullptr;
    EXPECT_EQ(Bits(OrvNum::ParseDouble(pRange.get(), pRange.get() + str.size(), &pEnd)), Bits(dExpected));
    EXPECT_EQ(static_cast<size_t>(pEnd - pRange.get()), nUsed);
    std::unique_ptr<char[]> pText(new char[str.size() + 1]);
    std::memcpy(pText.get(), str.c_str(), str.size() + 1);
    EXPECT_EQ(Bits(OrvNum::TextToDouble(pText.get())), Bits(dExpected));
    EXPECT_EQ(Bits(OrvNum::TextToDoubleOfLength(pText.get(), std::strlen(pText.get()))), Bits(dExpected));
    EXPECT_EQ(Bits(OrvNum::TextToDoubleEnd(pText.get(), &pEnd)), Bits(dExpected));
    EXPECT_EQ(static_cast<size_t>(pEnd - pText.get()), nUsed);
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
    // The lengths where the in-line reading of a plain decimal hands over to the general one.
    {"7", 7, 1},
    {"-7x", -7, 2},
    {"123456789", 123456789, 9},
    {"-999999999", -999999999, 10},
    {"999999999,", 999999999, 9},
    {"1000000000", 1000000000, 10},
    {"-1000000000", -1000000000, 11},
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
        EXPECT_EQ(OrvNum::TextToIntInline(c.pszText), c.nValue);
        EXPECT_EQ(OrvNum::TextToIntOfLength(c.pszText, nLen, c.pszText), c.nValue);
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

// The limits themselves are in range, one past them (in any base, or far past) is not.
TEST(NumConvInt, InRangeTellsTheLimitsFromClampedValues)
{
    struct CASE {
        const char* pszText;
        int nValue;
        bool bInRange;
    };
    const CASE arrCases[] = {
        {"2147483647", 2147483647, true},
        {"2147483648", 2147483647, false},
        {"-2147483648", -2147483647 - 1, true},
        {"-2147483649", -2147483647 - 1, false},
        {"4294967296", 2147483647, false},
        {"-9999999999", -2147483647 - 1, false},
        {"12345678901", 2147483647, false},
        {" -2147483648x", -2147483647 - 1, true},
        {"0x7fffffff", 2147483647, true},
        {"0x80000000", 2147483647, false},
        {"-0x80000000", -2147483647 - 1, true},
        {"020000000000", 2147483647, false},
        {"99999999999999999999", 2147483647, false},
        {" +0 ", 0, true},
        {"", 0, false},
        {"x", 0, false},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszText);
        const char* pEnd = nullptr;
        bool bInRange = !c.bInRange;
        const char* const pLast = c.pszText + std::strlen(c.pszText);
        EXPECT_EQ(OrvNum::ParseIntInRange(c.pszText, pLast, &pEnd, bInRange), c.nValue);
        EXPECT_EQ(bInRange, c.bInRange);
        const char* pEndPlain = nullptr;
        OrvNum::ParseInt(c.pszText, pLast, &pEndPlain);
        EXPECT_EQ(pEnd, pEndPlain);
        bool bTextInRange = !c.bInRange;
        const char* pTextEnd = nullptr;
        EXPECT_EQ(OrvNum::TextToIntInRange(c.pszText, &pTextEnd, bTextInRange), c.nValue);
        EXPECT_EQ(bTextInRange, c.bInRange);
        EXPECT_EQ(pTextEnd, pEndPlain);
    }
    bool bNullInRange = true;
    const char* pNullEnd = "";
    EXPECT_EQ(OrvNum::TextToIntInRange(nullptr, &pNullEnd, bNullInRange), 0);
    EXPECT_FALSE(bNullInRange);
    EXPECT_EQ(pNullEnd, nullptr);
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
    EXPECT_EQ(OrvNum::TextToIntInline(nullptr), 0);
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

// Texts of 7 to 17 bytes, the lengths of most values in record files: digits with the point at
// every place or none, a sign or none, then the same with one byte at every place replaced by
// one that is no digit or lies next to the digits, each text in an allocation of its own size
// so that a read past its zero shows under ASan.
TEST(NumConvDouble, ShortTextsWithEveryPointAndStrayByteAgreeWithStrtod)
{
    ORV_SKIP_ON_WINDOWS("the C runtime's strtod is not correctly rounded");
    std::mt19937_64 rng(8128);
    static const char s_achStray[] = {'.', ',', 'e',    'E',    ' ',    '\t',   '/',    ':',   '-',
                                      '+', 'x', '\x80', '\xB0', '\xB9', '\xFF', '\x3A', '\x2F'};
    auto Check = [](const std::string& str) {
        ExpectDoubleLikeStrtod(str);
        ExpectAtAllocationEnd(str);
    };
    for (size_t nLen = 7; nLen <= 17; ++nLen) {
        for (size_t nPoint = 0; nPoint <= nLen; ++nPoint) {
            for (const char* pszSign : {"", "-", "+"}) {
                std::string strDigits;
                for (size_t k = 0; k < nLen; ++k)
                    strDigits += static_cast<char>('0' + rng() % 10);
                if (rng() % 4 == 0)
                    strDigits[0] = '0';
                std::string str = strDigits;
                if (nPoint < nLen)
                    str[nPoint] = '.';
                Check(pszSign + str);
                for (size_t nAt = 0; nAt < nLen; ++nAt) {
                    std::string strStray = str;
                    strStray[nAt] = s_achStray[rng() % sizeof s_achStray];
                    Check(pszSign + strStray);
                }
            }
        }
    }
}

// The form "%.12g" gives values far from 1, a mantissa and an exponent of two digits: every
// place of the point, both signs of the exponent, and the bytes of the exponent gone astray.
TEST(NumConvDouble, MantissasWithTwoDigitExponentsAgreeWithStrtod)
{
    ORV_SKIP_ON_WINDOWS("the C runtime's strtod is not correctly rounded");
    std::mt19937_64 rng(3301);
    for (size_t nLen = 6; nLen <= 18; ++nLen) {
        for (size_t nPoint = 0; nPoint <= nLen; ++nPoint) {
            std::string strMantissa;
            for (size_t k = 0; k < nLen; ++k)
                strMantissa += static_cast<char>('0' + rng() % 10);
            if (nPoint < nLen)
                strMantissa[nPoint] = '.';
            const std::string strExp = std::to_string(rng() % 100 + 100).substr(1);
            for (const char* pszSign : {"", "-"}) {
                for (const char* pszE : {"e+", "e-", "E-", "e", "e*", "ee"}) {
                    const std::string str = pszSign + strMantissa + pszE + strExp;
                    ExpectDoubleLikeStrtod(str);
                    ExpectAtAllocationEnd(str);
                }
                ExpectDoubleLikeStrtod(pszSign + strMantissa + "e+" + strExp.substr(0, 1) + "x");
                ExpectDoubleLikeStrtod(pszSign + strMantissa + "e-" + strExp + "0");
            }
        }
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
    EXPECT_EQ(OrvNum::TextToDoubleEnd(nullptr, &pEnd), 0.0);
    EXPECT_EQ(pEnd, nullptr);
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
        EXPECT_EQ(Bits(OrvNum::TextToDoubleOfLength(pText.get(), nLen)), Bits(c.dValue));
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
        EXPECT_EQ(OrvNum::TextToIntInline(pText.get()), c.nValue);
    }
}

TEST(NumConvDouble, LeavesErrnoAlone)
{
    errno = 0;
    OrvNum::TextToDouble("1e999");
    OrvNum::TextToDouble("1e-99999");
    EXPECT_EQ(errno, 0);
}

// Texts around the places where reading gets hard: 19 and 20 digits, 2^64, the ends of the
// exponent range and of the power table, subnormals, exact halfway points and their neighbours.
TEST(NumConvDouble, HardTextsAgreeWithStrtod)
{
    for (const char* psz :
         {// 19 and 20 significant digits, 2^63 and 2^64 and their neighbours
          "9223372036854775807", "9223372036854775808", "9223372036854775809", "9999999999999999999",
          "10000000000000000000", "18446744073709551615", "18446744073709551616", "18446744073709551617",
          "1.8446744073709551616e19", "0.00012345678901234567", "0.0001234567890123456789",
          "-0.000000000000000000001234567890123456789e5", "000000000000000000001.5", "0.00000000000000000000",
          "0.9999999999999999999", "9.999999999999999999e-1",
          // halfway between two doubles: ties go to the even one; one digit off goes the other way
          "9007199254740993", "9007199254740995", "9007199254740993.0000000001", "4503599627370496.5",
          "4503599627370497.5", "4503599627370497.4999999", "4503599627370497.5000001", "2251799813685248.25",
          "2251799813685248.75", "1125899906842624.125", "1125899906842624.375", "1152921504606847104",
          "1152921504606847105", "1152921504606847103", "1152921504606847232", "9223372036854776832",
          "9223372036854775296", "1.50000000000000011102230246251565404236316680908203125",
          "1.50000000000000011102230246251565404236316680908203124",
          "1.50000000000000011102230246251565404236316680908203126",
          "0.500000000000000166533453693773481063544750213623046875", "3.518437208883201171875e13",
          "62.5364939768271845828", "8.10109172351e-10", "1.00000005960464477550",
          // subnormals and the normal boundary
          "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308", "2.2250738585072009e-308",
          "2.225073858507201136057409796709131975934819546351645648e-308", "4.9406564584124654e-324",
          "2.4703282292062327e-324", "2.4703282292062328e-324", "7.4109846876186982e-324", "1e-324", "5e-324", "1e-320",
          "1.2345678901234567e-310", "9.8813129168249309e-324",
          // the ends of the range and of the power table
          "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e308", "1e309", "0.1e309",
          "9999999999999999999e289", "1234567890123456789e289", "1234567890123456789e290", "1e-342", "1e-343",
          "9999999999999999999e-343", "9999999999999999999e-342", "1234567890123456789e-342",
          "1234567890123456789e-361", "1234567890123456789e-362", "1e-400", "-1234567890123456789e-330",
          // short mantissas with exponents no single operation reaches
          "7.038531e-26", "8.533e+68", "4.1006e-184", "9.998e+307", "9.9538452227e-280", "6.47660115e-260", "7.4e+47",
          "5.92e+48", "7.35e+66", "8.32116e+55", "1e23", "1e-23", "3e-324", "2e-324"})
        ExpectDoubleLikeStrtod(psz);
}

// Texts whose digits and point take 8 to 16 bytes, the run read as two words, where reading
// gets hard: odd 16-digit integers above 2^53 (halfway between two doubles), the run's end at
// the window's edge or past it, subnormals and the ends of the range reached by an exponent,
// and runs that a stray byte, a second point or the range's end cuts short.
TEST(NumConvDouble, ShortWindowHardTextsAgreeWithStrtod)
{
    for (const char* psz :
         {// halfway and next to it; ties to even
          "9007199254740993", "9007199254740995", "9007199254740994", "9999999999999999", "9999999999999998",
          "-9007199254740993", "+9007199254740997", "9007199254740993e0", "9007199254740993e1", "900719925474099.3e1",
          "4503599627370497", "4503599627370496.5", "1125899906842624.1", "2251799813685248.2",
          // 16 bytes, then more that belong to the number or not
          "1234567890123456", "12345678901234567", "1234567890123456.", "123456789012345.6", "1234567890123456e3",
          "1234567890123456 7", "1234567890123456,5", "0000000000000000", "-000000000000000.0", ".000000000000001",
          "000000000000001.", "12345678", "1234567.", ".1234567", "1234567", "12345678.9e", "12345678.9e+",
          "12345678.9e-2x", "12345678.9E22", "1234.5678.9", "12.34.5678901", "1234567/8", "12345678\xB0",
          // subnormals, the normal boundary and the ends of the range
          "4.9406564584e-324", "2.47032822920623e-324", "2.4703282292062e-324", "2.22507385850720e-308",
          "2.2250738585072e-308", "1.79769313486231e308", "1.79769313486232e308", "17976931348623157e292",
          "1797693134862315e293", "9999999999999999e292", "1234567890123456e-330", "1234567890123456e-340",
          "1000000000000000e8", "1000000000000000e-39", "8.10109172351e-10", "7.4109846876e-324"}) {
        ExpectDoubleLikeStrtod(psz);
        ExpectAtAllocationEnd(psz);
    }
}

// A range that ends inside the first sixteen bytes: nothing after its end counts, though the
// bytes there would continue the number.
TEST(NumConvDouble, RangeEndsInsideTheWindow)
{
    const char szText[] = "-1234567890.123456789e12";
    for (size_t nLen = 0; nLen < sizeof szText; ++nLen) {
        const std::string str(szText, nLen);
        size_t nUsed = 0;
        const double dExpected = Strtod(str, &nUsed);
        const char* pEnd = nullptr;
        EXPECT_EQ(Bits(OrvNum::ParseDouble(szText, szText + nLen, &pEnd)), Bits(dExpected)) << nLen;
        EXPECT_EQ(static_cast<size_t>(pEnd - szText), nUsed) << nLen;
    }
}

// Exact halfway points of doubles with mantissas of 17 to 19 digits: the odd multiples of half
// a unit in the last place from 2^50 to 2^64, as integers and with up to three fraction digits,
// each with its neighbours one digit below and above, plain and with an exponent.
TEST(NumConvDouble, HalfwayCasesAgreeWithStrtod)
{
    std::mt19937_64 rng(2024);
    for (int nExp2 = 50; nExp2 <= 63; ++nExp2) {
        for (int i = 0; i < 300; ++i) {
            // The double m * 2^(nExp2 - 52) and the point half a unit above it, as nDecimal * 10^-nFraction.
            const uint64_t nMantissa = (uint64_t(1) << 52) | (rng() & ((uint64_t(1) << 52) - 1));
            const int nFraction = nExp2 >= 53 ? 0 : 53 - nExp2;
            uint64_t nDecimal = 2 * nMantissa + 1;
            if (nExp2 >= 53)
                nDecimal <<= nExp2 - 53;
            for (int k = 0; k < nFraction; ++k)
                nDecimal *= 5;
            for (const uint64_t nText : {nDecimal - 1, nDecimal, nDecimal + 1}) {
                std::string strDigits = std::to_string(nText);
                ExpectDoubleLikeStrtod(strDigits + "e-" + std::to_string(nFraction));
                if (nFraction)
                    strDigits.insert(strDigits.size() - static_cast<size_t>(nFraction), ".");
                ExpectDoubleLikeStrtod(strDigits);
            }
        }
    }
}

// Decimals of 17 to 19 digits within a thousandth of a unit of a halfway point, over the whole
// range: the halfway point of a random double, held exactly in a long double where that has 64
// bits of mantissa, rounded to 17, 18 and 19 digits by printf.
TEST(NumConvDouble, NearHalfwayCasesAgreeWithStrtod)
{
    if (std::numeric_limits<long double>::digits < 54)
        GTEST_SKIP() << "long double cannot hold a halfway point";
    std::mt19937_64 rng(4711);
    char szBuf[64];
    for (int i = 0; i < 20000; ++i) {
        const uint64_t nBits = rng() & ~(uint64_t(1) << 63);
        double d;
        std::memcpy(&d, &nBits, sizeof d);
        if (!std::isfinite(d) || d == DBL_MAX)
            continue;
        const long double ldHalfway =
            static_cast<long double>(d) +
            (static_cast<long double>(std::nextafter(d, INF)) - static_cast<long double>(d)) / 2;
        for (int nDigits = 17; nDigits <= 19; ++nDigits) {
            std::snprintf(szBuf, sizeof szBuf, "%.*Le", nDigits - 1, ldHalfway);
            ExpectDoubleLikeStrtod(szBuf);
        }
    }
}

// Random 13- to 19-digit mantissas with exponents over the whole range and beyond it, written
// with and without a point and an exponent.
TEST(NumConvDouble, LongMantissasAgreeWithStrtod)
{
    std::mt19937_64 rng(31337);
    for (int i = 0; i < 100000; ++i) {
        const int nDigits = 13 + static_cast<int>(rng() % 7);
        std::string strDigits(1, static_cast<char>('1' + rng() % 9));
        for (int k = 1; k < nDigits; ++k)
            strDigits += static_cast<char>('0' + rng() % 10);
        const int nExp = static_cast<int>(rng() % 700) - 360;
        const size_t nPoint = static_cast<size_t>(rng() % static_cast<uint64_t>(nDigits + 1));
        std::string strText = strDigits;
        if (rng() % 2)
            strText.insert(nPoint, ".");
        ExpectDoubleLikeStrtod(strText + "e" + std::to_string(nExp));
        if (i % 8 == 0)
            ExpectDoubleLikeStrtod((rng() % 2 ? "-" : "") + strText);
    }
}

// A nonnegative integer of any size, 32 bits a word from the lowest: enough arithmetic to
// recompute the reader's table of powers of five exactly.
class CBigNum {
public:
    explicit CBigNum(uint32_t n = 0) : m_arrWords(1, n) {}
    static CBigNum PowerOfFive(int nExp)
    {
        CBigNum big(1);
        for (int i = 0; i < nExp; ++i)
            big.MulAdd(5, 0);
        return big;
    }
    int BitLength() const
    {
        for (size_t i = m_arrWords.size(); i-- > 0;)
            for (int nBit = 31; nBit >= 0; --nBit)
                if (m_arrWords[i] >> nBit & 1)
                    return static_cast<int>(32 * i) + nBit + 1;
        return 0;
    }
    bool Bit(int n) const
    {
        const size_t nWord = static_cast<size_t>(n / 32);
        return nWord < m_arrWords.size() && (m_arrWords[nWord] >> (n % 32) & 1);
    }
    void SetBit(int n)
    {
        const size_t nWord = static_cast<size_t>(n / 32);
        if (nWord >= m_arrWords.size())
            m_arrWords.resize(nWord + 1, 0);
        m_arrWords[nWord] |= uint32_t(1) << (n % 32);
    }
    // this = this * nFactor + nAdd
    void MulAdd(uint32_t nFactor, uint32_t nAdd)
    {
        uint64_t nCarry = nAdd;
        for (uint32_t& nWord : m_arrWords) {
            const uint64_t n = uint64_t(nWord) * nFactor + nCarry;
            nWord = static_cast<uint32_t>(n);
            nCarry = n >> 32;
        }
        if (nCarry)
            m_arrWords.push_back(static_cast<uint32_t>(nCarry));
    }
    bool LessThan(const CBigNum& other) const
    {
        const size_t nSize = std::max(m_arrWords.size(), other.m_arrWords.size());
        for (size_t i = nSize; i-- > 0;) {
            const uint32_t nA = i < m_arrWords.size() ? m_arrWords[i] : 0;
            const uint32_t nB = i < other.m_arrWords.size() ? other.m_arrWords[i] : 0;
            if (nA != nB)
                return nA < nB;
        }
        return false;
    }
    void Subtract(const CBigNum& other)  // other <= this
    {
        int64_t nBorrow = 0;
        for (size_t i = 0; i < m_arrWords.size(); ++i) {
            int64_t n = int64_t(m_arrWords[i]) - (i < other.m_arrWords.size() ? other.m_arrWords[i] : 0) - nBorrow;
            nBorrow = n < 0;
            m_arrWords[i] = static_cast<uint32_t>(n + (nBorrow << 32));
        }
    }
    // floor(2^nExp2 / divisor), one quotient bit at a time.
    static CBigNum PowerOfTwoOver(int nExp2, const CBigNum& divisor)
    {
        CBigNum quotient, rest;
        for (int nBit = nExp2; nBit >= 0; --nBit) {
            rest.MulAdd(2, nBit == nExp2 ? 1 : 0);
            if (!rest.LessThan(divisor)) {
                rest.Subtract(divisor);
                quotient.SetBit(nBit);
            }
        }
        return quotient;
    }
    // 64 bits from bit nLow up.
    uint64_t Bits64(int nLow) const
    {
        uint64_t n = 0;
        for (int i = 63; i >= 0; --i)
            n = n << 1 | (nLow + i >= 0 && Bit(nLow + i) ? 1 : 0);
        return n;
    }

private:
    std::vector<uint32_t> m_arrWords;
};

// Every entry of the reader's power table against 5^q computed exactly: for q >= 0 its top 128
// bits; for q < 0 the reciprocal 2^b / 5^-q, b being the bit length of 5^-q plus 127 while that
// power fits 64 bits and twice it plus 128 beyond, plus one, then its top 128 bits.
TEST(NumConvPowersOfFive, TableMatchesExactArithmetic)
{
    for (int q = OrvNum::POW5_FIRST; q <= OrvNum::POW5_LAST; ++q) {
        SCOPED_TRACE(testing::Message() << "5^" << q);
        CBigNum big;
        if (q >= 0) {
            big = CBigNum::PowerOfFive(q);
        } else {
            const CBigNum power = CBigNum::PowerOfFive(-q);
            const int nLength = power.BitLength();
            big = CBigNum::PowerOfTwoOver(q >= -27 ? nLength + 127 : 2 * nLength + 128, power);
            big.MulAdd(1, 1);
        }
        const int nLow = big.BitLength() - 128;  // negative: shifted up
        EXPECT_EQ(OrvNum::g_powersOfFive[q - OrvNum::POW5_FIRST][0], big.Bits64(nLow + 64));
        EXPECT_EQ(OrvNum::g_powersOfFive[q - OrvNum::POW5_FIRST][1], big.Bits64(nLow));
    }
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

// The text in the least room that must do, and in the room where the writers store in place;
// the two must agree.
std::string FormatDouble(double d)
{
    char szBuf[OrvNum::ORVNUM_DOUBLE_CHARS];
    const char* pEnd = OrvNum::FormatDouble(d, szBuf, szBuf + sizeof szBuf);
    char szWide[OrvNum::ORVNUM_FORMAT_ROOM];
    const char* pWideEnd = OrvNum::FormatDouble(d, szWide, szWide + sizeof szWide);
    if (!pEnd || !pWideEnd)
        return "<does not fit>";
    const std::string str(static_cast<const char*>(szBuf), pEnd);
    return str == std::string(static_cast<const char*>(szWide), pWideEnd) ? str : "<rooms differ>";
}

// The same for an int.
std::string FormatInt(int n)
{
    char szBuf[OrvNum::ORVNUM_INT_CHARS];
    const char* pEnd = OrvNum::FormatInt(n, szBuf, szBuf + sizeof szBuf);
    char szWide[OrvNum::ORVNUM_FORMAT_ROOM];
    const char* pWideEnd = OrvNum::FormatInt(n, szWide, szWide + sizeof szWide);
    if (!pEnd || !pWideEnd)
        return "<does not fit>";
    const std::string str(static_cast<const char*>(szBuf), pEnd);
    return str == std::string(static_cast<const char*>(szWide), pWideEnd) ? str : "<rooms differ>";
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

// WritesBackExactly against writing and reading back: never true for a value whose text reads
// back as another double, and true for the values a file of short decimals holds (from 1e-10
// to 1e22, where one exact operation proves it), so that the check of a file's doubles need not
// write them. Zero, subnormals, infinities and NaN are left to the read-back.
TEST(NumConvFormat, WritesBackExactlyOnlyWhereTheTextReadsBack)
{
    auto ReadsBack = [](double dValue) {
        const std::string str = FormatDouble(dValue);
        const double dBack = OrvNum::ParseDouble(str.data(), str.data() + str.size(), nullptr);
        return Bits(dBack) == Bits(dValue);
    };
    std::mt19937_64 rng(9001);
    char szText[40];
    for (int i = 0; i < 100000; ++i) {
        double d;
        const uint64_t nBits = rng();
        std::memcpy(&d, &nBits, sizeof d);
        std::snprintf(szText, sizeof szText, "%.*g", 1 + static_cast<int>(rng() % 12), d);
        const double dShort = std::strtod(szText, nullptr);
        std::snprintf(szText, sizeof szText, "%.*g", 13 + static_cast<int>(rng() % 5), d);
        const double dLong = std::strtod(szText, nullptr);
        for (const double dValue : {d, dShort, dLong, std::nextafter(dShort, INF), dShort / 3}) {
            if (OrvNum::WritesBackExactly(dValue)) {
                ASSERT_TRUE(ReadsBack(dValue)) << "bits " << Bits(dValue);
            }
        }
        if (std::fabs(dShort) >= 1e-10 && std::fabs(dShort) < 1e22) {
            ASSERT_TRUE(OrvNum::WritesBackExactly(dShort)) << "bits " << Bits(dShort);
        }
    }
    for (const double dValue : {0.0, -0.0, 4.9406564584124654e-324, -2.2250738585072009e-308, INF, -INF, NaN, 0.1 + 0.2,
                                1.0 / 3.0, DBL_MAX, 1e23 + 1e8})
        EXPECT_FALSE(OrvNum::WritesBackExactly(dValue)) << "bits " << Bits(dValue);
    EXPECT_TRUE(OrvNum::WritesBackExactly(-2.5e-10));
    EXPECT_TRUE(OrvNum::WritesBackExactly(123456789012e9));
}

TEST(NumConvFormat, IntAgreesWithSnprintf)
{
    static const int s_nEdges[] = {INT_MIN,   INT_MIN + 1, -1,  0,    1,          9,           10,
                                   99,        100,         999, 1000, 65535,      99999999,    100000000,
                                   999999999, 1000000000,  -9,  -10,  -999999999, -1000000000, INT_MAX};
    const int nEdges = static_cast<int>(sizeof s_nEdges / sizeof s_nEdges[0]);
    std::mt19937 rng(99);
    for (int i = 0; i < 100000; ++i) {
        // Shifted, so that every length of number is common.
        const int n = i < nEdges ? s_nEdges[i] : static_cast<int>(rng()) >> (rng() % 32);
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

// Locale-independent number conversions: integers and decimals of up to 19 significant digits
// are read here, longer decimals and the rare ambiguous rounding through std::from_chars;
// nothing goes through the C library's locale.
#include "NumConv.h"

#include "PowersOfFive.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OrvNum {

namespace {

// Powers of ten that a double holds exactly: the scales of both reading and writing.
const double g_powers10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int MAX_EXACT_POWER = 22;

inline bool IsCSpace(char ch) { return IsNumSpace(ch); }

// Whether the text goes on at p: before pLast for a range, anywhere for a terminated text,
// whose zero byte continues no number and so ends every loop by itself.
template <bool BOUNDED>
inline bool More(const char* p, const char* pLast)
{
    return !BOUNDED || p < pLast;
}

// Passes over the white space and the sign that strtol and atof accept before a number.
template <bool BOUNDED = true>
inline const char* SkipSpaceAndSign(const char* p, const char* pLast, bool& bNegative)
{
    while (More<BOUNDED>(p, pLast) && IsCSpace(*p))
        ++p;
    bNegative = false;
    if (More<BOUNDED>(p, pLast) && (*p == '+' || *p == '-')) {
        bNegative = *p == '-';
        ++p;
    }
    return p;
}

// Anything from 2^32 on clamps alike, so a magnitude stops growing there.
constexpr uint64_t MAGNITUDE_CAP = uint64_t(1) << 32;

// The decimal digits from p as a magnitude (capped); p is left at the first byte that is none.
// The first digit is not 0 (a leading 0 makes the number octal), so ten digits or fewer are
// exact in 64 bits and more than ten lie beyond the int range: the loop needs no cap.
template <bool BOUNDED>
inline uint64_t AccumulateDecimal(const char*& p, const char* pLast)
{
    const char* const pDigits = p;
    uint64_t nMagnitude = 0;  // wraps only beyond ten digits, where it is not used
    for (unsigned nDigit; More<BOUNDED>(p, pLast) && (nDigit = static_cast<unsigned char>(*p) - unsigned('0')) < 10;
         ++p)
        nMagnitude = nMagnitude * 10 + nDigit;
    return p - pDigits <= 10 ? nMagnitude : MAGNITUDE_CAP;
}

// A magnitude and a sign as an int, beyond the range the nearer limit.
inline int ClampToInt(uint64_t nMagnitude, bool bNegative)
{
    if (bNegative)
        return nMagnitude >= uint64_t(1) << 31 ? INT_MIN : -static_cast<int>(nMagnitude);
    return nMagnitude > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(nMagnitude);
}

// Value of a digit in bases up to 16; 16 or more for anything else.
inline unsigned DigitValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return static_cast<unsigned>(ch - '0');
    const char chLower = static_cast<char>(ch | 0x20);
    if (chLower >= 'a' && chLower <= 'f')
        return static_cast<unsigned>(chLower - 'a' + 10);
    return 99;
}

inline bool IsLetter(char ch, char chLower) { return static_cast<char>(ch | 0x20) == chLower; }

inline bool IsDigit(char ch) { return static_cast<unsigned>(ch - '0') < 10; }

// 10^n as an integer for n up to 19: the scale of a mantissa that takes n more digits.
const uint64_t g_intPowers10[] = {1ULL,
                                  10ULL,
                                  100ULL,
                                  1000ULL,
                                  10000ULL,
                                  100000ULL,
                                  1000000ULL,
                                  10000000ULL,
                                  100000000ULL,
                                  1000000000ULL,
                                  10000000000ULL,
                                  100000000000ULL,
                                  1000000000000ULL,
                                  10000000000000ULL,
                                  100000000000000ULL,
                                  1000000000000000ULL,
                                  10000000000000000ULL,
                                  100000000000000000ULL,
                                  1000000000000000000ULL,
                                  10000000000000000000ULL};

// Most significant digits a mantissa takes: 19 never overflow 64 bits.
constexpr int MAX_MANTISSA_DIGITS = 19;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ORVNUM_DIGIT_WORDS 1

// Eight bytes at p as one little-endian word, so that up to eight digits are judged and valued
// in a few operations instead of a chain of eight.
inline uint64_t LoadWord(const char* p)
{
    uint64_t nWord;
    std::memcpy(&nWord, p, sizeof nWord);
    return nWord;
}

// The bytes of [p, pLast) from p as one word, zero bytes (no digit) past pLast; p < pLast, and
// the text that ends at pLast is at least a word long. Only the text is read: near its end the
// word is the eight bytes before pLast shifted down.
inline uint64_t WordAt(const char* p, const char* pLast)
{
    const std::ptrdiff_t nLeft = pLast - p;
    if (__builtin_expect(nLeft >= 8, 1))
        return LoadWord(p);
    return LoadWord(pLast - 8) >> (8 * (8 - nLeft));
}

// How many of the word's bytes, from its first, are digits. A byte is one when its high nibble
// is 3 and adding 6 keeps it so; the bytes before the first other one carry nothing into it.
inline int LeadingDigits(uint64_t nWord)
{
    const uint64_t nOther = ((nWord & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL) |
                            (((nWord + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL);
    return nOther ? __builtin_ctzll(nOther) / 8 : 8;
}

inline uint64_t EightDigitsValue(uint64_t nWord)
{
    nWord -= 0x3030303030303030ULL;
    nWord = nWord * 10 + (nWord >> 8);  // pairs of digits
    const uint64_t nMask = 0x000000FF000000FFULL;
    return (((nWord & nMask) * 0x000F424000000064ULL) + (((nWord >> 16) & nMask) * 0x0000271000000001ULL)) >> 32;
}
#endif

// Appends the digits at p to nMantissa, leading zeros of a zero mantissa left out; nDigits counts
// the digits in the mantissa, nTaken every digit passed. false beyond 19 digits. [pFirst, pLast)
// is the whole text, all of it readable.
inline bool TakeDigits(const char*& p, const char* pFirst, const char* pLast, uint64_t& nMantissa, int& nDigits,
                       int& nTaken)
{
    if (nMantissa == 0 && p < pLast && *p == '0') {
        for (; p < pLast && *p == '0'; ++p) {
            if (++nTaken > 400)
                return false;  // the general way reads such runs of zeros
        }
    }
#ifdef ORVNUM_DIGIT_WORDS
    // A word at a time, the digits at its start moved to its end behind '0's: a run of any
    // length up to eight costs one step and one branch, not one per digit. A text shorter than
    // a word is read byte by byte below.
    if (pLast - pFirst >= 8) {
        while (p < pLast) {
            uint64_t nWord = WordAt(p, pLast);
            const int nRun = LeadingDigits(nWord);
            if (nRun == 0)
                return true;
            if (nDigits + nRun > MAX_MANTISSA_DIGITS)
                return false;
            if (nRun < 8)
                nWord = (nWord << (8 * (8 - nRun))) | (0x3030303030303030ULL >> (8 * nRun));
            nMantissa = nMantissa * g_intPowers10[nRun] + EightDigitsValue(nWord);
            p += nRun;
            nDigits += nRun;
            nTaken += nRun;
            if (nRun < 8)
                return true;
        }
        return true;
    }
#else
    (void)pFirst;
#endif
    for (; p < pLast && static_cast<unsigned>(*p - '0') < 10; ++p) {
        if (++nDigits > MAX_MANTISSA_DIGITS)
            return false;
        nMantissa = nMantissa * 10 + static_cast<unsigned>(*p - '0');
        ++nTaken;
    }
    return true;
}

// The decimal exponent after an 'e' at p as FastDecimal reads it: false (p left alone) beyond
// what any exact value needs; without a digit the number ends before the e.
template <bool BOUNDED>
inline bool TakeExponent(const char*& p, const char* pLast, int& nExp10)
{
    const char* q = p + 1;
    bool bNegExp = false;
    if (More<BOUNDED>(q, pLast) && (*q == '+' || *q == '-'))
        bNegExp = *q++ == '-';
    if (More<BOUNDED>(q, pLast) && IsDigit(*q)) {
        int nExp = 0;
        for (; More<BOUNDED>(q, pLast) && IsDigit(*q); ++q) {
            if (nExp > 10000)
                return false;
            nExp = nExp * 10 + (*q - '0');
        }
        nExp10 += bNegExp ? -nExp : nExp;
        p = q;
    }
    return true;
}

// The mantissa and exponent of an exact decimal as the double that strtod gives: one correctly
// rounded IEEE operation. false when the value needs more than that.
inline bool ExactValue(uint64_t nMantissa, int nExp10, double& dValue)
{
    if (nMantissa > (uint64_t(1) << 53))
        return false;
    const double dMantissa = static_cast<double>(nMantissa);
    if (nMantissa == 0)
        dValue = 0.0;
    else if (nExp10 >= 0 && nExp10 <= MAX_EXACT_POWER)
        dValue = dMantissa * g_powers10[nExp10];
    else if (nExp10 < 0 && nExp10 >= -MAX_EXACT_POWER)
        dValue = dMantissa / g_powers10[-nExp10];
    else
        return false;
    return true;
}

// The high and low 64 bits of a product of two 64-bit words.
struct PRODUCT128 {
    uint64_t nHigh;
    uint64_t nLow;
};

inline PRODUCT128 Multiply128(uint64_t nA, uint64_t nB)
{
#if defined(__SIZEOF_INT128__) && !defined(ORVNUM_PORTABLE_MULTIPLY)
    __extension__ typedef unsigned __int128 UINT128;
    const UINT128 nProduct = static_cast<UINT128>(nA) * nB;
    return {static_cast<uint64_t>(nProduct >> 64), static_cast<uint64_t>(nProduct)};
#else
    // Four 32-bit products where no 128-bit type exists (32-bit targets); the middle sum stays
    // below 3 * 2^32 and so cannot overflow.
    const uint64_t nALow = static_cast<uint32_t>(nA), nAHigh = nA >> 32;
    const uint64_t nBLow = static_cast<uint32_t>(nB), nBHigh = nB >> 32;
    const uint64_t nLL = nALow * nBLow, nLH = nALow * nBHigh, nHL = nAHigh * nBLow, nHH = nAHigh * nBHigh;
    const uint64_t nMid = (nLL >> 32) + static_cast<uint32_t>(nLH) + static_cast<uint32_t>(nHL);
    return {nHH + (nLH >> 32) + (nHL >> 32) + (nMid >> 32), (nMid << 32) | static_cast<uint32_t>(nLL)};
#endif
}

inline int LeadingZeros64(uint64_t n)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(n);
#else
    int nZeros = 0;
    for (uint64_t nBit = uint64_t(1) << 63; !(n & nBit); nBit >>= 1)
        ++nZeros;
    return nZeros;
#endif
}

// nMantissa * 10^nExp10 (nMantissa not 0) rounded to the nearest double, ties to even, from the
// 128 leading bits of 5^nExp10 (Eisel and Lemire's method): the product's top 54 or 55 bits are
// the result and its rounding bit. Truncating the power leaves the product at most one unit of
// its low word short, so only a low word of all ones can hide a carry; outside the exponents
// where the power is exact that case is left open and false returned, as it is for results
// beyond the double range. Exact halfway cases exist only for -4 <= nExp10 <= 23, where the
// product is exact and its zero tail shows the tie.
inline bool RoundProduct(uint64_t nMantissa, int nExp10, double& dValue)
{
    if (nExp10 < POW5_FIRST || nExp10 > POW5_LAST)
        return false;
    const int nZeros = LeadingZeros64(nMantissa);
    const uint64_t nNormal = nMantissa << nZeros;
    const uint64_t* const pPower = g_powersOfFive[nExp10 - POW5_FIRST];
    PRODUCT128 prod = Multiply128(nNormal, pPower[0]);
    if ((prod.nHigh & 0x1FF) == 0x1FF) {
        // The bits below the result are all ones: the low word of the power decides.
        const PRODUCT128 lower = Multiply128(nNormal, pPower[1]);
        prod.nLow += lower.nHigh;
        if (prod.nLow < lower.nHigh)
            ++prod.nHigh;
    }
    if (prod.nLow == ~uint64_t(0) && (nExp10 < -27 || nExp10 > 55))
        return false;
    const int nUpper = static_cast<int>(prod.nHigh >> 63);
    const int nShift = nUpper + 9;
    uint64_t nBits = prod.nHigh >> nShift;
    // The biased binary exponent: floor(nExp10 * log2(10)) by a fixed-point product.
    int nExp2 = ((217706 * nExp10) >> 16) + 63 + nUpper - nZeros + 1023;
    if (nExp2 <= 0) {
        // Subnormal, or zero: shift down to the fixed exponent, then round. A result that rounds
        // up to 2^52 is the smallest normal value, whose bits read the same.
        if (1 - nExp2 >= 64) {
            nBits = 0;
        } else {
            nBits >>= 1 - nExp2;
            nBits = (nBits + (nBits & 1)) >> 1;
        }
    } else {
        if (prod.nLow <= 1 && nExp10 >= -4 && nExp10 <= 23 && (nBits & 3) == 1 && (nBits << nShift) == prod.nHigh)
            nBits &= ~uint64_t(1);  // exactly halfway and the lower neighbour even: round down
        nBits = (nBits + (nBits & 1)) >> 1;
        if (nBits >= uint64_t(2) << 52) {
            nBits >>= 1;
            ++nExp2;
        }
        if (nExp2 >= 0x7FF)
            return false;
        nBits = (nBits & ((uint64_t(1) << 52) - 1)) | (static_cast<uint64_t>(nExp2) << 52);
    }
    std::memcpy(&dValue, &nBits, sizeof dValue);
    return true;
}

// A mantissa of up to 19 digits and its decimal exponent as the double strtod gives: in one
// exact operation where that suffices, else by the product above. false when neither settles it.
inline bool MantissaValue(uint64_t nMantissa, int nExp10, double& dValue)
{
    return ExactValue(nMantissa, nExp10, dValue) || RoundProduct(nMantissa, nExp10, dValue);
}

// Reads a plain decimal number (digits, an optional fraction, an optional exponent) at p when
// it has at most 19 significant digits and MantissaValue settles its value, correctly rounded
// as strtod gives it. false, with nothing set, for anything else, which goes the general way.
bool FastDecimal(const char* p, const char* pFirst, const char* pLast, double& dValue, const char*& pEnd)
{
    uint64_t nMantissa = 0;
    int nDigits = 0;    // digits in the mantissa
    int nWhole = 0;     // digits before the point
    int nFraction = 0;  // digits after it
    if (!TakeDigits(p, pFirst, pLast, nMantissa, nDigits, nWhole))
        return false;
    if (p < pLast && *p == '.') {
        ++p;
        if (!TakeDigits(p, pFirst, pLast, nMantissa, nDigits, nFraction) || nFraction > 400)
            return false;
    }
    if (nWhole + nFraction == 0)
        return false;
    int nExp10 = -nFraction;
    if (p < pLast && (*p | 0x20) == 'e' && !TakeExponent<true>(p, pLast, nExp10))
        return false;
    if (!MantissaValue(nMantissa, nExp10, dValue))
        return false;
    pEnd = p;
    return true;
}

// The zeros before the first significant digit of the digits and point at p. They add nothing
// to a mantissa, so a text whose other digits are 19 or fewer still has its mantissa exact.
inline int LeadingZeros(const char* p)
{
    const char* const pStart = p;
    while (*p == '0')
        ++p;
    int nZeros = static_cast<int>(p - pStart);
    if (*p == '.') {
        const char* const pFraction = ++p;
        while (*p == '0')
            ++p;
        nZeros += static_cast<int>(p - pFraction);
    }
    return nZeros;
}

// FastDecimal for a zero-terminated text, measured and read in one pass: its terminator ends
// each digit loop like any other byte that is none, so nothing after it is ever read. A text of
// more than 19 significant digits goes the general way. pEnd receives the end of the number.
inline bool FastDecimalTerminated(const char* p, double& dValue, const char*& pEnd)
{
    const char* const pWhole = p;
    uint64_t nMantissa = 0;
    for (unsigned nDigit; (nDigit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0')) < 10; ++p)
        nMantissa = nMantissa * 10 + nDigit;  // wraps only beyond 19 digits, which are refused below
    int nDigits = static_cast<int>(p - pWhole);
    int nExp10 = 0;
    if (*p == '.') {
        const char* const pFraction = ++p;
        for (unsigned nDigit; (nDigit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0')) < 10; ++p)
            nMantissa = nMantissa * 10 + nDigit;
        nExp10 = -static_cast<int>(p - pFraction);
        nDigits -= nExp10;
    }
    if (nDigits == 0 || (nDigits > MAX_MANTISSA_DIGITS && nDigits - LeadingZeros(pWhole) > MAX_MANTISSA_DIGITS))
        return false;
    if ((*p | 0x20) == 'e' && !TakeExponent<false>(p, nullptr, nExp10))
        return false;
    pEnd = p;
    return MantissaValue(nMantissa, nExp10, dValue);
}

// Whether a decimal number that from_chars found out of range is too large (rather than too
// small): its leading digit's place plus its exponent is positive. [p, pEnd) is the number.
bool DecimalOverflows(const char* p, const char* pEnd)
{
    long nPlace = 0;  // place of the leading nonzero digit, 1 for the units
    bool bFound = false;
    for (; p < pEnd && IsDigit(*p); ++p) {
        if (bFound || *p != '0') {
            bFound = true;
            ++nPlace;
        }
    }
    if (p < pEnd && *p == '.') {
        for (++p; p < pEnd && IsDigit(*p); ++p) {
            if (bFound)
                continue;
            if (*p != '0')
                bFound = true;
            else
                --nPlace;
        }
    }
    long nExp = 0;
    bool bNegExp = false;
    if (p < pEnd && (*p | 0x20) == 'e') {
        ++p;
        if (p < pEnd && (*p == '+' || *p == '-'))
            bNegExp = *p++ == '-';
        for (; p < pEnd && IsDigit(*p); ++p) {
            if (nExp < 100000)
                nExp = nExp * 10 + (*p - '0');
        }
    }
    return nPlace + (bNegExp ? -nExp : nExp) > 0;
}

// The decimal number at the start of [pFirst, pLast), no zero byte inside: white space, a sign,
// digits with an optional fraction and exponent. Hex floats, inf and nan are no number here:
// they read as far as their leading digit goes (0x1A is 0) or as none at all.
double ParseDecimal(const char* pFirst, const char* pLast, const char** ppEnd)
{
    bool bNegative;
    const char* p = SkipSpaceAndSign(pFirst, pLast, bNegative);
    if (p < pLast && (IsDigit(*p) || *p == '.')) {
        double dValue = 0.0;
        const char* pNumEnd;
        if (!FastDecimal(p, pFirst, pLast, dValue, pNumEnd)) {
            const std::from_chars_result res = std::from_chars(p, pLast, dValue, std::chars_format::general);
            pNumEnd = res.ptr;
            if (res.ec == std::errc::result_out_of_range)
                dValue = DecimalOverflows(p, res.ptr) ? HUGE_VAL : 0.0;
            else if (res.ec != std::errc())
                pNumEnd = nullptr;  // "." or ".e1": no digit
        }
        if (pNumEnd) {
            if (ppEnd)
                *ppEnd = pNumEnd;
            return bNegative ? -dValue : dValue;
        }
    }
    if (ppEnd)
        *ppEnd = pFirst;
    return 0.0;
}

// ParseInt's reading: the magnitude (capped at MAGNITUDE_CAP) and the sign of the number.
inline uint64_t ParseIntMagnitude(const char* pFirst, const char* pLast, const char** ppEnd, bool& bNegative)
{
    const char* p = SkipSpaceAndSign(pFirst, pLast, bNegative);
    unsigned nBase = 10;
    if (p < pLast && *p == '0') {
        // "0x" counts as a prefix only when a hex digit follows; otherwise the number is the 0.
        if (pLast - p >= 3 && IsLetter(p[1], 'x') && DigitValue(p[2]) < 16) {
            nBase = 16;
            p += 2;
        } else {
            nBase = 8;
        }
    } else if (p >= pLast || DigitValue(*p) >= 10) {
        if (ppEnd)
            *ppEnd = pFirst;
        return 0;
    }
    uint64_t nMagnitude = 0;
    if (nBase == 10) {
        nMagnitude = AccumulateDecimal<true>(p, pLast);
    } else {
        for (unsigned nDigit; p < pLast && (nDigit = DigitValue(*p)) < nBase; ++p) {
            if (nMagnitude < MAGNITUDE_CAP)
                nMagnitude = nMagnitude * nBase + nDigit;
        }
    }
    if (ppEnd)
        *ppEnd = p;
    return nMagnitude;
}

}  // namespace

int ParseInt(const char* pFirst, const char* pLast, const char** ppEnd)
{
    bool bNegative;
    const uint64_t nMagnitude = ParseIntMagnitude(pFirst, pLast, ppEnd, bNegative);
    return ClampToInt(nMagnitude, bNegative);
}

int ParseIntInRange(const char* pFirst, const char* pLast, const char** ppEnd, bool& bInRange)
{
    bool bNegative;
    const char* pEnd;
    const uint64_t nMagnitude = ParseIntMagnitude(pFirst, pLast, &pEnd, bNegative);
    bInRange = pEnd != pFirst && nMagnitude <= (bNegative ? uint64_t(1) << 31 : static_cast<uint64_t>(INT_MAX));
    if (ppEnd)
        *ppEnd = pEnd;
    return ClampToInt(nMagnitude, bNegative);
}

double ParseDouble(const char* pFirst, const char* pLast, const char** ppEnd)
{
    if (const void* pNul = std::memchr(pFirst, 0, static_cast<size_t>(pLast - pFirst)))
        pLast = static_cast<const char*>(pNul);
    return ParseDecimal(pFirst, pLast, ppEnd);
}

int TextToInt(const char* psz)
{
    if (!psz)
        return 0;
    // A decimal number that starts with 1 to 9, the usual text, is read here without measuring
    // the text first: its terminator ends the digits like any other byte that is none.
    bool bNegative;
    const char* p = SkipSpaceAndSign<false>(psz, nullptr, bNegative);
    if (static_cast<unsigned>(*p - '1') < 9)
        return ClampToInt(AccumulateDecimal<false>(p, nullptr), bNegative);
    return ParseInt(psz, psz + std::strlen(psz), nullptr);
}

int TextToIntInRange(const char* psz, const char** ppEnd, bool& bInRange)
{
    if (!psz) {
        if (ppEnd)
            *ppEnd = psz;
        bInRange = false;
        return 0;
    }
    bool bNegative;
    const char* p = SkipSpaceAndSign<false>(psz, nullptr, bNegative);
    if (static_cast<unsigned>(*p - '1') < 9) {
        const uint64_t nMagnitude = AccumulateDecimal<false>(p, nullptr);
        bInRange = nMagnitude <= (bNegative ? uint64_t(1) << 31 : static_cast<uint64_t>(INT_MAX));
        if (ppEnd)
            *ppEnd = p;
        return ClampToInt(nMagnitude, bNegative);
    }
    return ParseIntInRange(psz, psz + std::strlen(psz), ppEnd, bInRange);
}

double TextToDouble(const char* psz) { return TextToDoubleEnd(psz, nullptr); }

double TextToDoubleEnd(const char* psz, const char** ppEnd)
{
    if (!psz) {
        if (ppEnd)
            *ppEnd = psz;
        return 0.0;
    }
    // The usual text, a sign and a decimal of up to 19 digits, is read without measuring it first.
    const char* p = psz;
    const bool bNegative = *p == '-';
    if (bNegative || *p == '+')
        ++p;
    double dValue;
    const char* pEnd;
    if (FastDecimalTerminated(p, dValue, pEnd)) {
        if (ppEnd)
            *ppEnd = pEnd;
        return bNegative ? -dValue : dValue;
    }
    return ParseDecimal(psz, psz + std::strlen(psz), ppEnd);
}

#if defined(ORVNUM_DIGIT_WORDS) && defined(__SSE2__) && defined(__SIZEOF_INT128__)
namespace {

__extension__ typedef unsigned __int128 UINT128;

// The plain decimal of the nRun bytes at p (8 to 16 of them: digits and at most one point) as its
// mantissa and decimal exponent; false for any other byte or a second point. The run is read as
// two words inside it and set right-aligned in sixteen bytes behind '0's, its point taken out by
// moving the bytes before it one place on; the digit count never changes the path taken.
inline bool DecimalRun(const char* p, size_t nRun, uint64_t& rnMantissa, int& rnExp10)
{
    const UINT128 nZeros = (static_cast<UINT128>(0x3030303030303030ULL) << 64) | 0x3030303030303030ULL;
    const unsigned nPad = static_cast<unsigned>(16 - nRun);
    UINT128 nText = (static_cast<UINT128>(LoadWord(p)) << (8 * nPad)) |
                    (static_cast<UINT128>(LoadWord(p + nRun - 8)) << 64) | ((nZeros >> (8 * nRun - 8)) >> 8);
    const __m128i v = _mm_set_epi64x(static_cast<long long>(static_cast<uint64_t>(nText >> 64)),
                                     static_cast<long long>(static_cast<uint64_t>(nText)));
    const __m128i vValue = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const unsigned nDigits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(vValue, _mm_set1_epi8(9)), vValue)));
    const unsigned nPoint = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    if ((nDigits | nPoint) != 0xFFFF || (nPoint & (nPoint - 1)) != 0)
        return false;
    rnExp10 = 0;
    if (nPoint) {
        const unsigned nAt = static_cast<unsigned>(__builtin_ctz(nPoint));
        const UINT128 nBefore = (static_cast<UINT128>(1) << (8 * nAt)) - 1;
        const UINT128 nAfter = ~((static_cast<UINT128>(2) << (8 * nAt + 7)) - 1);
        nText = ((nText & nBefore) << 8) | (nText & nAfter) | 0x30;
        rnExp10 = -static_cast<int>(15 - nAt);
    }
    rnMantissa = EightDigitsValue(static_cast<uint64_t>(nText)) * 100000000ULL +
                 EightDigitsValue(static_cast<uint64_t>(nText >> 64));
    return true;
}

}  // namespace
#endif

namespace {

// The exponent of two digits that "%.12g" writes far from 1 (e+12, e-05) at the end of the nRun
// bytes at p, and the run before it; false for any other end.
inline bool TwoDigitExponent(const char* p, size_t& rnRun, int& rnExp10)
{
    const char* const pEnd = p + rnRun;
    if (rnRun <= 4 || (pEnd[-4] | 0x20) != 'e' || (pEnd[-3] != '+' && pEnd[-3] != '-'))
        return false;
    const unsigned nTens = static_cast<unsigned char>(pEnd[-2]) - static_cast<unsigned>('0');
    const unsigned nUnits = static_cast<unsigned char>(pEnd[-1]) - static_cast<unsigned>('0');
    if (nTens >= 10 || nUnits >= 10)
        return false;
    rnExp10 = static_cast<int>(nTens * 10 + nUnits);
    if (pEnd[-3] == '-')
        rnExp10 = -rnExp10;
    rnRun -= 4;
    return true;
}

}  // namespace

double TextToDoubleOfLength(const char* psz, size_t nLen)
{
#if defined(ORVNUM_DIGIT_WORDS) && defined(__SSE2__) && defined(__SIZEOF_INT128__)
    if (psz && nLen > 0) {
        const bool bSign = *psz == '-' || *psz == '+';
        const char* const p = psz + bSign;
        size_t nRun = nLen - bSign;
        uint64_t nMantissa;
        int nExp10;
        double dValue;
        // Sixteen bytes hold at most sixteen digits: no mantissa here can overflow.
        if (nRun - 8 <= 8 && DecimalRun(p, nRun, nMantissa, nExp10)) {
            if (MantissaValue(nMantissa, nExp10, dValue))
                return *psz == '-' ? -dValue : dValue;
        } else {
            int nExpGiven;
            if (TwoDigitExponent(p, nRun, nExpGiven) && nRun - 8 <= 8 && DecimalRun(p, nRun, nMantissa, nExp10) &&
                MantissaValue(nMantissa, nExp10 + nExpGiven, dValue))
                return *psz == '-' ? -dValue : dValue;
        }
    }
#else
    (void)nLen;
#endif
    return TextToDoubleEnd(psz, nullptr);
}

int DoubleToInt(double dValue)
{
    if (std::isnan(dValue))
        return 0;
    if (dValue >= 2147483648.0)
        return INT_MAX;
    if (dValue <= -2147483649.0)
        return INT_MIN;
    return static_cast<int>(dValue);
}

namespace {

// The two digits of every number below 100, 00 to 99.
const char g_szPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                         "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                         "8081828384858687888990919293949596979899";

inline void WritePair(char* pOut, uint32_t n) { std::memcpy(pOut, g_szPairs + 2 * n, 2); }

// Decimal digits of n, 1 for 0.
inline int CountDigits(uint32_t n)
{
    static const uint32_t s_nLimits[] = {0, 9, 99, 999, 9999, 99999, 999999, 9999999, 99999999, 999999999};
    // Digits of 10^nGuess from the binary length, one too few at most; the table settles it. The
    // limits are odd, so n | 1 (which makes 0 count as one digit) compares as n does.
    const uint32_t nOdd = n | 1;
    const int nGuess = ((64 - LeadingZeros64(nOdd)) * 1233) >> 12;
    return nGuess + (nOdd > s_nLimits[nGuess] ? 1 : 0);
}

// The digits of n, the last of them before pEnd, written two at a time from the last.
inline void WriteDigitsBack(char* pEnd, uint32_t n)
{
    while (n >= 100) {
        pEnd -= 2;
        WritePair(pEnd, n % 100);
        n /= 100;
    }
    if (n >= 10)
        WritePair(pEnd - 2, n);
    else
        pEnd[-1] = static_cast<char>('0' + n);
}

// Eight bytes as one word whose lowest byte is the first in memory, whatever the byte order.
inline void StoreWordLE(char* pOut, uint64_t nWord)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    nWord = __builtin_bswap64(nWord);
#endif
    std::memcpy(pOut, &nWord, sizeof nWord);
}

// The two pairs of digits of lanes below 10^4 in the 32-bit lanes of nFours as the bytes of the
// word, the first digit of each lane lowest; the digits' values, without the '0'.
inline uint64_t FourDigitValues(uint64_t nFours)
{
    const uint64_t nHundreds = ((nFours * 10486) >> 20) & 0x0000007F0000007FULL;  // x / 100 for x < 10^4
    const uint64_t nPairs = nHundreds | ((nFours - nHundreds * 100) << 16);
    const uint64_t nTens = ((nPairs * 103) >> 10) & 0x000F000F000F000FULL;  // x / 10 for x < 100
    return nTens | ((nPairs - nTens * 10) << 8);
}

// The eight decimal digits of n below 10^8, leading zeros included, as the bytes of one word, the
// first digit lowest: both halves of four digits, then their pairs, then their digits, each step
// done in all lanes of the word at once.
inline uint64_t EightDigitWord(uint32_t n)
{
    const uint32_t nHigh = n / 10000;
    return FourDigitValues(nHigh | (static_cast<uint64_t>(n - nHigh * 10000) << 32)) + 0x3030303030303030ULL;
}

}  // namespace

char* FormatInt(int nValue, char* pFirst, char* pLast)
{
    const bool bNegative = nValue < 0;
    const uint32_t nMagnitude = bNegative ? 0u - static_cast<uint32_t>(nValue) : static_cast<uint32_t>(nValue);
    const int nDigits = CountDigits(nMagnitude);
    const int nLen = nDigits + (bNegative ? 1 : 0);
    if (nLen > pLast - pFirst)
        return nullptr;
    char* q = pFirst;
    if (bNegative)
        *q++ = '-';
    if (pLast - pFirst < ORVNUM_FORMAT_ROOM) {
        WriteDigitsBack(pFirst + nLen, nMagnitude);
        return pFirst + nLen;
    }
    // With room to spare the last eight digits go as one word, its leading zeros shifted out.
    uint32_t nLast = nMagnitude;
    int nInWord = nDigits;
    if (nDigits > 8) {
        const uint32_t nHigh = nMagnitude / 100000000;
        nLast = nMagnitude - nHigh * 100000000;
        WriteDigitsBack(q + nDigits - 8, nHigh);
        q += nDigits - 8;
        nInWord = 8;
    }
    StoreWordLE(q, EightDigitWord(nLast) >> (8 * (8 - nInWord)));
    return pFirst + nLen;
}

namespace {

// A decimal of 12 significant digits, the last ones perhaps zeros: the digits as the bytes of
// two words (szDigits[0..8) and [8..12), then '0's), those without the trailing zeros, and the
// decimal exponent of the first (1.5e3: "150000000000", 2 digits, 3).
struct SHORTDECIMAL {
    uint64_t nWord0;  // digits 0 to 7, the first lowest
    uint64_t nWord1;  // digits 8 to 11, then four '0's
    int nDigits;      // 1 to 12
    int nExp;         // decimal exponent of the first digit
};

// The decimal that "%.12g" shows for a normal value when the value is the nearest double to a
// decimal of at most 12 significant digits, as values read from text or computed in round
// figures are. Such a decimal lies within half a unit in the last place of the value (2^-53
// relative), far closer than half a step of the 12-digit grid, so rounding the value to 12
// digits gives exactly that decimal. It is found as m * 10^-k and proven by one correctly
// rounded operation giving the value back. false when there is no such decimal: the value is
// then rounded the general way. nExp2 is frexp's exponent of the value.
inline bool FindShortDecimal(double dAbs, int nExp2, SHORTDECIMAL& dec)
{
    // The decimal exponent of the leading digit, from the binary one; a guess one too small is
    // corrected, any other miss only fails the checks below.
    int nLead = ((nExp2 - 1) * 78913) >> 18;  // floor((nExp2 - 1) * log10(2))
    if (nLead >= -MAX_EXACT_POWER && nLead < MAX_EXACT_POWER &&
        dAbs >= (nLead + 1 >= 0 ? g_powers10[nLead + 1] : 1.0 / g_powers10[-nLead - 1]))
        ++nLead;
    const int nScale = 11 - nLead;  // m = value * 10^nScale has 12 digits
    if (nScale > MAX_EXACT_POWER || nScale < -MAX_EXACT_POWER)
        return false;
    const double dScaled = nScale >= 0 ? dAbs * g_powers10[nScale] : dAbs / g_powers10[-nScale];
    if (!(dScaled < 999999999999.5))
        return false;
    const uint64_t nMantissa = static_cast<uint64_t>(dScaled + 0.5);
    const double dBack = nScale >= 0 ? static_cast<double>(nMantissa) / g_powers10[nScale]
                                     : static_cast<double>(nMantissa) * g_powers10[-nScale];
    if (dBack != dAbs || nMantissa < 100000000000ULL)
        return false;

    const uint64_t nHigh = nMantissa / 10000;  // the first eight digits
    const uint32_t nLow = static_cast<uint32_t>(nMantissa - nHigh * 10000);
    dec.nWord0 = EightDigitWord(static_cast<uint32_t>(nHigh));
    // The last four digits, then four '0's.
    dec.nWord1 = FourDigitValues(nLow) + 0x3030303030303030ULL;
    // Trailing zeros from the digits' values: the bytes of zero at the top of each word.
    const uint64_t nValues0 = dec.nWord0 - 0x3030303030303030ULL;
    const uint32_t nValues1 = static_cast<uint32_t>(dec.nWord1 - 0x3030303030303030ULL);
    if (nValues1 != 0)
        dec.nDigits = 12 - (LeadingZeros64(nValues1) - 32) / 8;
    else
        dec.nDigits = 8 - LeadingZeros64(nValues0) / 8;  // the first digit is not 0
    dec.nExp = nLead;
    return true;
}

// The 16 bytes of the words (nWord0 lowest) from byte nSkip on, 0 <= nSkip < 16, as two words.
inline void SkipBytes(uint64_t nWord0, uint64_t nWord1, int nSkip, uint64_t& rnOut0, uint64_t& rnOut1)
{
    if (nSkip == 0) {
        rnOut0 = nWord0;
        rnOut1 = nWord1;
    } else if (nSkip < 8) {
        rnOut0 = (nWord0 >> (8 * nSkip)) | (nWord1 << (64 - 8 * nSkip));
        rnOut1 = nWord1 >> (8 * nSkip);
    } else {
        rnOut0 = nWord1 >> (8 * (nSkip - 8));
        rnOut1 = 0;
    }
}

// Stores the 16 bytes of the digit words from digit nSkip on at pOut.
inline void StoreDigits(char* pOut, const SHORTDECIMAL& dec, int nSkip)
{
    uint64_t nOut0, nOut1;
    SkipBytes(dec.nWord0, dec.nWord1, nSkip, nOut0, nOut1);
    StoreWordLE(pOut, nOut0);
    StoreWordLE(pOut + 8, nOut1);
}

// Most bytes that LayOutG stores from pOut, the text and the scratch of its wide stores.
constexpr int LAYOUT_ROOM = ORVNUM_FORMAT_ROOM;

// Lays out a decimal as "%g" does at pOut, which has LAYOUT_ROOM bytes: plain when the exponent
// lies from -4 to 11, else with an exponent of at least two digits. The digits go straight from
// their words in stores of 16 bytes, whose tails the next store overwrites or the text leaves
// behind; nothing stored is read back. The end of the text.
inline char* LayOutG(bool bNegative, const SHORTDECIMAL& dec, char* pOut)
{
    const int nDigits = dec.nDigits;
    const int nExp = dec.nExp;
    char* q = pOut;
    if (bNegative)
        *q++ = '-';
    if (nExp >= 0 && nExp < 12) {
        // The whole part: the digits up to the units, zeros among them.
        StoreDigits(q, dec, 0);
        q += nExp + 1;
        if (nDigits > nExp + 1) {
            *q++ = '.';
            StoreDigits(q, dec, nExp + 1);
            q += nDigits - nExp - 1;
        }
    } else if (nExp < 0 && nExp >= -4) {
        std::memcpy(q, "0.000000", 8);
        q += 1 - nExp;
        StoreDigits(q, dec, 0);
        q += nDigits;
    } else {
        *q++ = static_cast<char>(dec.nWord0 & 0xFF);
        if (nDigits > 1) {
            *q++ = '.';
            StoreDigits(q, dec, 1);
            q += nDigits - 1;
        }
        *q++ = 'e';
        *q++ = nExp < 0 ? '-' : '+';
        const uint32_t nAbs = static_cast<uint32_t>(nExp < 0 ? -nExp : nExp);
        if (nAbs >= 100) {
            *q++ = static_cast<char>('0' + nAbs / 100);
            WritePair(q, nAbs % 100);
        } else {
            WritePair(q, nAbs);
        }
        q += 2;
    }
    return q;
}

}  // namespace

char* FormatDouble(double dValue, char* pFirst, char* pLast)
{
    // Subnormal values carry fewer digits than the argument above needs; the exponent comes
    // from the bits, as frexp gives it for a normal value.
    uint64_t nBits;
    std::memcpy(&nBits, &dValue, sizeof nBits);
    const int nBiased = static_cast<int>((nBits >> 52) & 0x7FF);
    SHORTDECIMAL dec;
    if (nBiased != 0 && nBiased != 0x7FF && FindShortDecimal(std::fabs(dValue), nBiased - 1022, dec)) {
        if (pLast - pFirst >= LAYOUT_ROOM)
            return LayOutG(nBits >> 63 != 0, dec, pFirst);
        char szOut[LAYOUT_ROOM];
        const char* pEnd = LayOutG(nBits >> 63 != 0, dec, szOut);
        const size_t nLen = static_cast<size_t>(pEnd - szOut);
        if (nLen > static_cast<size_t>(pLast - pFirst))
            return nullptr;
        std::memcpy(pFirst, szOut, nLen);
        return pFirst + nLen;
    }
    const std::to_chars_result res = std::to_chars(pFirst, pLast, dValue, std::chars_format::general, 12);
    return res.ec == std::errc() ? res.ptr : nullptr;
}

bool WritesBackExactly(double dValue)
{
    // The decimal FindShortDecimal finds is proven to round to the value, and is what LayOutG
    // writes; the reader rounds correctly, so it gives the value back.
    uint64_t nBits;
    std::memcpy(&nBits, &dValue, sizeof nBits);
    const int nBiased = static_cast<int>((nBits >> 52) & 0x7FF);
    SHORTDECIMAL dec;
    return nBiased != 0 && nBiased != 0x7FF && FindShortDecimal(std::fabs(dValue), nBiased - 1022, dec);
}

}  // namespace OrvNum

// Conversions between numbers and text that give the same result whatever C locale the host has
// set: text is read as strtol with base 0 reads it and as a plain decimal number, numbers are written
// as "%d" and "%.12g" write them there. Nothing here allocates.
#ifndef ORVTEXTDB_NUMCONV_H
#define ORVTEXTDB_NUMCONV_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace OrvNum {

// isspace in the "C" locale: the white space that ParseInt and ParseDouble pass over before a
// number. Code that judges whether a whole text is one number allows the same after it.
inline bool IsNumSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Longest texts that FormatInt and FormatDouble write, without a terminator.
constexpr int ORVNUM_INT_CHARS = 11;     // "-2147483648"
constexpr int ORVNUM_DOUBLE_CHARS = 19;  // "-1.23456789012e-308"
// Room with which FormatDouble writes in place, in wide copies, instead of through a buffer.
constexpr int ORVNUM_FORMAT_ROOM = 32;

// Reads the number at the start of [pFirst, pLast) as strtol with base 0 does: white space, a
// sign, then 0x/0X and hex digits, 0 and octal digits, or decimal digits. A zero byte ends the
// text as well. The value is clamped to the int range. No number gives 0. When ppEnd is not null
// it receives the end of the number, or pFirst when there is none (strtol's end pointer).
int ParseInt(const char* pFirst, const char* pLast, const char** ppEnd);
// ParseInt that also says whether the number lies in the int range: false when the value given
// is the limit it was clamped to. No number is in range.
int ParseIntInRange(const char* pFirst, const char* pLast, const char** ppEnd, bool& bInRange);

// Reads the decimal number at the start of [pFirst, pLast): white space, a sign, digits with an
// optional fraction and an optional exponent (2.5e3, .5, 5.), correctly rounded. Reading stops
// at the first character that does not continue it, so 0x1A reads as 0 and inf or nan as no
// number. A zero byte ends the text as well; beyond the double range the result is HUGE_VAL
// (with the sign), below it zero. No number gives 0.0. ppEnd as for ParseInt.
double ParseDouble(const char* pFirst, const char* pLast, const char** ppEnd);

// The same for a zero-terminated text; a null pointer reads as the empty text.
int TextToInt(const char* psz);
// ParseIntInRange for a zero-terminated text (a null one: no number, end null), the usual text
// read in one pass, not measured first.
int TextToIntInRange(const char* psz, const char** ppEnd, bool& bInRange);
double TextToDouble(const char* psz);
// TextToDouble of a text whose length is known: psz[nLen] is its zero and no zero lies before.
// A plain decimal of 8 to 16 digits and points is read without a branch on its digits, and
// only bytes of the text itself are loaded; every other text is read as TextToDouble reads it.
double TextToDoubleOfLength(const char* psz, size_t nLen);
// TextToDouble that also gives the end of the number, ppEnd as for ParseDouble (a null text:
// null). The usual text is read in one pass, not measured first.
double TextToDoubleEnd(const char* psz, const char** ppEnd);

// TextToInt, the usual text read in line: a decimal of one to nine digits, the first not 0,
// after an optional minus. Anything else goes to TextToInt.
inline int TextToIntInline(const char* psz)
{
    if (psz) {
        const bool bNegative = *psz == '-';
        const char* p = psz + bNegative;
        unsigned nValue = static_cast<unsigned char>(*p) - static_cast<unsigned>('1');
        if (nValue < 9) {
            ++nValue;
            // Nine digits stay below 10^9; a tenth is for TextToInt, which clamps.
            for (int i = 1; i <= 9; ++i) {
                const unsigned nDigit = static_cast<unsigned char>(p[i]) - static_cast<unsigned>('0');
                if (nDigit >= 10)
                    return bNegative ? -static_cast<int>(nValue) : static_cast<int>(nValue);
                if (i == 9)
                    break;
                nValue = nValue * 10 + nDigit;
            }
        }
    }
    return TextToInt(psz);
}

// TextToIntInline of a text whose length is known: psz[nLen] is its zero, no zero lies before,
// and the bytes from pFloor up to psz (pFloor <= psz, in the same block) may be read. A minus and
// one to eight decimal digits, the first not 0 unless it is alone, are read as the one word that
// ends with the text, without a branch on the digits; any other text goes to TextToIntInline.
inline int TextToIntOfLength(const char* psz, size_t nLen, const char* pFloor)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (psz && nLen > 0) {
        const size_t bNegative = *psz == '-';
        const size_t nDigits = nLen - bNegative;
        if (nDigits - 1 < 8 && reinterpret_cast<uintptr_t>(psz) + nLen - reinterpret_cast<uintptr_t>(pFloor) >= 8 &&
            (psz[bNegative] != '0' || nDigits == 1)) {
            const uint64_t nZeros = 0x3030303030303030ULL;
            uint64_t nWord;
            std::memcpy(&nWord, psz + nLen - 8, sizeof nWord);
            // The bytes before the digits become '0's, which add nothing to the value.
            const uint64_t nKeep = ~uint64_t(0) << (8 * (8 - nDigits));
            nWord = (nWord & nKeep) | (nZeros & ~nKeep);
            // A byte is a digit when its high nibble is 3 and its low one below 10.
            const uint64_t nLow = nWord ^ nZeros;
            if (((nLow & 0xF0F0F0F0F0F0F0F0ULL) |
                 (((nLow & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0x1010101010101010ULL)) == 0) {
                const uint64_t nPairs = nLow * 10 + (nLow >> 8);
                const uint64_t nMask = 0x000000FF000000FFULL;
                const int nValue = static_cast<int>(
                    ((nPairs & nMask) * 0x000F424000000064ULL + ((nPairs >> 16) & nMask) * 0x0000271000000001ULL) >>
                    32);
                return bNegative ? -nValue : nValue;
            }
        }
    }
#else
    (void)nLen;
    (void)pFloor;
#endif
    return TextToIntInline(psz);
}

// Drops the fraction, toward zero; beyond the int range the nearer limit, NaN gives 0.
int DoubleToInt(double dValue);

// Write "%d" or "%.12g" of the value into [pFirst, pLast) without a terminator and return the
// end of the text written, or null (nothing useful written) when the room is too small.
// ORVNUM_INT_CHARS and ORVNUM_DOUBLE_CHARS bytes are always enough. Bytes of the room after the
// text may be overwritten. Infinities and NaN give
// "inf", "-inf", "nan" and "-nan"; exponents have at least two digits ("1e-05").
char* FormatInt(int nValue, char* pFirst, char* pLast);
char* FormatDouble(double dValue, char* pFirst, char* pLast);
// True when FormatDouble's text of the value is known to read back as the value itself, sign
// included, without writing it: for a normal value that is the nearest double to a decimal of
// at most 12 significant digits, the decimal written. False means not known: write the text and
// read it back to decide.
bool WritesBackExactly(double dValue);

}  // namespace OrvNum

#endif

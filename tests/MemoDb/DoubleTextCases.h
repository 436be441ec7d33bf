// Doubles and the text "%.12g" gives them: shared by the conversion's own test and the
// accessor's, which must agree with it.
#ifndef TESTS_MEMODB_DOUBLETEXTCASES_H
#define TESTS_MEMODB_DOUBLETEXTCASES_H

#include <cfloat>
#include <limits>

namespace memodbtest {

// Pairs a double with its expected text in one table for tests to loop over; comparing text also
// tells apart what == cannot, such as -0.0 from 0.0, or a NaN, which equals nothing.
struct DOUBLE_TEXT {
    double dValue;
    const char* pszText;
};

constexpr double CASE_INF = std::numeric_limits<double>::infinity();
// Only the sign bit separates "nan" from "-nan", so the table lists this value and its negation.
constexpr double CASE_NAN = std::numeric_limits<double>::quiet_NaN();

// Exponent form starts when the exponent, after rounding to 12 digits, is below -4 or at least 12:
// 0.0001 stays plain, 1e-5 does not, and 999999999999.5 rounds up to 1e+12.
inline constexpr DOUBLE_TEXT DOUBLE_TEXT_CASES[] = {
    {2.5, "2.5"},
    {100.0, "100"},
    {0.1, "0.1"},
    {1.0 / 3.0, "0.333333333333"},
    {-0.0, "-0"},
    {0.0, "0"},
    {123456789012.0, "123456789012"},
    {1234567890123.0, "1.23456789012e+12"},
    {999999999999.5, "1e+12"},
    {1e100, "1e+100"},
    {1e-5, "1e-05"},
    {0.0001, "0.0001"},
    {-1.5e-300, "-1.5e-300"},
    {-1.23456789012e-308, "-1.23456789012e-308"},
    {DBL_MAX, "1.79769313486e+308"},
    {4.9406564584124654e-324, "4.94065645841e-324"},
    {999999999999.0, "999999999999"},
    {1e12, "1e+12"},
    {1e22, "1e+22"},
    {1e23, "1e+23"},
    {-2.5e15, "-2.5e+15"},
    {0.000123456789012, "0.000123456789012"},
    {1.5e-7, "1.5e-07"},
    {12345.678, "12345.678"},
    {CASE_INF, "inf"},
    {-CASE_INF, "-inf"},
    {CASE_NAN, "nan"},
    {-CASE_NAN, "-nan"},
};

}  // namespace memodbtest

#endif

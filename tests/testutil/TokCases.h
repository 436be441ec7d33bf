// The table of tokenizer cases: a line, its separators and quote character, and the tokens it
// must give. Shared by every path that splits lines, so that they all agree.
#ifndef TESTS_TOKCASES_H
#define TESTS_TOKCASES_H

#include <ostream>
#include <string>
#include <vector>

namespace testutil {

struct TOKCASE {
    const char* pszName;               // test name suffix: letters, digits and underscores
    const char* pszText;               // the line; null: no text at all
    const char* pszSeps;               // the separators; may be null or empty
    char chQuote;                      // 0: the double quote
    std::vector<std::string> arrToks;  // the tokens expected, in order
};

inline void PrintTo(const TOKCASE& c, std::ostream* pOut) { *pOut << c.pszName; }

inline const std::vector<TOKCASE>& TokCases()
{
    static const std::vector<TOKCASE> s_cases = {
        // Lines as the writer writes them: every item followed by the first separator.
        {"WriterRecord", "ITEM,12,\"Valve\",0.5,", ",", 0, {"ITEM", "12", "Valve", "0.5"}},
        {"WriterTextsHoldingSeparatorsAndQuotes",
         "\"a,b\",\"say \"\"hi\"\"\",\"\",",
         ",",
         0,
         {"a,b", "say \"\"hi\"\"", ""}},
        {"WriterTextHoldingQuotedWord", "REC,\"say \"hi\" now\",7,", ",", 0, {"REC", "say \"hi\" now", "7"}},
        {"WriterTextBlanksKept", "X,\"  two \t words  \",", ",", 0, {"X", "  two \t words  "}},
        {"WriterEmptyNumber", "ITEM,,\"x\",", ",", 0, {"ITEM", "", "x"}},
        {"WriterEmptyTextAndNumberLast", "ITEM,\"\",,", ",", 0, {"ITEM", "", ""}},
        {"WriterKeywordOnly", "END,", ",", 0, {"END"}},
        {"WriterDoubles", "1e-05,-3.25,0,123456789012,", ",", 0, {"1e-05", "-3.25", "0", "123456789012"}},
        {"WriterFirstOfSeveralSeparators", "K;\"a,b;c\";5;", ";,", 0, {"K", "a,b;c", "5"}},
        {"WriterTabSeparated", "K\t\"a b\"\t5\t", "\t", 0, {"K", "a b", "5"}},
        // Blanks around tokens are dropped, blanks inside kept.
        {"BlanksAroundTrimmed", "  a  ,  b  ", ",", 0, {"a", "b"}},
        {"TabsAroundTrimmed", "\ta\t,\tb\t", ",", 0, {"a", "b"}},
        {"InnerBlanksKept", "a b , c\td", ",", 0, {"a b", "c\td"}},
        // Blank separators: a run is one delimiter; beside a non-blank one they belong to it.
        {"TabRunIsOneDelimiter", "a\t\tb\t", "\t", 0, {"a", "b"}},
        {"SpaceOrTabSeparators", "  a \t b  ", " \t", 0, {"a", "b"}},
        {"BlanksJoinComma", "a , b", " ,", 0, {"a", "b"}},
        {"BlankAndCommaMixed", "a b,c", " ,", 0, {"a", "b", "c"}},
        {"TwoCommasAmongBlanks", "a , , b", " ,", 0, {"a", "", "b"}},
        {"BlankNotSeparatorStaysInside", "a b\tc", "\t", 0, {"a b", "c"}},
        {"TabTrimmedBeforeSpaceSeparator", "a\t b", " ", 0, {"a", "b"}},
        // Each non-blank separator ends one token.
        {"LeadingSeparator", ",a", ",", 0, {"", "a"}},
        {"SeparatorOnly", ",", ",", 0, {""}},
        {"TwoSeparatorsOnly", ",,", ",", 0, {"", ""}},
        {"EmptyBetween", "a,,b", ",", 0, {"a", "", "b"}},
        {"BlankBetween", "a, ,b", ",", 0, {"a", "", "b"}},
        {"SeveralSeparators", "a;b|c,d", ",;|", 0, {"a", "b", "c", "d"}},
        {"SeveralSeparatorsEmpty", "a;,b", ";,", 0, {"a", "", "b"}},
        {"HighByteSeparator", "a\xA7\xE4\xF6\xA7", "\xA7", 0, {"a", "\xE4\xF6"}},
        // The last delimiter gives no token; blanks alone give none.
        {"TrailingSeparatorWithBlanks", "a, \t", ",", 0, {"a"}},
        {"TrailingBlankSeparator", "a b ", " ", 0, {"a", "b"}},
        {"EmptyText", "", ",", 0, {}},
        {"BlanksOnly", " \t  ", ",", 0, {}},
        {"BlankSeparatorsOnly", " \t \t", " \t", 0, {}},
        {"NullText", nullptr, ",", 0, {}},
        // Quoted tokens.
        {"QuotedHoldsBlanksAndSeparators", "\"a b, c\",d", ",", 0, {"a b, c", "d"}},
        {"ClosingQuoteThenBlanksThenSeparator", "\"a\" \t,b", ",", 0, {"a", "b"}},
        {"ClosingQuoteThenBlanksAtEnd", "\"a\"  ", ",", 0, {"a"}},
        {"BlanksBeforeOpeningQuote", "  \"a\"  ,b", ",", 0, {"a", "b"}},
        {"QuoteNotBeforeSeparatorKept", "\"a\"b\",c", ",", 0, {"a\"b", "c"}},
        {"QuoteThenBlankThenTextKept", "\"a\" b\",c", ",", 0, {"a\" b", "c"}},
        {"QuoteBeforeBlankSeparatorCloses", "\"a b\" c", " ", 0, {"a b", "c"}},
        {"QuoteClosesEarlyAtBlankSeparator", "\"a\" b\" c", " ", 0, {"a", "b\"", "c"}},
        {"QuoteThenBlankThenBlankSeparatorCloses", "\"a\" \tb\"\tc", "\t", 0, {"a", "b\"", "c"}},
        {"UnterminatedRunsToEnd", "x,\"abc,def  ", ",", 0, {"x", "abc,def  "}},
        {"LoneQuote", "\"", ",", 0, {""}},
        {"LoneQuoteLast", "a,\"", ",", 0, {"a", ""}},
        {"QuotesInsideUnquoted", "ab\"c\"d,e", ",", 0, {"ab\"c\"d", "e"}},
        {"QuoteAfterUnquotedStart", "ab \"c,d\"", ",", 0, {"ab \"c", "d\""}},
        {"OtherQuoteCharacter", "'a,b',\"c\",'',", ",", '\'', {"a,b", "\"c\"", ""}},
        {"HighByteQuote",
         "\xAB"
         "a,b\xAB,c",
         ",",
         '\xAB',
         {"a,b", "c"}},
        // No separators: the trimmed text is one token.
        {"EmptySeparators", "  a, b  ", "", 0, {"a, b"}},
        {"NullSeparators", "  a b\t", nullptr, 0, {"a b"}},
        {"NullSeparatorsQuoted", " \"q, r\" ", nullptr, 0, {"q, r"}},
        {"NullSeparatorsBlank", "   ", nullptr, 0, {}},
    };
    return s_cases;
}

}  // namespace testutil

#endif

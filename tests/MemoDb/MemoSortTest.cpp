// CMemoSort: settings and their validation, the built-in comparisons and the kinds, agreement
// with std::stable_sort on random arrays of many record sizes and on large arrays of every key
// type, keys outside the records and NaNs, comparison counts on hostile inputs, comparisons that
// contradict themselves, nested sorts and sorts on two threads.
#include <OrvTextDb/MemoDb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A record of 24 bytes: every built-in type, and a field of type 0 over the int.
struct SREC {
    // The fields sit at offsets 0, 4, 8 and 16, which g_fields repeats as plain numbers. Moving or
    // resizing a member here means changing that table as well, or keys are read from the wrong
    // bytes.
    int nInt;
    int nId;
    double dDouble;
    char szText[8];
};
// SameBytes compares whole records with memcmp, so padding would bring bytes of no defined value
// into the comparison. 4 + 4 + 8 + 8 gives the 24.
static_assert(sizeof(SREC) == 24, "SREC has no padding");

// The entries stand in the order of the enum below, which indexes them. Raw lies over nInt and Odd
// over nId, both with types that have no built-in comparison, so tests can tell a key that is
// skipped or ends the comparison from one that is read as an int.
const MEMODB_REC g_fields[] = {
    {"Int", MEMODB_INT, 0, 0},      {"Id", MEMODB_INT, 0, 4},   {"Double", MEMODB_DOUBLE, 0, 8},
    {"Text", MEMODB_STRING, 8, 16}, {"Raw", MEMODB_NONE, 0, 0}, {"Odd", static_cast<MemoDbType>(9), 0, 4},
};
// Each name is the index of its entry in g_fields. FIELDS comes last and so equals the number of
// entries, 6; a new table entry needs its name in the same place before it.
enum { F_INT, F_ID, F_DOUBLE, F_TEXT, F_RAW, F_ODD, FIELDS };

// A text longer than seven characters is cut: the loop stops at i = 7, and the last byte keeps the
// NUL that SREC{} put there. The zeroed tail also makes equal records equal byte for byte, which
// SameBytes relies on.
SREC Rec(int nInt, int nId, double dDouble = 0.0, const char* pszText = "")
{
    SREC rec{};
    rec.nInt = nInt;
    rec.nId = nId;
    rec.dDouble = dDouble;
    for (size_t i = 0; i + 1 < sizeof rec.szText && pszText[i]; ++i)
        rec.szText[i] = pszText[i];
    return rec;
}

// Reads the order of a sorted array as a list of record numbers. With nId set before the sort, the
// list {1, 3, 2, 0} says that the record numbered 1 came first.
std::vector<int> Ids(const std::vector<SREC>& recs)
{
    std::vector<int> ids;
    for (const SREC& rec : recs)
        ids.push_back(rec.nId);
    return ids;
}

// Records numbered 0, 1, 2 ... in nId, so that an order is a list of ids.
std::vector<SREC> Numbered(std::vector<SREC> recs)
{
    for (size_t i = 0; i < recs.size(); ++i)
        recs[i].nId = static_cast<int>(i);
    return recs;
}

int SortRecs(CMemoSort& sorter, std::vector<SREC>& recs)
{
    return sorter.Sort(recs.data(), static_cast<int>(recs.size()), static_cast<int>(sizeof(SREC)));
}

// Byte equality is stricter than equal keys: two records with tied keys that swapped places are
// noticed too. The tests use it where a refused sort must leave the array as it was.
bool SameBytes(const std::vector<SREC>& a, const std::vector<SREC>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(SREC)) == 0;
}

// The int at p, which a record need not align.
int IntAt(const void* p)
{
    int n;
    std::memcpy(&n, p, sizeof n);
    return n;
}

// Comparison functions get no context: their state is per thread.
thread_local long t_nCalls = 0;

// The two tests of the return line give 1, 0 or -1 without a subtraction, which would overflow for
// INT_MAX and -1. A test that reads t_nCalls sets it to 0 just before the sort it measures.
int CountedIntCompare(void* pA, void* pB)
{
    ++t_nCalls;
    const int nA = IntAt(pA);
    const int nB = IntAt(pB);
    return (nA > nB) - (nA < nB);
}

// Leaves every decision to the keys after it, so it serves to show that a result of 0 moves on to
// the next key.
int AlwaysEqual(void*, void*)
{
    ++t_nCalls;
    return 0;
}

// Without a table even field 0 is out of range, so an order naming it is refused, while an empty
// order is accepted. Sort still returns 0 after that, because the table is missing as well, and
// the late SetFieldSort must do nothing.
TEST(MemoSortSettings, DefaultSorterSortsNothing)
{
    CMemoSort sorter;
    std::vector<SREC> recs = {Rec(3, 0), Rec(1, 1), Rec(2, 2)};
    const std::vector<SREC> before = recs;
    EXPECT_EQ(SortRecs(sorter, recs), 0);
    const int nKey = 0;
    EXPECT_EQ(sorter.SetOrder(&nKey, 1), 0);
    EXPECT_EQ(sorter.SetOrder(nullptr, 0), 1);
    EXPECT_EQ(SortRecs(sorter, recs), 0);  // a key order, but no table
    sorter.SetFieldSort(0, MEMOSORT_DESC);
    EXPECT_TRUE(SameBytes(recs, before));
}

// A table alone does not make a sorter ready. Sort returns 0 until SetOrder has been accepted at
// least once, even if the accepted order is empty.
TEST(MemoSortSettings, TableWithoutKeyOrderSortsNothing)
{
    CMemoSort sorter(g_fields, 3);
    std::vector<SREC> recs = {Rec(3, 0), Rec(1, 1), Rec(2, 2)};
    const std::vector<SREC> before = recs;
    EXPECT_EQ(SortRecs(sorter, recs), 0);
    EXPECT_TRUE(SameBytes(recs, before));
}

// A key order is taken whole or not at all. The records carry ints 1, 2, 3 and ids 2, 0, 1, so
// sorting by the kept key F_ID gives 0, 1, 2, while any order starting with field 0 would leave 2,
// 0, 1.
TEST(MemoSortSettings, RefusedKeyOrderKeepsThePreviousOne)
{
    CMemoSort sorter(g_fields, 3);
    const int nById = F_ID;
    ASSERT_EQ(sorter.SetOrder(&nById, 1), 1);
    // The table has three fields, so 3 is the first index beyond it. {0, 1, 2, 0} has more keys
    // than fields and repeats one; {0, 3} and {1, -1} begin with a valid key, so a check that
    // stored keys as it went would leave a half-changed order behind.
    const std::vector<std::vector<int>> refused = {{0, 1, 2, 0}, {3}, {-1}, {0, 3}, {1, -1}, {INT_MIN}, {INT_MAX}};
    for (const std::vector<int>& order : refused) {
        SCOPED_TRACE(testing::Message() << "keys " << testing::PrintToString(order));
        EXPECT_EQ(sorter.SetOrder(order.data(), static_cast<int>(order.size())), 0);
    }
    // The key itself is valid here, so the refusal comes from the count; the next call has a valid
    // count and no array.
    const int nKey = 0;
    EXPECT_EQ(sorter.SetOrder(&nKey, -1), 0);
    EXPECT_EQ(sorter.SetOrder(nullptr, 1), 0);
    std::vector<SREC> recs = {Rec(1, 2), Rec(2, 0), Rec(3, 1)};
    EXPECT_EQ(SortRecs(sorter, recs), 1);
    EXPECT_EQ(Ids(recs), (std::vector<int>{0, 1, 2}));
}

// An empty order is a valid setting, unlike a missing one: Sort returns 1. No sequence is promised
// then, so the ids are sorted before the comparison and show just that all four records are still
// there.
TEST(MemoSortSettings, EmptyKeyOrderKeepsEveryRecord)
{
    CMemoSort sorter(g_fields, FIELDS);
    EXPECT_EQ(sorter.SetOrder(nullptr, 0), 1);
    std::vector<SREC> recs = Numbered({Rec(5, 0), Rec(1, 0), Rec(3, 0), Rec(2, 0)});
    EXPECT_EQ(SortRecs(sorter, recs), 1);
    std::vector<int> ids = Ids(recs);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3}));
}

// Counts 0 and 1 succeed with nothing to do, and a null array is accepted when the count is 0. A
// negative count, a negative record size and a null array with two records return 0. The counting
// function proves that no record was looked at in any of these calls.
TEST(MemoSortSettings, NoOrFewRecordsAreLeftAlone)
{
    CMemoSort sorter(g_fields, FIELDS);
    sorter.SetFieldSort(F_INT, MEMOSORT_FUNC, &CountedIntCompare);
    const int nKey = F_INT;
    sorter.SetOrder(&nKey, 1);
    t_nCalls = 0;
    std::vector<SREC> recs = {Rec(3, 0), Rec(1, 1)};
    const std::vector<SREC> before = recs;
    EXPECT_EQ(sorter.Sort(recs.data(), 0, sizeof(SREC)), 1);
    EXPECT_EQ(sorter.Sort(recs.data(), 1, sizeof(SREC)), 1);
    EXPECT_EQ(sorter.Sort(nullptr, 0, sizeof(SREC)), 1);
    EXPECT_EQ(sorter.Sort(recs.data(), -2, sizeof(SREC)), 0);
    EXPECT_EQ(sorter.Sort(recs.data(), 2, -24), 0);
    EXPECT_EQ(sorter.Sort(nullptr, 2, sizeof(SREC)), 0);
    EXPECT_EQ(t_nCalls, 0);
    EXPECT_TRUE(SameBytes(recs, before));
}

// No SetFieldSort is called, so the result shows the kind that a field has from the constructor.
TEST(MemoSortSettings, FieldsStartAscending)
{
    CMemoSort sorter(g_fields, FIELDS);
    const int nKey = F_INT;
    sorter.SetOrder(&nKey, 1);
    std::vector<SREC> recs = {Rec(3, 3), Rec(1, 1), Rec(2, 2)};
    EXPECT_EQ(SortRecs(sorter, recs), 1);
    EXPECT_EQ(Ids(recs), (std::vector<int>{1, 2, 3}));
}

// One key, one kind: the ids of the records in the order that must come out.
struct ORDERCASE {
    const char* pszWhat;
    int nField;
    MemoSortType nKind;
    std::vector<SREC> recs;  // numbered by Numbered()
    std::vector<int> expected;
};

// Each case sorts its own copy with a fresh sorter, so no kind set for one case reaches the next.
// The values within a case are all different, which leaves exactly one right order.
TEST(MemoSortCompare, BuiltInComparisons)
{
    // The ends of the int range catch a comparison by subtraction: INT_MIN - INT_MAX does not fit
    // an int and would commonly wrap to 1, placing INT_MIN after INT_MAX.
    const std::vector<SREC> extremes = Numbered({Rec(INT_MAX, 0), Rec(INT_MIN, 0), Rec(0, 0), Rec(-1, 0)});
    const std::vector<SREC> doubles =
        Numbered({Rec(0, 0, 2.5), Rec(0, 0, -1.0), Rec(0, 0, 10.0), Rec(0, 0, -INF), Rec(0, 0, INF)});
    // The texts "a", "ab" and "abc" check that a prefix comes before its extensions, "B" that
    // capitals come before small letters, and "" that an empty text comes first. Ascending gives
    // "", B, a, ab, abc, b, z, 0xE9, which are the ids 5, 1, 3, 2, 4, 0, 7, 6.
    const std::vector<SREC> texts =
        Numbered({Rec(0, 0, 0, "b"), Rec(0, 0, 0, "B"), Rec(0, 0, 0, "ab"), Rec(0, 0, 0, "a"), Rec(0, 0, 0, "abc"),
                  Rec(0, 0, 0, ""), Rec(0, 0, 0, "\xe9"), Rec(0, 0, 0, "z")});
    const ORDERCASE cases[] = {
        {"int ascending", F_INT, MEMOSORT_ASC, extremes, {1, 3, 2, 0}},
        {"int descending", F_INT, MEMOSORT_DESC, extremes, {0, 2, 3, 1}},
        {"double ascending", F_DOUBLE, MEMOSORT_ASC, doubles, {3, 1, 0, 2, 4}},
        {"double descending", F_DOUBLE, MEMOSORT_DESC, doubles, {4, 2, 0, 1, 3}},
        // Bytes compare unsigned: 0xE9 after every letter.
        {"string ascending", F_TEXT, MEMOSORT_ASC, texts, {5, 1, 3, 2, 4, 0, 7, 6}},
        {"string descending", F_TEXT, MEMOSORT_DESC, texts, {6, 7, 0, 4, 2, 3, 1, 5}},
    };
    for (const ORDERCASE& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CMemoSort sorter(g_fields, FIELDS);
        sorter.SetFieldSort(c.nField, c.nKind);
        sorter.SetOrder(&c.nField, 1);
        std::vector<SREC> recs = c.recs;
        EXPECT_EQ(SortRecs(sorter, recs), 1);
        EXPECT_EQ(Ids(recs), c.expected);
    }
}

// A NaN is equal to anything and -0.0 equal to +0.0: the next key decides, either way round.
TEST(MemoSortCompare, NanAndNegativeZeroAreTies)
{
    // Each mixed pair is tried in both positions, as a comparison written with < alone can treat
    // the left and right operand differently. The two signs of NaN catch code that orders doubles
    // by their bit patterns.
    const struct {
        double dFirst;
        double dSecond;
    } pairs[] = {{NaN, 5.0}, {5.0, NaN}, {NaN, -NaN}, {-INF, NaN}, {0.0, -0.0}, {-0.0, 0.0}};
    for (MemoSortType nKind : {MEMOSORT_ASC, MEMOSORT_DESC}) {
        for (const auto& p : pairs) {
            SCOPED_TRACE(testing::Message() << p.dFirst << " and " << p.dSecond << " kind " << nKind);
            CMemoSort sorter(g_fields, FIELDS);
            sorter.SetFieldSort(F_DOUBLE, nKind);
            const int order[] = {F_DOUBLE, F_ID};
            sorter.SetOrder(order, 2);
            // The records start with the ids 2, 1, against the second key. They end as 1, 2 just
            // when the double key finds them equal; a double key that decided would leave 2 in
            // front for one of the two kinds.
            std::vector<SREC> recs = {Rec(0, 2, p.dFirst), Rec(0, 1, p.dSecond)};
            SortRecs(sorter, recs);
            EXPECT_EQ(Ids(recs), (std::vector<int>{1, 2}));
        }
    }
}

// Five ints, four letters and three doubles make 60 combinations for 500 records, so about eight
// records share the first three keys and every one of the four keys gets ties to break.
TEST(MemoSortCompare, LaterKeysBreakTiesOnly)
{
    std::mt19937 rng(5);
    std::vector<SREC> recs;
    for (int i = 0; i < 500; ++i) {
        const char szText[2] = {static_cast<char>('a' + rng() % 4), '\0'};
        recs.push_back(Rec(static_cast<int>(rng() % 5), i, static_cast<double>(rng() % 3), szText));
    }
    CMemoSort sorter(g_fields, FIELDS);
    sorter.SetFieldSort(F_TEXT, MEMOSORT_DESC);
    const int order[] = {F_INT, F_TEXT, F_DOUBLE, F_ID};
    sorter.SetOrder(order, 4);
    ASSERT_EQ(SortRecs(sorter, recs), 1);
    for (size_t i = 1; i < recs.size(); ++i) {
        SCOPED_TRACE(i);
        const SREC& a = recs[i - 1];
        const SREC& b = recs[i];
        // The text key runs descending, so its letter is negated to let the whole tuple be
        // compared ascending: 'b' gives -98, which comes before -97 for 'a'. The ids are unique,
        // hence neighbours must be strictly less and not just equal.
        const auto keyA = std::make_tuple(a.nInt, -static_cast<int>(a.szText[0]), a.dDouble, a.nId);
        const auto keyB = std::make_tuple(b.nInt, -static_cast<int>(b.szText[0]), b.dDouble, b.nId);
        EXPECT_LT(keyA, keyB);
    }
}

// MEMOSORT_FUNC hands over the field's address in the first and in the second record.
thread_local const char* t_pBase = nullptr;
thread_local size_t t_nRecs = 0;
// Once set, the flag stays set until a test clears it, so one stray address among thousands of
// calls is still seen after the sort. Both CheckedDoubleCompare and FieldsInRange write it.
thread_local bool t_bBadAddress = false;

// Besides comparing, it checks that each pointer leads to a dDouble inside the caller's array. The
// field of the third record lies at 2 * 24 + 8 = 56, and 56 % 24 is 8, the offset of dDouble. A
// field handed over from a scratch copy outside the array would set the flag.
int CheckedDoubleCompare(void* pA, void* pB)
{
    for (void* p : {pA, pB}) {
        const ptrdiff_t nAt = static_cast<const char*>(p) - t_pBase;
        if (nAt < 0 || nAt % static_cast<ptrdiff_t>(sizeof(SREC)) != offsetof(SREC, dDouble) ||
            static_cast<size_t>(nAt) >= t_nRecs * sizeof(SREC))
            t_bBadAddress = true;
    }
    double dA, dB;
    std::memcpy(&dA, pA, sizeof dA);
    std::memcpy(&dB, pB, sizeof dB);
    return dA < dB ? -1 : (dA > dB ? 1 : 0);
}

TEST(MemoSortCompare, FunctionGetsFieldAddressesInOrder)
{
    std::vector<SREC> recs;
    // 37 and 100 have no common factor, so (i * 37) % 100 takes each value from 0 to 99 once, in
    // scattered order. After the sort, record i must therefore hold exactly i.
    for (int i = 0; i < 100; ++i)
        recs.push_back(Rec(0, i, static_cast<double>((i * 37) % 100)));
    CMemoSort sorter(g_fields, FIELDS);
    sorter.SetFieldSort(F_DOUBLE, MEMOSORT_FUNC, &CheckedDoubleCompare);
    // The temporary vector is gone when this statement ends. The sort below can work only on keys
    // that SetOrder has copied.
    sorter.SetOrder(std::vector<int>{F_DOUBLE}.data(), 1);
    // Taken after the last push_back, since a growing vector moves its records and the check would
    // then measure from an old address.
    t_pBase = reinterpret_cast<const char*>(recs.data());
    t_nRecs = recs.size();
    t_bBadAddress = false;
    ASSERT_EQ(SortRecs(sorter, recs), 1);
    EXPECT_FALSE(t_bBadAddress);
    for (size_t i = 0; i < recs.size(); ++i)
        EXPECT_EQ(recs[i].dDouble, static_cast<double>(i));
}

// The field has no built-in comparison, yet a function key on it must still sort: the function
// receives the address at offset 0 and reads the int there itself.
TEST(MemoSortCompare, FunctionIgnoresTheFieldType)
{
    std::vector<SREC> recs = Numbered({Rec(30, 0), Rec(-5, 0), Rec(7, 0)});
    CMemoSort sorter(g_fields, FIELDS);
    sorter.SetFieldSort(F_RAW, MEMOSORT_FUNC, &CountedIntCompare);
    const int nKey = F_RAW;
    sorter.SetOrder(&nKey, 1);
    ASSERT_EQ(SortRecs(sorter, recs), 1);
    EXPECT_EQ(Ids(recs), (std::vector<int>{1, 2, 0}));
}

// Keys that take no part: a kind outside the three, and a function key without a function.
// A result of 0 from a function passes on as well.
TEST(MemoSortCompare, KeysPassedOver)
{
    // Kind 3 comes with a function that works, so a sorter that looked at the function without
    // first checking the kind would sort by it. The other cases cover a missing function and one
    // that settles nothing.
    const struct {
        const char* pszWhat;
        MemoSortType nKind;
        MEMOSORTFUNC pfn;
    } cases[] = {
        {"kind 3", static_cast<MemoSortType>(3), &CountedIntCompare},
        {"kind -1", static_cast<MemoSortType>(-1), nullptr},
        {"function key without a function", MEMOSORT_FUNC, nullptr},
        {"function that finds every pair equal", MEMOSORT_FUNC, &AlwaysEqual},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CMemoSort sorter(g_fields, FIELDS);
        sorter.SetFieldSort(F_INT, c.nKind, c.pfn);
        const int order[] = {F_INT, F_ID};
        sorter.SetOrder(order, 2);
        // Going by nId gives 0, 1, 2, 3. If the int key took part, ascending would give the ids 0,
        // 3, 2, 1 and descending 1, 2, 3, 0, so each wrong choice shows.
        std::vector<SREC> recs = {Rec(1, 3), Rec(3, 1), Rec(2, 2), Rec(0, 0)};
        ASSERT_EQ(SortRecs(sorter, recs), 1);
        EXPECT_EQ(Ids(recs), (std::vector<int>{0, 1, 2, 3}));
    }
}

// A built-in key on a field of a type without a comparison ends every comparison as equal.
TEST(MemoSortCompare, KeyOfUnknownTypeEndsTheComparison)
{
    // In contrast to a key that is passed over, this one hides the keys behind it. Fifty records
    // with three ints leave many ties on the first key, each of which runs into the stop field;
    // the order within such a tie is open, so only nInt is checked afterwards.
    for (int nStopField : {static_cast<int>(F_RAW), static_cast<int>(F_ODD)}) {
        for (MemoSortType nKind : {MEMOSORT_ASC, MEMOSORT_DESC}) {
            SCOPED_TRACE(testing::Message() << "field " << nStopField << " kind " << nKind);
            CMemoSort sorter(g_fields, FIELDS);
            sorter.SetFieldSort(nStopField, nKind);
            sorter.SetFieldSort(F_ID, MEMOSORT_FUNC, &CountedIntCompare);
            const int order[] = {F_INT, nStopField, F_ID};
            sorter.SetOrder(order, 3);
            std::vector<SREC> recs;
            for (int i = 0; i < 50; ++i)
                recs.push_back(Rec(i % 3, i));
            t_nCalls = 0;
            ASSERT_EQ(SortRecs(sorter, recs), 1);
            EXPECT_EQ(t_nCalls, 0);  // the key after the stop is never consulted
            for (size_t i = 1; i < recs.size(); ++i)
                EXPECT_LE(recs[i - 1].nInt, recs[i].nInt);
        }
    }
}

// The sorter must keep its own table and key order. The overwritten table names an offset of 1000
// in records of 24 bytes, and the overwritten order would sort by id and give 0, 1, 2 instead of
// 1, 0, 2.
TEST(MemoSortLifecycle, HostArraysMayChangeAfterwards)
{
    std::vector<MEMODB_REC> table(g_fields, g_fields + FIELDS);
    CMemoSort sorter(table.data(), FIELDS);
    std::vector<int> order = {F_INT};
    sorter.SetOrder(order.data(), 1);
    for (MEMODB_REC& rec : table)
        rec = {"X", MEMODB_STRING, 1, 1000};
    table.clear();
    order[0] = F_ID;
    std::vector<SREC> recs = {Rec(2, 0), Rec(1, 1), Rec(3, 2)};
    ASSERT_EQ(SortRecs(sorter, recs), 1);
    EXPECT_EQ(Ids(recs), (std::vector<int>{1, 0, 2}));
}

TEST(MemoSortLifecycle, SecondInit)
{
    const std::vector<SREC> input = {Rec(1, 2), Rec(2, 0), Rec(3, 1)};
    // A key order that still fits stays, and every field is ascending again.
    CMemoSort sorter(g_fields, FIELDS);
    // The descending kind is set to be lost: after the Init below the same key sorts ascending and
    // gives 0, 1, 2, where a kind that survived would give 2, 1, 0.
    sorter.SetFieldSort(F_ID, MEMOSORT_DESC);
    const int nKey = F_ID;
    sorter.SetOrder(&nKey, 1);
    sorter.Init(g_fields, 2);
    std::vector<SREC> recs = input;
    ASSERT_EQ(SortRecs(sorter, recs), 1);
    EXPECT_EQ(Ids(recs), (std::vector<int>{0, 1, 2}));
    // One naming a field beyond the new count is dropped.
    sorter.Init(g_fields, 1);
    recs = input;
    EXPECT_EQ(SortRecs(sorter, recs), 0);
    EXPECT_TRUE(SameBytes(recs, input));
    // No entries: no table, and nothing but an empty key order is taken.
    sorter.Init(g_fields, 3);
    // The Init before it dropped the order, so a valid one is set anew. The loop then starts from
    // a sorter that could sort and shows that an Init without entries takes that away.
    sorter.SetOrder(&nKey, 1);
    for (int nCount : {0, -4}) {
        SCOPED_TRACE(nCount);
        sorter.Init(g_fields, nCount);
        EXPECT_EQ(SortRecs(sorter, recs), 0);
        EXPECT_EQ(sorter.SetOrder(&nKey, 1), 0);
        sorter.SetFieldSort(0, MEMOSORT_DESC);
        EXPECT_EQ(sorter.SetOrder(nullptr, 0), 1);
    }
    // A null table with a positive count is treated like no table. The loop left an accepted empty
    // order behind, so the 0 from Sort comes from the missing table and not from a missing order.
    sorter.Init(nullptr, 3);
    EXPECT_EQ(SortRecs(sorter, recs), 0);
    EXPECT_TRUE(SameBytes(recs, input));
}

// The table has two fields although g_fields has more entries, so index 2 and FIELDS lie outside
// just as negative ones do. A call that did land on a field would turn its key descending and put
// the record with the int 2, or the larger id, too early.
TEST(MemoSortLifecycle, SetFieldSortOutsideTheTableIsIgnored)
{
    CMemoSort sorter(g_fields, 2);
    for (int nField : {-1, 2, static_cast<int>(FIELDS), INT_MIN, INT_MAX})
        sorter.SetFieldSort(nField, MEMOSORT_DESC, &AlwaysEqual);
    const int order[] = {0, 1};
    sorter.SetOrder(order, 2);
    std::vector<SREC> recs = {Rec(2, 1), Rec(1, 1), Rec(1, 0)};
    ASSERT_EQ(SortRecs(sorter, recs), 1);
    EXPECT_EQ(recs[0].nInt, 1);
    EXPECT_EQ(recs[0].nId, 0);
    EXPECT_EQ(recs[2].nInt, 2);
}

// The data members are public, as hosts written against the class read them: the table, the
// kinds and functions per field, the key order and its count.
TEST(MemoSortLifecycle, MembersArePublic)
{
    // An unused sorter has null arrays and zero counts, which is what a host sees before Init. The
    // second half reads the same members after settings were made and finds the values at the
    // field's index, or at the key's position for m_pOrder.
    const CMemoSort empty;
    EXPECT_EQ(empty.m_pRec, nullptr);
    EXPECT_EQ(empty.m_nFields, 0);
    EXPECT_EQ(empty.m_pSortType, nullptr);
    EXPECT_EQ(empty.m_pOrder, nullptr);
    EXPECT_EQ(empty.m_pCmpFunc, nullptr);
    EXPECT_EQ(empty.m_nOrder, 0);
    CMemoSort sorter(g_fields, FIELDS);
    sorter.SetFieldSort(F_TEXT, MEMOSORT_FUNC, &AlwaysEqual);
    const int order[] = {F_TEXT, F_INT};
    ASSERT_EQ(sorter.SetOrder(order, 2), 1);
    ASSERT_NE(sorter.m_pRec, nullptr);
    EXPECT_EQ(sorter.m_nFields, FIELDS);
    EXPECT_EQ(sorter.m_pRec[F_TEXT].nOffset, 16);
    EXPECT_EQ(sorter.m_pSortType[F_INT], MEMOSORT_ASC);
    EXPECT_EQ(sorter.m_pSortType[F_TEXT], MEMOSORT_FUNC);
    EXPECT_EQ(sorter.m_pCmpFunc[F_INT], nullptr);
    EXPECT_EQ(sorter.m_pCmpFunc[F_TEXT], &AlwaysEqual);
    ASSERT_EQ(sorter.m_nOrder, 2);
    // The pointer differs while the contents below agree: the order was copied and does not point
    // into the caller's array.
    EXPECT_NE(sorter.m_pOrder, order);
    EXPECT_EQ(sorter.m_pOrder[0], F_TEXT);
    EXPECT_EQ(sorter.m_pOrder[1], F_INT);
}

TEST(MemoSortLifecycle, CopiesAreDeep)
{
    const std::vector<SREC> input = {Rec(1, 0), Rec(3, 1), Rec(2, 2)};
    // Allocated with new so that it can be deleted while its copies live on. Arrays shared between
    // sorters would then be read after their release, which the sorts after the delete would run
    // into.
    auto* pOriginal = new CMemoSort(g_fields, FIELDS);
    pOriginal->SetFieldSort(F_INT, MEMOSORT_DESC);
    const int nKey = F_INT;
    pOriginal->SetOrder(&nKey, 1);
    CMemoSort copy(*pOriginal);
    // Starts with a table of one field and no key order, so the assignment has to replace arrays
    // of another size and not just fill them.
    CMemoSort assigned(g_fields, 1);
    assigned = *pOriginal;
    // Changing the original after copying must not reach the copies. It now sorts by id ascending
    // and gives 0, 1, 2; the copies still sort by int descending, 3, 2, 1, which are the ids 1, 2,
    // 0.
    pOriginal->SetFieldSort(F_INT, MEMOSORT_ASC);
    const int nOther = F_ID;
    pOriginal->SetOrder(&nOther, 1);
    std::vector<SREC> recs = input;
    ASSERT_EQ(SortRecs(*pOriginal, recs), 1);
    EXPECT_EQ(Ids(recs), (std::vector<int>{0, 1, 2}));
    delete pOriginal;
    for (CMemoSort* pSorter : {&copy, &assigned}) {
        recs = input;
        ASSERT_EQ(SortRecs(*pSorter, recs), 1);
        EXPECT_EQ(Ids(recs), (std::vector<int>{1, 2, 0}));
    }
    // Assigning a sorter to itself must keep its settings. An assignment that released its arrays
    // before copying from the other side would have nothing left to copy.
    const CMemoSort& self = copy;
    copy = self;
    recs = input;
    ASSERT_EQ(SortRecs(copy, recs), 1);
    EXPECT_EQ(Ids(recs), (std::vector<int>{1, 2, 0}));
    // Copies of a sorter without a table, or without a key order, sort nothing either.
    CMemoSort empty;
    CMemoSort emptyCopy(empty);
    CMemoSort noOrder(g_fields, FIELDS);
    // The target had a working order until here. Assigning a sorter without one must clear it, so
    // the sort below returns 0.
    assigned = noOrder;
    EXPECT_EQ(SortRecs(emptyCopy, recs), 0);
    EXPECT_EQ(SortRecs(assigned, recs), 0);
}

// Random arrays of records of many sizes, each size with its own layout of keys. The result must
// hold the records given, and its keys must run as those of std::stable_sort's result.
struct LAYOUT {
    // fields and kinds run in parallel, one kind for each field, and order lists the field
    // indexes. KeysOf and KeysLess walk the fields from first to last, so they match the sorter
    // just as long as order is 0, 1, 2 and so on.
    size_t nSize;
    std::vector<MEMODB_REC> fields;
    std::vector<int> order;
    std::vector<MemoSortType> kinds;  // per field
};

// Larger records get more keys: 4 bytes hold one int, 8 two ints, 13 and 16 an int and a text, 24
// to 48 a double as well, and 64 upwards a second text in bytes 20 to 59. K2 exists for size 8
// alone, since the text takes the same offset elsewhere. The double at offset 12 and the odd size
// 13 leave fields unaligned.
LAYOUT MakeLayout(size_t nSize)
{
    LAYOUT layout{nSize, {{"K1", MEMODB_INT, 0, 0}}, {0}, {MEMOSORT_ASC}};
    if (nSize == 8) {
        layout.fields.push_back({"K2", MEMODB_INT, 0, 4});
        layout.kinds.push_back(MEMOSORT_DESC);
    }
    if (nSize >= 13) {
        layout.fields.push_back({"S", MEMODB_STRING, 5, 4});
        layout.kinds.push_back(MEMOSORT_ASC);
    }
    if (nSize >= 24) {
        layout.fields.push_back({"D", MEMODB_DOUBLE, 0, 12});
        layout.kinds.push_back(MEMOSORT_DESC);
    }
    if (nSize >= 60) {
        layout.fields.push_back({"Long", MEMODB_STRING, 40, 20});
        layout.kinds.push_back(MEMOSORT_DESC);
    }
    layout.order.clear();
    for (int i = 0; i < static_cast<int>(layout.fields.size()); ++i)
        layout.order.push_back(i);
    return layout;
}

// The keys of one record, compared as the layout's kinds say.
struct KEYS {
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> texts;
};

// Turns every key so that plain ascending comparison gives the layout's order; descending ints and
// doubles are negated. The results serve both as the reference that std::stable_sort orders and as
// the reading of the sorted records.
KEYS KeysOf(const LAYOUT& layout, const unsigned char* pRec)
{
    KEYS keys;
    for (size_t f = 0; f < layout.fields.size(); ++f) {
        const MEMODB_REC& rec = layout.fields[f];
        const bool bDesc = layout.kinds[f] == MEMOSORT_DESC;
        const unsigned char* p = pRec + rec.nOffset;
        if (rec.nType == MEMODB_INT) {
            const int n = IntAt(p);
            keys.ints.push_back(bDesc ? -n : n);  // key values are small: no overflow
        } else if (rec.nType == MEMODB_DOUBLE) {
            double d;
            std::memcpy(&d, p, sizeof d);
            keys.doubles.push_back(bDesc ? -d : d);
        } else {
            // Reads up to the NUL, which RandomRecords puts inside every text field. For
            // descending the bytes are complemented and 0xFF is appended: "a" becomes 9E FF and
            // "ab" 9E 9D FF, so "ab" now comes first. No complemented byte can itself be 0xFF, as
            // the text holds no NUL.
            std::string str(reinterpret_cast<const char*>(p));
            if (bDesc)
                for (char& ch : str)
                    ch = static_cast<char>(~static_cast<unsigned char>(ch));
            keys.texts.push_back(bDesc ? str + '\xff' : str);
        }
    }
    return keys;
}

// Keys in field order: the layouts put ints first, then texts, doubles and texts in that order.
bool KeysLess(const LAYOUT& layout, const KEYS& a, const KEYS& b)
{
    // One counter for each type finds the value of the field at hand, because KeysOf pushed the
    // values in the same field order. In a record of 64 bytes the four fields read ints[0],
    // texts[0], doubles[0] and texts[1]. A counter moves on only when its key tied.
    size_t nInt = 0, nDouble = 0, nText = 0;
    for (const MEMODB_REC& rec : layout.fields) {
        if (rec.nType == MEMODB_INT) {
            if (a.ints[nInt] != b.ints[nInt])
                return a.ints[nInt] < b.ints[nInt];
            ++nInt;
        } else if (rec.nType == MEMODB_DOUBLE) {
            if (a.doubles[nDouble] != b.doubles[nDouble])
                return a.doubles[nDouble] < b.doubles[nDouble];
            ++nDouble;
        } else {
            if (a.texts[nText] != b.texts[nText])
                return a.texts[nText] < b.texts[nText];
            ++nText;
        }
    }
    return false;
}

bool KeysEqual(const LAYOUT& layout, const KEYS& a, const KEYS& b)
{
    return !KeysLess(layout, a, b) && !KeysLess(layout, b, a);
}

// Every byte is random at first and the fields are written over that, so gaps and the bytes behind
// a text's NUL stay random. They make records with equal keys distinguishable, and a sorter that
// read past a NUL would order by them.
std::vector<unsigned char> RandomRecords(std::mt19937& rng, const LAYOUT& layout, size_t nRecs)
{
    std::vector<unsigned char> bytes(layout.nSize * nRecs);
    for (unsigned char& ch : bytes)
        ch = static_cast<unsigned char>(rng());
    static const double s_dValues[] = {-0.0, 0.0, 1.5, -2.0, INF, -INF, 1e300, -1e-300};
    for (size_t i = 0; i < nRecs; ++i) {
        unsigned char* pRec = bytes.data() + i * layout.nSize;
        for (const MEMODB_REC& rec : layout.fields) {
            unsigned char* p = pRec + rec.nOffset;
            if (rec.nType == MEMODB_INT) {
                // Values from -3 to 3 produce many ties for the later keys and are safe to negate
                // in KeysOf.
                const int n = static_cast<int>(rng() % 7) - 3;
                std::memcpy(p, &n, sizeof n);
            } else if (rec.nType == MEMODB_DOUBLE) {
                const double d = rng() % 2 ? s_dValues[rng() % 8] : static_cast<double>(rng() % 1000) / 7.0;
                std::memcpy(p, &d, sizeof d);
            } else {
                // The limit of min(size, 4) gives lengths 0 to 3, so the NUL written at p[nLen]
                // stays inside even the text field of 5 bytes.
                const size_t nLen = rng() % static_cast<size_t>(std::min(rec.nSize, 4));
                for (size_t k = 0; k < nLen; ++k)
                    p[k] = static_cast<unsigned char>("aAb\xe9"[rng() % 4]);
                p[nLen] = 0;
            }
        }
    }
    return bytes;
}

// Sorting the records as byte strings gives the same list for any two arrangements of the same
// records, duplicates included. The explicit length keeps bytes behind a NUL in each string.
std::vector<std::string> RecordSet(const std::vector<unsigned char>& bytes, size_t nSize)
{
    std::vector<std::string> recs;
    for (size_t i = 0; i + nSize <= bytes.size(); i += nSize)
        recs.emplace_back(reinterpret_cast<const char*>(bytes.data() + i), nSize);
    std::sort(recs.begin(), recs.end());
    return recs;
}

// A failed ASSERT_EQ leaves this function only; the calling test goes on. The lists are compared
// inside EXPECT_TRUE so that a failure prints the message and not thousands of raw records.
void ExpectPermutation(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after, size_t nSize)
{
    ASSERT_EQ(before.size(), after.size());
    EXPECT_TRUE(RecordSet(before, nSize) == RecordSet(after, nSize)) << "records were lost or changed";
}

TEST(MemoSortRandom, AgreesWithStableSort)
{
    std::mt19937 rng(2024);
    std::vector<size_t> counts = {1, 2, 3, 5, 16, 17, 18, 33, 129, 257, 1000, 2000};
    for (int i = 0; i < 8; ++i)
        counts.push_back(1 + rng() % 2000);
    for (size_t nSize : {4, 8, 13, 16, 24, 32, 48, 64, 72, 200}) {
        const LAYOUT layout = MakeLayout(nSize);
        CMemoSort sorter(layout.fields.data(), static_cast<int>(layout.fields.size()));
        for (size_t f = 0; f < layout.kinds.size(); ++f)
            sorter.SetFieldSort(static_cast<int>(f), layout.kinds[f]);
        // One sorter serves all the counts that follow, so the loop also shows that a sort leaves
        // nothing behind in the sorter that would disturb the next.
        ASSERT_EQ(sorter.SetOrder(layout.order.data(), static_cast<int>(layout.order.size())), 1);
        for (size_t nRecs : counts) {
            SCOPED_TRACE(testing::Message() << nRecs << " records of " << nSize << " bytes");
            std::vector<unsigned char> bytes = RandomRecords(rng, layout, nRecs);
            const std::vector<unsigned char> before = bytes;
            ASSERT_EQ(sorter.Sort(bytes.data(), static_cast<int>(nRecs), static_cast<int>(nSize)), 1);
            ExpectPermutation(before, bytes, nSize);

            // Keys are compared place by place instead of whole records, since records whose keys
            // all tie may come out in any order. The check on the record set before it covers the
            // bytes that are not keys.
            std::vector<KEYS> expected;
            for (size_t r = 0; r < nRecs; ++r)
                expected.push_back(KeysOf(layout, before.data() + r * nSize));
            std::stable_sort(expected.begin(), expected.end(),
                             [&](const KEYS& a, const KEYS& b) { return KeysLess(layout, a, b); });
            size_t nWrong = 0;
            for (size_t r = 0; r < nRecs; ++r)
                nWrong += !KeysEqual(layout, KeysOf(layout, bytes.data() + r * nSize), expected[r]);
            EXPECT_EQ(nWrong, 0u);
        }
    }
}

// Arrays large enough to be sorted by radix on the first key: every type and kind over value
// distributions that stress the digits chosen (the full range, a narrow band, few values, one
// value, the ends of the range), with and without a key after it. A record's text fills the last
// bytes of the record, often without a NUL, so a read beyond the field leaves the array.
struct WREC {
    int nInt;
    int nSeq;  // the record's number before the sort
    double dValue;
    // Fills bytes 16 to 31, the end of the record. A text of 16 characters has no NUL, so readers
    // must stop at the field's size, as TextOf does with strnlen.
    char achText[16];
};
static_assert(sizeof(WREC) == 32, "WREC has no padding");

const MEMODB_REC g_wideFields[] = {
    {"Int", MEMODB_INT, 4, offsetof(WREC, nInt)},
    {"Seq", MEMODB_INT, 4, offsetof(WREC, nSeq)},
    {"Value", MEMODB_DOUBLE, 8, offsetof(WREC, dValue)},
    {"Text", MEMODB_STRING, 16, offsetof(WREC, achText)},
};
// Indexes into g_wideFields, in its order, with W_FIELDS as the count.
enum { W_INT, W_SEQ, W_VALUE, W_TEXT, W_FIELDS };

std::string TextOf(const WREC& rec) { return std::string(rec.achText, strnlen(rec.achText, sizeof rec.achText)); }

// The first key of a record as the reference compares it: sign of a against b.
int CompareFirst(int nField, const WREC& a, const WREC& b)
{
    switch (nField) {
    case W_INT:
        return (a.nInt > b.nInt) - (a.nInt < b.nInt);
    case W_VALUE:
        return (a.dValue > b.dValue) - (a.dValue < b.dValue);
    default: {
        const int n = TextOf(a).compare(TextOf(b));
        return (n > 0) - (n < 0);
    }
    }
}

// pfnFill writes just the field named by nField and may read rec.nSeq, which must therefore be set
// before the call.
struct DISTRIBUTION {
    const char* pszName;
    int nField;
    void (*pfnFill)(std::mt19937& rng, WREC& rec);
};

// Picks a length from 0 to nMaxLen, so the full 16 bytes without a NUL can occur when nMaxLen is
// 16.
void FillText(std::mt19937& rng, WREC& rec, const char* pszAlphabet, size_t nAlphabet, size_t nMaxLen)
{
    const size_t nLen = rng() % (nMaxLen + 1);
    std::memset(rec.achText, 0, sizeof rec.achText);
    for (size_t i = 0; i < nLen; ++i)
        rec.achText[i] = pszAlphabet[rng() % nAlphabet];
    // With a length of 3, byte 3 stays NUL and byte 4 becomes 'x', which must not affect the
    // order. With a length of 15 there is no byte behind the NUL, so the 'x' takes byte 15 and the
    // text fills all 16 bytes.
    if (nLen < sizeof rec.achText)
        rec.achText[nLen + 1 < sizeof rec.achText ? nLen + 1 : nLen] = 'x';  // junk behind the NUL
}

const DISTRIBUTION g_distributions[] = {
    {"ints, full range", W_INT, [](std::mt19937& rng, WREC& rec) { rec.nInt = static_cast<int>(rng()); }},
    {"ints, -3 to 3", W_INT, [](std::mt19937& rng, WREC& rec) { rec.nInt = static_cast<int>(rng() % 7) - 3; }},
    {"ints, narrow band", W_INT,
     [](std::mt19937& rng, WREC& rec) { rec.nInt = 1000000 + static_cast<int>(rng() % 5000); }},
    {"ints, range ends", W_INT,
     [](std::mt19937& rng, WREC& rec) {
         // Both ends of the range and their neighbours, together with values around zero, meet any
         // mapping of signed ints to unsigned digits where it could wrap or lose the sign.
         const int anValues[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
         rec.nInt = anValues[rng() % 7];
     }},
    {"ints, one value", W_INT, [](std::mt19937&, WREC& rec) { rec.nInt = -7; }},
    // Small keys where a sample of every 39th record looks, large ones elsewhere.
    {"ints, a sample unlike the rest", W_INT,
     [](std::mt19937& rng, WREC& rec) {
         // Among 40000 records the multiples of 39 hold 0 to 39975 and all others at least
         // 1000000000. A spread judged from the former alone misses nearly every key, and the sort
         // must still come out right.
         rec.nInt = rec.nSeq % 39 == 0 ? rec.nSeq : 1000000000 + static_cast<int>(rng() % 1000000);
     }},
    {"doubles, mixed magnitudes", W_VALUE,
     [](std::mt19937& rng, WREC& rec) {
         // The fraction lies in [0, 1) and the exponent runs from -100 to 99, so the values differ
         // widely in magnitude, with about half of them negated.
         rec.dValue = std::ldexp(static_cast<double>(rng()) / 4294967296.0, static_cast<int>(rng() % 200) - 100);
         if (rng() % 2)
             rec.dValue = -rec.dValue;
     }},
    {"doubles, special values", W_VALUE,
     [](std::mt19937& rng, WREC& rec) {
         // Neighbours that a lossy key would merge: the smallest subnormal on either side of zero,
         // the smallest normal number, and 1.0 with the next double above it. The two zeros must
         // tie even though their bits differ.
         const double adValues[] = {
             -INF,  -1e308, -1.5, -4.9e-324, -0.0, 0.0, 4.9e-324, 2.2250738585072014e-308, 1.0, 1.0000000000000002,
             1e308, INF};
         rec.dValue = adValues[rng() % 12];
     }},
    {"doubles, decimal mantissas over fifteen decades, a quarter negative", W_VALUE,
     [](std::mt19937& rng, WREC& rec) {
         rec.dValue = static_cast<double>(rng() % 1000000000) * std::pow(10.0, static_cast<int>(rng() % 15) - 12);
         if (rng() % 4 == 0)
             rec.dValue = -rec.dValue;
     }},
    // Of both signs and narrow where a sample of every 39th record looks; elsewhere far beyond
    // that spread on either side of it and of zero.
    {"doubles, a sample of both signs unlike the rest", W_VALUE,
     [](std::mt19937& rng, WREC& rec) {
         // Records at multiples of 39 get magnitudes from 1.0 up to just under 2.0 with either
         // sign. The rest come from this list, with values nearer to zero than that band, values
         // far beyond it, and both infinities.
         const double adFar[] = {-INF, -1e300, -3.0, -0.5, -1e-300, -0.0, 0.0, 1e-300, 0.5, 3.0, 1e300, INF};
         if (rec.nSeq % 39 == 0)
             rec.dValue = (rng() % 2 ? -1.0 : 1.0) * (1.0 + static_cast<double>(rng() % 1000) / 1000.0);
         else
             rec.dValue = adFar[rng() % 12];
     }},
    {"doubles, one value", W_VALUE, [](std::mt19937&, WREC& rec) { rec.dValue = 2.5; }},
    {"texts, short", W_TEXT, [](std::mt19937& rng, WREC& rec) { FillText(rng, rec, "aAb\xe9z", 5, 5); }},
    {"texts, long and unterminated", W_TEXT, [](std::mt19937& rng, WREC& rec) { FillText(rng, rec, "ab", 2, 16); }},
    {"texts, long common prefix", W_TEXT,
     [](std::mt19937& rng, WREC& rec) {
         // Fourteen equal bytes leave the decision to the last two: byte 14 is a or b, byte 15 is
         // a, b or NUL. That makes six different texts, and a sorter that looked at a leading part
         // alone could not separate them.
         std::memcpy(rec.achText, "commonprefixxx", 14);
         rec.achText[14] = static_cast<char>("ab"[rng() % 2]);
         rec.achText[15] = static_cast<char>(rng() % 3 ? "ab"[rng() % 2] : 0);
     }},
    {"texts, all empty", W_TEXT, [](std::mt19937&, WREC& rec) { std::memset(rec.achText, 0, sizeof rec.achText); }},
};

TEST(MemoSortRandom, FirstKeyByRadixAgreesWithStableSort)
{
    std::mt19937 rng(99);
    for (const DISTRIBUTION& dist : g_distributions) {
        for (MemoSortType nKind : {MEMOSORT_ASC, MEMOSORT_DESC}) {
            for (bool bSeqKey : {false, true}) {
                for (size_t nRecs : {64, 65, 1000, 40000}) {
                    SCOPED_TRACE(testing::Message()
                                 << dist.pszName << (nKind == MEMOSORT_DESC ? ", descending" : "")
                                 << (bSeqKey ? ", then by number" : "") << ", " << nRecs << " records");
                    std::vector<WREC> recs(nRecs);
                    for (size_t i = 0; i < nRecs; ++i) {
                        WREC& rec = recs[i];
                        // The other fields get random contents first and the distribution then
                        // overwrites its own field. The order matters: some fills read nSeq, and
                        // the fill must have the last word on the key.
                        rec = WREC{static_cast<int>(rng()), static_cast<int>(i), static_cast<double>(rng() % 100), {}};
                        FillText(rng, rec, "abc", 3, 16);
                        dist.pfnFill(rng, rec);
                    }
                    std::vector<WREC> expected = recs;
                    // Descending flips the sign of the comparison instead of reversing the sorted
                    // array. Equal keys thus keep their input order in both kinds, which is
                    // ascending nSeq, so the reference also fits the run with the second key.
                    const int nSign = nKind == MEMOSORT_DESC ? -1 : 1;
                    std::stable_sort(expected.begin(), expected.end(), [&](const WREC& a, const WREC& b) {
                        return nSign * CompareFirst(dist.nField, a, b) < 0;
                    });
                    CMemoSort sorter(g_wideFields, W_FIELDS);
                    sorter.SetFieldSort(dist.nField, nKind);
                    const int order[] = {dist.nField, W_SEQ};
                    // The count alone decides whether the second key takes part; the array holds
                    // both in either case.
                    ASSERT_EQ(sorter.SetOrder(order, bSeqKey ? 2 : 1), 1);
                    ASSERT_EQ(sorter.Sort(recs.data(), static_cast<int>(nRecs), sizeof(WREC)), 1);
                    size_t nWrong = 0;
                    for (size_t i = 0; i < nRecs; ++i) {
                        // With the number as second key there are no ties left, so each place has
                        // one right record. Without it tied records may come in any order, and
                        // only the first key can be compared with the reference.
                        if (bSeqKey)
                            nWrong += recs[i].nSeq != expected[i].nSeq;
                        else
                            nWrong += CompareFirst(dist.nField, recs[i], expected[i]) != 0;
                    }
                    EXPECT_EQ(nWrong, 0u);
                    std::vector<int> seqs;
                    for (const WREC& rec : recs)
                        seqs.push_back(rec.nSeq);
                    // Sorted, the numbers must be 0 to nRecs - 1 again. A record copied over
                    // another would show as one number twice and one missing.
                    std::sort(seqs.begin(), seqs.end());
                    for (size_t i = 0; i < nRecs; ++i)
                        ASSERT_EQ(seqs[i], static_cast<int>(i)) << "records were lost or doubled";
                }
            }
        }
    }
}

// A host function as first key: records of several sizes, among them one too large for the stack
// buffers of a move, in counts around the runs that are merged and the partitions whose pivot
// comes from a sample. The function checks that every field it is given lies where a record's
// field does, and the records end in the order of a stable sort of their keys.
thread_local const char* t_pFuncFirst = nullptr;
thread_local size_t t_nFuncRecs = 0;
thread_local size_t t_nFuncSize = 0;
thread_local bool t_bFuncStray = false;

// The key lies 4 bytes into the record, so subtracting 4 leads to the record's start. That start
// must lie in the array and on a multiple of the record size; with 48 bytes, 96 passes and 100
// does not. The result is computed even after a stray address, so the flag alone reports it.
int CheckedFieldCompare(void* pA, void* pB)
{
    for (const void* p : {pA, pB}) {
        const char* pch = static_cast<const char*>(p) - 4;
        if (pch < t_pFuncFirst || pch >= t_pFuncFirst + t_nFuncRecs * t_nFuncSize ||
            static_cast<size_t>(pch - t_pFuncFirst) % t_nFuncSize != 0)
            t_bFuncStray = true;
    }
    const int nA = IntAt(pA);
    const int nB = IntAt(pB);
    return (nA > nB) - (nA < nB);
}

TEST(MemoSortRandom, FunctionKeyAgreesWithStableSort)
{
    std::mt19937 rng(77);
    for (size_t nSize : {12, 48, 300}) {
        // Field 0 is the record's number, field 1 the key the function compares.
        const MEMODB_REC fields[] = {{"Seq", MEMODB_INT, 4, 0}, {"Key", MEMODB_INT, 4, 4}};
        for (bool bTieBreak : {false, true}) {
            CMemoSort sorter(fields, 2);
            sorter.SetFieldSort(1, MEMOSORT_FUNC, &CheckedFieldCompare);
            const int anOrder[] = {1, 0};
            ASSERT_EQ(sorter.SetOrder(anOrder, bTieBreak ? 2 : 1), 1);
            for (size_t nRecs : {2, 3, 4, 5, 7, 9, 511, 512, 513, 1500, 4095, 4096, 30000}) {
                // Three values give long runs of equal keys, a million gives mostly different
                // ones.
                for (unsigned nValues : {3u, 1000000u}) {
                    SCOPED_TRACE(testing::Message() << nRecs << " records of " << nSize << " bytes, " << nValues
                                                    << " values" << (bTieBreak ? ", then by number" : ""));
                    std::vector<unsigned char> bytes(nRecs * nSize);
                    std::vector<std::pair<int, int>> expected;  // key, number
                    for (size_t r = 0; r < nRecs; ++r) {
                        unsigned char* pRec = bytes.data() + r * nSize;
                        // The bytes behind the two ints depend on the record's number, so a move
                        // that mixed pieces of two records is likely to leave a record that
                        // matches none of those given. For size 12 these are 4 bytes, for size 300
                        // they are 292.
                        for (size_t k = 8; k < nSize; ++k)
                            pRec[k] = static_cast<unsigned char>(r * 31 + k);
                        const int nSeq = static_cast<int>(r);
                        const int nKey = static_cast<int>(rng() % nValues);
                        std::memcpy(pRec, &nSeq, 4);
                        std::memcpy(pRec + 4, &nKey, 4);
                        expected.push_back({nKey, nSeq});
                    }
                    // The pairs start in number order, so a stable sort by key alone leaves ties
                    // ascending by number. That is also the order required when the number is the
                    // second key.
                    std::stable_sort(expected.begin(), expected.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
                    const std::vector<unsigned char> before = bytes;
                    t_pFuncFirst = reinterpret_cast<const char*>(bytes.data());
                    t_nFuncRecs = nRecs;
                    t_nFuncSize = nSize;
                    t_bFuncStray = false;
                    ASSERT_EQ(sorter.Sort(bytes.data(), static_cast<int>(nRecs), static_cast<int>(nSize)), 1);
                    EXPECT_FALSE(t_bFuncStray);
                    ExpectPermutation(before, bytes, nSize);
                    size_t nWrong = 0;
                    for (size_t r = 0; r < nRecs; ++r) {
                        const unsigned char* pRec = bytes.data() + r * nSize;
                        // The key must match at each place. The number is compared only in the run
                        // with the tie-break, as the sorter may otherwise arrange equal keys
                        // freely.
                        nWrong +=
                            IntAt(pRec + 4) != expected[r].first || (bTieBreak && IntAt(pRec) != expected[r].second);
                    }
                    EXPECT_EQ(nWrong, 0u);
                }
            }
        }
    }
}

// A NaN equals every value, so no order by that key exists: the records all stay, and a key
// before it still orders them. Many NaNs or one alone, among few records or among enough that the
// radix sort's first pass takes its spread from a sample (which the one NaN is not in).
TEST(MemoSortRandom, NanKeysKeepEveryRecord)
{
    std::mt19937 rng(4);
    for (const size_t nRecs : {5000, 40000})
        for (const bool bOneNaN : {false, true})
            for (bool bIntFirst : {false, true}) {
                SCOPED_TRACE(testing::Message() << (bIntFirst ? "int key, then double key" : "double key") << ", "
                                                << nRecs << " records, " << (bOneNaN ? "one NaN" : "a tenth NaNs"));
                std::vector<WREC> recs(nRecs);
                for (size_t i = 0; i < recs.size(); ++i) {
                    // The single NaN stands at a fixed place, 2507 of 5000 or 20007 of 40000;
                    // otherwise each record has a chance of one in ten.
                    const bool bNaN = bOneNaN ? i == nRecs / 2 + 7 : rng() % 10 == 0;
                    const double dValue = bNaN ? NaN : static_cast<double>(rng() % 50);
                    recs[i] = WREC{static_cast<int>(rng() % 20), static_cast<int>(i), dValue, {}};
                }
                CMemoSort sorter(g_wideFields, W_FIELDS);
                const int order[] = {W_INT, W_VALUE};
                // Passing order + 1 with a count of 1 starts the key list at W_VALUE, so one array
                // serves both runs. Nothing is asserted about the doubles themselves, just that
                // the ints ascend when they come first and that every number is still there.
                ASSERT_EQ(sorter.SetOrder(bIntFirst ? order : order + 1, bIntFirst ? 2 : 1), 1);
                ASSERT_EQ(sorter.Sort(recs.data(), static_cast<int>(recs.size()), sizeof(WREC)), 1);
                std::vector<int> seqs;
                for (size_t i = 0; i < recs.size(); ++i) {
                    seqs.push_back(recs[i].nSeq);
                    if (bIntFirst && i > 0) {
                        ASSERT_LE(recs[i - 1].nInt, recs[i].nInt) << "at " << i;
                    }
                }
                std::sort(seqs.begin(), seqs.end());
                for (size_t i = 0; i < seqs.size(); ++i)
                    ASSERT_EQ(seqs[i], static_cast<int>(i));
            }
}

// A built-in key whose field does not lie within the record is refused before anything moves,
// whatever the count; a text is read up to its size or the record's end, whichever comes first.
TEST(MemoSortCompare, KeyFieldsMustLieWithinTheRecord)
{
    // Records have 8 bytes. An int at 6 would need bytes 6 to 9 and a double at 2 bytes 2 to 9, so
    // both are refused, as is a text that starts at 8 with no byte left. An int at 4 ends exactly
    // with the record. The text of size 100 at 6 counts as two bytes, as does the one without a
    // size.
    const struct {
        const char* pszWhat;
        MEMODB_REC field;
        int nResult;
    } cases[] = {
        {"int over the end", {"K", MEMODB_INT, 4, 6}, 0},
        {"double over the end", {"K", MEMODB_DOUBLE, 8, 2}, 0},
        {"text at the end", {"K", MEMODB_STRING, 4, 8}, 0},
        {"negative offset", {"K", MEMODB_INT, 4, -4}, 0},
        {"int in the last bytes", {"K", MEMODB_INT, 4, 4}, 1},
        {"text of one byte in the last byte", {"K", MEMODB_STRING, 1, 7}, 1},
        {"text longer than the record's rest", {"K", MEMODB_STRING, 100, 6}, 1},
        {"text without a size", {"K", MEMODB_STRING, 0, 6}, 1},
    };
    for (const auto& c : cases) {
        for (size_t nRecs : {2, 300}) {
            SCOPED_TRACE(testing::Message() << c.pszWhat << ", " << nRecs << " records");
            CMemoSort sorter(&c.field, 1);
            const int nKey = 0;
            sorter.SetOrder(&nKey, 1);
            // Records of 8 bytes, each its own exact allocation, so that a read past one shows.
            std::vector<unsigned char> bytes(8 * nRecs);
            std::mt19937 rng(static_cast<unsigned>(nRecs));
            // The letters a to c never form a NUL, so a text key has no terminator to stop at and
            // must end by its size or at the record's end.
            for (unsigned char& ch : bytes)
                ch = static_cast<unsigned char>('a' + rng() % 3);
            const std::vector<unsigned char> before = bytes;
            // The sort runs on an allocation of exactly the array's size, where a read past the
            // last record leaves the block and a memory checker can report it.
            std::unique_ptr<unsigned char[]> pExact(new unsigned char[bytes.size()]);
            std::memcpy(pExact.get(), bytes.data(), bytes.size());
            EXPECT_EQ(sorter.Sort(pExact.get(), static_cast<int>(nRecs), 8), c.nResult);
            std::memcpy(bytes.data(), pExact.get(), bytes.size());
            if (c.nResult == 0) {
                EXPECT_EQ(bytes, before);
                continue;
            }
            ExpectPermutation(before, bytes, 8);
            if (c.field.nType != MEMODB_STRING)
                continue;
            // Compares the bytes from the field's offset to the record's end: two bytes at offset
            // 6, one at offset 7. That is the whole text in each accepted case, as none holds a
            // NUL.
            for (size_t r = 1; r < nRecs; ++r) {
                const size_t nOffset = static_cast<size_t>(c.field.nOffset);
                const std::string a(reinterpret_cast<const char*>(&bytes[(r - 1) * 8 + nOffset]), 8 - nOffset);
                const std::string b(reinterpret_cast<const char*>(&bytes[r * 8 + nOffset]), 8 - nOffset);
                ASSERT_LE(a, b) << "at " << r;
            }
        }
    }
}

// Comparisons stay within a small multiple of n log2 n on inputs that drive simple quicksorts
// quadratic; 5 covers the partitions up to the depth limit plus a heap sort of the rest.
struct IREC {
    int nKey;
    int nPos;
};

// McIlroy's adversary: values are fixed only when the sort first needs them, always against it.
thread_local std::vector<int>* t_pValues = nullptr;
// t_nSolid is the next value to hand out, t_nCandidate the index of the undecided element seen
// last, and t_nGas the value that marks an element as undecided. t_nGas equals the number of
// records, which is above every value handed out.
thread_local int t_nSolid = 0;
thread_local int t_nCandidate = 0;
thread_local int t_nGas = 0;

// The ints in the records are indexes into t_pValues, so an element keeps its value wherever the
// sort moves it. With 1000 records, the first comparison of 0 with 1 finds both at 1000, fixes
// element 0 to 0, makes 1 the candidate and returns -1000.
int AdversaryCompare(void* pA, void* pB)
{
    ++t_nCalls;
    const int nA = IntAt(pA);
    const int nB = IntAt(pB);
    std::vector<int>& values = *t_pValues;
    // Of two undecided elements one must be fixed, or the answer would be a tie. Values are handed
    // out ascending and stay below t_nGas, so an element answered as greater than a fixed one
    // remains greater once it is fixed itself: the answers never contradict each other.
    if (values[nA] == t_nGas && values[nB] == t_nGas)
        values[nA == t_nCandidate ? nA : nB] = t_nSolid++;
    if (values[nA] == t_nGas)
        t_nCandidate = nA;
    else if (values[nB] == t_nGas)
        t_nCandidate = nB;
    return values[nA] - values[nB];
}

// Any name not listed yields random keys from 0 to n - 1. The median-of-3 name takes that branch
// too, and its keys are then replaced after the loop.
std::vector<int> Pattern(const std::string& strName, int n, std::mt19937& rng)
{
    std::vector<int> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        int& nKey = keys[static_cast<size_t>(i)];
        if (strName == "sorted")
            nKey = i;
        else if (strName == "reversed")
            nKey = n - i;
        else if (strName == "all equal")
            nKey = 7;
        else if (strName == "organ pipe")
            nKey = i < n / 2 ? i : n - i;
        else if (strName == "sawtooth")
            nKey = i % 97;
        else if (strName == "two values")
            nKey = i % 2;
        else
            nKey = static_cast<int>(rng() % static_cast<unsigned>(n));
    }
    if (strName == "median-of-3 killer") {
        // Musser's sequence against pivots from first, middle and last.
        const int k = n / 2;
        // Fills both halves at once. For n = 8 the result is 1 5 3 7 2 4 6 8, a permutation of 1
        // to 8. An even n is needed to replace every key, which 1000 and 20000 satisfy.
        for (int i = 1; i <= k; ++i) {
            keys[static_cast<size_t>(i - 1)] = i % 2 ? i : k + i - 1;
            keys[static_cast<size_t>(k + i - 1)] = 2 * i;
        }
    }
    return keys;
}

TEST(MemoSortAdversarial, ComparisonsStayNLogN)
{
    CMemoSort sorter;
    const MEMODB_REC fields[] = {{"Key", MEMODB_INT, 0, 0}, {"Pos", MEMODB_INT, 0, 4}};
    sorter.Init(fields, 2);
    sorter.SetFieldSort(0, MEMOSORT_FUNC, &CountedIntCompare);
    const int nKey = 0;
    sorter.SetOrder(&nKey, 1);
    std::mt19937 rng(31);
    for (int n : {1000, 20000}) {
        // About 49800 comparisons for 1000 records and 1.43 million for 20000. A quadratic sort
        // would need some 200 million for the latter, so the bound separates the two clearly.
        const double dBound = 5.0 * n * std::log2(static_cast<double>(n));
        for (const char* pszPattern : {"sorted", "reversed", "all equal", "organ pipe", "sawtooth", "two values",
                                       "median-of-3 killer", "random"}) {
            SCOPED_TRACE(testing::Message() << pszPattern << ", " << n << " records");
            std::vector<IREC> recs;
            for (int nValue : Pattern(pszPattern, n, rng))
                recs.push_back({nValue, static_cast<int>(recs.size())});
            t_nCalls = 0;
            ASSERT_EQ(sorter.Sort(recs.data(), n, sizeof(IREC)), 1);
            EXPECT_LE(static_cast<double>(t_nCalls), dBound);
            for (size_t i = 1; i < recs.size(); ++i)
                ASSERT_LE(recs[i - 1].nKey, recs[i].nKey);
        }
        SCOPED_TRACE(testing::Message() << "adversary, " << n << " records");
        // Every element starts undecided, at the value n. The vector is local, so t_pValues must
        // not be used after this round; it is set back to null at the end.
        std::vector<int> values(static_cast<size_t>(n), n);
        t_pValues = &values;
        t_nGas = n;
        t_nSolid = 0;
        t_nCandidate = 0;
        sorter.SetFieldSort(0, MEMOSORT_FUNC, &AdversaryCompare);
        std::vector<IREC> recs;
        for (int i = 0; i < n; ++i)
            recs.push_back({i, i});
        t_nCalls = 0;
        ASSERT_EQ(sorter.Sort(recs.data(), n, sizeof(IREC)), 1);
        EXPECT_LE(static_cast<double>(t_nCalls), dBound);
        // The records hold indexes, so the order is checked on the values the adversary settled on
        // during the sort. An element never fixed still has n and belongs at the end.
        for (size_t i = 1; i < recs.size(); ++i)
            ASSERT_LE(values[static_cast<size_t>(recs[i - 1].nKey)], values[static_cast<size_t>(recs[i].nKey)]);
        // The patterns of the next size need the counting function again, since the adversary's
        // values go away with this round.
        sorter.SetFieldSort(0, MEMOSORT_FUNC, &CountedIntCompare);
        t_pValues = nullptr;
    }
}

// Comparisons that contradict themselves: the sort ends, stays inside the array and keeps every
// record. Each of them first checks that both fields lie in the records being sorted, and once
// one does not, finds every pair equal, so that a runaway scan stops and shows.
thread_local std::mt19937* t_pRng = nullptr;
thread_local const char* t_pFirst = nullptr;  // the first record sorted
thread_local const char* t_pEnd = nullptr;    // behind the last one
thread_local size_t t_nRecSize = 0;

// t_pFirst has to be the address of the compared field in the first record, not necessarily of the
// record, because the distance must be a multiple of the record size. The result stays false from
// the first stray address onwards, even for later pairs that lie inside.
bool FieldsInRange(void* pA, void* pB)
{
    for (void* p : {pA, pB}) {
        const char* pch = static_cast<const char*>(p);
        if (pch < t_pFirst || pch >= t_pEnd || static_cast<size_t>(pch - t_pFirst) % t_nRecSize != 0)
            t_bBadAddress = true;
    }
    return !t_bBadAddress;
}

// Draws -1, 0 or 1 anew for each call, so the same pair can get different answers and a record can
// differ from itself.
int RandomCompare(void* pA, void* pB) { return FieldsInRange(pA, pB) ? static_cast<int>((*t_pRng)() % 3) - 1 : 0; }
int AlwaysLess(void* pA, void* pB) { return FieldsInRange(pA, pB) ? -1 : 0; }
// INT_MAX, like INT_MIN in the next function, is a valid answer of which only the sign counts. A
// sorter that negated or added results would overflow on them.
int AlwaysGreater(void* pA, void* pB) { return FieldsInRange(pA, pB) ? INT_MAX : 0; }
int ExtremeCompare(void* pA, void* pB) { return FieldsInRange(pA, pB) ? ((*t_pRng)() % 2 ? INT_MIN : INT_MAX) : 0; }
// Compares where the fields happen to lie, which changes as records move.
int AddressCompare(void* pA, void* pB) { return FieldsInRange(pA, pB) ? (pA < pB ? 1 : -1) : 0; }

TEST(MemoSortHostile, InconsistentComparisonsKeepEveryRecord)
{
    const struct {
        const char* pszName;
        MEMOSORTFUNC pfn;
    } comparisons[] = {
        {"random", &RandomCompare},   {"always less", &AlwaysLess},    {"always greater", &AlwaysGreater},
        {"extreme", &ExtremeCompare}, {"by address", &AddressCompare},
    };
    std::mt19937 rng(8);
    t_pRng = &rng;
    for (size_t nSize : {13, 24, 72}) {
        const LAYOUT layout = MakeLayout(nSize);
        CMemoSort sorter(layout.fields.data(), static_cast<int>(layout.fields.size()));
        // All keys of the layout stay in the order and only field 0 gets a function. When that
        // returns 0, as the random one does for about a third of the pairs, the built-in keys
        // behind it are consulted.
        sorter.SetOrder(layout.order.data(), static_cast<int>(layout.order.size()));
        for (const auto& c : comparisons) {
            sorter.SetFieldSort(0, MEMOSORT_FUNC, c.pfn);
            for (size_t nRecs : {2, 3, 17, 200, 2000}) {
                SCOPED_TRACE(testing::Message() << c.pszName << ", " << nRecs << " records of " << nSize << " bytes");
                // Guard bytes on both sides show any write outside the array.
                std::vector<unsigned char> bytes = RandomRecords(rng, layout, nRecs + 2);
                const std::vector<unsigned char> before = bytes;
                // The sort starts at the second of nRecs + 2 records; the first and the last are
                // the guards. Field 0 lies at offset 0, so the record's address is also the
                // field's, as FieldsInRange needs.
                t_pFirst = reinterpret_cast<const char*>(bytes.data() + nSize);
                t_pEnd = t_pFirst + nRecs * nSize;
                t_nRecSize = nSize;
                t_bBadAddress = false;
                ASSERT_EQ(sorter.Sort(bytes.data() + nSize, static_cast<int>(nRecs), static_cast<int>(nSize)), 1);
                EXPECT_FALSE(t_bBadAddress);
                EXPECT_EQ(std::memcmp(bytes.data(), before.data(), nSize), 0);
                EXPECT_EQ(std::memcmp(bytes.data() + (nRecs + 1) * nSize, before.data() + (nRecs + 1) * nSize, nSize),
                          0);
                ExpectPermutation(before, bytes, nSize);
            }
        }
    }
    t_pRng = nullptr;
}

// The same behind a built-in first key: the ties that the radix sort leaves go to the function,
// which must still see fields inside the array and cannot undo the first key's order.
TEST(MemoSortHostile, InconsistentTieBreakAfterRadixKeepsEveryRecord)
{
    std::mt19937 rng(12);
    t_pRng = &rng;
    const MEMODB_REC fields[] = {{"Key", MEMODB_INT, 4, 0}, {"Pos", MEMODB_INT, 4, 4}};
    for (MEMOSORTFUNC pfn : {&RandomCompare, &AlwaysLess, &ExtremeCompare, &AddressCompare}) {
        CMemoSort sorter(fields, 2);
        sorter.SetFieldSort(1, MEMOSORT_FUNC, pfn);
        const int order[] = {0, 1};
        sorter.SetOrder(order, 2);
        std::vector<IREC> recs;
        for (int i = 0; i < 3000; ++i)
            recs.push_back({static_cast<int>(rng() % 5), i});
        // The function is set on nPos, so the range starts at that field of the first record and
        // ends the same 4 bytes behind the array. The last field passed lies one record size
        // before t_pEnd.
        t_pFirst = reinterpret_cast<const char*>(recs.data()) + offsetof(IREC, nPos);
        t_pEnd = t_pFirst + recs.size() * sizeof(IREC);
        t_nRecSize = sizeof(IREC);
        t_bBadAddress = false;
        ASSERT_EQ(sorter.Sort(recs.data(), static_cast<int>(recs.size()), sizeof(IREC)), 1);
        EXPECT_FALSE(t_bBadAddress);
        std::vector<int> positions;
        for (size_t i = 0; i < recs.size(); ++i) {
            positions.push_back(recs[i].nPos);
            if (i > 0) {
                // Whatever the function answers, it may only rearrange records with the same nKey.
                // With 5 keys among 3000 records each group has about 600 of them for it to
                // scramble.
                ASSERT_LE(recs[i - 1].nKey, recs[i].nKey) << "at " << i;
            }
        }
        std::sort(positions.begin(), positions.end());
        for (size_t i = 0; i < positions.size(); ++i)
            ASSERT_EQ(positions[i], static_cast<int>(i));
    }
    t_pRng = nullptr;
}

// More keys in effect than a sort resolves up front: the sorter's own arrays are read instead.
TEST(MemoSortManyKeys, LongKeyOrdersFollowTheSameRules)
{
    const int nFields = 40;
    // All names are stored before the table takes their c_str() pointers. Filling both in one loop
    // would let the growing vector move the strings and leave earlier pointers dangling.
    std::vector<std::string> names;
    for (int i = 0; i < nFields; ++i)
        names.push_back("F" + std::to_string(i));
    std::vector<MEMODB_REC> fields;
    for (int i = 0; i < nFields; ++i)
        fields.push_back({names[static_cast<size_t>(i)].c_str(), MEMODB_INT, 0, 4 * i});
    fields[36].nType = MEMODB_NONE;
    CMemoSort sorter(fields.data(), nFields);
    // Fields 0 to 33 hold the same value in every record; 34 decides, descending; 35 is passed
    // over; 36 ends every comparison, so 37 (a counted function) is never consulted.
    sorter.SetFieldSort(34, MEMOSORT_DESC);
    sorter.SetFieldSort(35, static_cast<MemoSortType>(5));
    sorter.SetFieldSort(37, MEMOSORT_FUNC, &CountedIntCompare);
    std::vector<int> order;
    for (int i = 0; i < 38; ++i)
        order.push_back(i);
    ASSERT_EQ(sorter.SetOrder(order.data(), static_cast<int>(order.size())), 1);
    std::mt19937 rng(77);
    const size_t nRecs = 3000;
    std::vector<int> recs(nRecs * nFields, 0);
    for (size_t r = 0; r < nRecs; ++r) {
        recs[r * nFields + 34] = static_cast<int>(rng() % 50);
        recs[r * nFields + 35] = static_cast<int>(rng());
        recs[r * nFields + 37] = static_cast<int>(rng());
        // Field 39 is in no key and holds the record's number, which makes every record unique for
        // the check that none was lost or doubled.
        recs[r * nFields + 39] = static_cast<int>(r);
    }
    std::vector<unsigned char> before(nRecs * nFields * sizeof(int));
    std::memcpy(before.data(), recs.data(), before.size());
    t_nCalls = 0;
    ASSERT_EQ(sorter.Sort(recs.data(), static_cast<int>(nRecs), nFields * static_cast<int>(sizeof(int))), 1);
    EXPECT_EQ(t_nCalls, 0);
    for (size_t r = 1; r < nRecs; ++r)
        ASSERT_GE(recs[(r - 1) * nFields + 34], recs[r * nFields + 34]);
    std::vector<unsigned char> after(before.size());
    std::memcpy(after.data(), recs.data(), after.size());
    ExpectPermutation(before, after, nFields * sizeof(int));
}

// A comparison function may sort, with another sorter or with the one already sorting.
thread_local CMemoSort* t_pInnerSorter = nullptr;
thread_local std::vector<SREC>* t_pInnerRecs = nullptr;
thread_local int t_nInnerResult = -1;

// The inner sort runs once, in the middle of an outer comparison, and the comparison then answers
// as usual. Clearing t_pInnerRecs before the inner sort is essential: with the same sorter that
// sort calls this function again, which would otherwise recurse without end.
int CompareAndSortInside(void* pA, void* pB)
{
    if (t_pInnerRecs) {
        std::vector<SREC>* pRecs = t_pInnerRecs;
        t_pInnerRecs = nullptr;  // once
        t_nInnerResult = SortRecs(*t_pInnerSorter, *pRecs);
    }
    return CountedIntCompare(pA, pB);
}

TEST(MemoSortReentry, SortInsideAComparison)
{
    for (bool bSameSorter : {false, true}) {
        SCOPED_TRACE(bSameSorter ? "same sorter" : "other sorter");
        CMemoSort outer(g_fields, FIELDS);
        outer.SetFieldSort(F_ID, MEMOSORT_FUNC, &CompareAndSortInside);
        outer.SetFieldSort(F_INT, MEMOSORT_DESC);
        const int order[] = {F_ID, F_INT};
        outer.SetOrder(order, 2);
        CMemoSort other(g_fields, FIELDS);
        // Both keys of the other sorter are ascending and built-in, while the outer one sorts nInt
        // descending. If the nested sort disturbed the settings in use, one of the two arrays
        // would have its ties the wrong way round.
        other.SetOrder(order, 2);
        std::vector<SREC> inner, recs;
        for (int i = 0; i < 300; ++i) {
            inner.push_back(Rec(i % 5, (i * 7) % 11));
            recs.push_back(Rec(i % 4, (i * 13) % 17));
        }
        t_pInnerSorter = bSameSorter ? &outer : &other;
        t_pInnerRecs = &inner;
        // A value Sort does not return in these tests, so the check for 1 also fails when the
        // comparison was never called and no inner sort took place.
        t_nInnerResult = -1;
        ASSERT_EQ(SortRecs(outer, recs), 1);
        EXPECT_EQ(t_nInnerResult, 1);
        for (const std::vector<SREC>* pRecs : {&recs, &inner}) {
            for (size_t i = 1; i < pRecs->size(); ++i) {
                const SREC& a = (*pRecs)[i - 1];
                const SREC& b = (*pRecs)[i];
                // The ids must ascend in both arrays. Within an equal id nInt descends for
                // everything the outer sorter handled, which is recs in each run and inner in the
                // run with the same sorter, and ascends for inner sorted by the other one.
                ASSERT_TRUE(a.nId < b.nId ||
                            (a.nId == b.nId && (bSameSorter || pRecs == &recs ? a.nInt >= b.nInt : a.nInt <= b.nInt)))
                    << "at " << i;
            }
        }
    }
}

// Two threads sorting at once, with sorters of opposite orders and with one sorter shared.
TEST(MemoSortThreads, SortsOnTwoThreadsAtOnce)
{
    CMemoSort ascending(g_fields, FIELDS);
    CMemoSort descending(g_fields, FIELDS);
    descending.SetFieldSort(F_INT, MEMOSORT_DESC);
    const int order[] = {F_INT, F_ID};
    ascending.SetOrder(order, 2);
    descending.SetOrder(order, 2);
    // Reports through a flag of its own for each thread, which the test reads after join. With
    // 1000 ints among 20000 records about twenty share a value, so the second key is put to the
    // test as well.
    auto Work = [](CMemoSort* pSorter, bool bDescending, unsigned nSeed, bool* pbOk) {
        std::mt19937 rng(nSeed);
        *pbOk = true;
        for (int nRound = 0; nRound < 6; ++nRound) {
            std::vector<SREC> recs;
            for (int i = 0; i < 20000; ++i)
                recs.push_back(Rec(static_cast<int>(rng() % 1000), i));
            if (SortRecs(*pSorter, recs) != 1)
                *pbOk = false;
            for (size_t i = 1; i < recs.size(); ++i) {
                const int nA = recs[i - 1].nInt, nB = recs[i].nInt;
                if (bDescending ? nA < nB : nA > nB)
                    *pbOk = false;
                if (nA == nB && recs[i - 1].nId > recs[i].nId)
                    *pbOk = false;
            }
        }
    };
    bool bOk[4] = {};
    std::thread t1(Work, &ascending, false, 1u, &bOk[0]);
    std::thread t2(Work, &descending, true, 2u, &bOk[1]);
    t1.join();
    t2.join();
    // Both threads use the same sorter object, so this pair works only if Sort keeps its working
    // state out of the sorter. All settings were made before any thread started, and none changes
    // while they run.
    std::thread t3(Work, &descending, true, 3u, &bOk[2]);
    std::thread t4(Work, &descending, true, 4u, &bOk[3]);
    t3.join();
    t4.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(bOk[i]) << "thread " << i;
}

}  // namespace

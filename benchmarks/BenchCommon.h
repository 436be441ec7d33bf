// Small helpers shared by the benchmark files.
#ifndef ORVTEXTDB_BENCH_BENCHCOMMON_H
#define ORVTEXTDB_BENCH_BENCHCOMMON_H

#include <benchmark/benchmark.h>

#include <Platform/Object.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

// Runs fn, turning an exception of the library or the platform into a skipped benchmark with
// its message. false when fn threw.
template <class FN>
bool Guarded(benchmark::State& state, FN&& fn)
{
    try {
        fn();
        return true;
    } catch (CException* pEx) {
        char szMessage[512];
        if (!pEx->GetErrorMessage(szMessage, sizeof szMessage))
            std::snprintf(szMessage, sizeof szMessage, "exception without a message");
        pEx->Delete();
        state.SkipWithError(szMessage);
    } catch (const std::exception& ex) {
        state.SkipWithError(ex.what());
    }
    return false;
}

// Bytes and items of one pass, set as the run's rates.
inline void SetRates(benchmark::State& state, uint64_t nBytes, uint64_t nItems)
{
    state.SetBytesProcessed(static_cast<int64_t>(nBytes) * state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(nItems) * state.iterations());
}

#endif

// The ds_map against std::unordered_map holding the same values: 10^6
// integer keys (as numbers) and 10^6 string keys, each inserted, found and
// deleted. The ds_map hashes every key with CRC-32, compares keys with the ds
// ordering and keeps its 256 bucket chains in insertion order; the standard
// map hashes a double or a std::string. And "DsMutex" taken and given back
// with nothing contending, by the biased thread and the shared way, beside
// std::recursive_mutex in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

namespace {

// Measures insert, find and delete on two maps, and lock pairs on three mutexes. One Keys set,
// built at first use and kept for the whole run, feeds both maps in the same order, and each
// benchmark fetches it before its timed loop. The fills store the index as the value, so a find
// pass over either map adds up to the same sum. Work that belongs to no measured operation, such
// as deleting a map, sits between PauseTiming and ResumeTiming.
constexpr int kKeys = 1000000;

// The raw vectors repeat the keys of the RValue vectors index by index, so both maps see equal
// keys in equal order. The keys are all distinct, which the finds and deletes rely on.
struct Keys {
    std::vector<RValue> numbers;
    std::vector<RValue> strings;  // string values sharing one record each
    std::vector<double> rawNumbers;
    std::vector<std::string> rawStrings;

    Keys() {
        char text[32];
        for (int i = 0; i < kKeys; ++i) {
            // Whole multiples of 7 up to 6,999,993 are exact in a double, so lookups compare equal
            // without rounding.
            double key = static_cast<double>(i) * 7.0;
            numbers.push_back(RValue_MakeReal(key));
            rawNumbers.push_back(key);
            // The longest text is "key_999999", 11 bytes with its terminator, well within the
            // buffer.
            snprintf(text, sizeof text, "key_%d", i);
            RValue s;
            s.flags = 0;
            RValue_CreateString(&s, text);
            strings.push_back(s);
            rawStrings.push_back(text);
        }
    }
};

const Keys& TheKeys() {
    static Keys* keys = new Keys;
    return *keys;
}

// Takes the benchmark argument as a bool, so 0 picks the numbers and 1 the strings.
const std::vector<RValue>& DsKeys(bool strings) { return strings ? TheKeys().strings : TheKeys().numbers; }

void FillDs(CDS_Map& map, const std::vector<RValue>& keys) {
    for (int i = 0; i < kKeys; ++i) {
        RValue v = RValue_MakeReal(i);
        map.Add(&keys[i], &v);
    }
}

template <class Key>
using StdMap = std::unordered_map<Key, RValue>;

template <class Key>
void FillStd(StdMap<Key>& map, const std::vector<Key>& keys) {
    // Nothing is reserved beforehand, so the insert time includes the rehashing as the map grows.
    for (int i = 0; i < kKeys; ++i) map.emplace(keys[i], RValue_MakeReal(i));
}

// Declared without a body: only the two key types specialised below can be used.
template <class Key>
const std::vector<Key>& StdKeys();
template <>
const std::vector<double>& StdKeys<double>() { return TheKeys().rawNumbers; }
template <>
const std::vector<std::string>& StdKeys<std::string>() { return TheKeys().rawStrings; }

// ---- ds_map ------------------------------------------------------------------------------

void BM_DsMapInsert(benchmark::State& state) {
    const auto& keys = DsKeys(state.range(0));
    for (auto _ : state) {
        auto* map = new CDS_Map();
        FillDs(*map, keys);
        // The insert time covers creating and filling the map, but not freeing a million entries.
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_DsMapFind(benchmark::State& state) {
    const auto& keys = DsKeys(state.range(0));
    CDS_Map map;
    FillDs(map, keys);
    for (auto _ : state) {
        double sum = 0;
        // The result is used without a null check, which holds only because FillDs put in every
        // key. The sum, 499,999,500,000 for indices 0 to 999,999, goes to DoNotOptimize so the
        // lookups can't be dropped.
        for (const RValue& k : keys) sum += map.Find(&k)->value.real;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_DsMapDelete(benchmark::State& state) {
    const auto& keys = DsKeys(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto* map = new CDS_Map();
        // A pass empties the map, so each iteration needs a full new one, filled while the timer
        // is paused. Keys are then deleted in the order they went in.
        FillDs(*map, keys);
        state.ResumeTiming();
        for (const RValue& k : keys) map->Delete(&k);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// ---- std::unordered_map ----------------------------------------------------------------------

template <class Key>
void BM_StdInsert(benchmark::State& state) {
    const auto& keys = StdKeys<Key>();
    for (auto _ : state) {
        auto* map = new StdMap<Key>();
        FillStd(*map, keys);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Key>
void BM_StdFind(benchmark::State& state) {
    const auto& keys = StdKeys<Key>();
    StdMap<Key> map;
    FillStd(map, keys);
    for (auto _ : state) {
        double sum = 0;
        // find would return end() for a missing key, which must not be dereferenced; FillStd has
        // inserted them all.
        for (const Key& k : keys) sum += map.find(k)->second.real;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Key>
void BM_StdDelete(benchmark::State& state) {
    const auto& keys = StdKeys<Key>();
    for (auto _ : state) {
        state.PauseTiming();
        auto* map = new StdMap<Key>();
        FillStd(*map, keys);
        state.ResumeTiming();
        for (const Key& k : keys) map->erase(k);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// ---- "DsMutex" ----------------------------------------------------------------------------------

// Nanoseconds per lock and unlock around one store, over n pairs.
template <class Mutex>
double PairNs(Mutex& mutex, int n, int64_t* guarded) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        mutex.lock();
        ++*guarded;
        mutex.unlock();
        // Makes the compiler write the counter out in each round, so the loop can't be folded into
        // a single addition.
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

// The two ways of "DsMutex" under the standard names.
struct DsMutexPair {
    // A reference, so the wrapper works on the caller's mutex and keeps its bias.
    DsMutex& m;
    void lock() { m.Lock(); }
    void unlock() { m.Unlock(); }
};

void BM_DsMutexUncontended(benchmark::State& state) {
    // constinit makes the compiler reject any initialisation at run time, and the statics keep
    // their state between calls of this function.
    static constinit DsMutex biased, shared;
    // Must run on the thread that does the timed locking, since the bias belongs to the calling
    // thread.
    biased.BiasToThisThread();  // `shared` has no biased thread
    DsMutexPair biasedWay{biased}, sharedWay{shared};
    std::recursive_mutex yardstick;
    constexpr int kPairs = 1000000;
    int64_t guarded = 0;
    double biasedNs = 0, sharedNs = 0, stdNs = 0;
    for (auto _ : state) {
        // The three take turns within each iteration, so a slow drift in machine speed falls on
        // all of them.
        biasedNs += PairNs(biasedWay, kPairs, &guarded);
        sharedNs += PairNs(sharedWay, kPairs, &guarded);
        stdNs += PairNs(yardstick, kPairs, &guarded);
    }
    benchmark::DoNotOptimize(guarded);
    const auto runs = static_cast<double>(state.iterations());
    // PairNs has already divided by the pairs, so only the iterations remain: 5 runs adding up to
    // 100 ns give 20 ns per pair.
    state.counters["biased_ns"] = biasedNs / runs;
    state.counters["shared_ns"] = sharedNs / runs;
    state.counters["std_ns"] = stdNs / runs;
    state.counters["biased/std"] = biasedNs / stdNs;
    // Tells whether the lock is still biased to this thread after the runs; with 0, biased_ns
    // can't be read as the biased way alone.
    state.counters["biased_here"] = biased.BiasedHere() ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_DsMutexUncontended)->Unit(benchmark::kMillisecond);
// Argument 0: integer keys, 1: string keys.
BENCHMARK(BM_DsMapInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Registration order is run order, so each standard map row prints right after the ds_map rows for
// the same operation.
BENCHMARK(BM_StdInsert<double>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdInsert<std::string>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsMapFind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdFind<double>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdFind<std::string>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsMapDelete)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdDelete<double>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdDelete<std::string>)->Unit(benchmark::kMillisecond);

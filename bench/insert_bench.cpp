// InsertElement as a reader calls it: elements in ascending order, here
// 1,010,100 of them across nested sequences (100 sequences of 100 items of
// 100 elements), and single levels of growing size, which must cost the
// same per element whatever their size. Reports time and heap per element.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>

#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace {

// Both benchmarks fill a new VDicomDS in each iteration and read the heap before and after, so the
// heap figure is the growth caused by the insertions. Creating, measuring and deleting the set
// happen with the timer paused. Report turns the element count and the heap growth of the last
// iteration into the counters.
constexpr unsigned short kSQ = DICOM_VR_CODE('S', 'Q');
constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');
constexpr uint32_t kItem = DICOM_TAG(0xFFFE, 0xE000);

// Counts what malloc has handed out, its own rounding included, not the sum of the sizes asked
// for.
size_t HeapInUse() { return mallinfo2().uordblks; }

// Linux gives ru_maxrss in KiB. It is a high-water mark of the process, so a later benchmark shows
// at least the peak of an earlier one.
double PeakRssBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void Report(benchmark::State &state, double elements, double heapBytes) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * elements));
    state.counters["elements"] = elements;
    // The rate is elements * iterations / time, and kInvert turns it into seconds per element:
    // 1,010,100 elements in 0.5 s give about 495 ns.
    state.counters["time_per_element"] =
        benchmark::Counter(elements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["heap_bytes_per_element"] = heapBytes / elements;
    state.counters["peak_rss_MiB"] = PeakRssBytes() / (1024.0 * 1024.0);
}

void BM_InsertNestedAscending(benchmark::State &state) {
    const uint32_t fanOut = static_cast<uint32_t>(state.range(0));
    double elements = 0;
    double heapBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *ds = new VDicomDS();
        // Read after the constructor, so the blocks of an empty set do not count.
        size_t before = HeapInUse();
        uint64_t count = 0;
        state.ResumeTiming();
        for (uint32_t s = 0; s < fanOut; ++s) {
            _DICOMELEMENT *sequence = ds->InsertElement(nullptr, 0, DICOM_TAG(0x0011, 0x1000 + s), kSQ, 1, 0);
            ++count;
            for (uint32_t i = 0; i < fanOut; ++i) {
                // All items share one tag, which cannot order them, so DICOM_APPEND asks for the
                // end.
                _DICOMELEMENT *item = ds->InsertElement(sequence, 1, kItem, 0, 1, DICOM_APPEND);
                ++count;
                for (uint32_t e = 0; e < fanOut; ++e) {
                    benchmark::DoNotOptimize(ds->InsertElement(item, 1, DICOM_TAG(0x0013, 0x1000 + e), kUS, 0, 0));
                    ++count;
                }
            }
        }
        // The heap must be read before the delete, and both stay off the clock.
        state.PauseTiming();
        elements = static_cast<double>(count);
        heapBytes = static_cast<double>(HeapInUse() - before);
        delete ds;
        state.ResumeTiming();
    }
    Report(state, elements, heapBytes);
}
BENCHMARK(BM_InsertNestedAscending)->Arg(100)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Index 65534 gives (0009,FFFF) and 65535 moves on to (000B,0001), so tags keep ascending across
// groups.
void BM_InsertOneLevelAscending(benchmark::State &state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    double heapBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *ds = new VDicomDS();
        size_t before = HeapInUse();
        state.ResumeTiming();
        // Ascending tags over odd groups, element numbers 1 to FFFF.
        for (uint32_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(
                ds->InsertElement(nullptr, 0, DICOM_TAG(0x0009 + 2 * (i / 0xFFFF), 1 + i % 0xFFFF), kUS, 0, 0));
        state.PauseTiming();
        heapBytes = static_cast<double>(HeapInUse() - before);
        delete ds;
        state.ResumeTiming();
    }
    Report(state, n, heapBytes);
}
BENCHMARK(BM_InsertOneLevelAscending)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace

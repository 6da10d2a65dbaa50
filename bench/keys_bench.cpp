// Directory record keys as a DICOMDIR is filled: a patient with one study
// and one series that holds a growing number of image keys, then one walk
// over all keys in depth-first order. Every key operation resolves links
// over all records once, so the time per key grows with the record count;
// the figure to watch is how fast.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "vdicom/dataset.h"

namespace {

void BM_InsertImageKeys(benchmark::State &state) {
    const int64_t images = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto *ds = new VDicomDS();
        _DICOMELEMENT *series = ds->InsertKey(ds->InsertKey(ds->InsertKey(nullptr, "PATIENT", 0), "STUDY", 0),
                                              "SERIES", 0);
        state.ResumeTiming();
        for (int64_t i = 0; i < images; ++i) benchmark::DoNotOptimize(ds->InsertKey(series, "IMAGE", 0));
        state.PauseTiming();
        delete ds;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * images);
}
BENCHMARK(BM_InsertImageKeys)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_WalkKeys(benchmark::State &state) {
    const int64_t images = state.range(0);
    VDicomDS ds;
    _DICOMELEMENT *series =
        ds.InsertKey(ds.InsertKey(ds.InsertKey(nullptr, "PATIENT", 0), "STUDY", 0), "SERIES", 0);
    for (int64_t i = 0; i < images; ++i) ds.InsertKey(series, "IMAGE", 0);
    for (auto _ : state) {
        int64_t n = 0;
        for (_DICOMELEMENT *k = ds.GetFirstKey(nullptr, 0); k; k = ds.GetNextKey(k, 0)) ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * (images + 3));
}
BENCHMARK(BM_WalkKeys)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

// VDicomTag::Find over a million tags as a reader meets them (mostly
// dictionary tags, some overlay groups, some private and unknown tags):
// the indexed lookup against a walk of the list with the same rule.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vdicom/dictionary.h"

namespace {

// Tags builds one fixed list of tags, and both benchmarks look up the whole list in each
// iteration, one with VDicomTag::Find and one with FindByWalk. With a million lookups per
// iteration, a time in milliseconds reads directly as nanoseconds per lookup.
constexpr size_t kTags = 1000000;

const std::vector<uint32_t> &Tags() {
    static const std::vector<uint32_t> tags = [] {
        std::vector<_DICOMTAG *> records;
        // Only records with a full mask are kept, because only their code is a complete tag by
        // itself.
        for (_DICOMTAG *r = VDicomTag::GetFirst(); r; r = VDicomTag::GetNext(r))
            if (r->mask == 0xFFFFFFFFu) records.push_back(r);
        std::mt19937 random(42);
        std::vector<uint32_t> out;
        out.reserve(kTags);
        for (size_t i = 0; i < kTags; ++i) {
            uint32_t pick = random() % 100;
            if (pick < 90) out.push_back(records[random() % records.size()]->code);
            else if (pick < 95) out.push_back(DICOM_TAG(0x6000 + 2 * (random() % 16), 0x0010 + random() % 3));
            else out.push_back(DICOM_TAG(0x0009 + 2 * (random() % 8), random() % 0x1100));
        }
        return out;
    }();
    return tags;
}

_DICOMTAG *FindByWalk(uint32_t tag) {
    for (_DICOMTAG *r = VDicomTag::GetFirst(); r; r = VDicomTag::GetNext(r)) {
        if ((tag & r->mask) != r->code) continue;
        // A mask without bit 16 covers even groups only: with mask FF00FFFF and code 60000010, tag
        // 60020010 matches, but 60010010 is passed over.
        if ((r->mask & 0x00010000u) || !(tag & 0x00010000u)) return r;
    }
    return nullptr;
}

void BM_FindIndexed(benchmark::State &state) {
    // Fetched before the loop, so building the list is not timed.
    const auto &tags = Tags();
    for (auto _ : state)
        for (uint32_t tag : tags) benchmark::DoNotOptimize(VDicomTag::Find(tag));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tags.size()));
}
BENCHMARK(BM_FindIndexed)->Unit(benchmark::kMillisecond);

void BM_FindByWalk(benchmark::State &state) {
    const auto &tags = Tags();
    for (auto _ : state)
        for (uint32_t tag : tags) benchmark::DoNotOptimize(FindByWalk(tag));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tags.size()));
}
BENCHMARK(BM_FindByWalk)->Unit(benchmark::kMillisecond);

}  // namespace

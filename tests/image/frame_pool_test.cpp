// The pool that decodes and encodes runs of frames: every index of every run
// runs once, and what the workers wrote is seen by the caller after Wait
// (run under ThreadSanitizer, a missing hand-over shows as a race).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "image/frame_decoder.h"

using vdicom::detail::FramePool;

namespace {

struct Tally {
    std::vector<uint32_t> hits;  // written without atomics: Wait must order them
    uint32_t run = 0;
};

void Mark(uint32_t index, void *context) {
    Tally &t = *static_cast<Tally *>(context);
    t.hits[index] += t.run + 1;
}

}  // namespace

TEST(FramePool, EveryIndexOfEveryRunOnce) {
    for (unsigned workers : {0u, 1u, 3u, 8u}) {
        FramePool pool(workers);
        // Runs shorter and longer than the pool, an empty run, and runs
        // started right after the last one ended, while late workers may
        // still be waking for it.
        for (uint32_t run = 0; run < 200; ++run) {
            const uint32_t count = run % 7 == 3 ? 0 : (run * 5) % 23 + 1;
            Tally tally;
            tally.hits.assign(count, 0);
            tally.run = run;
            pool.Start(count, Mark, &tally);
            pool.Wait();
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(tally.hits[i], run + 1) << "workers " << workers << " run " << run << " index " << i;
        }
    }
}

// The caller reads the next run between Start and Wait; the buffers it
// writes then are not the ones the workers read.
TEST(FramePool, CallerWorksBetweenStartAndWait) {
    FramePool pool(4);
    std::vector<uint32_t> buffers[2];
    buffers[0].assign(16, 1);
    std::atomic<uint64_t> sum{0};
    struct Context {
        const std::vector<uint32_t> *input;
        std::atomic<uint64_t> *sum;
    };
    auto add = [](uint32_t i, void *c) {
        Context &x = *static_cast<Context *>(c);
        *x.sum += (*x.input)[i];
    };
    for (uint32_t k = 0; k < 100; ++k) {
        Context context{&buffers[k % 2], &sum};
        pool.Start(16, add, &context);
        buffers[(k + 1) % 2].assign(16, k + 2);
        pool.Wait();
    }
    uint64_t expected = 0;
    for (uint32_t k = 0; k < 100; ++k) expected += 16ull * (k + 1);
    EXPECT_EQ(sum.load(), expected);
}

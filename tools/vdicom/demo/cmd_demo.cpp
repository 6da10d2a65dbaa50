// A tour of the library on built-in data. Every subsystem contributes a
// section (demo_*.cpp), so the tour grows with the library.
#include <algorithm>
#include <cstdio>

#include "command.h"
#include "vdicom/frame.h"

namespace tool {
namespace {

constexpr int kMaxSections = 64;
// Holds the pointers as given, not copies, so a registered section has to stay alive for as long
// as the tour can run.
const DemoSection *g_sections[kMaxSections];
int g_sectionCount = 0;

}  // namespace

void RegisterDemoSection(const DemoSection *section) {
    if (g_sectionCount < kMaxSections) g_sections[g_sectionCount++] = section;
}

const DemoSection *const *AllDemoSections(int *count) {
    // Sorting here, in place and on each call, means registration order does not matter: sections
    // with orders 30, 10 and 15 come out as 10, 15, 30. Equal orders have no guaranteed sequence,
    // since std::sort is not stable.
    std::sort(g_sections, g_sections + g_sectionCount,
              [](const DemoSection *a, const DemoSection *b) { return a->order < b->order; });
    *count = g_sectionCount;
    return g_sections;
}

}  // namespace tool

namespace {

int Run(int argc, char **argv) {
    (void)argc;
    (void)argv;
    std::printf("vdicom %s\n", V_DicomGetVersion());
    int count = 0;
    const tool::DemoSection *const *sections = tool::AllDemoSections(&count);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        std::printf("\n== %s ==\n", sections[i]->title);
        // A failing section does not end the tour; the rest still run, and the command then
        // returns 1.
        if (sections[i]->run() != 0) {
            std::fprintf(stderr, "vdicom demo: section '%s' failed\n", sections[i]->title);
            failed = 1;
        }
    }
    return failed;
}

const tool::Command kDemo{"demo", "", "show what the library does, on built-in data", Run, ""};

}  // namespace

VDICOM_REGISTER_COMMAND(kDemo);

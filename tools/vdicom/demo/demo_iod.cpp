/*
 * Counts the IOD classes by walking them, then lists the modules of class 1 with their usage; it
 * fails only when that class is not found.
 */
#include <cstdio>

#include "command.h"
#include "vdicom/dictionary.h"

namespace {

int Run() {
    uint32_t classes = 0;
    for (_DICOMIOD *c = V_DicomGetFirstIOD(nullptr, 1); c; c = V_DicomGetNextIOD(c, 1)) ++classes;
    std::printf("IOD classes: %u\n", static_cast<unsigned>(classes));
    _DICOMIOD *ct = V_DicomFindClassIOD(1);
    if (!ct) return 1;
    static const char *const kUsage[] = {"mandatory", "conditional", "user option"};
    std::printf("  class 1 \"%s\" (%s) has %u modules:\n", ct->name, ct->description,
                static_cast<unsigned>(V_DicomGetCountModuleIOD(1)));
    // The index runs from 0 until the lookup returns null, so no count is needed; a usage above 2
    // prints "?" instead of reading past kUsage.
    for (uint32_t i = 0; _DICOMIOD *m = V_DicomFindIndexModuleIOD(1, i); ++i)
        std::printf("    %3u %-28s %s\n", static_cast<unsigned>(m->code), m->name,
                    m->usage < 3 ? kUsage[m->usage] : "?");
    return 0;
}

const tool::DemoSection kSection{20, "IOD classes and modules", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);

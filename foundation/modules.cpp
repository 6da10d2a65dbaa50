/*
 * Keeps one fixed slot per built-in module, holding its name, its table of functions and an off
 * switch. Provide fills a slot, Open hands out its table, and Find searches that table by exact,
 * case-sensitive name. An id outside the slot array yields null or false, or is ignored.
 */
#include "foundation/modules.h"

#include <cstring>

namespace vdicom::modules {
namespace {

struct Slot {
    const char *name;
    const Table *table;
    bool disabled;
};

// Constant-initialised: a module may provide its table from a static
// constructor of any file, whatever order those run in.
Slot g_slots[kModuleCount] = {
    {"compressed-format filter", nullptr, false},
    {"image processing library", nullptr, false},
    {"JPEG 2000 filter", nullptr, false},
    {"annotation library", nullptr, false},
};

}  // namespace

const char *Name(ModuleId id) { return id < kModuleCount ? g_slots[id].name : nullptr; }

void Provide(ModuleId id, const Table *table) {
    if (id < kModuleCount) g_slots[id].table = table;
}

bool SetEnabled(ModuleId id, bool enabled) {
    if (id >= kModuleCount) return false;
    bool previous = !g_slots[id].disabled;
    // Only the flag changes and the table stays in the slot, so switching a module back on lets
    // Open return it without another Provide.
    g_slots[id].disabled = !enabled;
    return previous;
}

bool IsEnabled(ModuleId id) { return id < kModuleCount && !g_slots[id].disabled; }

const Table *Open(ModuleId id) {
    if (id >= kModuleCount || g_slots[id].disabled) return nullptr;
    return g_slots[id].table;
}

Function Find(const Table *table, const char *name) {
    if (!table || !name) return nullptr;
    for (uint32_t i = 0; i < table->count; ++i)
        if (table->exports[i].name && std::strcmp(table->exports[i].name, name) == 0) return table->exports[i].function;
    return nullptr;
}

}  // namespace vdicom::modules

// Serialised annotation data from a file: every page loads or is refused,
// and what loads saves again and loads to the same number of objects. The
// seed corpus/annotation_load_fuzz/every_type.vann is what the library wrote
// for two pages holding one object of every type with every field set.
#include <cstddef>
#include <cstdint>

#include "vdicom/annotation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return 0;
    uint32_t pages = 0;
    if (!V_AnnCountPagesMemory(data, static_cast<uint32_t>(size), &pages)) pages = 1;
    for (int32_t p = 0; p < static_cast<int32_t>(pages) && p < 8; ++p) {
        _LOADFILEOPTION options{sizeof(_LOADFILEOPTION), p};
        _ANNOBJECT *page = nullptr;
        if (!V_AnnLoadMemory(data, static_cast<uint32_t>(size), &page, &options)) continue;
        uint32_t count = 0;
        V_AnnGetCount(page, &count);
        for (uint32_t i = 0; i < count; ++i) {
            _ANNOBJECT *o = V_AnnGetChild(page, i);
            int n = 0, type = 0;
            double rect[4];
            V_AnnGetType(o, &type);
            V_AnnGetPointCount(o, &n);
            V_AnnGetRect(o, rect, 0);
        }
        VANNMEMORY block = 0;
        uint32_t length = 0;
        if (V_AnnSaveMemory(page, ANN_SAVE_NEW, 0, &block, &length, nullptr)) {
            _ANNOBJECT *again = nullptr;
            if (!V_AnnLoadMemory(V_AnnMemoryData(block), length, &again, nullptr)) __builtin_trap();
            uint32_t count2 = 0;
            V_AnnGetCount(again, &count2);
            if (count2 != count) __builtin_trap();
            V_AnnDestroy(again);
            uint32_t left = 0;
            V_AnnDeletePageMemory(block, &left, 0);
        }
        V_AnnMemoryFree(block);
        V_AnnDestroy(page);
    }
    return 0;
}

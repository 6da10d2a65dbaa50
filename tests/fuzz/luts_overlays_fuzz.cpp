// libFuzzer target over the LUTs, windows, palettes and overlays of a data
// set read from memory: every getter with buffers of exactly the size the
// descriptors announce, guarded so that a write past them traps, and every
// overlay frame as a bitmap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vdicom/dataset.h"

namespace {

constexpr uint16_t kGuard = 0xA5A5;

// Calls get with a buffer of entries words and a guard word behind it.
template <class Get>
void Guarded(uint32_t entries, Get get) {
    if (!entries || entries > 65536) return;
    std::vector<uint16_t> buffer(entries + 1, kGuard);
    get(buffer.data(), entries);
    if (buffer[entries] != kGuard) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1u << 20) return 0;
    static VDicomDS ds;
    std::vector<unsigned char> copy(data, data + size);
    if (ds.LoadDSMemory(copy.data(), static_cast<uint32_t>(copy.size()), 0) != DICOM_RESULT_SUCCESS) return 0;
    DICOMMLUTATTRIBS m;
    if (!ds.GetModalityLUTAttributes(&m, sizeof m, 0) && m.sequenceFlag)
        Guarded(m.descriptor.entries, [&](uint16_t *b, uint32_t n) { ds.GetModalityLUTData(b, n, 0); });
    uint32_t count = 0;
    ds.GetWindowCount(&count);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        DICOMWINDOWATTRIBS w;
        ds.GetWindow(i, &w, sizeof w, 0);
    }
    ds.GetVOILUTCount(&count);
    for (uint32_t i = 0; i < count && i < 16; ++i) {
        DICOMVOILUTATTRIBS v;
        if (ds.GetVOILUT(i, &v, sizeof v, 0)) continue;
        Guarded(v.descriptor.entries, [&](uint16_t *b, uint32_t n) { ds.GetVOILUTData(i, b, n, 0); });
    }
    DICOMPALCOLORLUTATTRIBS p;
    if (!ds.GetPaletteColorLUTAttributes(&p, sizeof p, 0)) {
        const DICOMLUTDESCRIPTOR *d[3] = {&p.red, &p.green, &p.blue};
        for (uint32_t c = 0; c < 3; ++c)
            Guarded(d[c]->entries, [&](uint16_t *b, uint32_t n) { ds.GetPaletteColorLUTData(b, n, c, 0); });
    }
    ds.GetOverlayCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
        OVERLAYATTRIBUTES a;
        uint32_t plane = 0;
        if (ds.GetOverlayAttributes(i, &a, sizeof a, nullptr, &plane, 0) || !plane) continue;
        const uint32_t frames = a.frames < 8 ? a.frames : 8;
        VARO_BITMAPLIST *list = VARO_CreateBitmapList();
        if (ds.GetOverlayBitmapList(i, list, 0, frames, 0) == DICOM_RESULT_SUCCESS &&
            VARO_GetBitmapListCount(list) != frames)
            __builtin_trap();
        VARO_DestroyBitmapList(list);
        uint32_t overlayFrame = 0;
        if (!ds.GetOverlayFrameOfImage(i, 3, &overlayFrame) && overlayFrame >= a.frames) __builtin_trap();
    }
    ds.ResetDS();
    return 0;
}

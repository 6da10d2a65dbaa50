// libFuzzer target over the image attributes of whatever Pixel Data a data
// set read from memory holds: the image record, frame count and location,
// and the bytes of each frame, which must never exceed what was reported.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vdicom/dataset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1u << 20) return 0;
    static VDicomDS ds;
    std::vector<unsigned char> copy(data, data + size);
    if (ds.LoadDSMemory(copy.data(), static_cast<uint32_t>(copy.size()), 0) != DICOM_RESULT_SUCCESS) return 0;
    const uint32_t total = ds.GetCountImage(nullptr);
    uint32_t sum = 0;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1)) {
        if (e->tag != 0x7FE00010u) continue;
        _DICOMIMAGE image;
        ds.GetInfoImage(e, &image, 0);
        const uint32_t frames = ds.GetCountImage(e);
        sum += frames;
        for (uint32_t f = 0; f < frames && f < 64; ++f) {
            _DICOMFRAMELOCATION where;
            ds.GetFrameLocation(e, f, &where);
            uint32_t reported = 0;
            if (ds.GetFrameBinaryData(e, static_cast<int>(f), nullptr, &reported) != DICOM_RESULT_SUCCESS) continue;
            if (reported > (1u << 22)) continue;
            std::vector<unsigned char> bytes(reported + 1, 0xA5);
            uint32_t got = reported;
            if (ds.GetFrameBinaryData(e, static_cast<int>(f), bytes.data(), &got) != DICOM_RESULT_SUCCESS) continue;
            if (got > reported || bytes[reported] != 0xA5) __builtin_trap();
        }
    }
    if (sum != total) __builtin_trap();
    ds.ResetDS();
    return 0;
}

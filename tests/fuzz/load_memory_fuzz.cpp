// libFuzzer target over reading a data set from memory. Besides not
// crashing, leaking or reading out of bounds, every element of a set that
// loads must have a readable value, and a failed load must leave the set
// empty.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vdicom/dataset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1u << 20) return 0;
    // One set for every input: each load resets it, and its temporary file
    // (which deflated bodies are inflated into) is made once.
    static VDicomDS ds;
    std::vector<unsigned char> copy(data, data + size);
    for (unsigned short flags : {0, DICOM_DS_VALUES_COPIED | DICOM_DS_RECORD_OFFSETS}) {
        unsigned short result = ds.LoadDSMemory(copy.data(), static_cast<uint32_t>(copy.size()), flags);
        if (result != DICOM_RESULT_SUCCESS) {
            if (ds.GetFirstElement(nullptr, 0, 1)) __builtin_trap();
            continue;
        }
        unsigned char buffer[64];
        for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1)) {
            if (e->length == DICOM_UNDEFINED_LENGTH || e->length == 0) continue;
            // The first and the last bytes: every segment must hold them.
            uint32_t n = e->length < sizeof buffer ? e->length : static_cast<uint32_t>(sizeof buffer);
            if (!ds.GetBinaryValue(e, buffer, 0, n)) __builtin_trap();
            if (!ds.GetBinaryValue(e, buffer, e->length - n, n)) __builtin_trap();
        }
        unsigned short encoding = 0, compression = 0;
        ds.GetTS(&encoding, &compression);
    }
    ds.ResetDS();
    return 0;
}

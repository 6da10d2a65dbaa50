// What an image insert may change in a data set, taken before it starts so
// that a failure puts the set back as it was: the image-related elements
// at the top level and at the level of each Pixel Data element, and the
// content of each Pixel Data element (outside icons). Values are kept as
// their segment lists, which stay valid because the temporary file only
// grows while the insert runs; nothing is copied.
#pragma once

#include <cstdint>
#include <vector>

#include "vdicom/dataset.h"

namespace vdicom::detail {

struct SavedElement {
    _DICOMELEMENT *node;
    uint32_t tag;
    unsigned short vr;
    bool nested;  // a sequence, an item or encapsulated pixel data
    uint32_t offset;
    uint32_t length;
    std::vector<VDicomFile *> files;
    std::vector<uint32_t> positions, lengths;
    std::vector<SavedElement> children;
};

class InsertSnapshot {
public:
    explicit InsertSnapshot(VDicomDS &ds) : m_ds(ds) {}
    // false when memory is short.
    bool Take();
    // Puts back every element taken and deletes what was added; Pixel Data
    // elements keep their handles.
    void Restore();

    // The tags an insert touches: the transfer syntax, the image pixel and
    // presentation groups, overlays, the multi-frame vectors, pixel data
    // beside the Pixel Data element.
    static bool Covers(uint32_t tag);

private:
    struct Level {
        _DICOMELEMENT *parent;  // the item that holds the level, null for the top
        std::vector<SavedElement> elements;
    };
    void RestoreLevel(const Level &level);
    void RestorePixelData(const SavedElement &saved);

    VDicomDS &m_ds;
    std::vector<Level> m_levels;
    std::vector<SavedElement> m_pixelData;
};

// True for a Pixel Data element of an icon (PS3.3 F.7: inside the Icon
// Image Sequence).
bool IsIconPixelData(VDicomDS &ds, _DICOMELEMENT *element);

}  // namespace vdicom::detail

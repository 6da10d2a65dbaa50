// The annotation library's object model, shared by its object calls and
// its serialised form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vdicom/annotation.h"

struct _ANNOBJECT {
    int type = 0;
    std::vector<_ANNPOINT> points;
    bool hasRect = false;
    double rect[4] = {0, 0, 0, 0};
    std::string text;
    uint32_t fillMode = ANN_FILL_NONE;
    uint32_t lineColor = 0x00FFFFFF;
    uint32_t fillColor = 0x00FFFFFF;
    double lineWidth = 1.0;
    std::string fontName;
    double fontHeight = ANN_FONT_CELL_HEIGHT;
    std::string layer;
    std::vector<_ANNOBJECT *> children;  // pages only
    _ANNOBJECT *parent = nullptr;
};

namespace vdicom::annotation {

bool IsKnownType(int type);
// A new object of a known type, or null (unknown type, no memory).
_ANNOBJECT *NewObject(int type);
void DeleteObject(_ANNOBJECT *object);
// Records a shorter length for a block whose data shrank in place.
void ShrinkMemory(VANNMEMORY block, uint32_t length);

}  // namespace vdicom::annotation

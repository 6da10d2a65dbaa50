// Annotation objects, pages, movable memory blocks and text metrics.
#include "platform/annotation/objects.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/kernel/memory.h"

using namespace vdicom::annotation;

namespace vdicom::annotation {

// NewObject refuses a type not listed here, and ReadPage silently skips stored objects of such a
// type. A new ANN_TYPE value therefore needs its case here before it can be created or loaded.
bool IsKnownType(int type) {
    switch (type) {
    case ANN_TYPE_PAGE: case ANN_TYPE_LINE: case ANN_TYPE_ELLIPSE: case ANN_TYPE_FREEHAND: case ANN_TYPE_ARROW:
    case ANN_TYPE_POLYGON: case ANN_TYPE_POLYLINE: case ANN_TYPE_RECTANGLE: case ANN_TYPE_TEXT: case ANN_TYPE_POINT:
    case ANN_TYPE_FREEHAND_CLOSED: case ANN_TYPE_CURVE: case ANN_TYPE_CLOSED_CURVE: case ANN_TYPE_TEXT_POINTER:
        return true;
    default:
        return false;
    }
}

// The object starts with no parent, so it belongs to the caller until V_AnnAppend hands it to a
// page.
_ANNOBJECT *NewObject(int type) {
    if (!IsKnownType(type)) return nullptr;
    _ANNOBJECT *object = new (std::nothrow) _ANNOBJECT;
    if (object) object->type = type;
    return object;
}

// Does not unlink the object from its own page; V_AnnDestroy does that first. Null is accepted,
// which ReadPage relies on when NewObject has failed.
void DeleteObject(_ANNOBJECT *object) {
    if (!object) return;
    // Pages hold objects only, never pages: one level to free.
    for (_ANNOBJECT *child : object->children) delete child;
    delete object;
}

}  // namespace vdicom::annotation

namespace {

// Sits directly in front of the data in the same allocation. A VANNMEMORY handle is the address of
// this header, so the data starts 8 bytes after the handle.
struct BlockHeader {
    uint32_t length;
    uint32_t reserved;
};

BlockHeader *Header(VANNMEMORY block) { return reinterpret_cast<BlockHeader *>(block); }

}  // namespace

namespace vdicom::annotation {
// Only the recorded length changes; the allocation stays as it is and a longer length is ignored.
// V_AnnMemoryLength then reports the shorter data while V_AnnMemoryFree still releases the whole
// block.
void ShrinkMemory(VANNMEMORY block, uint32_t length) {
    if (block && length <= Header(block)->length) Header(block)->length = length;
}
}  // namespace vdicom::annotation

extern "C" {

VDICOM_API VANNMEMORY V_AnnMemoryAlloc(uint32_t length) {
    // Keeps header plus data within 32 bits: with the 8-byte header the largest accepted length is
    // 4294967287. Without this the cast below would wrap to a tiny allocation.
    if (length > std::numeric_limits<uint32_t>::max() - sizeof(BlockHeader)) return 0;
    void *raw = vdicom::kernel::MemAlloc2(1, static_cast<uint32_t>(sizeof(BlockHeader) + length));
    if (!raw) return 0;
    // Assemble counts on zeroed data: it leaves the padding byte at the end of an odd-sized result
    // unwritten.
    std::memset(raw, 0, sizeof(BlockHeader) + length);
    static_cast<BlockHeader *>(raw)->length = length;
    return reinterpret_cast<VANNMEMORY>(raw);
}

VDICOM_API unsigned char *V_AnnMemoryData(VANNMEMORY block) {
    return block ? reinterpret_cast<unsigned char *>(Header(block) + 1) : nullptr;
}

VDICOM_API uint32_t V_AnnMemoryLength(VANNMEMORY block) { return block ? Header(block)->length : 0; }

VDICOM_API void V_AnnMemoryFree(VANNMEMORY block) {
    if (block) vdicom::kernel::MemFree2(reinterpret_cast<void *>(block));
}

VDICOM_API int V_AnnCreate(int type, _ANNOBJECT **object) {
    if (!object) return 0;
    *object = NewObject(type);
    return *object ? 1 : 0;
}

// Destroying a page also destroys its children, so pointers obtained from V_AnnGetChild or passed
// to V_AnnAppend die with it.
VDICOM_API int V_AnnDestroy(_ANNOBJECT *object) {
    if (!object) return 0;
    if (_ANNOBJECT *page = object->parent) {
        auto &c = page->children;
        // The page must forget the object before it is freed, or the page would later delete it a
        // second time.
        c.erase(std::remove(c.begin(), c.end(), object), c.end());
    }
    DeleteObject(object);
    return 1;
}

VDICOM_API int V_AnnGetType(_ANNOBJECT *object, int *type) {
    if (!object || !type) return 0;
    *type = object->type;
    return 1;
}

// On success the page owns the object. Refusing an object that already has a parent keeps it out
// of two child lists, and refusing pages as children keeps the nesting one level deep, as
// DeleteObject assumes.
VDICOM_API int V_AnnAppend(_ANNOBJECT *page, _ANNOBJECT *object) {
    if (!page || !object || page->type != ANN_TYPE_PAGE || object->type == ANN_TYPE_PAGE || object->parent) return 0;
    try {
        page->children.push_back(object);
    } catch (...) {
        return 0;
    }
    // Set only once the list holds the object, so after a failed push_back the caller still owns
    // it.
    object->parent = page;
    return 1;
}

VDICOM_API int V_AnnGetCount(_ANNOBJECT *page, uint32_t *count) {
    if (!page || !count) return 0;
    *count = static_cast<uint32_t>(page->children.size());
    return 1;
}

// The pointer is borrowed: the page still owns the child.
VDICOM_API _ANNOBJECT *V_AnnGetChild(_ANNOBJECT *page, uint32_t index) {
    return page && index < page->children.size() ? page->children[index] : nullptr;
}

VDICOM_API int V_AnnGetPointCount(_ANNOBJECT *object, int *count) {
    if (!object || !count) return 0;
    *count = static_cast<int>(object->points.size());
    return 1;
}

// The caller provides room for as many points as V_AnnGetPointCount reports. A null buffer is fine
// when there are none.
VDICOM_API int V_AnnGetPoints(_ANNOBJECT *object, _ANNPOINT *points) {
    if (!object || (!points && !object->points.empty())) return 0;
    std::copy(object->points.begin(), object->points.end(), points);
    return 1;
}

// Replaces all earlier points with copies; a count of 0 clears them, and then the pointer may be
// null.
VDICOM_API int V_AnnSetPoints(_ANNOBJECT *object, const _ANNPOINT *points, int count) {
    if (!object || count < 0 || (count && !points)) return 0;
    try {
        object->points.assign(points, points + count);
    } catch (...) {
        return 0;
    }
    return 1;
}

VDICOM_API int V_AnnGetRect(_ANNOBJECT *object, double *rect, int) {
    if (!object || !rect) return 0;
    // A rectangle that was set wins over the points, even if the points change later.
    if (object->hasRect) {
        std::copy(object->rect, object->rect + 4, rect);
        return 1;
    }
    // Objects given by points report the box around them.
    if (object->points.empty()) return 0;
    // Starting from the first point rather than from zero keeps the origin out of the box. Points
    // (3,8) and (1,10) give {1, 8, 3, 10}: smallest x and y, then largest x and y.
    rect[0] = rect[2] = object->points[0].x;
    rect[1] = rect[3] = object->points[0].y;
    for (const _ANNPOINT &p : object->points) {
        rect[0] = std::min(rect[0], p.x);
        rect[1] = std::min(rect[1], p.y);
        rect[2] = std::max(rect[2], p.x);
        rect[3] = std::max(rect[3], p.y);
    }
    return 1;
}

VDICOM_API int V_AnnSetRect(_ANNOBJECT *object, const double *rect) {
    if (!object || !rect) return 0;
    std::copy(rect, rect + 4, object->rect);
    object->hasRect = true;
    return 1;
}

VDICOM_API int V_AnnGetFillMode(_ANNOBJECT *object, int *mode) {
    if (!object || !mode) return 0;
    *mode = static_cast<int>(object->fillMode);
    return 1;
}

VDICOM_API int V_AnnSetFillMode(_ANNOBJECT *object, int mode, int) {
    if (!object || (mode != ANN_FILL_NONE && mode != ANN_FILL_SOLID)) return 0;
    object->fillMode = static_cast<uint32_t>(mode);
    return 1;
}

// The length leaves out the terminating null, so the buffer for V_AnnGetText needs one byte more.
VDICOM_API int V_AnnGetTextLen(_ANNOBJECT *object, int *length) {
    if (!object || !length || object->text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return 0;
    *length = static_cast<int>(object->text.size());
    return 1;
}

VDICOM_API int V_AnnGetText(_ANNOBJECT *object, char *buffer) {
    if (!object || !buffer) return 0;
    std::memcpy(buffer, object->text.c_str(), object->text.size() + 1);
    return 1;
}

VDICOM_API int V_AnnSetText(_ANNOBJECT *object, const char *text, int) {
    if (!object || !text) return 0;
    try {
        object->text = text;
    } catch (...) {
        return 0;
    }
    return 1;
}

// The property decides how value is read: a uint32_t for fill mode and colours, a double for line
// width and font height, a null-terminated string for font name and layer. Strings are copied;
// nothing checks that value points to the right type.
VDICOM_API int V_AnnDefine(_ANNOBJECT *object, int property, const void *value) {
    if (!object || !value) return 0;
    try {
        switch (property) {
        case ANN_PROPERTY_FILL_MODE: return V_AnnSetFillMode(object, static_cast<int>(*static_cast<const uint32_t *>(value)), 0);
        // Only the low 24 bits are kept, so 0xFF102030 is stored as 0x102030.
        case ANN_PROPERTY_LINE_COLOR: object->lineColor = *static_cast<const uint32_t *>(value) & 0xFFFFFF; return 1;
        case ANN_PROPERTY_FILL_COLOR: object->fillColor = *static_cast<const uint32_t *>(value) & 0xFFFFFF; return 1;
        case ANN_PROPERTY_LINE_WIDTH: object->lineWidth = *static_cast<const double *>(value); return 1;
        case ANN_PROPERTY_FONT_NAME: object->fontName = static_cast<const char *>(value); return 1;
        case ANN_PROPERTY_FONT_HEIGHT: object->fontHeight = *static_cast<const double *>(value); return 1;
        case ANN_PROPERTY_LAYER: object->layer = static_cast<const char *>(value); return 1;
        default: return 0;
        }
    } catch (...) {
        return 0;
    }
}

// The counterpart of V_AnnDefine, with size giving the buffer's bytes. If the value does not fit,
// the call returns 0 and leaves the buffer untouched.
VDICOM_API int V_AnnQuery(_ANNOBJECT *object, int property, void *value, uint32_t size) {
    if (!object || !value) return 0;
    auto text = [&](const std::string &s) {
        // The terminating null must fit too: a three-letter name needs 4 bytes.
        if (size < s.size() + 1) return 0;
        std::memcpy(value, s.c_str(), s.size() + 1);
        return 1;
    };
    auto word = [&](uint32_t w) {
        if (size < sizeof w) return 0;
        std::memcpy(value, &w, sizeof w);
        return 1;
    };
    auto real = [&](double d) {
        if (size < sizeof d) return 0;
        std::memcpy(value, &d, sizeof d);
        return 1;
    };
    switch (property) {
    case ANN_PROPERTY_FILL_MODE: return word(object->fillMode);
    case ANN_PROPERTY_LINE_COLOR: return word(object->lineColor);
    case ANN_PROPERTY_FILL_COLOR: return word(object->fillColor);
    case ANN_PROPERTY_LINE_WIDTH: return real(object->lineWidth);
    case ANN_PROPERTY_FONT_NAME: return text(object->fontName);
    case ANN_PROPERTY_FONT_HEIGHT: return real(object->fontHeight);
    case ANN_PROPERTY_LAYER: return text(object->layer);
    default: return 0;
    }
}

// Each byte counts as one cell of fixed width, so a character encoded in several bytes measures
// wider, and a line break adds width but no height.
VDICOM_API int V_AnnMeasureText(const char *text, double *width, double *height) {
    if (!text || !width || !height) return 0;
    *width = static_cast<double>(std::strlen(text)) * ANN_FONT_CELL_WIDTH;
    *height = ANN_FONT_CELL_HEIGHT;
    return 1;
}

}  // extern "C"

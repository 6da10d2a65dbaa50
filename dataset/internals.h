// What the files of the data set folder share about a VDicomDS: the node
// layout of elements, the extension block, and access to the set's state
// for the reader, the writer, typed values and value storage.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"

namespace vdicom::detail {

constexpr uint32_t kItemTag = 0xFFFEE000u;
constexpr uint32_t kItemDelimitationTag = 0xFFFEE00Du;
constexpr uint32_t kSequenceDelimitationTag = 0xFFFEE0DDu;
constexpr uint32_t kTrailingPaddingTag = 0xFFFCFFFCu;
constexpr uint32_t kPixelDataTag = 0x7FE00010u;
constexpr uint32_t kNotParsed = 0xFFFFFFFFu;

// An element node carries room for one segment behind the record: a fresh
// element's three one-entry segment arrays point there, so inserting an
// element costs one allocation. Values split into several segments move
// to one separately allocated block holding the three arrays.
struct ElementNode {
    _DICOMELEMENT element;
    VDicomFile *file;
    uint32_t position;
    uint32_t length;
    // The value length its header stated when the element was read (for a
    // sequence or item of defined length, which the tree keeps as
    // undefined); kNotRead for elements made otherwise.
    uint32_t headerLength;
};
constexpr uint32_t kNotRead = 0xFFFFFFFEu;

inline ElementNode *NodeOf(_DICOMELEMENT *element) { return reinterpret_cast<ElementNode *>(element); }
inline _DICOMELEMENT *AsElement(_DICOMLINK *link) { return reinterpret_cast<_DICOMELEMENT *>(link); }

inline bool HasInlineSegments(_DICOMELEMENT *element) {
    return element->segmentFiles == &NodeOf(element)->file;
}

inline void PointAtInlineSegments(_DICOMELEMENT *element) {
    ElementNode *node = NodeOf(element);
    element->segmentFiles = &node->file;
    element->segmentPositions = &node->position;
    element->segmentLengths = &node->length;
}

// Frees the separately allocated segment block, if any, and points the
// arrays back at the node's own room with no segment in it.
void ReleaseSegments(_DICOMELEMENT *element);
// Drops the parsed values (the bytes are not touched).
void ReleaseParsedValues(_DICOMELEMENT *element);

// Elements read with an odd length, repaired after a load.
struct BadElement {
    uint32_t kind;
    _DICOMELEMENT *element;
    uint32_t pending;
};
constexpr uint32_t kBadElementCapacity = 50;

// Stream offsets of element headers recorded while reading.
struct OffsetRecord {
    _DICOMLINK link;
    _DICOMELEMENT *element;
    uint32_t offset;
};

constexpr uint32_t kJ2KOptionWords = 35;

struct KeyCache;  // dataset/directory_keys.cpp
struct MemoryValues;  // dataset/value_storage.cpp

struct DataSetExtension {
    BadElement badElements[kBadElementCapacity];
    uint32_t badElementCount;
    uint32_t j2kOptions[kJ2KOptionWords];  // the first word is the record size in bytes
    VDicomTree offsets;                    // of OffsetRecord
    // The encoding the body was read in when it contradicts the meta
    // group's (0002,0010); 0 when they agree.
    unsigned short bodyEncoding;
    // The directory keys' link index, kept between key operations while
    // keyEdits stays what the index was built or last updated at; every
    // change that can move a key or a link bumps keyEdits.
    KeyCache *keyCache = nullptr;
    uint64_t keyEdits = 0;
    // Non-zero while the library inserts items whose offset field it never
    // sets (icons, key module items): the index need not watch them.
    uint32_t quietItems = 0;
    uint64_t edits = 0;
    // True while a load with DICOM_DS_KEEP_GROUP_LENGTHS inserts elements.
    bool keepGroupLengths = false;
    // Values held in memory blocks the set owns (AdoptValue), kept until the
    // set is reset or destroyed.
    MemoryValues *memoryValues = nullptr;
    // The body as loaded lies byte for byte in bodyFile, from the first
    // element after the meta group to the end of the stream, for as long as
    // edits and the temporary file's size stay what they were when the
    // load ended (dataset/loaded_body.cpp).
    VDicomFile *bodyFile = nullptr;
    uint32_t bodyStart = 0;
    uint32_t bodyEnd = 0;
    uint32_t bodyTempSize = 0;
    uint64_t bodyEdits = 0;
    unsigned short bodyFlags = 0;
};

struct DataSetAccess {
    static VDicomTree &Tree(VDicomDS &ds) { return ds.m_tree; }
    static unsigned short &Flags(VDicomDS &ds) { return ds.m_nFlags; }
    static unsigned char *Preamble(VDicomDS &ds) { return ds.m_preamble; }
    static VDicomFile *&CurrentInput(VDicomDS &ds) { return ds.m_pCurrentInput; }
    static VDicomFile &InputFile(VDicomDS &ds) { return ds.m_inputFile; }
    static VDicomFile &TemporaryFile(VDicomDS &ds) { return ds.m_tempFile; }
    static DataSetExtension *Extension(VDicomDS &ds) { return ds.m_pExtension; }
    static unsigned int &ConformanceRunning(VDicomDS &ds) { return ds.m_bConformanceRunning; }
    static _DICOMMODULE &Module(VDicomDS &ds) { return ds.m_module; }
    static const auto &Libraries(VDicomDS &ds) { return ds.m_libraries; }
    static bool RejectElement(VDicomDS &ds, _DICOMELEMENT *element) { return ds.RejectElement(element); }
    // Tells the debug callback, if one is installed, about an element.
    static void ReportToDebug(VDicomDS &ds, _DICOMELEMENT *element, unsigned short code) {
        if (ds.m_pfnDebug) ds.m_pfnDebug(element, code, ds.m_pDebugUser);
    }
    // Empties the set between load attempts: the input stays open.
    static void ResetKeepingInput(VDicomDS &ds) { ds.Reset(false); }
};

// An element the library maintains itself: one of the tags it derives from
// the image, transfer syntax or directory, or a frame item of Pixel Data.
bool IsVolatile(const _DICOMELEMENT *element);

// Records the stream offset of an element header (DICOM_DS_RECORD_OFFSETS);
// false when memory is short.
bool RecordElementOffset(VDicomDS &ds, _DICOMELEMENT *element, uint32_t offset);

}  // namespace vdicom::detail

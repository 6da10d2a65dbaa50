// Operations shared by the flat dictionaries (VR, tag, UID): a VDicomTreeEx
// used as a list of records at the top level, whose texts come from the
// kernel's first memory family like the nodes themselves.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.h"
#include "vdicom/frame.h"

namespace vdicom::detail {

inline char *CopyDictionaryText(const char *text) {
    if (!text) return nullptr;
    uint32_t n = 0;
    while (text[n]) ++n;
    auto *copy = static_cast<char *>(kernel::MemAlloc1(1, n + 1));
    if (!copy) return nullptr;
    for (uint32_t i = 0; i <= n; ++i) copy[i] = text[i];
    return copy;
}

inline void FreeDictionaryText(char *text) { kernel::MemFree1(text); }

template <class Record>
Record *AppendRecord(VDicomTreeEx &list) {
    return reinterpret_cast<Record *>(list.Insert(nullptr, sizeof(Record), DICOM_INSERT_LAST_CHILD));
}

// Unlinks and frees a record; returns the record after it, else the one
// before it, else null. The caller has freed the record's texts.
template <class Record>
Record *DeleteRecord(VDicomTreeEx &list, Record *record) {
    _DICOMLINK *node = &record->link;
    _DICOMLINK *neighbour = node->pNext ? node->pNext : node->pPrev;
    list.Delete(node);
    return reinterpret_cast<Record *>(neighbour);
}

template <class Record>
Record *AsRecord(_DICOMLINK *node) {
    return reinterpret_cast<Record *>(node);
}

// Replaces an owned text field with a copy; the old text stays on failure.
inline unsigned int ReplaceText(char *&field, const char *text) {
    if (!text) return 0;
    char *copy = CopyDictionaryText(text);
    if (!copy) return 0;
    FreeDictionaryText(field);
    field = copy;
    return 1;
}

}  // namespace vdicom::detail

/*
 * Turns a data set's SOP class UID into the code of a dictionary class. ClassOfDataSet reads the
 * media storage UID into a stack buffer and falls back to the data set's own UID when the first is
 * absent, unreadable or blank. It then walks the top-level dictionary records and takes the first
 * class whose backslash-separated description has that UID as a whole piece. No state is kept
 * between calls, so a changed UID shows in the next call.
 */
#include "dataset/class_lookup.h"

#include <cstring>

#include "dataset/value_storage.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kMediaStorageSopClassUid = 0x00020002;
constexpr uint32_t kSopClassUid = 0x00080016;
constexpr uint32_t kUidCapacity = 256;

// The UID text of a top-level element: up to 256 characters, ended by a NUL
// (the UI padding, PS3.5 6.2) and without surrounding spaces.
bool ReadUid(VDicomDS &ds, uint32_t tag, char (&uid)[kUidCapacity + 1], uint32_t *length) {
    _DICOMELEMENT *element = ds.FindFirstElement(nullptr, tag, 1);
    if (!element || element->length == DICOM_UNDEFINED_LENGTH || element->length == 0) return false;
    uint32_t n = element->length < kUidCapacity ? element->length : kUidCapacity;
    if (!ReadValue(ds, element, uid, 0, n)) return false;
    uid[n] = '\0';
    n = static_cast<uint32_t>(std::strlen(uid));
    uint32_t start = 0;
    while (start < n && uid[start] == ' ') ++start;
    while (n > start && uid[n - 1] == ' ') --n;
    std::memmove(uid, uid + start, n - start);
    n -= start;
    uid[n] = '\0';
    *length = n;
    return n > 0;
}

bool DescriptionLists(const char *description, const char *uid, uint32_t length) {
    if (!description) return false;
    for (const char *piece = description;;) {
        const char *end = std::strchr(piece, '\\');
        size_t n = end ? static_cast<size_t>(end - piece) : std::strlen(piece);
        // Lengths are compared first, so 1.2.3 matches neither 1.2.34 nor 1.2; an empty piece
        // cannot match because ReadUid rejects empty text.
        if (n == length && std::memcmp(piece, uid, n) == 0) return true;
        if (!end) return false;
        piece = end + 1;
    }
}

}  // namespace

uint32_t ClassOfDataSet(VDicomDS &ds) {
    char uid[kUidCapacity + 1];
    uint32_t length = 0;
    if (!ReadUid(ds, kMediaStorageSopClassUid, uid, &length) && !ReadUid(ds, kSopClassUid, uid, &length))
        return DICOM_CLASS_NONE;
    for (_DICOMIOD *record = VDicomIOD::GetFirst(nullptr, 1); record; record = VDicomIOD::GetNext(record, 1))
        if (record->type == DICOM_IOD_CLASS && DescriptionLists(record->description, uid, length)) return record->code;
    return DICOM_CLASS_NONE;
}

}  // namespace vdicom::detail

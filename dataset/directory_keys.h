// What the reader, the writer and CopyDS use of directory record keys: the
// refresh after a load or copy, the key lookup by number and the link
// offsets kept equal to the link values.
//
// A key is an item of the top-level Directory Record Sequence (0004,1220)
// whose offset field holds a non-zero key number. The link elements
// (0004,1200), (0004,1202) at the top level and (0004,1400), (0004,1420) in
// a key hold key numbers in their offset field and, as a 32-bit UL, in
// their value; 0 means none. After a load the numbers are the items' byte
// offsets in the file and the links the offsets read, so they agree without
// conversion (PS3.10 7.5, PS3.3 F.3.2.2).
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"

namespace vdicom::detail {

constexpr uint32_t kRootFirstTag = 0x00041200u;
constexpr uint32_t kRootLastTag = 0x00041202u;
constexpr uint32_t kRecordSequenceTag = 0x00041220u;
constexpr uint32_t kNextRecordTag = 0x00041400u;
constexpr uint32_t kInUseFlagTag = 0x00041410u;
constexpr uint32_t kLowerLevelTag = 0x00041420u;
constexpr uint32_t kRecordTypeTag = 0x00041430u;
constexpr uint32_t kPrivateRecordUidTag = 0x00041432u;
constexpr uint32_t kReferencedFileIdTag = 0x00041500u;
constexpr uint32_t kMrdrOffsetTag = 0x00041504u;

// The four link tags.
bool IsDirectoryLinkTag(uint32_t tag) noexcept;

// Sets the offset field of a link element to its value read as one 32-bit
// number (0 unless the value is 4 bytes); other elements are left alone.
// The value setters call it, so a link set as a value is followed too.
void SyncLinkOffset(VDicomDS &ds, _DICOMELEMENT *element) noexcept;

// The key item with that number, or null (also for 0).
_DICOMELEMENT *FindKeyByNumber(VDicomDS &ds, uint32_t number) noexcept;

// Brings a set that was just loaded or copied into step with the keys:
// every link element's offset field takes its value, and each key holding
// (0004,1504) MRDR Directory Record Offset loses it and, when it named a
// key, takes that key's (0004,1500) Referenced File ID (PS3.3 F.3.2.2: the
// MRDR is retired; the file it named is referenced directly). Returns
// DICOM_RESULT_SUCCESS, or the first failure (the refresh goes on past it).
uint16_t RefreshDirectoryKeys(VDicomDS &ds) noexcept;

struct DataSetExtension;

// The link index kept between key operations. The element tree tells it
// about insertions and deletions; whatever may move a key or a link makes
// the next key operation rebuild it, and the key operations themselves
// update it in place, so building N records costs O(N) index work.
void NoteInsertedElement(DataSetExtension *extension, _DICOMELEMENT *element) noexcept;
void NoteDeletingElement(DataSetExtension *extension, _DICOMELEMENT *element) noexcept;
void ReleaseKeyCache(DataSetExtension &extension) noexcept;

// A count that changes with every insertion, deletion, value written
// through the public setters and reset of the set: a caller that keeps
// its own view of the records knows it is still right while the count is
// what it was after the caller's last edit.
uint64_t DataSetEditCount(VDicomDS &ds) noexcept;

// While one lives, items inserted into the set are ones whose offset field
// the library leaves 0 (no key numbers to watch for).
class QuietItems {
public:
    explicit QuietItems(VDicomDS &ds) noexcept;
    ~QuietItems();
    QuietItems(const QuietItems &) = delete;
    QuietItems &operator=(const QuietItems &) = delete;

private:
    DataSetExtension *m_extension;
};

// The key's parent key (null at the root level), without touching the
// item: *isKey is false when the pointer names no key of the set.
_DICOMELEMENT *ParentOfKey(VDicomDS &ds, const _DICOMELEMENT *item, bool *isKey) noexcept;

}  // namespace vdicom::detail

/*
 * Reads and edits element values that are kept as ordered lists of file segments, so a change
 * appends new bytes to the set's temporary file and rewrites the list instead of moving old data.
 * A SegmentBuilder collects the new list apart from the element, and Splice installs it once
 * nothing can fail any more. Bytes lie in the files in the set's stored order, and SwapWidth and
 * SwapUnits convert them on the way in and out, always counting units from the start of the value.
 * Whenever the segments or the length change, the cache of parsed values must be dropped too.
 * Large values already in native order can skip the file, since AdoptValue keeps their memory
 * block and wraps it as a file. The VDicomDS methods at the end check the element and pass the
 * work on.
 */
#include "dataset/value_storage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "dataset/directory_keys.h"
#include "dataset/internals.h"
#include "dataset/value_codec.h"
#include "foundation/alloc.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

// Bounds the end of a range as well as its start: sums are formed in 64 bits and compared with
// this before they are narrowed to a 32-bit position.
constexpr uint32_t kMaxPosition = 0xFFFFFFFFu;
// Converted copies go out in pieces of this size; a multiple of every unit
// width, so a piece starts on the same unit phase as the one before.
constexpr uint32_t kCopyPiece = 65536;
// 8 is the largest width SwapWidth returns.
static_assert(kCopyPiece % 8 == 0);

constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// VDicomFile seeks take a signed 32-bit offset; positions past 2 GiB are
// reached in two steps.
bool SeekTo(VDicomFile *file, uint32_t position) {
    if (position <= 0x7FFFFFFFu) return file->Seek(static_cast<int32_t>(position), 0) != 0;
    // For 0xC0000000 the first seek goes to 0x7FFFFFFF and the second moves on by 0x40000001. Tell
    // confirms that the two steps landed where they should.
    return file->Seek(0x7FFFFFFF, 0) && file->Seek(static_cast<int32_t>(position - 0x7FFFFFFFu), 1) &&
           file->Tell() == position;
}

// Reads a range that lies inside the value. A segment whose file holds
// fewer bytes than the segment claims (a truncated input) fails the read.
bool ReadRange(const _DICOMELEMENT *element, unsigned char *out, uint32_t offset, uint32_t count) {
    // 64 bits, so that adding up segment lengths cannot wrap.
    uint64_t start = 0;
    for (uint32_t i = 0; i < element->segmentCount && count; ++i) {
        uint32_t length = element->segmentLengths[i];
        // Also skips empty segments, because offset is never below start here.
        if (offset >= start + length) {
            start += length;
            continue;
        }
        // Non-zero only in the first segment touched, since offset then moves to each segment's
        // end. With segments of 10 and 20 bytes, offset 6 and count 8 read 4 bytes at inside 6,
        // then 4 bytes at inside 0 of the second.
        uint32_t inside = static_cast<uint32_t>(offset - start);
        uint32_t n = std::min(length - inside, count);
        VDicomFile *file = element->segmentFiles[i];
        uint32_t position = element->segmentPositions[i];
        if (!file || position == DICOM_NO_POSITION) return false;
        if (static_cast<uint64_t>(position) + inside + n > kMaxPosition) return false;
        if (!SeekTo(file, position + inside) || !file->Read(out, n)) return false;
        out += n;
        offset += n;
        count -= n;
        start += length;
    }
    // Segments that add up to less than the element's length.
    return count == 0;
}

// Writes count bytes at position of file, converted into a copy when width
// is above 1; a null buffer writes zeros.
bool WriteConverted(VDicomFile *file, uint32_t position, const unsigned char *buffer, uint32_t count,
                    unsigned width, uint32_t phase) {
    if (!SeekTo(file, position)) return false;
    // Bytes that need no swapping go out straight from the caller's buffer, without a copy.
    if (buffer && width <= 1) return file->Write(buffer, count) != 0;
    // The copy is never larger than the data, so a short value costs a short allocation.
    uint32_t piece = std::min(count, kCopyPiece);
    auto *copy = static_cast<unsigned char *>(vdicom::Allocate(1, piece));
    if (!copy) return false;
    if (!buffer) std::memset(copy, 0, piece);
    bool ok = true;
    for (uint32_t done = 0; ok && done < count;) {
        uint32_t n = std::min(piece, count - done);
        if (buffer) {
            // The caller's buffer is const and must keep its native order, so the swap happens in
            // the copy. The phase advances with done to keep units counted from the start of the
            // value.
            std::memcpy(copy, buffer + done, n);
            SwapUnits(copy, n, width, phase + done);
        }
        ok = file->Write(copy, n) != 0;
        done += n;
    }
    vdicom::Release(copy);
    return ok;
}

struct SegmentEntry {
    VDicomFile *file;
    uint32_t position;
    uint32_t length;
};

// Builds a new segment list beside the element's current one, so that a
// failure before Install leaves the element untouched.
class SegmentBuilder {
public:
    // Up to 8 entries use the array inside the object and need no allocation. A capacity of
    // 0x10000000 or more, or a failed allocation, leaves m_entries null, which callers must check
    // through Ok() before adding anything.
    explicit SegmentBuilder(uint64_t capacity) {
        if (capacity <= kLocal) {
            m_entries = m_local;
            m_capacity = kLocal;
        } else if (capacity < 0x10000000u) {
            m_entries = static_cast<SegmentEntry *>(
                vdicom::Allocate(static_cast<uint32_t>(capacity), sizeof(SegmentEntry)));
            m_capacity = m_entries ? static_cast<uint32_t>(capacity) : 0;
        }
    }
    ~SegmentBuilder() {
        if (m_entries && m_entries != m_local) vdicom::Release(m_entries);
        if (m_block) vdicom::Release(m_block);
    }
    // The object owns raw blocks, and m_entries may point into the object itself, so a copy would
    // release twice or point at the wrong array.
    SegmentBuilder(const SegmentBuilder &) = delete;
    SegmentBuilder &operator=(const SegmentBuilder &) = delete;

    bool Ok() const { return m_entries != nullptr; }

    // Empty pieces are dropped; a piece that continues the previous one in
    // the same file joins it.
    void Add(VDicomFile *file, uint32_t position, uint32_t length) {
        if (!length) return;
        if (m_count) {
            SegmentEntry &last = m_entries[m_count - 1];
            // The sum is formed in 64 bits, so a segment ending at 4 GiB does not seem to continue
            // at position 0.
            if (last.file == file && static_cast<uint64_t>(last.position) + last.length == position) {
                last.length += length;
                return;
            }
        }
        // A full list is only marked here. Prepare then refuses it, so callers can add pieces
        // without checking each one.
        if (m_count < m_capacity)
            m_entries[m_count++] = {file, position, length};
        else
            m_overflow = true;
    }

    // Adds the pieces of the element's value that lie in [from, to).
    void AddRange(const _DICOMELEMENT *element, uint64_t from, uint64_t to) {
        // Cuts each segment to its overlap with the range. For segments of 10 and 20 bytes, the
        // range [4, 15) adds 6 bytes from 4 into the first segment and 5 bytes from the start of
        // the second.
        uint64_t start = 0;
        for (uint32_t i = 0; i < element->segmentCount && start < to; ++i) {
            uint64_t end = start + element->segmentLengths[i];
            uint64_t a = std::max(from, start);
            uint64_t b = std::min(to, end);
            if (a < b)
                Add(element->segmentFiles[i], element->segmentPositions[i] + static_cast<uint32_t>(a - start),
                    static_cast<uint32_t>(b - a));
            start = end;
        }
    }

    void AddExisting(const _DICOMELEMENT *element) {
        for (uint32_t i = 0; i < element->segmentCount; ++i)
            Add(element->segmentFiles[i], element->segmentPositions[i], element->segmentLengths[i]);
    }

    // Allocates the final arrays (one block: files, positions, lengths)
    // unless the list fits in the element's own room.
    bool Prepare() {
        // This is the last step that can fail, which lets Install run without an error path. One
        // entry or none needs no block, because the element has inline room for one segment.
        if (m_overflow) return false;
        if (m_count <= 1 || m_block) return true;
        m_block = vdicom::Allocate(m_count, sizeof(VDicomFile *) + 2 * sizeof(uint32_t));
        return m_block != nullptr;
    }

    // Replaces the element's segments; Prepare must have succeeded.
    void Install(_DICOMELEMENT *element) {
        // The entries were copied into the builder, so the old arrays can go before the new ones
        // are filled in. Neither element->length nor the parsed values are handled here; callers
        // update both.
        ReleaseSegments(element);
        if (m_count == 1) {
            element->segmentFiles[0] = m_entries[0].file;
            element->segmentPositions[0] = m_entries[0].position;
            element->segmentLengths[0] = m_entries[0].length;
        } else if (m_count > 1) {
            // The pointers come first for two reasons: they have the strictest alignment, and
            // ReleaseSegments frees the whole block through segmentFiles. With 8-byte pointers and
            // 3 segments, positions start at byte 24 and lengths at byte 36 of 48.
            auto *files = static_cast<VDicomFile **>(m_block);
            auto *positions = reinterpret_cast<uint32_t *>(files + m_count);
            uint32_t *lengths = positions + m_count;
            for (uint32_t i = 0; i < m_count; ++i) {
                files[i] = m_entries[i].file;
                positions[i] = m_entries[i].position;
                lengths[i] = m_entries[i].length;
            }
            element->segmentFiles = files;
            element->segmentPositions = positions;
            element->segmentLengths = lengths;
            // The element owns the block from here on, so the destructor must not release it.
            m_block = nullptr;
        }
        element->segmentCount = m_count;
    }

private:
    static constexpr uint32_t kLocal = 8;
    SegmentEntry m_local[kLocal];
    SegmentEntry *m_entries = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
    // Set when Add found no room; the list is then incomplete and must not be installed.
    bool m_overflow = false;
    // The final arrays between Prepare and Install, null when the list fits inline.
    void *m_block = nullptr;
};

// Replaces removeCount bytes at offset by len bytes at position of file (len
// may be 0: a plain deletion).
bool Splice(_DICOMELEMENT *element, uint32_t offset, uint32_t removeCount, VDicomFile *file, uint32_t position,
            uint32_t len) {
    // Two more than now is enough: offset can split one segment into two, and the new bytes add
    // one. Inserting 4 bytes stored at 500 at offset 6 of a 10-byte segment at 100 gives (100, 6),
    // (500, 4), (106, 4).
    SegmentBuilder builder(static_cast<uint64_t>(element->segmentCount) + 2);
    if (!builder.Ok()) return false;
    builder.AddRange(element, 0, offset);
    builder.Add(file, position, len);
    builder.AddRange(element, static_cast<uint64_t>(offset) + removeCount, element->length);
    if (!builder.Prepare()) return false;
    // Callers make sure that the result stays below DICOM_UNDEFINED_LENGTH and that removeCount
    // does not reach past the end of the value.
    uint32_t newLength = element->length - removeCount + len;
    builder.Install(element);
    element->length = newLength;
    ReleaseParsedValues(element);
    return true;
}

// True when every byte of [from, to) lies in a segment of file.
bool RangeIsIn(const _DICOMELEMENT *element, uint64_t from, uint64_t to, const VDicomFile *file) {
    uint64_t start = 0;
    for (uint32_t i = 0; i < element->segmentCount && start < to; ++i) {
        uint64_t end = start + element->segmentLengths[i];
        // Segments ending at or before from are outside the range and may belong to another file.
        if (end > from && element->segmentFiles[i] != file) return false;
        start = end;
    }
    return true;
}

// Overwrites [offset, offset + count) of the value where it lies, segment by
// segment; the caller has checked that all of it is in the temporary file.
bool WriteInPlace(_DICOMELEMENT *element, const unsigned char *buffer, uint32_t offset, uint32_t count,
                  unsigned width) {
    uint64_t start = 0;
    uint64_t to = static_cast<uint64_t>(offset) + count;
    for (uint32_t i = 0; i < element->segmentCount && start < to; ++i) {
        uint64_t end = start + element->segmentLengths[i];
        uint64_t a = std::max<uint64_t>(offset, start);
        uint64_t b = std::min(to, end);
        if (a < b) {
            uint32_t position = element->segmentPositions[i] + static_cast<uint32_t>(a - start);
            // a is an offset in the value, so it serves as the phase for swapping, while a -
            // offset finds the matching place in buffer.
            if (!WriteConverted(element->segmentFiles[i], position, buffer + (a - offset), static_cast<uint32_t>(b - a),
                                width, static_cast<uint32_t>(a)))
                return false;
        }
        start = end;
    }
    return true;
}

// Every change of a value counts as an edit of the set, also the library's
// own (frames, repairs): a set sent as it was loaded must be unchanged.
void NoteValueEdit(VDicomDS &ds) {
    // A set without an extension has no counter, and the edit goes unrecorded.
    if (DataSetExtension *extension = DataSetAccess::Extension(ds)) ++extension->edits;
}

bool IsValueElement(const _DICOMELEMENT *element) {
    return element && element->length != DICOM_UNDEFINED_LENGTH;
}

// A single empty segment (that of a fresh element) stands for no bytes.
void DropEmptySegment(_DICOMELEMENT *element) {
    if (element->segmentCount == 1 && element->segmentLengths[0] == 0) ReleaseSegments(element);
}

}  // namespace

void ReleaseSegments(_DICOMELEMENT *element) {
    // The positions and lengths share the block that begins at segmentFiles, so one release frees
    // all three arrays. The inline arrays are part of the element and are not released.
    if (!HasInlineSegments(element) && element->segmentFiles) vdicom::Release(element->segmentFiles);
    PointAtInlineSegments(element);
    // element->length is left as it was; the caller sets it to match the new list.
    element->segmentCount = 0;
}

void ReleaseParsedValues(_DICOMELEMENT *element) {
    // The cache block begins before the values and remembers its family.
    FreeParsedValue(element->values);
    element->values = nullptr;
    // Marks the cache as not filled, which differs from a value parsed to zero entries.
    element->valueCount = kNotParsed;
}

SegmentPlace FindSegment(const _DICOMELEMENT *element, uint32_t offset) {
    // The same result as for the first byte of segment 0, so a caller has to check segmentCount
    // before using the index.
    if (!element || element->segmentCount == 0) return {0, 0};
    if (element->length && offset >= element->length) offset = element->length - 1;
    uint64_t start = 0;
    for (uint32_t i = 0; i < element->segmentCount; ++i) {
        uint64_t end = start + element->segmentLengths[i];
        // With segments of 10 and 20 bytes, offset 12 gives index 1, offset 2. Empty segments are
        // passed over, since end equals start there.
        if (offset < end) return {i, static_cast<uint32_t>(offset - start)};
        start = end;
    }
    // Reached when the segments hold no byte at offset, for instance when they are all empty or
    // add up to less than element->length.
    uint32_t last = element->segmentCount - 1;
    uint32_t length = element->segmentLengths[last];
    return {last, length ? length - 1 : 0};
}

unsigned SwapWidth(VDicomDS &ds, const _DICOMELEMENT *element) {
    if ((element->tag >> 16) == 0x0002) return 1;
    bool storedBig = (DataSetAccess::Flags(ds) & DICOM_DS_BIG_ENDIAN) != 0;
    if (storedBig == kHostBigEndian) return 1;
    // Decided before the unit size is asked for, so that each 16-bit half of a tag swaps by itself
    // and the group stays ahead of the element number.
    if (element->vr == DICOM_VR_CODE('A', 'T')) return 2;
    unsigned width = VDicomVR::GetUnitSize(element->vr);
    // ReadValue holds one unit in an 8-byte array, so a wider unit must not get through; it counts
    // as unconverted.
    return width <= 8 ? width : 1;
}

void SwapUnits(unsigned char *bytes, uint32_t count, unsigned width, uint32_t phase) {
    if (width <= 1 || !bytes) return;
    // Bytes to skip before the first unit boundary. With width 4 and phase 6 this is 2, so a
    // 10-byte range has units at 2 and 6 and its first two bytes stay as they are.
    uint32_t first = (width - phase % width) % width;
    for (uint64_t i = first; i + width <= count; i += width) std::reverse(bytes + i, bytes + i + width);
}

bool ReadStoredValue(_DICOMELEMENT *element, void *buffer, uint32_t offset, uint32_t count) {
    if (!IsValueElement(element) || count == 0xFFFFFFFFu || !buffer) return false;
    // An empty value reads successfully and leaves buffer untouched, so success does not say that
    // bytes were delivered.
    if (count == 0 || element->length == 0) return true;
    if (offset >= element->length) return false;
    // Clamping by subtraction avoids forming offset + count, which could wrap.
    count = std::min(count, element->length - offset);
    return ReadRange(element, static_cast<unsigned char *>(buffer), offset, count);
}

bool ReadValue(VDicomDS &ds, _DICOMELEMENT *element, void *buffer, uint32_t offset, uint32_t count) {
    if (!IsValueElement(element) || count == 0xFFFFFFFFu || !buffer) return false;
    if (count == 0 || element->length == 0) return true;
    if (offset >= element->length) return false;
    count = std::min(count, element->length - offset);
    unsigned width = SwapWidth(ds, element);
    auto *out = static_cast<unsigned char *>(buffer);
    if (width <= 1) return ReadRange(element, out, offset, count);

    // A unit cut by either end of the range is read whole, so that its
    // bytes come out in native order too.
    const uint32_t length = element->length;
    // Cannot wrap, because count was clamped to what is left after offset.
    const uint32_t end = offset + count;
    uint32_t at = offset;
    unsigned char unit[8];
    // The range is read in three parts: a cut first unit, whole units, and a cut last unit. With
    // width 4 and length 10, offset 2 and count 7 take 2 bytes from unit 0, 4 bytes from unit 4,
    // and 1 byte from the incomplete unit at 8.
    if (at % width) {
        uint32_t unitStart = at - at % width;
        uint32_t available = std::min<uint32_t>(width, length - unitStart);
        if (!ReadRange(element, unit, unitStart, available)) return false;
        // An incomplete unit at the end of the value stays in stored order, the same rule
        // SwapUnits follows.
        if (available == width) std::reverse(unit, unit + width);
        // The range may end within this same unit: with width 4, offset 1 and count 2 copy 2 bytes
        // here, and both later parts are skipped.
        uint32_t n = std::min(end, unitStart + available) - at;
        std::memcpy(out, unit + (at - unitStart), n);
        out += n;
        at += n;
    }
    uint32_t whole = (end - at) / width * width;
    if (whole) {
        if (!ReadRange(element, out, at, whole)) return false;
        // at is on a unit boundary by now, so the phase is 0.
        SwapUnits(out, whole, width, 0);
        out += whole;
        at += whole;
    }
    if (at < end) {
        uint32_t available = std::min<uint32_t>(width, length - at);
        if (!ReadRange(element, unit, at, available)) return false;
        if (available == width) std::reverse(unit, unit + width);
        std::memcpy(out, unit, end - at);
    }
    return true;
}

bool AppendToTemporary(VDicomDS &ds, const void *buffer, uint32_t count, unsigned width, uint32_t phase,
                       uint32_t *position) {
    VDicomFile &temp = DataSetAccess::TemporaryFile(ds);
    // The current size is where the new bytes go; existing bytes are not touched, so segments
    // already pointing into the file stay valid.
    uint32_t end = temp.GetSize();
    // Positions are 32-bit: a temporary file past 4 GiB would wrap them onto
    // the values of other elements.
    if (static_cast<uint64_t>(end) + count > kMaxPosition) return false;
    if (count && !WriteConverted(&temp, end, static_cast<const unsigned char *>(buffer), count, width, phase))
        return false;
    // Set only on success. With count 0 nothing is written and the position is the current end.
    if (position) *position = end;
    return true;
}

bool ReplaceValue(VDicomDS &ds, _DICOMELEMENT *element, const void *buffer, uint32_t count) {
    // A null buffer is accepted only with count 0, which empties the value.
    if (!IsValueElement(element) || (!buffer && count) || count == DICOM_UNDEFINED_LENGTH) return false;
    NoteValueEdit(ds);
    uint32_t position = DICOM_NO_POSITION;
    // The new bytes go out first: a failed write keeps the old value.
    if (count && !AppendToTemporary(ds, buffer, count, SwapWidth(ds, element), 0, &position)) return false;
    ReleaseParsedValues(element);
    // Also switches back to the inline arrays, which have room for the single segment set below.
    ReleaseSegments(element);
    if (count) {
        element->segmentFiles[0] = &DataSetAccess::TemporaryFile(ds);
        element->segmentPositions[0] = position;
        element->segmentLengths[0] = count;
        element->segmentCount = 1;
    }
    element->length = count;
    return true;
}

bool InsertValue(VDicomDS &ds, _DICOMELEMENT *element, const void *buffer, uint32_t offset, uint32_t count) {
    if (!IsValueElement(element)) return false;
    if (count == 0) return true;
    // Counted before the checks and the write, so an insert that fails still counts as an edit.
    NoteValueEdit(ds);
    // The sum must stay below DICOM_UNDEFINED_LENGTH, which as a length means that the element
    // holds no plain value.
    if (static_cast<uint64_t>(element->length) + count >= DICOM_UNDEFINED_LENGTH) return false;
    if (offset > element->length) offset = element->length;  // DICOM_APPEND included
    uint32_t position = 0;
    // offset serves as the phase, because the bytes will lie there in the value; it has to be
    // clamped before this call.
    if (!AppendToTemporary(ds, buffer, count, SwapWidth(ds, element), offset, &position)) return false;
    DropEmptySegment(element);
    return Splice(element, offset, 0, &DataSetAccess::TemporaryFile(ds), position, count);
}

bool OverwriteValue(VDicomDS &ds, _DICOMELEMENT *element, const void *buffer, uint32_t offset, uint32_t count) {
    if (!IsValueElement(element) || (!buffer && count)) return false;
    if (count == 0) return true;
    NoteValueEdit(ds);
    DropEmptySegment(element);
    // Writing at or past the end leaves no gap: offset 50 on a 10-byte value appends at 10.
    // InsertValue counts the edit again, so the counter shows that something changed, not how
    // often.
    if (element->segmentCount == 0 || offset >= element->length)
        return InsertValue(ds, element, buffer, DICOM_APPEND, count);

    const uint64_t end = static_cast<uint64_t>(offset) + count;
    if (end >= DICOM_UNDEFINED_LENGTH) return false;
    // Splits the write at the old end. With length 10, offset 6 and count 8, end is 14 and
    // coveredEnd is 10, so 4 bytes replace old ones and 4 extend the value.
    const uint32_t coveredEnd = static_cast<uint32_t>(std::min<uint64_t>(end, element->length));
    const unsigned width = SwapWidth(ds, element);
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    VDicomFile *temp = &DataSetAccess::TemporaryFile(ds);

    // A single covered segment outside the temporary file is enough to take this path, because the
    // input stream and adopted memory blocks must not be written to. All count bytes are appended
    // as one piece that replaces the covered part.
    if (!RangeIsIn(element, offset, coveredEnd, temp)) {
        uint32_t position = 0;
        if (!AppendToTemporary(ds, buffer, count, width, offset, &position)) return false;
        return Splice(element, offset, coveredEnd - offset, temp, position, count);
    }

    // In place: the element's own bytes of the temporary file, which no
    // other element refers to. The tail past the old end is appended and
    // the new list prepared before anything is overwritten.
    const uint32_t extra = static_cast<uint32_t>(end - coveredEnd);
    // Without extra bytes the list stays as it is, and capacity 0 picks the local array, so
    // nothing is allocated.
    SegmentBuilder builder(extra ? static_cast<uint64_t>(element->segmentCount) + 1 : 0);
    if (extra) {
        if (!builder.Ok()) return false;
        uint32_t position = 0;
        // The phase is coveredEnd, where these bytes begin in the value, not the offset of the
        // whole write.
        if (!AppendToTemporary(ds, bytes + (coveredEnd - offset), extra, width, coveredEnd, &position)) return false;
        builder.AddExisting(element);
        // If the element's last segment ended at the old end of the temporary file, the new piece
        // joins it and the segment count does not grow.
        builder.Add(temp, position, extra);
        if (!builder.Prepare()) return false;
    }
    if (!WriteInPlace(element, bytes, offset, coveredEnd - offset, width)) return false;
    if (extra) {
        builder.Install(element);
        element->length += extra;
    }
    // Needed even when the length is unchanged, since the parsed values were made from the old
    // bytes.
    ReleaseParsedValues(element);
    return true;
}

bool DeleteValue(_DICOMELEMENT *element, uint32_t offset, uint32_t count) {
    if (!IsValueElement(element)) return false;
    // Nothing lies at or past the end, so there is nothing to delete and the call succeeds.
    if (offset >= element->length) return true;
    count = std::min(count, element->length - offset);
    if (count == 0) return true;
    // A zero-length piece is dropped by Add, so the null file never enters the list. Deleting the
    // whole value leaves no segments and length 0.
    return Splice(element, offset, count, nullptr, 0, 0);
}

bool InstallSegments(_DICOMELEMENT *element, VDicomFile *const *files, const uint32_t *positions,
                     const uint32_t *lengths, uint32_t count) {
    if (!IsValueElement(element)) return false;
    // The entries are copied before Install releases the old list, so the arrays passed in may be
    // the element's own. Adjoining pieces are merged, so the element can end up with fewer than
    // count segments.
    SegmentBuilder builder(count ? count : 1);
    if (!builder.Ok()) return false;
    uint64_t length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        builder.Add(files[i], positions[i], lengths[i]);
        length += lengths[i];
    }
    if (length >= DICOM_UNDEFINED_LENGTH || !builder.Prepare()) return false;
    ReleaseParsedValues(element);
    builder.Install(element);
    element->length = static_cast<uint32_t>(length);
    return true;
}

ValueBlock::~ValueBlock() { Free(); }

// Only the pointer changes hands and the bytes stay at their address. AdoptValue relies on this,
// as the file has been given that address before the move.
ValueBlock::ValueBlock(ValueBlock &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)) {}

ValueBlock &ValueBlock::operator=(ValueBlock &&other) noexcept {
    if (this != &other) {
        Free();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void ValueBlock::Free() noexcept {
    // munmap needs the rounded length of the mapping, which is why it is kept apart from m_size, a
    // number SetSize may lower.
    if (m_mapped) munmap(m_data, m_mapped);
    else std::free(m_data);
    m_data = nullptr;
    m_size = m_mapped = 0;
}

bool ValueBlock::Allocate(size_t size) noexcept {
    Free();
    constexpr size_t kMapFrom = size_t{4} << 20;
    if (size >= kMapFrom) {
        const size_t page = 4096;
        // Rounded up to whole pages: 5000000 bytes become 1221 pages, or 5001216 bytes.
        const size_t mapped = (size + page - 1) / page * page;
        void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A refused mapping is not yet a failure; the heap is tried next.
        if (p != MAP_FAILED) {
            m_data = static_cast<uint8_t *>(p);
            m_size = size;
            m_mapped = mapped;
            return true;
        }
    }
    // malloc(0) may return null, so asking for at least one byte keeps null as a sign of failure.
    m_data = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (!m_data) return false;
    m_size = size;
    return true;
}

// Members are destroyed in reverse order, so file goes before the block whose bytes it reads. Keep
// block declared first.
struct MemoryValue {
    ValueBlock block;
    VDicomFile file;
};
struct MemoryValues {
    // Segments hold the address of each MemoryValue's file. The unique_ptr keeps that address
    // fixed when the vector grows.
    std::vector<std::unique_ptr<MemoryValue>> blocks;
};

bool AdoptValue(VDicomDS &ds, _DICOMELEMENT *element, ValueBlock &block) {
    if (!IsValueElement(element) || block.size() >= DICOM_UNDEFINED_LENGTH) return false;
    const uint32_t size = static_cast<uint32_t>(block.size());
    DataSetExtension *extension = DataSetAccess::Extension(ds);
    // The block is in native order, while reads convert from stored order, so it can be kept only
    // if the two agree. Empty values and sets without an extension are also handled by copying.
    if (!size || !extension || SwapWidth(ds, element) != 1) return ReplaceValue(ds, element, block.data(), size);
    try {
        if (!extension->memoryValues) extension->memoryValues = new MemoryValues;
        auto value = std::make_unique<MemoryValue>();
        // Room is made while block still owns the bytes, so the push_back below cannot throw. If
        // this throws, the handler can still write block.data() to the temporary file.
        extension->memoryValues->blocks.reserve(extension->memoryValues->blocks.size() + 1);
        // A block of the caller's that is never resized: only the
        // temporary file is ever written in place.
        if (!value->file.SetMemoryBuffer(block.data(), size, 1)) return ReplaceValue(ds, element, block.data(), size);
        // From here the caller's block is empty; on the paths that go through ReplaceValue it
        // keeps its bytes.
        value->block = std::move(block);
        extension->memoryValues->blocks.push_back(std::move(value));
        AttachSegment(element, &extension->memoryValues->blocks.back()->file, 0, size);
        // AttachSegment does not count an edit itself.
        NoteValueEdit(ds);
        return true;
    } catch (const std::bad_alloc &) {
        return ReplaceValue(ds, element, block.data(), size);
    }
}

void ReleaseMemoryValues(DataSetExtension *extension) noexcept {
    if (!extension || !extension->memoryValues) return;
    // Destroys the files that segments from AdoptValue point at, so no element may still use them.
    // Clearing the pointer permits a second call and lets AdoptValue start again.
    delete extension->memoryValues;
    extension->memoryValues = nullptr;
}

void AttachSegment(_DICOMELEMENT *element, VDicomFile *file, uint32_t position, uint32_t length) {
    ReleaseParsedValues(element);
    // Goes back to the inline arrays, so nothing is allocated and the function cannot fail. A
    // length of 0 still records one segment, the case DropEmptySegment clears before an edit.
    ReleaseSegments(element);
    element->segmentFiles[0] = file;
    element->segmentPositions[0] = position;
    element->segmentLengths[0] = length;
    element->segmentCount = 1;
    element->length = length;
}

}  // namespace vdicom::detail

using vdicom::detail::DataSetAccess;

unsigned int VDicomDS::GetBinaryValue(_DICOMELEMENT *element, void *buffer, uint32_t count) {
    return GetBinaryValue(element, buffer, 0, count);
}

unsigned int VDicomDS::GetBinaryValue(_DICOMELEMENT *element, void *buffer, uint32_t offset, uint32_t count) {
    if (RejectElement(element)) return 0;
    return vdicom::detail::ReadValue(*this, element, buffer, offset, count) ? 1 : 0;
}

unsigned int VDicomDS::SetBinaryValue(_DICOMELEMENT *element, const void *buffer, uint32_t count) {
    if (RejectElement(element)) return 0;
    if (!vdicom::detail::ReplaceValue(*this, element, buffer, count)) return 0;
    // Runs only after the value has changed; a failed replacement returns before it.
    vdicom::detail::SyncLinkOffset(*this, element);
    return 1;
}

unsigned int VDicomDS::InsertBinaryValue(_DICOMELEMENT *element, const void *buffer, uint32_t offset,
                                         uint32_t count) {
    if (RejectElement(element)) return 0;
    if (!vdicom::detail::InsertValue(*this, element, buffer, offset, count)) return 0;
    vdicom::detail::SyncLinkOffset(*this, element);
    return 1;
}

void VDicomDS::FreeValue(_DICOMELEMENT *element) {
    if (!element || RejectElement(element)) return;
    // Drops only the parsed cache. The segments, the length and the stored bytes remain, so the
    // value can still be read.
    vdicom::detail::ReleaseParsedValues(element);
}

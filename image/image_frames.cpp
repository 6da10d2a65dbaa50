// The frame operations of VDicomDS: image record, frame count, frame
// location and bytes, deleting and inserting frames, rebuilding the Basic
// Offset Table; and their C functions.
#include <cstring>
#include <new>
#include <vector>

#include "dataset/internals.h"
#include "dataset/value_storage.h"
#include "image/image_info.h"

namespace vdicom::detail {
namespace {

// Only elements with this tag are walked by ResolveFrame and GetCountImage, and RefreshImage and
// InsertUncompressedFrame refuse an element with another one.
constexpr uint32_t kPixelData = 0x7FE00010u;
constexpr uint32_t kNumberOfFrames = 0x00280008u;

// Reads the record and keeps the palette arrays released on every path.
struct InfoReader {
    // Filled by ReadInfoImage and released by the destructor, so whatever a caller needs after the
    // reader goes out of scope has to be copied out first.
    _IMAGEINFO info;
    // Kept beside the record because callers differ in which results they accept: FramesOf ignores
    // it, DeleteOneFrame and GetFrameLocation go by Located(), and GetInfoImage hands it on.
    unsigned short result;
    InfoReader(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame) {
        result = ReadInfoImage(ds, element, frame, false, &info);
    }
    // Covers the early returns and a std::bad_alloc thrown while the reader is alive, so no caller
    // frees the record itself.
    ~InfoReader() { FreeInfoImage(&info); }
    // Results that leave the frame's location known.
    bool Located() const { return result == DICOM_RESULT_SUCCESS || result == DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC; }
};

// Asks for frame 0 and takes the frame count from the record whatever the result was.
uint32_t FramesOf(VDicomDS &ds, _DICOMELEMENT *element) {
    InfoReader reader(ds, element, 0);
    return reader.info.frames;
}

// The Pixel Data element and local frame number of a frame counted over
// the whole set; false past the last frame.
bool ResolveFrame(VDicomDS &ds, uint32_t index, _DICOMELEMENT **element, uint32_t *local) {
    // Walks the elements in order and takes each Pixel Data element's frames off the index until
    // it falls inside one. With elements of 3 and 4 frames, index 5 is not below 3 and becomes 2,
    // which is below 4, so the answer is the second element with local frame 2. An element without
    // frames takes nothing off and is passed over.
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1)) {
        if (e->tag != kPixelData) continue;
        const uint32_t frames = FramesOf(ds, e);
        if (index < frames) {
            *element = e;
            *local = index;
            return true;
        }
        // Cannot wrap below zero, because index is at least frames here.
        index -= frames;
    }
    // Neither output has been written at this point, so the caller must not use them.
    return false;
}

// Keeps Number of Frames, where the element's level has one, equal to the
// frames left.
void SyncNumberOfFrames(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frames) {
    // An absent Number of Frames is not created, and a count of zero is not written, so an
    // existing value then stays as it is.
    if (!ds.FindFirstElement(element, kNumberOfFrames, 1) || !frames) return;
    const int32_t value = static_cast<int32_t>(frames);
    ds.FindSetValue(element, kNumberOfFrames, &value, 1, DICOM_VALUE_LONG);
}

// Replaces the first item's value by one 32-bit little-endian offset per
// frame: that of the frame's first fragment item from the first
// fragment's (PS3.5 A.4).
unsigned short WriteOffsetTable(VDicomDS &ds, _DICOMELEMENT *element, const std::vector<FrameSpan> &frames) {
    // The first child is taken to be the offset table and its value is overwritten, so a caller
    // must make sure that it is not a fragment.
    _DICOMELEMENT *table = ds.GetChildElement(element, 1);
    if (!table) return DICOM_RESULT_BAD_IMAGE;
    std::vector<unsigned char> bytes;
    try {
        bytes.reserve(frames.size() * 4);
        uint64_t position = 0;
        size_t next = 0;
        // Starts with the item after the table, since offsets count from the first fragment. Both
        // the items and the spans are walked once, so the spans have to be in the order of their
        // items.
        for (_DICOMELEMENT *item = ds.GetNextElement(table, 1, 1); item; item = ds.GetNextElement(item, 1, 1)) {
            if (next < frames.size() && frames[next].first == item) {
                // Offsets beyond 32 bits cannot be stored here; the
                // Extended Offset Table would be needed.
                if (position > 0xFFFFFFFFull) return DICOM_RESULT_BAD_VALUE;
                // Lowest byte first, whatever the byte order of the machine: 166 is stored as A6
                // 00 00 00.
                for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(position >> (8 * b)));
                ++next;
            }
            // The 8 is the item's own header, a 4-byte tag and a 4-byte length, which counts
            // towards the offsets. With fragments of 100, 50 and 200 bytes and a second frame that
            // starts at the third one, its offset is 108 + 58 = 166.
            position += 8 + static_cast<uint64_t>(item->length);
        }
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    // Written only after the walk has ended, so an offset that is too large or a lack of memory
    // for the list leaves the old table in place.
    if (!ds.SetBinaryValue(table, bytes.data(), static_cast<uint32_t>(bytes.size()))) return DICOM_RESULT_WRITE_FAILED;
    return DICOM_RESULT_SUCCESS;
}

// Reads the bits [firstBit, firstBit + bits) of a value into bytes that
// start on a byte (PS3.5 8.1.1: least significant bit first).
bool ReadBits(VDicomDS &ds, _DICOMELEMENT *element, uint64_t firstBit, uint64_t bits, unsigned char *out,
              uint32_t outBytes) {
    // For frame 1 of a 10-bit frame size, firstBit is 10: start is 1, shift is 2, and needed is (2
    // + 10 + 7) / 8 = 2 bytes. Each output byte then joins the upper 6 bits of one raw byte with
    // the lower 2 bits of the next.
    const uint32_t start = static_cast<uint32_t>(firstBit / 8);
    const uint32_t shift = static_cast<uint32_t>(firstBit % 8);
    const uint64_t needed = (shift + bits + 7) / 8;
    // A value that ends before the frame does is read as far as it goes. The rest of raw stays
    // zero, so the missing pixels come out as 0 and not as an error.
    const uint32_t available = element->length > start ? element->length - start : 0;
    const uint32_t count = static_cast<uint32_t>(needed < available ? needed : available);
    // One byte more than either count, because the loop below looks at raw[i + 1] even for the
    // last output byte.
    std::vector<unsigned char> raw((count > outBytes ? count : outBytes) + 1, 0);
    if (count && !ds.GetBinaryValue(element, raw.data(), start, count)) return false;
    for (uint32_t i = 0; i < outBytes; ++i)
        out[i] = static_cast<unsigned char>((raw[i] >> shift) | (shift && i + 1 <= count ? raw[i + 1] << (8 - shift) : 0));
    // Bits past the frame are not part of it.
    const uint32_t tail = static_cast<uint32_t>(bits % 8);
    // Applied only when out holds exactly the whole frame, as only then does its last byte contain
    // the frame's end. For 10 bits, tail is 2 and the mask is 3.
    if (tail && outBytes == (bits + 7) / 8) out[outBytes - 1] &= static_cast<unsigned char>((1u << tail) - 1);
    return true;
}

// Rewrites a one-bit value with bits [at, at + removed) replaced by the
// inserted bits.
bool SpliceBits(VDicomDS &ds, _DICOMELEMENT *element, uint64_t totalBits, uint64_t at, uint64_t removed,
                const unsigned char *inserted, uint64_t insertedBits) {
    // The whole value is copied before anything is changed, so the old bits can be read while the
    // new value is built apart from them. The element is replaced in one step at the end and is
    // untouched if the read fails.
    std::vector<unsigned char> value(element->length);
    if (!value.empty() && !ds.GetBinaryValue(element, value.data(), 0, element->length)) return false;
    auto bit = [&](uint64_t i) { return (value[i / 8] >> (i % 8)) & 1; };
    // Deleting frame 1 of three 10-bit frames held in 4 bytes gives 32 - 10 + 0 = 22 bits: bits 0
    // to 9 stay, bits 20 to 31 move down to 10 to 21, and the 3 resulting bytes are padded to 4.
    const uint64_t newBits = totalBits - removed + insertedBits;
    std::vector<unsigned char> out((newBits + 7) / 8, 0);
    uint64_t o = 0;
    // Since out starts as zeros, only set bits are written, but the position moves on for every
    // bit.
    auto put = [&](int b) {
        if (b) out[o / 8] |= static_cast<unsigned char>(1u << (o % 8));
        ++o;
    };
    for (uint64_t i = 0; i < at; ++i) put(bit(i));
    for (uint64_t i = 0; i < insertedBits; ++i) put((inserted[i / 8] >> (i % 8)) & 1);
    for (uint64_t i = at + removed; i < totalBits; ++i) put(bit(i));
    // PS3.5 7.1.1: values have even length.
    if (out.size() % 2) out.push_back(0);
    return ds.SetBinaryValue(element, out.data(), static_cast<uint32_t>(out.size())) != 0;
}

// Removes one frame in one of three ways: by dropping its fragment items, by splicing bits, or by
// cutting out a range of bytes. When the last frame goes, the Pixel Data element goes with it, so
// the caller's pointer is then no longer usable.
unsigned short DeleteOneFrame(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame) {
    InfoReader reader(ds, element, frame);
    if (!reader.Located()) return reader.result;
    const _IMAGEINFO &info = reader.info;
    if (element->length == DICOM_UNDEFINED_LENGTH) {
        std::vector<FrameSpan> spans;
        FrameSource source;
        // The record describes a single frame, but the offset table has to be rebuilt for all that
        // remain, so the spans of every frame are located here, before any item is deleted.
        unsigned short result = LocateEncapsulatedFrames(ds, element, info.compression, spans, &source);
        if (result) return result;
        _DICOMELEMENT *item = spans[frame].first;
        for (uint32_t i = 0; i < spans[frame].items && item; ++i) {
            // The following item has to be fetched first, because the current one can no longer be
            // used to step on once it is deleted.
            _DICOMELEMENT *next = ds.GetNextElement(item, 1, 1);
            ds.DeleteElement(item);
            item = next;
        }
        // The remaining spans still point to live items, as only this frame's items were deleted,
        // so they can be used for the new table without locating the frames again.
        spans.erase(spans.begin() + frame);
        if (spans.empty()) {
            ds.DeleteElement(element);
            return DICOM_RESULT_SUCCESS;
        }
        result = WriteOffsetTable(ds, element, spans);
        if (result) return result;
        SyncNumberOfFrames(ds, element, static_cast<uint32_t>(spans.size()));
        return DICOM_RESULT_SUCCESS;
    }
    if (info.frames <= 1) {
        ds.DeleteElement(element);
        return DICOM_RESULT_SUCCESS;
    }
    const bool packedBits = info.samplesPerPixel == 1 && info.bitsAllocated == 1;
    if (packedBits) {
        // One-bit frames follow each other without padding between them, so a frame can start
        // inside a byte and cannot be cut out by byte offset.
        const uint64_t frameBits = static_cast<uint64_t>(info.rows) * info.columns;
        // The total is taken from the value's length, not from the frame count, so padding bits
        // behind the last frame are carried along.
        if (!SpliceBits(ds, element, static_cast<uint64_t>(element->length) * 8, frameBits * frame, frameBits, nullptr, 0))
            return DICOM_RESULT_WRITE_FAILED;
    } else if (!DeleteValue(element, info.frameOffset, info.frameSize)) {
        return DICOM_RESULT_WRITE_FAILED;
    }
    SyncNumberOfFrames(ds, element, info.frames - 1);
    return DICOM_RESULT_SUCCESS;
}

}  // namespace

unsigned short WriteBasicOffsetTable(VDicomDS &ds, _DICOMELEMENT *element, const std::vector<FrameSpan> &frames) {
    // WriteOffsetTable's own handler ends before it stores the table. This one also turns a
    // std::bad_alloc from that last step into a result code.
    try {
        return WriteOffsetTable(ds, element, frames);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
}

// Brings a Pixel Data element into line with the fragments it holds now: an empty one is deleted,
// and an encapsulated one gets a newly computed offset table. Number of Frames is not changed
// here.
unsigned short RefreshImage(VDicomDS &ds, _DICOMELEMENT *element) {
    if (!element || element->tag != kPixelData) return DICOM_RESULT_BAD_PARAMETER;
    if (element->length != DICOM_UNDEFINED_LENGTH) {
        if (element->length == 0) ds.DeleteElement(element);
        return DICOM_RESULT_SUCCESS;
    }
    unsigned short encoding = 0, compression = 0;
    // No image record is read on this path, so the compression comes from the data set's transfer
    // syntax.
    ds.GetTS(&encoding, &compression, nullptr);
    std::vector<FrameSpan> spans;
    FrameSource source;
    unsigned short result;
    try {
        result = LocateEncapsulatedFrames(ds, element, compression, spans, &source);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    if (result) return result;
    if (spans.empty()) {
        ds.DeleteElement(element);
        return DICOM_RESULT_SUCCESS;
    }
    // A lone fragment without a table in front: give it an empty one, so
    // that the frame is kept.
    if (source == FrameSource::kSingleFrame && spans[0].first == ds.GetChildElement(element, 1)) {
        _DICOMELEMENT *table = ds.InsertElement(element, 1, 0xFFFEE000u, 0, 0, 0);
        if (!table) return DICOM_RESULT_NO_MEMORY;
    }
    try {
        return WriteOffsetTable(ds, element, spans);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
}

}  // namespace vdicom::detail

using namespace vdicom::detail;

// Copies the internal record into the caller's structure. The palettes are described by their
// entry counts, first values and bits only, as the reader releases its arrays on return.
unsigned short VDicomDS::GetInfoImage(_DICOMELEMENT *element, _DICOMIMAGE *image, uint32_t frame) {
    if (RejectElement(element) || !image) return DICOM_RESULT_BAD_PARAMETER;
    InfoReader reader(*this, element, frame);
    const _IMAGEINFO &i = reader.info;
    *image = _DICOMIMAGE{};
    image->compression = i.compression;
    // The size is that of the destination, so the internal field must be at least as large.
    std::memcpy(image->photometric, i.photometric, sizeof image->photometric);
    image->photometricCode = i.photometricCode;
    image->samplesPerPixel = i.samplesPerPixel;
    image->rows = i.rows;
    image->columns = i.columns;
    image->bitsAllocated = i.bitsAllocated;
    image->bitsStored = i.bitsStored;
    image->highBit = i.highBit;
    image->pixelRepresentation = i.pixelRepresentation;
    image->planarConfiguration = i.planarConfiguration;
    image->xResolution = i.xResolution;
    image->yResolution = i.yResolution;
    image->smallestValue = i.smallestValue;
    image->smallestPresent = i.smallestPresent;
    image->largestValue = i.largestValue;
    image->largestPresent = i.largestPresent;
    image->redEntries = i.redEntries;
    image->redFirst = i.redFirst;
    image->redBits = i.redBits;
    image->greenEntries = i.greenEntries;
    image->greenFirst = i.greenFirst;
    image->greenBits = i.greenBits;
    image->blueEntries = i.blueEntries;
    image->blueFirst = i.blueFirst;
    image->blueBits = i.blueBits;
    image->paletteEntries = i.paletteEntries;
    image->paletteFirst = i.paletteFirst;
    image->bitsPerPixel = i.bitsPerPixel;
    image->grey = i.grey;
    image->frames = i.frames;
    // The structure has been filled even if this is not success, so the result has to be checked
    // before its fields are relied on.
    return reader.result;
}

uint32_t VDicomDS::GetCountImage(_DICOMELEMENT *element) {
    if (RejectElement(element)) return 0;
    // A given element is counted alone, and gives 0 if it is not in this data set. Without one,
    // the frames of all Pixel Data elements met in the walk are added up.
    if (element) return ExistsElement(element) ? FramesOf(*this, element) : 0;
    uint32_t total = 0;
    for (_DICOMELEMENT *e = GetFirstElement(nullptr, 0, 1); e; e = GetNextElement(e, 0, 1))
        if (e->tag == kPixelData) total += FramesOf(*this, e);
    return total;
}

unsigned short VDicomDS::DeleteImage(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    if (RejectElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    try {
        // The index stays the same on each pass, because the frames behind a deleted one move down
        // by one: index 2 with count 3 removes the former frames 2, 3 and 4. Running out of frames
        // ends the loop and still counts as success.
        for (uint32_t n = 0; n < count; ++n) {
            _DICOMELEMENT *target = element;
            uint32_t local = index;
            if (!element) {
                // Resolved again on each pass, since the previous deletion may have emptied an
                // element and moved the index into the next one.
                if (!ResolveFrame(*this, index, &target, &local)) break;
            } else if (!ExistsElement(element) || local >= FramesOf(*this, element)) {
                break;
            }
            // Has to be found out before the deletion, which removes the element together with its
            // only frame.
            const bool last = element && FramesOf(*this, element) == 1;
            const unsigned short result = DeleteOneFrame(*this, target, local);
            // Frames deleted on earlier passes stay deleted; nothing is rolled back.
            if (result) return result;
            if (last) break;  // the element itself is gone
        }
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

// Reports where a frame lies in one of three forms: a run of fragment items, a whole value, or a
// byte and bit offset with a length. An unsupported photometric interpretation still yields a
// filled location, but is returned as the result.
unsigned short VDicomDS::GetFrameLocation(_DICOMELEMENT *element, uint32_t frame, _DICOMFRAMELOCATION *location) {
    if (RejectElement(element) || !location) return DICOM_RESULT_BAD_PARAMETER;
    *location = _DICOMFRAMELOCATION{};
    InfoReader reader(*this, element, frame);
    if (!reader.Located()) return reader.result;
    const _IMAGEINFO &info = reader.info;
    location->element = info.frameElement;
    if (element->length == DICOM_UNDEFINED_LENGTH) {
        uint64_t total = 0;
        _DICOMELEMENT *item = info.frameElement;
        // Adds up the fragments' values without their headers, in 64 bits so that the sum cannot
        // wrap before it is checked against the 32-bit field.
        for (uint32_t i = 0; i < info.frameItems && item; ++i, item = GetNextElement(item, 1, 1)) total += item->length;
        if (total > 0xFFFFFFFFull) return DICOM_RESULT_BAD_VALUE;
        location->length = static_cast<uint32_t>(total);
        location->items = info.frameItems;
        location->source = info.frameSource;
    } else if (info.compression != 0) {
        // Compressed data in a value of defined length has no items to tell frames apart, so the
        // whole value is reported, from offset 0.
        location->length = element->length;
    } else {
        location->offset = info.frameOffset;
        location->bitOffset = info.frameBitOffset;
        location->length = info.frameSize;
    }
    return reader.result;
}

// Call it with a null buffer to get the frame's length in size, then with a buffer and its
// capacity in size. On success, size holds the bytes copied; a buffer that is too small gets the
// start of the frame and no error.
unsigned short VDicomDS::GetFrameBinaryData(_DICOMELEMENT *element, int frame, unsigned char *buffer, uint32_t *size) {
    if (RejectElement(element) || !size) return DICOM_RESULT_BAD_PARAMETER;
    if (frame < 0) return DICOM_RESULT_BAD_IMAGE;
    _DICOMFRAMELOCATION where;
    const unsigned short result = GetFrameLocation(element, static_cast<uint32_t>(frame), &where);
    // An unsupported photometric interpretation does not matter here, because the bytes are handed
    // out without being interpreted.
    if (result && result != DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC) return result;
    unsigned short encoding = 0, compression = 0;
    GetTS(&encoding, &compression, nullptr);
    // Comes before the null buffer test, so a query for the size is refused for these two
    // compressions as well.
    if (compression == 4 || compression == 5) return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    bool packedBits = false;
    uint64_t frameBits = 0;
    // Only native values can hold one-bit frames packed without gaps, so the record is read a
    // second time for this case alone.
    if (!where.items && element->length != DICOM_UNDEFINED_LENGTH && compression == 0) {
        InfoReader reader(*this, element, static_cast<uint32_t>(frame));
        packedBits = reader.info.samplesPerPixel == 1 && reader.info.bitsAllocated == 1;
        frameBits = static_cast<uint64_t>(reader.info.rows) * reader.info.columns;
    }
    if (!buffer) {
        *size = where.length;
        return DICOM_RESULT_SUCCESS;
    }
    const uint32_t wanted = *size < where.length ? *size : where.length;
    uint32_t copied = 0;
    try {
        if (where.items) {
            _DICOMELEMENT *item = where.element;
            // Joins the fragments in order and stops at the frame's last item or when the buffer
            // is full, cutting the last fragment short if needed.
            for (uint32_t i = 0; i < where.items && item && copied < wanted; ++i, item = GetNextElement(item, 1, 1)) {
                const uint32_t n = item->length < wanted - copied ? item->length : wanted - copied;
                if (n && !GetBinaryValue(item, buffer + copied, 0, n)) return DICOM_RESULT_READ_FAILED;
                copied += n;
            }
        } else if (where.bitOffset || (packedBits && frameBits % 8)) {
            // The frame's bits, moved to start on a byte, without those of
            // the next frame.
            std::vector<unsigned char> whole(where.length);
            // The whole frame goes through a temporary buffer even if less is wanted, because
            // ReadBits clears the bits behind the frame only when it is given room for all of it.
            if (!ReadBits(*this, element, static_cast<uint64_t>(where.offset) * 8 + where.bitOffset, frameBits, whole.data(),
                          where.length))
                return DICOM_RESULT_READ_FAILED;
            std::memcpy(buffer, whole.data(), wanted);
            copied = wanted;
        } else if (wanted) {
            if (!GetBinaryValue(where.element, buffer, where.offset, wanted)) return DICOM_RESULT_READ_FAILED;
            copied = wanted;
        }
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    *size = copied;
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::InsertUncompressedFrame(_DICOMELEMENT *element, const unsigned char *buffer, uint32_t size,
                                               uint32_t index) {
    if (RejectElement(element) || !element || !buffer || element->tag != kPixelData) return DICOM_RESULT_BAD_PARAMETER;
    // Resetting an encapsulated value would lose every compressed frame,
    // and native bytes cannot join them.
    if (element->length == DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_BAD_PARAMETER;
    _IMAGEINFO info;
    const unsigned short result = ReadInfoImage(*this, element, 0, false, &info);
    // Released at once, so the returns below need no cleanup. Only plain numeric fields of the
    // record are read after this.
    FreeInfoImage(&info);
    // A bad image result is let through as well; the frame size and compression tests that follow
    // then decide whether a frame can be inserted.
    if (result && result != DICOM_RESULT_BAD_IMAGE && result != DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC) return result;
    if (!info.frameSize) return DICOM_RESULT_BAD_VALUE;
    if (info.compression != 0) return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    const uint32_t frames = info.frames;
    // An index past the end appends the frame.
    if (index > frames) index = frames;
    const bool packedBits = info.samplesPerPixel == 1 && info.bitsAllocated == 1;
    const uint64_t rowBits = static_cast<uint64_t>(info.bitsAllocated) * info.samplesPerPixel * info.columns;
    const uint64_t rowBytes = (rowBits + 7) / 8;
    // Rows may also come padded to a multiple of 4 bytes. With 5 columns of three 8-bit samples a
    // row has 15 bytes, padded to 16, so two rows are accepted as 30 or as 32 bytes.
    const uint64_t paddedRow = (rowBytes + 3) / 4 * 4;
    // An exact match with the frame size takes precedence, and the buffer is then used as it is.
    const bool padded = size != info.frameSize && static_cast<uint64_t>(size) == paddedRow * info.rows;
    if (size != info.frameSize && !padded) return DICOM_RESULT_BAD_PARAMETER;
    try {
        std::vector<unsigned char> frame;
        const unsigned char *bytes = buffer;
        if (padded) {
            frame.assign(info.frameSize, 0);
            if (packedBits) {
                // Rows of whole bytes become one run of bits.
                for (uint64_t r = 0; r < info.rows; ++r)
                    for (uint64_t c = 0; c < info.columns; ++c) {
                        // The target position runs on across rows without a gap. With 10 columns,
                        // the first pixel of row 1 is read from buffer byte 4 and goes to bit 10
                        // of the frame.
                        const uint64_t o = r * info.columns + c;
                        if ((buffer[r * paddedRow + c / 8] >> (c % 8)) & 1) frame[o / 8] |= static_cast<unsigned char>(1u << (o % 8));
                    }
            } else {
                for (uint64_t r = 0; r < info.rows; ++r) std::memcpy(&frame[r * rowBytes], buffer + r * paddedRow, rowBytes);
            }
            bytes = frame.data();
        }
        bool ok;
        if (packedBits) {
            const uint64_t frameBits = static_cast<uint64_t>(info.rows) * info.columns;
            // Here the total is the frames' own bits, not the value's length, so a frame that is
            // appended joins the last one directly. After one 10-bit frame in 2 bytes, the new one
            // starts at bit 10, not 16, and any padding behind the old frame is dropped.
            ok = SpliceBits(*this, element, frameBits * frames, frameBits * index, 0, bytes, frameBits);
        } else {
            ok = InsertBinaryValue(element, bytes, static_cast<uint32_t>(static_cast<uint64_t>(index) * info.frameSize),
                                   info.frameSize) != 0;
        }
        if (!ok) return DICOM_RESULT_WRITE_FAILED;
        // Done only once the pixel data has been written, so a failed insertion does not change
        // the count.
        SyncNumberOfFrames(*this, element, frames + 1);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

// Like the other C functions below, passes its arguments straight to the method, and ds is used
// without a test, so it must not be null.
VDICOM_API unsigned short V_DicomGetInfoImage(VDicomDS *ds, _DICOMELEMENT *element, _DICOMIMAGE *image,
                                              uint32_t frame) {
    return ds->GetInfoImage(element, image, frame);
}
VDICOM_API uint32_t V_DicomGetCountImage(VDicomDS *ds, _DICOMELEMENT *element) { return ds->GetCountImage(element); }
VDICOM_API unsigned short V_DicomDeleteImage(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->DeleteImage(element, index, count);
}
VDICOM_API unsigned short V_DicomGetFrameBinaryData(VDicomDS *ds, _DICOMELEMENT *element, int frame,
                                                    unsigned char *buffer, uint32_t *size) {
    return ds->GetFrameBinaryData(element, frame, buffer, size);
}
VDICOM_API unsigned short V_DicomGetFrameLocation(VDicomDS *ds, _DICOMELEMENT *element, uint32_t frame,
                                                  _DICOMFRAMELOCATION *location) {
    return ds->GetFrameLocation(element, frame, location);
}
// Unlike its neighbours, this returns 1 for success and 0 for any failure, so the reason for a
// refusal does not reach the caller.
VDICOM_API unsigned int V_DicomInsertUncompressedFrame(VDicomDS *ds, _DICOMELEMENT *element,
                                                       const unsigned char *buffer, uint32_t size, uint32_t index) {
    return ds->InsertUncompressedFrame(element, buffer, size, index) == DICOM_RESULT_SUCCESS ? 1 : 0;
}

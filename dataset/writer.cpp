// The encoder: one walk over the element tree that emits every header and
// value. It runs twice, first into a counter that records the measures
// (group lengths, defined sequence and item lengths, the output position of
// each item), then into the real output, which takes those measures from
// the first run. Both runs execute the same emission code, so a measure can
// never disagree with what is written; the second run checks it anyway.
#include "dataset/writer.h"

#include <algorithm>
#include <cstring>

#include "dataset/internals.h"
#include "dataset/value_codec.h"
#include "dataset/value_storage.h"
#include "dataset/write_output.h"
#include "foundation/alloc.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kUndefined = DICOM_UNDEFINED_LENGTH;
// Source reads below this size go through the read-ahead window.
constexpr uint32_t kWindowSize = 256 * 1024;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kFilePiece = DICOM_FILE_CHUNK / kPage * kPage;

// A growable array of plain values in the library's allocation.
template <typename T>
class PodArray {
public:
    explicit PodArray(const Allocator &family) : m_family(family) {}
    ~PodArray() {
        if (m_data) m_family.release(m_data);
    }
    PodArray(const PodArray &) = delete;
    PodArray &operator=(const PodArray &) = delete;

    bool Push(const T &value) {
        if (m_size == m_capacity) {
            uint64_t capacity = m_capacity ? uint64_t(m_capacity) * 2 : 256;
            if (capacity * sizeof(T) > 0xFFFFFFFFull) return false;
            void *grown = m_data ? m_family.reallocate(m_data, static_cast<uint32_t>(capacity * sizeof(T)))
                                 : m_family.allocate(static_cast<uint32_t>(capacity), sizeof(T));
            if (!grown) return false;
            m_data = static_cast<T *>(grown);
            m_capacity = static_cast<uint32_t>(capacity);
        }
        m_data[m_size++] = value;
        return true;
    }
    T *Data() { return m_data; }
    uint32_t Size() const { return m_size; }

private:
    const Allocator &m_family;
    T *m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
};

struct ItemPlace {
    uint32_t key;       // the item's offset field (its key number)
    uint64_t position;  // where its header lies in the output
};

// What the measuring run leaves for the writing run.
struct Measures {
    explicit Measures(const Allocator &family) : slots(family), items(family) {}
    // One slot per defined length and per group length, in the order the
    // walk meets them; both runs take them in the same order.
    PodArray<uint32_t> slots;
    PodArray<ItemPlace> items;
    uint32_t nextSlot = 0;
    uint64_t total = 0;

    void SortItems() {
        std::sort(items.Data(), items.Data() + items.Size(), [](const ItemPlace &a, const ItemPlace &b) {
            return a.key != b.key ? a.key < b.key : a.position < b.position;
        });
    }
    // The first item of the set, in depth-first order, with the key number.
    const ItemPlace *FindItem(uint32_t key) {
        ItemPlace *end = items.Data() + items.Size();
        ItemPlace *at = std::lower_bound(items.Data(), end, key,
                                         [](const ItemPlace &a, uint32_t k) { return a.key < k; });
        return at != end && at->key == key ? at : nullptr;
    }
};

bool SeekTo(VDicomFile *file, uint32_t position) {
    if (position <= 0x7FFFFFFFu) return file->Seek(static_cast<int32_t>(position), 0) != 0;
    return file->Seek(0x7FFFFFFF, 0) && file->Seek(static_cast<int32_t>(position - 0x7FFFFFFFu), 1) &&
           file->Tell() == position;
}

// Reads value bytes from their segments. Small values of a loaded file lie
// one after another in the input, so a read-ahead window turns one seek and
// read per element into one per window.
class SourceReader {
public:
    SourceReader(const Allocator &family, const VDicomFile *output) : m_family(family), m_output(output) {
        m_window = static_cast<unsigned char *>(m_family.allocate(1, kWindowSize));
    }
    ~SourceReader() {
        if (m_window) m_family.release(m_window);
    }
    SourceReader(const SourceReader &) = delete;
    SourceReader &operator=(const SourceReader &) = delete;

    // count bytes of the stored value from offset; the range lies inside it.
    bool Read(const _DICOMELEMENT *element, uint32_t offset, uint32_t count, unsigned char *out) {
        uint64_t start = 0;
        for (uint32_t i = 0; i < element->segmentCount && count; ++i) {
            uint32_t length = element->segmentLengths[i];
            if (offset >= start + length) {
                start += length;
                continue;
            }
            uint32_t inside = static_cast<uint32_t>(offset - start);
            uint32_t n = std::min(length - inside, count);
            VDicomFile *file = element->segmentFiles[i];
            uint32_t position = element->segmentPositions[i];
            // A set whose values live in the very stream being written
            // would read bytes this save has already overwritten.
            if (!file || file == m_output || position == DICOM_NO_POSITION) return false;
            if (uint64_t(position) + inside + n > 0xFFFFFFFFull) return false;
            if (!ReadFile(file, position + inside, n, out)) return false;
            out += n;
            offset += n;
            count -= n;
            start += length;
        }
        return count == 0;
    }

private:
    bool ReadFile(VDicomFile *file, uint32_t position, uint32_t count, unsigned char *out) {
        if (m_window && file == m_file && position >= m_start && uint64_t(position) + count <= uint64_t(m_start) + m_length) {
            std::memcpy(out, m_window + (position - m_start), count);
            return true;
        }
        if (!m_window || count >= kWindowSize / 2 || position >= file->GetSize())
            return ReadDirect(file, position, count, out);
        uint32_t fill = std::min<uint32_t>(kWindowSize, file->GetSize() - position);
        if (fill < count) return ReadDirect(file, position, count, out);
        m_file = nullptr;
        if (!SeekTo(file, position) || !file->Read(m_window, fill)) return false;
        m_file = file;
        m_start = position;
        m_length = fill;
        std::memcpy(out, m_window, count);
        return true;
    }

    // In pieces that end on page boundaries of the file, each one read of
    // the stream (see WriteOutput::WriteStream).
    static bool ReadDirect(VDicomFile *file, uint32_t position, uint32_t count, unsigned char *out) {
        if (!SeekTo(file, position)) return false;
        while (count) {
            uint32_t piece = std::min(count, kFilePiece - position % kPage);
            if (!file->Read(out, piece)) return false;
            out += piece;
            position += piece;
            count -= piece;
        }
        return true;
    }

    const Allocator &m_family;
    const VDicomFile *m_output;
    unsigned char *m_window = nullptr;
    VDicomFile *m_file = nullptr;
    uint32_t m_start = 0;
    uint32_t m_length = 0;
};

struct Mode {
    bool big;
    bool implicit;
};

void Store16(unsigned char *p, uint16_t v, bool big) {
    if (big) {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    } else {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
}

void Store32(unsigned char *p, uint32_t v, bool big) {
    if (big) {
        Store16(p, static_cast<uint16_t>(v >> 16), true);
        Store16(p + 2, static_cast<uint16_t>(v), true);
    } else {
        Store16(p, static_cast<uint16_t>(v), false);
        Store16(p + 2, static_cast<uint16_t>(v >> 16), false);
    }
}

bool IsGroupLength(uint32_t tag) { return (tag & 0xFFFFu) == 0; }

bool IsItemOrDelimiter(uint32_t tag) {
    return tag == kItemTag || tag == kItemDelimitationTag || tag == kSequenceDelimitationTag;
}

// VRs whose explicit header has two reserved bytes and a 32-bit length
// (PS3.5 7.1.2, with the VRs later editions added).
bool HasLongHeader(unsigned short vr) {
    switch (vr) {
        case DICOM_VR_CODE('O', 'B'):
        case DICOM_VR_CODE('O', 'D'):
        case DICOM_VR_CODE('O', 'F'):
        case DICOM_VR_CODE('O', 'L'):
        case DICOM_VR_CODE('O', 'V'):
        case DICOM_VR_CODE('O', 'W'):
        case DICOM_VR_CODE('S', 'Q'):
        case DICOM_VR_CODE('S', 'V'):
        case DICOM_VR_CODE('U', 'C'):
        case DICOM_VR_CODE('U', 'N'):
        case DICOM_VR_CODE('U', 'R'):
        case DICOM_VR_CODE('U', 'T'):
        case DICOM_VR_CODE('U', 'V'):
            return true;
        default:
            return false;
    }
}

bool IsLetterPair(unsigned short vr) {
    unsigned a = vr >> 8, b = vr & 0xFF;
    return a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z';
}

class Encoder {
public:
    Encoder(VDicomDS &ds, const WritePlan &plan, WriteOutput &out, Measures &measures, SourceReader *source,
            const SignedEncoding *signedForm = nullptr)
        : m_ds(ds), m_plan(plan), m_out(out), m_measures(measures), m_source(source),
          m_measuring(out.Counting()), m_signed(signedForm) {}

    uint16_t RunSigned(_DICOMELEMENT *const *elements, uint32_t count) {
        const Mode mode{m_plan.bigEndian, m_plan.implicitVR};
        for (uint32_t i = 0; i < count && m_result == DICOM_RESULT_SUCCESS; ++i) Element(elements[i], mode);
        return m_result;
    }

    uint16_t Run() {
        if (m_plan.meta) {
            Put(DataSetAccess::Preamble(m_ds), 128);
            Put("DICM", 4);
        }
        _DICOMLINK *first = DataSetAccess::Tree(m_ds).GetFirst(nullptr, 1);
        // A set loaded with its group lengths kept was read from a file that
        // had them: its top level gets one before every group again.
        for (_DICOMLINK *link = first; link && !m_keptLengths; link = link->pNext)
            m_keptLengths = IsGroupLength(AsElement(link)->tag) && (AsElement(link)->tag >> 16) != 0x0002;
        // PS3.10 7.1: the meta group comes right after the preamble, also in
        // a set that holds groups 0000 or 0001, which sort before it.
        if (m_result == DICOM_RESULT_SUCCESS) Level(first, Pass::Meta);
        if (m_result == DICOM_RESULT_SUCCESS) Level(first, Pass::Body);
        // A body without elements is still an (empty) deflate stream.
        if (m_result == DICOM_RESULT_SUCCESS && m_plan.deflate && !m_deflating) StartDeflate();
        return m_result;
    }

private:
    bool Fail(uint16_t code) {
        if (m_result == DICOM_RESULT_SUCCESS) m_result = code;
        return false;
    }

    bool StartDeflate() {
        m_deflating = true;
        return m_out.StartDeflate() || Fail(DICOM_RESULT_WRITE_FAILED);
    }

    bool Put(const void *bytes, uint32_t count) {
        return m_out.Put(bytes, count) || Fail(DICOM_RESULT_WRITE_FAILED);
    }

    // ---- measures ---------------------------------------------------------

    bool TakeSlot(uint32_t *slot) {
        if (m_measuring) {
            *slot = m_measures.slots.Size();
            return m_measures.slots.Push(0) || Fail(DICOM_RESULT_NO_MEMORY);
        }
        if (m_measures.nextSlot >= m_measures.slots.Size()) return Fail(DICOM_RESULT_WRITE_FAILED);
        *slot = m_measures.nextSlot++;
        return true;
    }
    uint32_t SlotValue(uint32_t slot) { return m_measuring ? 0 : m_measures.slots.Data()[slot]; }
    // Records (measuring) or checks (writing) the bytes put since start.
    bool CloseSlot(uint32_t slot, uint64_t start, uint64_t limit) {
        uint64_t length = m_out.Position() - start;
        if (m_measuring) {
            // A length field cannot say more than 32 bits.
            if (length > limit) return Fail(DICOM_RESULT_WRITE_FAILED);
            m_measures.slots.Data()[slot] = static_cast<uint32_t>(length);
            return true;
        }
        return length == m_measures.slots.Data()[slot] || Fail(DICOM_RESULT_WRITE_FAILED);
    }

    // ---- headers ------------------------------------------------------------

    bool Header(uint32_t tag, unsigned short vr, uint32_t length, Mode mode) {
        unsigned char h[12];
        Store16(h, static_cast<uint16_t>(tag >> 16), mode.big);
        Store16(h + 2, static_cast<uint16_t>(tag), mode.big);
        if (mode.implicit || IsItemOrDelimiter(tag)) {
            Store32(h + 4, length, mode.big);
            return Put(h, 8);
        }
        h[4] = static_cast<unsigned char>(vr >> 8);
        h[5] = static_cast<unsigned char>(vr);
        if (HasLongHeader(vr)) {
            h[6] = h[7] = 0;
            Store32(h + 8, length, mode.big);
            return Put(h, 12);
        }
        Store16(h + 6, static_cast<uint16_t>(length), mode.big);
        return Put(h, 8);
    }

    // The VR an explicit header names for a value of this length.
    static unsigned short ValueVR(const _DICOMELEMENT *element, uint32_t length) {
        unsigned short vr = element->vr;
        if (!IsLetterPair(vr)) return DICOM_VR_CODE('U', 'N');
        // PS3.5 6.2.2: a value too long for a 16-bit length field goes out as UN.
        if (!HasLongHeader(vr) && length > 0xFFFFu) return DICOM_VR_CODE('U', 'N');
        return vr;
    }

    // ---- the walk -----------------------------------------------------------

    // Which elements of a level a walk writes: the top level goes in two
    // walks, group 0002 and then the rest.
    enum class Pass { Meta, Body, All };

    bool Level(_DICOMLINK *first, Pass pass) {
        const bool top = pass != Pass::All;
        const Mode body{m_plan.bigEndian, m_plan.implicitVR};
        const Mode fileMeta{false, false};
        bool haveGroup = false;
        uint16_t group = 0;
        bool groupOpen = false;
        uint32_t groupSlot = 0;
        uint64_t groupStart = 0;
        for (_DICOMLINK *link = first; link; link = link->pNext) {
            _DICOMELEMENT *element = AsElement(link);
            // A kept group length is never written as it was read: its value
            // is made again below, and inside items there is none (PS3.5
            // 7.2 retired them).
            if (IsGroupLength(element->tag)) continue;
            const uint16_t g = static_cast<uint16_t>(element->tag >> 16);
            const bool inMeta = top && g == 0x0002;
            if (inMeta ? pass == Pass::Body || m_plan.skipGroup0002 : pass == Pass::Meta) continue;
            const bool newGroup = element->tag != kItemTag && (!haveGroup || g != group);
            // The deflated part starts with the first element after the meta group.
            const bool startDeflate = top && m_plan.deflate && !inMeta && !m_deflating;
            if (groupOpen && (newGroup || startDeflate)) {
                if (!CloseSlot(groupSlot, groupStart, 0xFFFFFFFFull)) return false;
                groupOpen = false;
            }
            if (startDeflate && !StartDeflate()) return false;
            const Mode mode = inMeta ? fileMeta : body;
            if (newGroup) {
                haveGroup = true;
                group = g;
                // PS3.5 7.1: groups 0001, 0003, 0005, 0007 and FFFF are not
                // allowed; elements of them that a set was read with are
                // written back, but no length is made up for such a group.
                const bool legal = !(g <= 7 && (g & 1)) && g != 0xFFFF;
                if (((m_plan.groupLengths || (top && m_keptLengths)) && legal) || (inMeta && m_plan.metaGroupLength)) {
                    if (!TakeSlot(&groupSlot)) return false;
                    unsigned char value[4];
                    Store32(value, SlotValue(groupSlot), mode.big);
                    if (!Header(uint32_t(g) << 16, DICOM_VR_CODE('U', 'L'), 4, mode) || !Put(value, 4)) return false;
                    groupStart = m_out.Position();
                    groupOpen = true;
                }
            }
            if (!Element(element, mode)) return false;
        }
        return !groupOpen || CloseSlot(groupSlot, groupStart, 0xFFFFFFFFull);
    }

    bool Element(_DICOMELEMENT *element, Mode mode) {
        if (m_measuring && element->tag == kItemTag && element->offset != 0 &&
            !m_measures.items.Push({element->offset, m_out.Position()}))
            return Fail(DICOM_RESULT_NO_MEMORY);
        return element->length == kUndefined ? Container(element, mode) : Value(element, mode);
    }

    // Tag and VR (explicit VR with the two reserved bytes) without the
    // length; items and the sequence delimiter as their tag alone.
    bool SignedContainer(_DICOMELEMENT *element, Mode mode) {
        unsigned char h[8];
        Store16(h, static_cast<uint16_t>(element->tag >> 16), mode.big);
        Store16(h + 2, static_cast<uint16_t>(element->tag), mode.big);
        uint32_t size = 4;
        if (!mode.implicit && element->tag != kItemTag) {
            const unsigned short vr = element->tag == kPixelDataTag ? DICOM_VR_CODE('O', 'B') : DICOM_VR_CODE('S', 'Q');
            h[4] = static_cast<unsigned char>(vr >> 8);
            h[5] = static_cast<unsigned char>(vr);
            h[6] = h[7] = 0;
            size = 8;
        }
        if (!Put(h, size)) return false;
        for (_DICOMLINK *link = element->link.pFirstChild; link; link = link->pNext) {
            _DICOMELEMENT *child = AsElement(link);
            if (m_signed->keep && !m_signed->keep(child, m_signed->user)) continue;
            if (!Element(child, mode)) return false;
        }
        if (element->tag == kItemTag) return true;
        Store16(h, 0xFFFE, mode.big);
        Store16(h + 2, 0xE0DD, mode.big);
        return Put(h, 4);
    }

    bool Container(_DICOMELEMENT *element, Mode mode) {
        if (m_signed) return SignedContainer(element, mode);
        // PS3.5 A.4: encapsulated Pixel Data always has undefined length and
        // ends with a sequence delimiter, whatever lengths are asked for,
        // while its items (fragments) always have defined lengths.
        const bool encapsulated = element->tag == kPixelDataTag;
        const _DICOMLINK *parent = element->link.pParent;
        const bool fragment = parent && AsElement(const_cast<_DICOMLINK *>(parent))->tag == kPixelDataTag;
        // In implicit VR only undefined length tells a reader that a
        // sequence its dictionary does not know (a private one) is one
        // (PS3.5 7.5, 6.2.2), so such a sequence keeps it.
        const bool recognisable = !mode.implicit || element->tag == kItemTag || KnownSequence(element->tag);
        const bool defined = fragment || (m_plan.definedLengths && !encapsulated && recognisable);
        uint32_t slot = 0;
        if (defined && !TakeSlot(&slot)) return false;
        const unsigned short vr = encapsulated ? DICOM_VR_CODE('O', 'B') : DICOM_VR_CODE('S', 'Q');
        if (!Header(element->tag, vr, defined ? SlotValue(slot) : kUndefined, mode)) return false;
        const uint64_t start = m_out.Position();
        if (!Level(element->link.pFirstChild, Pass::All)) return false;
        if (defined) return CloseSlot(slot, start, 0xFFFFFFFEull);
        const uint32_t end = element->tag == kItemTag ? kItemDelimitationTag : kSequenceDelimitationTag;
        return Header(end, 0, 0, mode);
    }

    static bool KnownSequence(uint32_t tag) {
        const _DICOMTAG *entry = VDicomTag::Find(tag);
        return entry && entry->vr == DICOM_VR_CODE('S', 'Q');
    }

    bool Value(_DICOMELEMENT *element, Mode mode) {
        const bool replaced = element == m_plan.overrideElement;
        const bool link = !replaced && !m_signed && IsDirectoryOffsetTag(element->tag) && element->length != 0;
        // A directory offset is always one 32-bit value, whatever length
        // the element had (PS3.3 F.3.2.1 gives them VR UL, VM 1).
        const uint32_t length = replaced ? m_plan.overrideLength : link ? 4 : element->length;
        // DICOM values have even length (PS3.5 7.1.1); the last guard for
        // a value that reached the set odd.
        const uint32_t padded = length + (length & 1);
        if (m_signed && element->tag == kItemTag) {
            // A fragment of encapsulated pixel data: its tag and bytes.
            unsigned char h[4];
            Store16(h, 0xFFFE, mode.big);
            Store16(h + 2, 0xE000, mode.big);
            if (!Put(h, 4)) return false;
        } else if (!Header(element->tag, ValueVR(element, padded), padded, mode)) {
            return false;
        }
        if (m_measuring) {
            m_out.Skip(padded);
            return true;
        }
        if (replaced) {
            if (!Put(m_plan.overrideBytes, length)) return false;
        } else if (link) {
            uint32_t target = 0;
            if (element->offset != 0) {
                const ItemPlace *item = m_measures.FindItem(element->offset);
                if (!item || item->position > 0xFFFFFFFFull) return Fail(DICOM_RESULT_WRITE_FAILED);
                target = static_cast<uint32_t>(item->position);
            }
            unsigned char value[4];
            Store32(value, target, mode.big);
            if (!Put(value, 4)) return false;
        } else if (!CopyValue(element, length, mode)) {
            return false;
        }
        if (length & 1) {
            const unsigned char pad = PadByteOfVR(element->vr);
            if (!Put(&pad, 1)) return false;
        }
        return true;
    }

    // Bytes of one unit to reverse between the stored and the output order.
    unsigned SwapWidth(const _DICOMELEMENT *element, Mode mode) const {
        // Group 0002 is stored little endian whatever the set's order.
        const bool storedBig = (element->tag >> 16) != 0x0002 && m_plan.storedBigEndian;
        if (storedBig == mode.big) return 1;
        if (element->vr == DICOM_VR_CODE('A', 'T')) return 2;
        unsigned width = VDicomVR::GetUnitSize(element->vr);
        return width <= 8 ? width : 1;
    }

    // Pieces start at a multiple of 8 of the value: units are whole but for
    // a partial unit at the end of an odd-sized value, which stays as it is.
    static void Swap(unsigned char *p, uint32_t n, unsigned width) {
        uint32_t i = 0;
        switch (width) {
            case 2:
                for (; i + 2 <= n; i += 2) {
                    uint16_t v;
                    std::memcpy(&v, p + i, 2);
                    v = __builtin_bswap16(v);
                    std::memcpy(p + i, &v, 2);
                }
                break;
            case 4:
                for (; i + 4 <= n; i += 4) {
                    uint32_t v;
                    std::memcpy(&v, p + i, 4);
                    v = __builtin_bswap32(v);
                    std::memcpy(p + i, &v, 4);
                }
                break;
            case 8:
                for (; i + 8 <= n; i += 8) {
                    uint64_t v;
                    std::memcpy(&v, p + i, 8);
                    v = __builtin_bswap64(v);
                    std::memcpy(p + i, &v, 8);
                }
                break;
            default:
                SwapUnits(p, n, width, 0);
        }
    }

    // A large value that needs no swapping goes from the files holding it
    // to the output in the kernel, segment by segment, as far as the
    // kernel can; the rest is read and written here. Returns the bytes
    // copied, or kCopyFailed.
    static constexpr uint32_t kKernelCopyFrom = 64 * 1024;
    static constexpr uint32_t kCopyFailed = 0xFFFFFFFFu;
    uint32_t CopyInKernel(const _DICOMELEMENT *element, uint32_t length) {
        uint32_t copied = 0;
        for (uint32_t i = 0; i < element->segmentCount && copied < length; ++i) {
            const VDicomFile *file = element->segmentFiles[i];
            const uint32_t n = std::min(element->segmentLengths[i], length - copied);
            const int fd = file ? file->GetDescriptor() : -1;
            if (fd < 0 || element->segmentPositions[i] == DICOM_NO_POSITION ||
                uint64_t(element->segmentPositions[i]) + n > file->GetSize())
                break;
            bool unsupported = false;
            if (!m_out.CopyFile(fd, element->segmentPositions[i], n, &unsupported)) {
                if (unsupported) break;
                return kCopyFailed;
            }
            copied += n;
        }
        return copied;
    }

    bool CopyValue(const _DICOMELEMENT *element, uint32_t length, Mode mode) {
        const unsigned width = SwapWidth(element, mode);
        // A value held in memory (a decompressed Pixel Data) is written
        // from its block.
        if (width == 1 && element->segmentCount == 1 && element->segmentLengths[0] == length) {
            const VDicomFile *file = element->segmentFiles[0];
            const uint32_t position = element->segmentPositions[0];
            if (file && (file->GetMode() & DICOM_FILE_MEMORY) && file->GetMemory() && file != m_out.Stream() &&
                uint64_t(position) + length <= file->GetSize())
                return m_out.PutInPlace(file->GetMemory() + position, length) || Fail(DICOM_RESULT_WRITE_FAILED);
        }
        uint32_t start = 0;
        if (width == 1 && length >= kKernelCopyFrom && length <= element->length && m_out.CanCopyFiles()) {
            start = CopyInKernel(element, length);
            if (start == kCopyFailed) return Fail(DICOM_RESULT_WRITE_FAILED);
        }
        for (uint32_t offset = start; offset < length;) {
            uint32_t granted = 0;
            unsigned char *room = m_out.Reserve(length - offset, &granted);
            if (!room) return Fail(DICOM_RESULT_WRITE_FAILED);
            uint32_t n = granted;
            // Pieces start at multiples of 8 of the value, so a unit is never
            // cut between two pieces.
            if (n < length - offset && n >= 8) n -= n % 8;
            if (!m_source->Read(element, offset, n, room)) return Fail(DICOM_RESULT_WRITE_FAILED);
            Swap(room, n, width);
            m_out.Commit(n);
            offset += n;
        }
        return true;
    }

    VDicomDS &m_ds;
    const WritePlan &m_plan;
    WriteOutput &m_out;
    Measures &m_measures;
    SourceReader *m_source;
    const bool m_measuring;
    const SignedEncoding *m_signed;
    uint16_t m_result = DICOM_RESULT_SUCCESS;
    bool m_deflating = false;
    bool m_keptLengths = false;
};

}  // namespace

namespace {

uint16_t Encode(VDicomDS &ds, const WritePlan &plan, VDicomFile *stream, int descriptor) {
    // Blocks of this save go back to the family they came from, whatever
    // the allocation mode is by the end.
    const Allocator &family = AllocatorOfMode(CurrentAllocationMode());
    Measures measures(family);
    {
        WriteOutput counter(static_cast<VDicomFile *>(nullptr), family);
        uint16_t rc = Encoder(ds, plan, counter, measures, nullptr).Run();
        if (rc != DICOM_RESULT_SUCCESS) return rc;
        measures.total = counter.Position();
    }
    measures.SortItems();

    WriteOutput out = stream ? WriteOutput(stream, family) : WriteOutput(descriptor, family);
    SourceReader source(family, stream);
    uint16_t rc = Encoder(ds, plan, out, measures, &source).Run();
    if (rc != DICOM_RESULT_SUCCESS) return rc;
    if (!out.Finish() || out.Position() != measures.total) return DICOM_RESULT_WRITE_FAILED;
    return DICOM_RESULT_SUCCESS;
}

}  // namespace

uint16_t EncodeSignedElements(VDicomDS &ds, _DICOMELEMENT *const *elements, uint32_t count,
                              const SignedEncoding &encoding, ByteSink &sink) {
    const Allocator &family = AllocatorOfMode(CurrentAllocationMode());
    WritePlan plan;
    plan.bigEndian = encoding.bigEndian;
    plan.implicitVR = encoding.implicitVR;
    plan.storedBigEndian = encoding.storedBigEndian;
    Measures measures(family);
    WriteOutput out(&sink, family);
    SourceReader source(family, nullptr);
    uint16_t rc = Encoder(ds, plan, out, measures, &source, &encoding).RunSigned(elements, count);
    if (rc != DICOM_RESULT_SUCCESS) return rc;
    return out.Finish() ? DICOM_RESULT_SUCCESS : DICOM_RESULT_WRITE_FAILED;
}

uint16_t EncodeDataSet(VDicomDS &ds, const WritePlan &plan, VDicomFile *stream) {
    if (!stream) return DICOM_RESULT_BAD_PARAMETER;
    return Encode(ds, plan, stream, -1);
}

uint16_t EncodeDataSet(VDicomDS &ds, const WritePlan &plan, int descriptor) {
    if (descriptor < 0) return DICOM_RESULT_BAD_PARAMETER;
    return Encode(ds, plan, nullptr, descriptor);
}

}  // namespace vdicom::detail

// The annotation library's serialised form (see annotation.h): pages of
// objects, each object and field prefixed by its length so that a reader
// can skip what it does not know and never reads past what it was given.
#include <cstring>
#include <new>
#include <vector>

#include "foundation/modules.h"
#include "platform/annotation/objects.h"

using namespace vdicom::annotation;

namespace {

constexpr uint16_t kVersion = 1;
// Magic 4 bytes, version 2, header size 2, page count 4. V_AnnDeletePageMemory also relies on the
// count being at offset 8.
constexpr uint16_t kHeaderSize = 12;
constexpr unsigned char kMagic[4] = {'V', 'A', 'N', 'N'};
constexpr unsigned char kPageTag[4] = {'P', 'A', 'G', 'E'};

// These numbers are written into the data, so changing one, or the ANN_PROPERTY value behind it,
// makes existing data unreadable or misread. They must also stay distinct, since ReadFields
// switches on them.
enum Field : uint16_t {
    kPoints = 1,
    kRect = 2,
    kText = 3,
    kFill = ANN_PROPERTY_FILL_MODE,
    kLineColor = ANN_PROPERTY_LINE_COLOR,
    kFillColor = ANN_PROPERTY_FILL_COLOR,
    kLineWidth = ANN_PROPERTY_LINE_WIDTH,
    kFontName = ANN_PROPERTY_FONT_NAME,
    kFontHeight = ANN_PROPERTY_FONT_HEIGHT,
    kLayer = ANN_PROPERTY_LAYER,
};

// ---- writing ----------------------------------------------------------------------

struct Out {
    std::vector<unsigned char> bytes;
    // Integers are stored low byte first whatever the machine's own order: 0x0102 becomes 02 01.
    void U16(uint16_t v) {
        bytes.push_back(static_cast<unsigned char>(v));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void F64(double d) {
        uint64_t v;
        // Copies the bit pattern, so a double comes back from In::F64 exactly as it was written.
        std::memcpy(&v, &d, sizeof v);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void Raw(const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    void PatchU32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    // Returns the offset at which the content starts, which the caller must pass to End once the
    // content is written.
    size_t Begin(uint16_t id) {  // a field: id, reserved, length patched by End
        U16(id);
        U16(0);
        U32(0);
        return bytes.size();
    }
    // The length is the last 4 bytes of the 8-byte prefix, hence start - 4. For a field begun at
    // offset 0, Begin returns 8 and the length goes into bytes 4 to 7, counting content only.
    void End(size_t start) { PatchU32(start - 4, static_cast<uint32_t>(bytes.size() - start)); }
};

void WriteText(Out &out, uint16_t id, const std::string &text) {
    // An empty string needs no field, because a newly created object already has empty strings
    // when ReadFields fills it.
    if (text.empty()) return;
    const size_t f = out.Begin(id);
    out.Raw(text.data(), text.size());
    out.End(f);
}

// The object prefix has the layout of a field prefix, with the type in place of the id, and its
// length is patched at the end. The three 4-byte and two 8-byte values are written every time and
// take 68 bytes with their prefixes. Two points add 8 + 32, so a line with nothing else set has a
// length of 108.
void WriteObject(Out &out, const _ANNOBJECT &o) {
    out.U16(static_cast<uint16_t>(o.type));
    out.U16(0);
    out.U32(0);
    const size_t start = out.bytes.size();
    if (!o.points.empty()) {
        const size_t f = out.Begin(kPoints);
        for (const _ANNPOINT &p : o.points) {
            out.F64(p.x);
            out.F64(p.y);
        }
        out.End(f);
    }
    if (o.hasRect) {
        const size_t f = out.Begin(kRect);
        for (double d : o.rect) out.F64(d);
        out.End(f);
    }
    WriteText(out, kText, o.text);
    for (auto [id, value] : {std::pair<uint16_t, uint32_t>{kFill, o.fillMode}, {kLineColor, o.lineColor},
                             {kFillColor, o.fillColor}}) {
        const size_t f = out.Begin(id);
        out.U32(value);
        out.End(f);
    }
    for (auto [id, value] : {std::pair<uint16_t, double>{kLineWidth, o.lineWidth}, {kFontHeight, o.fontHeight}}) {
        const size_t f = out.Begin(id);
        out.F64(value);
        out.End(f);
    }
    WriteText(out, kFontName, o.fontName);
    WriteText(out, kLayer, o.layer);
    out.PatchU32(start - 4, static_cast<uint32_t>(out.bytes.size() - start));
}

// A page record for the object: a page with its children, or any other
// object as a page of one.
void WritePage(Out &out, const _ANNOBJECT &object) {
    out.Raw(kPageTag, 4);
    out.U32(0);
    const size_t start = out.bytes.size();
    if (object.type == ANN_TYPE_PAGE) {
        // ReadPage expects exactly this many object records, so the count must match the loop
        // below.
        out.U32(static_cast<uint32_t>(object.children.size()));
        for (const _ANNOBJECT *child : object.children) WriteObject(out, *child);
    } else {
        out.U32(1);
        WriteObject(out, object);
    }
    out.PatchU32(start - 4, static_cast<uint32_t>(out.bytes.size() - start));
}

// ---- reading ----------------------------------------------------------------------

struct In {
    const unsigned char *data;
    size_t size;
    size_t pos = 0;
    size_t Left() const { return size - pos; }
    bool U16(uint16_t &v) {
        if (Left() < 2) return false;
        v = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        return true;
    }
    bool U32(uint32_t &v) {
        if (Left() < 4) return false;
        v = 0;
        // Goes from the highest byte down, undoing Out::U32: bytes 02 01 00 00 give 258.
        for (int i = 3; i >= 0; --i) v = (v << 8) | data[pos + i];
        pos += 4;
        return true;
    }
    bool F64(double &d) {
        if (Left() < 8) return false;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | data[pos + i];
        std::memcpy(&d, &v, sizeof d);
        pos += 8;
        return true;
    }
};

struct Span {
    size_t offset;  // of the page record (its tag)
    size_t size;    // of the whole record
};

// The page records of serialised data; false for anything malformed. An
// empty input is data without pages.
bool Pages(const unsigned char *data, size_t size, std::vector<Span> &pages) {
    pages.clear();
    if (size == 0) return true;
    In in{data, size};
    uint16_t version = 0, headerSize = 0;
    uint32_t count = 0;
    // Ensures the whole fixed header is there, which is why the three reads below go unchecked.
    if (size < kHeaderSize || std::memcmp(data, kMagic, 4) != 0) return false;
    in.pos = 4;
    in.U16(version);
    in.U16(headerSize);
    in.U32(count);
    // A later version may have a longer header; its pages stay readable.
    if (version < 1 || headerSize < kHeaderSize || headerSize > size) return false;
    in.pos = headerSize;
    // A page record takes at least 8 bytes, its tag and length. Checking the count against that
    // before reserve stops a damaged count from asking for far more memory than the input could
    // justify.
    if (count > in.Left() / 8) return false;
    try {
        pages.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = in.pos;
            uint32_t length = 0;
            if (in.Left() < 8 || std::memcmp(data + at, kPageTag, 4) != 0) return false;
            in.pos += 4;
            in.U32(length);
            // Compared with what is left rather than added to pos first, so the sum cannot
            // overflow.
            if (length > in.Left()) return false;
            in.pos += length;
            pages.push_back({at, 8 + static_cast<size_t>(length)});
        }
    } catch (...) {
        return false;
    }
    // What follows the last page may only be the padding to an even length.
    return in.Left() == 0 || (in.Left() == 1 && data[in.pos] == 0);
}

// Takes the length from the field and not from a terminator, so null bytes inside the text are
// kept. The caller must already have checked that length bytes are available.
bool ReadText(In &field, size_t length, std::string &text) {
    try {
        text.assign(reinterpret_cast<const char *>(field.data + field.pos), length);
    } catch (...) {
        return false;
    }
    return true;
}

// Takes the reader by value, so the caller's position does not move. On failure the object may be
// partly filled and has to be discarded, as ReadPage does. If a field occurs twice, the later one
// replaces the earlier.
bool ReadFields(In in, _ANNOBJECT &o) {
    while (in.Left()) {
        uint16_t id = 0, reserved = 0;
        uint32_t length = 0;
        if (!in.U16(id) || !in.U16(reserved) || !in.U32(length) || length > in.Left()) return false;
        // Gives each field its own reader that ends with the field, so no case can read into the
        // next one.
        In field{in.data + in.pos, length};
        switch (id) {
        case kPoints:
            // A point is two 8-byte doubles, so 48 bytes make 3 points and 40 bytes are refused.
            // With the length settled, the reads in the loop below cannot fail.
            if (length % 16) return false;
            try {
                o.points.resize(length / 16);
            } catch (...) {
                return false;
            }
            for (_ANNPOINT &p : o.points) field.F64(p.x), field.F64(p.y);
            break;
        case kRect:
            if (length != 32) return false;
            for (double &d : o.rect) field.F64(d);
            o.hasRect = true;
            break;
        case kText:
            if (!ReadText(field, length, o.text)) return false;
            break;
        case kFontName:
            if (!ReadText(field, length, o.fontName)) return false;
            break;
        case kLayer:
            if (!ReadText(field, length, o.layer)) return false;
            break;
        case kFill:
            if (length != 4 || !field.U32(o.fillMode) || (o.fillMode != ANN_FILL_NONE && o.fillMode != ANN_FILL_SOLID))
                return false;
            break;
        case kLineColor:
        case kFillColor:
            if (length != 4) return false;
            field.U32(id == kLineColor ? o.lineColor : o.fillColor);
            break;
        case kLineWidth:
        case kFontHeight:
            if (length != 8) return false;
            field.F64(id == kLineWidth ? o.lineWidth : o.fontHeight);
            break;
        default:
            break;  // a field of a later version
        }
        // Moves by the stored length and not by what a case consumed, which is how unknown fields
        // get skipped.
        in.pos += length;
    }
    return true;
}

// The span must come from Pages, which guarantees the 8 bytes of tag and length stepped over here.
// The result is a page even when a single object was saved, because WritePage wraps that object in
// a page of one. The caller owns it.
_ANNOBJECT *ReadPage(const unsigned char *data, const Span &span) {
    In in{data + span.offset + 8, span.size - 8};
    uint32_t count = 0;
    // Every object has an 8-byte prefix, so a count above an eighth of the remaining bytes cannot
    // be true.
    if (!in.U32(count) || count > in.Left() / 8) return nullptr;
    _ANNOBJECT *page = NewObject(ANN_TYPE_PAGE);
    if (!page) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t type = 0, reserved = 0;
        uint32_t length = 0;
        if (!in.U16(type) || !in.U16(reserved) || !in.U32(length) || length > in.Left()) {
            DeleteObject(page);
            return nullptr;
        }
        In body{in.data + in.pos, length};
        // Step over the object before looking at its type, so that continue lands on the next one.
        in.pos += length;
        // Objects of types this reader does not know, and pages inside a
        // page, are skipped whole.
        if (type == ANN_TYPE_PAGE || !IsKnownType(type)) continue;
        _ANNOBJECT *object = NewObject(type);
        if (!object || !ReadFields(body, *object) || !V_AnnAppend(page, object)) {
            // The object has not joined the page at this point, as a failed V_AnnAppend leaves it
            // out, so both are deleted separately and nothing is freed twice.
            DeleteObject(object);
            DeleteObject(page);
            return nullptr;
        }
    }
    return page;
}

// Header and page records into a new block of even length.
bool Assemble(const std::vector<std::pair<const unsigned char *, size_t>> &records, VANNMEMORY *block,
              uint32_t *length) {
    size_t total = kHeaderSize;
    for (const auto &r : records) total += r.second;
    // Adds one byte when the total is odd: 141 becomes 142, while 140 stays.
    const size_t padded = total + (total & 1);
    // Keeps the size within 32 bits, with room for the block header that V_AnnMemoryAlloc adds.
    if (padded > UINT32_MAX - 16) return false;
    const VANNMEMORY out = V_AnnMemoryAlloc(static_cast<uint32_t>(padded));
    if (!out) return false;
    unsigned char *p = V_AnnMemoryData(out);
    std::memcpy(p, kMagic, 4);
    p[4] = kVersion & 0xFF;
    p[5] = kVersion >> 8;
    p[6] = kHeaderSize;
    p[7] = 0;
    const uint32_t count = static_cast<uint32_t>(records.size());
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<unsigned char>(count >> (8 * i));
    size_t at = kHeaderSize;
    for (const auto &r : records) {
        std::memcpy(p + at, r.first, r.second);
        at += r.second;
    }
    *block = out;
    *length = static_cast<uint32_t>(padded);
    return true;
}

}  // namespace

extern "C" {

// Empty input counts as zero pages and may come with a null pointer. The page records are walked,
// but the objects inside them are not examined.
VDICOM_API int V_AnnCountPagesMemory(const void *data, uint32_t length, uint32_t *pages) {
    std::vector<Span> spans;
    if (!pages || (length && !data) || !Pages(static_cast<const unsigned char *>(data), length, spans)) return 0;
    *pages = static_cast<uint32_t>(spans.size());
    return 1;
}

// Without options the first page is loaded; nPage counts from 0. Data without pages fails, since
// even page 0 is then out of range. On success the caller owns the returned page.
VDICOM_API int V_AnnLoadMemory(const void *data, uint32_t length, _ANNOBJECT **object, const _LOADFILEOPTION *options) {
    if (!object || !data) return 0;
    *object = nullptr;
    int32_t page = 0;
    if (options) {
        if (options->uStructSize != sizeof(_LOADFILEOPTION) || options->nPage < 0) return 0;
        page = options->nPage;
    }
    std::vector<Span> spans;
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (!Pages(bytes, length, spans) || static_cast<size_t>(page) >= spans.size()) return 0;
    *object = ReadPage(bytes, spans[static_cast<size_t>(page)]);
    return *object ? 1 : 0;
}

// Builds a complete new block and swaps it in for the old one; on failure *block and *length keep
// their values. *block must be 0 or a valid block in every mode, ANN_SAVE_NEW included, because
// the old block is freed. With 0 the append and replace modes start from no pages.
VDICOM_API int V_AnnSaveMemory(_ANNOBJECT *object, unsigned int mode, unsigned int page, VANNMEMORY *block,
                               uint32_t *length, const _SAVEFILEOPTION *options) {
    if (!object || !block || !length || mode > ANN_SAVE_REPLACE_PAGE) return 0;
    if (options && options->uStructSize != sizeof(_SAVEFILEOPTION)) return 0;
    Out record;
    std::vector<Span> spans;
    const unsigned char *old = V_AnnMemoryData(*block);
    try {
        WritePage(record, *object);
        if (mode != ANN_SAVE_NEW && !Pages(old, V_AnnMemoryLength(*block), spans)) return 0;
        std::vector<std::pair<const unsigned char *, size_t>> records;
        // Replacing at the page just past the end appends instead: with 3 pages, page 3 is added
        // as a fourth and page 4 is refused.
        if (mode == ANN_SAVE_REPLACE_PAGE && page > spans.size()) return 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            if (mode == ANN_SAVE_REPLACE_PAGE && i == page) records.push_back({record.bytes.data(), record.bytes.size()});
            else records.push_back({old + spans[i].offset, spans[i].size});
        }
        if (mode == ANN_SAVE_NEW || mode == ANN_SAVE_APPEND_PAGE || page == spans.size())
            records.push_back({record.bytes.data(), record.bytes.size()});
        VANNMEMORY out = 0;
        uint32_t outLength = 0;
        if (!Assemble(records, &out, &outLength)) return 0;
        // Only now may the old block go, since records pointed into it until Assemble had copied
        // them.
        V_AnnMemoryFree(*block);
        *block = out;
        *length = outLength;
    } catch (...) {
        return 0;
    }
    return 1;
}

// Works in place, so the handle stays valid and only its recorded length shrinks. Deleting the
// only page leaves a header with a count of 0, which Pages still accepts.
VDICOM_API int V_AnnDeletePageMemory(VANNMEMORY block, uint32_t *length, int page) {
    if (!block || !length || page < 0) return 0;
    unsigned char *data = V_AnnMemoryData(block);
    std::vector<Span> spans;
    if (!Pages(data, V_AnnMemoryLength(block), spans) || static_cast<size_t>(page) >= spans.size()) return 0;
    const Span gone = spans[static_cast<size_t>(page)];
    const size_t end = spans.back().offset + spans.back().size;
    // Closes the gap with the pages behind it; the ranges can overlap, hence memmove. With a
    // 12-byte header and pages of 21 and 30 bytes, deleting the first moves 30 bytes to offset 12
    // and leaves 42.
    std::memmove(data + gone.offset, data + gone.offset + gone.size, end - gone.offset - gone.size);
    size_t total = end - gone.size;
    const uint32_t count = static_cast<uint32_t>(spans.size() - 1);
    for (int i = 0; i < 4; ++i) data[8 + i] = static_cast<unsigned char>(count >> (8 * i));
    // There is room for this byte because the removed record was at least 8 bytes long.
    if (total & 1) data[total++] = 0;
    *length = static_cast<uint32_t>(total);
    ShrinkMemory(block, *length);
    return 1;
}

}  // extern "C"

namespace {

using vdicom::modules::Export;
using vdicom::modules::Function;

// Gives functions of different signatures one common pointer type for the table. Whoever looks one
// up must cast it back to its exact signature before calling it.
template <class F>
Function Fn(F f) {
    return reinterpret_cast<Function>(f);
}

const Export kExports[] = {
    {"V_AnnLoadMemory", Fn(V_AnnLoadMemory)},   {"V_AnnSaveMemory", Fn(V_AnnSaveMemory)},
    {"V_AnnDeletePageMemory", Fn(V_AnnDeletePageMemory)},
    {"V_AnnGetType", Fn(V_AnnGetType)},         {"V_AnnGetPointCount", Fn(V_AnnGetPointCount)},
    {"V_AnnGetPoints", Fn(V_AnnGetPoints)},     {"V_AnnGetFillMode", Fn(V_AnnGetFillMode)},
    {"V_AnnGetTextLen", Fn(V_AnnGetTextLen)},   {"V_AnnGetText", Fn(V_AnnGetText)},
    {"V_AnnGetRect", Fn(V_AnnGetRect)},         {"V_AnnCreate", Fn(V_AnnCreate)},
    {"V_AnnSetPoints", Fn(V_AnnSetPoints)},     {"V_AnnSetRect", Fn(V_AnnSetRect)},
    {"V_AnnSetFillMode", Fn(V_AnnSetFillMode)}, {"V_AnnSetText", Fn(V_AnnSetText)},
    {"V_AnnDefine", Fn(V_AnnDefine)},           {"V_AnnMeasureText", Fn(V_AnnMeasureText)},
};
const vdicom::modules::Table kTable = {kExports, sizeof kExports / sizeof kExports[0]};

// Its constructor hands over the table during static initialisation. It has to stay below kExports
// and kTable, as objects in one source file are initialised in order of definition.
struct Provider {
    Provider() { vdicom::modules::Provide(vdicom::modules::kAnnotation, &kTable); }
} g_provider;

}  // namespace

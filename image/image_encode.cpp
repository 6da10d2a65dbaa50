// Storing kernel bitmaps as frames of Pixel Data (InsertImage, SetImage and
// their list forms) and their C functions. A frame is converted to the
// depth and layout the image pixel attributes call for, laid out as a
// native frame, and handed to the frame encoder for the compressed
// syntaxes. Everything the insert may change is taken first
// (image/insert_snapshot.h) and put back on any failure.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dataset/internals.h"
#include "image/frame_encoder.h"
#include "image/image_info.h"
#include "image/insert_snapshot.h"
#include "image/j2k_options.h"
#include "image/transforms.h"
#include "platform/codecs/jpeg_codec.h"
#include "platform/imgproc/imgproc.h"
#include "platform/kernel/bitmap.h"

namespace vdicom::detail {
namespace {

// Tags are written as group and element in one 32-bit number, so 0x00280008 is (0028,0008).
constexpr uint32_t kTransferSyntax = 0x00020010u;
constexpr uint32_t kNumberOfFrames = 0x00280008u;
constexpr uint32_t kFrameIncrementPointer = 0x00280009u;
constexpr uint32_t kPhotometric = 0x00280004u;
constexpr uint32_t kPageNumberVector = 0x00182001u;
constexpr uint32_t kSliceVector = 0x00540080u;
constexpr uint32_t kTimeSlotVector = 0x00540070u;
constexpr uint32_t kLossyImageCompression = 0x00282110u;
// A short name for the caller's own flag. SaveFrame and InsertOne also set it themselves, in a
// request they hold by value, so the caller's flags stay as passed.
constexpr uint32_t kNoValueRange = DICOM_INSERT_NO_VALUE_RANGE;
constexpr const char *kMultiFrameSingleBitSC = "1.2.840.10008.5.1.4.1.1.7.1";

// A working bitmap, freed on every path.
struct WorkBitmap {
    // Starts as an empty 0 by 0 bitmap, so the destructor has something valid to free even if the
    // copy into it fails. Copying is deleted because two owners would free the same bitmap twice.
    struct_VARO_Bitmap b;
    WorkBitmap() { VARO_InitBitmap(&b, VARO_BITMAP_SIZE, 0, 0, 0); }
    ~WorkBitmap() { VARO_FreeBitmap(&b); }
    WorkBitmap(const WorkBitmap &) = delete;
    WorkBitmap &operator=(const WorkBitmap &) = delete;
};

// The image record with its palette arrays released on every path.
struct Record {
    _IMAGEINFO info{};
    ~Record() { FreeInfoImage(&info); }
};

bool IsGreyCode(int32_t photometric) {
    return photometric == DICOM_PHOTOMETRIC_MONOCHROME1 || photometric == DICOM_PHOTOMETRIC_MONOCHROME2;
}

// At 8 bits the depth alone does not tell grey from palette colour, so the bitmap itself is
// examined. Other depths are decided by the depth.
bool CopyIsGrey(const struct_VARO_Bitmap &b) {
    return kernel::IsGreyDepth(b.bitsPerPixel) || (b.bitsPerPixel == 8 && VARO_IsGreyBitmap(&b) > 0);
}

void DeleteAt(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag) {
    // A missing element is not an error, so callers can delete without looking first.
    if (_DICOMELEMENT *e = ds.FindFirstElement(level, tag, 1)) ds.DeleteElement(e);
}

bool WriteText(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag, const char *text) {
    // The count is the text length without its terminating zero.
    return ds.FindSetValue(level, tag, text, static_cast<uint32_t>(std::strlen(text)), DICOM_VALUE_CHAR) != nullptr;
}

bool WriteNumber(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag, int32_t value) {
    return ds.FindSetValue(level, tag, &value, 1, DICOM_VALUE_LONG) != nullptr;
}

// Writes the UID itself instead of a compression code. Step 3 of SaveFrame needs this for lossy
// JPEG, where one compression code stands for two transfer syntaxes, the 8-bit and the 12-bit
// process.
bool WriteSyntax(VDicomDS &ds, const char *uid) {
    std::string value = uid;
    if (value.size() % 2) value.push_back('\0');  // PS3.5 9.1
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, kTransferSyntax, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, kTransferSyntax, DICOM_VR_CODE('U', 'I'), 0, 0);
    return e && ds.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size())) != 0;
}

// Returns an empty string when the element is absent, has undefined length or yields no text, so
// callers test just for emptiness.
std::string TextOf(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e || e->length == DICOM_UNDEFINED_LENGTH) return {};
    const char *text = ds.GetStringValue(e, 0, 1);
    return text ? text : "";
}

bool IsMultiFrameSingleBitSC(VDicomDS &ds) {
    // The SOP Class UID (0008,0016) comes first. The Media Storage SOP Class UID (0002,0002) of
    // the file meta information stands in when the first is missing or empty.
    std::string sop = TextOf(ds, 0x00080016u);
    if (sop.empty()) sop = TextOf(ds, 0x00020002u);
    return sop == kMultiFrameSingleBitSC;
}

// Frames in Pixel Data elements outside icons: they share the syntax.
uint32_t FramesOutsideIcons(VDicomDS &ds) {
    uint32_t total = 0;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1))
        if (e->tag == kPixelDataTag && !IsIconPixelData(ds, e)) total += ds.GetCountImage(e);
    return total;
}

// Null when the set has no such element. Resolve then leaves the request without an element, and
// PrepareElement makes one.
_DICOMELEMENT *LastPixelDataOutsideIcons(VDicomDS &ds) {
    _DICOMELEMENT *last = nullptr;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1))
        if (e->tag == kPixelDataTag && !IsIconPixelData(ds, e)) last = e;
    return last;
}

struct Request {
    _DICOMELEMENT *element;  // the Pixel Data element, null: a new one at the top level
    uint32_t index;          // frame position in it
    // Step 3 of SaveFrame may replace this with the syntax of the frames already stored, or with
    // none for icons and for sets that cannot hold encapsulated data.
    int32_t compression;
    int32_t photometric;
    // 0 takes the depth of the bitmap; 1 forces a one-bit image whatever the bitmap holds.
    int32_t bits;
    // Used by the lossy codes alone: 0 leaves the choice to the encoder, other values are clamped
    // to 2 to 255.
    int32_t quality;
    uint32_t flags;
    V_DICOM_INSERT_CALLBACK callback;
    void *user;
    struct_VARO_Bitmap *caller;  // the bitmap passed in
    bool replacing = false;      // SetImage: the frames there are going
};

// Where a frame counted over the set goes (as GetCountImage counts).
void Resolve(VDicomDS &ds, uint32_t index, Request &r) {
    // Frames of icons count here too, so that the index agrees with the count over the whole set.
    // With two elements of 1 and 5 frames, index 3 passes the first, becomes 2 and lands before
    // frame 2 of the second. An index at or past the total falls out of the loop and appends to
    // the last element that is not an icon.
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1)) {
        if (e->tag != kPixelDataTag) continue;
        const uint32_t frames = ds.GetCountImage(e);
        if (index < frames) {
            r.element = e;
            r.index = index;
            return;
        }
        index -= frames;
    }
    r.element = LastPixelDataOutsideIcons(ds);
    r.index = DICOM_APPEND;
}

// The depth of step 4: what the bitmap becomes for the photometric asked.
int32_t FirstTargetDepth(int32_t photometric, int32_t compression, int32_t source, bool oneBit) {
    // A colour source counts by its grey level, 8 bits.
    const bool deep = source > 8 && source != 24;
    // For example, MONOCHROME2 from a 16-bit source gives 16, but 12 under lossy JPEG, whose
    // deepest process holds 12 bits. The same request from a 24-bit source gives 8, because its
    // grey level has 8 bits.
    switch (photometric) {
        case DICOM_PHOTOMETRIC_MONOCHROME1:
        case DICOM_PHOTOMETRIC_MONOCHROME2:
            if (oneBit) return 1;
            if (compression == DICOM_COMPRESSION_JPEG_LOSSY && deep) return 12;
            return deep ? 16 : 8;
        case DICOM_PHOTOMETRIC_PALETTE_COLOR:
            // Lossy coding changes sample values, and a changed palette index would point at an
            // unrelated colour, so the image is turned into true colour.
            if (compression == DICOM_COMPRESSION_JPEG_LOSSY) return 24;
            if (compression == DICOM_COMPRESSION_JPEG_LOSSLESS && source > 8) return 24;
            return 8;
        default: return 24;
    }
}

bool ConvertGrey(struct_VARO_Bitmap &b, int32_t depth) {
    // Matching depth is not enough: an 8-bit bitmap with a colour palette still has to be
    // converted to become grey. At depth 1 the bitmap is accepted as it is.
    if (b.bitsPerPixel == depth && (depth == 1 || CopyIsGrey(b))) return true;
    return kernel::ChangeBitsPerPixel(&b, depth) == VARO_OK;
}

// Step 9's palette: entry i shows the stored value first + i (as decoding
// builds it).
void PaletteOfRecord(const _IMAGEINFO &info, VARO_RGBQUAD *palette) {
    // One range is taken over the three channels together, so scaling to 8 bits keeps the balance
    // between red, green and blue. The start values are reversed on purpose: lo stays above hi
    // when there are no entries at all, and the range is then set to 0.
    int64_t lo = 0xFFFF, hi = 0;
    const uint16_t *data[3] = {info.redData, info.greenData, info.blueData};
    const uint32_t entries[3] = {info.redEntries, info.greenEntries, info.blueEntries};
    const uint32_t firsts[3] = {info.redFirst, info.greenFirst, info.blueFirst};
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; data[c] && i < entries[c]; ++i) lo = std::min<int64_t>(lo, data[c][i]), hi = std::max<int64_t>(hi, data[c][i]);
    if (lo > hi) lo = hi = 0;
    auto level = [&](int c, int64_t v) -> uint8_t {
        if (!data[c] || !entries[c]) return 0;
        // Values outside the table take its nearest end. With first value 0 and 200 entries, a
        // value of 250 reads entry 199.
        int64_t i = std::clamp<int64_t>(v, firsts[c], static_cast<int64_t>(firsts[c]) + entries[c] - 1) - firsts[c];
        const int64_t d = data[c][i];
        // A flat table has no range to scale by, and dividing by hi - lo would divide by zero, so
        // the low byte is used as it stands.
        if (hi == lo) return static_cast<uint8_t>(d & 0xFF);
        // With lo 0 and hi 65280, an entry of 32768 becomes 32768 * 255 / 65280 = 128.
        return static_cast<uint8_t>((d * 255 - lo * 255) / (hi - lo));
    };
    for (uint32_t i = 0; i < 256; ++i) {
        const int64_t v = static_cast<int64_t>(info.paletteFirst) + i;
        // The quad is filled blue, green, red, while the channel numbers run red, green, blue;
        // hence 2, 1, 0.
        palette[i] = {level(2, v), level(1, v), level(0, v), 0};
    }
}

// Replaces the set's Modality LUT with an identity rescale, then describes the grey levels by a
// window or a VOI LUT, depending on how the bitmap maps its values. It must see the bitmap after
// its last depth conversion, since the window and the table are expressed in the values of that
// bitmap.
unsigned short WriteDisplaySettings(VDicomDS &ds, _DICOMELEMENT *level, struct_VARO_Bitmap &copy) {
    DICOMMLUTATTRIBS rescale{};
    rescale.uStructSize = DICOM_MLUT_ATTRIBS_SIZE;
    rescale.rescaleFlag = 1;
    rescale.intercept = 0;
    rescale.slope = 1;
    std::strcpy(rescale.rescaleType, "UNSPECIFIED");
    ds.DeleteModalityLUT(0);
    unsigned short result = ds.SetModalityLUT(&rescale, nullptr, 0, 0);
    if (result) return result;
    // A colour bitmap gets the rescale and nothing more; its window and VOI LUT are left alone.
    if (!CopyIsGrey(copy)) return DICOM_RESULT_SUCCESS;
    ds.DeleteWindow(0);
    ds.DeleteVOILUT(0);
    const int kind = VARO_IsGreyBitmap(&copy);
    if (kind == VARO_GREY_RAMP || kind == VARO_GREY_INVERTED_RAMP) {
        // The window calculation lives in a library reached through a function pointer, which is
        // null when that library is not available.
        auto linear = reinterpret_cast<imgproc::GetLinearVOILUTFn>(DataSetAccess::Libraries(ds).getLinearVOILUT);
        if (!linear) return DICOM_RESULT_IMAGE_PROCESSING_MISSING;
        double centre = 0, width = 0;
        bool have = linear(&copy, &centre, &width) != 0;
        // When the library gives no window, one is made from the bitmap's own value range. A range
        // of 10 to 21 gives a centre of 15.5, cut to 15, and a width of 11. A maximum of 0, or one
        // equal to the minimum, gives no window.
        if (!have && copy.maxValue != 0 && copy.maxValue != copy.minValue) {
            centre = (static_cast<double>(copy.minValue) + copy.maxValue) / 2;
            centre = static_cast<double>(static_cast<int64_t>(centre));
            width = static_cast<double>(copy.maxValue) - copy.minValue;
            have = true;
        }
        // The direction of the ramp decides the label: rising grey is MONOCHROME2, falling grey
        // MONOCHROME1. It is written even when no window could be found.
        if (!WriteText(ds, level, kPhotometric, kind == VARO_GREY_RAMP ? "MONOCHROME2" : "MONOCHROME1"))
            return DICOM_RESULT_WRITE_FAILED;
        if (have) {
            DICOMWINDOWATTRIBS window{};
            window.uStructSize = DICOM_WINDOW_ATTRIBS_SIZE;
            window.centre = centre;
            window.width = width;
            result = ds.SetWindow(0, &window, 0);
            if (result) return result;
        }
    } else if (kind == VARO_GREY_OTHER) {
        // The shape of the grey levels as a VOI LUT (PS3.3 C.11.2.1.1).
        std::vector<uint16_t> data;
        DICOMVOILUTATTRIBS lut{};
        lut.uStructSize = DICOM_VOILUT_ATTRIBS_SIZE;
        lut.descriptor.uStructSize = DICOM_LUT_DESCRIPTOR_SIZE;
        lut.descriptor.bits = 8;
        if (copy.bitsPerPixel == 8 && copy.palette) {
            // The palette of a grey bitmap has equal channels, so red alone gives the grey level.
            for (uint32_t i = 0; i < 256 && i < copy.paletteEntries; ++i) data.push_back(copy.palette[i].red);
        } else if (copy.displayLUT) {
            // Entry 0 of the table belongs to the lowest value of the bitmap, so that value
            // becomes the first one mapped. The length is capped at 65536, the number of distinct
            // 16-bit values.
            data.assign(copy.displayLUT, copy.displayLUT + std::min<uint32_t>(copy.displayLUTLength, 65536));
            lut.descriptor.firstValue = copy.minValue;
        }
        // With neither a palette nor a display table there is no shape to record, and that is not
        // a failure.
        if (data.empty()) return DICOM_RESULT_SUCCESS;
        lut.descriptor.entries = static_cast<uint32_t>(data.size());
        result = ds.SetVOILUT(0, &lut, data.data(), static_cast<uint32_t>(data.size()), 0);
        if (result) return result;
    }
    return DICOM_RESULT_SUCCESS;
}

// Lays the copy out as one native frame of the record's attributes; the
// callback sees each bitmap row after its own conversion.
unsigned short BuildNativeFrame(const Request &r, struct_VARO_Bitmap &copy, const _IMAGEINFO &info,
                                const _IMAGEINFO &copyInfo, std::vector<uint8_t> &frame) {
    const int32_t w = copy.width, h = copy.height, bpp = copy.bitsPerPixel;
    // This is 0 for one-bit frames. They are addressed by bit below and do not go through put.
    const uint32_t cellBytes = info.bitsAllocated / 8;
    const bool oneBit = bpp == 1;
    if (!oneBit && info.bitsAllocated != 8 && info.bitsAllocated != 16 && info.bitsAllocated != 32)
        return DICOM_RESULT_CONVERSION_FAILED;  // packed 12-bit cells are not written
    const uint32_t samples = bpp == 24 ? 3 : 1;
    // The caller must already have converted the copy to the record's depth and sample count. A
    // mismatch is refused here instead of being converted.
    if (oneBit != (info.bitsAllocated == 1) || samples != info.samplesPerPixel) return DICOM_RESULT_CONVERSION_FAILED;
    // One-bit rows follow each other without padding, so 10 by 3 pixels are 30 bits and take 4
    // bytes. The same size in 24-bit colour with 8-bit cells takes 90 bytes.
    const uint64_t expected = oneBit ? (static_cast<uint64_t>(w) * h + 7) / 8
                                     : static_cast<uint64_t>(w) * h * samples * cellBytes;
    // The writes into the frame below carry no bounds checks. They stay inside the buffer because
    // its size is proved equal to what the bitmap will fill.
    if (expected != info.frameSize) return DICOM_RESULT_CONVERSION_FAILED;
    frame.assign(info.frameSize, 0);
    std::vector<uint8_t> row(static_cast<size_t>(copy.bytesPerLine));
    // PS3.5 8.1.1 and C.7.6.3.1.1: the bitmap's significant bits move to
    // the set's High Bit.
    const int32_t setLow = static_cast<int32_t>(info.highBit) - static_cast<int32_t>(info.bitsStored) + 1;
    // The lowest significant bit in each layout. If the set has High Bit 15 with 12 bits stored,
    // setLow is 4; a copy with high bit 11 and 12 bits stored has copyLow 0. The value 0x0ABC is
    // then stored as 0xABC0.
    const int32_t copyLow = static_cast<int32_t>(copyInfo.highBit) - static_cast<int32_t>(copyInfo.bitsStored) + 1;
    const bool shift = !oneBit && setLow != copyLow && setLow >= 0 && copyLow >= 0;
    bool invert = false;
    // With a palette of white then black, a set bit shows black. Flipping the bits makes a set bit
    // mean white, as MONOCHROME2 has it. Other palettes leave the bits as they are.
    if (oneBit && copy.palette && copy.paletteEntries >= 2) {
        const VARO_RGBQUAD &a = copy.palette[0], &b = copy.palette[1];
        invert = a.red == 255 && a.green == 255 && a.blue == 255 && b.red == 0 && b.green == 0 && b.blue == 0;
    }
    // Palette indices are stored from the palette's first mapped value.
    const uint32_t paletteBase = info.photometricCode == DICOM_PHOTOMETRIC_PALETTE_COLOR ? info.paletteFirst : 0;
    // Writes one sample, low byte first. The first argument counts samples, not bytes, and a value
    // narrower than its cell is widened with zeros. In 16-bit cells 0x1234 is written as 34 12.
    auto put = [&](uint64_t cell, uint32_t value) {
        uint8_t *p = frame.data() + cell * cellBytes;
        for (uint32_t b = 0; b < cellBytes; ++b) p[b] = static_cast<uint8_t>(value >> (8 * b));
    };
    // Access is released on each return below, the early ones included; a new exit from the loop
    // has to do the same.
    VARO_AccessBitmap(&copy);
    for (int32_t y = 0; y < h; ++y) {
        if (VARO_GetBitmapRow(&copy, row.data(), y, copy.bytesPerLine) != copy.bytesPerLine) {
            VARO_ReleaseBitmap(&copy);
            return DICOM_RESULT_BAD_IMAGE;
        }
        if (oneBit) {
            // A width of 10 takes 2 bytes. The 6 spare bits are converted along with the rest but
            // not read later, since the pixel loop stops at the width.
            const int32_t bytes = (w + 7) / 8;
            for (int32_t i = 0; i < bytes; ++i) {
                uint8_t v = invert ? static_cast<uint8_t>(~row[i]) : row[i];
                // The bitmap holds the first pixel in the highest bit, DICOM
                // in the lowest (PS3.5 8.1.1).
                v = static_cast<uint8_t>(((v * 0x0802u & 0x22110u) | (v * 0x8020u & 0x88440u)) * 0x10101u >> 16);
                // The multiplications and masks pick out and move the bits so that the byte comes
                // out reversed: 0x80, with just its first pixel set, becomes 0x01.
                row[i] = v;
            }
        }
        if (r.callback) {
            // The row is read after this call, so whatever the callback writes into it goes into
            // the frame. It receives the caller's bitmap as context, not the working copy, and
            // runs before the palette offset and the bit shift are applied. An answer of 1
            // continues; another value ends the insert.
            const int answer = r.callback(r.caller, row.data(), static_cast<unsigned int>(y), 0, r.user);
            if (answer != 1) {
                VARO_ReleaseBitmap(&copy);
                // A stop must not read as success.
                return answer ? static_cast<unsigned short>(answer) : DICOM_RESULT_CONVERSION_FAILED;
            }
        }
        // Widened to 64 bits before multiplying, so large images do not overflow the pixel number.
        const uint64_t base = static_cast<uint64_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            const uint64_t p = base + x;
            switch (bpp) {
                case 1:
                    // The row is read by its own bit position and the frame by the running pixel
                    // number, which packs rows without gaps. At width 10, the first pixel of row 1
                    // is pixel 10: byte 1, bit 2. The frame was cleared beforehand, so setting the
                    // one bits is enough.
                    if ((row[x / 8] >> (x % 8)) & 1) frame[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
                    break;
                case 8: {
                    // With a first mapped value of 100, bitmap index 5 is stored as 105. The
                    // offset has to be added before any shift, as it belongs to the value and not
                    // to its place in the cell.
                    uint32_t v = row[x] + paletteBase;
                    if (shift) v = (v >> copyLow) << setLow;
                    put(p, v);
                    break;
                }
                case 12:
                case 16: {
                    // 12-bit and 16-bit bitmaps both hold a pixel in two bytes, low byte first.
                    uint32_t v = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
                    // The mask drops bits that the left shift carries beyond 16, which would
                    // otherwise show up in cells wider than that.
                    if (shift) v = ((v >> copyLow) << setLow) & 0xFFFFu;
                    put(p, v);
                    break;
                }
                case 24: {
                    // Bitmap rows run blue, green, red; DICOM samples red first.
                    const uint32_t colourShift = info.bitsStored > 8 ? info.bitsStored - 8 : 0;
                    // Samples of 8 bits are moved up to the set's depth so that they keep their
                    // brightness: with 12 bits stored the shift is 4, and 255 becomes 4080.
                    put(p * 3, static_cast<uint32_t>(row[3 * x + 2]) << colourShift);
                    put(p * 3 + 1, static_cast<uint32_t>(row[3 * x + 1]) << colourShift);
                    put(p * 3 + 2, static_cast<uint32_t>(row[3 * x]) << colourShift);
                    break;
                }
                case 32:
                    // Pixels of 32 bits are carried over whole; neither the shift nor the palette
                    // offset applies to them.
                    put(p, static_cast<uint32_t>(row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 |
                                                 static_cast<uint32_t>(row[4 * x + 3]) << 24));
                    break;
                default: VARO_ReleaseBitmap(&copy); return DICOM_RESULT_CONVERSION_FAILED;
            }
        }
    }
    VARO_ReleaseBitmap(&copy);
    return DICOM_RESULT_SUCCESS;
}

// Makes the Pixel Data element take an encoded frame at its frame
// position, keeping the Basic Offset Table right (PS3.5 A.4).
unsigned short StoreEncapsulated(VDicomDS &ds, _DICOMELEMENT *pixels, uint32_t compression, uint32_t index,
                                 std::vector<uint8_t> &encoded) {
    if (encoded.size() % 2) encoded.push_back(0);  // PS3.5 A.4: fragments of even length
    // An item length is a 32-bit number whose top value marks undefined length, so a fragment has
    // to be shorter than that.
    if (encoded.size() >= DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_WRITE_FAILED;
    std::vector<FrameSpan> spans;
    FrameSource source;
    // The frames are located before anything is inserted, because the spans describe which
    // fragments belong to which frame as the element stands now.
    unsigned short result = LocateEncapsulatedFrames(ds, pixels, compression, spans, &source);
    if (result) return result;
    uint32_t position = DICOM_APPEND;
    if (index < spans.size()) {
        // Turns a frame number into a child position by walking to the first fragment of that
        // frame. The offset table counts as child 0, and a frame may have several fragments, so
        // the two numbers differ. With a table and three single-fragment frames, index 1 gives
        // position 2, and the new frame goes in front of the old frame 1.
        position = 0;
        for (_DICOMELEMENT *c = ds.GetChildElement(pixels, 1); c && c != spans[index].first; c = ds.GetNextElement(c, 1, 1))
            ++position;
    } else {
        // A number past the end, such as the append marker, is brought to the end of the list so
        // that the span insertion below uses a valid place.
        index = static_cast<uint32_t>(spans.size());
    }
    _DICOMELEMENT *item = ds.InsertElement(pixels, 1, kItemTag, 0, 0, position);
    if (!item) return DICOM_RESULT_NO_MEMORY;
    if (!ds.SetBinaryValue(item, encoded.data(), static_cast<uint32_t>(encoded.size()))) return DICOM_RESULT_WRITE_FAILED;
    // The new frame is one fragment. The span list has to match the children again before the
    // table is rebuilt from it.
    spans.insert(spans.begin() + index, FrameSpan{item, 1});
    result = WriteBasicOffsetTable(ds, pixels, spans);
    if (result) return result;
    // The Extended Offset Table would no longer match the fragments.
    DeleteAt(ds, pixels, 0x7FE00001u);
    DeleteAt(ds, pixels, 0x7FE00002u);
    return DICOM_RESULT_SUCCESS;
}

// Gives a Pixel Data element the form the compression needs: a value for
// native frames, items with a Basic Offset Table first for encapsulated
// ones (a new element is made at the top level).
unsigned short PrepareElement(VDicomDS &ds, _DICOMELEMENT *&pixels, bool native, uint32_t bitsAllocated) {
    // Encapsulated data is OB whatever the depth; native data is OW once a cell is wider than 8
    // bits.
    const unsigned short vr = native && bitsAllocated > 8 ? DICOM_VR_CODE('O', 'W') : DICOM_VR_CODE('O', 'B');
    // The pointer is a reference, so the caller gets the new element back through it.
    if (!pixels) {
        pixels = ds.InsertElement(nullptr, 0, kPixelDataTag, vr, native ? 0 : 1, 0);
        if (!pixels) return DICOM_RESULT_NO_MEMORY;
    }
    if (native) {
        // An element can be encapsulated with no frames left, for instance after Empty. Remaining
        // items go first, then the length turns to 0 so that a native value can be set. An element
        // that is already native keeps its value and its VR.
        if (pixels->length == DICOM_UNDEFINED_LENGTH) {
            while (_DICOMELEMENT *child = ds.GetChildElement(pixels, 1)) ds.DeleteElement(child);
            pixels->length = 0;
            pixels->vr = vr;
        }
        return DICOM_RESULT_SUCCESS;
    }
    if (pixels->length != DICOM_UNDEFINED_LENGTH) {
        // Native bytes cannot sit beside encapsulated frames.
        if (pixels->length != 0) return DICOM_RESULT_BAD_IMAGE;
        // Data kept for the native value is dropped before the length changes, so that nothing of
        // the old form stays attached to an element that now holds items.
        ReleaseParsedValues(pixels);
        ReleaseSegments(pixels);
        pixels->length = DICOM_UNDEFINED_LENGTH;
        pixels->vr = DICOM_VR_CODE('O', 'B');
    }
    _DICOMELEMENT *first = ds.GetChildElement(pixels, 1);
    // A lone fragment of 4 bytes or more is a frame without its table.
    if (!first || (!ds.GetNextElement(first, 1, 1) && first->length >= 4)) {
        // The new first item is left empty. WriteBasicOffsetTable deals with the table after the
        // frame is in. A lone item shorter than 4 bytes is taken to be the table already there.
        if (!ds.InsertElement(pixels, 1, kItemTag, 0, 0, 0)) return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

// The codes a caller may ask for. The two JPEG-LS codes are absent here and are let through in
// step 3 when the set already holds such frames.
bool IsEncodable(int32_t compression) {
    switch (compression) {
        case DICOM_COMPRESSION_NONE:
        case DICOM_COMPRESSION_RLE:
        case DICOM_COMPRESSION_JPEG_LOSSLESS:
        case DICOM_COMPRESSION_JPEG_LOSSY:
        case DICOM_COMPRESSION_J2K_LOSSLESS:
        case DICOM_COMPRESSION_J2K_LOSSY: return true;
        default: return false;
    }
}

// Saves one frame (no snapshot here: the callers take one around it).
unsigned short SaveFrame(VDicomDS &ds, struct_VARO_Bitmap *bitmap, Request r) {
    // These checks come before any change to the set.
    if (!bitmap) return DICOM_RESULT_NULL_STRUCT;
    if (bitmap->uStructSize != VARO_BITMAP_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    if (r.photometric < 0 || r.photometric > 3) return DICOM_RESULT_BAD_PARAMETER;
    if (!IsEncodable(r.compression)) return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    const bool keep = (DataSetAccess::Flags(ds) & DICOM_DS_KEEP_PIXEL_DATA) != 0;

    // 1. A working copy in top-left view.
    WorkBitmap work;
    // Every conversion from here on works on this copy, so the caller's bitmap keeps its depth,
    // size and colours.
    struct_VARO_Bitmap &copy = work.b;
    if (VARO_CopyBitmapTopLeft(&copy, bitmap) != VARO_OK) return DICOM_RESULT_CONVERSION_FAILED;
    // 2. One-bit images: native MONOCHROME2 only.
    const bool oneBit = copy.bitsPerPixel == 1 || r.bits == 1;
    // This tests the compression the caller asked for. Step 3 tests again, because there the set's
    // own syntax may take its place.
    if (oneBit && r.compression != DICOM_COMPRESSION_NONE) return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    if (oneBit) r.photometric = DICOM_PHOTOMETRIC_MONOCHROME2;

    // 3. The transfer syntax. Frames already there keep theirs: a frame of
    // another syntax could not be read beside them.
    const bool hasFrames = !r.replacing && FramesOutsideIcons(ds) > 0;
    // The encoding holds byte order and VR form; current holds the compression code of the set's
    // syntax.
    unsigned short encoding = 0, current = 0;
    const bool haveSyntax = ds.FindFirstElement(nullptr, kTransferSyntax, 1) != nullptr;
    if (haveSyntax) {
        ds.GetTS(&encoding, &current, nullptr);
    } else {
        // Without a Transfer Syntax element the byte order and VR form come from the flags of the
        // data set.
        encoding = DataSetAccess::Flags(ds) & (DICOM_DS_LITTLE_ENDIAN | DICOM_DS_BIG_ENDIAN | DICOM_DS_IMPLICIT_VR |
                                               DICOM_DS_EXPLICIT_VR);
    }
    const bool icon = r.element && IsIconPixelData(ds, r.element);
    if (icon) {
        // PS3.3 F.7: icons are native whatever the set's syntax.
        r.compression = DICOM_COMPRESSION_NONE;
    } else if (hasFrames) {
        // What the caller asked for is overruled: one transfer syntax covers the frames of the
        // set, so a native request on an RLE set is stored as RLE.
        r.compression = current;
        // JPEG-LS sets take JPEG-LS frames; video and HTJ2K are not written.
        if (!IsEncodable(r.compression) && r.compression != 4 && r.compression != 5)
            return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
        if (r.compression != DICOM_COMPRESSION_NONE && oneBit) return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    } else if ((encoding & (DICOM_DS_IMPLICIT_VR | DICOM_DS_BIG_ENDIAN)) != 0) {
        // PS3.5 A.4: encapsulated pixel data only in explicit VR little endian.
        r.compression = DICOM_COMPRESSION_NONE;
    }
    // Taken after step 3 has settled the code. It does not change from here on.
    const uint32_t compression = static_cast<uint32_t>(r.compression);

    // 4. The depth the photometric interpretation asks for.
    const int32_t source = r.bits ? r.bits : copy.bitsPerPixel;
    const int32_t depth = FirstTargetDepth(r.photometric, r.compression, source, oneBit);
    if (IsGreyCode(r.photometric)) {
        // Worked out before the conversion, which would make the answer false. Once grey values
        // have been converted, the value range is left out unless display settings were requested.
        const bool converting = !(copy.bitsPerPixel == depth && (depth == 1 || CopyIsGrey(copy)));
        if (!ConvertGrey(copy, depth)) return DICOM_RESULT_CONVERSION_FAILED;
        if (converting && !(r.flags & DICOM_INSERT_DISPLAY)) r.flags |= kNoValueRange;
    } else if (copy.bitsPerPixel != depth) {
        if (kernel::ColourResolution(&copy, depth, 6, nullptr) != VARO_OK) return DICOM_RESULT_CONVERSION_FAILED;
    }
    // The syntax is written just when no stored frame depends on it. For an icon it stays, since
    // it describes the main image.
    if (!hasFrames && !icon) {
        bool written;
        if (r.compression == DICOM_COMPRESSION_JPEG_LOSSY)
            // Process 2 holds 8 bits, process 4 twelve (PS3.5 10.2).
            written = WriteSyntax(ds, depth == 12 ? "1.2.840.10008.1.2.4.51" : "1.2.840.10008.1.2.4.50");
        else
            written = ds.SetTS(encoding, compression) != 0;
        if (!written) return DICOM_RESULT_WRITE_FAILED;
    }

    // 5. The image pixel attributes. Frames already stored keep theirs: the
    // new frame is converted to them below.
    _DICOMELEMENT *level = r.element;
    // Tells whether this frame defines the image attributes or has to follow them. It is decided
    // once, before the frame goes in, and is used again for the colour transform and the
    // photometric labels.
    const bool fresh = !r.element || ds.GetCountImage(r.element) == 0;
    _IMAGEINFO derived{};
    if (fresh) {
        // The attributes have to be in the set before step 8 reads them back as the record the
        // frame must fit.
        const unsigned short result = SetInfoImage(ds, level, &derived, &copy, static_cast<uint32_t>(r.photometric), true, r.flags);
        if (result) return result;
    }
    // 6. Quality for the lossy codes only; 0 leaves it to the encoder
    // rather than asking for the coarsest one.
    const bool lossy = compression == 3 || compression == 7;
    // 1 becomes 2, 300 becomes 255 and 0 stays 0; lossless codes get 0.
    const int32_t quality = lossy && r.quality != 0 ? std::clamp(r.quality, 2, 255) : 0;

    // 8. The record the frame must fit.
    Record record;
    _IMAGEINFO &info = record.info;
    unsigned short result = ReadInfoImage(ds, r.element, 0, true, &info);
    // A bad-image result is let through because a set receiving its first frame has no pixels yet.
    // The frame size then decides whether the attributes are usable.
    if (result && result != DICOM_RESULT_BAD_IMAGE) return result;
    if (!info.frameSize) return DICOM_RESULT_BAD_VALUE;
    int32_t target = static_cast<int32_t>(info.bitsPerPixel);
    // The record gives the cell size, which is 16 for 12-bit data. Lossy JPEG with 12 bits stored
    // keeps a 12-bit bitmap instead, so that its values are not spread over 16 bits.
    if (info.photometricCode == DICOM_PHOTOMETRIC_MONOCHROME2 && compression == 3 && info.bitsStored == 12 &&
        (r.bits == 12 || (r.bits == 0 && copy.bitsPerPixel == 12)))
        target = 12;
    // BuildNativeFrame writes the samples of a pixel side by side, which does not suit a set with
    // separate colour planes.
    if (info.planarConfiguration != 0) return DICOM_RESULT_CONVERSION_FAILED;
    if (info.photometricCode == DICOM_PHOTOMETRIC_PALETTE_COLOR && (compression == 3 || compression == 7))
        return DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC;

    // 9. Size and depth of the stored frames.
    if (static_cast<uint32_t>(copy.width) != info.columns || static_cast<uint32_t>(copy.height) != info.rows) {
        // Rows and Columns hold for all the frames of an image, so the new one is scaled to them.
        // A 600 by 400 bitmap put into a 512 by 512 image is stretched to 512 by 512.
        if (kernel::ResizeBitmap(&copy, static_cast<int32_t>(info.columns), static_cast<int32_t>(info.rows), 1) != VARO_OK)
            return DICOM_RESULT_CONVERSION_FAILED;
    }
    if (target == 1) {
        if (copy.bitsPerPixel != 1 && kernel::ChangeBitsPerPixel(&copy, 1) != VARO_OK) return DICOM_RESULT_CONVERSION_FAILED;
    } else if (!info.grey) {
        if (copy.bitsPerPixel != target) {
            int ok;
            if (!info.paletteEntries) {
                ok = kernel::ColourResolution(&copy, target, 6, nullptr);
            } else if (info.paletteEntries > 256) {
                return DICOM_RESULT_CONVERSION_FAILED;
            } else {
                // The stored frames share the set's palette, so the copy is matched to the nearest
                // of those colours instead of bringing its own. Palettes above 256 entries were
                // refused because an 8-bit index cannot reach them.
                VARO_RGBQUAD palette[256];
                PaletteOfRecord(info, palette);
                ok = kernel::ColourResolution(&copy, 8, kernel::kColourGivenPalette | kernel::kColourNearest, palette);
            }
            if (ok != VARO_OK) return DICOM_RESULT_CONVERSION_FAILED;
        }
    } else if (!ConvertGrey(copy, target)) {
        return DICOM_RESULT_CONVERSION_FAILED;
    }

    // 10. Value range attributes.
    if (!keep && (!info.smallestPresent || !info.largestPresent)) {
        // The smallest and largest pixel value are useful as a pair; if one is missing, both are
        // removed.
        DeleteAt(ds, level, 0x00280106u);
        DeleteAt(ds, level, 0x00280107u);
    }
    if (compression != 0 && !(r.flags & DICOM_INSERT_DISPLAY)) r.flags |= kNoValueRange;
    // Filled from the converted copy. BuildNativeFrame needs its high bit and bits stored to work
    // out how far values move to fit the set.
    _IMAGEINFO copyInfo{};
    result = SetInfoImage(ds, level, &copyInfo, &copy, info.photometricCode <= 9 ? info.photometricCode : 1, false, r.flags);
    if (result) return result;
    // 11. Display settings of grey images.
    if (info.grey && (r.flags & DICOM_INSERT_DISPLAY)) {
        result = WriteDisplaySettings(ds, level, copy);
        if (result) return result;
    }

    // 12. The rows as a native frame.
    std::vector<uint8_t> frame;
    // The callback can stop the insert here, when the syntax and the attributes have already been
    // rewritten. That is why SaveFrame must run inside Guarded.
    result = BuildNativeFrame(r, copy, info, copyInfo, frame);
    if (result) return result;
    // 13. Overlays of the bitmap passed in.
    if (r.flags & DICOM_INSERT_OVERLAYS) {
        // Overlays come from the caller's bitmap, not from the converted copy.
        result = SaveOverlays(ds, r.caller);
        if (result) return result;
    }

    // 14. Encoding.
    _tagFILEJ2KOPTIONS j2k = CurrentJ2KOptions(ds);
    const bool colour = info.samplesPerPixel == 3;
    bool colourTransform = false;
    if (compression == 6 || compression == 7) {
        // Frames already stored say whether the transform is applied
        // (PS3.5 8.2.4: YBR_RCT, YBR_ICT).
        colourTransform = colour && (fresh ? j2k.colourTransform != 0
                                           : info.photometricCode == DICOM_PHOTOMETRIC_YBR_RCT ||
                                                 info.photometricCode == DICOM_PHOTOMETRIC_YBR_ICT);
        // j2k is a local copy of the set's options, so these changes last for this frame.
        j2k.colourTransform = colourTransform ? 1 : 0;
        if (compression == 6) j2k.compressionControl = 0;
    }
    std::vector<uint8_t> encoded;
    const char *jpegColour = nullptr;  // what a fresh colour JPEG frame is labelled
    if (compression != 0) {
        _DICOMNATIVEFRAME format{};
        format.uStructSize = sizeof format;
        format.samplesPerPixel = info.samplesPerPixel;
        // Colour frames are RGB at this point whatever the record says, because BuildNativeFrame
        // writes red, green, blue. A set labelled YBR_RCT gets its transform from the encoder, not
        // from the input.
        const char *text = colour ? "RGB" : info.photometric;
        // Cut to one less than the field. The structure was cleared, so a terminating zero
        // remains.
        std::memcpy(format.photometric, text, std::min(std::strlen(text), sizeof format.photometric - 1));
        format.bitsAllocated = info.bitsAllocated;
        format.bitsStored = info.bitsStored;
        format.highBit = info.highBit;
        format.pixelRepresentation = info.pixelRepresentation;
        format.planarConfiguration = 0;
        format.rows = info.rows;
        format.columns = info.columns;
        format.size = info.frameSize;
        EncodeOptions options;
        options.compression = static_cast<uint16_t>(compression);
        options.quality = quality;
        options.predictor = 1;
        // More than 8 bits stored need the 12-bit JPEG process, in line with the syntax chosen in
        // step 3.
        options.extended12 = compression == 3 && info.bitsStored > 8;
        options.j2kOptions = reinterpret_cast<const uint8_t *>(&j2k);
        options.jpegOption = (r.flags & DICOM_INSERT_JPEG_OPTION) ? 0x800000u : 0;
        result = EncodeNativeFrame(frame.data(), frame.size(), format, options, encoded);
        if (result) return result;
        if (compression == 3 && colour && fresh) {
            // The label follows what the encoder wrote (PS3.5 8.2.1): RGB
            // components as they are, or YCbCr, full or with its chroma
            // halved across.
            codecs::JpegInfo stream;
            if (!codecs::JpegReadInfo(encoded.data(), encoded.size(), stream, info.rows)) return DICOM_RESULT_BAD_IMAGE;
            jpegColour = stream.colour == codecs::JpegColour::kRGB ? "RGB"
                         : stream.subsampled                      ? "YBR_FULL_422"
                                                                  : "YBR_FULL";
        }
    }

    // 7 and 15. The frame goes in.
    _DICOMELEMENT *pixels = r.element;
    // Left until the frame is encoded, so that an encoding failure comes before the Pixel Data
    // element is touched. When the request had no element, the new one comes back in pixels.
    result = PrepareElement(ds, pixels, compression == 0, info.bitsAllocated);
    if (result) return result;
    if (icon && info.bitsAllocated != 1) {
        // Under a compressed syntax the frame operations take the icon's
        // value as one frame: its bytes are placed here.
        const uint64_t at = std::min<uint64_t>(r.index, pixels->length / info.frameSize) * info.frameSize;
        // The offset is counted in whole frames and limited to the end of the value. With frames
        // of 4096 bytes and one stored, the append marker gives 1 * 4096, just behind the existing
        // frame.
        if (!ds.InsertBinaryValue(pixels, frame.data(), static_cast<uint32_t>(at), static_cast<uint32_t>(frame.size())))
            return DICOM_RESULT_WRITE_FAILED;
    } else if (compression == 0) {
        result = ds.InsertUncompressedFrame(pixels, frame.data(), static_cast<uint32_t>(frame.size()), r.index);
        // Lack of memory is reported as such; other failures become a write failure.
        if (result) return result == DICOM_RESULT_NO_MEMORY ? result : DICOM_RESULT_WRITE_FAILED;
    } else {
        result = StoreEncapsulated(ds, pixels, compression, r.index, encoded);
        if (result) return result;
    }

    // 16. The multi-frame attributes.
    const uint32_t frames = ds.GetCountImage(pixels);
    if (!keep || ds.FindFirstElement(pixels, kNumberOfFrames, 1)) {
        if (!WriteNumber(ds, pixels, kNumberOfFrames, static_cast<int32_t>(frames))) return DICOM_RESULT_WRITE_FAILED;
    }
    if (!keep) {
        // These vectors hold one value per frame and no longer fit once a frame has been added.
        DeleteAt(ds, pixels, kSliceVector);
        DeleteAt(ds, pixels, kTimeSlotVector);
    }
    if (IsMultiFrameSingleBitSC(ds)) {
        // PS3.3 C.8.6.3: frames are indexed by Page Number Vector.
        const int32_t pointer = static_cast<int32_t>(kPageNumberVector);
        if (!ds.FindSetValue(pixels, kFrameIncrementPointer, &pointer, 1, DICOM_VALUE_LONG)) return DICOM_RESULT_WRITE_FAILED;
        std::vector<int32_t> pages;
        try {
            pages.resize(frames);
        } catch (const std::bad_alloc &) {
            return DICOM_RESULT_NO_MEMORY;
        }
        // Pages are numbered from 1, so three frames give 1, 2, 3. The whole vector is rewritten
        // for each insert, which keeps it as long as the number of frames.
        for (uint32_t i = 0; i < frames; ++i) pages[i] = static_cast<int32_t>(i + 1);
        DeleteAt(ds, pixels, kPageNumberVector);
        if (frames && !ds.FindSetValue(pixels, kPageNumberVector, pages.data(), frames, DICOM_VALUE_LONG))
            return DICOM_RESULT_WRITE_FAILED;
    }
    // The label is changed last, after the RGB rows have been built and encoded against the
    // earlier attributes. Frames added to an existing image leave it alone.
    if (colourTransform && fresh && !WriteText(ds, pixels, kPhotometric, compression == 6 ? "YBR_RCT" : "YBR_ICT"))
        return DICOM_RESULT_WRITE_FAILED;
    if (jpegColour && !WriteText(ds, pixels, kPhotometric, jpegColour)) return DICOM_RESULT_WRITE_FAILED;
    // PS3.3 C.7.6.1.1.5: lossy compression is recorded.
    if ((compression == 3 || compression == 7) && !WriteText(ds, pixels, kLossyImageCompression, "01"))
        return DICOM_RESULT_WRITE_FAILED;
    return DICOM_RESULT_SUCCESS;
}

// What the keep flag preserves of the image pixel attributes.
struct KeepSnapshot {
    // Stays false when the keep flag is off, which makes RestoreKeep do nothing.
    bool taken = false;
    _DICOMIMAGE image{};
    bool hadFrames = false;  // Number of Frames existed
};

void TakeKeep(VDicomDS &ds, _DICOMELEMENT *pixels, KeepSnapshot &k) {
    k.taken = true;
    // The image structure starts at zero, and RestoreKeep reads 0 rows as a sign that there was no
    // image before.
    ds.GetInfoImage(pixels, &k.image, 0);
    k.hadFrames = ds.FindFirstElement(pixels, kNumberOfFrames, 1) != nullptr;
}

void RestoreKeep(VDicomDS &ds, _DICOMELEMENT *pixels, const KeepSnapshot &k) {
    if (!k.taken || !k.image.rows) return;  // there was no image to keep
    const struct {
        uint32_t tag, value;
    } numbers[] = {{0x00280002u, k.image.samplesPerPixel}, {0x00280100u, k.image.bitsAllocated},
                   {0x00280101u, k.image.bitsStored},      {0x00280102u, k.image.highBit},
                   {0x00280103u, k.image.pixelRepresentation}};
    // Values are put back just where the element still exists, so restoring does not add
    // attributes to the set.
    for (const auto &n : numbers)
        if (ds.FindFirstElement(pixels, n.tag, 1)) WriteNumber(ds, pixels, n.tag, static_cast<int32_t>(n.value));
    // The grey labels are put back because display settings may have swapped one for the other. A
    // colour label is left as SaveFrame wrote it, since it has to agree with the encoded frame.
    if (!std::strcmp(k.image.photometric, "MONOCHROME1") || !std::strcmp(k.image.photometric, "MONOCHROME2"))
        WriteText(ds, pixels, kPhotometric, k.image.photometric);
    if (!k.hadFrames) DeleteAt(ds, pixels, kNumberOfFrames);
}

// One frame with the keep flag's snapshot around it.
unsigned short InsertOne(VDicomDS &ds, struct_VARO_Bitmap *bitmap, Request r) {
    const bool keep = (DataSetAccess::Flags(ds) & DICOM_DS_KEEP_PIXEL_DATA) != 0;
    KeepSnapshot k;
    if (keep) {
        // Must run before SaveFrame, which rewrites the attributes being recorded. Without a
        // chosen element, the first Pixel Data element is used as the reference.
        TakeKeep(ds, r.element ? r.element : ds.FindFirstElement(nullptr, kPixelDataTag, 1), k);
        r.flags |= kNoValueRange;
    }
    r.caller = bitmap;
    // SaveFrame works on its own copy of the request, so an element it creates does not show up in
    // r. It has to be looked up again by its tag afterwards.
    const bool created = !r.element;
    unsigned short result = SaveFrame(ds, bitmap, r);
    // Nothing is put back here on failure; Guarded returns the whole set to its earlier state.
    if (result) return result;
    if (keep) {
        _DICOMELEMENT *pixels = created ? ds.FindFirstElement(nullptr, kPixelDataTag, 1) : r.element;
        RestoreKeep(ds, pixels, k);
    }
    return DICOM_RESULT_SUCCESS;
}

// Runs an operation with the set's snapshot: on failure the set is put
// back as it was.
template <typename Operation>
unsigned short Guarded(VDicomDS &ds, Operation operation) {
    InsertSnapshot snapshot(ds);
    // The operation does not start unless the snapshot is complete, since there would be nothing
    // to return to.
    if (!snapshot.Take()) return DICOM_RESULT_NO_MEMORY;
    unsigned short result;
    try {
        // A memory exception is turned into a result code, so it takes the same way back as an
        // ordinary failure and does not leave the C functions as an exception.
        result = operation();
    } catch (const std::bad_alloc &) {
        result = DICOM_RESULT_NO_MEMORY;
    }
    if (result) snapshot.Restore();
    return result;
}

bool IsPixelDataOf(VDicomDS &ds, _DICOMELEMENT *element) {
    // Membership is tested first, so the tag is read just from an element that belongs to this
    // set.
    return ds.ExistsElement(element) && element->tag == kPixelDataTag;
}

// Empties a Pixel Data element for SetImage (its items or its value).
void Empty(VDicomDS &ds, _DICOMELEMENT *pixels) {
    // The element itself stays, with its place in the set and the caller's pointer to it. An
    // encapsulated one keeps its undefined length here; PrepareElement changes it if the new frame
    // is native.
    if (pixels->length == DICOM_UNDEFINED_LENGTH) {
        while (_DICOMELEMENT *child = ds.GetChildElement(pixels, 1)) ds.DeleteElement(child);
    } else {
        ds.SetBinaryValue(pixels, nullptr, 0);
    }
}

// The other Pixel Data elements outside icons, deleted once SetImage has
// succeeded (an icon keeps its own pixels, PS3.3 F.7).
void DeleteOthers(VDicomDS &ds, _DICOMELEMENT *keep) {
    if (!keep) return;
    // The elements are gathered first and deleted afterwards, because deleting during the walk
    // would remove the element from which the next one is found.
    std::vector<_DICOMELEMENT *> others;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1))
        if (e->tag == kPixelDataTag && e != keep && !IsIconPixelData(ds, e)) others.push_back(e);
    for (_DICOMELEMENT *e : others) ds.DeleteElement(e);
}

}  // namespace
}  // namespace vdicom::detail

using namespace vdicom::detail;

unsigned short VDicomDS::InsertImage(_DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, uint32_t index,
                                     int32_t compression, int32_t photometric, int32_t bitsPerPixel, int32_t quality,
                                     unsigned int flags, V_DICOM_INSERT_CALLBACK callback, void *user) {
    // A null element is allowed and means that the index counts over the whole set. A given
    // element must be Pixel Data of this set, and the index then counts within it.
    if (RejectElement(element) || (element && !IsPixelDataOf(*this, element))) return DICOM_RESULT_BAD_PARAMETER;
    return Guarded(*this, [&] {
        Request r{element, index, compression, photometric, bitsPerPixel, quality, flags, callback, user, bitmap};
        // Done inside the guard, so that a memory failure while searching is also reported as a
        // result.
        if (!element) Resolve(*this, index, r);
        return InsertOne(*this, bitmap, r);
    });
}

unsigned short VDicomDS::InsertImageList(_DICOMELEMENT *element, VARO_BITMAPLIST *list, uint32_t index,
                                         int32_t compression, int32_t photometric, int32_t bitsPerPixel,
                                         int32_t quality, unsigned int flags) {
    if (RejectElement(element) || (element && !IsPixelDataOf(*this, element))) return DICOM_RESULT_BAD_PARAMETER;
    if (!list) return DICOM_RESULT_NULL_STRUCT;
    return Guarded(*this, [&]() -> unsigned short {
        // The snapshot covers the whole list: if the third bitmap fails, the first two are taken
        // out again. An empty list succeeds and changes nothing.
        const uint32_t count = VARO_GetBitmapListCount(list);
        _DICOMELEMENT *pixels = element;
        for (uint32_t i = 0; i < count; ++i) {
            struct_VARO_Bitmap *item = VARO_GetBitmapList(list, i);
            if (!item) return DICOM_RESULT_BAD_IMAGE;
            // Each bitmap goes one place further on, so a list inserted at 2 fills 2, 3, 4 in its
            // own order. The append marker is passed on unchanged, as adding to it would spoil it.
            const uint32_t at = index == DICOM_APPEND ? DICOM_APPEND : index + i;
            Request r{pixels, at, compression, photometric, bitsPerPixel, quality, flags, nullptr, nullptr, item};
            // Resolved anew for each bitmap, because the previous insert has changed the frame
            // counts and may have created the element.
            if (!element) Resolve(*this, at, r);
            const unsigned short result = InsertOne(*this, item, r);
            if (result) return result;
        }
        return DICOM_RESULT_SUCCESS;
    });
}

unsigned short VDicomDS::SetImage(_DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, int32_t compression,
                                  int32_t photometric, int32_t bitsPerPixel, int32_t quality, unsigned int flags,
                                  V_DICOM_INSERT_CALLBACK callback, void *user) {
    if (RejectElement(element) || (element && !IsPixelDataOf(*this, element))) return DICOM_RESULT_BAD_PARAMETER;
    return Guarded(*this, [&]() -> unsigned short {
        _DICOMELEMENT *pixels = element ? element : LastPixelDataOutsideIcons(*this);
        // The old frames go before the new one is stored, so the element counts as fresh and takes
        // its attributes from the new bitmap. A later failure brings them back through the
        // snapshot.
        if (pixels) Empty(*this, pixels);
        Request r{pixels, 0, compression, photometric, bitsPerPixel, quality, flags, callback, user, bitmap};
        // Other Pixel Data elements may still hold frames at this moment. The flag keeps step 3
        // from treating them as frames to match, so the requested compression can be used.
        r.replacing = true;
        const unsigned short result = InsertOne(*this, bitmap, r);
        // The other elements go after a success, and just when the caller named no element. If
        // there was none to start with, the one SaveFrame created is looked up and kept.
        if (!result && !element) DeleteOthers(*this, pixels ? pixels : FindFirstElement(nullptr, kPixelDataTag, 1));
        return result;
    });
}

unsigned short VDicomDS::SetImageList(_DICOMELEMENT *element, VARO_BITMAPLIST *list, int32_t compression,
                                      int32_t photometric, int32_t bitsPerPixel, int32_t quality, unsigned int flags) {
    if (RejectElement(element) || (element && !IsPixelDataOf(*this, element))) return DICOM_RESULT_BAD_PARAMETER;
    if (!list) return DICOM_RESULT_NULL_STRUCT;
    return Guarded(*this, [&]() -> unsigned short {
        _DICOMELEMENT *pixels = element ? element : LastPixelDataOutsideIcons(*this);
        if (pixels) Empty(*this, pixels);
        // With an empty list the loop is skipped and the call succeeds, leaving the chosen element
        // without frames.
        const uint32_t count = VARO_GetBitmapListCount(list);
        for (uint32_t i = 0; i < count; ++i) {
            struct_VARO_Bitmap *item = VARO_GetBitmapList(list, i);
            if (!item) return DICOM_RESULT_BAD_IMAGE;
            // When the set had no suitable element, the first insert creates one. From then on it
            // is picked up here so that the following frames join it.
            if (!pixels) pixels = FindFirstElement(nullptr, kPixelDataTag, 1);
            Request r{pixels, i, compression, photometric, bitsPerPixel, quality, flags, nullptr, nullptr, item};
            // Just the first bitmap sets the syntax and the attributes. From the second on, the
            // frames already in place count, and each bitmap is converted to match the first.
            r.replacing = i == 0;
            const unsigned short result = InsertOne(*this, item, r);
            if (result) return result;
        }
        // Reached after the whole list is stored; an error inside the loop returns earlier and
        // leaves the other elements in place.
        if (!element) DeleteOthers(*this, pixels ? pixels : FindFirstElement(nullptr, kPixelDataTag, 1));
        return DICOM_RESULT_SUCCESS;
    });
}

// The C functions pass their arguments straight to the methods, which do the checking and the
// rollback. The data set pointer is the exception: it is used directly and must refer to a live
// object.
VDICOM_API unsigned short V_DicomInsertImage(VDicomDS *ds, _DICOMELEMENT *element, struct_VARO_Bitmap *bitmap,
                                             uint32_t index, int32_t compression, int32_t photometric,
                                             int32_t bitsPerPixel, int32_t quality, unsigned int flags,
                                             V_DICOM_INSERT_CALLBACK callback, void *user) {
    return ds->InsertImage(element, bitmap, index, compression, photometric, bitsPerPixel, quality, flags, callback, user);
}
VDICOM_API unsigned short V_DicomInsertImageList(VDicomDS *ds, _DICOMELEMENT *element, VARO_BITMAPLIST *list,
                                                 uint32_t index, int32_t compression, int32_t photometric,
                                                 int32_t bitsPerPixel, int32_t quality, unsigned int flags) {
    return ds->InsertImageList(element, list, index, compression, photometric, bitsPerPixel, quality, flags);
}
VDICOM_API unsigned short V_DicomSetImage(VDicomDS *ds, _DICOMELEMENT *element, struct_VARO_Bitmap *bitmap,
                                          int32_t compression, int32_t photometric, int32_t bitsPerPixel,
                                          int32_t quality, unsigned int flags, V_DICOM_INSERT_CALLBACK callback,
                                          void *user) {
    return ds->SetImage(element, bitmap, compression, photometric, bitsPerPixel, quality, flags, callback, user);
}
VDICOM_API unsigned short V_DicomSetImageList(VDicomDS *ds, _DICOMELEMENT *element, VARO_BITMAPLIST *list,
                                              int32_t compression, int32_t photometric, int32_t bitsPerPixel,
                                              int32_t quality, unsigned int flags) {
    return ds->SetImageList(element, list, compression, photometric, bitsPerPixel, quality, flags);
}

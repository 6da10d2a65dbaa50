/*
 * Compresses one native frame held in memory into the byte stream of a requested compression.
 * EncodeNativeFrame checks the format against the buffer, then hands RLE to EncodeRle; for the
 * other compressions it fills in a filter request, repacks the samples and calls an encoder looked
 * up by name in a filter module. Both paths write to the caller's vector, which is left empty on
 * failure. Nothing is kept here between calls.
 */
#include "image/frame_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/modules.h"
#include "platform/codecs/filters.h"
#include "platform/codecs/rle_codec.h"
#include "vdicom/dataset.h"

namespace vdicom::detail {
namespace {

// An answer not listed here counts as a bad image.
unsigned short FromFilter(int answer) {
    switch (answer) {
        case 0: return DICOM_RESULT_SUCCESS;
        case filters::kFilterNoMemory: return DICOM_RESULT_NO_MEMORY;
        case filters::kFilterMismatch: return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
        default: return DICOM_RESULT_BAD_IMAGE;
    }
}

// RLE takes one segment for each byte of each sample: 16-bit samples, three to a pixel, make 3 * 2
// = 6 segments, while four 32-bit samples would make 16 and are refused.
unsigned short EncodeRle(const uint8_t *frame, size_t size, const _DICOMNATIVEFRAME &format, std::vector<uint8_t> &out) {
    if (format.bitsAllocated != 8 && format.bitsAllocated != 16 && format.bitsAllocated != 32)
        return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    codecs::RleFrameLayout layout;
    layout.width = format.columns;
    layout.height = format.rows;
    layout.samples = static_cast<int>(format.samplesPerPixel);
    layout.bytes_per_sample = static_cast<int>(format.bitsAllocated / 8);
    // With one sample per pixel there are no planes to tell apart, so the attribute is ignored.
    layout.planar = format.planarConfiguration != 0 && format.samplesPerPixel > 1;
    // PS3.5 G.2: at most 15 segments.
    if (layout.samples * layout.bytes_per_sample > 15) return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    if (size < layout.FrameBytes()) return DICOM_RESULT_BAD_IMAGE;
    codecs::RleEncodeOptions options;
    options.packing = codecs::RlePacking::kContinuous;
    const codecs::Result r = codecs::RleEncode(frame, size, layout, options, out);
    if (r) return DICOM_RESULT_SUCCESS;
    // Drops whatever was written before the failure, so that a partial stream is not taken for a
    // frame.
    out.clear();
    return r.status == codecs::Status::kNoMemory ? DICOM_RESULT_NO_MEMORY : DICOM_RESULT_BAD_IMAGE;
}

// The frame's samples as the filters take them: interleaved, one byte per
// sample up to 8 bits stored, else two bytes little-endian. Unsigned
// targets get the Bits Stored pattern (PS3.5 8.2.1: signed values are coded
// as their two's complement bits); signed ones the value sign-extended.
void Repack(const uint8_t *frame, const _DICOMNATIVEFRAME &format, bool signedOut, std::vector<uint8_t> &samples) {
    const size_t pixels = static_cast<size_t>(format.rows) * format.columns;
    const size_t spp = format.samplesPerPixel;
    // The caller has already limited Bits Allocated to 8 or 16, so reading one or two bytes per
    // sample below is enough.
    const size_t inBytes = format.bitsAllocated / 8;
    const size_t outBytes = format.bitsStored <= 8 ? 1 : 2;
    const bool planar = format.planarConfiguration != 0 && spp > 1;
    const uint32_t bits = format.bitsStored;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. The sign bit below
    // needs bits to be at least 1, which the caller checks.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    const uint32_t sign = 1u << (bits - 1);
    samples.resize(pixels * spp * outBytes);
    uint8_t *o = samples.data();
    for (size_t p = 0; p < pixels; ++p) {
        for (size_t c = 0; c < spp; ++c) {
            // With 4 pixels of 3 samples, sample 2 of pixel 1 is at 2 * 4 + 1 = 9 when planar and
            // at 1 * 3 + 2 = 5 when interleaved.
            const size_t index = planar ? c * pixels + p : p * spp + c;
            const uint8_t *in = frame + index * inBytes;
            uint32_t v = inBytes == 1 ? in[0] : static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8;
            // Clears what lies above Bits Stored. A 12-bit -1 stored as 0xFFFF becomes 0x0FFF, and
            // goes back to 0xFFFF only when signed output is asked for.
            v &= mask;
            if (signedOut && (v & sign)) v |= ~mask;
            *o++ = static_cast<uint8_t>(v);
            if (outBytes == 2) *o++ = static_cast<uint8_t>(v >> 8);
        }
    }
}

}  // namespace

// Fills DICOM_J2K_OPTIONS_SIZE bytes at record, which needs no alignment because it is written
// with memcpy. Words not set here are 0.
void DefaultJ2kOptions(uint8_t *record) {
    uint32_t words[DICOM_J2K_OPTIONS_SIZE / 4] = {};
    words[0] = DICOM_J2K_OPTIONS_SIZE;
    words[1] = 1;
    words[2] = 1;
    words[3] = 3;
    const float fifteen = 15.0f, half = 0.5f;
    // Copied as bits: an assignment would convert 15.0 to the integer 15.
    std::memcpy(&words[4], &fifteen, 4);
    words[5] = 10240;
    words[8] = 640;
    words[9] = 480;
    for (int i = 12; i <= 17; ++i) words[i] = 1;
    words[18] = 5;
    words[20] = 64;
    words[21] = 64;
    words[23] = 2;
    words[25] = 8;
    std::memcpy(&words[30], &half, 4);
    std::memcpy(record, words, sizeof words);
}

unsigned short EncodeNativeFrame(const uint8_t *frame, size_t size, const _DICOMNATIVEFRAME &format,
                                 const EncodeOptions &options, std::vector<uint8_t> &out) noexcept {
    out.clear();
    if (!frame || format.rows == 0 || format.columns == 0 || format.samplesPerPixel == 0 ||
        format.samplesPerPixel > 4)
        return DICOM_RESULT_BAD_IMAGE;
    // Repack relies on these checks: whole bytes per sample and at least one stored bit.
    if (format.bitsAllocated % 8 || format.bitsStored == 0 || format.bitsStored > format.bitsAllocated ||
        format.highBit >= format.bitsAllocated)
        return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    // Widened before multiplying, since 40000 x 40000 pixels of 3 bytes already exceed 32 bits.
    const uint64_t frameBytes = static_cast<uint64_t>(format.rows) * format.columns * format.samplesPerPixel *
                                (format.bitsAllocated / 8);
    if (size < frameBytes) return DICOM_RESULT_BAD_IMAGE;
    try {
        // RLE leaves before the 16-bit and High Bit limits below, which apply to the filters
        // alone.
        if (options.compression == 1) return EncodeRle(frame, size, format, out);
        filters::FilterSave save{};
        modules::ModuleId module = modules::kCompressedFormatFilter;
        const bool ybr = std::strncmp(format.photometric, "YBR", 3) == 0;
        switch (options.compression) {
            case 2:
                save.mode = filters::kSaveJpegLossless;
                save.predictor = options.predictor;
                break;
            case 3:
                save.mode = options.extended12 ? filters::kSaveJpegExtended : filters::kSaveJpegBaseline;
                save.quality = std::min(options.quality, 100);
                save.option = ybr ? 0 : options.jpegOption;  // YBR samples are coded as they are
                break;
            case 4:
            case 5:
                save.mode = filters::kSaveJpegLs;
                // Compression 4 forces 0, whatever the caller has set in nearLossless.
                save.nearLossless = options.compression == 5 ? options.nearLossless : 0;
                break;
            case 6:
            case 7:
                module = modules::kJpeg2000Filter;
                save.mode = options.compression == 6 ? filters::kSaveJ2kLossless : filters::kSaveJ2kLossy;
                // An explicit rate wins over quality. Otherwise quality 100 gives a ratio of 2, 50
                // gives 2 + 50 * 0.38 = 21 and 1 gives 39.62; with neither set the ratio stays 0.
                if (options.j2kRate > 0) save.ratio = options.j2kRate;
                else if (options.quality > 0)
                    save.ratio = 2.0f + static_cast<float>(100 - std::clamp(options.quality, 1, 100)) * 0.38f;
                save.j2kOptions = options.j2kOptions;
                break;
            default: return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
        }
        // The JPEG and JPEG 2000 codestreams carry Bits Stored of precision
        // from bit 0: a High Bit elsewhere (PS3.5 8.2) or more than 16 bits
        // do not fit them.
        if (format.bitsStored > 16 || format.highBit + 1 != format.bitsStored || format.bitsAllocated > 16)
            return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
        // The two modules export their encoder under different names, but both are called through
        // the same signature.
        const auto encode = reinterpret_cast<filters::SaveBufferFn>(
            modules::Find(modules::Open(module), module == modules::kJpeg2000Filter ? "fltSave" : "fltSaveBuffer"));
        if (!encode)
            return module == modules::kJpeg2000Filter ? DICOM_RESULT_J2K_FILTER_MISSING : DICOM_RESULT_WRITE_FAILED;
        // The colour transforms of JPEG 2000 (PS3.5 A.4.4) turn RGB into
        // YBR_RCT or YBR_ICT; samples that are not RGB are coded as they are.
        uint8_t record[DICOM_J2K_OPTIONS_SIZE];
        if (module == modules::kJpeg2000Filter && format.samplesPerPixel == 3 && std::strcmp(format.photometric, "RGB")) {
            // Works on a copy, so the caller's options are not changed.
            if (options.j2kOptions) std::memcpy(record, options.j2kOptions, sizeof record);
            else DefaultJ2kOptions(record);
            // Clears word 1, which DefaultJ2kOptions sets to 1.
            std::memset(record + 4, 0, 4);
            // The encoder reads through this pointer, so record is declared outside this block to
            // live until the call.
            save.j2kOptions = record;
        }
        const bool isSigned = format.pixelRepresentation != 0 && format.samplesPerPixel == 1;
        std::vector<uint8_t> samples;
        // Only JPEG 2000 gets sign-extended samples; the others receive the masked bits.
        Repack(frame, format, isSigned && module == modules::kJpeg2000Filter, samples);
        filters::FilterFrame request{};
        request.width = format.columns;
        request.height = format.rows;
        request.components = static_cast<int32_t>(format.samplesPerPixel);
        request.precision = static_cast<int32_t>(format.bitsStored);
        // Must agree with the sample width Repack chose, also when 8 stored bits come from 16
        // allocated.
        request.bytesPerSample = format.bitsStored <= 8 ? 1 : 2;
        // Lossless JPEG and JPEG-LS code the two's complement bits as they
        // are; JPEG 2000 codes signed components, and lossy JPEG has no
        // signed samples.
        request.isSigned = isSigned && (module == modules::kJpeg2000Filter || options.compression == 3);
        const int answer = encode(samples.data(), samples.size(), &request, &save, &out);
        if (answer) out.clear();
        return FromFilter(answer);
    } catch (const std::bad_alloc &) {
        // The function is noexcept, so a failed allocation has to be turned into a result here.
        out.clear();
        return DICOM_RESULT_NO_MEMORY;
    }
}

}  // namespace vdicom::detail

// EncodeNativeFrame copies a caller's record by this size and DefaultJ2kOptions fills it by word
// index, so a change in the structure's size has to stop the build.
static_assert(sizeof(_tagFILEJ2KOPTIONS) == DICOM_J2K_OPTIONS_SIZE, "the JPEG 2000 options are 35 words");

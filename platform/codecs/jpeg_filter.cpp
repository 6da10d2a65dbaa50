// The compressed-format filter as a module of the registry: "fltLoadBuffer"
// decodes one JPEG or JPEG-LS frame held in memory into the caller's
// buffer, after checking the stream's header against the frame the caller
// expects; "fltSaveBuffer" encodes one frame as JPEG or JPEG-LS.
#include <cstring>
#include <vector>

#include "foundation/modules.h"
#include "platform/codecs/filters.h"
#include "platform/codecs/jpeg_codec.h"
#include "platform/codecs/jpegls_codec.h"

namespace vdicom::filters {
namespace {

// JPEG-LS streams carry a SOF55 frame header (ISO 14495-1 C.2.2) where
// JPEG ones carry SOF0 to SOF15.
bool IsJpegLs(const uint8_t *s, uint32_t n) {
    // Starts past the two SOI bytes, which LoadBuffer has already checked. Each pass needs a
    // marker and its length field, four bytes in all.
    uint32_t i = 2;
    while (i + 4 <= n) {
        if (s[i] != 0xFF) return false;
        const uint8_t marker = s[i + 1];
        // A second 0xFF is fill, so step one byte and try it as the prefix: FF FF F7 is found on
        // the next pass.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xF7) return true;
        // A scan or a JPEG frame header settles the answer. C4, C8 and CC lie in the SOF range but
        // are not frame headers, so they are stepped over like other segments.
        if (marker == 0xDA || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC))
            return false;
        // The length counts its own two bytes but not the marker, hence the extra 2: a length of
        // 00 10 moves i by 18.
        i += 2 + (static_cast<uint32_t>(s[i + 2]) << 8 | s[i + 3]);
    }
    return false;
}

// The checks every stream passes before a byte is written.
int CheckHeader(FilterFrame *frame, uint32_t width, uint32_t height, int components, int precision,
                uint32_t outputSize) {
    // `frame` carries the caller's expectations in and the stream's values out, so keep what is
    // needed before overwriting it.
    const uint32_t expectedComponents = static_cast<uint32_t>(frame->components);
    const int bound = frame->precision;
    frame->bytesPerSample = precision <= 8 ? 1 : 2;
    // On a size mismatch the caller's figures are replaced by the stream's, so the caller can see
    // what the stream holds.
    if (width != frame->width || height != frame->height) {
        frame->width = width;
        frame->height = height;
        frame->components = components;
        frame->precision = precision;
        return kFilterMismatch;
    }
    frame->components = components;
    frame->precision = precision;
    // A bound of zero or less sets no limit. A lower precision passes: 10 bits fit a 12-bit frame.
    if (bound > 0 && precision > bound) return kFilterMismatch;
    if (static_cast<uint32_t>(components) != expectedComponents) return kFilterComponents;
    // Widening the first factor keeps the product in 64 bits: 65535 x 65535 x 3 x 2 is about 25.8
    // billion, which would wrap in 32.
    const uint64_t bytes = static_cast<uint64_t>(width) * height * components * frame->bytesPerSample;
    if (bytes > outputSize) return kFilterTooSmall;
    return 0;
}

// Decodes straight into `output`, unlike the JPEG path, so the header check has to come first.
int LoadJpegLs(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize, FilterFrame *frame) {
    codecs::JlsInfo info;
    codecs::Result r = codecs::JlsReadInfo(stream, length, info);
    if (!r) return FromStatus(r.status);
    const int check = CheckHeader(frame, info.width, info.height, info.components, info.precision, outputSize);
    if (check) return check;
    frame->lossless = info.near_lossless == 0;
    r = codecs::JlsDecodeInto(stream, length, output, outputSize, info);
    return FromStatus(r.status);
}

// A null `output` is accepted with a size of 0. The header is still checked, and a matching,
// non-empty frame then ends in kFilterTooSmall with the frame's fields filled in.
int LoadBuffer(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize, FilterFrame *frame) {
    if (!stream || !frame || (!output && outputSize)) return kFilterCorrupt;
    // Reset before the stream is looked at, so an early failure leaves no results from a previous
    // call.
    frame->converted = 0;
    frame->lossless = 0;
    frame->isSigned = 0;
    if (length < 4 || stream[0] != 0xFF || stream[1] != 0xD8) return kFilterCorrupt;
    if (IsJpegLs(stream, length)) return LoadJpegLs(stream, length, output, outputSize, frame);
    codecs::JpegInfo info;
    codecs::Result r = codecs::JpegReadInfo(stream, length, info, frame->height);
    if (!r) return FromStatus(r.status);
    const int check = CheckHeader(frame, info.width, info.height, info.components, info.precision, outputSize);
    if (check) return check;
    frame->lossless = info.process == codecs::JpegProcess::kLossless;
    codecs::JpegDecodeOptions options;
    options.max_output_bytes = outputSize;
    // CheckHeader has passed, so this equals info.height.
    options.height_hint = frame->height;
    // kFilterKeepStored wins when both flags are set.
    options.colour = (frame->flags & kFilterKeepStored) ? codecs::JpegColourConversion::kNever
                     : (frame->flags & kFilterYbrToRgb) ? codecs::JpegColourConversion::kAlways
                                                        : codecs::JpegColourConversion::kAsSignalled;
    // Decoding into a separate vector leaves `output` untouched if the decoder fails, and lets the
    // real size be checked before the copy.
    std::vector<uint8_t> out;
    const codecs::JpegDecodeResult result = codecs::JpegDecode(stream, length, options, out);
    if (!result.result) return FromStatus(result.result.status);
    if (out.size() > outputSize) return kFilterTooSmall;
    std::memcpy(output, out.data(), out.size());
    frame->converted = result.converted_to_rgb;
    return 0;
}

// Once the pointers are accepted, each failure leaves `out` empty.
int SaveBuffer(const uint8_t *samples, uint64_t size, const FilterFrame *frame, const FilterSave *save,
               std::vector<uint8_t> *out) {
    if (!samples || !frame || !save || !out) return kFilterCorrupt;
    out->clear();
    codecs::RawImage image;
    image.data = samples;
    image.size = static_cast<size_t>(size);
    image.width = frame->width;
    image.height = frame->height;
    image.components = frame->components;
    image.bits = frame->precision;
    // A buffer larger than the image needs is accepted; a shorter one, or an image of zero size,
    // is not.
    if (image.size < image.ExpectedSize() || image.ExpectedSize() == 0) return kFilterMismatch;
    codecs::Result r;
    if (save->mode == kSaveJpegLs) {
        r = codecs::JlsEncode(image, save->nearLossless, *out);
    } else {
        codecs::JpegEncodeOptions options;
        switch (save->mode) {
            case kSaveJpegBaseline:
                if (image.bits > 8) return kFilterMismatch;
                options.mode = codecs::JpegEncodeMode::kBaseline8;
                break;
            case kSaveJpegExtended:
                if (image.bits > 12) return kFilterMismatch;
                options.mode = codecs::JpegEncodeMode::kExtended12;  // written with 12-bit precision
                break;
            case kSaveJpegLossless:
                if (save->predictor < 1 || save->predictor > 7) return kFilterMismatch;
                options.mode = codecs::JpegEncodeMode::kLossless;
                options.predictor = save->predictor;
                break;
            default: return kFilterMismatch;
        }
        // Only the two DCT modes get here; lossless accepts signed samples and keeps the default
        // quality and colour options.
        if (save->mode != kSaveJpegLossless) {
            if (frame->isSigned) return kFilterMismatch;
            // Values below 1 select 95 rather than being clamped to 1, and those above 100 become
            // 100: 0 gives 95, 150 gives 100.
            options.quality = save->quality < 1 ? 95 : save->quality > 100 ? 100 : save->quality;
            options.rgb_to_ycbcr = (save->option & kSaveYbr422) != 0;
            options.subsample_422 = options.rgb_to_ycbcr && image.components == 3;
        }
        r = codecs::JpegEncode(image, options, *out);
    }
    if (r) return 0;
    // Drops whatever the encoder appended before it failed.
    out->clear();
    if (r.status == codecs::Status::kNoMemory) return kFilterNoMemory;
    if (r.status == codecs::Status::kBadParameter) return kFilterMismatch;
    return kFilterCorrupt;
}

// The casts erase the signatures, so a caller must cast back to the exact type. The compiler won't
// flag such callers if a parameter list here changes.
const modules::Export kExports[] = {
    {"fltLoadBuffer", reinterpret_cast<modules::Function>(&LoadBuffer)},
    {"fltSaveBuffer", reinterpret_cast<modules::Function>(&SaveBuffer)},
};
const modules::Table kTable = {kExports, sizeof kExports / sizeof kExports[0]};
// The comma expression runs Provide during static initialisation and yields true for the bool. It
// must stay below kExports and kTable, which are initialised in order of definition.
[[maybe_unused]] const bool kRegistered = (modules::Provide(modules::kCompressedFormatFilter, &kTable), true);

}  // namespace

// Gives direct callers the same function that the table exports, so both routes behave alike.
int JpegLoadBuffer(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize, FilterFrame *frame) {
    return LoadBuffer(stream, length, output, outputSize, frame);
}

int JpegSaveBuffer(const uint8_t *samples, uint64_t size, const FilterFrame *frame, const FilterSave *save,
                   std::vector<uint8_t> *out) {
    return SaveBuffer(samples, size, frame, save, out);
}

}  // namespace vdicom::filters

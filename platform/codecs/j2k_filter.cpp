// The JPEG 2000 filter as a module of the registry: "fltInfo" reads a
// codestream's header, "fltLoad" decodes the codestream (or JP2 file,
// recognised by its signature) into the caller's buffer after checking it
// against the frame the caller expects; "fltSave" encodes one frame as a
// codestream with the options record of the data set. OpenJPEG 2.5 also decodes
// High-Throughput (HTJ2K, ISO 15444-15) codestreams.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/modules.h"
#include "platform/codecs/filters.h"
#include "platform/codecs/j2k_codec.h"

namespace vdicom::filters {
namespace {

void Describe(const codecs::J2kInfo &info, FilterFrame *frame) {
    frame->width = info.width;
    frame->height = info.height;
    frame->components = info.components;
    frame->precision = info.precision;
    frame->bytesPerSample = info.precision <= 8 ? 1 : 2;
    frame->isSigned = info.is_signed;
}

int Info(const uint8_t *stream, uint32_t length, FilterFrame *frame) {
    if (!stream || !frame) return kFilterCorrupt;
    codecs::J2kFormat format;
    if (!codecs::J2kDetect(stream, length, format)) return kFilterCorrupt;
    codecs::J2kInfo info;
    const codecs::Result r = codecs::J2kReadInfo(stream, length, info);
    if (!r) return FromStatus(r.status);
    Describe(info, frame);
    return info.subsampled ? kFilterUnsupported : 0;
}

// The frame the caller expects against the stream's header.
struct Expectation {
    FilterFrame expected;
    FilterFrame *frame;
    uint32_t outputSize;
};

int Accept(const codecs::J2kInfo &info, void *user) {
    Expectation &e = *static_cast<Expectation *>(user);
    FilterFrame *frame = e.frame;
    Describe(info, frame);
    if (info.subsampled) return kFilterUnsupported;
    if (frame->width != e.expected.width || frame->height != e.expected.height) return kFilterMismatch;
    if (e.expected.precision > 0 && frame->precision > e.expected.precision) return kFilterMismatch;
    if (frame->components != e.expected.components) return kFilterComponents;
    const uint64_t bytes = static_cast<uint64_t>(frame->width) * frame->height * frame->components * frame->bytesPerSample;
    if (bytes > e.outputSize) return kFilterTooSmall;
    return 0;
}

// The header is read once and the frame decoded straight into output.
int Load(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize, FilterFrame *frame) {
    if (!stream || !frame || (!output && outputSize)) return kFilterCorrupt;
    Expectation expectation{*frame, frame, outputSize};
    frame->converted = 0;
    frame->lossless = 0;
    codecs::J2kFormat format;
    if (!codecs::J2kDetect(stream, length, format)) return kFilterCorrupt;
    codecs::J2kDecodeOptions options;
    options.max_output_bytes = outputSize;
    options.accept = Accept;
    options.accept_user = &expectation;
    options.into = output;
    options.into_size = outputSize;
    std::vector<uint8_t> unused;
    const codecs::J2kDecodeResult result = codecs::J2kDecode(stream, length, options, unused);
    if (result.refusal) return result.refusal;
    if (!result.result) return FromStatus(result.result.status);
    return 0;
}

uint32_t Word(const uint8_t *record, unsigned offset) {
    uint32_t v;
    std::memcpy(&v, record + offset, 4);
    return v;
}

int Save(const uint8_t *samples, uint64_t size, const FilterFrame *frame, const FilterSave *save,
         std::vector<uint8_t> *out) {
    if (!samples || !frame || !save || !out) return kFilterCorrupt;
    out->clear();
    if (save->mode != kSaveJ2kLossless && save->mode != kSaveJ2kLossy) return kFilterMismatch;
    codecs::RawImage image;
    image.data = samples;
    image.size = static_cast<size_t>(size);
    image.width = frame->width;
    image.height = frame->height;
    image.components = frame->components;
    image.bits = frame->precision;
    image.is_signed = frame->isSigned != 0;
    if (image.bits < 1 || image.bits > 16 || image.size < image.ExpectedSize() || image.ExpectedSize() == 0)
        return kFilterMismatch;
    codecs::J2kEncodeOptions options;
    options.lossless = save->mode == kSaveJ2kLossless;
    // Without a ratio the encoder aims at a fidelity rather than a size:
    // 50 dB over the range the samples use (OpenJPEG measures against the
    // full precision, which a 16-bit CT with values up to 2000 is far
    // from), so small, noisy or narrow-range frames stay diagnostic.
    if (!options.lossless) {
        if (save->ratio > 1) {
            options.compression_ratio = save->ratio;
        } else {
            const size_t count = static_cast<size_t>(image.ExpectedSize() / image.BytesPerSample());
            int32_t low = INT32_MAX, high = INT32_MIN;
            for (size_t i = 0; i < count; ++i) {
                int32_t v;
                if (image.BytesPerSample() == 1) v = image.is_signed ? static_cast<int8_t>(samples[i]) : samples[i];
                else {
                    const uint16_t u = static_cast<uint16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
                    v = image.is_signed ? static_cast<int16_t>(u) : u;
                }
                low = std::min(low, v);
                high = std::max(high, v);
            }
            const double full = std::ldexp(1.0, image.bits) - 1;
            const double used = std::max(1.0, static_cast<double>(high) - static_cast<double>(low));
            options.quality_psnr = static_cast<float>(std::min(50.0 + 20.0 * std::log10(full / used), 120.0));
        }
    }
    // The record's defaults: colour transform on, 5 decomposition levels,
    // 64 x 64 code-blocks, LRCP, 640 x 480 tiles.
    options.colour_transform = true;
    options.resolutions = 6;
    options.tile_width = 640;
    options.tile_height = 480;
    if (const uint8_t *r = save->j2kOptions) {
        options.colour_transform = Word(r, 4) != 0;
        options.image_x0 = Word(r, 24);
        options.image_y0 = Word(r, 28);
        options.tile_width = Word(r, 32);
        options.tile_height = Word(r, 36);
        options.tile_x0 = Word(r, 40);
        options.tile_y0 = Word(r, 44);
        options.resolutions = static_cast<int>(Word(r, 72)) + 1;
        const uint32_t progression = Word(r, 76);
        if (progression > 4) return kFilterMismatch;
        options.progression = static_cast<codecs::J2kProgression>(progression);
        options.code_block_width = static_cast<int>(Word(r, 80));
        options.code_block_height = static_cast<int>(Word(r, 84));
    }
    const codecs::Result r = codecs::J2kEncode(image, options, *out);
    if (r) return 0;
    out->clear();
    if (r.status == codecs::Status::kNoMemory) return kFilterNoMemory;
    if (r.status == codecs::Status::kBadParameter) return kFilterMismatch;
    return kFilterCorrupt;
}

const modules::Export kExports[] = {
    {"fltInfo", reinterpret_cast<modules::Function>(&Info)},
    {"fltLoad", reinterpret_cast<modules::Function>(&Load)},
    {"fltSave", reinterpret_cast<modules::Function>(&Save)},
};
const modules::Table kTable = {kExports, sizeof kExports / sizeof kExports[0]};
[[maybe_unused]] const bool kRegistered = (modules::Provide(modules::kJpeg2000Filter, &kTable), true);

}  // namespace

int J2kInfo(const uint8_t *stream, uint32_t length, FilterFrame *frame) { return Info(stream, length, frame); }
int J2kLoad(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize, FilterFrame *frame) {
    return Load(stream, length, output, outputSize, frame);
}

int J2kSave(const uint8_t *samples, uint64_t size, const FilterFrame *frame, const FilterSave *save,
            std::vector<uint8_t> *out) {
    return Save(samples, size, frame, save, out);
}

}  // namespace vdicom::filters

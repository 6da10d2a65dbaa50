// The JPEG 2000 filter as a module of the registry: "fltInfo" reads a
// codestream's header, "fltLoad" decodes the codestream (or JP2 file,
// recognised by its signature) into the caller's buffer after checking it
// against the frame the caller expects. OpenJPEG 2.5 also decodes
// High-Throughput (HTJ2K, ISO 15444-15) codestreams.
#include <cstring>
#include <vector>

#include "foundation/modules.h"
#include "platform/codecs/filters.h"
#include "platform/codecs/j2k_codec.h"

namespace vdicom::filters {
namespace {

int FromStatus(codecs::Status status) {
    switch (status) {
        case codecs::Status::kOk: return 0;
        case codecs::Status::kNoMemory: return kFilterNoMemory;
        case codecs::Status::kUnsupported: return kFilterUnsupported;
        case codecs::Status::kTooLarge: return kFilterTooSmall;
        default: return kFilterCorrupt;
    }
}

int Info(const uint8_t *stream, uint32_t length, FilterFrame *frame) {
    if (!stream || !frame) return kFilterCorrupt;
    codecs::J2kFormat format;
    if (!codecs::J2kDetect(stream, length, format)) return kFilterCorrupt;
    codecs::J2kInfo info;
    const codecs::Result r = codecs::J2kReadInfo(stream, length, info);
    if (!r) return FromStatus(r.status);
    frame->width = info.width;
    frame->height = info.height;
    frame->components = info.components;
    frame->precision = info.precision;
    frame->bytesPerSample = info.precision <= 8 ? 1 : 2;
    frame->isSigned = info.is_signed;
    return info.subsampled ? kFilterUnsupported : 0;
}

int Load(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize, FilterFrame *frame) {
    if (!stream || !frame || (!output && outputSize)) return kFilterCorrupt;
    const FilterFrame expected = *frame;
    frame->converted = 0;
    frame->lossless = 0;
    const int info = Info(stream, length, frame);
    if (info) return info;
    if (frame->width != expected.width || frame->height != expected.height) return kFilterMismatch;
    if (expected.precision > 0 && frame->precision > expected.precision) return kFilterMismatch;
    if (frame->components != expected.components) return kFilterComponents;
    const uint64_t bytes = static_cast<uint64_t>(frame->width) * frame->height * frame->components * frame->bytesPerSample;
    if (bytes > outputSize) return kFilterTooSmall;
    codecs::J2kDecodeOptions options;
    options.max_output_bytes = outputSize;
    std::vector<uint8_t> out;
    const codecs::J2kDecodeResult result = codecs::J2kDecode(stream, length, options, out);
    if (!result.result) return FromStatus(result.result.status);
    if (out.size() != bytes) return kFilterCorrupt;
    std::memcpy(output, out.data(), out.size());
    return 0;
}

const modules::Export kExports[] = {
    {"fltInfo", reinterpret_cast<modules::Function>(&Info)},
    {"fltLoad", reinterpret_cast<modules::Function>(&Load)},
};
const modules::Table kTable = {kExports, sizeof kExports / sizeof kExports[0]};
[[maybe_unused]] const bool kRegistered = (modules::Provide(modules::kJpeg2000Filter, &kTable), true);

}  // namespace

int J2kInfo(const uint8_t *stream, uint32_t length, FilterFrame *frame) { return Info(stream, length, frame); }
int J2kLoad(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize, FilterFrame *frame) {
    return Load(stream, length, output, outputSize, frame);
}

}  // namespace vdicom::filters

// The two filters of the module registry (foundation/modules.h): the
// compressed-format filter (kCompressedFormatFilter, "fltLoadBuffer": JPEG,
// and JPEG-LS told apart by its SOF55 marker; "fltSaveBuffer": JPEG and
// JPEG-LS encoding) and the JPEG 2000 filter (kJpeg2000Filter, "fltInfo"
// and "fltLoad": JPEG 2000 and HTJ2K codestreams, JP2 files sniffed by
// their signature; "fltSave": codestream encoding). A data set looks them
// up by name and casts them to the types below.
//
// Every load is bounded: the caller states the frame it expects, the filter
// reads the stream's header first and refuses a stream that does not match
// before it writes anything.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/codecs/codec_result.h"

namespace vdicom::filters {

// Answers of the filters (0 is success).
constexpr int kFilterComponents = -27;   // the stream's component count differs; frame tells it
constexpr int kFilterMismatch = -28;     // dimensions, or a precision above the caller's bound
constexpr int kFilterCorrupt = -29;      // the stream breaks its format or ends early
constexpr int kFilterTooSmall = -30;     // the output cannot hold the frame
constexpr int kFilterNoMemory = -31;
constexpr int kFilterUnsupported = -32;  // a valid stream of a kind not decoded (hierarchical JPEG, subsampled J2K)
constexpr int kFilterMissing = -541;     // reserved for a filter that is not present

// A codec's status as a filter's answer.
inline int FromStatus(codecs::Status status) {
    switch (status) {
        case codecs::Status::kOk: return 0;
        case codecs::Status::kNoMemory: return kFilterNoMemory;
        case codecs::Status::kUnsupported: return kFilterUnsupported;
        case codecs::Status::kTooLarge: return kFilterTooSmall;
        default: return kFilterCorrupt;
    }
}

// Flags the caller sets.
constexpr uint32_t kFilterYbrToRgb = 0x1;    // the frame's samples are YCbCr (PS3.3 C.7.6.3.1.2): deliver RGB
constexpr uint32_t kFilterKeepStored = 0x2;  // deliver the samples as stored, no colour conversion
// Neither: YCbCr is converted when the stream says so (JFIF, Adobe, or
// component ids other than 'R' 'G' 'B').

// What the caller expects (in) and what the stream holds (out). Output
// samples are interleaved, one byte each up to 8 bits of precision, else
// two bytes little-endian (two's complement when signed), rows unpadded.
struct FilterFrame {
    uint32_t width;
    uint32_t height;
    int32_t components;
    int32_t precision;      // in: the largest precision accepted (Bits Allocated); out: the stream's
    int32_t bytesPerSample; // out
    int32_t isSigned;       // out: J2K components are signed
    uint32_t flags;         // in: kFilter...
    uint32_t converted;     // out: 1 when YCbCr samples were turned into RGB
    uint32_t lossless;      // out: 1 for lossless JPEG or JPEG-LS near 0
};

// "fltLoadBuffer".
using LoadBufferFn = int (*)(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize,
                             FilterFrame *frame);
// "fltInfo": fills the out fields of frame from the codestream's header.
using InfoFn = int (*)(const uint8_t *stream, uint32_t length, FilterFrame *frame);
// "fltLoad": as fltLoadBuffer, for JPEG 2000.
using LoadFn = int (*)(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize,
                       FilterFrame *frame);

// What an encoder is asked for. The input is laid out as the loads
// deliver their output (FilterFrame: width, height, components, precision
// and isSigned are read), the codestream goes to a vector that grows as the
// encoder needs, so no frame is cut short by a buffer sized in advance.
enum FilterSaveMode : uint32_t {
    kSaveJpegBaseline = 1,  // SOF0, 8 bits
    kSaveJpegExtended = 2,  // SOF1, 12-bit precision
    kSaveJpegLossless = 3,  // SOF3, the predictor asked
    kSaveJpegLs = 4,        // JPEG-LS, NEAR as asked (0: lossless)
    kSaveJ2kLossless = 5,   // reversible 5/3 wavelet
    kSaveJ2kLossy = 6,      // irreversible 9/7 wavelet
};
// Option bit of the lossy JPEG modes: code 3-component samples as YCbCr
// with the chroma subsampled 4:2:2 (smaller, the data set then says
// YBR_FULL_422). Without it the samples are coded as they are, 4:4:4,
// with an Adobe marker saying so.
constexpr uint32_t kSaveYbr422 = 0x800000;

struct FilterSave {
    uint32_t mode;          // FilterSaveMode
    int32_t quality;        // lossy JPEG: 1 .. 100 (IJG scale; 0: 95)
    int32_t predictor;      // JPEG lossless: 1 .. 7
    int32_t nearLossless;   // JPEG-LS: NEAR
    float ratio;            // lossy JPEG 2000: compression ratio (0: aim at 50 dB PSNR)
    uint32_t option;        // kSave... option bits
    const uint8_t *j2kOptions;  // JPEG 2000: the 140-byte options record, or null for its defaults
};

// "fltSaveBuffer" and "fltSave": 0, or kFilterMismatch for a frame the mode
// cannot hold, kFilterNoMemory, kFilterCorrupt for an encoder failure.
using SaveBufferFn = int (*)(const uint8_t *samples, uint64_t size, const FilterFrame *frame, const FilterSave *save,
                             std::vector<uint8_t> *out);
using SaveFn = SaveBufferFn;

int JpegSaveBuffer(const uint8_t *samples, uint64_t size, const FilterFrame *frame, const FilterSave *save,
                   std::vector<uint8_t> *out);
int J2kSave(const uint8_t *samples, uint64_t size, const FilterFrame *frame, const FilterSave *save,
            std::vector<uint8_t> *out);

int JpegLoadBuffer(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize, FilterFrame *frame);
int J2kInfo(const uint8_t *stream, uint32_t length, FilterFrame *frame);
int J2kLoad(const uint8_t *stream, uint32_t length, uint8_t *output, uint32_t outputSize, FilterFrame *frame);

}  // namespace vdicom::filters

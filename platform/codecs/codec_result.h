// Common vocabulary of the pixel-data codecs: the outcome of a call and the
// description of an uncompressed frame. The codecs know nothing of data sets;
// the image subsystem translates between these and DICOM attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vdicom::codecs {

enum class Status {
  kOk = 0,
  kBadParameter,  // the caller's arguments are inconsistent
  kTruncated,     // the stream ends before the frame is complete
  kCorrupt,       // the stream breaks a rule of its format
  kUnsupported,   // a valid stream that these codecs do not handle
  kTooLarge,      // the declared frame exceeds the caller's or the input's bound
  kNoMemory,
  kLibraryError,  // the underlying library refused without a finer reason
};

struct Result {
  Status status = Status::kOk;
  std::string message;

  bool ok() const { return status == Status::kOk; }
  explicit operator bool() const { return ok(); }
};

// Builds a failed result; never throws (a message that cannot be allocated is
// dropped, the status survives).
Result Fail(Status status, const char *message) noexcept;
Result FailF(Status status, const char *format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
const char *StatusName(Status status) noexcept;

// An uncompressed frame as the codecs read and write it: samples interleaved
// per pixel (R G B R G B ...), one byte per sample for up to 8 bits, otherwise
// two bytes little-endian (also for signed samples, two's complement).
struct RawImage {
  const uint8_t *data = nullptr;
  size_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 1;
  int bits = 8;  // significant bits per sample (precision)
  bool is_signed = false;

  int BytesPerSample() const { return bits <= 8 ? 1 : 2; }
  // 0 when the product does not fit.
  uint64_t ExpectedSize() const {
    return static_cast<uint64_t>(width) * height * static_cast<uint64_t>(components) *
           static_cast<uint64_t>(BytesPerSample());
  }
};

// Used when a caller gives no bound of its own on a decoded frame.
inline constexpr uint64_t kDefaultMaxFrameBytes = uint64_t{1} << 30;

}  // namespace vdicom::codecs

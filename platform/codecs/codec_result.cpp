/*
 * Builds failed results and names status codes; FailF formats its message in a local buffer and
 * passes it to Fail, which copies it.
 */
#include "platform/codecs/codec_result.h"

#include <cstdarg>
#include <cstdio>

namespace vdicom::codecs {

Result Fail(Status status, const char *message) noexcept {
  Result r;
  r.status = status;
  // An exception leaving a noexcept function would end the program.
  try {
    r.message = message;
  } catch (...) {
  }
  return r;
}

Result FailF(Status status, const char *format, ...) noexcept {
  char text[256];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 255 characters plus the terminator.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return Fail(status, text);
}

const char *StatusName(Status status) noexcept {
  switch (status) {
    case Status::kOk: return "ok";
    case Status::kBadParameter: return "bad parameter";
    case Status::kTruncated: return "truncated";
    case Status::kCorrupt: return "corrupt";
    case Status::kUnsupported: return "unsupported";
    case Status::kTooLarge: return "too large";
    case Status::kNoMemory: return "no memory";
    case Status::kLibraryError: return "library error";
  }
  // Reached only by values outside the enumeration.
  return "unknown";
}

}  // namespace vdicom::codecs

// Text of the data set's character sets (PS3.5 6.1, Annex H to K) as
// UTF-8, through the system's iconv.
#pragma once

#include <string>

namespace vdicom::detail {

// bytes read under the Specific Character Set value `charset` (its terms
// separated by backslashes, as stored). Code extension (ISO 2022) escapes
// switch the set; PN delimiters "^" and "=", and CR, LF, TAB, FF bring the
// first term's sets back (PS3.5 6.1.2.5.3). Bytes no set can read become
// U+FFFD.
std::string DecodeToUtf8(const std::string &charset, const std::string &bytes);

}  // namespace vdicom::detail

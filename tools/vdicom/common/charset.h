// Text the user types (UTF-8) written into a data set's character set, and
// the switch of a whole set to UTF-8 (ISO_IR 192).
#pragma once

#include <string>

#include "vdicom/dataset.h"

namespace tool {

// The (0008,0005) value that applies to elements under parent (null: the
// top level), as stored; "" without one.
std::string CharsetFor(VDicomDS *ds, _DICOMELEMENT *parent);

// utf8 in the bytes of the character set: unchanged for ASCII text and for
// ISO_IR 192; through iconv for a single-byte set, GB18030 and GBK. False
// with *error naming the character set when the text cannot be written in
// it (the default repertoire, a character outside the set, code
// extensions).
bool EncodeText(const std::string &charset, const std::string &utf8, std::string *out, std::string *error);

// Rewrites every text the character set governs (SH LO UC ST LT UT PN) in
// UTF-8 and sets (0008,0005) to ISO_IR 192 at the top level; the items'
// own character sets go. False when a value cannot be stored.
bool ConvertSetToUtf8(VDicomDS *ds);

}  // namespace tool

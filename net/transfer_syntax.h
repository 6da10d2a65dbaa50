// How a data set travels under a negotiated transfer syntax: the encoding
// that reads and writes it, and the deflate step of the deflated syntaxes.
// The message layer and the data set reader and writer share this table.
#pragma once

#include <cstdint>

#include "vdicom/file.h"

namespace vdicom {

enum class WireEncoding : uint8_t { ImplicitLittle, ExplicitLittle, ExplicitBig };

// PS3.5 A.1 to A.4: only implicit VR little endian (with the retired
// Papyrus 3 syntax "1.2.840.10008.1.20", the same encoding) and explicit VR
// big endian differ from explicit VR little endian; every other syntax, the
// compressed ones and those not yet defined included, encodes its data set
// in explicit VR little endian. Null (a command set) is implicit VR little
// endian. UIDs compare exactly.
WireEncoding EncodingOf(const char *transferSyntax);

// The bare data set flags of the encoding: 0x0016 implicit VR little
// endian, 0x0026 explicit VR little endian, 0x002A explicit VR big endian.
uint16_t DataSetFlagsOf(const char *transferSyntax);

// PS3.5 A.5: the data set is one raw deflate stream (RFC 1951, no zlib
// header): deflated explicit VR little endian and the two JPIP referenced
// deflate syntaxes.
bool IsDeflated(const char *transferSyntax);

// Reads `in` from its start to its end and writes the result to `out` at
// its position. 0, DICOM_RESULT_NO_MEMORY, DICOM_RESULT_SEEK_FAILED,
// DICOM_RESULT_READ_FAILED, DICOM_RESULT_WRITE_FAILED (also when the result
// passes the 4 GB a stream can hold) or DICOM_RESULT_BAD_FORMAT for a
// broken or truncated deflate stream.
int InflateStream(VDicomFile &in, VDicomFile &out);
int DeflateStream(VDicomFile &in, VDicomFile &out);

}  // namespace vdicom

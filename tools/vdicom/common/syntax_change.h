// Bringing a loaded set into the transfer syntax it is to be written or
// sent in: what `import --ts`, `store` and `serve` share.
#pragma once

#include <cstdint>
#include <string>

class VDicomDS;

namespace tool {

// A compressed syntax whose pixel data our decoders turn into native
// frames (RLE, JPEG, JPEG-LS, JPEG 2000, HTJ2K; not video).
bool CanDecompress(const std::string &uid);

// Prepares the set for the transfer syntax uid. Uncompressed targets:
// encapsulated pixel data is decompressed (the writer re-encodes the
// rest), *decompressed set. Compressed targets: ChangeTransferSyntax with
// the quality (0: the encoder's default). False with the reason in *why;
// the set is then as it was.
bool ChangeSyntax(VDicomDS &ds, const std::string &uid, int32_t quality, std::string *why,
                  bool *decompressed = nullptr);

// Why the compressed syntax uid cannot hold the set's image, naming the
// syntax and the ones that can ("" when it can, or uid is not a
// compressed syntax the library writes).
std::string SyntaxRefusal(VDicomDS &ds, const std::string &uid);

// The save flags (DICOM_DS_... encoding bits) of an uncompressed or
// compressed syntax: implicit VR little endian, explicit big endian, else
// explicit VR little endian.
unsigned short EncodingFlagsOf(const std::string &uid);

}  // namespace tool

// The encoder of the writer: turns a data set's element tree into a DICOM
// stream under a fixed plan (framing, encoding, lengths). SaveDS makes the
// plan from the save flags; the network layer can use the same entry for
// command and data sets of messages.
#pragma once

#include <cstdint>

#include "dataset/write_output.h"
#include "vdicom/dataset.h"

namespace vdicom::detail {

struct WritePlan {
    bool meta = false;            // the 128-byte preamble and "DICM" first
    bool skipGroup0002 = false;   // no top-level group 0002 at all
    bool groupLengths = false;    // (gggg,0000) before every group at every level
    bool metaGroupLength = false; // (0002,0000) before the top-level group 0002
    bool definedLengths = false;  // sequences and items with lengths, no delimiters
    bool bigEndian = false;       // of the body; the top-level group 0002 is always
    bool implicitVR = false;      //   explicit VR little endian (PS3.10 7.1)
    bool deflate = false;         // everything after group 0002 deflated (PS3.5 A.5)
    bool storedBigEndian = false; // the order the set's value bytes are kept in
    // Written as the value of this element instead of its own bytes (the
    // transfer syntax of the chosen encoding); even length.
    const _DICOMELEMENT *overrideElement = nullptr;
    const unsigned char *overrideBytes = nullptr;
    uint32_t overrideLength = 0;
};

// The byte form PS3.15 C.1 and PS3.3 C.12.1.1.3.1.1 give the elements a
// digital signature covers: each element as the transfer syntax encodes it,
// except that sequences, items and encapsulated values state no length and
// items no delimiter. Elements below a sequence are left out where keep
// says so.
struct SignedEncoding {
    bool bigEndian = false;
    bool implicitVR = false;
    bool storedBigEndian = false;  // the order the set's value bytes are kept in
    bool (*keep)(const _DICOMELEMENT *element, void *user) = nullptr;
    void *user = nullptr;
};
// Feeds the elements, in the order given, to the sink. Returns a
// DICOM_RESULT_ code (DICOM_RESULT_WRITE_FAILED when the sink refused bytes).
uint16_t EncodeSignedElements(VDicomDS &ds, _DICOMELEMENT *const *elements, uint32_t count,
                              const SignedEncoding &encoding, ByteSink &sink);

// Writes the whole set at the stream's position. Measures everything in a
// first pass over the tree (group lengths, defined lengths, the output
// position of every item for the directory offsets) and writes in a second
// one through the same code, then checks that both agree. The stream is not
// closed. Returns a DICOM_RESULT_ code.
uint16_t EncodeDataSet(VDicomDS &ds, const WritePlan &plan, VDicomFile *stream);
// The same into a descriptor of a new file (written from its start).
uint16_t EncodeDataSet(VDicomDS &ds, const WritePlan &plan, int descriptor);

// The directory offset elements of PS3.3 F.3 (and the MRDR offset), whose
// values are output positions of items.
inline bool IsDirectoryOffsetTag(uint32_t tag) {
    return tag == 0x00041200u || tag == 0x00041202u || tag == 0x00041400u || tag == 0x00041420u ||
           tag == 0x00041504u;
}

}  // namespace vdicom::detail

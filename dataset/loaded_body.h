// A set loaded from a disk file and not changed since is, after its meta
// group, the file's own bytes: the network sends it from there instead of
// writing it again (net/dimse_send.cpp).
#pragma once

#include <cstdint>

class VDicomDS;
class VDicomFile;

namespace vdicom::detail {

struct LoadedBody {
    int fd;                  // the input file's descriptor, owned by the set
    uint32_t offset;         // of the first element after the meta group
    uint32_t size;           // to the end of the file
    unsigned short encoding; // the byte order and VR bits the body was read in
};

// The reader: the body of the set just loaded from stream starts at start
// and runs to the stream's end, exactly as the tree holds it.
void NoteLoadedBody(VDicomDS &ds, VDicomFile *stream, uint32_t start);
// True, with *body filled, while the set is what it was when it was loaded
// from a disk file: no element inserted or deleted, no value written, the
// input still open and the file still as long as it was.
bool UnchangedLoadedBody(VDicomDS &ds, LoadedBody *body);

}  // namespace vdicom::detail

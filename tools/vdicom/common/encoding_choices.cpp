#include "encoding_choices.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "element_view.h"

namespace tool {
namespace {

uint16_t U16(const unsigned char *p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
uint32_t U32(const unsigned char *p, bool big) {
    return big ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
               : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

// Whether the first element of the data set after the meta group of a
// Part 10 file is a group length (gggg,0000): the reader keeps no group
// length, so the file itself tells. The meta group is explicit VR little
// endian (PS3.10 7.1); the body's first tag is read in the order the set
// was read in.
bool FileHasGroupLengths(const char *path, bool bigEndian) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[132];
    if (!in.read(reinterpret_cast<char *>(head), sizeof head) || std::memcmp(head + 128, "DICM", 4) != 0) return false;
    for (int guard = 0; guard < 64; ++guard) {
        unsigned char tag[8];
        if (!in.read(reinterpret_cast<char *>(tag), 8)) return false;
        const uint16_t group = U16(tag, false);
        if (group != 0x0002) {
            const uint16_t element = U16(tag + 2, bigEndian);
            return element == 0x0000 && U16(tag, bigEndian) != 0x0002;
        }
        uint32_t length = 0;
        const std::string vr(reinterpret_cast<char *>(tag + 4), 2);
        if (vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT" || vr == "UC" || vr == "UR") {
            unsigned char longer[4];
            if (!in.read(reinterpret_cast<char *>(longer), 4)) return false;
            length = U32(longer, false);
        } else {
            length = U16(tag + 6, false);
        }
        if (length == 0xFFFFFFFFu || !in.seekg(length, std::ios::cur)) return false;
    }
    return false;
}

}  // namespace

unsigned short EncodingChoices(const char *path, VDicomDS *ds) {
    unsigned short flags = 0;
    unsigned short own = 0;
    V_DicomGetInfoDS(ds, nullptr, &own);
    if (FileHasGroupLengths(path, (own & DICOM_DS_BIG_ENDIAN) != 0)) flags |= DICOM_DS_GROUP_LENGTHS;
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        if (e->vr != DICOM_VR_CODE('S', 'Q') || !HoldsChildren(e)) continue;
        // One sequence of defined length: the writer gives every one its length.
        if (V_DicomGetHeaderLength(ds, e) != DICOM_UNDEFINED_LENGTH) {
            flags |= DICOM_DS_DEFINED_SEQUENCE_LENGTHS;
            break;
        }
    }
    return flags;
}

}  // namespace tool

// PS3.3 F.5 (Table F.4-1): the directory record type that references an
// instance of each SOP class that is no image.
#include <cstring>

#include "dicomdir/internal.h"

namespace vdicom::dicomdir {
namespace {

// The last character of uid alone decides whether a row is compared as a prefix or as a whole UID.
struct ClassRecord {
    const char *uid;  // a class UID, or a prefix ending in '.' for a family
    const char *type;
};

// The first matching row wins, so the exact row ending in 88.59 must stand before the family 88.
// or key objects would come out as "SR DOCUMENT".
constexpr ClassRecord kClassRecords[] = {
    {"1.2.840.10008.5.1.4.1.1.481.2", "RT DOSE"},
    {"1.2.840.10008.5.1.4.1.1.481.3", "RT STRUCTURE SET"},
    {"1.2.840.10008.5.1.4.1.1.481.4", "RT TREAT RECORD"},
    {"1.2.840.10008.5.1.4.1.1.481.5", "RT PLAN"},
    {"1.2.840.10008.5.1.4.1.1.481.6", "RT TREAT RECORD"},
    {"1.2.840.10008.5.1.4.1.1.481.7", "RT TREAT RECORD"},
    {"1.2.840.10008.5.1.4.1.1.481.8", "RT PLAN"},
    {"1.2.840.10008.5.1.4.1.1.481.9", "RT TREAT RECORD"},
    {"1.2.840.10008.5.1.4.1.1.88.59", "KEY OBJECT DOC"},
    {"1.2.840.10008.5.1.4.1.1.88.", "SR DOCUMENT"},
    {"1.2.840.10008.5.1.4.1.1.11.", "PRESENTATION"},
    {"1.2.840.10008.5.1.4.1.1.9.", "WAVEFORM"},
    {"1.2.840.10008.5.1.4.1.1.104.", "ENCAP DOC"},
    {"1.2.840.10008.5.1.4.1.1.66", "RAW DATA"},
    {"1.2.840.10008.5.1.4.1.1.66.1", "REGISTRATION"},
    {"1.2.840.10008.5.1.4.1.1.66.2", "FIDUCIAL"},
    {"1.2.840.10008.5.1.4.1.1.66.3", "REGISTRATION"},
    {"1.2.840.10008.5.1.4.1.1.66.5", "SURFACE"},
    {"1.2.840.10008.5.1.4.1.1.67", "VALUE MAP"},
    {"1.2.840.10008.5.1.4.1.1.4.2", "SPECTROSCOPY"},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.3", "STEREOMETRIC"},
    {"1.2.840.10008.5.1.4.38.1", "HANGING PROTOCOL"},
    {"1.2.840.10008.5.1.1.27", "STORED PRINT"},
};

}  // namespace

// The result points to a string literal, so the caller must not free it. An empty string matches
// no row and ends as "IMAGE", like null.
const char *RecordTypeOfSopClass(const char *sopClass) {
    if (!sopClass) return "IMAGE";
    for (const ClassRecord &c : kClassRecords) {
        const size_t n = std::strlen(c.uid);
        // Reading n - 1 requires every uid in the table to be non-empty.
        const bool family = c.uid[n - 1] == '.';
        // An exact row needs the whole string equal, so the row ending in 66 does not catch 66.1.
        if (family ? std::strncmp(sopClass, c.uid, n) == 0 : std::strcmp(sopClass, c.uid) == 0) return c.type;
    }
    return "IMAGE";
}

}  // namespace vdicom::dicomdir

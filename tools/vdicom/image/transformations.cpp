// The modality transformation, windows, VOI LUTs and overlays listed by
// `vdicom info`, read through the library's LUT and overlay calls.
#include "image/transformations.h"

#include <cinttypes>

namespace tool {
namespace {

// The code is printed with the library's name for it, or with nothing after the number when there
// is no name.
void Failure(std::FILE *out, const char *what, unsigned short result) {
    const char *name = V_DicomGetResultName(result);
    std::fprintf(out, "  %s unreadable: %u %s\n", what, result, name ? name : "");
}

// Ends without a newline, so that the callers can add the LUT's type and explanation to the same
// line.
void Descriptor(std::FILE *out, const DICOMLUTDESCRIPTOR &d) {
    std::fprintf(out, "%" PRIu32 " entries from %" PRId32 ", %" PRIu32 " bits", d.entries, d.firstValue, d.bits);
}

// The heading waits for the result: a set without a modality LUT prints nothing, while another
// failure still gets the heading and then the line from Failure.
void Modality(std::FILE *out, VDicomDS *ds) {
    DICOMMLUTATTRIBS m;
    const unsigned short r = V_DicomGetModalityLUTAttributes(ds, &m, sizeof m, 0);
    if (r == DICOM_RESULT_MODALITY_LUT_MISSING) return;
    std::fprintf(out, "modality:        ");
    if (m.rescaleFlag) {
        std::fprintf(out, "rescale intercept %.10g, slope %.10g%s%s\n", m.intercept, m.slope,
                     m.rescaleType[0] ? ", type " : "", m.rescaleType);
    } else if (m.sequenceFlag && !r) {
        std::fprintf(out, "Modality LUT, ");
        Descriptor(out, m.descriptor);
        std::fprintf(out, "%s%s%s%s\n", m.lutType[0] ? ", type " : "", m.lutType, m.explanation[0] ? ", " : "",
                     m.explanation);
    } else {
        // Taken when there is neither a rescale nor a readable LUT. It ends the line the heading
        // began, so that a failure text starts on a new one.
        std::fprintf(out, "Modality LUT Sequence\n");
    }
    if (r) Failure(out, "modality transformation", r);
}

void Windows(std::FILE *out, VDicomDS *ds) {
    uint32_t count = 0;
    // A failed count and a count of 0 are treated alike: the block is left out, heading included.
    if (V_DicomGetWindowCount(ds, &count) || !count) return;
    std::fprintf(out, "windows:         %" PRIu32 "\n", count);
    for (uint32_t i = 0; i < count; ++i) {
        DICOMWINDOWATTRIBS w;
        // An unreadable window gets a failure line in its place and the loop goes on, so the
        // entries still add up to the count in the heading.
        if (unsigned short r = V_DicomGetWindow(ds, i, &w, sizeof w, 0)) {
            Failure(out, "window", r);
            continue;
        }
        std::fprintf(out, "  window %" PRIu32 ":      centre %.10g, width %.10g%s%s\n", i + 1, w.centre, w.width,
                     w.explanation[0] ? ", " : "", w.explanation);
    }
}

void VoiLuts(std::FILE *out, VDicomDS *ds) {
    uint32_t count = 0;
    if (V_DicomGetVOILUTCount(ds, &count) || !count) return;
    std::fprintf(out, "VOI LUTs:        %" PRIu32 "\n", count);
    for (uint32_t i = 0; i < count; ++i) {
        DICOMVOILUTATTRIBS v;
        if (unsigned short r = V_DicomGetVOILUT(ds, i, &v, sizeof v, 0)) {
            Failure(out, "VOI LUT", r);
            continue;
        }
        std::fprintf(out, "  VOI LUT %" PRIu32 ":     ", i + 1);
        Descriptor(out, v.descriptor);
        std::fprintf(out, "%s%s\n", v.explanation[0] ? ", " : "", v.explanation);
    }
}

void Overlays(std::FILE *out, VDicomDS *ds) {
    uint32_t count = 0;
    if (V_DicomGetOverlayCount(ds, &count) || !count) return;
    std::fprintf(out, "overlays:        %" PRIu32 "\n", count);
    for (uint32_t i = 0; i < count; ++i) {
        OVERLAYATTRIBUTES a;
        uint32_t plane = 0;
        int offset = 0;
        const unsigned short r = V_DicomGetOverlayAttributes(ds, i, &a, sizeof a, &offset, &plane, 0);
        // The group number is printed just for the two results after which the offset is used; an
        // offset of 2 gives 6002. After another failure the line from Failure stands alone.
        if (r == DICOM_RESULT_SUCCESS || r == DICOM_RESULT_OVERLAY_MISSING)
            std::fprintf(out, "  overlay %04X:  ", 0x6000 + offset);
        if (r) {
            Failure(out, "overlay", r);
            continue;
        }
        // Without a plane there is no size, origin or type to list, so the activation layer is the
        // whole entry.
        if (!plane) {
            std::fprintf(out, "activation layer %s only\n", a.activationLayer);
            continue;
        }
        // Origin as DICOM stores it: row\column, 1-based.
        std::fprintf(out, "%u x %u, origin %" PRId32 "\\%" PRId32 ", frames %" PRIu32, unsigned(a.rows),
                     unsigned(a.columns), int32_t(a.originRow) + 1, int32_t(a.originColumn) + 1, uint32_t(a.frames));
        if (a.imageFrameOrigin) std::fprintf(out, " from image frame %u", unsigned(a.imageFrameOrigin));
        std::fprintf(out, ", type %s", a.type);
        // The bit position is printed only when the flag says that the plane lies inside the pixel
        // values.
        if (a.flags & DICOM_OVERLAY_IN_PIXEL_BITS) std::fprintf(out, ", in pixel bit %u", unsigned(a.bitPosition));
        if (a.description[0]) std::fprintf(out, ", %s", a.description);
        if (a.activationLayer[0]) std::fprintf(out, ", layer %s", a.activationLayer);
        std::fprintf(out, "\n");
    }
}

}  // namespace

// Each block queries the data set for itself, so a failure in one does not keep the later ones
// from printing.
void PrintTransformations(std::FILE *out, VDicomDS *ds) {
    Modality(out, ds);
    Windows(out, ds);
    VoiLuts(out, ds);
    Overlays(out, ds);
}

}  // namespace tool

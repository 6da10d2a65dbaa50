#include "encoding_choices.h"

#include "element_view.h"

namespace tool {

unsigned short EncodingChoices(VDicomDS *ds) {
    unsigned short flags = 0;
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

// Presentation State Identification and the references to the images a
// presentation state applies to (PS3.3 C.11.10, C.11.11): the Referenced
// Series Sequence (0008,1115) at the top level, one series item per added
// image, each with a Referenced Image Sequence (0008,1140).
#include <cstring>

#include "presentation/pstate_elements.h"
#include "vdicom/presentation.h"

using namespace vdicom::pstate;

namespace {

constexpr unsigned short kFailed = DICOM_RESULT_PRESENTATION_STATE_FAILED;

// A top-level string of the image, or "" when it has none. The references
// take the image's own identifiers, never a UID from inside one of its
// sequences (a Referenced Series Sequence of the image carries other
// series' UIDs).
const char *TopText(VDicomDS &ds, uint32_t tag) {
    // Never null, so AddImageReference can test the first character without a null check.
    const char *text = Text(ds, nullptr, tag);
    return text ? text : "";
}

// Checks the study first, then builds one new series item for the image. An existing item of the
// same series is not looked up or extended, so two images of one series give two series items.
unsigned short AddImageReference(VDicomDS &state, VDicomDS &image, const int32_t *frames, uint32_t count) {
    const char *ownStudy = Text(state, nullptr, kStudyInstanceUid);
    _DICOMELEMENT *imageStudy = Child(image, nullptr, kStudyInstanceUid);
    // The studies are compared only when the state has a non-empty study UID and the image has the
    // element. An image without the element passes; one with an empty element is refused below.
    if (ownStudy && *ownStudy && imageStudy) {
        const char *study = Text(image, nullptr, kStudyInstanceUid);
        if (!study || std::strcmp(study, ownStudy) != 0) return kFailed;
    }
    const char *sopClass = TopText(image, kSopClassUid);
    const char *sopInstance = TopText(image, kSopInstanceUid);
    const char *series = TopText(image, kSeriesInstanceUid);

    _DICOMELEMENT *sequence = EnsureSequence(state, nullptr, kReferencedSeriesSequence);
    // A null sequence from EnsureSequence passes through AppendItem as null, so one test covers
    // both failures. Nothing has to be undone yet, since no item exists.
    _DICOMELEMENT *seriesItem = AppendItem(state, sequence);
    if (!seriesItem) return kFailed;
    // A reference is added whole or not at all.
    auto fail = [&]() {
        state.DeleteElement(seriesItem);
        return kFailed;
    };
    // The series UID element is inserted even when the image has no series UID; it then stays
    // empty and the reference still counts as added.
    _DICOMELEMENT *seriesUid = state.InsertElement(seriesItem, 1, kSeriesInstanceUid, 0, 0, 0);
    if (!seriesUid || (*series && !SetText(state, seriesUid, series))) return fail();
    // From here on each failure goes through fail(), which deletes the series item together with
    // what was put below it.
    _DICOMELEMENT *images = EnsureSequence(state, seriesItem, kReferencedImageSequence);
    _DICOMELEMENT *imageItem = AppendItem(state, images);
    if (!imageItem) return fail();
    // Unlike the series UID, an image without a class or instance UID gets no such element at all.
    if (*sopClass && !SetText(state, Ensure(state, imageItem, kReferencedSopClassUid), sopClass)) return fail();
    if (*sopInstance && !SetText(state, Ensure(state, imageItem, kReferencedSopInstanceUid), sopInstance))
        return fail();
    // Frame numbers are written only when both the pointer and the count are given; without them
    // the reference names no frames.
    if (frames && count && !SetInteger(state, Ensure(state, imageItem, kReferencedFrameNumber), frames, count))
        return fail();
    return DICOM_RESULT_SUCCESS;
}

}  // namespace

// Writes the fields in order and stops at the first failure, leaving the earlier ones changed. The
// caller must have set uStructSize.
unsigned short VDicomDS::SetPresStateInfo(tagDICOMPRESSTATEINFO *info) {
    if (!info) return DICOM_RESULT_NULL_STRUCT;
    if (info->uStructSize != DICOM_PRESSTATEINFO_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    // The identification attributes belong to the top level; a value of the
    // same tag inside some sequence is another object's.
    if (!SetInteger(*this, Ensure(*this, nullptr, kInstanceNumber), &info->nInstanceNumber, 1)) return kFailed;
    // A null text leaves the present label as it is; it does not clear it. The description and the
    // creator's name follow the same rule.
    if (info->pszPresentationLabel &&
        !SetText(*this, Ensure(*this, nullptr, kPresentationLabel), info->pszPresentationLabel))
        return kFailed;
    if (info->pszPresentationDescription &&
        !SetText(*this, Ensure(*this, nullptr, kPresentationDescription), info->pszPresentationDescription))
        return kFailed;
    // Date and time differ from the texts: their elements are created even when no value is given,
    // and a null pointer keeps whatever value is there.
    _DICOMELEMENT *date = Ensure(*this, nullptr, kPresentationCreationDate);
    if (!date || (info->pPresentationCreationDate && !SetDateValue(date, info->pPresentationCreationDate, 1)))
        return kFailed;
    _DICOMELEMENT *time = Ensure(*this, nullptr, kPresentationCreationTime);
    if (!time || (info->pPresentationCreationTime && !SetTimeValue(time, info->pPresentationCreationTime, 1)))
        return kFailed;
    if (info->pszPresentationCreatorsName &&
        !SetText(*this, Ensure(*this, nullptr, kPresentationCreatorsName), info->pszPresentationCreatorsName))
        return kFailed;
    return DICOM_RESULT_SUCCESS;
}

// Reads back what SetPresStateInfo writes. Missing or empty attributes give a null pointer, and a
// missing number gives 0. The texts come from the set's own elements through Text.
unsigned short VDicomDS::GetPresStateInfo(tagDICOMPRESSTATEINFO *info, uint32_t size) {
    if (!info) return DICOM_RESULT_NULL_STRUCT;
    std::memset(info, 0, size);
    if (size != DICOM_PRESSTATEINFO_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    info->uStructSize = DICOM_PRESSTATEINFO_SIZE;
    if (_DICOMELEMENT *number = Child(*this, nullptr, kInstanceNumber)) {
        // The value count is tested first so that an element without a value is never asked for
        // one.
        if (int32_t *value = GetCountValue(number) ? GetLongValue(number, 0, 1) : nullptr)
            info->nInstanceNumber = *value;
    }
    info->pszPresentationLabel = Text(*this, nullptr, kPresentationLabel);
    info->pszPresentationDescription = Text(*this, nullptr, kPresentationDescription);
    if (_DICOMELEMENT *date = Child(*this, nullptr, kPresentationCreationDate))
        info->pPresentationCreationDate = GetCountValue(date) ? GetDateValue(date, 0, 1) : nullptr;
    if (_DICOMELEMENT *time = Child(*this, nullptr, kPresentationCreationTime))
        info->pPresentationCreationTime = GetCountValue(time) ? GetTimeValue(time, 0, 1) : nullptr;
    info->pszPresentationCreatorsName = Text(*this, nullptr, kPresentationCreatorsName);
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::AddPresStateImageRefByFileName(const char *fileName, const int32_t *frames,
                                                        uint32_t count) {
    if (!fileName) return DICOM_RESULT_BAD_PARAMETER;
    // Lives until the return, so the strings AddImageReference takes from it stay usable while the
    // reference is built. A load error is reported as kFailed, not with LoadDS's own code.
    VDicomDS image;
    if (image.LoadDS(fileName, 0) != DICOM_RESULT_SUCCESS) return kFailed;
    return AddImageReference(*this, image, frames, count);
}

// Same path as by file name, with a set the caller has loaded and goes on owning.
unsigned short VDicomDS::AddPresStateImageRefByDS(VDicomDS *image, const int32_t *frames, uint32_t count) {
    if (!image) return DICOM_RESULT_BAD_PARAMETER;
    return AddImageReference(*this, *image, frames, count);
}

_DICOMELEMENT *VDicomDS::FindFirstPresStateRefSeriesItem() {
    // Gives null both when the sequence is missing and when it has no items.
    return FirstItem(Child(*this, nullptr, kReferencedSeriesSequence));
}

_DICOMELEMENT *VDicomDS::FindNextPresStateRefSeriesItem(_DICOMELEMENT *seriesItem) {
    // An element that RejectElement turns down ends the walk with null, as the last item does.
    if (RejectElement(seriesItem)) return nullptr;
    return NextItem(seriesItem);
}

// Searches each image item of each series item and returns the first match, comparing the UID
// exactly, case included.
_DICOMELEMENT *VDicomDS::GetPresStateImageRefBySOPInstance(const char *uid) {
    if (!uid) return nullptr;
    for (_DICOMELEMENT *series = FindFirstPresStateRefSeriesItem(); series; series = NextItem(series))
        for (_DICOMELEMENT *image = FirstItem(Child(*this, series, kReferencedImageSequence)); image;
             image = NextItem(image))
            if (TextEquals(*this, image, kReferencedSopInstanceUid, uid)) return image;
    return nullptr;
}

unsigned short VDicomDS::RemovePresStateImageRefBySOPInstance(const char *uid) {
    if (!uid) return DICOM_RESULT_BAD_PARAMETER;
    _DICOMELEMENT *image = GetPresStateImageRefBySOPInstance(uid);
    // Nothing to remove counts as success, so a repeated call does no harm.
    if (!image) return DICOM_RESULT_SUCCESS;
    // Both parents are looked up before the deletion, while the image item can still lead to them.
    _DICOMELEMENT *images = GetParentElement(image);
    _DICOMELEMENT *series = images ? GetParentElement(images) : nullptr;
    DeleteElement(image);
    // A series item left without image items goes too, so no empty series reference remains.
    if (series && !FirstItem(images)) DeleteElement(series);
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::RemoveAllPresStateImageRefs() {
    // The sequence element itself stays, now empty, and the next added reference reuses it.
    ClearItems(*this, Child(*this, nullptr, kReferencedSeriesSequence));
    return DICOM_RESULT_SUCCESS;
}

// A series item without an image sequence gives a count of 0 and success; only bad arguments are
// errors.
unsigned short VDicomDS::GetPresStateImageRefCount(_DICOMELEMENT *seriesItem, uint32_t *count) {
    if (!count || !seriesItem || RejectElement(seriesItem)) return DICOM_RESULT_BAD_PARAMETER;
    *count = ItemCount(Child(*this, seriesItem, kReferencedImageSequence));
    return DICOM_RESULT_SUCCESS;
}

char *VDicomDS::GetPresStateImageRefSOPInstance(_DICOMELEMENT *seriesItem, uint32_t index) {
    if (!seriesItem || RejectElement(seriesItem)) return nullptr;
    // The index counts from 0 within this series item; one past the end gives null, as does an
    // image item without an instance UID.
    _DICOMELEMENT *image = ItemAt(Child(*this, seriesItem, kReferencedImageSequence), index);
    return image ? Text(*this, image, kReferencedSopInstanceUid) : nullptr;
}

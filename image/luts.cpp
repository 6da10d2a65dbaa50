// The modality transformation (Rescale Intercept, Slope and Type, or the
// Modality LUT Sequence, PS3.3 C.11.1) and the VOI LUT Sequence (PS3.3
// C.11.2) of a data set's top level.
#include <cmath>
#include <cstring>
#include <vector>

#include "image/lut_values.h"

using namespace vdicom::detail;

namespace {

// The VOI LUT item at index, or null.
_DICOMELEMENT *VoiItem(VDicomDS &ds, uint32_t index) {
    // The list is built anew on each call, so the result reflects items added or deleted since. A
    // missing sequence gives an empty list and thus null.
    std::vector<_DICOMELEMENT *> items = Items(ds, FindIn(ds, nullptr, kVOILUTSequence));
    return index < items.size() ? items[index] : nullptr;
}

// Rewrites a LUT item's descriptor, explanation and data.
unsigned short FillLutItem(VDicomDS &ds, _DICOMELEMENT *item, const DICOMLUTDESCRIPTOR &d, const char *explanation,
                           const uint16_t *data, uint32_t count) {
    // All three go first, so an old explanation does not survive when the new one is empty.
    DeleteIn(ds, item, kLUTDescriptor);
    DeleteIn(ds, item, kLUTExplanation);
    DeleteIn(ds, item, kLUTData);
    // The first failure returns at once and leaves the item partly filled; SetVOILUT then deletes
    // it.
    if (unsigned short r = WriteDescriptor(ds, item, kLUTDescriptor, DICOM_LUT_VOI, d)) return r;
    if (explanation[0] && !WriteText(ds, item, kLUTExplanation, explanation)) return DICOM_RESULT_WRITE_FAILED;
    return WriteLUTData(ds, item, kLUTData, data, count, d.bits, kVrUS);
}

}  // namespace

// The rescale takes precedence: when Rescale Intercept is present, the sequence is not looked at.
// At most one of rescaleFlag and sequenceFlag is set, and both stay 0 when neither form is found.
unsigned short VDicomDS::GetModalityLUTAttributes(DICOMMLUTATTRIBS *attributes, uint32_t size, uint32_t) {
    if (!attributes) return DICOM_RESULT_NULL_STRUCT;
    if (size != DICOM_MLUT_ATTRIBS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    std::memset(attributes, 0, sizeof *attributes);
    attributes->uStructSize = DICOM_MLUT_ATTRIBS_SIZE;
    attributes->slope = 1.0;
    bool rescale = false;
    const unsigned short r = ReadRescale(*this, &rescale, &attributes->intercept, &attributes->slope);
    if (rescale) {
        attributes->rescaleFlag = 1;
        // The type is optional, so a failed read just leaves the text empty. It is read before r
        // is returned, so a malformed rescale still reports its flag and type.
        ReadText(*this, FindIn(*this, nullptr, kRescaleType), 0, attributes->rescaleType, sizeof attributes->rescaleType);
        return r;
    }
    _DICOMELEMENT *sequence = FindIn(*this, nullptr, kModalityLUTSequence);
    if (!sequence) return DICOM_RESULT_MODALITY_LUT_MISSING;
    _DICOMELEMENT *item = FirstItem(*this, sequence);
    if (!item) return DICOM_RESULT_BAD_ITEM;
    // The flag is set before the descriptor is read, so GetModalityLUTData can tell a bad
    // descriptor from a missing LUT.
    attributes->sequenceFlag = 1;
    if (unsigned short d = ReadDescriptor(*this, item, kLUTDescriptor, DICOM_LUT_MODALITY, &attributes->descriptor))
        return d;
    ReadText(*this, FindIn(*this, item, kLUTExplanation), 0, attributes->explanation, sizeof attributes->explanation);
    ReadText(*this, FindIn(*this, item, kModalityLUTType), 0, attributes->lutType, sizeof attributes->lutType);
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::GetModalityLUTData(uint16_t *data, uint32_t count, uint32_t flags) {
    DICOMMLUTATTRIBS a;
    const unsigned short r = GetModalityLUTAttributes(&a, sizeof a, flags);
    // Both results leave the two flags at 0 and are passed on as they are.
    if (r == DICOM_RESULT_MODALITY_LUT_MISSING || r == DICOM_RESULT_BAD_ITEM) return r;
    // A rescale has no table to return, so asking for its data is a parameter error, even when the
    // rescale itself is malformed.
    if (!a.sequenceFlag) return a.rescaleFlag ? DICOM_RESULT_BAD_PARAMETER : r;
    if (r) return r;
    // The buffer must hold the whole table here, whereas GetVOILUTData accepts a shorter one.
    if (!data || count < a.descriptor.entries) return DICOM_RESULT_BAD_PARAMETER;
    // The attributes carry no element pointer, so the item is looked up again.
    _DICOMELEMENT *item = FirstItem(*this, FindIn(*this, nullptr, kModalityLUTSequence));
    _DICOMELEMENT *lut = FindIn(*this, item, kLUTData);
    if (!lut) return DICOM_RESULT_BAD_ITEM;
    return ReadLUTData(*this, lut, a.descriptor, data, count);
}

unsigned short VDicomDS::SetModalityLUT(const DICOMMLUTATTRIBS *attributes, const uint16_t *data, uint32_t count,
                                        uint32_t) {
    if (!attributes) return DICOM_RESULT_NULL_STRUCT;
    if (attributes->uStructSize != DICOM_MLUT_ATTRIBS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    const DICOMMLUTATTRIBS &a = *attributes;
    // Exactly one flag must be set: both zero or both nonzero compare equal and are refused. Any
    // nonzero value counts as set.
    if ((a.sequenceFlag != 0) == (a.rescaleFlag != 0)) return DICOM_RESULT_BAD_PARAMETER;
    if (a.rescaleFlag) {
        // A slope of 0 or a value that is not finite has no valid DS form
        // and no inverse (PS3.3 C.11.1.1.2).
        if (!std::isfinite(a.intercept) || !std::isfinite(a.slope) || a.slope == 0) return DICOM_RESULT_BAD_PARAMETER;
        // The sequence is deleted only after the rescale values are written, so a failed write
        // leaves it in place.
        if (!FindSetValue(nullptr, kRescaleIntercept, &a.intercept, 1, DICOM_VALUE_DOUBLE) ||
            !FindSetValue(nullptr, kRescaleSlope, &a.slope, 1, DICOM_VALUE_DOUBLE))
            return DICOM_RESULT_WRITE_FAILED;
        // The text is cut at 64 characters, the longest value the LO representation allows.
        char type[65];
        CopyText(type, a.rescaleType, sizeof type);
        if (type[0] && !WriteText(*this, nullptr, kRescaleType, type)) return DICOM_RESULT_WRITE_FAILED;
        DeleteIn(*this, nullptr, kModalityLUTSequence);
        return DICOM_RESULT_SUCCESS;
    }
    const DICOMLUTDESCRIPTOR &d = a.descriptor;
    // A modality LUT takes 8 or 16 bits only, while SetVOILUT takes anything between. count must
    // equal the descriptor's entries, given as the real number: 65536 and not its stored form 0.
    if ((d.bits != 8 && d.bits != 16) || !data || count != d.entries || count < 1 || count > 65536)
        return DICOM_RESULT_BAD_PARAMETER;
    // The arguments are checked above because the old sequence is gone from here on. The first
    // value's range is still tested later, in WriteDescriptor.
    DeleteIn(*this, nullptr, kModalityLUTSequence);
    _DICOMELEMENT *sequence = InsertElement(nullptr, 0, kModalityLUTSequence, kVrSQ, 1, DICOM_APPEND);
    if (!sequence) return DICOM_RESULT_WRITE_FAILED;
    _DICOMELEMENT *item = InsertElement(sequence, 1, kItem, 0, 1, DICOM_APPEND);
    char text[65];
    // r carries the first failure: each later write runs only while it is 0, and one cleanup below
    // serves them all.
    unsigned short r = item ? DICOM_RESULT_SUCCESS : DICOM_RESULT_WRITE_FAILED;
    if (!r) r = WriteDescriptor(*this, item, kLUTDescriptor, DICOM_LUT_MODALITY, d);
    CopyText(text, a.explanation, sizeof text);
    if (!r && text[0] && !WriteText(*this, item, kLUTExplanation, text)) r = DICOM_RESULT_WRITE_FAILED;
    CopyText(text, a.lutType, sizeof text);
    if (!r && text[0] && !WriteText(*this, item, kModalityLUTType, text)) r = DICOM_RESULT_WRITE_FAILED;
    if (!r) r = WriteLUTData(*this, item, kLUTData, data, count, d.bits, kVrUS);
    // Deleting the new sequence also removes the half-built item. The rescale elements have not
    // been touched yet, so they stay in force.
    if (r) {
        DeleteElement(sequence);
        return r;
    }
    // These must go once the LUT is complete, since a remaining Rescale Intercept would make
    // GetModalityLUTAttributes report the rescale and hide the new sequence.
    DeleteIn(*this, nullptr, kRescaleIntercept);
    DeleteIn(*this, nullptr, kRescaleSlope);
    DeleteIn(*this, nullptr, kRescaleType);
    return DICOM_RESULT_SUCCESS;
}

// Both forms are removed whichever is present. Missing elements are skipped, so a set without a
// modality transformation also gives success.
unsigned short VDicomDS::DeleteModalityLUT(uint32_t) {
    for (uint32_t tag : {kRescaleIntercept, kRescaleSlope, kRescaleType, kModalityLUTSequence}) DeleteIn(*this, nullptr, tag);
    return DICOM_RESULT_SUCCESS;
}

// A set without the sequence has a count of 0 and still succeeds.
unsigned short VDicomDS::GetVOILUTCount(uint32_t *count) {
    if (!count) return DICOM_RESULT_BAD_PARAMETER;
    *count = static_cast<uint32_t>(Items(*this, FindIn(*this, nullptr, kVOILUTSequence)).size());
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::GetVOILUT(uint32_t index, DICOMVOILUTATTRIBS *attributes, uint32_t size, uint32_t) {
    if (!attributes) return DICOM_RESULT_BAD_PARAMETER;
    if (size != DICOM_VOILUT_ATTRIBS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    std::memset(attributes, 0, sizeof *attributes);
    attributes->uStructSize = DICOM_VOILUT_ATTRIBS_SIZE;
    uint32_t count = 0;
    GetVOILUTCount(&count);
    // Valid indexes run from 0 to count - 1, so with two items index 2 is refused, as is index 0
    // without a sequence.
    if (index >= count) return DICOM_RESULT_BAD_PARAMETER;
    _DICOMELEMENT *item = VoiItem(*this, index);
    if (!item) return DICOM_RESULT_VOI_LUT_MISSING;
    // The first value's sign depends on the rescale present at the time of the call. After a
    // change of the rescale, the same stored word can read as -1024 or as 64512.
    if (unsigned short r = ReadDescriptor(*this, item, kLUTDescriptor, DICOM_LUT_VOI, &attributes->descriptor)) return r;
    ReadText(*this, FindIn(*this, item, kLUTExplanation), 0, attributes->explanation, sizeof attributes->explanation);
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::GetVOILUTData(uint32_t index, uint16_t *data, uint32_t count, uint32_t flags) {
    if (!data || !count) return DICOM_RESULT_BAD_PARAMETER;
    DICOMVOILUTATTRIBS a;
    // This checks the index and the descriptor, so the item looked up next exists.
    if (unsigned short r = GetVOILUT(index, &a, sizeof a, flags)) return r;
    _DICOMELEMENT *lut = FindIn(*this, VoiItem(*this, index), kLUTData);
    if (!lut) return DICOM_RESULT_BAD_ITEM;
    // A short buffer takes the first count entries; the value itself must
    // still hold every entry its descriptor announces.
    return ReadLUTData(*this, lut, a.descriptor, data, count);
}

unsigned short VDicomDS::SetVOILUT(uint32_t index, const DICOMVOILUTATTRIBS *attributes, const uint16_t *data,
                                   uint32_t count, uint32_t) {
    if (!attributes || !data || !count) return DICOM_RESULT_BAD_PARAMETER;
    if (attributes->uStructSize != DICOM_VOILUT_ATTRIBS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    const DICOMLUTDESCRIPTOR &d = attributes->descriptor;
    // count is not 0 here and must equal d.entries, so an empty LUT cannot pass.
    if (d.bits < 8 || d.bits > 16 || count != d.entries || count > 65536) return DICOM_RESULT_BAD_PARAMETER;
    _DICOMELEMENT *sequence = FindOrInsert(*this, nullptr, kVOILUTSequence, kVrSQ);
    if (!sequence) return DICOM_RESULT_WRITE_FAILED;
    _DICOMELEMENT *item = VoiItem(*this, index);
    // An index past the end adds a single item whatever its value: index 7 in a sequence of two
    // gives three items, with no empty ones between.
    if (!item) item = InsertElement(sequence, 1, kItem, 0, 1, 0);
    if (!item) return DICOM_RESULT_WRITE_FAILED;
    char explanation[65];
    CopyText(explanation, attributes->explanation, sizeof explanation);
    const unsigned short r = FillLutItem(*this, item, d, explanation, data, count);
    // A failed write removes the item, also one that existed before, as FillLutItem has already
    // deleted its old content. The sequence goes too when no item is left, so a failed first
    // insert leaves no empty sequence.
    if (r) {
        DeleteElement(item);
        if (!FirstItem(*this, sequence)) DeleteElement(sequence);
    }
    return r;
}

// There is no deletion by index: the whole sequence goes with all its items. A missing sequence is
// no error.
unsigned short VDicomDS::DeleteVOILUT(uint32_t) {
    DeleteIn(*this, nullptr, kVOILUTSequence);
    return DICOM_RESULT_SUCCESS;
}

// The C functions forward to the methods and return their results unchanged. They use ds without a
// check, so it must point to a live data set. The flags are passed along, but the methods above do
// not act on them.
VDICOM_API unsigned short V_DicomGetModalityLUTAttributes(VDicomDS *ds, DICOMMLUTATTRIBS *attributes, uint32_t size,
                                                          uint32_t flags) {
    return ds->GetModalityLUTAttributes(attributes, size, flags);
}
VDICOM_API unsigned short V_DicomGetModalityLUTData(VDicomDS *ds, uint16_t *data, uint32_t count, uint32_t flags) {
    return ds->GetModalityLUTData(data, count, flags);
}
VDICOM_API unsigned short V_DicomSetModalityLUT(VDicomDS *ds, const DICOMMLUTATTRIBS *attributes, const uint16_t *data,
                                               uint32_t count, uint32_t flags) {
    return ds->SetModalityLUT(attributes, data, count, flags);
}
VDICOM_API unsigned short V_DicomDeleteModalityLUT(VDicomDS *ds, uint32_t flags) { return ds->DeleteModalityLUT(flags); }
// Only a null count is reported as an error.
VDICOM_API unsigned short V_DicomGetVOILUTCount(VDicomDS *ds, uint32_t *count) { return ds->GetVOILUTCount(count); }
VDICOM_API unsigned short V_DicomGetVOILUT(VDicomDS *ds, uint32_t index, DICOMVOILUTATTRIBS *attributes, uint32_t size,
                                           uint32_t flags) {
    return ds->GetVOILUT(index, attributes, size, flags);
}
VDICOM_API unsigned short V_DicomGetVOILUTData(VDicomDS *ds, uint32_t index, uint16_t *data, uint32_t count,
                                               uint32_t flags) {
    return ds->GetVOILUTData(index, data, count, flags);
}
// index may equal the number of items, which adds one; the read functions refuse such an index.
VDICOM_API unsigned short V_DicomSetVOILUT(VDicomDS *ds, uint32_t index, const DICOMVOILUTATTRIBS *attributes,
                                           const uint16_t *data, uint32_t count, uint32_t flags) {
    return ds->SetVOILUT(index, attributes, data, count, flags);
}
VDICOM_API unsigned short V_DicomDeleteVOILUT(VDicomDS *ds, uint32_t flags) { return ds->DeleteVOILUT(flags); }

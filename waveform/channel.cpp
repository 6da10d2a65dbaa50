// One channel of a multiplex group: its definition attributes, samples and
// annotations.
#include <algorithm>
#include <new>

#include "waveform/model.h"

using vdicom::detail::AnnotationData;
using vdicom::detail::CodeItem;
using vdicom::detail::WaveformChannelData;
using vdicom::detail::WaveformGroupData;

// Holds one channel's values behind m_pData and converts between the caller's sample values and
// the group's sample format. The owning group's interpretation decides how samples and the minimum
// and maximum are converted, so it has to be set before those calls. Optional attributes live in
// std::optional fields or beside a presence flag, which lets a getter report "not set" apart from
// zero. Incoming structures have their size field checked before anything is copied from them.
// Annotations are deep copied into heap entries, whose records GetAnnotation lends out.
VDicomWaveformChannel::VDicomWaveformChannel(VDicomWaveformGroup *group, WaveformChannelData *data)
    : m_pData(data) {
    // The link back to the group is borrowed; it is what the sample conversions follow to find the
    // interpretation.
    m_pData->group = group;
}

// The channel owns its data block, so pointers from GetChannelSource, GetChannelLabel,
// GetChannelSamples and GetAnnotation end with it.
VDicomWaveformChannel::~VDicomWaveformChannel() { delete m_pData; }

VDicomWaveformGroup *VDicomWaveformChannel::GetWaveformGroup() { return m_pData->group; }
uint32_t VDicomWaveformChannel::GetIndex() { return m_pData->index; }

// The old source is dropped before the argument is looked at. Null therefore removes the source,
// and a call that fails leaves the channel without one.
unsigned short VDicomWaveformChannel::SetChannelSource(const tagDICOMCODESEQUENCEITEM *source) {
    m_pData->source.Clear();
    if (!source) return DICOM_RESULT_SUCCESS;
    if (source->uStructSize != DICOM_CODE_SEQUENCE_ITEM_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    try {
        m_pData->source.Assign(*source);
    } catch (const std::bad_alloc &) {
        // Assign may have filled some of the fields before memory ran out, so the half-made source
        // is emptied again.
        m_pData->source.Clear();
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

// Points into the channel itself and is not null even when no source is set; a later
// SetChannelSource changes what it shows.
tagDICOMCODESEQUENCEITEM *VDicomWaveformChannel::GetChannelSource() { return &m_pData->source.record; }

// Seven status bits exist, and higher ones are dropped without an error: 0x85 is kept as 0x05.
void VDicomWaveformChannel::SetChannelStatus(unsigned short flags) { m_pData->status = flags & 0x7F; }
unsigned short VDicomWaveformChannel::GetChannelStatus() { return m_pData->status; }

using vdicom::detail::GetOptional;
using vdicom::detail::SetOptional;

namespace {

// A channel without a group falls back to signed 16-bit, so the minimum and maximum can still be
// set and read.
unsigned short Interpretation(const WaveformChannelData &data) {
    return data.group ? WaveformGroupData::Of(*data.group).interpretation : DICOM_SAMPLE_INTERPRETATION_SS;
}

// Keeps the value as the bit pattern the group's format would store, not as the caller's integer.
// GetOneSample turns it back with the interpretation in force at the time of reading. A zero use
// flag removes the value and counts as success.
unsigned int SetOneSample(const WaveformChannelData &data, std::optional<uint16_t> &slot, unsigned int use,
                          int32_t value) {
    if (!use) slot.reset();
    else slot = vdicom::detail::StoredBits(value, Interpretation(data));
    return 1;
}

unsigned int GetOneSample(const WaveformChannelData &data, const std::optional<uint16_t> &slot, int32_t *value) {
    // An unset value returns 0 and leaves the caller's variable as it was. A null pointer with a
    // set value still returns 1, so it can serve as a presence test.
    if (!slot) return 0;
    if (value) *value = vdicom::detail::ToSample(*slot, Interpretation(data));
    return 1;
}

}  // namespace

// Time skew and sample skew exclude each other: setting one clears the other, so a channel holds
// at most one and a data set gets at most one of the two elements.
unsigned int VDicomWaveformChannel::SetChannelTimeSkew(double value) {
    m_pData->sampleSkew.reset();
    m_pData->timeSkew = value;
    return 1;
}
unsigned int VDicomWaveformChannel::SetChannelSampleSkew(double value) {
    m_pData->timeSkew.reset();
    m_pData->sampleSkew = value;
    return 1;
}
unsigned int VDicomWaveformChannel::GetChannelTimeSkew(double *value) { return GetOptional(m_pData->timeSkew, value); }
unsigned int VDicomWaveformChannel::GetChannelSampleSkew(double *value) {
    return GetOptional(m_pData->sampleSkew, value);
}

unsigned int VDicomWaveformChannel::SetChannelLabel(const char *label) {
    try {
        // Null removes the label, while an empty string is kept as a label that is present but
        // empty.
        if (label) m_pData->label = label;
        else m_pData->label.reset();
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}
// The text belongs to the channel and is valid until the label is next changed.
const char *VDicomWaveformChannel::GetChannelLabel() { return m_pData->label ? m_pData->label->c_str() : nullptr; }

unsigned int VDicomWaveformChannel::SetChannelOffset(unsigned int use, double value) {
    return SetOptional(m_pData->offset, use, value);
}
unsigned int VDicomWaveformChannel::GetChannelOffset(double *value) { return GetOptional(m_pData->offset, value); }
unsigned int VDicomWaveformChannel::SetWaveformChannelNumber(unsigned int use, int32_t value) {
    return SetOptional(m_pData->channelNumber, use, value);
}
unsigned int VDicomWaveformChannel::GetWaveformChannelNumber(int32_t *value) {
    return GetOptional(m_pData->channelNumber, value);
}
unsigned int VDicomWaveformChannel::SetFilterLowFrequency(unsigned int use, double value) {
    return SetOptional(m_pData->filterLow, use, value);
}
unsigned int VDicomWaveformChannel::GetFilterLowFrequency(double *value) {
    return GetOptional(m_pData->filterLow, value);
}
unsigned int VDicomWaveformChannel::SetFilterHighFrequency(unsigned int use, double value) {
    return SetOptional(m_pData->filterHigh, use, value);
}
unsigned int VDicomWaveformChannel::GetFilterHighFrequency(double *value) {
    return GetOptional(m_pData->filterHigh, value);
}
unsigned int VDicomWaveformChannel::SetNotchFilterFrequency(unsigned int use, double value) {
    return SetOptional(m_pData->notchFrequency, use, value);
}
unsigned int VDicomWaveformChannel::GetNotchFilterFrequency(double *value) {
    return GetOptional(m_pData->notchFrequency, value);
}
unsigned int VDicomWaveformChannel::SetNotchFilterBandwidth(unsigned int use, double value) {
    return SetOptional(m_pData->notchBandwidth, use, value);
}
unsigned int VDicomWaveformChannel::GetNotchFilterBandwidth(double *value) {
    return GetOptional(m_pData->notchBandwidth, value);
}
// Goes through SetOneSample rather than SetOptional because this is a sample value and follows the
// group's sample format, unlike the frequencies and offsets above.
unsigned int VDicomWaveformChannel::SetChannelMinimumValue(unsigned int use, int32_t value) {
    return SetOneSample(*m_pData, m_pData->minimum, use, value);
}
unsigned int VDicomWaveformChannel::GetChannelMinimumValue(int32_t *value) {
    return GetOneSample(*m_pData, m_pData->minimum, value);
}
unsigned int VDicomWaveformChannel::SetChannelMaximumValue(unsigned int use, int32_t value) {
    return SetOneSample(*m_pData, m_pData->maximum, use, value);
}
unsigned int VDicomWaveformChannel::GetChannelMaximumValue(int32_t *value) {
    return GetOneSample(*m_pData, m_pData->maximum, value);
}

// The sensitivity, its units, correction and baseline are one unit, set and removed together under
// hasSensitivity. Units are required when use is nonzero.
unsigned short VDicomWaveformChannel::SetChannelSensitivity(unsigned int use, double sensitivity,
                                                            const tagDICOMCODESEQUENCEITEM *units,
                                                            double correction, double baseline) {
    WaveformChannelData &d = *m_pData;
    if (!use) {
        // The three numbers stay in memory, but the cleared flag hides them from
        // GetChannelSensitivity and from writing.
        d.hasSensitivity = false;
        d.units.Clear();
        return DICOM_RESULT_SUCCESS;
    }
    if (!units) return DICOM_RESULT_NULL_STRUCT;
    if (units->uStructSize != DICOM_CODE_SEQUENCE_ITEM_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    // A second sensitivity replaces the first, units included.
    try {
        // Assign fills a temporary, so running out of memory there leaves the stored units as they
        // were. The numbers change further down, once the units are in place.
        CodeItem replacement;
        replacement.Assign(*units);
        d.units = replacement;
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    d.hasSensitivity = true;
    d.sensitivity = sensitivity;
    d.correction = correction;
    d.baseline = baseline;
    return DICOM_RESULT_SUCCESS;
}

// Only present is required; each other output may be null. When no sensitivity is set the call
// succeeds with *present = 0 and leaves the other outputs untouched.
unsigned short VDicomWaveformChannel::GetChannelSensitivity(unsigned int *present, double *sensitivity,
                                                            tagDICOMCODESEQUENCEITEM *units, double *correction,
                                                            double *baseline) {
    if (!present) return DICOM_RESULT_NULL_STRUCT;
    const WaveformChannelData &d = *m_pData;
    if (!d.hasSensitivity) {
        *present = 0;
        return DICOM_RESULT_SUCCESS;
    }
    // Checked before the first output is written, so a structure of the wrong size gets nothing
    // half filled.
    if (units && units->uStructSize != DICOM_CODE_SEQUENCE_ITEM_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    *present = 1;
    if (sensitivity) *sensitivity = d.sensitivity;
    if (correction) *correction = d.correction;
    if (baseline) *baseline = d.baseline;
    if (units) *units = d.units.record;
    return DICOM_RESULT_SUCCESS;
}

namespace {

// Shared body of the three sample setters; widen turns one source value into the 32-bit form using
// the group's interpretation. It returns the number of samples copied, and 0 without a group, a
// source or a count.
template <typename Source, typename Widen>
uint32_t CopySamples(WaveformChannelData &d, const Source *samples, uint32_t count, Widen widen) {
    if (!d.group || !samples || count == 0) return 0;
    const unsigned short interpretation = WaveformGroupData::Of(*d.group).interpretation;
    // The channel's length is fixed elsewhere and is not changed here. With 1000 samples, a count
    // of 1200 copies 1000 and returns 1000, while a count of 400 replaces the first 400 and keeps
    // the rest.
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(d.samples.size()));
    for (uint32_t i = 0; i < n; ++i) d.samples[i] = widen(samples[i], interpretation);
    return n;
}

}  // namespace

uint32_t VDicomWaveformChannel::SetChannelSamples8(const unsigned char *samples, uint32_t count) {
    return CopySamples(*m_pData, samples, count, vdicom::detail::Widen8);
}

uint32_t VDicomWaveformChannel::SetChannelSamples16(const unsigned short *samples, uint32_t count) {
    return CopySamples(*m_pData, samples, count, vdicom::detail::Widen16);
}

uint32_t VDicomWaveformChannel::SetChannelSamples32(const int32_t *samples, uint32_t count) {
    return CopySamples(*m_pData, samples, count, vdicom::detail::ToSample);
}

// Lends the channel's own buffer, so writes through it change the samples without passing a widen
// step. The pointer is void once the vector is resized.
int32_t *VDicomWaveformChannel::GetChannelSamples(uint32_t *count) {
    std::vector<int32_t> &s = m_pData->samples;
    if (count) *count = static_cast<uint32_t>(s.size());
    return s.empty() ? nullptr : s.data();
}

namespace {

// An absent code stays absent instead of becoming an empty one. The caller has to check the
// structure size first.
std::optional<CodeItem> CopyCode(const tagDICOMCODESEQUENCEITEM *code) {
    if (!code) return std::nullopt;
    CodeItem item;
    item.Assign(*code);
    return item;
}

}  // namespace

unsigned short VDicomWaveformChannel::AddAnnotation(const tagDICOMWAVEFORMANNOTATION *a) {
    if (!a) return DICOM_RESULT_NULL_STRUCT;
    if (a->uStructSize != DICOM_WAVEFORM_ANNOTATION_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    // All three codes are checked before the copy starts, including those that a text annotation
    // will not use.
    for (const tagDICOMCODESEQUENCEITEM *code : {a->pCodedName, a->pCodedValue, a->pMeasurementUnits})
        if (code && code->uStructSize != DICOM_CODE_SEQUENCE_ITEM_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    if (!a->pszUnformattedTextValue && !a->pCodedName) return DICOM_RESULT_BAD_PARAMETER;
    try {
        auto copy = std::make_unique<AnnotationData>();
        // Text wins over a coded name: when both are given, the name, coded value and numbers are
        // ignored. Units, range and group number are taken in either case.
        if (a->pszUnformattedTextValue) {
            copy->text = a->pszUnformattedTextValue;
        } else {
            copy->name = CopyCode(a->pCodedName);
            copy->value = CopyCode(a->pCodedValue);
            // Numbers are taken only when there is no coded value, so an annotation holds one kind
            // of value.
            if (!a->pCodedValue && a->uNumericValueCount && a->pNumericValue)
                copy->numbers.assign(a->pNumericValue, a->pNumericValue + a->uNumericValueCount);
        }
        copy->units = CopyCode(a->pMeasurementUnits);
        // A range type past the last known one becomes 0, meaning no temporal range, and the
        // annotation is still accepted.
        copy->rangeType = a->nTemporalRangeType <= DICOM_TEMPORAL_RANGE_END ? a->nTemporalRangeType : 0;
        const uint32_t n = a->uReferencedCount;
        // One list of references is kept, with sample positions before time offsets before
        // date-times. If positions and offsets are both given, the offsets are dropped.
        if (copy->rangeType && n) {
            if (a->pReferencedSamplePositions)
                copy->positions.assign(a->pReferencedSamplePositions, a->pReferencedSamplePositions + n);
            else if (a->pReferencedTimeOffsets)
                copy->offsets.assign(a->pReferencedTimeOffsets, a->pReferencedTimeOffsets + n);
            else if (a->pReferencedDateTime)
                copy->dateTimes.assign(a->pReferencedDateTime, a->pReferencedDateTime + n);
        }
        // A range type without any reference would point nowhere, so it is cleared.
        if (copy->positions.empty() && copy->offsets.empty() && copy->dateTimes.empty()) copy->rangeType = 0;
        if (a->pnAnnotationGroupNumber) copy->groupNumber = *a->pnAnnotationGroupNumber;
        // Runs after the last field is set and before the entry joins the list, where
        // GetAnnotation can hand out its record.
        copy->Refresh();
        m_pData->annotations.push_back(std::move(copy));
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

uint32_t VDicomWaveformChannel::GetAnnotationCount() { return static_cast<uint32_t>(m_pData->annotations.size()); }

// The entries are separate heap objects, so the record stays at its address while further
// annotations are added; deleting this annotation ends it.
tagDICOMWAVEFORMANNOTATION *VDicomWaveformChannel::GetAnnotation(uint32_t index) {
    auto &list = m_pData->annotations;
    return index < list.size() ? &list[index]->record : nullptr;
}

// Returns the count that remains. Later annotations move down by one index, and an index out of
// range deletes nothing.
uint32_t VDicomWaveformChannel::DeleteAnnotation(uint32_t index) {
    auto &list = m_pData->annotations;
    if (index < list.size()) list.erase(list.begin() + index);
    return static_cast<uint32_t>(list.size());
}

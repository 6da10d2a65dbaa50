// What the files of the waveform folder share: the state behind the group
// and channel classes, owned copies of code items and annotations, and the
// sample conversions of the interpretations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vdicom/waveform.h"

namespace vdicom::detail {

// A code item whose strings and date-times the object owns; record points
// into them and is refreshed after every change.
struct CodeItem {
    std::optional<std::string> value, scheme, version, meaning, context, mapping, creator;
    std::optional<_VALUEDATETIME> groupVersion, localVersion;
    tagDICOMCODESEQUENCEITEM record{};

    CodeItem() { Refresh(); }
    CodeItem(const CodeItem &other) { *this = other; }
    CodeItem &operator=(const CodeItem &other);
    void Clear();
    void Assign(const tagDICOMCODESEQUENCEITEM &source);
    bool Empty() const;
    void Refresh();
};

struct AnnotationData {
    std::optional<std::string> text;
    std::optional<CodeItem> name, value, units;
    std::vector<double> numbers;
    unsigned short rangeType = DICOM_TEMPORAL_RANGE_NONE;
    std::vector<uint32_t> positions;
    std::vector<double> offsets;
    std::vector<_VALUEDATETIME> dateTimes;
    std::optional<unsigned short> groupNumber;
    tagDICOMWAVEFORMANNOTATION record{};

    AnnotationData() = default;
    AnnotationData(const AnnotationData &) = delete;
    AnnotationData &operator=(const AnnotationData &) = delete;
    void Refresh();
};

struct WaveformChannelData {
    VDicomWaveformGroup *group = nullptr;
    uint32_t index = 0;
    std::vector<int32_t> samples;
    unsigned short status = DICOM_CHANNEL_STATUS_OK;
    CodeItem source;
    std::optional<double> timeSkew = 0.0, sampleSkew;
    std::optional<std::string> label;
    std::optional<int32_t> channelNumber;
    std::optional<double> offset, filterLow, filterHigh, notchFrequency, notchBandwidth;
    // One sample of the group's interpretation, as its 16 or 8 bits.
    std::optional<uint16_t> minimum, maximum;
    bool hasSensitivity = false;
    double sensitivity = 0.0, correction = 1.0, baseline = 0.0;
    CodeItem units;
    std::vector<std::unique_ptr<AnnotationData>> annotations;
};

struct WaveformGroupData {
    std::vector<std::unique_ptr<VDicomWaveformChannel>> channels;
    uint32_t samplesPerChannel = 0;
    double frequency = 0.0;
    unsigned short interpretation = DICOM_SAMPLE_INTERPRETATION_SS;
    unsigned short originality = DICOM_WAVEFORM_ORIGINAL;
    std::optional<std::string> label;
    std::optional<double> groupTimeOffset, triggerTimeOffset;
    std::optional<uint32_t> triggerPosition;
    std::optional<uint16_t> padding;

    static WaveformGroupData &Of(VDicomWaveformGroup &group) { return *group.m_pData; }
    static WaveformChannelData &Of(VDicomWaveformChannel &channel) { return *channel.m_pData; }
    static VDicomWaveformChannel *NewChannel(VDicomWaveformGroup *group);
};

inline bool Is16Bit(unsigned short interpretation) {
    return interpretation == DICOM_SAMPLE_INTERPRETATION_SS || interpretation == DICOM_SAMPLE_INTERPRETATION_US;
}
inline bool IsSigned(unsigned short interpretation) {
    return interpretation == DICOM_SAMPLE_INTERPRETATION_SS || interpretation == DICOM_SAMPLE_INTERPRETATION_SB;
}
inline unsigned short BitsAllocated(unsigned short interpretation) { return Is16Bit(interpretation) ? 16 : 8; }

// A 32-bit value as a sample of the interpretation: its low 16 bits (SS,
// US) or low byte, sign- or zero-extended.
inline int32_t ToSample(int32_t value, unsigned short interpretation) {
    switch (interpretation) {
    case DICOM_SAMPLE_INTERPRETATION_SS: return static_cast<int16_t>(static_cast<uint16_t>(value));
    case DICOM_SAMPLE_INTERPRETATION_US: return static_cast<uint16_t>(value);
    case DICOM_SAMPLE_INTERPRETATION_SB: return static_cast<int8_t>(static_cast<uint8_t>(value));
    default: return static_cast<uint8_t>(value);
    }
}
// The bits a sample is stored with in Waveform Data and its one-value
// elements: 16 for SS and US, else 8 (held in the low byte).
inline uint16_t StoredBits(int32_t value, unsigned short interpretation) {
    return Is16Bit(interpretation) ? static_cast<uint16_t>(value) : static_cast<uint8_t>(value);
}

// Stored 8 or 16 bits as a sample, as the 8-bit and 16-bit sample setters
// take them.
inline int32_t Widen8(uint8_t v, unsigned short interpretation) {
    return ToSample(IsSigned(interpretation) ? int32_t(int8_t(v)) : int32_t(v), interpretation);
}
inline int32_t Widen16(uint16_t v, unsigned short interpretation) {
    return ToSample(interpretation == DICOM_SAMPLE_INTERPRETATION_SS ? int32_t(int16_t(v)) : int32_t(v),
                    interpretation);
}

const char *InterpretationText(unsigned short interpretation);
// DICOM_SAMPLE_INTERPRETATION_SS for unknown text, as peers that omit or
// misspell the value mostly mean signed 16-bit.
unsigned short InterpretationCode(const char *text);

// An optional attribute of a group or channel: set (use non-zero) or
// cleared, and read back (0 when it is not set).
template <typename T, typename V>
unsigned int SetOptional(std::optional<T> &slot, unsigned int use, V value) {
    if (use) slot = static_cast<T>(value);
    else slot.reset();
    return 1;
}

template <typename T, typename V>
unsigned int GetOptional(const std::optional<T> &slot, V *value) {
    if (!slot) return 0;
    if (value) *value = static_cast<V>(*slot);
    return 1;
}

}  // namespace vdicom::detail

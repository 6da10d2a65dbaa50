// A waveform multiplex group in memory: channels, samples per channel and
// the group attributes of PS3.3 C.10.9.1.
#include <algorithm>
#include <cstring>
#include <new>

#include "waveform/model.h"

using vdicom::detail::WaveformChannelData;
using vdicom::detail::WaveformGroupData;

namespace vdicom::detail {

// Both allocations report failure as null instead of throwing. The data is deleted here only if no
// channel was made to take it, and the caller has to take over the returned pointer.
VDicomWaveformChannel *WaveformGroupData::NewChannel(VDicomWaveformGroup *group) {
    auto *data = new (std::nothrow) WaveformChannelData;
    if (!data) return nullptr;
    auto *channel = new (std::nothrow) VDicomWaveformChannel(group, data);
    if (!channel) delete data;
    return channel;
}

}  // namespace vdicom::detail

using vdicom::detail::GetOptional;
using vdicom::detail::SetOptional;

namespace {

// Each channel stores its own position, so this has to follow every insertion or removal: after
// deleting channel 0 of three, the stored 1 and 2 become 0 and 1.
void Renumber(WaveformGroupData &d) {
    for (size_t i = 0; i < d.channels.size(); ++i) WaveformGroupData::Of(*d.channels[i]).index = uint32_t(i);
}

}  // namespace

VDicomWaveformGroup::VDicomWaveformGroup() : m_pData(new (std::nothrow) WaveformGroupData) {}

VDicomWaveformGroup::~VDicomWaveformGroup() { delete m_pData; }

// Destroys the channels as well, so pointers obtained earlier from AddChannel or GetChannel are
// invalid afterwards.
void VDicomWaveformGroup::Reset() {
    WaveformGroupData &d = *m_pData;
    d.channels.clear();
    d.samplesPerChannel = 0;
    d.frequency = 0.0;
    d.interpretation = DICOM_SAMPLE_INTERPRETATION_SS;
    d.originality = DICOM_WAVEFORM_ORIGINAL;
    d.label.reset();
    d.groupTimeOffset.reset();
    d.triggerTimeOffset.reset();
    d.triggerPosition.reset();
    d.padding.reset();
}

uint32_t VDicomWaveformGroup::GetNumberOfChannels() { return static_cast<uint32_t>(m_pData->channels.size()); }

// The group keeps ownership. Adding other channels does not move the channel object, so the
// pointer holds until this channel is deleted or the group is reset or destroyed.
VDicomWaveformChannel *VDicomWaveformGroup::GetChannel(uint32_t index) {
    return index < m_pData->channels.size() ? m_pData->channels[index].get() : nullptr;
}

VDicomWaveformChannel *VDicomWaveformGroup::AddChannel(int32_t index) {
    WaveformGroupData &d = *m_pData;
    // Held by a smart pointer so that an exception below frees the channel. The raw pointer is
    // taken before the move, which leaves this one empty.
    std::unique_ptr<VDicomWaveformChannel> channel(WaveformGroupData::NewChannel(this));
    if (!channel) return nullptr;
    VDicomWaveformChannel *result = channel.get();
    try {
        // A new channel starts with as many zero samples as the others hold, because every channel
        // must match samplesPerChannel.
        WaveformGroupData::Of(*channel).samples.assign(d.samplesPerChannel, 0);
        // A negative index or one past the end appends: with three channels, -1 and 7 both become
        // 3, while 1 inserts before the present channel 1.
        const size_t at = index < 0 || size_t(index) >= d.channels.size() ? d.channels.size() : size_t(index);
        d.channels.insert(d.channels.begin() + at, std::move(channel));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    Renumber(d);
    return result;
}

// Returns the number of channels left. An index out of range removes nothing and returns the
// unchanged count.
uint32_t VDicomWaveformGroup::DeleteChannel(uint32_t index) {
    WaveformGroupData &d = *m_pData;
    if (index < d.channels.size()) {
        d.channels.erase(d.channels.begin() + index);
        Renumber(d);
    }
    return static_cast<uint32_t>(d.channels.size());
}

uint32_t VDicomWaveformGroup::GetNumberOfSamplesPerChannel() { return m_pData->samplesPerChannel; }

// All channels end up with the same length whether this succeeds or not. Added samples are zero,
// and shortening drops samples from the end.
unsigned int VDicomWaveformGroup::SetNumberOfSamplesPerChannel(uint32_t count) {
    WaveformGroupData &d = *m_pData;
    // The length that every channel can be cut to without allocating. If growing from 1000 to 4000
    // fails on one channel, all of them go back to 1000.
    const uint32_t kept = std::min(count, d.samplesPerChannel);
    unsigned int result = 1;
    for (auto &channel : d.channels) {
        std::vector<int32_t> &s = WaveformGroupData::Of(*channel).samples;
        try {
            s.resize(count, 0);
            // Resizing to zero keeps the capacity, so the memory has to be given back separately.
            if (count == 0) s.shrink_to_fit();
        } catch (const std::bad_alloc &) {
            s.resize(kept);
            result = 0;
        }
    }
    if (!result) {
        // Channels that did reach the new length must be cut back too, or their lengths would
        // differ from the one recorded below.
        for (auto &channel : d.channels) WaveformGroupData::Of(*channel).samples.resize(kept);
        d.samplesPerChannel = kept;
        return 0;
    }
    d.samplesPerChannel = count;
    return 1;
}

void VDicomWaveformGroup::SetSamplingFrequency(double frequency) { m_pData->frequency = frequency; }
double VDicomWaveformGroup::GetSamplingFrequency() { return m_pData->frequency; }

void VDicomWaveformGroup::SetWaveformOriginality(unsigned short code) {
    // A code above the last known one is ignored, and the caller gets no sign of it.
    if (code <= DICOM_WAVEFORM_DERIVED) m_pData->originality = code;
}
unsigned short VDicomWaveformGroup::GetWaveformOriginality() { return m_pData->originality; }

unsigned int VDicomWaveformGroup::SetMultiplexGroupLabel(const char *label) {
    // A null label removes the attribute, while an empty string is kept as a label that is set.
    if (!label) {
        m_pData->label.reset();
        return 1;
    }
    // SH holds at most 16 characters (PS3.5 6.2).
    if (std::strlen(label) > 16) return 0;
    try {
        m_pData->label = label;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

// Points into the stored label, so it is valid only until the label is set again or the group is
// reset or destroyed.
const char *VDicomWaveformGroup::GetMultiplexGroupLabel() {
    return m_pData->label ? m_pData->label->c_str() : nullptr;
}

unsigned int VDicomWaveformGroup::SetSampleInterpretation(unsigned short code) {
    WaveformGroupData &d = *m_pData;
    if (code > DICOM_SAMPLE_INTERPRETATION_AB) return 0;
    // Without any samples there is nothing to convert, so every known code is accepted. The list
    // of allowed changes below applies only once samples exist.
    if (code == d.interpretation || d.channels.empty() || d.samplesPerChannel == 0) {
        d.interpretation = code;
        return 1;
    }
    using namespace vdicom::detail;
    const unsigned short from = d.interpretation;
    const bool allowed = (from == DICOM_SAMPLE_INTERPRETATION_SS && code == DICOM_SAMPLE_INTERPRETATION_US) ||
                         (from == DICOM_SAMPLE_INTERPRETATION_US && code == DICOM_SAMPLE_INTERPRETATION_SS) ||
                         (from == DICOM_SAMPLE_INTERPRETATION_SB && Is16Bit(code)) ||
                         (from == DICOM_SAMPLE_INTERPRETATION_UB &&
                          (code == DICOM_SAMPLE_INTERPRETATION_US || code == DICOM_SAMPLE_INTERPRETATION_SB));
    // Refused before any sample is touched, so a change such as SS to SB leaves both the samples
    // and the interpretation as they were.
    if (!allowed) return 0;
    // Every sample is taken as a sample of the new interpretation: a value
    // the new one can hold keeps its value (SB to SS, UB to US), any other
    // keeps its bit pattern (SS to US, UB 255 to SB -1).
    for (auto &channel : d.channels)
        for (int32_t &s : WaveformGroupData::Of(*channel).samples) s = ToSample(s, code);
    d.interpretation = code;
    return 1;
}

unsigned short VDicomWaveformGroup::GetSampleInterpretation() { return m_pData->interpretation; }

unsigned int VDicomWaveformGroup::SetMultiplexGroupTimeOffset(unsigned int use, double value) {
    return SetOptional(m_pData->groupTimeOffset, use, value);
}
unsigned int VDicomWaveformGroup::GetMultiplexGroupTimeOffset(double *value) {
    return GetOptional(m_pData->groupTimeOffset, value);
}
unsigned int VDicomWaveformGroup::SetTriggerTimeOffset(unsigned int use, double value) {
    return SetOptional(m_pData->triggerTimeOffset, use, value);
}
unsigned int VDicomWaveformGroup::GetTriggerTimeOffset(double *value) {
    return GetOptional(m_pData->triggerTimeOffset, value);
}
unsigned int VDicomWaveformGroup::SetTriggerSamplePosition(unsigned int use, uint32_t value) {
    return SetOptional(m_pData->triggerPosition, use, value);
}
unsigned int VDicomWaveformGroup::GetTriggerSamplePosition(uint32_t *value) {
    return GetOptional(m_pData->triggerPosition, value);
}
unsigned int VDicomWaveformGroup::SetWaveformPaddingValue(unsigned int use, int32_t value) {
    if (!use) m_pData->padding.reset();
    else m_pData->padding = vdicom::detail::StoredBits(value, m_pData->interpretation);
    return 1;
}
unsigned int VDicomWaveformGroup::GetWaveformPaddingValue(int32_t *value) {
    // Returns 0 and leaves *value alone when no padding is set. A null pointer is accepted, to ask
    // only whether there is one.
    if (!m_pData->padding) return 0;
    if (value) *value = vdicom::detail::ToSample(*m_pData->padding, m_pData->interpretation);
    return 1;
}

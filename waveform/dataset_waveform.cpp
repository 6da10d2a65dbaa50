// Waveform multiplex groups in a data set: the items of the Waveform
// Sequence (PS3.3 C.10.9) and the Waveform Annotation Sequence items that
// point at their channels (PS3.3 C.10.10).
#include <strings.h>

#include <cstring>
#include <new>

#include "waveform/elements.h"
#include "waveform/model.h"

using namespace vdicom::detail;
using namespace vdicom::detail::wave;

namespace {

// Converts waveform groups between objects in memory and the items of a data set, and keeps the
// annotation items pointing at the right group. Reading settles the sample format first, checks
// the claimed sizes against the data, then builds the channels and hands each one its annotations.
// Writing stores the group item with its samples interleaved by channel, then adds annotation
// items that name the group by its 1-based position. Because of that numbering, inserting or
// deleting a group in the middle also rewrites the pairs of other groups' annotations. Failures
// inside the helpers surface as false or an exception, and the public methods turn them into
// result codes.
constexpr uint32_t kWaveformSequence = DICOM_TAG(0x5400, 0x0100);
constexpr uint32_t kAnnotationSequence = DICOM_TAG(0x0040, 0xB020);
constexpr uint32_t kReferencedChannels = DICOM_TAG(0x0040, 0xA0B0);
constexpr uint32_t kBitsAllocated = DICOM_TAG(0x5400, 0x1004);
constexpr uint32_t kInterpretation = DICOM_TAG(0x5400, 0x1006);
constexpr uint32_t kPaddingValue = DICOM_TAG(0x5400, 0x100A);
constexpr uint32_t kWaveformData = DICOM_TAG(0x5400, 0x1010);
constexpr uint32_t kChannelMinimum = DICOM_TAG(0x5400, 0x0110);
constexpr uint32_t kChannelMaximum = DICOM_TAG(0x5400, 0x0112);
constexpr uint32_t kChannelCount = DICOM_TAG(0x003A, 0x0005);
constexpr uint32_t kSampleCount = DICOM_TAG(0x003A, 0x0010);
constexpr uint32_t kFrequency = DICOM_TAG(0x003A, 0x001A);
constexpr uint32_t kOriginality = DICOM_TAG(0x003A, 0x0004);
constexpr uint32_t kGroupLabel = DICOM_TAG(0x003A, 0x0020);
constexpr uint32_t kGroupTimeOffset = DICOM_TAG(0x0018, 0x1068);
constexpr uint32_t kTriggerTimeOffset = DICOM_TAG(0x0018, 0x1069);
constexpr uint32_t kTriggerPosition = DICOM_TAG(0x0018, 0x106E);
constexpr uint32_t kChannelDefinitions = DICOM_TAG(0x003A, 0x0200);
constexpr uint32_t kChannelNumber = DICOM_TAG(0x003A, 0x0202);
constexpr uint32_t kChannelLabel = DICOM_TAG(0x003A, 0x0203);
constexpr uint32_t kChannelStatus = DICOM_TAG(0x003A, 0x0205);
constexpr uint32_t kChannelSource = DICOM_TAG(0x003A, 0x0208);
constexpr uint32_t kSensitivity = DICOM_TAG(0x003A, 0x0210);
constexpr uint32_t kSensitivityUnits = DICOM_TAG(0x003A, 0x0211);
constexpr uint32_t kCorrection = DICOM_TAG(0x003A, 0x0212);
constexpr uint32_t kBaseline = DICOM_TAG(0x003A, 0x0213);
constexpr uint32_t kTimeSkew = DICOM_TAG(0x003A, 0x0214);
constexpr uint32_t kSampleSkew = DICOM_TAG(0x003A, 0x0215);
constexpr uint32_t kChannelOffset = DICOM_TAG(0x003A, 0x0218);
constexpr uint32_t kBitsStored = DICOM_TAG(0x003A, 0x021A);
constexpr uint32_t kFilterLow = DICOM_TAG(0x003A, 0x0220);
constexpr uint32_t kFilterHigh = DICOM_TAG(0x003A, 0x0221);
constexpr uint32_t kNotchFrequency = DICOM_TAG(0x003A, 0x0222);
constexpr uint32_t kNotchBandwidth = DICOM_TAG(0x003A, 0x0223);

// The index of a text is its bit number in the channel status, for reading and writing alike: bit
// 2 is DISCONNECTED. Changing the order would change the meaning of stored flags.
const char *const kStatusTexts[] = {"OK",      "TEST DATA",    "DISCONNECTED", "QUESTIONABLE",
                                    "INVALID", "UNCALIBRATED", "UNZEROED"};

// An item without elements keeps its place in a sequence but defines no channel or group content.
bool HasChildren(VDicomDS &ds, _DICOMELEMENT *item) { return ds.GetChildElement(item, 1) != nullptr; }

// One stored sample of a one-value element, read by the group's bits
// allocated rather than by the element's VR, which an implicit VR file
// does not carry.
std::optional<int32_t> OneSample(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, unsigned short bits) {
    auto bytes = GetBytes(ds, Child(ds, item, tag));
    if (!bytes) return std::nullopt;
    if (bits == 16) {
        // An element that is present but too short counts as the value 0; nullopt is kept for an
        // element that is missing.
        if (bytes->size() < 2) return 0;
        // Low byte first, then sign extended: the bytes FE FF give 0xFFFE and so -2.
        return int32_t(int16_t(uint16_t((*bytes)[0] | ((*bytes)[1] << 8))));
    }
    if (bytes->empty()) return 0;
    return int32_t(int8_t((*bytes)[0]));
}

// Writes bits that StoredBits has already produced, low byte first, so 0xFFFE becomes FE FF. The
// width and the VR follow the interpretation and have to agree with those of the waveform data.
bool PutOneSample(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, uint16_t stored, unsigned short interpretation) {
    if (Is16Bit(interpretation))
        return PutBytes(ds, item, tag, VR('O', 'W'), {uint8_t(stored & 0xFF), uint8_t(stored >> 8)});
    return PutBytes(ds, item, tag, VR('O', 'B'), {uint8_t(stored)});
}

// (group, channel) pairs of an annotation item; nothing for a list of
// odd or zero length, which names no channel.
std::optional<std::vector<uint16_t>> Pairs(VDicomDS &ds, _DICOMELEMENT *item) {
    auto pairs = GetUS(ds, item, kReferencedChannels);
    if (!pairs || pairs->empty() || pairs->size() % 2) return std::nullopt;
    return pairs;
}

// Fills a group that the caller has just reset; index is the 0-based place of the item in its
// sequence. On an error the group is left half filled, and GetWaveformGroup resets it.
unsigned short ReadGroup(VDicomDS &ds, _DICOMELEMENT *item, uint32_t index, VDicomWaveformGroup &group) {
    WaveformGroupData &g = WaveformGroupData::Of(group);
    if (auto f = GetDouble(ds, item, kFrequency)) group.SetSamplingFrequency(*f);
    auto text = GetString(ds, item, kInterpretation);
    // Comes before any channel or padding value is set, since those setters convert their argument
    // with the group's interpretation.
    g.interpretation = InterpretationCode(text ? text->c_str() : nullptr);
    // The interpretation gives the default width. A Bits Allocated element overrides it if it says
    // 8 or 16, and other values are ignored, so bytesPerSample is 1 or 2 and not zero.
    unsigned short bits = BitsAllocated(g.interpretation);
    if (auto b = GetUS(ds, item, kBitsAllocated); b && !b->empty() && (b->front() == 8 || b->front() == 16))
        bits = b->front();
    const uint32_t bytesPerSample = bits / 8;

    uint32_t samples = 0;
    if (auto n = GetLongs(ds, item, kSampleCount); n && !n->empty()) samples = uint32_t(n->front());
    auto data = GetBytes(ds, Child(ds, item, kWaveformData));
    // Without waveform data the claimed sample count means nothing, but the channel definitions
    // and other attributes are still read.
    if (!data) samples = 0;
    // Counts whole samples: 4001 bytes at 16 bits hold 2000, and the odd byte is ignored.
    const uint64_t values = data ? data->size() / bytesPerSample : 0;

    _DICOMELEMENT *definitions = Child(ds, item, kChannelDefinitions);
    uint32_t definedChannels = 0;
    for (uint32_t k = 0; _DICOMELEMENT *c = ItemAt(ds, definitions, k); ++k)
        if (HasChildren(ds, c)) ++definedChannels;
    uint64_t channels = definedChannels;
    // The declared channel count wins over the number of definitions because it describes how the
    // data is interleaved.
    if (auto n = GetUS(ds, item, kChannelCount); n && !n->empty()) channels = n->front();
    // The data must hold every sample the item claims before anything is
    // sized from those claims (PS3.3 C.10.9.1.4: channels x samples values).
    if (samples && uint64_t(samples) * channels > values) return DICOM_RESULT_BAD_VALUE;
    // The distance in samples between two successive values of one channel. If the count is
    // declared as 0, it is worked out from the data: 2000 values for 1000 samples give 2. With no
    // samples it is 0, which skips the copying below.
    const uint64_t stride = samples ? (channels ? channels : values / samples) : 0;
    // Has to precede AddChannel, as the copy loop relies on each new channel already having room
    // for this many samples.
    if (!group.SetNumberOfSamplesPerChannel(samples)) return DICOM_RESULT_NO_MEMORY;

    _DICOMELEMENT *annotations = ds.FindFirstElement(nullptr, kAnnotationSequence, 0);
    std::vector<uint16_t> sampleWords;
    // Counts channels that have a definition, while position counts all items. If the second of
    // three items is empty, the third becomes channel k = 1, and that k is used for the data and
    // for the annotation pairs.
    uint32_t k = 0;
    for (uint32_t position = 0; _DICOMELEMENT *c = ItemAt(ds, definitions, position); ++position) {
        if (!HasChildren(ds, c)) continue;
        VDicomWaveformChannel *channel = group.AddChannel(DICOM_WAVEFORM_APPEND);
        if (!channel) return DICOM_RESULT_NO_MEMORY;
        WaveformChannelData &cd = WaveformGroupData::Of(*channel);
        // A definition beyond the interleaved channels has no data; its channel is kept with the
        // samples it was created with.
        if (k < stride) {
            for (uint32_t s = 0; s < samples; ++s) {
                // Byte offset of sample s. For two 16-bit channels, channel 1 at sample 3 lies at
                // (1 + 3 * 2) * 2 = 14. Since k is below stride, the size check made earlier keeps
                // this inside the data.
                const uint64_t at = (k + uint64_t(s) * stride) * bytesPerSample;
                const uint8_t *p = data->data() + at;
                cd.samples[s] = bits == 16 ? Widen16(uint16_t(p[0] | (p[1] << 8)), g.interpretation)
                                           : Widen8(p[0], g.interpretation);
            }
        }
        if (auto label = GetString(ds, c, kChannelLabel)) cd.label = *label;
        if (auto source = GetCode(ds, c, kChannelSource)) cd.source = *source;
        // The setters clear each other's value, so one skew is read: time skew if the element
        // gives it, sample skew otherwise.
        if (auto v = GetDouble(ds, c, kTimeSkew)) channel->SetChannelTimeSkew(*v);
        else if (auto v = GetDouble(ds, c, kSampleSkew)) channel->SetChannelSampleSkew(*v);
        // A channel number that is present but empty is kept as 0 instead of being treated as
        // missing.
        if (auto v = GetLongs(ds, c, kChannelNumber)) channel->SetWaveformChannelNumber(1, v->empty() ? 0 : v->front());
        if (auto v = GetDouble(ds, c, kChannelOffset)) channel->SetChannelOffset(1, *v);
        if (auto v = GetDouble(ds, c, kFilterLow)) channel->SetFilterLowFrequency(1, *v);
        if (auto v = GetDouble(ds, c, kFilterHigh)) channel->SetFilterHighFrequency(1, *v);
        if (auto v = GetDouble(ds, c, kNotchFrequency)) channel->SetNotchFilterFrequency(1, *v);
        if (auto v = GetDouble(ds, c, kNotchBandwidth)) channel->SetNotchFilterBandwidth(1, *v);
        if (auto v = OneSample(ds, c, kChannelMinimum, bits)) channel->SetChannelMinimumValue(1, *v);
        if (auto v = OneSample(ds, c, kChannelMaximum, bits)) channel->SetChannelMaximumValue(1, *v);
        if (Child(ds, c, kChannelStatus)) {
            // Texts are matched without regard to case and unknown ones are ignored. "TEST DATA"
            // with "INVALID" gives bits 1 and 4, so 0x12.
            unsigned short flags = 0;
            for (const std::string &s : GetStrings(ds, c, kChannelStatus))
                for (int bit = 0; bit < 7; ++bit)
                    if (strcasecmp(s.c_str(), kStatusTexts[bit]) == 0) flags |= uint16_t(1u << bit);
            cd.status = flags;
        }
        if (auto v = GetDouble(ds, c, kSensitivity)) {
            cd.hasSensitivity = true;
            cd.sensitivity = *v;
            // A missing correction factor of 1 and a missing baseline of 0 leave the scaled values
            // unchanged.
            cd.correction = GetDouble(ds, c, kCorrection).value_or(1.0);
            cd.baseline = GetDouble(ds, c, kBaseline).value_or(0.0);
            if (auto units = GetCode(ds, c, kSensitivityUnits)) cd.units = *units;
        }
        // The whole annotation sequence is searched for each channel. An annotation that applies
        // to several channels is copied into each of them, and AnnotationItems joins such copies
        // again on writing.
        for (uint32_t a = 0; _DICOMELEMENT *ai = ItemAt(ds, annotations, a); ++a) {
            auto pairs = Pairs(ds, ai);
            if (!pairs) continue;
            // Pairs are 1-based, and channel 0 stands for the whole group: for the first group,
            // (1, 0) matches every channel and (1, 2) the second. The flag also stops an item that
            // names the channel twice from being added twice.
            bool mine = false;
            for (size_t p = 0; p < pairs->size(); p += 2)
                if ((*pairs)[p] == index + 1 && ((*pairs)[p + 1] == k + 1 || (*pairs)[p + 1] == 0)) mine = true;
            if (!mine) continue;
            auto annotation = std::make_unique<AnnotationData>();
            GetAnnotation(ds, ai, *annotation);
            cd.annotations.push_back(std::move(annotation));
        }
        ++k;
    }

    if (auto v = GetDouble(ds, item, kGroupTimeOffset)) group.SetMultiplexGroupTimeOffset(1, *v);
    if (auto v = GetDouble(ds, item, kTriggerTimeOffset)) group.SetTriggerTimeOffset(1, *v);
    // The element counts samples from 1 and the group from 0, so 1 is kept as 0. A stored 0 names
    // no sample and is treated as missing.
    if (auto v = GetLongs(ds, item, kTriggerPosition); v && !v->empty() && v->front() != 0)
        group.SetTriggerSamplePosition(1, uint32_t(v->front()) - 1);
    // Anything other than DERIVED counts as original, a missing element included.
    auto originality = GetString(ds, item, kOriginality);
    group.SetWaveformOriginality(originality && strcasecmp(originality->c_str(), "DERIVED") == 0
                                     ? DICOM_WAVEFORM_DERIVED
                                     : DICOM_WAVEFORM_ORIGINAL);
    if (auto label = GetString(ds, item, kGroupLabel)) g.label = *label;
    if (auto v = OneSample(ds, item, kPaddingValue, bits)) group.SetWaveformPaddingValue(1, *v);
    return DICOM_RESULT_SUCCESS;
}

// Stops at the first element that cannot be written and leaves those before it in the item;
// AddWaveformGroup then deletes the whole group item.
bool WriteChannel(VDicomDS &ds, _DICOMELEMENT *item, VDicomWaveformChannel &channel, unsigned short interpretation) {
    WaveformChannelData &c = WaveformGroupData::Of(channel);
    if (c.timeSkew && !PutDouble(ds, item, kTimeSkew, *c.timeSkew)) return false;
    if (c.sampleSkew && !PutDouble(ds, item, kSampleSkew, *c.sampleSkew)) return false;
    if (c.channelNumber && !PutLongs(ds, item, kChannelNumber, VR('I', 'S'), {*c.channelNumber})) return false;
    // Written for each channel with the full allocated width, so no narrower sample depth is
    // recorded.
    if (!PutUS(ds, item, kBitsStored, {BitsAllocated(interpretation)})) return false;
    if (c.label && !PutString(ds, item, kChannelLabel, VR('S', 'H'), *c.label)) return false;
    // Holds pointers to the optionals, so the loop can test each for presence before reading its
    // value.
    const std::pair<uint32_t, const std::optional<double> *> reals[] = {
        {kChannelOffset, &c.offset},         {kFilterLow, &c.filterLow},
        {kFilterHigh, &c.filterHigh},        {kNotchFrequency, &c.notchFrequency},
        {kNotchBandwidth, &c.notchBandwidth}};
    for (const auto &[tag, value] : reals)
        if (*value && !PutDouble(ds, item, tag, **value)) return false;
    if (!PutCode(ds, item, kChannelSource, c.source.record)) return false;
    // A status of 0 writes no element. Otherwise each set bit adds one text: 0x05 gives OK and
    // DISCONNECTED.
    if (c.status) {
        std::vector<std::string> texts;
        for (int bit = 0; bit < 7; ++bit)
            if (c.status & (1u << bit)) texts.emplace_back(kStatusTexts[bit]);
        if (!PutStrings(ds, item, kChannelStatus, VR('C', 'S'), texts)) return false;
    }
    // Minimum and maximum are held as stored bits already, so they need no conversion here, unlike
    // the samples in WriteGroup.
    if (c.minimum && !PutOneSample(ds, item, kChannelMinimum, *c.minimum, interpretation)) return false;
    if (c.maximum && !PutOneSample(ds, item, kChannelMaximum, *c.maximum, interpretation)) return false;
    if (c.hasSensitivity) {
        if (!PutDouble(ds, item, kSensitivity, c.sensitivity) || !PutDouble(ds, item, kCorrection, c.correction) ||
            !PutDouble(ds, item, kBaseline, c.baseline) || !PutCode(ds, item, kSensitivityUnits, c.units.record))
            return false;
    }
    return true;
}

// Fills an empty item with the group's attributes, its samples and its channel definitions.
// Annotations are left to AddWaveformGroup, because they sit outside the waveform sequence.
bool WriteGroup(VDicomDS &ds, _DICOMELEMENT *item, VDicomWaveformGroup &group) {
    WaveformGroupData &g = WaveformGroupData::Of(group);
    const unsigned short bits = BitsAllocated(g.interpretation);
    // Both counts are widened to 64 bits so that the size product below cannot wrap around before
    // it is compared with the limit.
    const uint64_t channels = g.channels.size();
    const uint64_t samples = g.samplesPerChannel;
    // A value length is 32 bits (PS3.5 7.1.1), and the channel count 16.
    if (channels > 0xFFFF || samples * channels * (bits / 8) > 0xFFFFFFFEull) return false;
    if (!PutUS(ds, item, kBitsAllocated, {bits}) ||
        !PutString(ds, item, kInterpretation, VR('C', 'S'), InterpretationText(g.interpretation)))
        return false;
    if (g.label && !PutString(ds, item, kGroupLabel, VR('S', 'H'), *g.label)) return false;
    if (!PutUS(ds, item, kChannelCount, {uint16_t(channels)}) ||
        !PutLongs(ds, item, kSampleCount, VR('U', 'L'), {int32_t(g.samplesPerChannel)}) ||
        !PutDouble(ds, item, kFrequency, g.frequency) ||
        !PutString(ds, item, kOriginality, VR('C', 'S'),
                   g.originality == DICOM_WAVEFORM_DERIVED ? "DERIVED" : "ORIGINAL"))
        return false;
    if (g.groupTimeOffset && !PutDouble(ds, item, kGroupTimeOffset, *g.groupTimeOffset)) return false;
    if (g.triggerTimeOffset && !PutDouble(ds, item, kTriggerTimeOffset, *g.triggerTimeOffset)) return false;
    // Back to counting from 1: trigger position 0 in memory is written as 1, which keeps it apart
    // from the 0 that reading treats as missing.
    if (g.triggerPosition && !PutLongs(ds, item, kTriggerPosition, VR('U', 'L'), {int32_t(*g.triggerPosition + 1)}))
        return false;
    if (g.padding && !PutOneSample(ds, item, kPaddingValue, *g.padding, g.interpretation)) return false;

    // Samples are interleaved: the first sample of each channel, then the second of each. Every
    // channel needs at least samplesPerChannel samples, since the loop reads that many from each.
    std::vector<uint8_t> data(size_t(samples * channels * (bits / 8)));
    for (uint64_t s = 0; s < samples; ++s)
        for (uint64_t k = 0; k < channels; ++k) {
            const uint16_t v = StoredBits(WaveformGroupData::Of(*g.channels[k]).samples[s], g.interpretation);
            // For three 16-bit channels, sample 2 of channel 1 goes to (2 * 3 + 1) * 2 = 14.
            const size_t at = size_t((s * channels + k) * (bits / 8));
            // Low byte first, which is the order ReadGroup puts the two bytes together again.
            data[at] = uint8_t(v);
            if (bits == 16) data[at + 1] = uint8_t(v >> 8);
        }
    if (!PutBytes(ds, item, kWaveformData, bits == 16 ? VR('O', 'W') : VR('O', 'B'), std::move(data))) return false;

    // Definitions are added in the order used for interleaving, as ReadGroup matches the two by
    // position. A group without channels gets no definition sequence.
    if (channels) {
        _DICOMELEMENT *definitions = Ensure(ds, item, kChannelDefinitions, VR('S', 'Q'));
        if (!definitions) return false;
        for (auto &channel : g.channels) {
            _DICOMELEMENT *c = AddItem(ds, definitions);
            if (!c || !WriteChannel(ds, c, *channel, g.interpretation)) return false;
        }
    }
    return true;
}

// Moves every (group, channel) pair naming a group at or behind first by
// delta; with drop set, pairs naming group drop go, and items left with
// none are deleted. Items whose list names no channel are left alone.
bool Renumber(VDicomDS &ds, uint16_t first, int delta, uint16_t drop) {
    _DICOMELEMENT *annotations = ds.FindFirstElement(nullptr, kAnnotationSequence, 0);
    // Without annotations there are no pairs to move, which counts as success.
    if (!annotations) return true;
    bool ok = true;
    for (_DICOMELEMENT *item = ds.GetChildElement(annotations, 1); item;) {
        // Taken before the item is handled, because the item may be deleted below.
        _DICOMELEMENT *next = ds.GetNextElement(item, 1, 1);
        auto pairs = item->tag == kItem ? Pairs(ds, item) : std::nullopt;
        if (pairs) {
            std::vector<uint16_t> kept;
            bool changed = false;
            for (size_t p = 0; p < pairs->size(); p += 2) {
                uint16_t groupNumber = (*pairs)[p];
                // Tested against the number as stored, before any shift. Deleting group 2 (first
                // 3, delta -1, drop 2) turns (2, 1) and (3, 4) into (2, 4). Groups count from 1,
                // so a drop of 0 means that nothing is dropped.
                if (drop && groupNumber == drop) {
                    changed = true;
                    continue;
                }
                if (groupNumber >= first) {
                    groupNumber = uint16_t(groupNumber + delta);
                    changed = true;
                }
                kept.push_back(groupNumber);
                kept.push_back((*pairs)[p + 1]);
            }
            // An item that also names other groups survives with those pairs. A failed write is
            // remembered, but the remaining items are still processed.
            if (kept.empty()) ds.DeleteElement(item);
            else if (changed && !PutUS(ds, item, kReferencedChannels, kept)) ok = false;
        }
        item = next;
    }
    // An emptied annotation sequence is removed along with its last item.
    if (!ds.GetChildElement(annotations, 1)) ds.DeleteElement(annotations);
    return ok;
}

// Two absent codes are equal, while an absent and a present one differ. The same rule holds for
// the two version dates, which are compared byte by byte.
bool SameCode(const std::optional<CodeItem> &a, const std::optional<CodeItem> &b) {
    if (!a || !b) return !a && !b;
    auto same = [](const std::optional<_VALUEDATETIME> &x, const std::optional<_VALUEDATETIME> &y) {
        if (!x || !y) return !x && !y;
        return std::memcmp(&*x, &*y, sizeof *x) == 0;
    };
    return a->value == b->value && a->scheme == b->scheme && a->version == b->version && a->meaning == b->meaning &&
           a->context == b->context && a->mapping == b->mapping && a->creator == b->creator &&
           same(a->groupVersion, b->groupVersion) && same(a->localVersion, b->localVersion);
}

// Compares the whole content, so annotations that differ in a single reference or number stay
// separate. The test for empty date-time lists keeps memcmp from being handed the null pointers an
// empty vector may give.
bool SameAnnotation(const AnnotationData &a, const AnnotationData &b) {
    return a.text == b.text && SameCode(a.name, b.name) && SameCode(a.value, b.value) && SameCode(a.units, b.units) &&
           a.numbers == b.numbers && a.rangeType == b.rangeType && a.positions == b.positions &&
           a.offsets == b.offsets && a.groupNumber == b.groupNumber && a.dateTimes.size() == b.dateTimes.size() &&
           (a.dateTimes.empty() ||
            std::memcmp(a.dateTimes.data(), b.dateTimes.data(), a.dateTimes.size() * sizeof a.dateTimes[0]) == 0);
}

// The annotation items a group's channels need, each with the 1-based
// channel it names. An annotation that every channel of a group of several
// holds is written once for channel 0, which PS3.3 C.10.10.1.1 lets stand
// for all of them (as ECG files carry their measurements); the others once
// per channel.
std::vector<std::pair<const AnnotationData *, uint16_t>> AnnotationItems(WaveformGroupData &g) {
    std::vector<std::pair<const AnnotationData *, uint16_t>> items;
    // One flag per annotation of each channel, set once it is covered by an item for the whole
    // group, so that the last loop leaves it out.
    std::vector<std::vector<bool>> taken(g.channels.size());
    for (size_t k = 0; k < g.channels.size(); ++k)
        taken[k].assign(WaveformGroupData::Of(*g.channels[k]).annotations.size(), false);
    // A single channel gains nothing from joining, and its annotations are written with channel
    // number 1.
    if (g.channels.size() > 1) {
        const auto &first = WaveformGroupData::Of(*g.channels[0]).annotations;
        for (size_t i = 0; i < first.size(); ++i) {
            // Remembers which annotation matched in each channel. The flags are set only after all
            // channels have matched, so a failed search leaves them as they were.
            std::vector<size_t> match(g.channels.size());
            match[0] = i;
            bool everywhere = true;
            for (size_t k = 1; everywhere && k < g.channels.size(); ++k) {
                const auto &list = WaveformGroupData::Of(*g.channels[k]).annotations;
                everywhere = false;
                // Each copy can be matched once. If channel 0 holds the same annotation twice and
                // channel 1 holds it once, one item goes out for channel 0 of the pair and the
                // second for channel 1 alone.
                for (size_t j = 0; j < list.size(); ++j)
                    if (!taken[k][j] && SameAnnotation(*first[i], *list[j])) {
                        match[k] = j;
                        everywhere = true;
                        break;
                    }
            }
            if (!everywhere) continue;
            for (size_t k = 0; k < g.channels.size(); ++k) taken[k][match[k]] = true;
            // The pointer is borrowed from the group, so its annotations must not change while the
            // list is in use.
            items.emplace_back(first[i].get(), 0);
        }
    }
    // What is left applies to some channels but not all, and gets an item for each channel that
    // holds it.
    for (size_t k = 0; k < g.channels.size(); ++k) {
        const auto &list = WaveformGroupData::Of(*g.channels[k]).annotations;
        for (size_t j = 0; j < list.size(); ++j)
            if (!taken[k][j]) items.emplace_back(list[j].get(), uint16_t(k + 1));
    }
    return items;
}

}  // namespace

uint32_t VDicomDS::GetWaveformGroupCount() {
    return CountItems(*this, FindFirstElement(nullptr, kWaveformSequence, 0));
}

// The index counts from 0. The group is reset before the lookup, so after an error the caller has
// an empty group and not its earlier content.
unsigned short VDicomDS::GetWaveformGroup(uint32_t index, VDicomWaveformGroup *group) {
    if (!group) return DICOM_RESULT_NULL_STRUCT;
    group->Reset();
    _DICOMELEMENT *item = ItemAt(*this, FindFirstElement(nullptr, kWaveformSequence, 0), index);
    if (!item) return DICOM_RESULT_BAD_PARAMETER;
    // An empty item still counts as a group, and reading it succeeds with an empty result.
    if (!HasChildren(*this, item)) return DICOM_RESULT_SUCCESS;
    unsigned short result;
    try {
        result = ReadGroup(*this, item, index, *group);
    } catch (const std::bad_alloc &) {
        result = DICOM_RESULT_NO_MEMORY;
    }
    // ReadGroup may fail after some channels have been added; those are discarded here.
    if (result != DICOM_RESULT_SUCCESS) group->Reset();
    return result;
}

// Inserts before the group at index; a negative index or one past the end appends. The unnamed
// parameter has no effect.
unsigned short VDicomDS::AddWaveformGroup(VDicomWaveformGroup *group, unsigned short, int32_t index) {
    if (!group) return DICOM_RESULT_NULL_STRUCT;
    _DICOMELEMENT *sequence = FindFirstElement(nullptr, kWaveformSequence, 0);
    // Remembered so that a failed call removes the sequence only if this call created it.
    const bool madeSequence = !sequence;
    if (!sequence) sequence = InsertElement(nullptr, 0, kWaveformSequence, VR('S', 'Q'), 0, 0);
    if (!sequence) return DICOM_RESULT_NO_MEMORY;
    const uint32_t count = CountItems(*this, sequence);
    // With three groups, index 1 gives position 1 and group number 2, while -1 or 7 gives position
    // 3 and group number 4.
    const uint32_t position = index < 0 || uint32_t(index) >= count ? count : uint32_t(index);
    // Annotation pairs name a group by its 1-based position (PS3.3
    // C.10.10.1.1), so the groups behind the new one move up by one.
    const uint16_t groupNumber = uint16_t(position + 1);
    _DICOMELEMENT *item = AddItem(*this, sequence, position == count ? DICOM_APPEND : position);
    // The new annotation items, kept so that the failure path can delete exactly these.
    std::vector<_DICOMELEMENT *> appended;
    bool ok = item != nullptr;
    bool shifted = false;
    try {
        ok = ok && WriteGroup(*this, item, *group);
        // Has to run before the new annotations are added: they carry groupNumber themselves and
        // would be moved along with the old ones. An appended group has none behind it and needs
        // no shift.
        if (ok && position < count) ok = shifted = Renumber(*this, groupNumber, +1, 0);
        _DICOMELEMENT *annotations = nullptr;
        for (const auto &[annotation, channel] : AnnotationItems(WaveformGroupData::Of(*group))) {
            // Looked up when the first annotation needs it, so a group without annotations creates
            // no annotation sequence.
            if (!annotations) annotations = FindFirstElement(nullptr, kAnnotationSequence, 0);
            if (!annotations) annotations = InsertElement(nullptr, 0, kAnnotationSequence, VR('S', 'Q'), 0, 0);
            _DICOMELEMENT *a = annotations ? AddItem(*this, annotations) : nullptr;
            // Recorded before it is filled, so that a partly written item is also deleted on
            // failure.
            if (a) appended.push_back(a);
            ok = a && PutAnnotation(*this, a, *annotation) &&
                 PutUS(*this, a, kReferencedChannels, {groupNumber, channel});
            if (!ok) break;
        }
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (ok) return DICOM_RESULT_SUCCESS;
    // Nothing of a failed insertion stays: its item, its annotations and
    // the shift of the others are undone.
    for (_DICOMELEMENT *a : appended) DeleteElement(a);
    if (item) DeleteElement(item);
    // The group that was number 2 is now 3, so the way back starts one higher than the shift did.
    // The new annotations are already deleted at this point.
    if (shifted) Renumber(*this, uint16_t(groupNumber + 1), -1, 0);
    if (madeSequence) DeleteElement(sequence);
    if (_DICOMELEMENT *annotations = FindFirstElement(nullptr, kAnnotationSequence, 0);
        annotations && !GetChildElement(annotations, 1))
        DeleteElement(annotations);
    // Also the result when WriteGroup refuses a group because its channel count or data size
    // exceeds the limits.
    return DICOM_RESULT_NO_MEMORY;
}

// Removes the group item first and then repairs the annotations, so a failure reported from the
// second step does not bring the group back.
unsigned short VDicomDS::DeleteWaveformGroup(uint32_t index, unsigned short) {
    _DICOMELEMENT *sequence = FindFirstElement(nullptr, kWaveformSequence, 0);
    _DICOMELEMENT *item = ItemAt(*this, sequence, index);
    if (!item) return DICOM_RESULT_BAD_PARAMETER;
    DeleteElement(item);
    // A waveform sequence without items is not left behind.
    if (!GetChildElement(sequence, 1)) DeleteElement(sequence);
    // Pairs hold 16-bit group numbers and cannot name a group at this index or beyond, so there is
    // nothing to renumber.
    if (index >= 0xFFFF) return DICOM_RESULT_SUCCESS;
    try {
        // Index 1 is group 2: its pairs are dropped, and groups from 3 upwards move down by one.
        return Renumber(*this, uint16_t(index + 2), -1, uint16_t(index + 1)) ? DICOM_RESULT_SUCCESS
                                                                              : DICOM_RESULT_NO_MEMORY;
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
}

// Multiplex groups written to and read from data sets: the Waveform
// Sequence items, every sample interpretation, the channel definitions and
// the annotations that point at channels.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "vdicom/waveform.h"

namespace {

// The tests build a group in memory, write it into a VDicomDS and check the result twice: as raw
// elements inside the sequence item, and as a second group filled by GetWaveformGroup. Fill makes
// the groups and Samples flattens them for comparison, while Item, Child, Bytes and Pairs reach
// into the data set itself. Annotations sit in a sequence of their own beside the waveform items
// and are tied to them only by pairs of group and channel numbers counted from 1. A group
// therefore has to be complete before AddWaveformGroup, and a hand-made annotation has to be in
// the data set before the group is read.
constexpr uint32_t kWaveformSequence = DICOM_TAG(0x5400, 0x0100);
constexpr uint32_t kWaveformData = DICOM_TAG(0x5400, 0x1010);
constexpr uint32_t kAnnotationSequence = DICOM_TAG(0x0040, 0xB020);
constexpr uint32_t kReferencedChannels = DICOM_TAG(0x0040, 0xA0B0);
// Item tag (FFFE,E000), which DICOM puts in front of each entry of a sequence. Item() counts
// elements with this tag only.
constexpr uint32_t kItem = 0xFFFEE000u;

// mkdtemp creates a fresh directory, so runs at the same time do not share a file. If it fails it
// returns null and the path falls back to /tmp itself.
std::string TempPath(const char *name) {
    // This has to be a writable array and not a pointer to a literal, because mkdtemp replaces the
    // X characters in place.
    char pattern[] = "/tmp/vdicom-wave-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

// A group of the interpretation with channel k holding values[k].
void Fill(VDicomWaveformGroup &group, unsigned short interpretation, const std::vector<std::vector<int32_t>> &values) {
    // Tests pass in groups that were used before, so old channels and settings are cleared first.
    // The group comes in by reference because the ASSERT macros need a function returning void;
    // when one fails it leaves Fill, not the calling test.
    group.Reset();
    ASSERT_TRUE(group.SetSampleInterpretation(interpretation));
    group.SetSamplingFrequency(8000);
    // The first channel sets the count for the whole group, so the channels in values should be
    // equally long. It is set before any samples are stored because a channel keeps no more values
    // than the group's count; with a count of 0 nothing would be kept.
    ASSERT_TRUE(group.SetNumberOfSamplesPerChannel(uint32_t(values.empty() ? 0 : values[0].size())));
    for (const auto &channel : values) {
        VDicomWaveformChannel *ch = group.AddChannel(DICOM_WAVEFORM_APPEND);
        ASSERT_NE(ch, nullptr);
        ch->SetChannelSamples32(channel.data(), uint32_t(channel.size()));
    }
}

// Copies the samples out as one vector per channel, so two groups can be compared with a single
// EXPECT_EQ and the copy does not depend on the group afterwards.
std::vector<std::vector<int32_t>> Samples(VDicomWaveformGroup &group) {
    std::vector<std::vector<int32_t>> out;
    for (uint32_t k = 0; k < group.GetNumberOfChannels(); ++k) {
        uint32_t n = 0;
        const int32_t *s = group.GetChannel(k)->GetChannelSamples(&n);
        // With no samples the pointer is null and n is 0, which makes an empty range and so an
        // empty vector.
        out.emplace_back(s, s + n);
    }
    return out;
}

// A null or empty element gives an empty vector, so a missing element shows up as a failed
// comparison in the test.
std::vector<uint8_t> Bytes(VDicomDS &ds, _DICOMELEMENT *e) {
    std::vector<uint8_t> bytes(e ? e->length : 0);
    if (!bytes.empty()) ds.GetBinaryValue(e, bytes.data(), e->length);
    return bytes;
}

// Starts at the parent's first child and returns the first element with the tag, or null.
// Searching from the item matters because the same tags occur again in the item of each further
// group.
_DICOMELEMENT *Child(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    for (_DICOMELEMENT *e = ds.GetChildElement(parent, 1); e; e = ds.GetNextElement(e, 1, 1))
        if (e->tag == tag) return e;
    return nullptr;
}

// Finds the item at a zero-based index. The index is counted down only on item tags, since &&
// skips the decrement for anything else: for index 1 the first item lowers it to 0 and the second
// is returned. Null means no such sequence or an index past its end, which callers also use to
// detect the last item.
_DICOMELEMENT *Item(VDicomDS &ds, uint32_t sequenceTag, uint32_t index) {
    _DICOMELEMENT *sequence = ds.FindFirstElement(nullptr, sequenceTag, 0);
    if (!sequence) return nullptr;
    for (_DICOMELEMENT *e = ds.GetChildElement(sequence, 1); e; e = ds.GetNextElement(e, 1, 1))
        if (e->tag == kItem && index-- == 0) return e;
    return nullptr;
}

// Returns the referenced channels as one flat list of group, channel, group, channel. The values
// are unsigned, but the data set hands them out as signed shorts, so each is cast back. A missing
// element gives an empty list.
std::vector<uint16_t> Pairs(VDicomDS &ds, _DICOMELEMENT *item) {
    _DICOMELEMENT *e = Child(ds, item, kReferencedChannels);
    std::vector<uint16_t> out;
    const uint32_t n = e ? ds.GetCountValue(e) : 0;
    const short *v = n ? ds.GetShortValue(e, 0, n) : nullptr;
    for (uint32_t i = 0; v && i < n; ++i) out.push_back(uint16_t(v[i]));
    return out;
}

// Checks the stored layout word by word before reading the group back, so a writer and a reader
// that share the same wrong order cannot pass together.
TEST(WaveformDataSet, InterleavedSignedShorts) {
    VDicomDS ds;
    VDicomWaveformGroup group;
    Fill(group, DICOM_SAMPLE_INTERPRETATION_SS, {{1, 2, 3, 4}, {-1, -2, -3, -4}, {100, 200, 300, -32768}});
    ASSERT_EQ(ds.AddWaveformGroup(&group, 0, DICOM_WAVEFORM_APPEND), 0);
    EXPECT_EQ(ds.GetWaveformGroupCount(), 1u);
    _DICOMELEMENT *item = Item(ds, kWaveformSequence, 0);
    ASSERT_NE(item, nullptr);
    _DICOMELEMENT *bits = Child(ds, item, DICOM_TAG(0x5400, 0x1004));
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(*ds.GetShortValue(bits, 0, 1), 16);
    _DICOMELEMENT *data = Child(ds, item, kWaveformData);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->vr, DICOM_VR_CODE('O', 'W'));
    // 3 channels of 4 samples at 2 bytes each make 24 bytes.
    ASSERT_EQ(data->length, 24u);
    const short *words = ds.GetShortValue(data, 0, 12);
    ASSERT_NE(words, nullptr);
    // The data runs sample by sample across the channels: first sample 0 of channels 0, 1 and 2
    // (1, -1, 100), then sample 1 of each (2, -2, 200).
    EXPECT_EQ(std::vector<short>(words, words + 6), (std::vector<short>{1, -1, 100, 2, -2, 200}));

    VDicomWaveformGroup back;
    ASSERT_EQ(ds.GetWaveformGroup(0, &back), 0);
    EXPECT_EQ(Samples(back), Samples(group));
    EXPECT_EQ(back.GetSamplingFrequency(), 8000);
    // Indexes count from 0, so with one group stored index 1 is already out of range. A null group
    // is reported with a different code from a bad index.
    EXPECT_EQ(ds.GetWaveformGroup(1, &back), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.GetWaveformGroup(0, nullptr), DICOM_RESULT_NULL_STRUCT);
    EXPECT_EQ(ds.AddWaveformGroup(nullptr, 0, 0), DICOM_RESULT_NULL_STRUCT);
}

// Every interpretation survives the data set and a file in each encoding;
// 8-bit data of odd count is padded to an even length, and an implicit VR
// file (which does not say OB or OW) is read by Waveform Bits Allocated.
TEST(WaveformDataSet, EveryInterpretationThroughFiles) {
    struct Case {
        unsigned short interpretation;
        std::vector<std::vector<int32_t>> samples;
        // Expected bytes of Waveform Data. Each case has 3 channels of 3 samples, so 9 values: 18
        // bytes at 16 bits, and 9 bytes padded to 10 at 8 bits.
        uint32_t dataLength;
    };
    const Case cases[] = {
        {DICOM_SAMPLE_INTERPRETATION_SS, {{-32768, 0, 32767}, {-1, 1, 5}, {7, 8, 9}}, 18},
        {DICOM_SAMPLE_INTERPRETATION_US, {{0, 65535, 1234}, {1, 2, 3}, {4, 5, 6}}, 18},
        {DICOM_SAMPLE_INTERPRETATION_SB, {{-128, -1, 127}, {0, 1, 2}, {3, 4, 5}}, 10},
        {DICOM_SAMPLE_INTERPRETATION_UB, {{0, 128, 255}, {1, 2, 3}, {4, 5, 6}}, 10},
        {DICOM_SAMPLE_INTERPRETATION_MB, {{0xFF, 0x7F, 0x00}, {1, 2, 3}, {4, 5, 6}}, 10},
        {DICOM_SAMPLE_INTERPRETATION_AB, {{0xD5, 0x55, 0x2A}, {1, 2, 3}, {4, 5, 6}}, 10},
    };
    // The same data set is saved in each of these in turn, so a save must not alter the data set
    // it writes. In the big endian file the 16-bit values are stored with their bytes swapped and
    // have to be swapped back on loading.
    const unsigned short encodings[] = {
        DICOM_DS_META_INFORMATION | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR,
        DICOM_DS_META_INFORMATION | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR,
        DICOM_DS_META_INFORMATION | DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR,
    };
    // One path serves all rounds: each save replaces the file of the round before, and it is
    // removed once after the loops.
    const std::string path = TempPath("wave.dcm");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interpretation);
        VDicomWaveformGroup group;
        Fill(group, c.interpretation, c.samples);
        // The first channel's three samples double as minimum, padding value and maximum, in that
        // order. They include the ends of the integer ranges, so these attributes are tested with
        // the signedness of the interpretation: -32768 for SS, 65535 for US.
        group.GetChannel(0)->SetChannelMinimumValue(1, c.samples[0][0]);
        group.GetChannel(0)->SetChannelMaximumValue(1, c.samples[0][2]);
        group.SetWaveformPaddingValue(1, c.samples[0][1]);
        VDicomDS ds;
        ASSERT_EQ(ds.AddWaveformGroup(&group, 0, -1), 0);
        _DICOMELEMENT *item = Item(ds, kWaveformSequence, 0);
        EXPECT_EQ(Child(ds, item, kWaveformData)->length, c.dataLength);
        // The padding value is a single sample. It takes 2 bytes at 16 bits, and one byte plus a
        // pad byte at 8 bits, so the length is 2 for both widths.
        EXPECT_EQ(Child(ds, item, DICOM_TAG(0x5400, 0x100A))->length, 2u);
        for (unsigned short encoding : encodings) {
            SCOPED_TRACE(encoding);
            ASSERT_EQ(ds.SaveDS(path.c_str(), encoding), 0);
            // A new data set and a new group for each encoding, so nothing left from the previous
            // round can satisfy the checks.
            VDicomDS loaded;
            ASSERT_EQ(loaded.LoadDS(path.c_str(), 0), 0);
            VDicomWaveformGroup back;
            ASSERT_EQ(loaded.GetWaveformGroup(0, &back), 0);
            EXPECT_EQ(back.GetSampleInterpretation(), c.interpretation);
            // For the 8-bit cases this also shows that the pad byte is not taken for a tenth
            // sample.
            EXPECT_EQ(Samples(back), c.samples);
            int32_t v = 0;
            ASSERT_TRUE(back.GetChannel(0)->GetChannelMinimumValue(&v));
            EXPECT_EQ(v, c.samples[0][0]);
            ASSERT_TRUE(back.GetChannel(0)->GetChannelMaximumValue(&v));
            EXPECT_EQ(v, c.samples[0][2]);
            ASSERT_TRUE(back.GetWaveformPaddingValue(&v));
            EXPECT_EQ(v, c.samples[0][1]);
        }
    }
    unlink(path.c_str());
}

TEST(WaveformDataSet, SignedByteAndTriggerPosition) {
    VDicomDS ds;
    VDicomWaveformGroup group;
    // One channel of two 8-bit samples is already even, so the stored bytes are exactly the two
    // values: -1 as 0xFF and 2 as 0x02.
    Fill(group, DICOM_SAMPLE_INTERPRETATION_SB, {{-1, 2}});
    // The first argument says that the attribute is present and the second is its value. Position
    // 0 is a real position and must be written, not treated as unset.
    group.SetTriggerSamplePosition(1, 0);
    ASSERT_EQ(ds.AddWaveformGroup(&group, 0, -1), 0);
    _DICOMELEMENT *item = Item(ds, kWaveformSequence, 0);
    EXPECT_EQ(Bytes(ds, Child(ds, item, kWaveformData)), (std::vector<uint8_t>{0xFF, 0x02}));
    _DICOMELEMENT *trigger = Child(ds, item, DICOM_TAG(0x0018, 0x106E));
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(*ds.GetLongValue(trigger, 0, 1), 1);
    VDicomWaveformGroup back;
    ASSERT_EQ(ds.GetWaveformGroup(0, &back), 0);
    EXPECT_EQ(Samples(back), (std::vector<std::vector<int32_t>>{{-1, 2}}));
    // Starts at a value other than the expected 0, so a getter that reports success without
    // writing is noticed.
    uint32_t position = 7;
    ASSERT_TRUE(back.GetTriggerSamplePosition(&position));
    EXPECT_EQ(position, 0u);
}

// Fills in only the size and the three strings; the braces zero the rest, so optional members such
// as the context group version start as null. The structure borrows the strings, which must
// outlive it. The casts are there because the members are plain char pointers; literals passed in
// must not be written through them.
tagDICOMCODESEQUENCEITEM Code(const char *value, const char *scheme, const char *meaning) {
    tagDICOMCODESEQUENCEITEM code{};
    code.uStructSize = DICOM_CODE_SEQUENCE_ITEM_SIZE;
    code.pszCodeValue = const_cast<char *>(value);
    code.pszCodingSchemeDesignator = const_cast<char *>(scheme);
    code.pszCodeMeaning = const_cast<char *>(meaning);
    return code;
}

// Sets the optional attributes on channel 1 and leaves channel 0 almost bare, so a value that
// lands on the wrong channel or is invented for a missing one is noticed.
TEST(WaveformDataSet, ChannelDefinitionRoundTrip) {
    VDicomDS ds;
    VDicomWaveformGroup group;
    Fill(group, DICOM_SAMPLE_INTERPRETATION_SS, {{1, 2}, {3, 4}});
    group.SetMultiplexGroupLabel("RHYTHM");
    group.SetWaveformOriginality(DICOM_WAVEFORM_DERIVED);
    group.SetMultiplexGroupTimeOffset(1, 12.5);
    VDicomWaveformChannel *ch = group.GetChannel(1);
    tagDICOMCODESEQUENCEITEM source = Code("5.6.3-9-2", "SCPECG", "Lead II");
    _VALUEDATETIME version{2003, 1, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0};
    // An optional structure hanging off the code by pointer. It has to survive as well, so the
    // read side checks the pointer before it looks at the year.
    source.pContextGroupVersion = &version;
    tagDICOMCODESEQUENCEITEM units = Code("uV", "UCUM", "microvolt");
    ASSERT_EQ(ch->SetChannelSource(&source), 0);
    ASSERT_EQ(ch->SetChannelSensitivity(1, 1.25, &units, 0.98, -3), 0);
    ch->SetChannelStatus(DICOM_CHANNEL_STATUS_OK | DICOM_CHANNEL_STATUS_UNZEROED);
    // Skew is held either in samples or in time. Setting it in samples removes the time skew,
    // which is why GetChannelTimeSkew reports false after the round trip.
    ch->SetChannelSampleSkew(2);
    ch->SetChannelLabel("II");
    ch->SetWaveformChannelNumber(1, 7);
    ch->SetChannelOffset(1, 0.5);
    ch->SetFilterLowFrequency(1, 0.05);
    ch->SetFilterHighFrequency(1, 300);
    ch->SetNotchFilterFrequency(1, 50);
    ch->SetNotchFilterBandwidth(1, 2);
    group.GetChannel(0)->SetChannelStatus(0);
    ASSERT_EQ(ds.AddWaveformGroup(&group, 0, -1), 0);

    VDicomWaveformGroup back;
    ASSERT_EQ(ds.GetWaveformGroup(0, &back), 0);
    EXPECT_STREQ(back.GetMultiplexGroupLabel(), "RHYTHM");
    EXPECT_EQ(back.GetWaveformOriginality(), DICOM_WAVEFORM_DERIVED);
    double d = 0;
    ASSERT_TRUE(back.GetMultiplexGroupTimeOffset(&d));
    EXPECT_EQ(d, 12.5);
    // A null argument asks only whether the attribute is present. The time offset was never set,
    // and reading must not supply one.
    EXPECT_FALSE(back.GetTriggerTimeOffset(nullptr));
    // No Channel Status written for no flag; read back, a channel without
    // one has the status of a new channel.
    EXPECT_EQ(back.GetChannel(0)->GetChannelStatus(), DICOM_CHANNEL_STATUS_OK);
    VDicomWaveformChannel *c = back.GetChannel(1);
    EXPECT_STREQ(c->GetChannelSource()->pszCodeMeaning, "Lead II");
    ASSERT_NE(c->GetChannelSource()->pContextGroupVersion, nullptr);
    EXPECT_EQ(c->GetChannelSource()->pContextGroupVersion->year, 2003);
    EXPECT_EQ(c->GetChannelStatus(), DICOM_CHANNEL_STATUS_OK | DICOM_CHANNEL_STATUS_UNZEROED);
    EXPECT_FALSE(c->GetChannelTimeSkew(nullptr));
    ASSERT_TRUE(c->GetChannelSampleSkew(&d));
    EXPECT_EQ(d, 2);
    EXPECT_STREQ(c->GetChannelLabel(), "II");
    int32_t number = 0;
    ASSERT_TRUE(c->GetWaveformChannelNumber(&number));
    EXPECT_EQ(number, 7);
    // The getters share one signature, so a table of member pointers tests them in a single loop.
    // The comparison is exact: 0.05 has to come back as the same double, not just a close one.
    const std::pair<unsigned int (VDicomWaveformChannel::*)(double *), double> reals[] = {
        {&VDicomWaveformChannel::GetChannelOffset, 0.5},
        {&VDicomWaveformChannel::GetFilterLowFrequency, 0.05},
        {&VDicomWaveformChannel::GetFilterHighFrequency, 300},
        {&VDicomWaveformChannel::GetNotchFilterFrequency, 50},
        {&VDicomWaveformChannel::GetNotchFilterBandwidth, 2},
    };
    for (const auto &[getter, value] : reals) {
        // -1 is not an expected value in the table, so a getter that leaves d alone cannot pass on
        // the previous row's result.
        d = -1;
        EXPECT_TRUE((c->*getter)(&d));
        EXPECT_EQ(d, value);
    }
    unsigned int present = 0;
    double s = 0, corr = 0, base = 0;
    tagDICOMCODESEQUENCEITEM u{};
    // The caller states the size even for a structure that is to be filled; a wrong size is
    // refused with DICOM_RESULT_BAD_STRUCT_SIZE.
    u.uStructSize = DICOM_CODE_SEQUENCE_ITEM_SIZE;
    ASSERT_EQ(c->GetChannelSensitivity(&present, &s, &u, &corr, &base), 0);
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(s, 1.25);
    EXPECT_EQ(corr, 0.98);
    EXPECT_EQ(base, -3);
    EXPECT_STREQ(u.pszCodeValue, "uV");
}

// Annotation items of the Waveform Annotation Sequence, as an ECG holds
// them: (1, 0) names every channel of the first group.
void AddTextAnnotation(VDicomDS &ds, std::vector<uint16_t> pairs, const char *text) {
    _DICOMELEMENT *sequence = ds.FindFirstElement(nullptr, kAnnotationSequence, 0);
    // The first call creates the sequence and later calls add to it, so a test can mix these items
    // with the ones AddWaveformGroup writes.
    if (!sequence) sequence = ds.InsertElement(nullptr, 0, kAnnotationSequence, DICOM_VR_CODE('S', 'Q'), 0, 0);
    // Appending keeps the items in call order, which tests rely on when they look items up by
    // index.
    _DICOMELEMENT *item = ds.InsertElement(sequence, 1, kItem, 0, 1, DICOM_APPEND);
    _DICOMELEMENT *refs = ds.InsertElement(item, 1, kReferencedChannels, DICOM_VR_CODE('U', 'S'), 0, 0);
    // The setter takes signed shorts, so the unsigned values are passed with their bits unchanged.
    // The count is in values, not pairs: {1, 0} counts as 2.
    ds.SetShortValue(refs, reinterpret_cast<const short *>(pairs.data()), uint32_t(pairs.size()));
    _DICOMELEMENT *t = ds.InsertElement(item, 1, DICOM_TAG(0x0070, 0x0006), DICOM_VR_CODE('S', 'T'), 0, 0);
    ds.SetStringValue(t, text, 1);
}

// A pair is (group, channel), both from 1, so {1, 2} means index 1 of the group at index 0.
// Channel number 0 stands for the whole group.
TEST(WaveformDataSet, AnnotationsAttachToTheirChannels) {
    VDicomDS ds;
    VDicomWaveformGroup group;
    Fill(group, DICOM_SAMPLE_INTERPRETATION_SS, {{1}, {2}, {3}});
    ASSERT_EQ(ds.AddWaveformGroup(&group, 0, -1), 0);
    AddTextAnnotation(ds, {1, 0}, "ALL");
    AddTextAnnotation(ds, {1, 2}, "SECOND");
    // The first pair names group 2, which is not in this data set, and is passed over. The second
    // still attaches the text to the third channel.
    AddTextAnnotation(ds, {2, 1, 1, 3}, "THIRD");
    // A single value is half a pair. It attaches to no channel, and the group must still be read
    // without an error.
    AddTextAnnotation(ds, {1}, "ODD LIST");
    VDicomWaveformGroup back;
    ASSERT_EQ(ds.GetWaveformGroup(0, &back), 0);
    auto texts = [&](uint32_t k) {
        std::vector<std::string> out;
        VDicomWaveformChannel *c = back.GetChannel(k);
        for (uint32_t i = 0; i < c->GetAnnotationCount(); ++i) out.push_back(c->GetAnnotation(i)->pszUnformattedTextValue);
        return out;
    };
    EXPECT_EQ(texts(0), (std::vector<std::string>{"ALL"}));
    EXPECT_EQ(texts(1), (std::vector<std::string>{"ALL", "SECOND"}));
    EXPECT_EQ(texts(2), (std::vector<std::string>{"ALL", "THIRD"}));
}

// Checks which items and pairs are written for annotations held by channels, then that their
// contents come back complete.
TEST(WaveformDataSet, AnnotationsWrittenWithTheirPairs) {
    VDicomDS ds;
    VDicomWaveformGroup group;
    Fill(group, DICOM_SAMPLE_INTERPRETATION_SS, {{1}, {2}});
    tagDICOMCODESEQUENCEITEM name = Code("5.10.2.1-3", "SCPECG", "RR Interval");
    tagDICOMCODESEQUENCEITEM ms = Code("ms", "UCUM", "milliseconds");
    double value = 982;
    unsigned short annotationGroup = 1;
    // Two time offsets mark the start and end of the segment. The annotation takes a pointer and a
    // count, and the count applies to whichever reference array is set.
    double offsets[] = {0.25, 0.5};
    tagDICOMWAVEFORMANNOTATION a{};
    a.uStructSize = DICOM_WAVEFORM_ANNOTATION_SIZE;
    a.pCodedName = &name;
    a.pNumericValue = &value;
    a.uNumericValueCount = 1;
    a.pMeasurementUnits = &ms;
    a.nTemporalRangeType = DICOM_TEMPORAL_RANGE_SEGMENT;
    a.pReferencedTimeOffsets = offsets;
    a.uReferencedCount = 2;
    a.pnAnnotationGroupNumber = &annotationGroup;
    ASSERT_EQ(group.GetChannel(1)->AddAnnotation(&a), 0);
    // The same text on every channel is one item naming channel 0.
    char text[] = "ECG NORMALE";
    tagDICOMWAVEFORMANNOTATION both{};
    both.uStructSize = DICOM_WAVEFORM_ANNOTATION_SIZE;
    both.pszUnformattedTextValue = text;
    ASSERT_EQ(group.GetChannel(1)->AddAnnotation(&both), 0);
    ASSERT_EQ(group.GetChannel(0)->AddAnnotation(&both), 0);
    ASSERT_EQ(ds.AddWaveformGroup(&group, 0, -1), 0);
    // The shared text comes first although channel 1 was given its RR interval earlier: channel 0
    // carries the text, and its item precedes the one that only channel 1 has.
    EXPECT_EQ(Pairs(ds, Item(ds, kAnnotationSequence, 0)), (std::vector<uint16_t>{1, 0}));
    _DICOMELEMENT *item = Item(ds, kAnnotationSequence, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Pairs(ds, item), (std::vector<uint16_t>{1, 2}));
    // Three annotations were added but only two items exist, because the two equal texts were
    // merged.
    EXPECT_EQ(Item(ds, kAnnotationSequence, 2), nullptr);
    VDicomWaveformGroup back;
    ASSERT_EQ(ds.GetWaveformGroup(0, &back), 0);
    EXPECT_EQ(back.GetChannel(0)->GetAnnotationCount(), 1u);
    // Channel 1 gets its annotations in item order, so the text is at index 0 and the RR interval
    // at index 1, the reverse of the order in which they were added.
    ASSERT_EQ(back.GetChannel(1)->GetAnnotationCount(), 2u);
    EXPECT_STREQ(back.GetChannel(1)->GetAnnotation(0)->pszUnformattedTextValue, "ECG NORMALE");
    const tagDICOMWAVEFORMANNOTATION *r = back.GetChannel(1)->GetAnnotation(1);
    EXPECT_STREQ(r->pCodedName->pszCodeMeaning, "RR Interval");
    ASSERT_EQ(r->uNumericValueCount, 1u);
    EXPECT_EQ(r->pNumericValue[0], 982);
    EXPECT_STREQ(r->pMeasurementUnits->pszCodeValue, "ms");
    EXPECT_EQ(r->nTemporalRangeType, DICOM_TEMPORAL_RANGE_SEGMENT);
    ASSERT_EQ(r->uReferencedCount, 2u);
    EXPECT_EQ(r->pReferencedTimeOffsets[1], 0.5);
    // An optional number is passed by pointer so that absent (null) differs from a value of 0;
    // check it before reading.
    ASSERT_NE(r->pnAnnotationGroupNumber, nullptr);
    EXPECT_EQ(*r->pnAnnotationGroupNumber, 1);
}

// Inserting or deleting a group moves the group numbers of the pairs that
// name the groups behind it, so every annotation keeps its channel.
TEST(WaveformDataSet, GroupNumbersFollowInsertAndDelete) {
    VDicomDS ds;
    VDicomWaveformGroup a, b, c;
    Fill(a, DICOM_SAMPLE_INTERPRETATION_SS, {{1}});
    Fill(b, DICOM_SAMPLE_INTERPRETATION_SS, {{2}});
    Fill(c, DICOM_SAMPLE_INTERPRETATION_SS, {{3}});
    char textA[] = "A", textB[] = "B", textC[] = "C";
    // One structure is refilled for the three calls. Each channel keeps what it was given at the
    // time of its own call.
    tagDICOMWAVEFORMANNOTATION note{};
    note.uStructSize = DICOM_WAVEFORM_ANNOTATION_SIZE;
    note.pszUnformattedTextValue = textA;
    a.GetChannel(0)->AddAnnotation(&note);
    note.pszUnformattedTextValue = textB;
    b.GetChannel(0)->AddAnnotation(&note);
    note.pszUnformattedTextValue = textC;
    c.GetChannel(0)->AddAnnotation(&note);
    ASSERT_EQ(ds.AddWaveformGroup(&a, 0, -1), 0);
    // For now c is the second group, so its own pair is {2, 1}, and BOTH below names a and c as
    // {1, 1, 2, 1}.
    ASSERT_EQ(ds.AddWaveformGroup(&c, 0, -1), 0);
    AddTextAnnotation(ds, {1, 1, 2, 1}, "BOTH");
    // b goes between a and c: c's pairs become group 3.
    ASSERT_EQ(ds.AddWaveformGroup(&b, 0, 1), 0);
    // Joins the texts on a group's first channel in item order, so "ABOTH" means A's own item
    // followed by the shared one. It uses EXPECT because ASSERT does not compile in a lambda that
    // returns a value.
    auto textOf = [&](uint32_t groupIndex) {
        VDicomWaveformGroup g;
        EXPECT_EQ(ds.GetWaveformGroup(groupIndex, &g), 0);
        std::string out;
        VDicomWaveformChannel *ch = g.GetChannel(0);
        for (uint32_t i = 0; ch && i < ch->GetAnnotationCount(); ++i) out += ch->GetAnnotation(i)->pszUnformattedTextValue;
        return out;
    };
    EXPECT_EQ(textOf(0), "ABOTH");
    EXPECT_EQ(textOf(1), "B");
    EXPECT_EQ(textOf(2), "CBOTH");
    // The items are now A, C, BOTH, B, since b's annotation was added at the end. In BOTH the pair
    // for a stays {1, 1} and the pair for c goes from {2, 1} to {3, 1}.
    EXPECT_EQ(Pairs(ds, Item(ds, kAnnotationSequence, 2)), (std::vector<uint16_t>{1, 1, 3, 1}));

    // Deleting the first group drops its pairs and moves the others down.
    ASSERT_EQ(ds.DeleteWaveformGroup(0, 0), 0);
    EXPECT_EQ(ds.GetWaveformGroupCount(), 2u);
    // Of the four items three remain: A's own item lost its only pair and went with the group.
    // BOTH kept its other pair, which moved from {3, 1} to {2, 1}.
    EXPECT_EQ(textOf(0), "B");
    EXPECT_EQ(textOf(1), "CBOTH");
    std::vector<std::vector<uint16_t>> all;
    for (uint32_t i = 0; Item(ds, kAnnotationSequence, i); ++i) all.push_back(Pairs(ds, Item(ds, kAnnotationSequence, i)));
    // Items in the order written: C, BOTH, then B's.
    EXPECT_EQ(all, (std::vector<std::vector<uint16_t>>{{2, 1}, {2, 1}, {1, 1}}));

    // Two groups are left, so index 5 is refused, and the deletions that follow find both groups
    // still in place.
    EXPECT_EQ(ds.DeleteWaveformGroup(5, 0), DICOM_RESULT_BAD_PARAMETER);
    ASSERT_EQ(ds.DeleteWaveformGroup(1, 0), 0);
    ASSERT_EQ(ds.DeleteWaveformGroup(0, 0), 0);
    // Once the last group is gone both sequences are removed, not left behind empty.
    EXPECT_EQ(ds.FindFirstElement(nullptr, kWaveformSequence, 0), nullptr);
    EXPECT_EQ(ds.FindFirstElement(nullptr, kAnnotationSequence, 0), nullptr);
    EXPECT_EQ(ds.GetWaveformGroupCount(), 0u);
}

// An item whose Waveform Data holds fewer values than its channel and
// sample counts claim is refused before anything is sized from them.
TEST(WaveformDataSet, ShortDataFailsCleanly) {
    struct Case {
        const char *name;
        uint32_t samples;
        uint16_t channels;
        // Bytes put into Waveform Data, to be set against samples x channels x 2. The first case
        // needs 4 x 3 x 2 = 24 and has 22. The second needs 17179869180, which does not fit in 32
        // bits. The third needs 1048560 and has 32, and the last needs 8 and has none.
        uint32_t dataBytes;
    };
    const Case cases[] = {
        {"one value short", 4, 3, 22},
        {"huge sample count", 0xFFFFFFFFu, 2, 16},
        {"huge channel count", 8, 0xFFFF, 32},
        {"no data at all", 4, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VDicomDS ds;
        VDicomWaveformGroup group;
        // Starts from an item the library wrote itself and then overwrites the two counts and the
        // data, so the mismatch between them is what the reader trips over.
        Fill(group, DICOM_SAMPLE_INTERPRETATION_SS, {{1, 2}});
        ASSERT_EQ(ds.AddWaveformGroup(&group, 0, -1), 0);
        _DICOMELEMENT *item = Item(ds, kWaveformSequence, 0);
        // The setters take signed values: 0xFFFFFFFF goes in as -1 with the same bits, and the
        // channel count 0xFFFF below does likewise.
        const int32_t samples = int32_t(c.samples);
        ds.SetLongValue(Child(ds, item, DICOM_TAG(0x003A, 0x0010)), &samples, 1);
        const short channels = short(c.channels);
        ds.SetShortValue(Child(ds, item, DICOM_TAG(0x003A, 0x0005)), &channels, 1);
        std::vector<uint8_t> bytes(c.dataBytes, 1);
        ds.SetBinaryValue(Child(ds, item, kWaveformData), bytes.data(), c.dataBytes);
        EXPECT_EQ(ds.GetWaveformGroup(0, &group), DICOM_RESULT_BAD_VALUE);
        // The group passed in still held the channel from Fill. Counts of zero show that a failed
        // read leaves an empty group, neither the old contents nor half of the new ones.
        EXPECT_EQ(group.GetNumberOfChannels(), 0u);
        EXPECT_EQ(group.GetNumberOfSamplesPerChannel(), 0u);
    }
}

TEST(WaveformDataSet, GroupsAtEveryIndex) {
    VDicomDS ds;
    VDicomWaveformGroup g;
    for (int32_t value : {2, 3, 1}) {
        Fill(g, DICOM_SAMPLE_INTERPRETATION_US, {{value}});
        // -1 appends and 0 inserts in front. The values 2 and 3 are appended and 1 then goes
        // before them, so the order is 1, 2, 3 and index i holds i + 1.
        ASSERT_EQ(ds.AddWaveformGroup(&g, 0, value == 1 ? 0 : -1), 0);
    }
    ASSERT_EQ(ds.GetWaveformGroupCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(ds.GetWaveformGroup(i, &g), 0);
        EXPECT_EQ(g.GetChannel(0)->GetChannelSamples(nullptr)[0], int32_t(i + 1));
    }
    // An empty item is a group with nothing in it.
    _DICOMELEMENT *sequence = ds.FindFirstElement(nullptr, kWaveformSequence, 0);
    ds.InsertElement(sequence, 1, kItem, 0, 1, DICOM_APPEND);
    // No counts and no data at all is accepted, unlike counts that the data cannot back up. The
    // read also has to clear g, which still held the group at index 2.
    EXPECT_EQ(ds.GetWaveformGroup(3, &g), 0);
    EXPECT_EQ(g.GetNumberOfChannels(), 0u);
    // The count is the number of items, so the empty one is included. This goes through the C
    // function to check that it agrees with the method.
    EXPECT_EQ(V_DicomGetWaveformGroupCount(&ds), 4u);
}

// pydicom's ECG: two groups of twelve leads with their annotations.
TEST(WaveformDataSet, ReadsPydicomECG) {
    const char *path = "/usr/lib/python3/dist-packages/pydicom/data/test_files/waveform_ecg.dcm";
    // The file comes from a separately installed package, so its absence skips the test and does
    // not fail it.
    if (access(path, R_OK) != 0) GTEST_SKIP() << "pydicom's test files are not installed";
    VDicomDS ds;
    ASSERT_EQ(ds.LoadDS(path, 0), 0);
    ASSERT_EQ(ds.GetWaveformGroupCount(), 2u);
    VDicomWaveformGroup group;
    ASSERT_EQ(ds.GetWaveformGroup(0, &group), 0);
    EXPECT_EQ(group.GetNumberOfChannels(), 12u);
    // 10000 samples at 1000 Hz are ten seconds of recording.
    EXPECT_EQ(group.GetNumberOfSamplesPerChannel(), 10000u);
    EXPECT_EQ(group.GetSamplingFrequency(), 1000);
    EXPECT_STREQ(group.GetMultiplexGroupLabel(), "RHYTHM");
    EXPECT_EQ(group.GetSampleInterpretation(), DICOM_SAMPLE_INTERPRETATION_SS);
    VDicomWaveformChannel *lead = group.GetChannel(0);
    EXPECT_STREQ(lead->GetChannelSource()->pszCodeMeaning, "Lead I (Einthoven)");
    unsigned int present = 0;
    double sensitivity = 0;
    // The outputs after the presence flag may be null when the caller does not need them; the flag
    // itself is required.
    ASSERT_EQ(lead->GetChannelSensitivity(&present, &sensitivity, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sensitivity, 1.25);
    EXPECT_GT(lead->GetAnnotationCount(), 0u);
    EXPECT_STREQ(lead->GetAnnotation(0)->pszUnformattedTextValue, "RITMO SINUSALE");
    // Written again and read back, the group is the same.
    VDicomDS copy;
    // Annotations travel with the group object, so adding the group to an empty data set writes
    // them too, with pairs for its new place there.
    ASSERT_EQ(copy.AddWaveformGroup(&group, 0, -1), 0);
    VDicomWaveformGroup again;
    ASSERT_EQ(copy.GetWaveformGroup(0, &again), 0);
    EXPECT_EQ(Samples(again), Samples(group));
    EXPECT_EQ(again.GetChannel(0)->GetAnnotationCount(), lead->GetAnnotationCount());
}

}  // namespace

// The group and channel model: channels, samples, interpretations and the
// optional attributes, without a data set.
#include <gtest/gtest.h>

#include <cstring>

#include "vdicom/waveform.h"

namespace {

// These tests exercise groups and channels purely in memory, so a failure here points at the model
// and not at reading or writing. The group decides the sample interpretation and the number of
// samples, and its channels hold their values as 32-bit integers cut to fit that interpretation.
// Changes on the group therefore reach into channels that already exist: a new count resizes them
// and a new interpretation converts them. Optional attributes carry a presence flag beside the
// value, and structures passed in must state their size.
tagDICOMCODESEQUENCEITEM Code(const char *value, const char *scheme, const char *meaning) {
    tagDICOMCODESEQUENCEITEM code{};
    code.uStructSize = DICOM_CODE_SEQUENCE_ITEM_SIZE;
    code.pszCodeValue = const_cast<char *>(value);
    code.pszCodingSchemeDesignator = const_cast<char *>(scheme);
    code.pszCodeMeaning = const_cast<char *>(meaning);
    return code;
}

// Each attribute checked after Reset is first given a value other than its default, so a field
// that Reset forgets would show.
TEST(WaveformModel, NewGroupAndReset) {
    VDicomWaveformGroup group;
    EXPECT_EQ(group.GetNumberOfChannels(), 0u);
    EXPECT_EQ(group.GetSampleInterpretation(), DICOM_SAMPLE_INTERPRETATION_SS);
    group.SetSamplingFrequency(500);
    ASSERT_TRUE(group.SetNumberOfSamplesPerChannel(3));
    ASSERT_NE(group.AddChannel(DICOM_WAVEFORM_APPEND), nullptr);
    group.SetWaveformOriginality(DICOM_WAVEFORM_DERIVED);
    // An unknown originality leaves the earlier value in place, so DERIVED is still expected.
    group.SetWaveformOriginality(7);  // ignored
    EXPECT_EQ(group.GetWaveformOriginality(), DICOM_WAVEFORM_DERIVED);
    group.SetTriggerTimeOffset(1, 2.5);
    group.Reset();
    EXPECT_EQ(group.GetNumberOfChannels(), 0u);
    EXPECT_EQ(group.GetNumberOfSamplesPerChannel(), 0u);
    EXPECT_EQ(group.GetSamplingFrequency(), 0.0);
    EXPECT_EQ(group.GetWaveformOriginality(), DICOM_WAVEFORM_ORIGINAL);
    EXPECT_EQ(group.GetTriggerTimeOffset(nullptr), 0u);
}

// Channels are inserted by position and the ones behind them renumbered. Pointers from earlier
// AddChannel calls stay usable: a moves from index 0 to 1 when c goes in front, and back to 0 when
// c is deleted.
TEST(WaveformModel, AddChannelRenumbers) {
    VDicomWaveformGroup group;
    VDicomWaveformChannel *a = group.AddChannel(-1);
    VDicomWaveformChannel *b = group.AddChannel(-1);
    VDicomWaveformChannel *c = group.AddChannel(0);
    EXPECT_EQ(c->GetIndex(), 0u);
    EXPECT_EQ(a->GetIndex(), 1u);
    EXPECT_EQ(b->GetIndex(), 2u);
    EXPECT_EQ(group.GetChannel(0), c);
    // A position past the end appends, so with three channels 99 becomes index 3.
    EXPECT_EQ(group.AddChannel(99)->GetIndex(), 3u);
    // Returns the number of channels left, here 4 - 1 = 3. The call with index 10 below deletes
    // nothing and returns 3 again.
    EXPECT_EQ(group.DeleteChannel(0), 3u);
    EXPECT_EQ(a->GetIndex(), 0u);
    EXPECT_EQ(group.DeleteChannel(10), 3u);
    EXPECT_EQ(group.GetChannel(3), nullptr);
    EXPECT_EQ(a->GetWaveformGroup(), &group);
    EXPECT_EQ(a->GetChannelStatus(), DICOM_CHANNEL_STATUS_OK);
}

TEST(WaveformModel, SamplesPerChannelKeepsAndZeroes) {
    VDicomWaveformGroup group;
    VDicomWaveformChannel *ch = group.AddChannel(-1);
    ASSERT_TRUE(group.SetNumberOfSamplesPerChannel(4));
    const int32_t values[] = {1, 2, 3, 4};
    EXPECT_EQ(ch->SetChannelSamples32(values, 4), 4u);
    // Shrinking to 2 discards the values 3 and 4 for good. Growing back to 4 fills the gap with
    // zeros, so the channel holds 1, 2, 0, 0.
    ASSERT_TRUE(group.SetNumberOfSamplesPerChannel(2));
    ASSERT_TRUE(group.SetNumberOfSamplesPerChannel(4));
    uint32_t n = 0;
    const int32_t *s = ch->GetChannelSamples(&n);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(std::vector<int32_t>(s, s + 4), (std::vector<int32_t>{1, 2, 0, 0}));
    // A channel added later gets zeros; more values than samples are cut.
    VDicomWaveformChannel *late = group.AddChannel(-1);
    const int32_t many[] = {9, 9, 9, 9, 9, 9};
    // The return value is the number of samples stored, not offered: 4 of 6. A null source stores
    // nothing and returns 0.
    EXPECT_EQ(late->SetChannelSamples32(many, 6), 4u);
    EXPECT_EQ(late->SetChannelSamples32(nullptr, 6), 0u);
    ASSERT_TRUE(group.SetNumberOfSamplesPerChannel(0));
    // With no samples there is no array to point at, so the pointer is null and n is set to 0.
    // Callers should go by the count before they read.
    EXPECT_EQ(ch->GetChannelSamples(&n), nullptr);
    EXPECT_EQ(n, 0u);
}

// What each sample setter makes of a source value, per interpretation.
TEST(WaveformModel, SampleSettersConvertByInterpretation) {
    struct Case {
        unsigned short interpretation;
        int32_t from8;   // of byte 0xF0
        int32_t from16;  // of word 0xFFF0
        int32_t from32;  // of 0x12345FF0
    };
    // Values are cut to the low bits and not clamped. 0x12345FF0 keeps 0x5FF0 at 16 bits and 0xF0
    // at 8 bits. The sign is then read by interpretation: 0xF0 is -16 for SB and 240 for UB. A
    // byte stored into SS is sign-extended to -16, while into US it stays 240.
    const Case cases[] = {
        {DICOM_SAMPLE_INTERPRETATION_SS, -16, -16, 0x5FF0},
        {DICOM_SAMPLE_INTERPRETATION_US, 0xF0, 0xFFF0, 0x5FF0},
        {DICOM_SAMPLE_INTERPRETATION_SB, -16, -16, -16},
        {DICOM_SAMPLE_INTERPRETATION_UB, 0xF0, 0xF0, 0xF0},
        {DICOM_SAMPLE_INTERPRETATION_MB, 0xF0, 0xF0, 0xF0},
        {DICOM_SAMPLE_INTERPRETATION_AB, 0xF0, 0xF0, 0xF0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interpretation);
        VDicomWaveformGroup group;
        ASSERT_TRUE(group.SetSampleInterpretation(c.interpretation));
        // The count is set before the channel is added, so the new channel starts with one zero
        // sample that the setters can overwrite.
        ASSERT_TRUE(group.SetNumberOfSamplesPerChannel(1));
        VDicomWaveformChannel *ch = group.AddChannel(-1);
        const unsigned char b = 0xF0;
        const unsigned short w = 0xFFF0;
        const int32_t l = 0x12345FF0;
        ch->SetChannelSamples8(&b, 1);
        EXPECT_EQ(ch->GetChannelSamples(nullptr)[0], c.from8);
        ch->SetChannelSamples16(&w, 1);
        EXPECT_EQ(ch->GetChannelSamples(nullptr)[0], c.from16);
        ch->SetChannelSamples32(&l, 1);
        EXPECT_EQ(ch->GetChannelSamples(nullptr)[0], c.from32);
        // Minimum, maximum and padding are held as one such sample.
        ch->SetChannelMinimumValue(1, -16);
        int32_t v = 0;
        ASSERT_TRUE(ch->GetChannelMinimumValue(&v));
        // As a 32-bit value -16 is 0xFFFFFFF0. It ends as -16 for SS and SB, 0xFFF0 for US and
        // 0xF0 for the unsigned 8-bit kinds.
        EXPECT_EQ(v, c.from16);  // -16 cut like the word 0xFFF0
    }
}

TEST(WaveformModel, InterpretationChanges) {
    struct Case {
        unsigned short from, to;
        bool allowed;
        int32_t sample, converted;
    };
    // Accepted changes keep the bits or widen the sample: SB -3 becomes 0xFFFD in US, and UB 255
    // becomes -1 in SB. Going from 16 to 8 bits is refused even for a 5 that would fit, so the
    // answer depends on the two interpretations and not on the data. The rule is not symmetric: UB
    // to SB is allowed, SB to UB is not.
    const Case cases[] = {
        {DICOM_SAMPLE_INTERPRETATION_SS, DICOM_SAMPLE_INTERPRETATION_US, true, -1, 0xFFFF},
        {DICOM_SAMPLE_INTERPRETATION_US, DICOM_SAMPLE_INTERPRETATION_SS, true, 0xFFFE, -2},
        {DICOM_SAMPLE_INTERPRETATION_SB, DICOM_SAMPLE_INTERPRETATION_SS, true, -3, -3},
        {DICOM_SAMPLE_INTERPRETATION_SB, DICOM_SAMPLE_INTERPRETATION_US, true, -3, 0xFFFD},
        {DICOM_SAMPLE_INTERPRETATION_UB, DICOM_SAMPLE_INTERPRETATION_US, true, 200, 200},
        {DICOM_SAMPLE_INTERPRETATION_UB, DICOM_SAMPLE_INTERPRETATION_SB, true, 255, -1},
        {DICOM_SAMPLE_INTERPRETATION_SS, DICOM_SAMPLE_INTERPRETATION_SB, false, 5, 5},
        {DICOM_SAMPLE_INTERPRETATION_US, DICOM_SAMPLE_INTERPRETATION_UB, false, 5, 5},
        {DICOM_SAMPLE_INTERPRETATION_MB, DICOM_SAMPLE_INTERPRETATION_AB, false, 5, 5},
        {DICOM_SAMPLE_INTERPRETATION_SB, DICOM_SAMPLE_INTERPRETATION_UB, false, 5, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        VDicomWaveformGroup group;
        ASSERT_TRUE(group.SetSampleInterpretation(c.from));
        group.SetNumberOfSamplesPerChannel(1);
        VDicomWaveformChannel *ch = group.AddChannel(-1);
        // The sample is stored under the old interpretation, so there is something to convert when
        // the group changes.
        ch->SetChannelSamples32(&c.sample, 1);
        EXPECT_EQ(group.SetSampleInterpretation(c.to) != 0, c.allowed);
        EXPECT_EQ(group.GetSampleInterpretation(), c.allowed ? c.to : c.from);
        // After a refused change both the interpretation and the sample must be as before, which
        // is why those rows have the same value twice.
        EXPECT_EQ(ch->GetChannelSamples(nullptr)[0], c.converted);
    }
    VDicomWaveformGroup empty;
    // Without channels there are no samples to convert, so a group can go straight from the
    // default SS to AB. A number that is no known interpretation is still refused.
    EXPECT_TRUE(empty.SetSampleInterpretation(DICOM_SAMPLE_INTERPRETATION_AB));
    EXPECT_FALSE(empty.SetSampleInterpretation(6));
}

TEST(WaveformModel, OptionalAttributes) {
    VDicomWaveformGroup group;
    VDicomWaveformChannel *ch = group.AddChannel(-1);
    double d = -1;
    // A new channel already has a time skew of 0, unlike the filter values below, which start out
    // absent.
    EXPECT_TRUE(ch->GetChannelTimeSkew(&d));
    EXPECT_EQ(d, 0.0);
    // The two skews exclude each other: setting one removes the other, in both directions.
    ch->SetChannelSampleSkew(2);
    EXPECT_FALSE(ch->GetChannelTimeSkew(nullptr));
    ch->SetChannelTimeSkew(0.5);
    EXPECT_FALSE(ch->GetChannelSampleSkew(nullptr));
    EXPECT_TRUE(ch->GetChannelTimeSkew(&d));
    EXPECT_EQ(d, 0.5);

    EXPECT_FALSE(ch->GetFilterLowFrequency(nullptr));
    EXPECT_TRUE(ch->SetFilterLowFrequency(1, 0.05));
    EXPECT_TRUE(ch->GetFilterLowFrequency(&d));
    EXPECT_EQ(d, 0.05);
    // A first argument of 0 removes the attribute and the value beside it is not used. The setter
    // still returns true, since removing is a success.
    EXPECT_TRUE(ch->SetFilterLowFrequency(0, 0));
    EXPECT_FALSE(ch->GetFilterLowFrequency(&d));

    EXPECT_TRUE(ch->SetChannelLabel("Lead I"));
    EXPECT_STREQ(ch->GetChannelLabel(), "Lead I");
    // Null removes the label; the getter then returns null and not an empty string.
    EXPECT_TRUE(ch->SetChannelLabel(nullptr));
    EXPECT_EQ(ch->GetChannelLabel(), nullptr);

    EXPECT_TRUE(group.SetMultiplexGroupLabel("RHYTHM"));
    // This label has 17 characters, one more than a DICOM short string (SH) may hold. It is
    // refused whole, not shortened, and the previous label stays.
    EXPECT_FALSE(group.SetMultiplexGroupLabel("SEVENTEEN CHARS.."));
    EXPECT_STREQ(group.GetMultiplexGroupLabel(), "RHYTHM");

    ch->SetChannelStatus(0xFF);
    // Only the low seven bits are status flags, so 0xFF is stored as 0x7F.
    EXPECT_EQ(ch->GetChannelStatus(), 0x7F);

    uint32_t position = 9;
    group.SetTriggerSamplePosition(1, 0);
    EXPECT_TRUE(group.GetTriggerSamplePosition(&position));
    EXPECT_EQ(position, 0u);
}

TEST(WaveformModel, ChannelSource) {
    VDicomWaveformGroup group;
    VDicomWaveformChannel *ch = group.AddChannel(-1);
    // A writable array and not a literal, so the test can change the caller's string after it has
    // been handed over.
    char value[] = "5.6.3-9-1";
    tagDICOMCODESEQUENCEITEM code = Code(value, "SCPECG", "Lead I (Einthoven)");
    EXPECT_EQ(ch->SetChannelSource(&code), 0);
    std::strcpy(value, "changed");  // the channel holds its own copy
    EXPECT_STREQ(ch->GetChannelSource()->pszCodeValue, "5.6.3-9-1");
    EXPECT_STREQ(ch->GetChannelSource()->pszCodeMeaning, "Lead I (Einthoven)");
    EXPECT_EQ(ch->GetChannelSource()->pszCodingSchemeVersion, nullptr);
    // A structure size that does not match is reported as an error before the code is accepted.
    code.uStructSize = 40;
    EXPECT_EQ(ch->SetChannelSource(&code), DICOM_RESULT_BAD_STRUCT_SIZE);
    // Null clears the source. GetChannelSource still returns a structure with its size filled in,
    // so an unset source is recognised by its null code value and not by a null pointer.
    EXPECT_EQ(ch->SetChannelSource(nullptr), 0);
    EXPECT_EQ(ch->GetChannelSource()->pszCodeValue, nullptr);
    EXPECT_EQ(ch->GetChannelSource()->uStructSize, DICOM_CODE_SEQUENCE_ITEM_SIZE);
}

TEST(WaveformModel, SensitivitySetReplacedAndRemoved) {
    VDicomWaveformGroup group;
    VDicomWaveformChannel *ch = group.AddChannel(-1);
    tagDICOMCODESEQUENCEITEM uv = Code("uV", "UCUM", "microvolt");
    tagDICOMCODESEQUENCEITEM mv = Code("mV", "UCUM", "millivolt");
    unsigned int present = 7;
    // Having no sensitivity is not an error: the call returns 0 and reports it through the
    // presence flag.
    EXPECT_EQ(ch->GetChannelSensitivity(&present, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(present, 0u);
    EXPECT_EQ(ch->SetChannelSensitivity(1, 1.25, &uv, 1.0, 0.0), 0);
    // A second sensitivity replaces the first, units included.
    EXPECT_EQ(ch->SetChannelSensitivity(1, 2.5, &mv, 0.9, 3.0), 0);
    tagDICOMCODESEQUENCEITEM units{};
    units.uStructSize = DICOM_CODE_SEQUENCE_ITEM_SIZE;
    double s = 0, c = 0, b = 0;
    EXPECT_EQ(ch->GetChannelSensitivity(&present, &s, &units, &c, &b), 0);
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(s, 2.5);
    EXPECT_EQ(c, 0.9);
    EXPECT_EQ(b, 3.0);
    EXPECT_STREQ(units.pszCodeValue, "mV");
    EXPECT_STREQ(units.pszCodeMeaning, "millivolt");
    // Each bad argument has its own result: a wrong units size, a missing presence flag, and on
    // setting, missing or wrongly sized units.
    units.uStructSize = 1;
    EXPECT_EQ(ch->GetChannelSensitivity(&present, &s, &units, &c, &b), DICOM_RESULT_BAD_STRUCT_SIZE);
    EXPECT_EQ(ch->GetChannelSensitivity(nullptr, &s, nullptr, &c, &b), DICOM_RESULT_NULL_STRUCT);
    EXPECT_EQ(ch->SetChannelSensitivity(1, 1, nullptr, 1, 0), DICOM_RESULT_NULL_STRUCT);
    mv.uStructSize = 3;
    EXPECT_EQ(ch->SetChannelSensitivity(1, 1, &mv, 1, 0), DICOM_RESULT_BAD_STRUCT_SIZE);
    // Removing needs no units, so null is accepted here although it is refused when a sensitivity
    // is set.
    EXPECT_EQ(ch->SetChannelSensitivity(0, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(ch->GetChannelSensitivity(&present, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(present, 0u);
}

// The first half feeds AddAnnotation one bad argument at a time, each step getting further: null,
// size left at 0, neither text nor coded name, then a coded name whose own size is wrong. None of
// these may leave an annotation behind, as the count of 2 later confirms.
TEST(WaveformModel, Annotations) {
    VDicomWaveformGroup group;
    VDicomWaveformChannel *ch = group.AddChannel(-1);
    tagDICOMCODESEQUENCEITEM name = Code("5.10.2.1-3", "SCPECG", "RR Interval");
    tagDICOMCODESEQUENCEITEM bad = name;
    bad.uStructSize = 12;
    char text[] = "RITMO SINUSALE";
    double numbers[] = {982, 3};
    uint32_t positions[] = {10, 20};

    tagDICOMWAVEFORMANNOTATION a{};
    EXPECT_EQ(ch->AddAnnotation(nullptr), DICOM_RESULT_NULL_STRUCT);
    EXPECT_EQ(ch->AddAnnotation(&a), DICOM_RESULT_BAD_STRUCT_SIZE);
    a.uStructSize = DICOM_WAVEFORM_ANNOTATION_SIZE;
    EXPECT_EQ(ch->AddAnnotation(&a), DICOM_RESULT_BAD_PARAMETER);
    a.pCodedName = &bad;
    EXPECT_EQ(ch->AddAnnotation(&a), DICOM_RESULT_BAD_STRUCT_SIZE);

    // Text and coded name: only the text is kept.
    a.pszUnformattedTextValue = text;
    a.pCodedName = &name;
    a.pNumericValue = numbers;
    a.uNumericValueCount = 2;
    a.nTemporalRangeType = DICOM_TEMPORAL_RANGE_SEGMENT;
    a.pReferencedSamplePositions = positions;
    a.uReferencedCount = 2;
    EXPECT_EQ(ch->AddAnnotation(&a), 0);
    // A coded name with numbers and a range type without references.
    a.pszUnformattedTextValue = nullptr;
    // The reference count is still 2, but with no array set there are no references. The range
    // type 9 is then stored as NONE and the call succeeds.
    a.pReferencedSamplePositions = nullptr;
    a.nTemporalRangeType = 9;
    EXPECT_EQ(ch->AddAnnotation(&a), 0);
    ASSERT_EQ(ch->GetAnnotationCount(), 2u);

    const tagDICOMWAVEFORMANNOTATION *first = ch->GetAnnotation(0);
    EXPECT_STREQ(first->pszUnformattedTextValue, "RITMO SINUSALE");
    EXPECT_EQ(first->pCodedName, nullptr);
    // The numeric values go with the coded name, so they are dropped along with it. The range type
    // and sample positions belong to the annotation as a whole and are kept with the text.
    EXPECT_EQ(first->uNumericValueCount, 0u);
    EXPECT_EQ(first->nTemporalRangeType, DICOM_TEMPORAL_RANGE_SEGMENT);
    ASSERT_EQ(first->uReferencedCount, 2u);
    EXPECT_EQ(first->pReferencedSamplePositions[1], 20u);
    const tagDICOMWAVEFORMANNOTATION *second = ch->GetAnnotation(1);
    EXPECT_STREQ(second->pCodedName->pszCodeMeaning, "RR Interval");
    ASSERT_EQ(second->uNumericValueCount, 2u);
    EXPECT_EQ(second->pNumericValue[0], 982);
    EXPECT_EQ(second->nTemporalRangeType, DICOM_TEMPORAL_RANGE_NONE);
    EXPECT_EQ(ch->GetAnnotation(2), nullptr);
    // Returns the number left; an index out of range deletes nothing, so 2 remain. Deleting index
    // 0 moves the second annotation down to it.
    EXPECT_EQ(ch->DeleteAnnotation(5), 2u);
    EXPECT_EQ(ch->DeleteAnnotation(0), 1u);
    EXPECT_STREQ(ch->GetAnnotation(0)->pCodedName->pszCodeValue, "5.10.2.1-3");
}

// Runs through the C functions from creating a group to freeing it. The group is the only handle
// to free, as the channel belongs to it.
TEST(WaveformModel, CInterfaceForwards) {
    VDicomWaveformGroup *group = V_DicomCreateWaveformGroup();
    ASSERT_NE(group, nullptr);
    VDicomWaveformChannel *ch = V_DicomAddChannel(group, -1);
    EXPECT_EQ(V_DicomGetNumberOfChannels(group), 1u);
    EXPECT_EQ(V_DicomGetWaveformGroupOfChannel(ch), group);
    EXPECT_TRUE(V_DicomSetNumberOfSamplesPerChannel(group, 2));
    const unsigned short w[] = {1, 0xFFFF};
    EXPECT_EQ(V_DicomSetChannelSamples16(ch, w, 2), 2u);
    uint32_t n = 0;
    // A new group is SS by default, so the word 0xFFFF reads back as -1.
    EXPECT_EQ(V_DicomGetChannelSamples(ch, &n)[1], -1);
    V_DicomFreeWaveformGroup(group);
    // Freeing null is allowed and does nothing.
    V_DicomFreeWaveformGroup(nullptr);
}

}  // namespace

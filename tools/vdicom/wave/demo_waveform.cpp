// vdicom demo: a two-lead waveform built in memory, written into a data
// set with an annotation, and read back.
#include <cmath>
#include <cstdio>

#include "command.h"
#include "vdicom/waveform.h"

namespace {

// Gives 0 only when both the write and the read-back report 0; a refused sample count, a channel
// that cannot be added or a missing data set ends it early with 1.
int Run() {
    VDicomWaveformGroup group;
    group.SetSampleInterpretation(DICOM_SAMPLE_INTERPRETATION_SS);
    group.SetSamplingFrequency(500);
    group.SetMultiplexGroupLabel("DEMO");
    // The count goes in before the channels and matches the 500 values each of them is given
    // below; zero back means it was refused.
    if (!group.SetNumberOfSamplesPerChannel(500)) return 1;
    char uv[] = "uV", ucum[] = "UCUM", microvolt[] = "microvolt", note[] = "SINE TEST";
    tagDICOMCODESEQUENCEITEM units{};
    units.uStructSize = DICOM_CODE_SEQUENCE_ITEM_SIZE;
    units.pszCodeValue = uv;
    units.pszCodingSchemeDesignator = ucum;
    units.pszCodeMeaning = microvolt;
    for (int k = 0; k < 2; ++k) {
        VDicomWaveformChannel *channel = group.AddChannel(DICOM_WAVEFORM_APPEND);
        if (!channel) return 1;
        channel->SetChannelLabel(k == 0 ? "I" : "II");
        // With these figures a sample of 400 stands for 400 x 2.5 x 1.0 + 0.0 = 1000 uV.
        channel->SetChannelSensitivity(1, 2.5, &units, 1.0, 0.0);
        int32_t samples[500];
        for (int i = 0; i < 500; ++i) samples[i] = int32_t(400 * std::sin(2 * M_PI * (k + 1) * i / 500.0));
        channel->SetChannelSamples32(samples, 500);
        tagDICOMWAVEFORMANNOTATION annotation{};
        annotation.uStructSize = DICOM_WAVEFORM_ANNOTATION_SIZE;
        annotation.pszUnformattedTextValue = note;
        channel->AddAnnotation(&annotation);
    }
    VDicomDS *ds = V_DicomCreateDS(nullptr);
    if (!ds) return 1;
    // The result is kept until the return, so the report below prints even when the write failed.
    const unsigned short added = ds->AddWaveformGroup(&group, 0, DICOM_WAVEFORM_APPEND);
    VDicomWaveformGroup back;
    const unsigned short read = ds->GetWaveformGroup(0, &back);
    std::printf("group \"%s\" written (%u) and read back (%u): %u channels of %u samples at %g Hz\n",
                back.GetMultiplexGroupLabel() ? back.GetMultiplexGroupLabel() : "", unsigned(added), unsigned(read),
                unsigned(back.GetNumberOfChannels()), unsigned(back.GetNumberOfSamplesPerChannel()),
                back.GetSamplingFrequency());
    for (uint32_t k = 0; k < back.GetNumberOfChannels(); ++k) {
        VDicomWaveformChannel *c = back.GetChannel(k);
        uint32_t n = 0;
        const int32_t *s = c->GetChannelSamples(&n);
        // Values past n print as 0, so the pointer of an empty channel is not read.
        std::printf("  channel %s: samples %d %d %d ... ; %u annotation(s), the first \"%s\"\n", c->GetChannelLabel(),
                    n > 0 ? s[0] : 0, n > 1 ? s[1] : 0, n > 2 ? s[2] : 0, unsigned(c->GetAnnotationCount()),
                    c->GetAnnotationCount() ? c->GetAnnotation(0)->pszUnformattedTextValue : "");
    }
    std::printf("  the note on both channels is one Waveform Annotation Sequence item naming channel 0\n");
    V_DicomFreeDS(ds);
    return added == 0 && read == 0 ? 0 : 1;
}

const tool::DemoSection kSection{45, "Waveforms", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);

// The C interface of the waveform classes: each function forwards to the
// method of the same name.
#include <new>

#include "vdicom/waveform.h"

// Gives null when memory for the object cannot be had, rather than letting bad_alloc cross into C;
// nothrow covers that allocation alone, not what a constructor might throw. The group belongs to
// the caller, who gives it back through V_DicomFreeWaveformGroup.
extern "C" VDICOM_API VDicomWaveformGroup *V_DicomCreateWaveformGroup(void) {
    return new (std::nothrow) VDicomWaveformGroup;
}

// Accepts null, as delete does. Otherwise the pointer must come from V_DicomCreateWaveformGroup
// and be passed here once, because new and delete have to pair up.
extern "C" VDICOM_API void V_DicomFreeWaveformGroup(VDicomWaveformGroup *group) {
    delete group;
}

// From here on the object pointer must not be null, since a method is called through it. LoadAudio
// makes the same call itself, so a group needs no reset ahead of V_DicomLoadAudio.
extern "C" VDICOM_API void V_DicomResetWaveformGroup(VDicomWaveformGroup *group) {
    group->Reset();
}

// Bounds the index for V_DicomGetChannel. V_DicomSaveAudio needs the number to be 1 or 2.
extern "C" VDICOM_API uint32_t V_DicomGetNumberOfChannels(VDicomWaveformGroup *group) {
    return group->GetNumberOfChannels();
}

// Counts from 0, so in a two-channel group the second channel is index 1.
extern "C" VDICOM_API VDicomWaveformChannel *V_DicomGetChannel(VDicomWaveformGroup *group, uint32_t index) {
    return group->GetChannel(index);
}

// The index is signed, unlike that of V_DicomGetChannel; pass DICOM_WAVEFORM_APPEND to add after
// the channels already there. Null means the channel could not be added, which LoadAudio reports
// as lack of memory.
extern "C" VDICOM_API VDicomWaveformChannel *V_DicomAddChannel(VDicomWaveformGroup *group, int32_t index) {
    return group->AddChannel(index);
}

extern "C" VDICOM_API uint32_t V_DicomDeleteChannel(VDicomWaveformGroup *group, uint32_t index) {
    return group->DeleteChannel(index);
}

// V_DicomSaveAudio takes this as the length of each channel and leaves zero bytes where a channel
// holds fewer samples.
extern "C" VDICOM_API uint32_t V_DicomGetNumberOfSamplesPerChannel(VDicomWaveformGroup *group) {
    return group->GetNumberOfSamplesPerChannel();
}

// Zero means the count was refused. LoadAudio sets it before it adds channels and samples, an
// order to keep when building a group by hand.
extern "C" VDICOM_API unsigned int V_DicomSetNumberOfSamplesPerChannel(VDicomWaveformGroup *group, uint32_t count) {
    return group->SetNumberOfSamplesPerChannel(count);
}

// The rate is that of one channel, not of all together: 500 samples per channel at 500 Hz last one
// second however many channels there are.
extern "C" VDICOM_API void V_DicomSetSamplingFrequency(VDicomWaveformGroup *group, double frequency) {
    group->SetSamplingFrequency(frequency);
}

// V_DicomSaveAudio keeps just the whole part of this double: 11025.5 goes into the file as 11025.
extern "C" VDICOM_API double V_DicomGetSamplingFrequency(VDicomWaveformGroup *group) {
    return group->GetSamplingFrequency();
}

// LoadAudio stores DICOM_WAVEFORM_ORIGINAL, so a different code has to be set after loading.
extern "C" VDICOM_API void V_DicomSetWaveformOriginality(VDicomWaveformGroup *group, unsigned short code) {
    group->SetWaveformOriginality(code);
}

extern "C" VDICOM_API unsigned short V_DicomGetWaveformOriginality(VDicomWaveformGroup *group) {
    return group->GetWaveformOriginality();
}

extern "C" VDICOM_API unsigned int V_DicomSetMultiplexGroupLabel(VDicomWaveformGroup *group, const char *label) {
    return group->SetMultiplexGroupLabel(label);
}

// Test the pointer for null before printing it, as the demo does for the group it read back.
extern "C" VDICOM_API const char *V_DicomGetMultiplexGroupLabel(VDicomWaveformGroup *group) {
    return group->GetMultiplexGroupLabel();
}

// Decides the format that V_DicomSaveAudio writes: UB gives PCM, AB A-law and MB mu-law, and with
// other codes the save is refused.
extern "C" VDICOM_API unsigned int V_DicomSetSampleInterpretation(VDicomWaveformGroup *group, unsigned short code) {
    return group->SetSampleInterpretation(code);
}

// After a successful V_DicomLoadAudio this is UB, AB or MB; 16-bit PCM also comes out as UB, since
// it is reduced to 8 bits on the way in.
extern "C" VDICOM_API unsigned short V_DicomGetSampleInterpretation(VDicomWaveformGroup *group) {
    return group->GetSampleInterpretation();
}

// The flag and the value travel together: LoadAudio passes 0, 0 where it has no offset to give.
// The other setters with a use argument follow the same pattern.
extern "C" VDICOM_API unsigned int V_DicomSetMultiplexGroupTimeOffset(VDicomWaveformGroup *group, unsigned int use,
                                                                      double value) {
    return group->SetMultiplexGroupTimeOffset(use, value);
}

// The offset comes out through value; the return is not the offset and must not be read as one.
extern "C" VDICOM_API unsigned int V_DicomGetMultiplexGroupTimeOffset(VDicomWaveformGroup *group, double *value) {
    return group->GetMultiplexGroupTimeOffset(value);
}

extern "C" VDICOM_API unsigned int V_DicomSetTriggerTimeOffset(VDicomWaveformGroup *group, unsigned int use,
                                                               double value) {
    return group->SetTriggerTimeOffset(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetTriggerTimeOffset(VDicomWaveformGroup *group, double *value) {
    return group->GetTriggerTimeOffset(value);
}

// A whole number of samples, where V_DicomSetTriggerTimeOffset takes a time as a double. Each has
// its own use flag.
extern "C" VDICOM_API unsigned int V_DicomSetTriggerSamplePosition(VDicomWaveformGroup *group, unsigned int use,
                                                                   uint32_t value) {
    return group->SetTriggerSamplePosition(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetTriggerSamplePosition(VDicomWaveformGroup *group, uint32_t *value) {
    return group->GetTriggerSamplePosition(value);
}

// Signed 32-bit like the values from V_DicomGetChannelSamples, so the two compare directly.
extern "C" VDICOM_API unsigned int V_DicomSetWaveformPaddingValue(VDicomWaveformGroup *group, unsigned int use,
                                                                  int32_t value) {
    return group->SetWaveformPaddingValue(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetWaveformPaddingValue(VDicomWaveformGroup *group, int32_t *value) {
    return group->GetWaveformPaddingValue(value);
}

// The method does not read reserved. A failed load does not bring back what the group held, since
// the reset comes before the file is opened; load into a fresh group if the old one is still
// needed.
extern "C" VDICOM_API unsigned short V_DicomLoadAudio(VDicomWaveformGroup *group, const char *fileName,
                                                      unsigned short reserved) {
    return group->LoadAudio(fileName, reserved);
}

// The method does not read reserved. On a failed save an existing target stays as it was, because
// the new file replaces it only when complete.
extern "C" VDICOM_API unsigned short V_DicomSaveAudio(VDicomWaveformGroup *group, const char *fileName,
                                                      unsigned short reserved) {
    return group->SaveAudio(fileName, reserved);
}

// This makes no new group, so the pointer must not be freed in addition to the one the group was
// created with.
extern "C" VDICOM_API VDicomWaveformGroup *V_DicomGetWaveformGroupOfChannel(VDicomWaveformChannel *channel) {
    return channel->GetWaveformGroup();
}

// Counts from 0; ChannelName adds 1 for display, so index 0 shows as "channel 1".
extern "C" VDICOM_API uint32_t V_DicomGetChannelIndex(VDicomWaveformChannel *channel) {
    return channel->GetIndex();
}

extern "C" VDICOM_API unsigned short V_DicomSetChannelSource(VDicomWaveformChannel *channel,
                                                             const tagDICOMCODESEQUENCEITEM *source) {
    return channel->SetChannelSource(source);
}

// The strings inside may be null or empty; ChannelName tests for both before it uses the meaning
// or the code value.
extern "C" VDICOM_API tagDICOMCODESEQUENCEITEM *V_DicomGetChannelSource(VDicomWaveformChannel *channel) {
    return channel->GetChannelSource();
}

extern "C" VDICOM_API void V_DicomSetChannelStatus(VDicomWaveformChannel *channel, unsigned short flags) {
    channel->SetChannelStatus(flags);
}

extern "C" VDICOM_API unsigned short V_DicomGetChannelStatus(VDicomWaveformChannel *channel) {
    return channel->GetChannelStatus();
}

// Neither skew setter has a use argument, so unlike V_DicomSetChannelOffset they offer no flag to
// say that the value is absent.
extern "C" VDICOM_API unsigned int V_DicomSetChannelTimeSkew(VDicomWaveformChannel *channel, double value) {
    return channel->SetChannelTimeSkew(value);
}

extern "C" VDICOM_API unsigned int V_DicomSetChannelSampleSkew(VDicomWaveformChannel *channel, double value) {
    return channel->SetChannelSampleSkew(value);
}

extern "C" VDICOM_API unsigned int V_DicomGetChannelTimeSkew(VDicomWaveformChannel *channel, double *value) {
    return channel->GetChannelTimeSkew(value);
}

extern "C" VDICOM_API unsigned int V_DicomGetChannelSampleSkew(VDicomWaveformChannel *channel, double *value) {
    return channel->GetChannelSampleSkew(value);
}

extern "C" VDICOM_API unsigned int V_DicomSetChannelLabel(VDicomWaveformChannel *channel, const char *label) {
    return channel->SetChannelLabel(label);
}

// May be null or empty; ChannelName then falls back on the channel's source and last on its index.
extern "C" VDICOM_API const char *V_DicomGetChannelLabel(VDicomWaveformChannel *channel) {
    return channel->GetChannelLabel();
}

extern "C" VDICOM_API unsigned int V_DicomSetChannelOffset(VDicomWaveformChannel *channel, unsigned int use,
                                                           double value) {
    return channel->SetChannelOffset(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetChannelOffset(VDicomWaveformChannel *channel, double *value) {
    return channel->GetChannelOffset(value);
}

// Not the same as V_DicomGetChannelIndex: this signed number is chosen by the caller, while the
// index is the channel's place in the group.
extern "C" VDICOM_API unsigned int V_DicomSetWaveformChannelNumber(VDicomWaveformChannel *channel, unsigned int use,
                                                                   int32_t value) {
    return channel->SetWaveformChannelNumber(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetWaveformChannelNumber(VDicomWaveformChannel *channel, int32_t *value) {
    return channel->GetWaveformChannelNumber(value);
}

extern "C" VDICOM_API unsigned int V_DicomSetFilterLowFrequency(VDicomWaveformChannel *channel, unsigned int use,
                                                                double value) {
    return channel->SetFilterLowFrequency(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetFilterLowFrequency(VDicomWaveformChannel *channel, double *value) {
    return channel->GetFilterLowFrequency(value);
}

extern "C" VDICOM_API unsigned int V_DicomSetFilterHighFrequency(VDicomWaveformChannel *channel, unsigned int use,
                                                                 double value) {
    return channel->SetFilterHighFrequency(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetFilterHighFrequency(VDicomWaveformChannel *channel, double *value) {
    return channel->GetFilterHighFrequency(value);
}

// Frequency and bandwidth of the notch go in through separate calls, each with its own use flag,
// so setting one does not set the other.
extern "C" VDICOM_API unsigned int V_DicomSetNotchFilterFrequency(VDicomWaveformChannel *channel, unsigned int use,
                                                                  double value) {
    return channel->SetNotchFilterFrequency(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetNotchFilterFrequency(VDicomWaveformChannel *channel, double *value) {
    return channel->GetNotchFilterFrequency(value);
}

extern "C" VDICOM_API unsigned int V_DicomSetNotchFilterBandwidth(VDicomWaveformChannel *channel, unsigned int use,
                                                                  double value) {
    return channel->SetNotchFilterBandwidth(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetNotchFilterBandwidth(VDicomWaveformChannel *channel, double *value) {
    return channel->GetNotchFilterBandwidth(value);
}

// In raw sample units, as is the maximum: a bound of 400 is compared with the stored sample, not
// with the 1000 uV it may stand for.
extern "C" VDICOM_API unsigned int V_DicomSetChannelMinimumValue(VDicomWaveformChannel *channel, unsigned int use,
                                                                 int32_t value) {
    return channel->SetChannelMinimumValue(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetChannelMinimumValue(VDicomWaveformChannel *channel, int32_t *value) {
    return channel->GetChannelMinimumValue(value);
}

extern "C" VDICOM_API unsigned int V_DicomSetChannelMaximumValue(VDicomWaveformChannel *channel, unsigned int use,
                                                                 int32_t value) {
    return channel->SetChannelMaximumValue(use, value);
}

extern "C" VDICOM_API unsigned int V_DicomGetChannelMaximumValue(VDicomWaveformChannel *channel, int32_t *value) {
    return channel->GetChannelMaximumValue(value);
}

// One use flag covers all four values. Fill units->uStructSize before the call, as the demo does.
extern "C" VDICOM_API unsigned short V_DicomSetChannelSensitivity(VDicomWaveformChannel *channel, unsigned int use,
                                                                  double sensitivity,
                                                                  const tagDICOMCODESEQUENCEITEM *units,
                                                                  double correction, double baseline) {
    return channel->SetChannelSensitivity(use, sensitivity, units, correction, baseline);
}

// There are two answers: the returned code, 0 for success, and *present, which can be 0 even then.
// Use the other outputs only when both agree, as ChannelScale does. Null may be passed for a
// value, units, correction or baseline that is not wanted; set units->uStructSize first when units
// are.
extern "C" VDICOM_API unsigned short V_DicomGetChannelSensitivity(VDicomWaveformChannel *channel, unsigned int *present,
                                                                  double *sensitivity, tagDICOMCODESEQUENCEITEM *units,
                                                                  double *correction, double *baseline) {
    return channel->GetChannelSensitivity(present, sensitivity, units, correction, baseline);
}

// Returns a sample count; LoadAudio treats a result that differs from count as a failure.
extern "C" VDICOM_API uint32_t V_DicomSetChannelSamples8(VDicomWaveformChannel *channel, const unsigned char *samples,
                                                         uint32_t count) {
    return channel->SetChannelSamples8(samples, count);
}

extern "C" VDICOM_API uint32_t V_DicomSetChannelSamples16(VDicomWaveformChannel *channel, const unsigned short *samples,
                                                          uint32_t count) {
    return channel->SetChannelSamples16(samples, count);
}

// The three setters take different element widths, but V_DicomGetChannelSamples gives int32_t
// values whichever was used.
extern "C" VDICOM_API uint32_t V_DicomSetChannelSamples32(VDicomWaveformChannel *channel, const int32_t *samples,
                                                          uint32_t count) {
    return channel->SetChannelSamples32(samples, count);
}

// Loop up to *count rather than the group's samples per channel: SaveAudio checks both, as a
// channel may hold fewer.
extern "C" VDICOM_API int32_t *V_DicomGetChannelSamples(VDicomWaveformChannel *channel, uint32_t *count) {
    return channel->GetChannelSamples(count);
}

// Start from a zeroed struct and set uStructSize, as the demo does, so that members left out are
// null rather than stray pointers.
extern "C" VDICOM_API unsigned short V_DicomAddAnnotation(VDicomWaveformChannel *channel,
                                                          const tagDICOMWAVEFORMANNOTATION *annotation) {
    return channel->AddAnnotation(annotation);
}

extern "C" VDICOM_API uint32_t V_DicomGetAnnotationCount(VDicomWaveformChannel *channel) {
    return channel->GetAnnotationCount();
}

// Check V_DicomGetAnnotationCount first: the demo asks for index 0 only when the count is not
// zero.
extern "C" VDICOM_API tagDICOMWAVEFORMANNOTATION *V_DicomGetAnnotation(VDicomWaveformChannel *channel, uint32_t index) {
    return channel->GetAnnotation(index);
}

extern "C" VDICOM_API uint32_t V_DicomDeleteAnnotation(VDicomWaveformChannel *channel, uint32_t index) {
    return channel->DeleteAnnotation(index);
}

// Zero is an ordinary answer, which GroupFile::Open reports as a file with no Waveform Sequence.
extern "C" VDICOM_API uint32_t V_DicomGetWaveformGroupCount(VDicomDS *ds) {
    return ds->GetWaveformGroupCount();
}

// The caller supplies the group to be filled and stays its owner; index counts from 0, and 0 back
// means success.
extern "C" VDICOM_API unsigned short V_DicomGetWaveformGroup(VDicomDS *ds, uint32_t index, VDicomWaveformGroup *group) {
    return ds->GetWaveformGroup(index, group);
}

// Mind the argument order: reserved comes before index here but after it in
// V_DicomDeleteWaveformGroup. Both are integers, so swapping them would still compile.
extern "C" VDICOM_API unsigned short V_DicomAddWaveformGroup(VDicomDS *ds, VDicomWaveformGroup *group,
                                                             unsigned short reserved, int32_t index) {
    return ds->AddWaveformGroup(group, reserved, index);
}

// The index is unsigned and names an existing group, counted from 0, so DICOM_WAVEFORM_APPEND has
// no use here.
extern "C" VDICOM_API unsigned short V_DicomDeleteWaveformGroup(VDicomDS *ds, uint32_t index, unsigned short reserved) {
    return ds->DeleteWaveformGroup(index, reserved);
}

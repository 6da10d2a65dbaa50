// libFuzzer target over the waveform readers, with an input taken two
// ways. As a WAVE file: LoadAudio must not read out of bounds, and a group
// it loads must save and load again to the same samples. As a data set:
// every Waveform Sequence item that reads as a group must write into a new
// set and read back to the same channels and samples.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vdicom/waveform.h"

namespace {

const std::string &Folder() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/vdicom-wavefuzz-XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

std::vector<std::vector<int32_t>> Samples(VDicomWaveformGroup &g) {
    std::vector<std::vector<int32_t>> out;
    for (uint32_t k = 0; k < g.GetNumberOfChannels(); ++k) {
        uint32_t n = 0;
        const int32_t *s = g.GetChannel(k)->GetChannelSamples(&n);
        out.emplace_back(s, s + n);
    }
    return out;
}

void AsWave(const uint8_t *data, size_t size) {
    const std::string in = Folder() + "/in.wav", out = Folder() + "/out.wav";
    int fd = ::open(in.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, data, size) == ssize_t(size);
    ::close(fd);
    if (!written) return;
    VDicomWaveformGroup group;
    if (group.LoadAudio(in.c_str(), 0) != DICOM_RESULT_SUCCESS) return;
    if (group.SaveAudio(out.c_str(), 0) != DICOM_RESULT_SUCCESS) __builtin_trap();
    VDicomWaveformGroup back;
    if (back.LoadAudio(out.c_str(), 0) != DICOM_RESULT_SUCCESS || Samples(back) != Samples(group))
        __builtin_trap();
}

void AsDataSet(const uint8_t *data, size_t size) {
    static VDicomDS ds;
    std::vector<unsigned char> copy(data, data + size);
    if (ds.LoadDSMemory(copy.data(), uint32_t(copy.size()), 0) != DICOM_RESULT_SUCCESS) return;
    const uint32_t count = ds.GetWaveformGroupCount();
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        VDicomWaveformGroup group;
        if (ds.GetWaveformGroup(i, &group) != DICOM_RESULT_SUCCESS) continue;
        VDicomDS written;
        if (written.AddWaveformGroup(&group, 0, DICOM_WAVEFORM_APPEND) != DICOM_RESULT_SUCCESS) continue;
        VDicomWaveformGroup back;
        if (written.GetWaveformGroup(0, &back) != DICOM_RESULT_SUCCESS || Samples(back) != Samples(group) ||
            back.GetSampleInterpretation() != group.GetSampleInterpretation())
            __builtin_trap();
    }
    ds.ResetDS();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1u << 18) return 0;
    AsWave(data, size);
    AsDataSet(data, size);
    return 0;
}

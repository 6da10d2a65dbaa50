// RIFF WAVE audio in and out of a multiplex group: PCM, A-law and mu-law,
// one or two channels, held as 8-bit samples (the sample interpretations
// UB, AB and MB of the Basic Voice Audio Waveform, PS3.3 A.34.2.4).
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/os/tempfile.h"
#include "platform/riff/riff.h"
#include "waveform/model.h"

using vdicom::riff::Chunk;
using vdicom::riff::FourCC;

namespace {

constexpr uint16_t kFormatPCM = 1;
constexpr uint16_t kFormatALaw = 6;
constexpr uint16_t kFormatMuLaw = 7;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// The tail that every KSDATAFORMAT_SUBTYPE GUID of a plain format tag
// shares; its first two bytes are the tag.
constexpr uint8_t kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: 40 1F
// reads as 0x1F40 = 8000.
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
// The upper half is widened before the shift, which keeps bit 31 out of signed arithmetic.
uint32_t Le32(const uint8_t *p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }
void Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}

struct Format {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
};

// The format record: 16 bytes for PCM as most writers make it, 18 and more
// with an extension; WAVE_FORMAT_EXTENSIBLE names the real tag in its
// subformat GUID.
unsigned short ReadFormat(vdicom::riff::Reader &reader, const Chunk &chunk, Format &format) {
    uint8_t record[40] = {};
    if (chunk.size < 16) return DICOM_RESULT_READ_FAILED;
    // A longer record is cut at 40 bytes; the bytes that a shorter one lacks stay zero.
    const size_t wanted = chunk.size < sizeof record ? chunk.size : sizeof record;
    if (reader.Read(record, wanted) != wanted) return DICOM_RESULT_READ_FAILED;
    format.tag = Le16(record);
    format.channels = Le16(record + 2);
    format.rate = Le32(record + 4);
    format.bits = Le16(record + 14);
    if (format.tag == kFormatExtensible) {
        if (wanted < 40 || Le16(record + 16) < 22) return DICOM_RESULT_READ_FAILED;
        if (std::memcmp(record + 26, kSubformatTail, sizeof kSubformatTail) != 0) return DICOM_RESULT_BAD_FORMAT;
        format.tag = Le16(record + 24);
    }
    return DICOM_RESULT_SUCCESS;
}

// Maps signed 16-bit samples to unsigned 8-bit ones and keeps the high byte: -32768 gives 0, -1
// gives 127, 0 gives 128 and 32767 gives 255.
uint8_t Reduce16(const uint8_t *p) { return uint8_t((uint32_t(Le16(p)) + 32768u) % 65536u / 256u); }

// Fills a group that LoadAudio has just reset. The whole data chunk is read before the group is
// touched, so a bad header or a short file leaves it as Reset did; a failure while channels are
// added leaves it partly filled.
unsigned short Load(VDicomWaveformGroup &group, const char *fileName) {
    vdicom::riff::Reader reader;
    if (!reader.Open(fileName)) return DICOM_RESULT_OPEN_FAILED;
    Chunk riff;
    if (!reader.Descend(riff, nullptr, 0) || riff.id != FourCC("RIFF") || riff.form != FourCC("WAVE"))
        return DICOM_RESULT_READ_FAILED;
    // Chunks are looked for from the start of the form each time: the
    // order of "fmt " and "data" is not relied on, and chunks such as
    // "LIST" and "fact" are passed over.
    Chunk fmt;
    Format format;
    if (!reader.Seek(riff.dataStart) || !reader.Descend(fmt, &riff, FourCC("fmt "))) return DICOM_RESULT_READ_FAILED;
    if (unsigned short rc = ReadFormat(reader, fmt, format)) return rc;
    Chunk data;
    if (!reader.Seek(riff.dataStart) || !reader.Descend(data, &riff, FourCC("data")) || data.size == 0)
        return DICOM_RESULT_READ_FAILED;

    unsigned short interpretation;
    switch (format.tag) {
    case kFormatPCM: interpretation = DICOM_SAMPLE_INTERPRETATION_UB; break;
    case kFormatALaw: interpretation = DICOM_SAMPLE_INTERPRETATION_AB; break;
    case kFormatMuLaw: interpretation = DICOM_SAMPLE_INTERPRETATION_MB; break;
    default: return DICOM_RESULT_BAD_FORMAT;
    }
    if (format.channels == 0 || format.channels > 2) return DICOM_RESULT_BAD_FORMAT;
    // 16 bits are taken for PCM alone; A-law and mu-law must have 8, and 24-bit PCM is refused.
    const bool wide = format.tag == kFormatPCM && format.bits == 16;
    if (format.bits != 8 && !wide) return DICOM_RESULT_READ_FAILED;

    std::vector<uint8_t> bytes;
    try {
        bytes.resize(data.size);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    if (reader.Read(bytes.data(), bytes.size()) != bytes.size()) return DICOM_RESULT_READ_FAILED;
    reader.Close();

    const uint32_t frame = format.channels * (wide ? 2u : 1u);
    // A trailing part of a frame is dropped: 1003 bytes of 16-bit stereo give 250 frames of 4
    // bytes.
    const uint32_t samples = data.size / frame;
    if (samples == 0) return DICOM_RESULT_READ_FAILED;
    if (!group.SetNumberOfSamplesPerChannel(samples)) return DICOM_RESULT_READ_FAILED;
    group.SetSamplingFrequency(format.rate);
    // The format and data chunks read here supply none of these four values, so each goes in with
    // a zero use flag.
    group.SetMultiplexGroupTimeOffset(0, 0);
    group.SetTriggerTimeOffset(0, 0);
    group.SetTriggerSamplePosition(0, 0);
    group.SetWaveformPaddingValue(0, 0);
    group.SetWaveformOriginality(DICOM_WAVEFORM_ORIGINAL);
    group.SetSampleInterpretation(interpretation);

    // One buffer serves each channel in turn, so SetChannelSamples8 must be done with it on
    // return.
    std::vector<uint8_t> channelBytes;
    try {
        channelBytes.resize(samples);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    for (uint32_t k = 0; k < format.channels; ++k) {
        VDicomWaveformChannel *channel = group.AddChannel(DICOM_WAVEFORM_APPEND);
        if (!channel) return DICOM_RESULT_NO_MEMORY;
        for (uint32_t s = 0; s < samples; ++s) {
            // In 16-bit stereo, sample 3 of the second channel starts at byte 3 x 4 + 1 x 2 = 14.
            const uint8_t *p = bytes.data() + size_t(s) * frame + k * (wide ? 2 : 1);
            channelBytes[s] = wide ? Reduce16(p) : *p;
        }
        if (channel->SetChannelSamples8(channelBytes.data(), samples) != samples) return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

// A replaced file keeps its permission bits; when stat fails, for whatever reason, the new one
// gets 0644. fchmod applies the mode as it is, without the umask.
mode_t NewFileMode(const char *target) {
    struct stat st;
    if (::stat(target, &st) == 0) return st.st_mode & 07777;
    return 0644;
}

}  // namespace

unsigned short VDicomWaveformGroup::LoadAudio(const char *fileName, unsigned short) {
    // Runs before the name is checked, so even a call with a null name resets the group.
    Reset();
    if (!fileName || !*fileName) return DICOM_RESULT_BAD_PARAMETER;
    try {
        return Load(*this, fileName);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
}

// Interleaves the channels in memory, writes them to a temporary file and renames that over
// fileName, so an existing target changes only at the last step.
unsigned short VDicomWaveformGroup::SaveAudio(const char *fileName, unsigned short) {
    if (!fileName || !*fileName) return DICOM_RESULT_BAD_PARAMETER;
    const uint32_t channels = GetNumberOfChannels();
    const unsigned short interpretation = GetSampleInterpretation();
    uint16_t tag;
    switch (interpretation) {
    case DICOM_SAMPLE_INTERPRETATION_UB: tag = kFormatPCM; break;
    case DICOM_SAMPLE_INTERPRETATION_AB: tag = kFormatALaw; break;
    case DICOM_SAMPLE_INTERPRETATION_MB: tag = kFormatMuLaw; break;
    default: return DICOM_RESULT_BAD_PARAMETER;
    }
    if (channels < 1 || channels > 2) return DICOM_RESULT_BAD_PARAMETER;
    const uint64_t samples = GetNumberOfSamplesPerChannel();
    const uint64_t dataSize = samples * channels;
    // The product is taken in 64 bits so that it cannot wrap. The limit leaves room for the
    // headers and the other chunks, about 50 bytes, within the 32-bit RIFF size.
    if (dataSize > 0xFFFFFF00ull) return DICOM_RESULT_BAD_PARAMETER;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(dataSize));
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    for (uint32_t k = 0; k < channels; ++k) {
        uint32_t count = 0;
        const int32_t *s = GetChannel(k)->GetChannelSamples(&count);
        // Frame 3 of a stereo group puts its second channel at byte 3 x 2 + 1 = 7. Where a channel
        // holds fewer samples than the group states, the bytes stay zero from resize; only the low
        // 8 bits of a sample are kept.
        for (uint64_t i = 0; i < samples && i < count; ++i) bytes[size_t(i * channels + k)] = uint8_t(s[i]);
    }

    // The WAV is written beside the target and renamed over it when
    // complete: a failed export leaves no half-written file.
    char temp[4096];
    const int fd = vdicom::os::CreateSiblingTempFile(fileName, temp, sizeof temp);
    if (fd < 0) return DICOM_RESULT_OPEN_FAILED;
    if (::fchmod(fd, NewFileMode(fileName)) != 0) {
        ::close(fd);
        ::unlink(temp);
        return DICOM_RESULT_OPEN_FAILED;
    }
    vdicom::riff::Writer writer;
    // Once Open succeeds, the descriptor is closed through the writer; it is closed by hand only
    // when Open fails.
    if (!writer.Open(fd)) {
        ::close(fd);
        ::unlink(temp);
        return DICOM_RESULT_OPEN_FAILED;
    }
    const uint32_t rate = uint32_t(GetSamplingFrequency());
    uint8_t format[18];
    Put16(format, tag);
    Put16(format + 2, uint16_t(channels));
    Put32(format + 4, rate);
    // With 8-bit samples a frame has as many bytes as there are channels: 8000 Hz stereo gives
    // 16000 bytes a second and a block size of 2.
    Put32(format + 8, rate * channels);
    Put16(format + 12, uint16_t(channels));
    Put16(format + 14, 8);
    Put16(format + 16, 0);
    Chunk riff, fmt, fact, data;
    bool ok = writer.CreateChunk(riff, FourCC("RIFF"), FourCC("WAVE")) && writer.CreateChunk(fmt, FourCC("fmt ")) &&
              writer.Write(format, sizeof format) && writer.Ascend(fmt);
    // Formats other than PCM carry their length in frames in a "fact"
    // chunk (RIFF WAVE, Multimedia Programming Interface 1991).
    if (ok && tag != kFormatPCM) {
        uint8_t frames[4];
        // Frames, not bytes: 100 samples in each of two channels give 100 here and 200 bytes of
        // data.
        Put32(frames, uint32_t(samples));
        ok = writer.CreateChunk(fact, FourCC("fact")) && writer.Write(frames, 4) && writer.Ascend(fact);
    }
    ok = ok && writer.CreateChunk(data, FourCC("data")) && writer.Write(bytes.data(), bytes.size()) &&
         writer.Ascend(data) && writer.Ascend(riff);
    // Close stands first in the expression so that it runs even after a failed write, and its own
    // failure counts too. The rename waits for it, so the target is replaced only by a file that
    // closed without error.
    ok = writer.Close() && ok;
    if (ok && ::rename(temp, fileName) != 0) ok = false;
    if (!ok) {
        ::unlink(temp);
        return DICOM_RESULT_WRITE_FAILED;
    }
    return DICOM_RESULT_SUCCESS;
}

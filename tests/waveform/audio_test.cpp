// RIFF chunks and WAVE audio in and out of a multiplex group.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/riff/riff.h"
#include "vdicom/waveform.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every test that writes files makes its own, so names such as out.wav in one test cannot meet
// those of another.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/vdicom-audio-XXXXXX";
        const char *made = mkdtemp(pattern);
        m_path = made ? made : "/tmp";
    }
    ~Folder() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }
    // Counts with ls -A, which also lists names that start with a dot, so a hidden temporary file
    // left by a save would be noticed. Gives 0 when the number cannot be read.
    size_t Count() const {
        size_t n = 0;
        std::string command = "ls -A '" + m_path + "' | wc -l";
        if (FILE *p = popen(command.c_str(), "r")) {
            if (std::fscanf(p, "%zu", &n) != 1) n = 0;
            pclose(p);
        }
        return n;
    }

private:
    std::string m_path;
};

// Low byte first, as RIFF stores numbers: 0x1234 becomes 34 12. Put32 builds on it, low half
// first.
void Put16(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Copies exactly four characters, so shorter names need trailing blanks, as in "fmt ".
void PutId(Bytes &b, const char *id) { b.insert(b.end(), id, id + 4); }

// Builds a chunk by hand, apart from the library's writer. Odd data gets a pad byte that the size
// does not count: 3 bytes of data give size 3 and 12 bytes in all. A size of 0 or more replaces
// the true one, to make headers that do not match their data.
Bytes Chunk(const char *id, const Bytes &data, int64_t size = -1) {
    Bytes b;
    PutId(b, id);
    // The parameter is 64 bits wide so that 0xFFFFFFFF is a size of its own and not the -1 that
    // asks for the true size.
    Put32(b, size < 0 ? uint32_t(data.size()) : uint32_t(size));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2) b.push_back(0);
    return b;
}

// The fields take 16 bytes; a larger size adds zeros, so 18 gives an extension length of 0. For 2
// channels, 44100 Hz and 16 bits the byte rate is 176400 and the frame size 4.
Bytes Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16) {
    Bytes f;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * channels * bits / 8);
    Put16(f, uint16_t(channels * bits / 8));
    Put16(f, bits);
    while (f.size() < size) f.push_back(0);
    return f;
}

Bytes Extensible(uint16_t subformat, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes f = Format(0xFFFE, channels, rate, bits, 16);
    // Bytes that follow this field: 2 for the bits, 4 for the speaker mask, 2 for the subformat
    // and 14 for the tail, 22 together, which makes the format 40 bytes long.
    Put16(f, 22);
    Put16(f, bits);
    // Speaker mask: 3 is front left and front right, 4 is front center.
    Put32(f, channels == 2 ? 3 : 4);
    Put16(f, subformat);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.insert(f.end(), tail, tail + 14);
    return f;
}

// riffSize changes only the outer size; the chunks inside keep theirs. By default it is 4 for
// "WAVE" plus all chunks with their pad bytes.
Bytes Wave(const std::vector<Bytes> &chunks, int64_t riffSize = -1) {
    Bytes body;
    PutId(body, "WAVE");
    for (const Bytes &c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Chunk("RIFF", body, riffSize);
}

void Write(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the samples out, so the result does not depend on the group afterwards. The channel must
// exist, since GetChannel's result is used unchecked.
std::vector<int32_t> SamplesOf(VDicomWaveformGroup &g, uint32_t k) {
    uint32_t n = 0;
    const int32_t *s = g.GetChannel(k)->GetChannelSamples(&n);
    return std::vector<int32_t>(s, s + n);
}

TEST(Riff, OddChunksArePaddedAndSizesPatched) {
    Folder dir;
    const std::string path = dir / "chunks.riff";
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    vdicom::riff::Writer writer;
    ASSERT_TRUE(writer.Open(fd));
    vdicom::riff::Chunk riff, odd, even;
    using vdicom::riff::FourCC;
    ASSERT_TRUE(writer.CreateChunk(riff, FourCC("RIFF"), FourCC("TEST")));
    ASSERT_TRUE(writer.CreateChunk(odd, FourCC("odd ")));
    ASSERT_TRUE(writer.Write("abc", 3));
    // Ends the chunk at 3 bytes. The pad byte goes into the file but not into the size, which is
    // checked below.
    ASSERT_TRUE(writer.Ascend(odd));
    ASSERT_TRUE(writer.CreateChunk(even, FourCC("even")));
    ASSERT_TRUE(writer.Write("wxyz", 4));
    ASSERT_TRUE(writer.Ascend(even));
    // The inner chunks are closed before the outer one, whose size has to cover them both.
    ASSERT_TRUE(writer.Ascend(riff));
    ASSERT_TRUE(writer.Close());
    // The expected bytes come from the helpers above, so an error in the writer cannot hide in
    // both sides of the comparison.
    const Bytes expected = Chunk("RIFF", [] {
        Bytes b;
        PutId(b, "TEST");
        Bytes o = Chunk("odd ", {'a', 'b', 'c'}), e = Chunk("even", {'w', 'x', 'y', 'z'});
        b.insert(b.end(), o.begin(), o.end());
        b.insert(b.end(), e.begin(), e.end());
        return b;
    }());
    EXPECT_EQ(Read(path), expected);
    EXPECT_EQ(odd.size, 3u);
    // A chunk's own 8-byte header is not part of its size: 8 + 4 + 12 + 12 makes 36 bytes in the
    // file, so the size is 28.
    EXPECT_EQ(riff.size, expected.size() - 8);

    vdicom::riff::Reader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    vdicom::riff::Chunk top, found;
    // With no parent and no id to look for, this takes the first chunk of the file.
    ASSERT_TRUE(reader.Descend(top, nullptr, 0));
    EXPECT_EQ(top.form, FourCC("TEST"));
    // The reader passes the odd chunk and its pad byte to find the next.
    ASSERT_TRUE(reader.Descend(found, &top, FourCC("even")));
    char text[4];
    ASSERT_EQ(reader.Read(text, 4), 4u);
    EXPECT_EQ(std::string(text, 4), "wxyz");
    // The search only runs forward. The odd chunk lies before the current position, so it is found
    // only after seeking back to the start of the parent's data.
    EXPECT_FALSE(reader.Descend(found, &top, FourCC("odd ")));
    ASSERT_TRUE(reader.Seek(top.dataStart));
    ASSERT_TRUE(reader.Descend(found, &top, FourCC("odd ")));
    EXPECT_EQ(found.size, 3u);
}

TEST(Audio, MonoPCM8) {
    Folder dir;
    Bytes samples(1000);
    // Wraps at 256 and so covers the byte range. Unsigned 8-bit data must come back unchanged.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7);
    Write(dir / "mono.wav", Wave({Chunk("fmt ", Format(1, 1, 8000, 8)), Chunk("data", samples)}));
    VDicomWaveformGroup g;
    ASSERT_EQ(g.LoadAudio((dir / "mono.wav").c_str(), 0), 0);
    EXPECT_EQ(g.GetNumberOfChannels(), 1u);
    EXPECT_EQ(g.GetNumberOfSamplesPerChannel(), 1000u);
    EXPECT_EQ(g.GetSamplingFrequency(), 8000);
    EXPECT_EQ(g.GetSampleInterpretation(), DICOM_SAMPLE_INTERPRETATION_UB);
    EXPECT_EQ(SamplesOf(g, 0), std::vector<int32_t>(samples.begin(), samples.end()));
}

TEST(Audio, StereoPCM16ReducedToEightBits) {
    Folder dir;
    Bytes data;
    for (int i = 0; i < 1000; ++i) {
        // Sixteen signed bits become eight unsigned ones by adding 32768 and dropping the low
        // byte: -32768 gives 0, 0 gives 128, 32767 gives 255, and 256 gives 33024 / 256 = 129.
        const int16_t left[] = {-32768, 0, 32767, 256};
        Put16(data, uint16_t(left[i % 4]));
        // The right channel differs from the left in the first frame, 255 against 0, so swapped
        // channels would show.
        Put16(data, uint16_t(i % 4 == 0 ? 32767 : -32768));
    }
    // 1000 frames of 2 channels with 2 bytes each.
    ASSERT_EQ(data.size(), 4000u);
    // The LIST chunk stands before the format, so the loader has to look past it.
    Write(dir / "stereo.wav", Wave({Chunk("LIST", {'I', 'N', 'F', 'O'}), Chunk("fmt ", Format(1, 2, 44100, 16, 18)),
                                   Chunk("data", data)}));
    VDicomWaveformGroup g;
    ASSERT_EQ(g.LoadAudio((dir / "stereo.wav").c_str(), 0), 0);
    ASSERT_EQ(g.GetNumberOfChannels(), 2u);
    EXPECT_EQ(g.GetNumberOfSamplesPerChannel(), 1000u);
    const std::vector<int32_t> left = SamplesOf(g, 0), right = SamplesOf(g, 1);
    EXPECT_EQ(std::vector<int32_t>(left.begin(), left.begin() + 4), (std::vector<int32_t>{0, 128, 255, 129}));
    EXPECT_EQ(std::vector<int32_t>(right.begin(), right.begin() + 2), (std::vector<int32_t>{255, 0}));
}

// What LoadAudio makes of files that are no sound WAVE file, or that hold
// what a group cannot take.
TEST(Audio, LoadRefusesBrokenFiles) {
    const Bytes pcm = Format(1, 1, 8000, 8);
    const Bytes data = Chunk("data", {1, 2, 3});
    // A refused file must also leave the group without samples, hence the 0 beside every error.
    struct Case {
        const char *name;
        Bytes file;
        unsigned short result;
        uint32_t samples;
    };
    Bytes shortHeader = Wave({Chunk("fmt ", pcm), data});
    // Cuts the file inside the 12 bytes that hold RIFF, its size and WAVE.
    shortHeader.resize(10);
    Bytes truncated = Wave({Chunk("fmt ", pcm), Chunk("data", Bytes(100, 5))});
    // The data chunk still claims 100 bytes while only 50 are left.
    truncated.resize(truncated.size() - 50);
    // Two kinds of refusal: BAD_FORMAT for a float encoding or a channel count of 0 or 3,
    // READ_FAILED for damaged or missing chunks and for 24 or 0 bits per sample. The order of fmt
    // and data does not matter, and extra chunks are passed over.
    const Case cases[] = {
        {"sound file", Wave({Chunk("fmt ", pcm), data}), 0, 3},
        {"odd data size with pad byte", Wave({Chunk("fmt ", pcm), Chunk("data", {9, 8, 7, 6, 5})}), 0, 5},
        {"fact and LIST skipped", Wave({Chunk("fmt ", pcm), Chunk("fact", {3, 0, 0, 0}), Chunk("LIST", {'I', 'N', 'F', 'O'}), data}), 0, 3},
        {"fmt after data", Wave({data, Chunk("fmt ", pcm)}), 0, 3},
        {"18-byte fmt", Wave({Chunk("fmt ", Format(1, 1, 8000, 8, 18)), data}), 0, 3},
        {"extensible PCM", Wave({Chunk("fmt ", Extensible(1, 1, 8000, 8)), data}), 0, 3},
        {"extensible mu-law", Wave({Chunk("fmt ", Extensible(7, 1, 8000, 8)), data}), 0, 3},
        {"extensible float", Wave({Chunk("fmt ", Extensible(3, 1, 8000, 32)), data}), DICOM_RESULT_BAD_FORMAT, 0},
        {"short header", shortHeader, DICOM_RESULT_READ_FAILED, 0},
        {"data larger than the file", truncated, DICOM_RESULT_READ_FAILED, 0},
        {"RIFF size past the end, as streaming writers leave it", Wave({Chunk("fmt ", pcm), data}, 0xFFFFFFFF), 0, 3},
        {"truncated inside the data chunk", [&] {
             // An outer size that is too large is accepted in the case above, but the size of the
             // data chunk must hold: here it says 40 and 30 bytes remain.
             Bytes b = Wave({Chunk("fmt ", pcm), Chunk("data", Bytes(40, 1))}, 0xFFFFFFFF);
             b.resize(b.size() - 10);
             return b;
         }(), DICOM_RESULT_READ_FAILED, 0},
        {"huge data size", Wave({Chunk("fmt ", pcm), Chunk("data", {1, 2}, 0xFFFFFFF0)}), DICOM_RESULT_READ_FAILED, 0},
        {"missing fmt", Wave({data}), DICOM_RESULT_READ_FAILED, 0},
        {"missing data", Wave({Chunk("fmt ", pcm)}), DICOM_RESULT_READ_FAILED, 0},
        {"empty data", Wave({Chunk("fmt ", pcm), Chunk("data", {})}), DICOM_RESULT_READ_FAILED, 0},
        {"fmt of 14 bytes", Wave({Chunk("fmt ", Bytes(pcm.begin(), pcm.begin() + 14)), data}), DICOM_RESULT_READ_FAILED, 0},
        {"no RIFF", Chunk("RIFX", {'W', 'A', 'V', 'E'}), DICOM_RESULT_READ_FAILED, 0},
        {"not WAVE", Chunk("RIFF", {'A', 'V', 'I', ' '}), DICOM_RESULT_READ_FAILED, 0},
        {"float format", Wave({Chunk("fmt ", Format(3, 1, 8000, 32)), data}), DICOM_RESULT_BAD_FORMAT, 0},
        {"PCM 24 bits", Wave({Chunk("fmt ", Format(1, 1, 8000, 24)), data}), DICOM_RESULT_READ_FAILED, 0},
        {"no channels", Wave({Chunk("fmt ", Format(1, 0, 8000, 8)), data}), DICOM_RESULT_BAD_FORMAT, 0},
        {"three channels", Wave({Chunk("fmt ", Format(1, 3, 8000, 8)), data}), DICOM_RESULT_BAD_FORMAT, 0},
        {"zero bits", Wave({Chunk("fmt ", Format(1, 1, 8000, 0)), data}), DICOM_RESULT_READ_FAILED, 0},
        {"16 bits, one byte of data", Wave({Chunk("fmt ", Format(1, 1, 8000, 16)), Chunk("data", {1})}), DICOM_RESULT_READ_FAILED, 0},
    };
    Folder dir;
    // The file is overwritten for each case, while the group is new, so no samples carry over from
    // an earlier load.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "case.wav";
        Write(path, c.file);
        VDicomWaveformGroup g;
        EXPECT_EQ(g.LoadAudio(path.c_str(), 0), c.result);
        EXPECT_EQ(g.GetNumberOfSamplesPerChannel(), c.samples);
    }
    VDicomWaveformGroup g;
    EXPECT_EQ(g.LoadAudio(nullptr, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(g.LoadAudio((dir / "none.wav").c_str(), 0), DICOM_RESULT_OPEN_FAILED);
    // The path of the folder itself, which exists but is no file to load.
    EXPECT_EQ(g.LoadAudio(std::string(dir / "").c_str(), 0), DICOM_RESULT_OPEN_FAILED);
}

TEST(Audio, SaveStereoLayout) {
    Folder dir;
    VDicomWaveformGroup g;
    ASSERT_TRUE(g.SetSampleInterpretation(DICOM_SAMPLE_INTERPRETATION_UB));
    // The WAVE header holds whole numbers; the expected 8000 shows that the fraction is cut off,
    // not rounded.
    g.SetSamplingFrequency(8000.9);
    ASSERT_TRUE(g.SetNumberOfSamplesPerChannel(3));
    // One byte per sample is written, so 0x101 loses its high bits and is read back as 1.
    const int32_t left[] = {1, 2, 3}, right[] = {0x101, 0xFF, 0x80};
    g.AddChannel(-1)->SetChannelSamples32(left, 3);
    g.AddChannel(-1)->SetChannelSamples32(right, 3);
    const std::string path = dir / "out.wav";
    ASSERT_EQ(g.SaveAudio(path.c_str(), 0), 0);
    // The writer uses the 18-byte format with an extension length of 0. In the data the channels
    // alternate, left first: 1, 1, then 2, 0xFF, then 3, 0x80.
    const Bytes expected = Wave({Chunk("fmt ", [] {
                                     Bytes f = Format(1, 2, 8000, 8, 16);
                                     Put16(f, 0);
                                     return f;
                                 }()),
                                 Chunk("data", {1, 1, 2, 0xFF, 3, 0x80})});
    EXPECT_EQ(Read(path), expected);
    // Only out.wav may be there, so a temporary file left behind by the save would fail the test.
    EXPECT_EQ(dir.Count(), 1u);

    VDicomWaveformGroup back;
    ASSERT_EQ(back.LoadAudio(path.c_str(), 0), 0);
    EXPECT_EQ(SamplesOf(back, 0), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(SamplesOf(back, 1), (std::vector<int32_t>{1, 0xFF, 0x80}));
}

TEST(Audio, MuLawAndALawKeepTheirFormat) {
    Folder dir;
    const struct {
        uint16_t tag;
        unsigned short interpretation;
    } cases[] = {{7, DICOM_SAMPLE_INTERPRETATION_MB}, {6, DICOM_SAMPLE_INTERPRETATION_AB}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string in = dir / "in.wav", out = dir / "out.wav";
        // The data bytes are codes, not linear samples. They must come back as the same numbers,
        // which shows that neither loading nor saving converts them.
        Write(in, Wave({Chunk("fmt ", Format(c.tag, 1, 8000, 8, 18)), Chunk("fact", {3, 0, 0, 0}),
                        Chunk("data", {0xFF, 0x00, 0x7F})}));
        VDicomWaveformGroup g;
        ASSERT_EQ(g.LoadAudio(in.c_str(), 0), 0);
        EXPECT_EQ(g.GetSampleInterpretation(), c.interpretation);
        ASSERT_EQ(g.SaveAudio(out.c_str(), 0), 0);
        const Bytes written = Read(out);
        // Guards the index below: the format tag takes bytes 20 and 21, after the 12-byte RIFF
        // header and the 8-byte chunk header.
        ASSERT_GE(written.size(), 22u);
        // The low byte is enough to compare, as both tags, 6 and 7, are below 256.
        EXPECT_EQ(written[20], c.tag);
        VDicomWaveformGroup back;
        ASSERT_EQ(back.LoadAudio(out.c_str(), 0), 0);
        EXPECT_EQ(SamplesOf(back, 0), (std::vector<int32_t>{0xFF, 0x00, 0x7F}));
    }
}

// A group that cannot be written is refused before any file is touched,
// and an existing file stays as it was.
TEST(Audio, SaveValidatesBeforeWriting) {
    Folder dir;
    const std::string path = dir / "keep.wav";
    // Content that is no WAVE file, so any write to it would be seen.
    Write(path, {'o', 'l', 'd'});
    struct Case {
        const char *name;
        unsigned short interpretation;
        int channels;
    };
    // Only the unsigned 8-bit group with one or two channels can be saved as plain PCM, so each
    // case breaks one of these two conditions.
    const Case cases[] = {
        {"signed 16-bit", DICOM_SAMPLE_INTERPRETATION_SS, 1},
        {"signed 8-bit", DICOM_SAMPLE_INTERPRETATION_SB, 1},
        {"no channel", DICOM_SAMPLE_INTERPRETATION_UB, 0},
        {"three channels", DICOM_SAMPLE_INTERPRETATION_UB, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VDicomWaveformGroup g;
        g.SetSampleInterpretation(c.interpretation);
        g.SetNumberOfSamplesPerChannel(2);
        for (int i = 0; i < c.channels; ++i) g.AddChannel(-1);
        EXPECT_EQ(g.SaveAudio(path.c_str(), 0), DICOM_RESULT_BAD_PARAMETER);
        // The second path does not exist yet; the count of 1 below shows that the refused save did
        // not create it.
        EXPECT_EQ(g.SaveAudio((dir / "new.wav").c_str(), 0), DICOM_RESULT_BAD_PARAMETER);
        EXPECT_EQ(Read(path), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(dir.Count(), 1u);
    }
    VDicomWaveformGroup g;
    g.SetSampleInterpretation(DICOM_SAMPLE_INTERPRETATION_UB);
    g.AddChannel(-1);
    EXPECT_EQ(g.SaveAudio(nullptr, 0), DICOM_RESULT_BAD_PARAMETER);
    // The group itself can be saved, so here the result comes from the path and not from the check
    // of the group.
    EXPECT_EQ(g.SaveAudio((dir / "no/such/folder.wav").c_str(), 0), DICOM_RESULT_OPEN_FAILED);
    // No samples: a WAVE file with an empty data chunk.
    ASSERT_EQ(g.SaveAudio(path.c_str(), 0), 0);
    // RIFF header 12, format chunk 8 + 18, data header 8: 46 bytes. The file that held "old" has
    // now been replaced.
    EXPECT_EQ(Read(path).size(), 12u + 8u + 18u + 8u);
}

}  // namespace

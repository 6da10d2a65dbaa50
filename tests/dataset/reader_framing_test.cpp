// Reading: framing (preamble, magic, meta group), the candidate encodings
// and the flags they leave, the transfer syntax check, deflated bodies, the
// three load entry points and their failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "reader_bytes.h"
#include "support.h"

using namespace rdtest;
using dstest::TempDir;

namespace {

std::string TextOf(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 0);
    if (!e || e->length == DICOM_UNDEFINED_LENGTH) return "<none>";
    std::string s(e->length, '\0');
    if (e->length && !ds.GetBinaryValue(e, s.data(), e->length)) return "<unreadable>";
    return s;
}

unsigned short FlagsOf(VDicomDS &ds) {
    unsigned short flags = 0;
    ds.GetInfoDS(nullptr, &flags);
    return flags;
}

// Reads one word by byte offset: index 3 asks for the two bytes at offset 6. The failure value
// 0xDEAD is none of the words that ImageBody writes, so a failed read cannot pass for a pixel.
uint16_t PixelWord(VDicomDS &ds, int index) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, 0x7FE00010u, 1);
    uint16_t v = 0;
    if (!e || !ds.GetBinaryValue(e, &v, 2u * index, 2)) return 0xDEAD;
    return v;
}

// The name becomes part of the generated test name, so it must be unique and made of letters and
// digits. The expected flags are compared as a whole word: one extra bit fails the case.
struct FramingCase {
    const char *name;
    Bytes bytes;
    unsigned short loadFlags;
    unsigned short expectFlags;
};

// Preamble already ends with the magic, so magicOnly is meant for streams without a preamble;
// setting both would write DICM twice. A null meta leaves the group out. The body encoding does
// not affect the meta group.
Bytes Make(bool preamble, bool magicOnly, const char *meta, Enc body, bool implicitMeta = false) {
    Builder b;
    if (preamble) b.Preamble();
    if (magicOnly) b.Text("DICM");
    if (meta) implicitMeta ? b.ImplicitMeta(meta) : b.Meta(meta);
    ImageBody(b, body);
    return b.bytes();
}

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, LoadsWithTheEncodingFound) {
    const FramingCase &c = GetParam();
    VDicomDS ds;
    // The parameter is const and shared, so each run loads its own copy, which stays alive until
    // the last value is read.
    Bytes bytes = c.bytes;
    ASSERT_EQ(ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), c.loadFlags), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(FlagsOf(ds), c.expectFlags);
    EXPECT_EQ(TextOf(ds, 0x00100010u), "Doe^Jane");
    // Values come back in native order whatever the stored one.
    EXPECT_EQ(PixelWord(ds, 0), 0x0102);
    // The last word as well as the first, so that a wrong offset or a swap of the whole value
    // instead of each word shows up.
    EXPECT_EQ(PixelWord(ds, 3), 0x0708);
    _DICOMELEMENT *rows = ds.FindFirstElement(nullptr, 0x00280010u, 1);
    uint16_t v = 0;
    ASSERT_TRUE(rows && ds.GetBinaryValue(rows, &v, 2));
    EXPECT_EQ(v, 2);
}

// The expected words can be read by comparing the cases: 1 stands for a preamble with magic and 2
// for a stream without preamble, 4 for little and 8 for big endian, 0x10 for implicit and 0x20 for
// explicit VR. So 0x0029 is a Part 10 file with a big endian explicit body. The magic alone still
// counts as bare (0x0026). The two extra load flags of the last case add 0x0C00 to 0x0025.
INSTANTIATE_TEST_SUITE_P(
    Reader, Framing,
    ::testing::Values(
        FramingCase{"Part10ExplicitLittle", Make(true, false, kExplicitLE, kEL), 0, 0x0025},
        FramingCase{"Part10ImplicitLittle", Make(true, false, kImplicitLE, kIL), 0, 0x0015},
        // The meta group stays little endian (PS3.10 7.1).
        FramingCase{"Part10BigWithLittleMeta", Make(true, false, kExplicitBE, kEB), 0, 0x0029},
        FramingCase{"ImplicitMetaGroup", Make(true, false, kImplicitLE, kIL, true), 0, 0x0015},
        FramingCase{"PreambleWithoutMeta", Make(true, false, nullptr, kEL), 0, 0x0025},
        FramingCase{"MagicWithoutPreamble", Make(false, true, kExplicitLE, kEL), 0, 0x0026},
        FramingCase{"BareImplicitLittle", Make(false, false, nullptr, kIL), 0, 0x0016},
        FramingCase{"BareExplicitLittle", Make(false, false, nullptr, kEL), 0, 0x0026},
        FramingCase{"BareExplicitBig", Make(false, false, nullptr, kEB), 0, 0x002A},
        FramingCase{"BareFlagGiven", Make(false, false, nullptr, kEL), DICOM_DS_BARE, 0x0026},
        FramingCase{"MetaFlagGiven", Make(true, false, kExplicitLE, kEL), DICOM_DS_META_INFORMATION, 0x0025},
        FramingCase{"OnlyExplicitTried", Make(false, false, nullptr, kEB), DICOM_DS_EXPLICIT_VR, 0x002A},
        FramingCase{"KeepPixelDataAndOffsets", Make(true, false, kExplicitLE, kEL),
                    DICOM_DS_KEEP_PIXEL_DATA | DICOM_DS_RECORD_OFFSETS, 0x0C25}),
    [](const auto &info) { return info.param.name; });

// Load flags limit which encodings are tried, and each case leaves out the one its bytes have. The
// third names a byte order and no VR form, so either form may be tried, yet little endian bytes
// must still be refused.
TEST(ReaderFraming, NarrowedCandidatesRefuseOtherEncodings) {
    const struct {
        Bytes bytes;
        unsigned short flags;
    } cases[] = {
        {Make(false, false, nullptr, kEL), DICOM_DS_IMPLICIT_VR},
        {Make(false, false, nullptr, kIL), DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR},
        {Make(false, false, nullptr, kEL), DICOM_DS_BIG_ENDIAN},
        // The meta group says explicit: an implicit-only load contradicts it.
        {Make(true, false, kExplicitLE, kEL), DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR},
    };
    for (const auto &c : cases) {
        VDicomDS ds;
        Bytes bytes = c.bytes;
        EXPECT_EQ(ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), c.flags), DICOM_RESULT_BAD_FORMAT)
            << std::hex << c.flags;
        // A refused load leaves nothing behind: no element from a partial parse, and the flags a
        // new set starts with.
        EXPECT_EQ(ds.GetFirstElement(nullptr, 0, 1), nullptr);
        EXPECT_EQ(FlagsOf(ds), DICOM_DS_DEFAULT_FLAGS);
    }
}

TEST(ReaderFraming, MetaFlagNeedsPreambleAndMagic) {
    VDicomDS ds;
    // Preamble and magic need 132 bytes. A stream of 100 ends before that, which is a read failure
    // and not a format error.
    Bytes shortStream(100, 0);
    EXPECT_EQ(ds.LoadDSMemory(shortStream.data(), 100, DICOM_DS_META_INFORMATION), DICOM_RESULT_READ_FAILED);
    // 158 bytes, so there is enough to read a preamble and four more bytes; those are not the
    // magic, hence the format error.
    Bytes bare = Make(false, false, nullptr, kEL);
    EXPECT_EQ(ds.LoadDSMemory(bare.data(), static_cast<uint32_t>(bare.size()), DICOM_DS_META_INFORMATION),
              DICOM_RESULT_BAD_FORMAT);
    // The keep-pixel-data flag is set even when the load fails.
    EXPECT_EQ(ds.LoadDSMemory(bare.data(), static_cast<uint32_t>(bare.size()),
                              DICOM_DS_META_INFORMATION | DICOM_DS_KEEP_PIXEL_DATA),
              DICOM_RESULT_BAD_FORMAT);
    EXPECT_EQ(FlagsOf(ds), DICOM_DS_DEFAULT_FLAGS | DICOM_DS_KEEP_PIXEL_DATA);
}

TEST(ReaderFraming, PreambleIsKeptAndCopiedOut) {
    VDicomDS ds;
    Bytes bytes = Make(true, false, kExplicitLE, kEL);
    ASSERT_EQ(ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0), DICOM_RESULT_SUCCESS);
    // The buffer is larger than a preamble and filled with a marker, so that a write past byte 127
    // becomes visible at index 128.
    char preamble[200];
    std::memset(preamble, 0x55, sizeof preamble);
    ds.GetPreamble(preamble, sizeof preamble);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(static_cast<unsigned char>(preamble[i]), i);
    EXPECT_EQ(static_cast<unsigned char>(preamble[128]), 0x55);  // 128 bytes at most
    // Setting four bytes replaces just the start of the loaded preamble: byte 4 keeps its value 4,
    // which is the fifth character compared below.
    const char mark[4] = {'A', 'B', 'C', 'D'};
    ds.SetPreamble(mark, 4);
    ds.GetPreamble(preamble, 5);
    EXPECT_EQ(std::string(preamble, 5), std::string("ABCD") + '\x04');
}

TEST(ReaderFraming, EntryPointFailures) {
    VDicomDS ds;
    EXPECT_EQ(ds.LoadDS("/nonexistent/vdicom/file.dcm", 0), DICOM_RESULT_OPEN_FAILED);
    // One real byte, so that in the zero-length call the size is the sole thing wrong.
    unsigned char byte = 0;
    EXPECT_EQ(ds.LoadDSMemory(nullptr, 10, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.LoadDSMemory(&byte, 0, 0), DICOM_RESULT_BAD_PARAMETER);
    // The cast makes sure that the stream overload is the one called, not the one taking a path.
    EXPECT_EQ(ds.LoadDS(static_cast<VDicomFile *>(nullptr), 0, 0), DICOM_RESULT_BAD_PARAMETER);
    // Bytes that are no encoding at all.
    Bytes junk(300, 0xFF);
    EXPECT_EQ(ds.LoadDSMemory(junk.data(), 300, 0), DICOM_RESULT_BAD_FORMAT);
}

TEST(ReaderFraming, FromAFileAndFromAnOpenStream) {
    TempDir dir;
    Bytes bytes = Make(true, false, kExplicitLE, kEL);
    const std::string path = dir / "image.dcm";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes; without it the load below could see a short file.
    std::fclose(f);
    {
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDS(path.c_str(), 0), DICOM_RESULT_SUCCESS);
        EXPECT_EQ(TextOf(ds, 0x00100020u), "PAT-0042");
        EXPECT_EQ(PixelWord(ds, 2), 0x0506);
    }
    // The network layer hands over a stream of a bare implicit data set.
    Bytes body = Make(false, false, nullptr, kIL);
    VDicomFile stream;
    ASSERT_TRUE(stream.SetMemoryBuffer(body.data(), static_cast<uint32_t>(body.size()), 1));
    VDicomDS ds;
    // The flags settle framing, byte order and VR form, so nothing is left to detect. The last
    // argument 0 does not demand pixel data.
    ASSERT_EQ(ds.LoadDS(&stream, DICOM_DS_BARE | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR, 0),
              DICOM_RESULT_SUCCESS);
    EXPECT_EQ(FlagsOf(ds), 0x0016);
    EXPECT_EQ(TextOf(ds, 0x00100010u), "Doe^Jane");
}

// An empty stream, or framing with no element after it, holds no data set.
TEST(ReaderFraming, NothingToReadIsNoDataSet) {
    TempDir dir;
    const std::string empty = dir / "empty.dcm";
    FILE *f = std::fopen(empty.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    VDicomDS ds;
    // The file opens, so this is a format error and not an open failure.
    EXPECT_EQ(ds.LoadDS(empty.c_str(), 0), DICOM_RESULT_BAD_FORMAT);
    Builder framing;
    framing.Preamble();
    // Preamble and magic are complete here, unlike in the 100-byte stream above, so demanding them
    // does not turn the result into a read failure.
    for (unsigned short flags : {0, DICOM_DS_META_INFORMATION}) {
        EXPECT_EQ(ds.LoadDSMemory(framing.bytes().data(), static_cast<uint32_t>(framing.size()), flags),
                  DICOM_RESULT_BAD_FORMAT);
        EXPECT_EQ(ds.GetFirstElement(nullptr, 0, 1), nullptr);
    }
    Builder magic;
    magic.Text("DICM");
    // The four bytes of the magic are the whole stream.
    EXPECT_EQ(ds.LoadDSMemory(magic.bytes().data(), 4, 0), DICOM_RESULT_BAD_FORMAT);
}

// Writers that rewrote the meta group and not the body: (0002,0010) names an
// explicit VR syntax, the body is implicit VR little endian.
TEST(ReaderFraming, ImplicitBodyUnderAnExplicitMetaGroup) {
    unsigned short encoding = 0, compression = 0;
    {
        Bytes bytes = Make(true, false, kExplicitLE, kIL);
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0), DICOM_RESULT_SUCCESS);
        // The flags follow the body that was parsed, not the UID in the meta group: 0x0015 is the
        // same word as for a consistent implicit file.
        EXPECT_EQ(FlagsOf(ds), 0x0015);
        EXPECT_EQ(TextOf(ds, 0x00100010u), "Doe^Jane");
        EXPECT_EQ(PixelWord(ds, 3), 0x0708);
        // The set tells what the body is; the UID itself what it claims.
        ASSERT_TRUE(ds.GetTS(&encoding, &compression));
        EXPECT_EQ(encoding, 0x0014);
        // With a UID argument GetTS maps that UID and ignores how the loaded body was encoded, so
        // the same set gives 0x14 without it and 0x24 with it.
        ASSERT_TRUE(ds.GetTS(&encoding, &compression, kExplicitLE));
        EXPECT_EQ(encoding, 0x0024);
        // Writing a syntax ends the contradiction.
        ASSERT_TRUE(ds.SetTS(0x0024, 0));
        ASSERT_TRUE(ds.GetTS(&encoding, nullptr));
        EXPECT_EQ(encoding, 0x0024);
    }
    // JPEG baseline named, implicit body with encapsulated pixel data: the
    // saved file is explicit VR as its syntax requires, the fragment intact.
    Builder b;
    b.Preamble().Meta(kJpegBaseline);
    b.Element(kIL, 0x00100010u, "PN", std::string("Doe^Jane"));
    b.Us(kIL, 0x00280010u, 2);
    b.Header(kIL, 0x7FE00010u, "OB", DICOM_UNDEFINED_LENGTH);
    // Encapsulated pixel data: an empty first item as offset table, one fragment of four bytes,
    // then the delimiter that the undefined length above requires. Items of given length need no
    // ItemEnd.
    b.Item(kIL, 0).Item(kIL, 4).Raw(Bytes{0xFF, 0xD8, 0xFF, 0xD9}).SequenceEnd(kIL);
    TempDir dir;
    const std::string out = dir / "fixed.dcm";
    {
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDSMemory(b.bytes().data(), static_cast<uint32_t>(b.size()), 0), DICOM_RESULT_SUCCESS);
        ASSERT_TRUE(ds.GetTS(&encoding, &compression));
        // The two answers have different sources here: the encoding comes from the implicit body,
        // the compression from the JPEG UID in the meta group.
        EXPECT_EQ(encoding, 0x0014);
        EXPECT_EQ(compression, 3);
        ASSERT_EQ(ds.SaveDS(out.c_str(), 0), DICOM_RESULT_SUCCESS);
    }
    VDicomDS back;
    ASSERT_EQ(back.LoadDS(out.c_str(), 0), DICOM_RESULT_SUCCESS);
    // The mask leaves the VR bits: 0x20 is explicit, where the set that was saved had 0x10.
    // Framing and byte order are not compared by this line.
    EXPECT_EQ(FlagsOf(back) & 0x00F0, 0x0020);
    EXPECT_EQ(TextOf(back, 0x00020010u), Builder::Pad(kJpegBaseline));
    ASSERT_TRUE(back.GetTS(&encoding, &compression));
    EXPECT_EQ(encoding, 0x0024);
    EXPECT_EQ(TextOf(back, 0x00100010u), "Doe^Jane");
    _DICOMELEMENT *pixels = back.FindFirstElement(nullptr, 0x7FE00010u, 1);
    ASSERT_NE(pixels, nullptr);
    // Undefined length shows that the pixel data stayed encapsulated on its way through the save.
    EXPECT_EQ(pixels->length, DICOM_UNDEFINED_LENGTH);
    // A body that parses in no encoding still fails.
    Builder junk;
    // Falling back to another encoding must not accept everything: with a valid meta group and 64
    // bytes of 0xFF as body, the load is still refused.
    junk.Preamble().Meta(kExplicitLE).Raw(Bytes(64, 0xFF));
    EXPECT_EQ(back.LoadDSMemory(junk.bytes().data(), static_cast<uint32_t>(junk.size()), 0), DICOM_RESULT_BAD_FORMAT);
}

TEST(ReaderFraming, DemandedPixelDataMustBeThere) {
    Builder b;
    b.Element(kIL, 0x00100010u, "PN", std::string("Doe^Jane"));
    VDicomFile stream;
    ASSERT_TRUE(stream.SetMemoryBuffer(b.bytes().data(), static_cast<uint32_t>(b.size()), 1));
    VDicomDS ds;
    // The last argument 1 demands pixel data. The patient name alone parses well, so the missing
    // element is what makes this load fail.
    EXPECT_EQ(ds.LoadDS(&stream, 0, 1), DICOM_RESULT_BAD_FORMAT);
    Bytes image = Make(false, false, nullptr, kIL);
    // The same stream object takes a new buffer, and the same data set loads it after the failure.
    // Both buffers are locals that outlive their use.
    ASSERT_TRUE(stream.SetMemoryBuffer(image.data(), static_cast<uint32_t>(image.size()), 1));
    EXPECT_EQ(ds.LoadDS(&stream, 0, 1), DICOM_RESULT_SUCCESS);
}

TEST(ReaderFraming, ValuesCopiedOutliveTheInput) {
    VDicomDS ds;
    Bytes bytes = Make(true, false, kExplicitLE, kEL);
    ASSERT_EQ(ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), DICOM_DS_VALUES_COPIED),
              DICOM_RESULT_SUCCESS);
    // 0x0025 as for a plain load of these bytes, plus 0x0200 for the flag given.
    EXPECT_EQ(FlagsOf(ds), 0x0225);
    // Overwrites the caller's buffer after the load. Any value that still pointed into it would
    // now read as 0xEE bytes.
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    EXPECT_EQ(TextOf(ds, 0x00100010u), "Doe^Jane");
    EXPECT_EQ(TextOf(ds, 0x00020010u), Builder::Pad(kExplicitLE));
    EXPECT_EQ(PixelWord(ds, 1), 0x0304);
}

// ---- transfer syntaxes ----------------------------------------------------

TEST(ReaderTransferSyntax, MapsUIDsToEncodingAndCompression) {
    const struct {
        const char *uid;
        unsigned short encoding, compression;
    } cases[] = {
        {"1.2.840.10008.1.2", 0x14, 0},       {"1.2.840.10008.1.20", 0x14, 0},
        {"1.2.840.10008.1.2.1", 0x24, 0},     {"1.2.840.10008.1.2.2", 0x28, 0},
        {"1.2.840.10008.1.2.5", 0x24, 1},     {"1.2.840.10008.1.2.4.57", 0x24, 2},
        {"1.2.840.10008.1.2.4.70", 0x24, 2},  {"1.2.840.10008.1.2.4.50", 0x24, 3},
        {"1.2.840.10008.1.2.4.64", 0x24, 3},  {"1.2.840.10008.1.2.4.80", 0x24, 4},
        {"1.2.840.10008.1.2.4.81", 0x24, 5},  {"1.2.840.10008.1.2.4.90", 0x24, 6},
        {"1.2.840.10008.1.2.4.91", 0x24, 7},  {"1.2.840.10008.1.2.4.100", 0x24, 8},
        {"1.2.840.10008.1.2.1.99", 0x24, 0},  {"1.2.840.10008.1.2.4.201", 0x24, 9},
        {"1.2.840.10008.1.2.4.203", 0x24, 9}, {"1.2.840.10008.1.2.4.107", 0x24, 8},
        {"1.2.840.10008.1.2.4.110", 0x24, 0},
        {"1.2.3.4", 0x14, 0},                 {" 1.2.840.10008.1.2.2 ", 0x28, 0},
        {"1.2.840.10008.1.2.1\0", 0x24, 0},
    };
    VDicomDS ds;
    for (const auto &c : cases) {
        // 99 is no compression in the table, so an expected 0 proves that the call wrote it.
        unsigned short encoding = 0, compression = 99;
        EXPECT_EQ(ds.GetTS(&encoding, &compression, c.uid), 1u) << c.uid;
        EXPECT_EQ(encoding, c.encoding) << c.uid;
        EXPECT_EQ(compression, c.compression) << c.uid;
    }
    unsigned short encoding = 0, compression = 99;
    // Returns 0 as there is no UID to map, but both outputs are written all the same, with
    // implicit little endian and no compression.
    EXPECT_EQ(ds.GetTS(&encoding, &compression), 0u);  // no (0002,0010)
    EXPECT_EQ(encoding, 0x14);
    EXPECT_EQ(compression, 0);
}

TEST(ReaderTransferSyntax, SetWritesTheUIDGetReadsItBack) {
    // SetTS has one UID for each pair, while GetTS accepts more: 1.2.840.10008.1.2.4.57 also reads
    // as compression 2, but writing 2 gives the UID ending in 4.70.
    const struct {
        unsigned short encoding, compression;
        const char *uid;
    } cases[] = {
        {0x14, 0, "1.2.840.10008.1.2"},      {0x24, 0, "1.2.840.10008.1.2.1"},    {0x28, 0, "1.2.840.10008.1.2.2"},
        {0x24, 1, "1.2.840.10008.1.2.5"},    {0x24, 2, "1.2.840.10008.1.2.4.70"}, {0x24, 3, "1.2.840.10008.1.2.4.50"},
        {0x24, 4, "1.2.840.10008.1.2.4.80"}, {0x24, 5, "1.2.840.10008.1.2.4.81"}, {0x24, 6, "1.2.840.10008.1.2.4.90"},
        {0x24, 7, "1.2.840.10008.1.2.4.91"},
    };
    // One set serves all the cases, so each SetTS must replace the UID of the one before, whether
    // the new one is shorter or longer.
    VDicomDS ds;
    for (const auto &c : cases) {
        ASSERT_EQ(ds.SetTS(c.encoding, c.compression), 1u);
        EXPECT_EQ(TextOf(ds, 0x00020010u), Builder::Pad(c.uid)) << c.uid;
        unsigned short encoding = 0, compression = 99;
        EXPECT_EQ(ds.GetTS(&encoding, &compression), 1u);
        EXPECT_EQ(encoding, c.encoding);
        EXPECT_EQ(compression, c.compression);
    }
    // Compression 8 can be read from a UID, as the table of the previous test shows, but not
    // written.
    EXPECT_EQ(ds.SetTS(0x24, 8), 0u);
}

// ---- deflated explicit VR little endian ------------------------------------

Bytes Deflate(const Bytes &in, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case size for these settings, so a single deflate call with
    // Z_FINISH can reach the end of the stream. The unused tail is cut off afterwards.
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<unsigned char *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(ReaderDeflate, BodyIsInflatedAndReadAsExplicitLittle) {
    // PS3.5 A.5 asks for raw deflate; zlib-wrapped bodies are read as well.
    for (int windowBits : {-15, 15}) {
        Builder body;
        ImageBody(body, kEL);
        Builder file;
        // Just the body is compressed. The meta group stays plain because it holds the UID that
        // tells the reader to inflate the rest.
        file.Preamble().Meta(kDeflated).Raw(Deflate(body.bytes(), windowBits));
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDSMemory(file.bytes().data(), static_cast<uint32_t>(file.size()), 0), DICOM_RESULT_SUCCESS)
            << windowBits;
        // The flags equal those of an uncompressed explicit little endian file. That the source
        // was deflated shows in the transfer syntax UID, which is kept as read.
        EXPECT_EQ(FlagsOf(ds), 0x0025);
        EXPECT_EQ(TextOf(ds, 0x00100010u), "Doe^Jane");
        EXPECT_EQ(PixelWord(ds, 3), 0x0708);
        EXPECT_EQ(TextOf(ds, 0x00020010u), Builder::Pad(kDeflated));
    }
}

TEST(ReaderDeflate, DamagedBodyFails) {
    Builder body;
    ImageBody(body, kEL);
    Bytes deflated = Deflate(body.bytes(), -15);
    Builder file;
    // Half of the compressed bytes: the start is valid deflate, but the stream stops before its
    // end marker, so the inflation cannot complete.
    file.Preamble().Meta(kDeflated).Raw(Bytes(deflated.begin(), deflated.begin() + deflated.size() / 2));
    VDicomDS ds;
    EXPECT_EQ(ds.LoadDSMemory(file.bytes().data(), static_cast<uint32_t>(file.size()), 0), DICOM_RESULT_BAD_FORMAT);
    Builder garbage;
    // Bytes of 0xFF are wrong from the start in both forms: as raw deflate the first block has the
    // reserved type 3, and as a zlib header the compression method would be 15 instead of 8.
    garbage.Preamble().Meta(kDeflated).Raw(Bytes(64, 0xFF));
    EXPECT_EQ(ds.LoadDSMemory(garbage.bytes().data(), static_cast<uint32_t>(garbage.size()), 0),
              DICOM_RESULT_BAD_FORMAT);
}

}  // namespace

// Values in segments of the input stream and of the temporary file: reads,
// inserts, deletes and overwrites against a byte-vector model, byte order,
// and the failures that must leave a value as it was.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/value_codec.h"
#include "dataset/value_storage.h"
#include "foundation/alloc.h"
#include "support.h"

using namespace dstest;
using namespace vdicom::detail;
using Bytes = std::vector<unsigned char>;

namespace {

// Byte i is start + i, cut to eight bits, so long patterns wrap at 256. Pattern(n, p) therefore
// equals the n bytes of the input file at position p as long as p + n stays within 256, which lets
// tests name expected input bytes without reading the file.
Bytes Pattern(size_t n, unsigned char start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + i);
    return b;
}

// A set and an input stream of 256 known bytes (byte i is i), opened the way
// the reader opens files; elements are pointed into it as the reader does.
class ValueFixture : public ::testing::Test {
protected:
    // The file is written and closed before m_input opens it for reading. A failed ASSERT here
    // keeps the test body from running, so tests may rely on an open input.
    void SetUp() override {
        m_path = m_dir / "input.bin";
        Bytes bytes = Pattern(256);
        FILE *f = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        ASSERT_TRUE(m_input.Open(m_path.c_str(), DICOM_FILE_READ | DICOM_FILE_OWNED));
    }

    // A value element whose bytes are input bytes [position, position + length).
    _DICOMELEMENT *FromInput(uint32_t tag, uint32_t position, uint32_t length, unsigned short vr = kOB) {
        // Only the segment record is set: nothing is read or compared with the file size. Tests
        // use this to claim ranges beyond the 256 bytes, even a length close to 4 GiB.
        _DICOMELEMENT *e = Top(m_ds, tag, vr);
        AttachSegment(e, &m_input, position, length);
        return e;
    }
    // Goes through SetBinaryValue, so each call with bytes makes the temporary file grow; tests
    // that measure growth take the size afterwards. EXPECT is used because a gtest ASSERT cannot
    // stand in a function that returns a value.
    _DICOMELEMENT *FromTemporary(uint32_t tag, const Bytes &bytes, unsigned short vr = kOB) {
        _DICOMELEMENT *e = Top(m_ds, tag, vr);
        EXPECT_TRUE(m_ds.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size())));
        return e;
    }
    VDicomFile *Temp() { return &DataSetAccess::TemporaryFile(m_ds); }
    uint32_t TempSize() { return Temp()->GetSize(); }

    // Reads the file from disk through its own handle, not through m_input, so a changed byte
    // would show. If the file cannot be opened the result is empty and the comparison with
    // Pattern(256) fails.
    Bytes InputFileBytes() {
        Bytes b(256);
        FILE *f = std::fopen(m_path.c_str(), "rb");
        size_t n = f ? std::fread(b.data(), 1, b.size(), f) : 0;
        if (f) std::fclose(f);
        b.resize(n);
        return b;
    }

    // Declared first because the initialiser of m_ds uses its path. Members are destroyed in
    // reverse order, so the folder object outlives the set and the input file.
    TempDir m_dir;
    std::string m_path;
    VDicomDS m_ds{m_dir.c_str()};
    VDicomFile m_input;
};

// ---- reading ------------------------------------------------------------------

struct ReadCase {
    const char *name;
    uint32_t offset, count;
    bool ok;
    uint32_t delivered;  // bytes that must arrive, from offset
};

// Each case reads a value of 10 bytes. A range that starts inside is cut at the end: offset 8 with
// count 5 delivers 2 bytes. Starting at 10 or later fails, and a count of 0xFFFFFFFF is refused,
// not clamped.
const ReadCase kReadCases[] = {
    {"Whole", 0, 10, true, 10},
    {"ClampedAtTheEnd", 8, 5, true, 2},
    {"Inside", 3, 4, true, 4},
    {"OffsetAtTheLength", 10, 1, false, 0},
    {"OffsetPastTheLength", 11, 1, false, 0},
    {"CountZero", 0, 0, true, 0},
    {"CountAllOnes", 0, 0xFFFFFFFFu, false, 0},
};

class ReadRangeTest : public ValueFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRangeTest, FromTheInputAndFromTheTemporaryFile) {
    const ReadCase &c = GetParam();
    // Both elements hold the bytes 100 to 109, one in the input file and one in the temporary
    // file, so a single expectation serves both sources.
    _DICOMELEMENT *elements[] = {FromInput(0x00091010, 100, 10), FromTemporary(0x00091011, Pattern(10, 100))};
    for (_DICOMELEMENT *e : elements) {
        // The 0xAA filler shows writes beyond the delivered bytes. For ClampedAtTheEnd the buffer
        // must be 108, 109 and then fourteen untouched 0xAA bytes.
        Bytes out(16, 0xAA);
        EXPECT_EQ(m_ds.GetBinaryValue(e, out.data(), c.offset, c.count) != 0, c.ok);
        Bytes expected(16, 0xAA);
        for (uint32_t i = 0; i < c.delivered; ++i) expected[i] = static_cast<unsigned char>(100 + c.offset + i);
        // After a refused read the content of the buffer is left open; only the return value
        // counts.
        if (c.ok) {
            EXPECT_EQ(out, expected);
        }
    }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadRangeTest, ::testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ValueFixture, ReadRefusals) {
    _DICOMELEMENT *empty = Top(m_ds, 0x00100010, kPN);
    _DICOMELEMENT *sequence = Sequence(m_ds, nullptr, 0x00400275);
    _DICOMELEMENT *value = FromInput(0x00091010, 0, 4);
    unsigned char out[8];
    EXPECT_TRUE(m_ds.GetBinaryValue(empty, out, 5));  // nothing to read is no failure
    // A sequence has no byte value of its own, so reading, setting and inserting are all refused,
    // unlike the empty element above.
    EXPECT_FALSE(m_ds.GetBinaryValue(sequence, out, 5));
    EXPECT_FALSE(m_ds.GetBinaryValue(nullptr, out, 5));
    EXPECT_FALSE(m_ds.GetBinaryValue(value, nullptr, 4));
    EXPECT_FALSE(m_ds.SetBinaryValue(sequence, out, 4));
    EXPECT_FALSE(m_ds.InsertBinaryValue(sequence, out, 0, 4));
    // A null buffer is refused here because the count is not zero. SetBinaryValue accepts null
    // with count 0, and InsertBinaryValue takes null as a request for zeros.
    EXPECT_FALSE(m_ds.SetBinaryValue(value, nullptr, 4));
}

// A truncated input: the segment claims more bytes than the file holds.
TEST_F(ValueFixture, ShortFileReadsAsAFailure) {
    _DICOMELEMENT *e = FromInput(0x00091010, 200, 100);  // the file ends at 256
    Bytes out(100, 0xAA);
    EXPECT_FALSE(m_ds.GetBinaryValue(e, out.data(), 100));
    // The range lies within the element's claimed 100 bytes but covers file positions 240 to 269,
    // so it runs over the end of the file at 256 and must fail as a whole.
    EXPECT_FALSE(m_ds.GetBinaryValue(e, out.data(), 40, 30));
    EXPECT_TRUE(m_ds.GetBinaryValue(e, out.data(), 0, 56));  // only the bytes that exist
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 56), Pattern(56, 200));
    // Segments that add up to less than the element's length fail as well.
    _DICOMELEMENT *inconsistent = FromInput(0x00091011, 0, 8);
    // The length is raised by hand while the one segment still has 8 bytes, so a read of 12 runs
    // out of segments although the file has enough bytes.
    inconsistent->length = 12;
    EXPECT_FALSE(m_ds.GetBinaryValue(inconsistent, out.data(), 12));
}

TEST_F(ValueFixture, FindSegmentPlaces) {
    _DICOMELEMENT *e = FromInput(0x00091010, 0, 10);
    ASSERT_TRUE(m_ds.InsertBinaryValue(e, "ABCD", 3, 4));  // [0..2][ABCD][3..9]
    // An offset on a boundary belongs to the segment that starts there: 3 gives segment 1, offset
    // 0. Offsets at or past the length of 14 give the last byte of the last segment, the same
    // place as offset 13.
    struct {
        uint32_t offset, index, inside;
    } cases[] = {{0, 0, 0}, {2, 0, 2}, {3, 1, 0}, {6, 1, 3}, {7, 2, 0}, {13, 2, 6}, {14, 2, 6}, {500, 2, 6}};
    for (auto &c : cases) {
        SegmentPlace place = FindSegment(e, c.offset);
        EXPECT_EQ(place.index, c.index) << c.offset;
        EXPECT_EQ(place.offset, c.inside) << c.offset;
    }
}

// ---- inserting and deleting ------------------------------------------------------

TEST_F(ValueFixture, InsertIntoAFileValueMakesThreeSegments) {
    _DICOMELEMENT *e = FromInput(0x00091010, 0, 10);
    // Taken before the insertion because new bytes go to the end of the temporary file: the old
    // size is the position the middle segment must have.
    uint32_t tempBefore = TempSize();
    ASSERT_TRUE(m_ds.InsertBinaryValue(e, "WXYZ", 3, 4));
    ASSERT_EQ(e->segmentCount, 3u);
    EXPECT_EQ(e->length, 14u);
    EXPECT_EQ(e->segmentFiles[0], &m_input);
    EXPECT_EQ(e->segmentPositions[0], 0u);
    EXPECT_EQ(e->segmentLengths[0], 3u);
    EXPECT_EQ(e->segmentFiles[1], Temp());
    EXPECT_EQ(e->segmentPositions[1], tempBefore);
    EXPECT_EQ(e->segmentLengths[1], 4u);
    EXPECT_EQ(e->segmentFiles[2], &m_input);
    // The tail is not copied. It still points into the input, at position 3 with 7 bytes, so the
    // lengths 3 + 4 + 7 make the new 14.
    EXPECT_EQ(e->segmentPositions[2], 3u);
    EXPECT_EQ(e->segmentLengths[2], 7u);
    EXPECT_EQ(Value(m_ds, e), (Bytes{0, 1, 2, 'W', 'X', 'Y', 'Z', 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ValueFixture, DeleteInsideOneSegmentSplitsIt) {
    _DICOMELEMENT *e = FromInput(0x00091010, 0, 10);
    // Deleting changes only the segment list. Removing bytes 2 to 5 leaves input positions 0 to 1
    // and 6 to 9, and no byte is moved or written.
    ASSERT_TRUE(DeleteValue(e, 2, 4));
    ASSERT_EQ(e->segmentCount, 2u);
    EXPECT_EQ(e->length, 6u);
    EXPECT_EQ(e->segmentPositions[0], 0u);
    EXPECT_EQ(e->segmentLengths[0], 2u);
    EXPECT_EQ(e->segmentPositions[1], 6u);
    EXPECT_EQ(e->segmentLengths[1], 4u);
    EXPECT_EQ(Value(m_ds, e), (Bytes{0, 1, 6, 7, 8, 9}));
    EXPECT_EQ(InputFileBytes(), Pattern(256));
}

struct EditCase {
    const char *name;
    char op;  // 'i' insert, 'd' delete
    uint32_t offset, count;
};

// The edited value is 14 bytes: five from the input, four temporary, five from the input.
// DeleteAcrossSegments removes bytes 3 to 10, which cuts the first and last segments and drops the
// middle one, leaving 0, 1, 2, 7, 8, 9. Inserting at 40 appends, and deleting at 14 succeeds
// without a change.
const EditCase kEditCases[] = {
    {"InsertAtStart", 'i', 0, 3},         {"InsertInside", 'i', 5, 2},
    {"InsertAtEnd", 'i', 14, 4},          {"InsertAppend", 'i', DICOM_APPEND, 4},
    {"InsertPastEnd", 'i', 40, 1},        {"DeleteHead", 'd', 0, 4},
    {"DeleteAcrossSegments", 'd', 3, 8},  {"DeleteToTheEnd", 'd', 6, DICOM_APPEND},
    {"DeleteClamped", 'd', 12, 100},      {"DeleteEverything", 'd', 0, DICOM_APPEND},
    {"DeletePastEnd", 'd', 14, 3},        {"DeleteOneSegmentExactly", 'd', 5, 4},
};

class EditTest : public ValueFixture, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditTest, MatchesTheModel) {
    const EditCase &c = GetParam();
    // Input bytes 0..4, temporary "abcd", input bytes 5..9.
    _DICOMELEMENT *e = FromInput(0x00091010, 0, 10);
    ASSERT_TRUE(m_ds.InsertBinaryValue(e, "abcd", 5, 4));
    Bytes model = {0, 1, 2, 3, 4, 'a', 'b', 'c', 'd', 5, 6, 7, 8, 9};
    // DeleteToTheEnd and DeleteEverything pass DICOM_APPEND as the count, which is no real size to
    // allocate. Deletions do not use these bytes anyway.
    Bytes fresh = Pattern(c.count == DICOM_APPEND ? 0 : c.count, 0xC0);
    if (c.op == 'i') {
        ASSERT_TRUE(m_ds.InsertBinaryValue(e, fresh.data(), c.offset, c.count));
        // The model clamps the offset to its end, which covers both DICOM_APPEND and an offset of
        // 40.
        size_t at = std::min<size_t>(c.offset, model.size());
        model.insert(model.begin() + at, fresh.begin(), fresh.end());
    } else {
        ASSERT_TRUE(DeleteValue(e, c.offset, c.count));
        if (c.offset < model.size()) {
            size_t n = std::min<size_t>(c.count, model.size() - c.offset);
            model.erase(model.begin() + c.offset, model.begin() + c.offset + n);
        }
    }
    EXPECT_EQ(Value(m_ds, e), model);
    EXPECT_EQ(e->length, model.size());
    // Summed in 64 bits so that wrapping cannot hide a wrong length. Segments of length zero must
    // not remain, even when an edit falls exactly on a boundary.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < e->segmentCount; ++i) {
        EXPECT_NE(e->segmentLengths[i], 0u);
        sum += e->segmentLengths[i];
    }
    EXPECT_EQ(sum, model.size());
    EXPECT_EQ(InputFileBytes(), Pattern(256));
}

INSTANTIATE_TEST_SUITE_P(Cases, EditTest, ::testing::ValuesIn(kEditCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ValueFixture, InsertWithoutABufferWritesZeros) {
    _DICOMELEMENT *e = FromTemporary(0x00091010, {'A', 'B'});
    // With a null buffer the 3000 new bytes are zeros, placed between the two letters: 'A' at 0,
    // zeros at 1 to 3000, 'B' at 3001.
    ASSERT_TRUE(m_ds.InsertBinaryValue(e, nullptr, 1, 3000));
    Bytes expected(3002, 0);
    expected.front() = 'A';
    expected.back() = 'B';
    EXPECT_EQ(Value(m_ds, e), expected);
}

TEST_F(ValueFixture, AppendsToTheSameElementJoinOneSegment) {
    _DICOMELEMENT *e = Top(m_ds, 0x00091010, kOB);
    // Nothing else writes to the temporary file between these calls, so each pair lands directly
    // behind the previous one and the existing segment can grow instead of a new one being added.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(m_ds.InsertBinaryValue(e, "xy", DICOM_APPEND, 2));
    EXPECT_EQ(e->segmentCount, 1u);
    EXPECT_EQ(e->length, 10u);
}

TEST_F(ValueFixture, ManySegmentsMoveToTheirOwnBlockAndBack) {
    _DICOMELEMENT *e = FromInput(0x00091010, 0, 100);
    Bytes model = Pattern(100);
    for (uint32_t i = 0; i < 20; ++i) {  // the first at the start: 40 segments
        // Five input bytes for each round plus the i marks already inserted, so every mark lands
        // between input bytes 5i - 1 and 5i. The first round gives 2 segments, and each of the
        // other 19 splits an input segment and adds 2 more, which makes 40.
        uint32_t at = 5 * i + i;
        ASSERT_TRUE(m_ds.InsertBinaryValue(e, "!", at, 1));
        model.insert(model.begin() + at, '!');
    }
    EXPECT_EQ(e->segmentCount, 40u);
    EXPECT_FALSE(HasInlineSegments(e));
    EXPECT_EQ(Value(m_ds, e), model);
    // Replacing the value leaves one segment, so the list must return from its separate block to
    // the element's inline space.
    ASSERT_TRUE(m_ds.SetBinaryValue(e, "z", 1));
    EXPECT_TRUE(HasInlineSegments(e));
    EXPECT_EQ(e->segmentCount, 1u);
}

// ---- overwriting ----------------------------------------------------------------

struct OverwriteCase {
    const char *name;
    char layout;  // 'i' input only, 't' temporary only, 'm' input, temporary, input
    uint32_t offset, count;
    uint32_t tempGrowth;  // in place only where every covered byte is in the temporary file
};

// Values are 14 bytes long; the mixed layout holds its temporary bytes at 5..8.
const OverwriteCase kOverwriteCases[] = {
    {"InputShorter", 'i', 2, 3, 3},        {"InputEqual", 'i', 4, 10, 10},
    {"InputLonger", 'i', 11, 8, 8},        {"InputWhole", 'i', 0, 14, 14},
    {"TemporaryShorter", 't', 2, 3, 0},    {"TemporaryEqual", 't', 4, 10, 0},
    {"TemporaryLonger", 't', 11, 8, 5},    {"TemporaryWhole", 't', 0, 14, 0},
    {"MixedInsideTemporary", 'm', 5, 4, 0}, {"MixedShorter", 'm', 3, 4, 4},
    {"MixedEqual", 'm', 6, 8, 8},          {"MixedLonger", 'm', 7, 12, 12},
    {"PastTheEndAppends", 't', 20, 3, 3},
};

class OverwriteTest : public ValueFixture, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteTest, InPlaceOnlyInOwnTemporaryBytes) {
    const OverwriteCase &c = GetParam();
    Bytes model;
    _DICOMELEMENT *e = nullptr;
    if (c.layout == 'i') {
        e = FromInput(0x00091010, 50, 14);
        model = Pattern(14, 50);
    } else if (c.layout == 't') {
        model = Pattern(14, 50);
        e = FromTemporary(0x00091010, model);
    } else {
        e = FromInput(0x00091010, 50, 10);
        ASSERT_TRUE(m_ds.InsertBinaryValue(e, "abcd", 5, 4));
        model = {50, 51, 52, 53, 54, 'a', 'b', 'c', 'd', 55, 56, 57, 58, 59};
    }
    // Another element's bytes follow in the temporary file: in-place writes
    // must not reach them.
    _DICOMELEMENT *other = FromTemporary(0x00091011, Pattern(6, 200));
    // Measured after the neighbour has been stored, so that the difference counts only what
    // OverwriteValue adds.
    uint32_t before = TempSize();

    Bytes fresh = Pattern(c.count, 0xC0);
    ASSERT_TRUE(OverwriteValue(m_ds, e, fresh.data(), c.offset, c.count));
    size_t at = std::min<size_t>(c.offset, model.size());
    // Only a write that passes the end makes the value longer: offset 11 with 8 bytes turns 14
    // into 19. A shorter write keeps the bytes behind it.
    if (model.size() < at + c.count) model.resize(at + c.count);
    std::copy(fresh.begin(), fresh.end(), model.begin() + at);

    EXPECT_EQ(Value(m_ds, e), model);
    EXPECT_EQ(e->length, model.size());
    EXPECT_EQ(TempSize() - before, c.tempGrowth);
    EXPECT_EQ(Value(m_ds, other), Pattern(6, 200));
    EXPECT_EQ(InputFileBytes(), Pattern(256));
}

INSTANTIATE_TEST_SUITE_P(Cases, OverwriteTest, ::testing::ValuesIn(kOverwriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ValueFixture, OverwriteOfAFreshElementAppends) {
    _DICOMELEMENT *e = Top(m_ds, 0x00091010, kOB);
    ASSERT_TRUE(OverwriteValue(m_ds, e, "abc", 0, 3));
    EXPECT_EQ(Value(m_ds, e), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(e->segmentCount, 1u);
}

// ---- values dropped, cached and replaced ------------------------------------------

TEST_F(ValueFixture, ChangesDropTheParsedValues) {
    _DICOMELEMENT *e = FromTemporary(0x00091010, Pattern(4));
    // A cache block of the value codec, as the typed getters make it.
    auto parse = [&] {
        ASSERT_EQ(ParseValue(kOB, "xy", 2, &e->values, &e->valueCount), DICOM_RESULT_SUCCESS);
    };
    parse();
    m_ds.FreeValue(e);
    EXPECT_EQ(e->values, nullptr);
    // This count marks values that have not been parsed, as distinct from a parsed value with zero
    // entries.
    EXPECT_EQ(e->valueCount, 0xFFFFFFFFu);
    EXPECT_EQ(Value(m_ds, e), Pattern(4));  // the bytes stay
    parse();
    ASSERT_TRUE(m_ds.SetBinaryValue(e, "ab", 2));
    EXPECT_EQ(e->values, nullptr);
    parse();
    ASSERT_TRUE(m_ds.InsertBinaryValue(e, "c", DICOM_APPEND, 1));
    EXPECT_EQ(e->values, nullptr);
    parse();
    ASSERT_TRUE(OverwriteValue(m_ds, e, "A", 0, 1));
    EXPECT_EQ(e->valueCount, 0xFFFFFFFFu);
    parse();  // freed with the element
}

TEST_F(ValueFixture, SettingAnEmptyValue) {
    _DICOMELEMENT *e = FromInput(0x00091010, 0, 10);
    // Null with count 0 is a valid way to empty a value. It removes the segments, and reading then
    // succeeds with nothing delivered, as for an element that never had a value.
    ASSERT_TRUE(m_ds.SetBinaryValue(e, nullptr, 0));
    EXPECT_EQ(e->length, 0u);
    EXPECT_EQ(e->segmentCount, 0u);
    unsigned char out[4];
    EXPECT_TRUE(m_ds.GetBinaryValue(e, out, 4));
}

TEST_F(ValueFixture, LengthNeverReachesTheUndefinedLength) {
    _DICOMELEMENT *e = FromInput(0x00091010, 0, 0xFFFFFFF0u);
    // In 32 bits 0xFFFFFFF0 + 32 would wrap to 16, and in the next call 0xFFFFFFE0 + 32 would wrap
    // to 0. Both must be refused before the element changes. The temporary Pattern lives until the
    // end of the statement, so its pointer stays valid during the call.
    EXPECT_FALSE(m_ds.InsertBinaryValue(e, Pattern(32).data(), DICOM_APPEND, 32));
    EXPECT_FALSE(OverwriteValue(m_ds, e, Pattern(32).data(), 0xFFFFFFE0u, 32));
    EXPECT_EQ(e->length, 0xFFFFFFF0u);
    EXPECT_EQ(e->segmentCount, 1u);
}

// The temporary file grows only; with 32-bit positions it must stop short of
// 4 GiB instead of wrapping onto other values. Failed writes keep the value.
TEST_F(ValueFixture, TemporaryFileStopsBefore4GiB) {
    _DICOMELEMENT *e = FromTemporary(0x00091010, Pattern(8, 1));
    VDicomFile *temp = Temp();
    const uint32_t nearEnd = 0xFFFFFF00u;
    // Seek takes a signed 32-bit distance, so the place is reached in two steps: 0x7FFFFFFF from
    // the start, then 0x7FFFFF01 from there. The write after the gap sets the file size, and where
    // the file system allows it the gap takes no disk space.
    if (!temp->Seek(0x7FFFFFFF, 0) || !temp->Seek(static_cast<int32_t>(nearEnd - 0x7FFFFFFFu), 1) ||
        !temp->Write("sparse-tail-0123", 16))
        GTEST_SKIP() << "the temporary folder does not take a sparse 4 GiB file";
    ASSERT_EQ(TempSize(), nearEnd + 16);

    Bytes big = Pattern(0x100);
    // The file ends at 0xFFFFFF10, which leaves 0xF0 bytes below 4 GiB, so 0x100 bytes do not fit.
    // The element must still point at its old bytes at position 0.
    EXPECT_FALSE(m_ds.SetBinaryValue(e, big.data(), 0x100));
    EXPECT_FALSE(m_ds.InsertBinaryValue(e, big.data(), 0, 0x100));
    EXPECT_EQ(Value(m_ds, e), Pattern(8, 1));
    EXPECT_EQ(e->segmentPositions[0], 0u);

    // What still fits goes there, and reads back across the 2 GiB seek.
    Bytes small = Pattern(0x20, 7);
    ASSERT_TRUE(m_ds.SetBinaryValue(e, small.data(), 0x20));
    EXPECT_EQ(e->segmentPositions[0], nearEnd + 16);
    EXPECT_EQ(Value(m_ds, e), small);
    // The 0x20 bytes just stored moved the end to 0xFFFFFF30, so another 0xE0 would pass 4 GiB
    // although they would have fitted before.
    EXPECT_FALSE(m_ds.InsertBinaryValue(e, big.data(), DICOM_APPEND, 0xE0));
    EXPECT_EQ(Value(m_ds, e), small);
    m_ds.ResetDS();  // truncates the sparse file again
    EXPECT_EQ(TempSize(), 0u);
}

// ---- byte order ----------------------------------------------------------------------

struct OrderCase {
    const char *name;
    uint32_t tag;
    unsigned short vr;
    unsigned width;  // swap width in a big-endian set
};

// AT swaps in units of 2 because it is a pair of 16-bit numbers. UL appears twice: in group 0002
// its width is 1, since DICOM keeps the file meta information little-endian whatever the order of
// the data set.
const OrderCase kOrderCases[] = {
    {"US", 0x00280010, DICOM_VR_CODE('U', 'S'), 2}, {"SS", 0x00189219, DICOM_VR_CODE('S', 'S'), 2},
    {"OW", 0x00091010, DICOM_VR_CODE('O', 'W'), 2}, {"UL", 0x00091011, DICOM_VR_CODE('U', 'L'), 4},
    {"SL", 0x00091012, DICOM_VR_CODE('S', 'L'), 4}, {"FL", 0x00091013, DICOM_VR_CODE('F', 'L'), 4},
    {"OF", 0x00091014, DICOM_VR_CODE('O', 'F'), 4}, {"FD", 0x00091015, DICOM_VR_CODE('F', 'D'), 8},
    {"OD", 0x00091016, DICOM_VR_CODE('O', 'D'), 8}, {"AT", 0x00209165, DICOM_VR_CODE('A', 'T'), 2},
    {"OB", 0x00091017, kOB, 1},                      {"LO", 0x00091018, kLO, 1},
    {"UN", 0x00091019, DICOM_VR_CODE('U', 'N'), 1}, {"MetaGroupUL", 0x00020000 | 0x0001, DICOM_VR_CODE('U', 'L'), 1},
};

// Reverses each whole unit and leaves an incomplete tail alone. With width 4 the bytes 10 11 12 13
// become 13 12 11 10 (hex); width 1 changes nothing.
Bytes Swapped(const Bytes &native, unsigned width) {
    Bytes b = native;
    for (size_t i = 0; i + width <= b.size(); i += width) std::reverse(b.begin() + i, b.begin() + i + width);
    return b;
}

// A read-only copy of bytes: a write into the caller's buffer would crash.
class ReadOnlyBuffer {
public:
    // The page is filled while still writable and only then protected. The bytes must fit into one
    // memory page.
    explicit ReadOnlyBuffer(const Bytes &bytes) {
        m_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_page = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memcpy(m_page, bytes.data(), bytes.size());
        mprotect(m_page, m_size, PROT_READ);
    }
    ~ReadOnlyBuffer() { munmap(m_page, m_size); }
    const unsigned char *data() const { return static_cast<const unsigned char *>(m_page); }

private:
    void *m_page;
    size_t m_size;
};

class ByteOrderTest : public ValueFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ByteOrderTest, BigEndianStoredSwappedReadNative) {
    const OrderCase &c = GetParam();
    // Set before the element gets its value, because the bytes are converted when they are stored.
    DataSetAccess::Flags(m_ds) = DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR | DICOM_DS_META_INFORMATION;
    const Bytes native = Pattern(16, 0x10);
    ReadOnlyBuffer source(native);
    _DICOMELEMENT *e = m_ds.InsertElement(nullptr, 0, c.tag, c.vr, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(m_ds.SetBinaryValue(e, source.data(), 16));
    EXPECT_EQ(std::memcmp(source.data(), native.data(), 16), 0);

    Bytes stored(16);
    // ReadStoredValue returns the bytes as they lie in the file, without conversion, so it shows
    // the swap that GetBinaryValue undoes.
    ASSERT_TRUE(ReadStoredValue(e, stored.data(), 0, 16));
    EXPECT_EQ(stored, Swapped(native, c.width));
    EXPECT_EQ(Value(m_ds, e), native);

    // A range that cuts units still reads native bytes.
    Bytes part(5);
    // With width 4, bytes 3 to 7 are the end of one unit and the whole next one. Swapping just the
    // delivered bytes would mix them up; byte 3 of the native value is stored at position 0 of its
    // unit.
    ASSERT_TRUE(m_ds.GetBinaryValue(e, part.data(), 3, 5));
    EXPECT_EQ(part, Bytes(native.begin() + 3, native.begin() + 8));

    // Insertions and in-place overwrites convert copies as well.
    ASSERT_TRUE(m_ds.InsertBinaryValue(e, source.data(), 8, 8));
    ASSERT_TRUE(OverwriteValue(m_ds, e, source.data(), 0, 8));
    Bytes expected = native;
    expected.insert(expected.begin() + 8, native.begin(), native.begin() + 8);
    std::copy(native.begin(), native.begin() + 8, expected.begin());
    EXPECT_EQ(Value(m_ds, e), expected);
    EXPECT_EQ(std::memcmp(source.data(), native.data(), 16), 0);

    // A little-endian set stores what it is given.
    VDicomDS little(m_dir.c_str());
    _DICOMELEMENT *l = little.InsertElement(nullptr, 0, c.tag, c.vr, 0, 0);
    ASSERT_TRUE(little.SetBinaryValue(l, source.data(), 16));
    ASSERT_TRUE(ReadStoredValue(l, stored.data(), 0, 16));
    EXPECT_EQ(stored, native);
}

INSTANTIATE_TEST_SUITE_P(Vrs, ByteOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ByteOrderUnits, PartialUnitsAreLeftAsTheyAre) {
    Bytes b = Pattern(7);
    // The arguments after the buffer are its size, the unit width and the value offset of its
    // first byte. Three pairs are swapped and the seventh byte stays.
    SwapUnits(b.data(), 7, 2, 0);
    EXPECT_EQ(b, (Bytes{1, 0, 3, 2, 5, 4, 6}));
    b = Pattern(7);
    // The first three bytes belong to the unit at value offsets 0 to 3, whose first byte is not in
    // the buffer, so they stay. Buffer bytes 3 to 6 are the whole unit and are reversed.
    SwapUnits(b.data(), 7, 4, 1);  // value offsets 1..7: the unit at 4..7 is whole
    EXPECT_EQ(b, (Bytes{0, 1, 2, 6, 5, 4, 3}));
}

// An odd-length big-endian value: the last, incomplete unit is not swapped.
TEST_F(ValueFixture, OddLengthInABigEndianSet) {
    DataSetAccess::Flags(m_ds) = 0x0028;
    _DICOMELEMENT *e = m_ds.InsertElement(nullptr, 0, 0x00091010, DICOM_VR_CODE('O', 'W'), 0, 0);
    ASSERT_TRUE(m_ds.SetBinaryValue(e, Pattern(5).data(), 5));
    Bytes stored(5);
    ASSERT_TRUE(ReadStoredValue(e, stored.data(), 0, 5));
    EXPECT_EQ(stored, (Bytes{1, 0, 3, 2, 4}));
    EXPECT_EQ(Value(m_ds, e), Pattern(5));
    Bytes last(1);
    // The last byte is read alone. Its partner would be at offset 5, past the end, so it must come
    // back as stored.
    ASSERT_TRUE(m_ds.GetBinaryValue(e, last.data(), 4, 1));
    EXPECT_EQ(last[0], 4);
}

}  // namespace

// The transfer syntax table and the deflate streams.
#include <gtest/gtest.h>

#include "net/transfer_syntax.h"
#include "net_upper/upper_support.h"

namespace {

using vdicom::WireEncoding;

// The null pointer, implicit little endian, Papyrus 3 and big endian rows leave the default; the
// other rows, even an undefined UID, give 0x0026. The last row is the implicit UID plus a dot, so
// a lookup by prefix would wrongly give 0x0016.
TEST(TransferSyntaxTable, EveryOtherSyntaxIsExplicitLittleEndian) {
    const std::pair<const char *, uint16_t> cases[] = {
        {nullptr, 0x0016},                    // a command set
        {"1.2.840.10008.1.2", 0x0016},        // implicit VR little endian
        {"1.2.840.10008.1.20", 0x0016},       // Papyrus 3 implicit VR little endian
        {"1.2.840.10008.1.2.2", 0x002A},      // explicit VR big endian
        {"1.2.840.10008.1.2.1", 0x0026},      //
        {"1.2.840.10008.1.2.1.99", 0x0026},   // deflated: explicit once inflated
        {"1.2.840.10008.1.2.5", 0x0026},      // RLE
        {"1.2.840.10008.1.2.4.50", 0x0026},   // JPEG baseline
        {"1.2.840.10008.1.2.4.100", 0x0026},  // MPEG-2
        {"1.2.840.10008.1.2.4.102", 0x0026},  // MPEG-4
        {"1.2.840.10008.1.2.4.107", 0x0026},  // HEVC
        {"1.2.840.10008.1.2.4.201", 0x0026},  // HTJ2K
        {"1.2.840.10008.1.2.4.94", 0x0026},   // JPIP referenced
        {"1.2.3.4.5.6", 0x0026},              // not yet defined
        {"1.2.840.10008.1.2.", 0x0026},       // compared exactly
    };
    for (auto [uid, flags] : cases) {
        SCOPED_TRACE(uid ? uid : "null");
        EXPECT_EQ(vdicom::DataSetFlagsOf(uid), flags);
    }
    EXPECT_EQ(vdicom::EncodingOf("1.2.840.10008.1.2.2"), WireEncoding::ExplicitBig);
}

TEST(TransferSyntaxTable, DeflatedSyntaxes) {
    for (const char *uid : {"1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.95", "1.2.840.10008.1.2.4.205"})
        EXPECT_TRUE(vdicom::IsDeflated(uid)) << uid;
    for (const char *uid : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.4.94", "1.2.840.10008.1.2.8.1"})
        EXPECT_FALSE(vdicom::IsDeflated(uid)) << uid;
    EXPECT_FALSE(vdicom::IsDeflated(nullptr));
}

TEST(DeflateStreams, RoundTripAndBrokenInput) {
    // Zero and one byte are the smallest inputs. Pattern's pseudo-random bytes hardly compress, so
    // the largest case keeps a long packed stream too.
    for (size_t size : {size_t{0}, size_t{1}, size_t{700000}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> original = uppertest::Pattern(size, 9);
        VDicomFile in, packed, unpacked;
        ASSERT_TRUE(uppertest::MemoryStream(in, original));
        ASSERT_TRUE(uppertest::MemoryStream(packed, {}));
        ASSERT_TRUE(uppertest::MemoryStream(unpacked, {}));
        ASSERT_EQ(vdicom::DeflateStream(in, packed), 0);
        ASSERT_EQ(vdicom::InflateStream(packed, unpacked), 0);
        // ReadAll reads from the current position and does not rewind.
        unpacked.Seek(0, 0);
        EXPECT_TRUE(uppertest::ReadAll(unpacked) == original);

        // Cut short: never a silent partial data set.
        if (packed.GetSize() > 2) {
            // A packed length of 3 keeps 1 byte. The zero-length write that follows is what ends
            // the stream at this position.
            packed.Seek(packed.GetSize() / 2, 0);
            packed.Write(nullptr, 0);
            VDicomFile again;
            ASSERT_TRUE(uppertest::MemoryStream(again, {}));
            EXPECT_EQ(vdicom::InflateStream(packed, again), DICOM_RESULT_BAD_FORMAT);
        }
    }
    // A stream without a single byte is an error, unlike the packed form of an empty input above,
    // which inflates to nothing.
    VDicomFile empty, out;
    ASSERT_TRUE(uppertest::MemoryStream(empty, {}));
    ASSERT_TRUE(uppertest::MemoryStream(out, {}));
    EXPECT_EQ(vdicom::InflateStream(empty, out), DICOM_RESULT_BAD_FORMAT);
}

}  // namespace

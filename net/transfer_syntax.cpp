// The transfer syntax table and the deflate streams.
#include "net/transfer_syntax.h"

#include <zlib.h>

#include <cstring>

#include "platform/kernel/memory.h"

namespace vdicom {
namespace {

// Sorts transfer syntaxes by comparing their UIDs with short tables, and packs or unpacks whole
// files as raw deflate. EncodingOf decides the encoding and DataSetFlagsOf builds on its answer,
// while IsDeflated consults a separate table. InflateStream and DeflateStream each set up a zlib
// stream and let Pump move the data through two fixed buffers, then release the stream whatever
// Pump returned.
constexpr const char *kImplicitLittle[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.20"};
constexpr const char *kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char *kDeflated[] = {"1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.95",
                                     "1.2.840.10008.1.2.4.205"};

constexpr uint32_t kChunk = 256 * 1024;

// zlib allocates through the library's allocation, so a failing allocator
// reaches the deflate code as Z_MEM_ERROR rather than an exception.
voidpf ZAlloc(voidpf, uInt items, uInt size) { return kernel::MemAlloc1(items, size); }
void ZFree(voidpf, voidpf block) { kernel::MemFree1(block); }

struct Buffers {
    // Both blocks are requested before either is checked, so Ok must be asked before use. Copying
    // is disabled because two owners would free the same blocks.
    unsigned char *in = static_cast<unsigned char *>(kernel::MemAlloc1(1, kChunk));
    unsigned char *out = static_cast<unsigned char *>(kernel::MemAlloc1(1, kChunk));
    Buffers() = default;
    Buffers(const Buffers &) = delete;
    Buffers &operator=(const Buffers &) = delete;
    ~Buffers() {
        kernel::MemFree1(in);
        kernel::MemFree1(out);
    }
    bool Ok() const { return in && out; }
};

// Feeds all of `in` through one zlib stream (inflate or deflate) into `out`.
template <typename Step>
int Pump(z_stream &z, VDicomFile &in, VDicomFile &out, bool inflating, Step step) {
    Buffers b;
    if (!b.Ok()) return DICOM_RESULT_NO_MEMORY;
    if (!in.Seek(0, 0)) return DICOM_RESULT_SEEK_FAILED;
    uint32_t left = in.GetSize();
    for (;;) {
        // The buffer is refilled only when zlib has used it up, since next_in still points into it
        // until then.
        if (z.avail_in == 0 && left) {
            // With 600 KB of input, 614400 bytes, the reads are 262144, 262144 and 90112 bytes.
            uint32_t n = left < kChunk ? left : kChunk;
            if (!in.Read(b.in, n)) return DICOM_RESULT_READ_FAILED;
            left -= n;
            z.next_in = b.in;
            z.avail_in = n;
        }
        // True from the round that reads the last chunk onwards. Empty input sets it at once:
        // deflate still writes a valid empty stream, while inflate ends as a bad format.
        const bool finish = left == 0;
        z.next_out = b.out;
        z.avail_out = kChunk;
        int rc = step(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_MEM_ERROR) return DICOM_RESULT_NO_MEMORY;
        // Z_BUF_ERROR is not in this list because it can just mean that the output buffer filled
        // up; the next round offers an empty one.
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) return DICOM_RESULT_BAD_FORMAT;
        uint32_t produced = kChunk - z.avail_out;
        if (produced && !out.Write(b.out, produced)) return DICOM_RESULT_WRITE_FAILED;
        // The end of the deflate stream ends the work, even when input remains after it.
        if (rc == Z_STREAM_END) return 0;
        // All input consumed and nothing more comes out: a deflate stream
        // cut short.
        if (rc == Z_BUF_ERROR && produced == 0 && z.avail_in == 0 && finish)
            return inflating ? DICOM_RESULT_BAD_FORMAT : DICOM_RESULT_WRITE_FAILED;
    }
}

}  // namespace

WireEncoding EncodingOf(const char *transferSyntax) {
    if (!transferSyntax) return WireEncoding::ImplicitLittle;
    for (const char *uid : kImplicitLittle)
        if (std::strcmp(transferSyntax, uid) == 0) return WireEncoding::ImplicitLittle;
    if (std::strcmp(transferSyntax, kExplicitBig) == 0) return WireEncoding::ExplicitBig;
    return WireEncoding::ExplicitLittle;
}

uint16_t DataSetFlagsOf(const char *transferSyntax) {
    switch (EncodingOf(transferSyntax)) {
        case WireEncoding::ImplicitLittle:
            return 0x0016;
        case WireEncoding::ExplicitBig:
            return 0x002A;
        case WireEncoding::ExplicitLittle:
            break;
    }
    return 0x0026;
}

bool IsDeflated(const char *transferSyntax) {
    if (!transferSyntax) return false;
    for (const char *uid : kDeflated)
        if (std::strcmp(transferSyntax, uid) == 0) return true;
    return false;
}

int InflateStream(VDicomFile &in, VDicomFile &out) {
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    // A negative window size tells zlib to expect raw deflate data without header or checksum.
    int rc = inflateInit2(&z, -MAX_WBITS);
    if (rc != Z_OK) return rc == Z_MEM_ERROR ? DICOM_RESULT_NO_MEMORY : DICOM_RESULT_BAD_FORMAT;
    int result = Pump(z, in, out, true, [](z_stream *s, int flush) { return inflate(s, flush); });
    // Runs after a failed Pump too, or the memory zlib took through ZAlloc would be lost. Output
    // already written stays in `out`.
    inflateEnd(&z);
    return result;
}

int DeflateStream(VDicomFile &in, VDicomFile &out) {
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    // The window is negative as in InflateStream; the two must agree for one to read what the
    // other writes.
    int rc = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return rc == Z_MEM_ERROR ? DICOM_RESULT_NO_MEMORY : DICOM_RESULT_BAD_FORMAT;
    int result = Pump(z, in, out, false, [](z_stream *s, int flush) { return deflate(s, flush); });
    deflateEnd(&z);
    return result;
}

}  // namespace vdicom

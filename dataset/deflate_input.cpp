/*
 * Inflates the rest of an input stream in pieces and appends the output to the data set's
 * temporary file, reporting where that output begins. The entry function owns both buffers and
 * remembers the input position and the file's end. It first tries the data as raw deflate, and
 * only if the very first inflate call finds bad data does it go back to both positions and try
 * again with header detection.
 */
#include "dataset/deflate_input.h"

#include <zlib.h>

#include "dataset/internals.h"
#include "dataset/value_storage.h"
#include "foundation/alloc.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kPiece = 64 * 1024;

// Buffers through the library's allocation; zlib's own state uses its
// default allocator, which never throws.
struct Buffers {
    // Either pointer may still be null when the destructor runs, because the entry function
    // returns early if one of the two allocations fails.
    unsigned char *in = nullptr;
    unsigned char *out = nullptr;
    ~Buffers() {
        if (in) vdicom::Release(in);
        if (out) vdicom::Release(out);
    }
};

// windowBits -15: the raw deflate stream of PS3.5 A.5 (RFC 1951). Some
// writers add the zlib or gzip wrapper; 15 + 32 detects either.
uint16_t Inflate(VDicomDS &ds, InputCursor &input, uint32_t from, int windowBits, Buffers &buffers,
                 uint32_t *start, bool *notDeflate) {
    *notDeflate = false;
    if (!input.Seek(from)) return DICOM_RESULT_READ_FAILED;
    z_stream z{};
    // A failed init leaves no zlib state to free. Once it has succeeded, errors leave the loop by
    // break, not return, so that inflateEnd is reached.
    if (inflateInit2(&z, windowBits) != Z_OK) return DICOM_RESULT_NO_MEMORY;
    uint16_t result = DICOM_RESULT_SUCCESS;
    bool first = true;
    bool wrote = false;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            uint32_t n = input.Remaining() < kPiece ? input.Remaining() : kPiece;
            if (n == 0) break;  // cut short: what was inflated is read as far as it goes
            if (!input.Read(buffers.in, n)) {
                result = DICOM_RESULT_READ_FAILED;
                break;
            }
            z.next_in = buffers.in;
            z.avail_in = n;
        }
        z.next_out = buffers.out;
        z.avail_out = kPiece;
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR) {
            *notDeflate = first && status == Z_DATA_ERROR;
            result = status == Z_MEM_ERROR ? DICOM_RESULT_NO_MEMORY : DICOM_RESULT_BAD_FORMAT;
            break;
        }
        first = false;
        uint32_t produced = kPiece - z.avail_out;
        if (produced) {
            uint32_t position;
            if (!AppendToTemporary(ds, buffers.out, produced, 1, 0, &position)) {
                result = DICOM_RESULT_WRITE_FAILED;
                break;
            }
            // Only the first piece's position is reported, so the pieces have to follow one
            // another in the file.
            if (!wrote) *start = position;
            wrote = true;
        }
        // Z_BUF_ERROR with no input left just means that the next round must refill. With input
        // left and a whole empty output buffer, no progress is possible, and the loop would never
        // end.
        if (status == Z_BUF_ERROR && z.avail_in != 0) {
            result = DICOM_RESULT_BAD_FORMAT;
            break;
        }
    }
    inflateEnd(&z);
    // Empty output still needs a valid start: the file's end, where zero bytes follow.
    if (result == DICOM_RESULT_SUCCESS && !wrote) *start = DataSetAccess::TemporaryFile(ds).GetSize();
    return result;
}

}  // namespace

uint16_t InflateToTemporary(VDicomDS &ds, InputCursor &input, uint32_t *start) {
    Buffers buffers;
    buffers.in = static_cast<unsigned char *>(vdicom::Allocate(1, kPiece));
    buffers.out = static_cast<unsigned char *>(vdicom::Allocate(1, kPiece));
    if (!buffers.in || !buffers.out) return DICOM_RESULT_NO_MEMORY;
    const uint32_t from = input.Tell();
    const uint32_t tempEnd = DataSetAccess::TemporaryFile(ds).GetSize();
    bool notDeflate = false;
    uint16_t result = Inflate(ds, input, from, -15, buffers, start, &notDeflate);
    if (notDeflate) {
        // Nothing of the failed try was kept: start again at the same end.
        VDicomFile &temp = DataSetAccess::TemporaryFile(ds);
        static const unsigned char kNothing = 0;
        if (temp.GetSize() != tempEnd && (!temp.Seek(static_cast<int32_t>(tempEnd), 0) || !temp.Write(&kNothing, 0)))
            return DICOM_RESULT_WRITE_FAILED;
        result = Inflate(ds, input, from, 15 + 32, buffers, start, &notDeflate);
    }
    return result;
}

}  // namespace vdicom::detail

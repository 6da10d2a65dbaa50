/*
 * Collects output bytes in a buffer and passes them to a file stream, a descriptor or a sink, on
 * request as a raw deflate stream; in counting mode Put just advances the position. Put copies
 * into the buffer, Reserve and Commit let a caller fill it directly, and Flush empties it through
 * WriteStream or first through DeflateBuffered. PutInPlace and CopyFile go round the buffer and
 * flush it first to keep the bytes in order. A failed write clears m_ok, which stops later writes.
 * Finish must come last, because the destructor releases memory but writes nothing.
 */
#include "dataset/write_output.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

namespace vdicom::detail {
namespace {

// Large enough that a value copy costs few system calls; a multiple of 8 so
// that value pieces keep the unit phase of every VR.
constexpr uint32_t kBufferSize = 256 * 1024;
constexpr uint32_t kInPlacePiece = 1u << 20;
constexpr uint32_t kDeflateOutSize = 64 * 1024;
constexpr uint32_t kPage = 4096;
// The largest whole number of pages within one chunk. It must not be 0, or the loop in WriteStream
// could not advance.
constexpr uint32_t kStreamPiece = DICOM_FILE_CHUNK / kPage * kPage;
static_assert(kBufferSize % 8 == 0);

// zlib passes back the opaque pointer that StartDeflate set, so its internal memory comes from the
// same allocator as the buffers.
voidpf ZAlloc(voidpf opaque, uInt items, uInt size) {
    return static_cast<const Allocator *>(opaque)->allocate(items, size);
}
void ZFree(voidpf opaque, voidpf block) { static_cast<const Allocator *>(opaque)->release(block); }

z_stream *Z(void *p) { return static_cast<z_stream *>(p); }

}  // namespace

WriteOutput::WriteOutput(VDicomFile *stream, const Allocator &family) : m_stream(stream), m_family(family) {
    if (m_stream) AllocateBuffer();
}

WriteOutput::WriteOutput(int descriptor, const Allocator &family)
    : m_stream(nullptr), m_descriptor(descriptor), m_family(family) {
    if (m_descriptor >= 0) AllocateBuffer();
}

WriteOutput::WriteOutput(ByteSink *sink, const Allocator &family)
    : m_stream(nullptr), m_sink(sink), m_family(family) {
    if (m_sink) AllocateBuffer();
}

void WriteOutput::AllocateBuffer() {
    m_buffer = static_cast<unsigned char *>(m_family.allocate(1, kBufferSize));
    if (m_buffer) {
        m_capacity = kBufferSize;
    } else {
        // Short of memory the save still works, in small pieces.
        m_buffer = m_fallback;
        m_capacity = sizeof m_fallback;
    }
}

WriteOutput::~WriteOutput() {
    if (m_zstream) {
        // Must precede the release of the z_stream, which holds the state and the callbacks that
        // deflateEnd needs.
        deflateEnd(Z(m_zstream));
        m_family.release(m_zstream);
    }
    if (m_zbuffer) m_family.release(m_zbuffer);
    // The fallback buffer is part of this object and was not allocated.
    if (m_buffer && m_buffer != m_fallback) m_family.release(m_buffer);
}

bool WriteOutput::WriteStream(const unsigned char *bytes, uint32_t count) {
    if (m_sink) {
        if (count && m_ok && !m_sink->Take(bytes, count)) m_ok = false;
        return m_ok;
    }
    if (m_descriptor >= 0) {
        while (count && m_ok) {
            ssize_t n = ::write(m_descriptor, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes written counts as failure too; otherwise the loop might not end. A short
            // write is no failure and goes on with the rest.
            if (n <= 0) m_ok = false;
            else {
                bytes += n;
                count -= static_cast<uint32_t>(n);
            }
        }
        return m_ok;
    }
    // Pieces that end on page boundaries of the stream: a file stream hands
    // on at most DICOM_FILE_CHUNK bytes per call, and writes that cut pages
    // cost the page cache about twice as much.
    while (count && m_ok) {
        // At position 5000, which is 904 bytes into a page, the first piece is 904 bytes short of
        // kStreamPiece and so ends on a page boundary.
        uint32_t piece = std::min(count, kStreamPiece - m_stream->Tell() % kPage);
        if (!m_stream->Write(bytes, piece)) m_ok = false;
        bytes += piece;
        count -= piece;
    }
    return m_ok;
}

bool WriteOutput::DeflateBuffered(int mode) {
    z_stream *z = Z(m_zstream);
    z->next_in = m_buffer;
    z->avail_in = m_used;
    for (;;) {
        z->next_out = m_zbuffer;
        z->avail_out = kDeflateOutSize;
        int rc = deflate(z, mode);
        // Z_BUF_ERROR is let through: it just means that there was nothing left to do, and the
        // loop then ends by its own condition.
        if (rc == Z_STREAM_ERROR) return m_ok = false;
        uint32_t produced = kDeflateOutSize - z->avail_out;
        if (!WriteStream(m_zbuffer, produced)) return false;
        m_deflatedBytes += produced;
        // Without finishing, a completely filled output buffer may mean that more is waiting, so
        // the loop goes on until there is room left over. When finishing, Z_STREAM_END alone ends
        // it.
        if (mode == Z_FINISH ? rc == Z_STREAM_END : (z->avail_in == 0 && z->avail_out != 0)) break;
    }
    m_used = 0;
    return true;
}

bool WriteOutput::Flush() {
    if (!m_ok) return false;
    // zlib may keep part of the data until Finish, so after this the target need not have
    // everything.
    if (m_zstream) return DeflateBuffered(Z_NO_FLUSH);
    bool ok = WriteStream(m_buffer, m_used);
    m_used = 0;
    return ok;
}

bool WriteOutput::Put(const void *bytes, uint32_t count) {
    // Comes before the counting test, so a counting run arrives at the same positions as a writing
    // one. With deflate this counts the bytes before compression.
    m_position += count;
    if (Counting()) return true;
    auto *in = static_cast<const unsigned char *>(bytes);
    while (count) {
        if (m_used == m_capacity && !Flush()) return false;
        uint32_t n = std::min(count, m_capacity - m_used);
        std::memcpy(m_buffer + m_used, in, n);
        m_used += n;
        in += n;
        count -= n;
    }
    return m_ok;
}

bool WriteOutput::PutInPlace(const void *bytes, uint32_t count) {
    if (Counting() || m_zstream || count < m_capacity) return Put(bytes, count);
    // The buffered bytes come earlier in the output and must leave first.
    if (!Flush()) return false;
    m_position += count;
    auto *in = static_cast<const unsigned char *>(bytes);
    for (uint32_t n; count; in += n, count -= n) {
        n = std::min<uint32_t>(count, kInPlacePiece);
        if (!WriteStream(in, n)) return false;
    }
    return true;
}

unsigned char *WriteOutput::Reserve(uint32_t want, uint32_t *granted) {
    // The grant can be smaller than want, but room for at least 8 bytes, or for want if that is
    // less, is made by flushing. Callers repeat until done and report what they filled through
    // Commit.
    uint32_t least = std::min<uint32_t>(want, 8);
    if (m_capacity - m_used < least && !Flush()) return nullptr;
    *granted = std::min(want, m_capacity - m_used);
    return m_buffer + m_used;
}

bool WriteOutput::CopyFile(int fd, uint64_t position, uint32_t count, bool *unsupported) {
    *unsupported = false;
    if (!CanCopyFiles() || !Flush()) return false;
    loff_t from = static_cast<loff_t>(position);
    uint32_t done = 0;
    while (done < count) {
        // The source position is passed separately, so the offset of fd does not move. The target
        // uses and advances its own offset, so later writes follow the copied bytes.
        ssize_t n = copy_file_range(fd, &from, m_descriptor, nullptr, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // Reported as unsupported just while nothing has been copied: m_ok and m_position are then
        // unchanged, and the caller can write the bytes another way. After a partial copy an error
        // is final.
        if (n < 0 && done == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            *unsupported = true;
            return false;
        }
        if (n <= 0) return m_ok = false;
        done += static_cast<uint32_t>(n);
    }
    m_position += count;
    return true;
}

void WriteOutput::Commit(uint32_t count) {
    m_used += count;
    m_position += count;
}

bool WriteOutput::StartDeflate() {
    if (Counting() || m_zstream) return true;
    // Bytes put before this call must go out uncompressed; from here on the buffer is input for
    // deflate.
    if (!Flush()) return false;
    m_zbuffer = static_cast<unsigned char *>(m_family.allocate(1, kDeflateOutSize));
    auto *z = static_cast<z_stream *>(m_family.allocate(1, sizeof(z_stream)));
    if (!m_zbuffer || !z) {
        if (z) m_family.release(z);
        return m_ok = false;
    }
    std::memset(z, 0, sizeof *z);
    z->zalloc = ZAlloc;
    z->zfree = ZFree;
    z->opaque = const_cast<Allocator *>(&m_family);
    // Negative window bits: a raw deflate stream without zlib header or
    // checksum, as the deflated transfer syntax requires.
    if (deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        m_family.release(z);
        return m_ok = false;
    }
    // Set after deflateInit2 has succeeded, because the destructor calls deflateEnd whenever this
    // is not null.
    m_zstream = z;
    return true;
}

bool WriteOutput::Finish() {
    if (Counting()) return true;
    if (!m_ok) return false;
    if (!m_zstream) return Flush();
    if (!DeflateBuffered(Z_FINISH)) return false;
    // PS3.5 A.5: an odd-length deflated stream gets one trailing zero byte.
    if (m_deflatedBytes & 1) {
        static const unsigned char kZero = 0;
        if (!WriteStream(&kZero, 1)) return false;
        ++m_deflatedBytes;
    }
    return true;
}

}  // namespace vdicom::detail

// The byte sink of the writer: a forward-only buffered stream over a
// VDicomFile, optionally through a raw deflate stage, or a pure counter that
// only measures. The writer never seeks back, so the same sink serves disk
// files, memory blocks and the network layer's message streams.
#pragma once

#include <cstdint>

#include "foundation/alloc.h"
#include "vdicom/file.h"

namespace vdicom::detail {

// Takes the bytes of an output that goes neither to a stream nor to a file
// (a digest being computed over them).
class ByteSink {
public:
    virtual bool Take(const unsigned char *bytes, uint32_t count) = 0;

protected:
    ~ByteSink() = default;
};

class WriteOutput {
public:
    // stream null: count bytes only, write nothing.
    WriteOutput(VDicomFile *stream, const Allocator &family);
    // Straight to a descriptor of a file the writer made itself, in pieces
    // as large as the buffer (a stream hands on DICOM_FILE_CHUNK at most).
    WriteOutput(int descriptor, const Allocator &family);
    WriteOutput(ByteSink *sink, const Allocator &family);
    ~WriteOutput();
    WriteOutput(const WriteOutput &) = delete;
    WriteOutput &operator=(const WriteOutput &) = delete;

    bool Counting() const { return m_stream == nullptr && m_descriptor < 0 && m_sink == nullptr; }
    VDicomFile *Stream() const { return m_stream; }
    // Bytes put so far, before compression: the positions DICOM offsets use.
    uint64_t Position() const { return m_position; }
    // False once a write to the stream failed.
    bool Ok() const { return m_ok; }

    bool Put(const void *bytes, uint32_t count);
    // As Put; a large run of bytes that stays put until the call returns
    // goes to the file from where it is, without the copy into the buffer.
    bool PutInPlace(const void *bytes, uint32_t count);
    // Counts count bytes without any (measuring only).
    void Skip(uint32_t count) { m_position += count; }
    // Room in the buffer for up to want bytes (want > 0): at least
    // min(want, 8) bytes, granted in *granted; null when a flush failed.
    unsigned char *Reserve(uint32_t want, uint32_t *granted);
    void Commit(uint32_t count);

    // Whether CopyFile may be tried: a file of the writer's own, written
    // straight, uncompressed.
    bool CanCopyFiles() const { return m_descriptor >= 0 && !m_zstream && m_ok; }
    // Appends count bytes of the file fd from position, copied by the kernel
    // (copy_file_range) without passing through this process. False when
    // the copy failed; *unsupported then says the kernel cannot copy between
    // these files and nothing was written.
    bool CopyFile(int fd, uint64_t position, uint32_t count, bool *unsupported);

    // Everything put from here on is compressed with raw deflate (RFC 1951,
    // PS3.5 A.5); false when zlib cannot start.
    bool StartDeflate();
    bool Deflating() const { return m_zstream != nullptr; }
    // Flushes the buffer and ends the deflate stream, padding it to even
    // length (PS3.5 A.5). The stream itself is left open.
    bool Finish();

private:
    bool Flush();
    bool WriteStream(const unsigned char *bytes, uint32_t count);
    bool DeflateBuffered(int mode);

    void AllocateBuffer();

    VDicomFile *m_stream;
    int m_descriptor = -1;
    ByteSink *m_sink = nullptr;
    const Allocator &m_family;
    unsigned char *m_buffer = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
    uint64_t m_position = 0;
    bool m_ok = true;
    unsigned char m_fallback[4096];

    void *m_zstream = nullptr;  // z_stream, kept out of this header
    unsigned char *m_zbuffer = nullptr;
    uint64_t m_deflatedBytes = 0;
};

}  // namespace vdicom::detail

/*
 * Reads and writes RIFF chunk trees over stdio streams. The reader takes a header at the current
 * position, checks it against the enclosing chunk and skips siblings that do not match. The writer
 * emits each header with size 0 and fills the size in when the chunk is ascended, so inner chunks
 * must be ascended before outer ones.
 */
#include "platform/riff/riff.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vdicom::riff {

namespace {

uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool IsList(uint32_t id) { return id == FourCC("RIFF") || id == FourCC("LIST"); }

}  // namespace

Reader::~Reader() { Close(); }

bool Reader::Open(const char *path) {
    Close();
    m_file = std::fopen(path, "rb");
    if (!m_file) return false;
    struct stat st;
    if (::fstat(::fileno(m_file), &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return false;
    }
    m_size = uint64_t(st.st_size);
    return true;
}

void Reader::Close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_size = 0;
}

bool Reader::Seek(uint64_t offset) { return m_file && ::fseeko(m_file, off_t(offset), SEEK_SET) == 0; }

// Searches forward from the current position, within the parent or the whole file; id 0 accepts
// the next chunk. On success the stream stands at the chunk's data, after the form of a list. On
// failure chunk is untouched, but the position may have moved.
bool Reader::Descend(Chunk &chunk, const Chunk *parent, uint32_t id) {
    if (!m_file) return false;
    const uint64_t end = parent ? parent->End() : m_size;
    for (;;) {
        const off_t here = ::ftello(m_file);
        if (here < 0) return false;
        const uint64_t start = uint64_t(here);
        if (start + 8 > end) return false;
        uint8_t header[8];
        if (std::fread(header, 1, 8, m_file) != 8) return false;
        Chunk c;
        c.id = Le32(header);
        c.size = Le32(header + 4);
        c.start = start;
        c.dataStart = start + 8;
        // A size beyond the enclosing chunk or the file is a broken or
        // truncated file, not a reason to read past its end. Only the
        // outermost "RIFF" is taken up to the end of the file: writers that
        // stream leave its size too large, and the chunks inside are still
        // checked against what is there.
        if (c.dataStart + c.size > end) {
            if (parent || c.id != FourCC("RIFF") || end - c.dataStart < 4) return false;
            // In a 1000-byte file a RIFF header at 0 with size 0xFFFFFFFF gets size 992. The cast
            // loses nothing, since the new size is below the 32-bit one it replaces.
            c.size = uint32_t(end - c.dataStart);
        }
        if (IsList(c.id)) {
            uint8_t form[4];
            if (c.size < 4 || std::fread(form, 1, 4, m_file) != 4) return false;
            c.form = Le32(form);
            c.dataStart += 4;
        }
        if (id == 0 || c.id == id) {
            chunk = c;
            return true;
        }
        if (!Ascend(c)) return false;
    }
}

bool Reader::Ascend(const Chunk &chunk) {
    // Chunks are padded to an even length, so a size of 5 takes up 6 bytes. The limit below allows
    // for a last pad byte that is absent.
    uint64_t next = chunk.End() + (chunk.size & 1);
    if (next > m_size) next = m_size;
    return Seek(next);
}

size_t Reader::Read(void *buffer, size_t count) { return m_file ? std::fread(buffer, 1, count, m_file) : 0; }

// Closes without reporting errors or syncing; a caller that needs the outcome must call Close.
Writer::~Writer() {
    if (m_file) std::fclose(m_file);
}

// The stream owns the descriptor on success; if fdopen fails, it is still the caller's to close.
bool Writer::Open(int fd) {
    m_file = ::fdopen(fd, "wb");
    m_position = 0;
    m_failed = !m_file;
    return m_file != nullptr;
}

bool Writer::Close() {
    if (!m_file) return false;
    // The stdio buffer must be flushed first, as fsync covers only what has reached the kernel.
    if (std::fflush(m_file) != 0 || ::fsync(::fileno(m_file)) != 0) m_failed = true;
    if (std::fclose(m_file) != 0) m_failed = true;
    m_file = nullptr;
    return !m_failed;
}

bool Writer::Write(const void *data, size_t count) {
    if (!m_file || m_failed) return false;
    if (count && std::fwrite(data, 1, count, m_file) != count) m_failed = true;
    m_position += count;
    return !m_failed;
}

bool Writer::CreateChunk(Chunk &chunk, uint32_t id, uint32_t form) {
    chunk = Chunk();
    chunk.id = id;
    chunk.start = m_position;
    uint8_t header[12];
    PutLe32(header, id);
    PutLe32(header + 4, 0);
    const bool list = IsList(id);
    if (list) {
        PutLe32(header + 8, form);
        chunk.form = form;
    }
    chunk.dataStart = m_position + (list ? 12 : 8);
    return Write(header, list ? 12 : 8);
}

bool Writer::Ascend(Chunk &chunk) {
    if (!m_file || m_failed) return false;
    // Counts all that follows the 8-byte header, including a list's form. A chunk started at 12
    // with 5 data bytes ends at 25 and has size 5.
    const uint64_t size = m_position - chunk.start - 8;
    if (size > 0xFFFFFFFFull) {
        m_failed = true;
        return false;
    }
    // The pad byte is left out of this chunk's size but counts towards the enclosing one through
    // m_position.
    if (size & 1) {
        const uint8_t pad = 0;
        if (!Write(&pad, 1)) return false;
    }
    chunk.size = uint32_t(size);
    uint8_t bytes[4];
    PutLe32(bytes, chunk.size);
    const off_t end = off_t(m_position);
    // Goes back to the size field and returns to the end, so the descriptor must be seekable.
    // Plain fwrite is used because Write would advance m_position.
    if (::fseeko(m_file, off_t(chunk.start + 4), SEEK_SET) != 0 || std::fwrite(bytes, 1, 4, m_file) != 4 ||
        ::fseeko(m_file, end, SEEK_SET) != 0)
        m_failed = true;
    return !m_failed;
}

}  // namespace vdicom::riff

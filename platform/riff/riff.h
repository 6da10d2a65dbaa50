// RIFF chunk files (the container of WAVE audio): reading by descending
// into chunks and ascending out of them, writing by creating chunks whose
// size is patched in when they are closed. Chunks of odd size are followed
// by one pad byte, which sizes do not count.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vdicom::riff {

constexpr uint32_t FourCC(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

struct Chunk {
    uint32_t id = 0;
    uint32_t size = 0;      // bytes of data, without the pad byte
    uint32_t form = 0;      // form type of "RIFF" and "LIST" chunks, else 0
    uint64_t start = 0;     // file offset of the chunk's header
    uint64_t dataStart = 0; // file offset of its data (after the form type)
    uint64_t End() const { return dataStart + size - (form ? 4 : 0); }
};

class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool Open(const char *path);
    void Close();
    uint64_t FileSize() const { return m_size; }

    // Finds the next chunk with the id (0: any) from the current position
    // inside parent (null: the top level), skipping others, and positions
    // at its data. False when none is found or a chunk claims more bytes
    // than its parent or the file holds (a top-level "RIFF" that does is
    // cut to the file's end).
    bool Descend(Chunk &chunk, const Chunk *parent, uint32_t id);
    // Positions just behind the chunk and its pad byte.
    bool Ascend(const Chunk &chunk);
    // Reads up to count bytes of the current chunk's data; returns how many.
    size_t Read(void *buffer, size_t count);
    bool Seek(uint64_t offset);

private:
    std::FILE *m_file = nullptr;
    uint64_t m_size = 0;
};

class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Takes over the descriptor.
    bool Open(int fd);
    // Flushes and closes; false when any write or the close failed.
    bool Close();

    // Writes the header of a chunk (with the form type for "RIFF" and
    // "LIST") with size 0, to be patched by Ascend.
    bool CreateChunk(Chunk &chunk, uint32_t id, uint32_t form = 0);
    bool Write(const void *data, size_t count);
    // Writes the pad byte of an odd size and patches the chunk's size.
    bool Ascend(Chunk &chunk);
    uint64_t Position() const { return m_position; }

private:
    std::FILE *m_file = nullptr;
    uint64_t m_position = 0;
    bool m_failed = false;
};

}  // namespace vdicom::riff

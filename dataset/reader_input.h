// A read cursor over the stream a data set is loaded from. Element headers
// are small and many: reading them one by one through the stream would cost
// a system call each, so the cursor reads files in large blocks and serves
// memory streams straight from their block. Values are skipped by moving
// the cursor, never read, so a large value costs nothing.
#pragma once

#include <cstdint>

#include "vdicom/file.h"

namespace vdicom::detail {

class InputCursor {
public:
    InputCursor() = default;
    ~InputCursor();
    InputCursor(const InputCursor &) = delete;
    InputCursor &operator=(const InputCursor &) = delete;

    // Reads from the stream's start to its current size; false when memory
    // for the block is short.
    bool Attach(VDicomFile *stream);
    VDicomFile *Stream() const { return m_stream; }

    uint32_t Size() const { return m_size; }
    uint32_t Tell() const { return m_position; }
    uint32_t Remaining() const { return m_size - m_position; }

    // Each fails (and leaves the position as it was) when fewer than count
    // bytes are left or the stream cannot be read.
    bool Seek(uint32_t position);
    bool Skip(uint32_t count);
    bool Read(void *out, uint32_t count);
    bool Peek(void *out, uint32_t count);

private:
    bool Fill(uint32_t position, uint32_t count);

    VDicomFile *m_stream = nullptr;
    const unsigned char *m_memory = nullptr;  // memory streams: the stream's own block
    unsigned char *m_block = nullptr;         // files: bytes from m_blockStart
    uint32_t m_blockStart = 0;
    uint32_t m_blockLength = 0;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
};

}  // namespace vdicom::detail

/*
 * Keeps its own position over a stream and copies bytes out, either straight from a memory
 * stream's block or through a 64 KiB buffer refilled from the file. Attach must succeed first, as
 * it sets the size that bounds later calls. Read goes through Peek, which calls Fill when the
 * buffer lacks part of the range; Seek and Skip leave the stream itself unmoved.
 */
#include "dataset/reader_input.h"

#include <cstring>

#include "foundation/alloc.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kBlockSize = 64 * 1024;

// VDicomFile seeks take a signed 32-bit offset; positions past 2 GiB are
// reached in two steps.
bool SeekStream(VDicomFile *file, uint32_t position) {
    if (position <= 0x7FFFFFFFu) return file->Seek(static_cast<int32_t>(position), 0) != 0;
    // For 0xC0000000 this seeks to 0x7FFFFFFF, then 0x40000001 further.
    return file->Seek(0x7FFFFFFF, 0) && file->Seek(static_cast<int32_t>(position - 0x7FFFFFFFu), 1) &&
           file->Tell() == position;
}

}  // namespace

InputCursor::~InputCursor() {
    if (m_block) vdicom::Release(m_block);
}

bool InputCursor::Attach(VDicomFile *stream) {
    m_stream = stream;
    m_size = stream->GetSize();
    m_position = 0;
    m_blockStart = 0;
    m_blockLength = 0;
    m_memory = nullptr;
    if (stream->GetMode() & DICOM_FILE_MEMORY) {
        m_memory = stream->GetMemory();
        // Size 0 makes any nonzero read fail before the null pointer is used.
        if (!m_memory) m_size = 0;
        return true;
    }
    if (!m_block) m_block = static_cast<unsigned char *>(vdicom::Allocate(1, kBlockSize));
    return m_block != nullptr;
}

bool InputCursor::Seek(uint32_t position) {
    if (position > m_size) return false;
    m_position = position;
    return true;
}

bool InputCursor::Skip(uint32_t count) {
    // Comparing with what remains avoids a sum that could wrap past 32 bits.
    if (count > Remaining()) return false;
    m_position += count;
    return true;
}

bool InputCursor::Fill(uint32_t position, uint32_t count) {
    uint32_t length = m_size - position < kBlockSize ? m_size - position : kBlockSize;
    if (length < count) return false;
    // Emptied first, because a failed read may leave the block partly overwritten.
    m_blockLength = 0;
    if (!SeekStream(m_stream, position) || !m_stream->Read(m_block, length)) return false;
    m_blockStart = position;
    m_blockLength = length;
    return true;
}

bool InputCursor::Peek(void *out, uint32_t count) {
    if (count > Remaining()) return false;
    if (count == 0) return true;
    if (m_memory) {
        std::memcpy(out, m_memory + m_position, count);
        return true;
    }
    if (count > kBlockSize) {
        // Only the deflate and copy paths read this much at once.
        return SeekStream(m_stream, m_position) && m_stream->Read(out, count);
    }
    // A range straddling the block's end counts as outside: with bytes 0 to 65535 held, 8 bytes at
    // 65532 refill from 65532.
    const bool inside = m_position >= m_blockStart &&
                        static_cast<uint64_t>(m_position) + count <= static_cast<uint64_t>(m_blockStart) + m_blockLength;
    if (!inside && !Fill(m_position, count)) return false;
    std::memcpy(out, m_block + (m_position - m_blockStart), count);
    return true;
}

bool InputCursor::Read(void *out, uint32_t count) {
    if (!Peek(out, count)) return false;
    m_position += count;
    return true;
}

}  // namespace vdicom::detail

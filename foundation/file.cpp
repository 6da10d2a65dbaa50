/*
 * Implements one byte stream over three kinds of storage: a memory block, a system file
 * descriptor, or a table of replaceable file operations. The bits in m_nMode choose the storage
 * and say whether the stream owns it. Open and the SetHandle forms first close what was there,
 * then set up the new storage; Read, Write and Seek work from the m_nPosition and m_nSize kept in
 * the object. Sizes and positions are 32-bit throughout, so larger files are refused. Close acts
 * only on owned streams unless it is forced.
 */
#include "vdicom/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/file_ops_table.h"
#include "platform/kernel/fileops.h"
#include "platform/kernel/memory.h"
#include "platform/os/tempfile.h"

namespace {

// Shared failure mark of the read, write and seek helpers. A plain 0 can't serve, since it is a
// valid count and a valid position.
constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint64_t kMaxStream = 0xFFFFFFFFull;
constexpr size_t kTempNameSize = 4096;

int Descriptor(uintptr_t handle) { return static_cast<int>(handle); }

// Runtime flags for the redirectable open: create always means "create,
// truncate, read and write", as the kernel's encoders expect.
int RuntimeFlags(uint32_t mode) {
    // Unlike OpenSystem, the write bit alone already gives read-write here, and create ignores the
    // read and write bits.
    int flags;
    if (mode & DICOM_FILE_CREATE)
        flags = DICOM_FILE_RT_CREATE | DICOM_FILE_RT_TRUNCATE | DICOM_FILE_RT_READ_WRITE;
    else
        flags = (mode & DICOM_FILE_WRITE) ? DICOM_FILE_RT_READ_WRITE : DICOM_FILE_RT_READ_ONLY;
    if (mode & DICOM_FILE_DELETE_ON_CLOSE) flags |= DICOM_FILE_RT_TEMPORARY;
    return flags | DICOM_FILE_RT_BINARY | DICOM_FILE_RT_RANDOM;
}

// Read shared / write exclusive, as advisory whole-file locks: they hold
// against every other stream (in this process or another) that takes them,
// not against programs that do not lock.
bool LockForSharing(int fd, uint32_t mode) {
    // A mode that both reads and writes takes the exclusive lock; a mode with neither bit takes
    // none. LOCK_NB makes a conflict fail the open at once instead of waiting for the other
    // stream.
    int how;
    if (mode & DICOM_FILE_WRITE)
        how = LOCK_EX;
    else if (mode & DICOM_FILE_READ)
        how = LOCK_SH;
    else
        return true;
    while (flock(fd, how | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // A file system without locks cannot enforce sharing at all.
        return errno != EWOULDBLOCK;
    }
    return true;
}

// Repeats read until count is reached, because one call may deliver less. An error after some
// bytes returns those bytes: if 60 of 100 arrive before the error, the result is 60. kFailed means
// that nothing was read.
uint32_t ReadAll(int fd, unsigned char *out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? done : kFailed;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

// Same contract as ReadAll: interrupted calls are repeated, and an error after partial progress
// returns the bytes already written.
uint32_t WriteAll(int fd, const unsigned char *in, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? done : kFailed;
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

}  // namespace

// A new stream has no ownership bit, so Close(0) does nothing. Handle 0 is a valid descriptor,
// which is why m_bHandleValid, not the handle's value, tells whether a file is open.
VDicomFile::VDicomFile() noexcept
    : m_szPath{},
      m_hFile(0),
      m_nMode(0),
      m_nSize(0),
      m_nPosition(0),
      m_pMemory(nullptr),
      m_nBlockFamily(1),
      m_bHandleValid(false),
      m_pDeletePath(nullptr),
      m_ops{} {}

VDicomFile::~VDicomFile() {
    Close(0);
    // A stream that was not owned leaves its file to its owner, but the
    // name it kept is its own.
    Forget();
}

// Drops the references without closing the file or releasing the block. Callers run Close(0)
// first, so whatever was owned has been dealt with by then.
void VDicomFile::Forget() {
    if (m_pDeletePath) vdicom::kernel::MemFree1(m_pDeletePath);
    m_pDeletePath = nullptr;
    m_pMemory = nullptr;
    m_bHandleValid = false;
}

void VDicomFile::KeepPath(const char *name) {
    // A name that does not fit with its NUL is stored as empty, not cut short, since a shortened
    // path would name another file. Opening uses the caller's name, not this copy.
    size_t n = name ? std::strlen(name) : 0;
    if (n >= 1 && n < sizeof m_szPath)
        std::memcpy(m_szPath, name, n + 1);
    else
        m_szPath[0] = '\0';
}

// Reuses the object for a new stream. A memory stream starts empty, without a block, and the name
// is kept only as its path. Returns 0 on failure, with no handle, size or position left over.
unsigned int VDicomFile::Open(const char *name, unsigned short mode) {
    Close(0);
    Forget();
    m_nMode = mode;
    KeepPath(name);
    m_nSize = 0;
    m_nPosition = 0;
    m_hFile = DICOM_FILE_HANDLE_INVALID;
    if (IsMemory()) {
        // Remembered so that the block is resized and released by the same family even if the
        // allocation mode is switched meanwhile.
        m_nBlockFamily = vdicom::CurrentAllocationMode();
        return 1;
    }
    unsigned int ok = IsRedirected() ? OpenRedirected(name) : OpenSystem(name);
    if (!ok) {
        Forget();
        m_hFile = DICOM_FILE_HANDLE_INVALID;
        m_nSize = 0;
        m_nPosition = 0;
    }
    return ok;
}

// Works on a local descriptor and stores it in m_hFile only at the very end. Until then each
// failure closes it here, and Close can't close it a second time.
unsigned int VDicomFile::OpenSystem(const char *name) {
    const uint32_t mode = m_nMode;
    const bool create = mode & DICOM_FILE_CREATE;
    // The temporary bit counts only together with create; without create, the named file is
    // opened.
    const bool temporary = create && (mode & DICOM_FILE_TEMPORARY);
    int access = O_RDONLY;
    if (mode & DICOM_FILE_WRITE) access = (mode & DICOM_FILE_READ) ? O_RDWR : O_WRONLY;

    char tempName[kTempNameSize];
    const char *fileName = name;
    int fd;
    if (temporary) {
        fd = vdicom::os::CreateTempFile(name, tempName, sizeof tempName);
        if (fd < 0) return 0;
        fileName = tempName;
        KeepPath(tempName);
        if (access != O_RDWR) {
            // The new file is created read-write; give the stream the access it asked for.
            int narrowed = ::open(tempName, access | O_CLOEXEC);
            ::close(fd);
            // The read-write descriptor is already closed, so the narrowed one takes its place. If
            // reopening failed, only the new file's name is left to remove.
            fd = narrowed;
            if (fd < 0) {
                ::unlink(tempName);
                return 0;
            }
        }
    } else {
        if (!name || !*name) return 0;
        // There is no O_TRUNC here on purpose: the old content has to survive until the lock is
        // obtained. The 0666 permission is reduced by the process umask.
        fd = ::open(name, access | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
        if (fd < 0) return 0;
    }

    // Common exit once fd is open. Only a temporary file is removed; a file opened by name stays
    // on disk.
    auto fail = [&]() -> unsigned int {
        ::close(fd);
        if (temporary) ::unlink(tempName);
        return 0;
    };
    struct stat st;
    // A directory can be opened read-only, so it has to be refused explicitly.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return fail();
    // Lock before replacing, so a file that another stream reads keeps its content.
    if (!LockForSharing(fd, mode)) return fail();
    if (create && !temporary && st.st_size != 0) {
        // ftruncate needs a writable descriptor; with read-only access the file is emptied through
        // its name instead.
        int rc = (access == O_RDONLY) ? ::truncate(name, 0) : ::ftruncate(fd, 0);
        if (rc != 0) return fail();
    }
    if (!temporary) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!TakeSystemExtent(fd)) return fail();
    if (mode & DICOM_FILE_DELETE_ON_CLOSE) {
        // Uses family 1 whatever the current mode is, because Close and Forget free this name with
        // MemFree1. For a temporary file, fileName is the generated name.
        m_pDeletePath = vdicom::DuplicateText(fileName, vdicom::kernel::MemAlloc1);
        if (!m_pDeletePath) return fail();
    }
    m_hFile = static_cast<uintptr_t>(fd);
    m_bHandleValid = true;
    return 1;
}

// Sets size and position from the descriptor. SetHandle uses it too, so an adopted descriptor that
// already stands at byte 128 starts there, not at 0. A file of 4294967295 bytes is accepted, one
// byte more is refused.
unsigned int VDicomFile::TakeSystemExtent(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    // The stream counts in 32 bits; a larger file cannot be addressed.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxStream) return 0;
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) position = 0;  // not seekable: a pipe or a device
    if (static_cast<uint64_t>(position) > kMaxStream) return 0;
    m_nSize = static_cast<uint32_t>(st.st_size);
    m_nPosition = static_cast<uint32_t>(position);
    return 1;
}

unsigned int VDicomFile::OpenRedirected(const char *name) {
    // The operations are copied into the stream, so it finishes with the set it was opened with
    // even if another is installed later.
    m_ops = vdicom::CurrentFileOperations();
    const uint32_t mode = m_nMode;
    const bool temporary = (mode & DICOM_FILE_CREATE) && (mode & DICOM_FILE_TEMPORARY);
    char tempName[kTempNameSize];
    const char *fileName = name;
    if (temporary) {
        // The name is reserved by creating the file; the operations then
        // open (and truncate) it like any other.
        int fd = vdicom::os::CreateTempFile(name, tempName, sizeof tempName);
        if (fd < 0) return 0;
        ::close(fd);
        fileName = tempName;
        KeepPath(tempName);
    }
    uintptr_t handle = m_ops.pOpen(fileName, RuntimeFlags(mode), DICOM_FILE_RT_PERMISSION, m_ops.pOpenUser);
    if (handle == DICOM_FILE_HANDLE_INVALID) {
        if (temporary) ::unlink(tempName);
        return 0;
    }
    // Stored before the extent is taken, because TakeRedirectedExtent seeks through m_hFile.
    m_hFile = handle;
    m_bHandleValid = true;
    if (!TakeRedirectedExtent()) {
        m_ops.pClose(handle, m_ops.pCloseUser);
        // The handle has just been closed; clearing the flag keeps a later Close from closing it
        // again.
        m_bHandleValid = false;
        if (temporary) ::unlink(tempName);
        return 0;
    }
    return 1;
}

// Returns -1 for memory streams, closed streams and foreign operations. Truncate depends on this
// to know whether the end of the file can be set.
int VDicomFile::GetDescriptor() const {
    if (IsMemory() || !m_bHandleValid || m_hFile == DICOM_FILE_HANDLE_INVALID) return -1;
    if (!IsRedirected()) return static_cast<int>(m_hFile);
    // Only the kernel's own operations say what their handle stands for.
    const _DICOMFILEOPERATIONS &own = vdicom::KernelFileOperations();
    if (m_ops.pOpen != own.pOpen || m_ops.pRead != own.pRead || m_ops.pSeek != own.pSeek) return -1;
    return vdicom::kernel::FileDescriptor(m_hFile);
}

// Learns position and size by seeking, as the operations have no size query. With a 1000-byte file
// at byte 128, the seeks return 128, then 1000, then go back to 128. If the way back fails, the
// stream is refused, since its position would be wrong.
unsigned int VDicomFile::TakeRedirectedExtent() {
    uint32_t position = m_ops.pSeek(m_hFile, 0, 1, m_ops.pSeekUser);
    if (position == kFailed) return 0;
    uint32_t size = m_ops.pSeek(m_hFile, 0, 2, m_ops.pSeekUser);
    if (size == kFailed) return 0;
    if (SeekTo(position) != position) return 0;
    m_nPosition = position;
    m_nSize = size;
    return 1;
}

// On a stream that is not owned, Close(0) reports success and changes nothing; a nonzero force
// closes it anyway. Repeated calls are harmless because the handle flag and block pointer are
// cleared.
unsigned int VDicomFile::Close(unsigned int force) {
    if (!(m_nMode & DICOM_FILE_OWNED) && !force) return 1;
    if (IsMemory()) {
        // A block marked as the caller's is only let go. Any other block returns to the family
        // recorded when the stream was set up.
        if (m_pMemory && !(m_nMode & DICOM_FILE_CALLER_BLOCK))
            vdicom::AllocatorOfMode(m_nBlockFamily).release(m_pMemory);
        m_pMemory = nullptr;
        m_nSize = 0;
        m_nPosition = 0;
        return 1;
    }
    bool kept = true;
    if (m_bHandleValid) {
        if (IsRedirected()) {
            kept = m_ops.pClose(m_hFile, m_ops.pCloseUser) == 0;
        } else {
            // Removing the name while the descriptor is open is allowed on POSIX; the data lasts
            // until the last descriptor closes.
            if (m_pDeletePath) ::unlink(m_pDeletePath);
            kept = ::close(Descriptor(m_hFile)) == 0;
        }
    }
    if (m_pDeletePath) vdicom::kernel::MemFree1(m_pDeletePath);
    m_pDeletePath = nullptr;
    m_bHandleValid = false;
    m_hFile = DICOM_FILE_HANDLE_INVALID;
    // Returns 0 when closing reported an error, but the handle is given up either way and must not
    // be closed again.
    return kept ? 1 : 0;
}

uint32_t VDicomFile::ReadChunk(void *buffer, uint32_t count) {
    if (IsRedirected()) {
        uint32_t n = m_ops.pRead(m_hFile, buffer, count, m_ops.pReadUser);
        // Covers kFailed as well as an impossible count, which would otherwise push the position
        // beyond the bytes requested.
        return n > count ? kFailed : n;
    }
    return ReadAll(Descriptor(m_hFile), static_cast<unsigned char *>(buffer), count);
}

uint32_t VDicomFile::WriteChunk(const void *buffer, uint32_t count) {
    if (IsRedirected()) {
        uint32_t n = m_ops.pWrite(m_hFile, buffer, count, m_ops.pWriteUser);
        return n > count ? kFailed : n;
    }
    return WriteAll(Descriptor(m_hFile), static_cast<const unsigned char *>(buffer), count);
}

// Moves the file pointer to an absolute target and returns where it went.
uint32_t VDicomFile::SeekTo(uint32_t target) {
    if (!IsRedirected()) {
        off_t r = ::lseek(Descriptor(m_hFile), static_cast<off_t>(target), SEEK_SET);
        return (r < 0 || static_cast<uint64_t>(r) > kMaxStream) ? kFailed : static_cast<uint32_t>(r);
    }
    // The operations take a signed 32-bit offset: reach targets above it in two steps.
    if (target <= static_cast<uint32_t>(INT32_MAX))
        return m_ops.pSeek(m_hFile, static_cast<int32_t>(target), 0, m_ops.pSeekUser);
    // For target 3000000000 the first step goes to 2147483647 and the second moves 852516353
    // further from there.
    uint32_t r = m_ops.pSeek(m_hFile, INT32_MAX, 0, m_ops.pSeekUser);
    // The first step missed, so a relative second step would land in the wrong place. The position
    // reached is returned for the caller to compare.
    if (r != static_cast<uint32_t>(INT32_MAX)) return r;
    return m_ops.pSeek(m_hFile, static_cast<int32_t>(target - static_cast<uint32_t>(INT32_MAX)), 1,
                       m_ops.pSeekUser);
}

// Succeeds only if all count bytes arrive. On a short read the bytes obtained stay in the buffer
// and the position moves past them.
unsigned int VDicomFile::Read(void *buffer, uint32_t count) {
    if (count && !buffer) return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    if (IsMemory()) {
        if (!m_pMemory || m_nPosition > m_nSize) return 0;
        // Can't wrap, since a position past the end was refused above. With size 10, position 8
        // and count 4, two bytes are copied, the position becomes 10 and the result is 0.
        uint32_t n = m_nSize - m_nPosition;
        if (n > count) n = count;
        if (n) std::memcpy(out, m_pMemory + m_nPosition, n);
        m_nPosition += n;
        return n == count;
    }
    if (!m_bHandleValid) return 0;
    uint32_t done = 0;
    while (done < count) {
        // Measured against the recorded size; the test keeps the subtraction from wrapping after a
        // seek past the end.
        uint32_t left = m_nSize > m_nPosition ? m_nSize - m_nPosition : 0;
        uint32_t chunk = count - done;
        if (chunk > DICOM_FILE_CHUNK) chunk = DICOM_FILE_CHUNK;
        if (chunk > left) chunk = left;
        if (chunk == 0) return 0;
        uint32_t n = ReadChunk(out + done, chunk);
        if (n == kFailed) return 0;
        m_nPosition += n;
        done += n;
        if (n < chunk) return 0;
    }
    return 1;
}

// A count of 0 is a command, not an empty write: it sets the end of the stream at the current
// position, so callers with possibly empty data must skip the call themselves.
unsigned int VDicomFile::Write(const void *buffer, uint32_t count) {
    if (IsMemory()) return count ? WriteMemory(buffer, count) : TruncateMemory();
    if (!m_bHandleValid) return 0;
    if (count == 0) return Truncate();
    if (!buffer) return 0;
    // Checked before the first byte goes out. The 64-bit sum matters: 4294967290 + 10 would wrap
    // to 4 in 32 bits and pass.
    if (static_cast<uint64_t>(m_nPosition) + count > kMaxStream) return 0;
    auto *in = static_cast<const unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        uint32_t chunk = count - done;
        if (chunk > DICOM_FILE_CHUNK) chunk = DICOM_FILE_CHUNK;
        uint32_t n = WriteChunk(in + done, chunk);
        if (n == kFailed) return 0;
        m_nPosition += n;
        // Overwriting inside the file leaves the size alone; only writing past the old end raises
        // it.
        if (m_nPosition > m_nSize) m_nSize = m_nPosition;
        done += n;
        if (n < chunk) return 0;
    }
    return 1;
}

unsigned int VDicomFile::Truncate() {
    // Other operations offer no way to set the end of a file.
    const int fd = GetDescriptor();
    if (fd < 0) return 0;
    if (::ftruncate(fd, static_cast<off_t>(m_nPosition)) != 0) return 0;
    m_nSize = m_nPosition;
    return 1;
}

// Writes in place while the data fits, otherwise grows the block to exactly the new end. With size
// 10 and position 14, writing 4 bytes makes an 18-byte block with bytes 10 to 13 zeroed. If
// growing fails, block pointer, size and position stay unchanged.
unsigned int VDicomFile::WriteMemory(const void *buffer, uint32_t count) {
    if (!buffer) return 0;
    const uint64_t end = static_cast<uint64_t>(m_nPosition) + count;
    if (end > kMaxStream) return 0;
    if (end > m_nSize) {
        // The caller's block can't be reallocated, so a write past its end is refused whole, not
        // cut to fit.
        if (m_nMode & DICOM_FILE_CALLER_BLOCK) return 0;
        const vdicom::Allocator &family = vdicom::AllocatorOfMode(m_nBlockFamily);
        auto *grown = static_cast<unsigned char *>(
            m_pMemory ? family.reallocate(m_pMemory, static_cast<uint32_t>(end))
                      : family.allocate(1, static_cast<uint32_t>(end)));
        if (!grown) return 0;
        // After a seek past the end, the bytes between the old end and the
        // position are part of the stream and read back as zeros.
        if (m_nPosition > m_nSize) std::memset(grown + m_nSize, 0, m_nPosition - m_nSize);
        m_pMemory = grown;
    }
    std::memcpy(m_pMemory + m_nPosition, buffer, count);
    m_nPosition = static_cast<uint32_t>(end);
    if (m_nPosition > m_nSize) m_nSize = m_nPosition;
    return 1;
}

unsigned int VDicomFile::TruncateMemory() {
    if (m_nMode & DICOM_FILE_NO_TRUNCATE) return 0;
    if (!m_pMemory) return 1;
    if (m_nMode & DICOM_FILE_CALLER_BLOCK) return 0;
    const vdicom::Allocator &family = vdicom::AllocatorOfMode(m_nBlockFamily);
    // Cutting at 0 returns the stream to the state without a block; the next write allocates a new
    // one.
    if (m_nPosition == 0) {
        family.release(m_pMemory);
        m_pMemory = nullptr;
        m_nSize = 0;
        return 1;
    }
    // The position may lie on either side of the end. With size 10, position 4 shrinks the block
    // to 4 bytes, while position 14 extends it and zeroes the 4 new bytes.
    if (m_nPosition != m_nSize) {
        auto *resized = static_cast<unsigned char *>(family.reallocate(m_pMemory, m_nPosition));
        if (!resized) {
            // Shrinking in place is always possible: keep the larger block.
            if (m_nPosition > m_nSize) return 0;
        } else {
            if (m_nPosition > m_nSize) std::memset(resized + m_nSize, 0, m_nPosition - m_nSize);
            m_pMemory = resized;
        }
    }
    m_nSize = m_nPosition;
    return 1;
}

// Origins 0, 1 and 2 count from the start, the current position and the end; -10 from the end of
// 100 bytes gives 90. The 64-bit sum catches targets below 0 or above 32 bits before anything
// moves.
unsigned int VDicomFile::Seek(int32_t offset, unsigned short origin) {
    int64_t base;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = m_nPosition; break;
        case 2: base = m_nSize; break;
        default: return 0;
    }
    const int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > kMaxStream) return 0;
    if (IsMemory()) {
        // May lie past the end: Read then fails, while Write fills the gap with zeros.
        m_nPosition = static_cast<uint32_t>(target);
        return 1;
    }
    if (!m_bHandleValid) return 0;
    uint32_t reached = SeekTo(static_cast<uint32_t>(target));
    m_nPosition = static_cast<uint32_t>(target);
    return reached == m_nPosition;
}

// Adopts a handle that is already open, without locking it or recording a path. The mode decides
// whether Close(0) will close it. After a refusal m_bHandleValid stays false, so the handle
// remains the caller's to close.
unsigned int VDicomFile::SetHandle(uintptr_t handle, unsigned short mode) {
    Close(0);
    Forget();
    m_nMode = mode;
    m_szPath[0] = '\0';
    m_nSize = 0;
    m_nPosition = 0;
    m_hFile = DICOM_FILE_HANDLE_INVALID;
    if (IsMemory()) {
        // A block needs its size: only "no block" can be adopted in this form.
        m_nBlockFamily = vdicom::CurrentAllocationMode();
        return handle == 0;
    }
    if (handle == DICOM_FILE_HANDLE_INVALID) return 0;
    m_hFile = handle;
    unsigned int ok;
    if (IsRedirected()) {
        m_ops = vdicom::CurrentFileOperations();
        ok = TakeRedirectedExtent();
    } else {
        // The range test comes first, because Descriptor narrows the handle to int and a larger
        // value would turn into a different descriptor.
        ok = handle <= static_cast<uintptr_t>(INT_MAX) && TakeSystemExtent(Descriptor(handle));
    }
    if (!ok) {
        m_hFile = DICOM_FILE_HANDLE_INVALID;
        m_nSize = 0;
        m_nPosition = 0;
        return 0;
    }
    m_bHandleValid = true;
    return 1;
}

// Adopts a memory block at position 0. The arguments are checked before Close, so a bad call
// leaves the current stream as it was. Unless the mode marks the block as the caller's, growing or
// closing uses the family current at this call, so the block must come from that family.
unsigned int VDicomFile::SetHandle(unsigned char *block, uint32_t size, unsigned short mode) {
    if (!block && size) return 0;
    Close(0);
    Forget();
    m_nMode = mode | DICOM_FILE_MEMORY;
    m_szPath[0] = '\0';
    m_hFile = DICOM_FILE_HANDLE_INVALID;
    m_pMemory = block;
    m_nBlockFamily = vdicom::CurrentAllocationMode();
    m_nSize = size;
    m_nPosition = 0;
    return 1;
}

// Stricter than SetHandle: an empty buffer is refused. A nonzero noTruncate selects the fixed
// buffer mode.
unsigned int VDicomFile::SetMemoryBuffer(unsigned char *buffer, uint32_t size, unsigned int noTruncate) {
    if (!buffer || size == 0) return 0;
    return SetHandle(buffer, size, noTruncate ? DICOM_FILE_MODE_BUFFER_FIXED : DICOM_FILE_MODE_BUFFER);
}

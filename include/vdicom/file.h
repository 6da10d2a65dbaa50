/* vdicom: byte streams under every data set — disk files, memory blocks and
   files opened through the per-thread redirectable file operations. */
#ifndef VDICOM_FILE_H
#define VDICOM_FILE_H

#include "vdicom/frame.h"

/* Open-mode flags of VDicomFile. */
#define DICOM_FILE_CREATE 0x0001          /* create, replacing an existing file */
#define DICOM_FILE_READ 0x0002            /* read access; other readers allowed */
#define DICOM_FILE_WRITE 0x0004           /* write access; no other reader or writer */
#define DICOM_FILE_TEMPORARY 0x0008       /* with create: new "DIC..." file in the folder named */
#define DICOM_FILE_MEMORY 0x0010          /* a memory block, no file */
#define DICOM_FILE_REDIRECT 0x0020        /* through the calling thread's file operations */
#define DICOM_FILE_OWNED 0x0040           /* Close(0) closes only streams with this flag */
#define DICOM_FILE_DELETE_ON_CLOSE 0x0080 /* the file is removed when it is closed */
#define DICOM_FILE_CALLER_BLOCK 0x1000    /* the memory block is never freed or resized */
#define DICOM_FILE_NO_TRUNCATE 0x2000     /* memory: a write of 0 bytes fails */

/* The modes the library itself opens streams with. */
#define DICOM_FILE_MODE_LOAD 0x0062         /* owned, redirect, read */
#define DICOM_FILE_MODE_SAVE 0x0065         /* owned, redirect, write, create */
#define DICOM_FILE_MODE_TEMPORARY 0x00CF    /* create, read, write, temporary, owned, delete */
#define DICOM_FILE_MODE_BUFFER 0x1010       /* memory over a caller's block */
#define DICOM_FILE_MODE_BUFFER_FIXED 0x3010 /* the same, never truncated */

/* Open flags and permission that the redirectable open receives: the
   conventional runtime values (never open(2)'s). */
#define DICOM_FILE_RT_READ_ONLY 0x0000
#define DICOM_FILE_RT_READ_WRITE 0x0002
#define DICOM_FILE_RT_RANDOM 0x0010
#define DICOM_FILE_RT_TEMPORARY 0x0040 /* delete on close */
#define DICOM_FILE_RT_CREATE 0x0100
#define DICOM_FILE_RT_TRUNCATE 0x0200
#define DICOM_FILE_RT_BINARY 0x8000
#define DICOM_FILE_RT_PERMISSION 0x0180 /* read and write allowed */

/* Largest piece a file stream hands to one read or write operation. */
#define DICOM_FILE_CHUNK 65000u

/* A table of the five file operations; each user value is passed as the
   last argument of its operation. */
typedef struct _DICOMFILEOPERATIONS {
    V_DICOM_FILE_OPEN pOpen;
    V_DICOM_FILE_READ pRead;
    V_DICOM_FILE_WRITE pWrite;
    V_DICOM_FILE_SEEK pSeek;
    V_DICOM_FILE_CLOSE pClose;
    void *pOpenUser;
    void *pReadUser;
    void *pWriteUser;
    void *pSeekUser;
    void *pCloseUser;
} _DICOMFILEOPERATIONS;

VDICOM_EXTERN_C_BEGIN

/* Exchanges all five operations and user values of the calling thread's
   table at once. previous (when not null) receives the table as it was;
   operations null changes nothing; a null operation in it stands for the
   default one. Other threads keep their tables. The two may point at the
   same record. */
VDICOM_API void V_DicomExchangeFileOperations(const _DICOMFILEOPERATIONS *operations,
                                              _DICOMFILEOPERATIONS *previous);

VDICOM_EXTERN_C_END

#ifdef __cplusplus

/* A byte stream with its own position and size. Used by one thread at a
   time. Every operation reports success as non-zero; there is no error state.
   A redirected stream keeps the operations it was opened with, so its handle
   always goes back to the code that made it. */
class VDICOM_API VDicomFile {
public:
    VDicomFile() noexcept;
    ~VDicomFile();
    VDicomFile(const VDicomFile &) = delete;
    VDicomFile &operator=(const VDicomFile &) = delete;

    /* Closes what was open (without force), then opens name with mode
       (DICOM_FILE_...). With create and temporary, name is the folder (null or
       empty: $TMPDIR, else /tmp) and the path becomes the new file's name. */
    unsigned int Open(const char *name, unsigned short mode);
    /* Closes the stream if it is owned or force is non-zero. A memory stream
       that is not owned keeps its block: the caller takes it (GetMemory,
       GetSize) and frees it. 0 when the operating system or the redirected
       close reports that written data was lost (a late write error: a full
       disk, NFS); the stream is closed all the same. */
    unsigned int Close(unsigned int force);
    /* Non-zero only if all count bytes were read; a short read still
       advances the position by what was read. */
    unsigned int Read(void *buffer, uint32_t count);
    /* count 0 truncates the stream at the position. A write whose end would
       pass 0xFFFFFFFF fails and changes nothing. */
    unsigned int Write(const void *buffer, uint32_t count);
    /* origin 0 begin, 1 current, 2 end. A target below 0 or above 0xFFFFFFFF
       fails and changes nothing. */
    unsigned int Seek(int32_t offset, unsigned short origin);
    uint32_t Tell() const { return m_nPosition; }

    /* Adopts an open handle: a descriptor, or with DICOM_FILE_REDIRECT a
       handle of the calling thread's open. Position and size are taken from
       it. It is closed only if mode has DICOM_FILE_OWNED or by Close(1). */
    unsigned int SetHandle(uintptr_t handle, unsigned short mode);
    /* Adopts a memory block of size bytes (memory mode is implied). Unless
       mode has DICOM_FILE_CALLER_BLOCK the block must come from the library's
       allocation and may be resized by writes: read it back with GetMemory. */
    unsigned int SetHandle(unsigned char *block, uint32_t size, unsigned short mode);
    /* Memory mode over the caller's block (mode 0x1010, or 0x3010 when
       noTruncate is non-zero); 0 for a null block or size 0. */
    unsigned int SetMemoryBuffer(unsigned char *buffer, uint32_t size, unsigned int noTruncate);

    /* The name given to Open when 1 to 259 characters long, else empty. */
    const char *GetPath() const { return m_szPath; }
    uintptr_t GetHandle() const { return m_hFile; }
    unsigned short GetMode() const { return static_cast<unsigned short>(m_nMode); }
    uint32_t GetSize() const { return m_nSize; }
    unsigned char *GetMemory() const { return m_pMemory; }
    /* The system's descriptor behind an open file stream (also one opened
       through the library's own file operations); -1 for a memory stream,
       a closed one and other redirected operations. */
    int SystemDescriptor() const;

private:
    bool IsMemory() const { return (m_nMode & DICOM_FILE_MEMORY) != 0; }
    bool IsRedirected() const { return (m_nMode & DICOM_FILE_REDIRECT) != 0; }
    void Forget();
    unsigned int OpenSystem(const char *name);
    unsigned int OpenRedirected(const char *name);
    unsigned int TakeRedirectedExtent();
    unsigned int TakeSystemExtent(int fd);
    void KeepPath(const char *name);
    uint32_t ReadChunk(void *buffer, uint32_t count);
    uint32_t WriteChunk(const void *buffer, uint32_t count);
    uint32_t SeekTo(uint32_t target);
    unsigned int Truncate();
    unsigned int WriteMemory(const void *buffer, uint32_t count);
    unsigned int TruncateMemory();

    char m_szPath[260];
    uintptr_t m_hFile;
    uint32_t m_nMode;
    uint32_t m_nSize;
    uint32_t m_nPosition;
    unsigned char *m_pMemory;

    /* Memory family (allocation mode) the block was allocated or adopted in:
       it is resized and freed through the same one. */
    unsigned short m_nBlockFamily;
    /* Whether m_hFile is a handle this stream may close. */
    bool m_bHandleValid;
    /* Full name of a file to remove on close, whatever its length. */
    char *m_pDeletePath;
    /* The operations a redirected stream was opened with. */
    _DICOMFILEOPERATIONS m_ops;
};

#endif /* __cplusplus */

#endif

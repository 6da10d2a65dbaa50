/* vdicom: data sets — the element tree with sequences and items, the
   encoding flags, module lookup, and element values held in segments of
   files (the stream a set was read from, or the set's temporary file). */
#ifndef VDICOM_DATASET_H
#define VDICOM_DATASET_H

#include "vdicom/file.h"
#include "vdicom/frame.h"

/* Data set flags word; the same bits serve as load and save flags, which
   add DICOM_DS_GROUP_LENGTHS, DICOM_DS_DEFINED_SEQUENCE_LENGTHS and
   DICOM_DS_NO_GROUP_0002. */
#define DICOM_DS_META_INFORMATION 0x0001  /* preamble and file meta information present */
#define DICOM_DS_BARE 0x0002              /* no file meta information */
#define DICOM_DS_LITTLE_ENDIAN 0x0004
#define DICOM_DS_BIG_ENDIAN 0x0008
#define DICOM_DS_IMPLICIT_VR 0x0010
#define DICOM_DS_EXPLICIT_VR 0x0020
#define DICOM_DS_GROUP_LENGTHS 0x0040
#define DICOM_DS_DEFINED_SEQUENCE_LENGTHS 0x0080
#define DICOM_DS_NO_GROUP_0002 0x0100
#define DICOM_DS_VALUES_COPIED 0x0200     /* values of the last load live in the temporary file */
#define DICOM_DS_KEEP_PIXEL_DATA 0x0400
#define DICOM_DS_RECORD_OFFSETS 0x0800
#define DICOM_DS_MANDATORY_ONLY 0x1000
#define DICOM_DS_DEFAULT_FLAGS 0x0025     /* after construction and every reset */

/* Length of sequences, items and encapsulated values, which hold their
   content as children. */
#define DICOM_UNDEFINED_LENGTH 0xFFFFFFFFu
/* Item index of InsertElement and offset of InsertBinaryValue: at the end. */
#define DICOM_APPEND 0xFFFFFFFFu
/* Position of a segment that has no bytes anywhere yet. */
#define DICOM_NO_POSITION 0xFFFFFFFFu
/* Code the debug callback receives for an element that is not in the set. */
#define DICOM_DEBUG_FOREIGN_ELEMENT 256
/* Elements a module record holds at most. */
#define DICOM_MODULE_CAPACITY 1000

/* file.h declares the stream class for C++ only; C sees opaque handles.
   The guards keep each C typedef single when other headers (the network
   family hands data sets to its callbacks) declare the same handle. */
#ifndef VDICOM_FILE_HANDLE_DECLARED
#define VDICOM_FILE_HANDLE_DECLARED
VDICOM_HANDLE(VDicomFile)
#endif
#ifndef VDICOM_DS_HANDLE_DECLARED
#define VDICOM_DS_HANDLE_DECLARED
VDICOM_HANDLE(VDicomDS)
#endif

/* An element of a data set, a node of its tree. The value bytes are never
   held here: they are the concatenation of segmentCount byte ranges, each
   segmentLengths[i] bytes at segmentPositions[i] of segmentFiles[i]. */
typedef struct _DICOMELEMENT {
    _DICOMLINK link;             /* parent (sequence or item), children, siblings */
    uint32_t tag;                /* group in the high half, element in the low half */
    unsigned short vr;           /* DICOM_VR_CODE('O','B'); 0 when not known */
    uint32_t length;             /* value bytes; DICOM_UNDEFINED_LENGTH for sequences and items */
    uint32_t valueCount;         /* values once parsed; 0xFFFFFFFF while not parsed */
    void *values;                /* the parsed values; null while not parsed; owned */
    uint32_t offset;             /* item: its position in the stream it was read from;
                                    directory offsets: the value as a number; else 0 */
    uint32_t *segmentPositions;  /* byte position of each segment in its file; owned */
    VDicomFile **segmentFiles;   /* the file that holds each segment; owned */
    uint32_t *segmentLengths;    /* length of each segment; owned */
    uint32_t segmentCount;       /* 1 after insertion */
} _DICOMELEMENT;

/* The elements of one module present at a set's top level. The set owns one
   record and refills it on every module operation. */
typedef struct _DICOMMODULE {
    uint32_t module;                               /* module code of the IOD dictionary */
    uint32_t count;
    _DICOMELEMENT *elements[DICOM_MODULE_CAPACITY];
} _DICOMMODULE;

/* Debug and conformance callback: (element, code, user data). The debug
   callback's result is ignored; a conformance callback returns 0 to stop. */
typedef unsigned int (*V_DICOM_ELEMENT_CALLBACK)(_DICOMELEMENT *element, unsigned short code, void *user);

VDICOM_EXTERN_C_BEGIN

/* A new, empty data set whose temporary file goes to tempDirectory (null or
   empty: the system's); null when memory is short. */
VDICOM_API VDicomDS *V_DicomCreateDS(const char *tempDirectory);
/* Destroys a set made by V_DicomCreateDS; null is ignored. */
VDICOM_API void V_DicomFreeDS(VDicomDS *ds);

VDICOM_API _DICOMELEMENT *V_DicomGetRootElement(VDicomDS *ds, _DICOMELEMENT *element);
VDICOM_API _DICOMELEMENT *V_DicomGetParentElement(VDicomDS *ds, _DICOMELEMENT *element);
VDICOM_API _DICOMELEMENT *V_DicomGetChildElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int includeVolatile);
VDICOM_API _DICOMELEMENT *V_DicomGetFirstElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level,
                                                 unsigned int includeVolatile);
VDICOM_API _DICOMELEMENT *V_DicomGetLastElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level,
                                                unsigned int includeVolatile);
VDICOM_API _DICOMELEMENT *V_DicomGetPrevElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level,
                                                unsigned int includeVolatile);
VDICOM_API _DICOMELEMENT *V_DicomGetNextElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level,
                                                unsigned int includeVolatile);
VDICOM_API uint32_t V_DicomGetLevelElement(VDicomDS *ds, _DICOMELEMENT *element);
VDICOM_API unsigned int V_DicomExistsElement(VDicomDS *ds, _DICOMELEMENT *element);
VDICOM_API unsigned int V_DicomIsVolatileElement(VDicomDS *ds, _DICOMELEMENT *element);

VDICOM_API _DICOMELEMENT *V_DicomFindFirstElement(VDicomDS *ds, _DICOMELEMENT *element, uint32_t tag,
                                                  unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomFindLastElement(VDicomDS *ds, _DICOMELEMENT *element, uint32_t tag,
                                                 unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomFindPrevElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomFindNextElement(VDicomDS *ds, _DICOMELEMENT *element, unsigned int level);

VDICOM_API _DICOMELEMENT *V_DicomInsertElement(VDicomDS *ds, _DICOMELEMENT *neighbour, unsigned int child,
                                               uint32_t tag, unsigned short vr, unsigned int sequence,
                                               uint32_t index);
VDICOM_API _DICOMELEMENT *V_DicomDeleteElement(VDicomDS *ds, _DICOMELEMENT *element);
VDICOM_API void V_DicomResetDS(VDicomDS *ds);
VDICOM_API void V_DicomSetDebugDS(VDicomDS *ds, V_DICOM_ELEMENT_CALLBACK callback, void *user);

VDICOM_API _DICOMMODULE *V_DicomFindModule(VDicomDS *ds, uint32_t module);
VDICOM_API _DICOMMODULE *V_DicomFindIndexModule(VDicomDS *ds, uint32_t index);
VDICOM_API uint32_t V_DicomGetCountModule(VDicomDS *ds);
VDICOM_API void V_DicomDeleteModule(VDicomDS *ds, uint32_t module);

VDICOM_API unsigned int V_DicomGetBinaryValue(VDicomDS *ds, _DICOMELEMENT *element, void *buffer, uint32_t count);
VDICOM_API unsigned int V_DicomSetBinaryValue(VDicomDS *ds, _DICOMELEMENT *element, const void *buffer,
                                              uint32_t count);
VDICOM_API void V_DicomFreeValue(VDicomDS *ds, _DICOMELEMENT *element);

/* Writes the set to a file, which is replaced only once the new content is
   complete (DICOM_RESULT_OPEN_FAILED when it cannot be created). */
VDICOM_API unsigned short V_DicomSaveDS(VDicomDS *ds, const char *fileName, unsigned short flags);

VDICOM_EXTERN_C_END

#ifdef __cplusplus

namespace vdicom {
namespace detail {
struct DataSetAccess;
struct DataSetExtension;
}  // namespace detail
}  // namespace vdicom

/* A DICOM data set: an ordered tree of elements, sequences and items, with
   the flags that say how it was read or is to be written. One thread at a
   time. Element pointers are handles into the tree, valid until the element
   is deleted or the set is reset. */
class VDICOM_API VDicomDS {
public:
    explicit VDicomDS(const char *tempDirectory = nullptr);
    virtual ~VDicomDS();
    VDicomDS(const VDicomDS &) = delete;
    VDicomDS &operator=(const VDicomDS &) = delete;

    /* Navigation. level non-zero: among the element's siblings (null: the
       top level); level zero: the whole set in depth-first order. Volatile
       elements (those the library maintains itself) are skipped unless
       includeVolatile is non-zero. */
    _DICOMELEMENT *GetRootElement(_DICOMELEMENT *element);
    _DICOMELEMENT *GetParentElement(_DICOMELEMENT *element);
    _DICOMELEMENT *GetChildElement(_DICOMELEMENT *element, unsigned int includeVolatile);
    _DICOMELEMENT *GetFirstElement(_DICOMELEMENT *element, unsigned int level, unsigned int includeVolatile);
    _DICOMELEMENT *GetLastElement(_DICOMELEMENT *element, unsigned int level, unsigned int includeVolatile);
    _DICOMELEMENT *GetPrevElement(_DICOMELEMENT *element, unsigned int level, unsigned int includeVolatile);
    _DICOMELEMENT *GetNextElement(_DICOMELEMENT *element, unsigned int level, unsigned int includeVolatile);
    uint32_t GetLevelElement(_DICOMELEMENT *element);
    unsigned int ExistsElement(_DICOMELEMENT *element);
    unsigned int IsVolatileElement(_DICOMELEMENT *element);
    /* The stream offset of the element's header recorded while reading with
       DICOM_DS_RECORD_OFFSETS, else 0. */
    uint32_t GetElementOffset(_DICOMELEMENT *element);

    /* Searches always include volatile elements. */
    _DICOMELEMENT *FindFirstElement(_DICOMELEMENT *element, uint32_t tag, unsigned int level);
    _DICOMELEMENT *FindLastElement(_DICOMELEMENT *element, uint32_t tag, unsigned int level);
    _DICOMELEMENT *FindPrevElement(_DICOMELEMENT *element, unsigned int level);
    _DICOMELEMENT *FindNextElement(_DICOMELEMENT *element, unsigned int level);

    /* Inserts at the top level (no neighbour), as a child of the neighbour
       (child non-zero) or beside it. Siblings stay in ascending tag order;
       items go before the sibling at index (DICOM_APPEND: at the end). VR 0
       or UN takes the tag dictionary's VR. Null for a duplicate tag, a group
       length, a delimiter, trailing padding, a parent that holds a value,
       while a conformance check runs, or when memory is short. */
    _DICOMELEMENT *InsertElement(_DICOMELEMENT *neighbour, unsigned int child, uint32_t tag, unsigned short vr,
                                 unsigned int sequence, uint32_t index);
    /* Deletes the element with its subtree; returns the next sibling, else
       the previous one, else the parent, else null. */
    _DICOMELEMENT *DeleteElement(_DICOMELEMENT *element);
    /* Empties the set, truncates the temporary file, restores the default
       flags and closes the input the set owns. */
    void ResetDS();
    /* While a callback is installed every element argument is checked
       against the tree; a foreign one is reported with
       DICOM_DEBUG_FOREIGN_ELEMENT and the operation fails. */
    void SetDebugDS(V_DICOM_ELEMENT_CALLBACK callback, void *user);

    /* Module lookup in the set's IOD class; the returned record is shared
       and valid until the next module operation. */
    _DICOMMODULE *FindModule(uint32_t module);
    _DICOMMODULE *FindIndexModule(uint32_t index);
    uint32_t GetCountModule();
    void DeleteModule(uint32_t module);

    /* Values, in native byte order whatever the set's byte order. Reads
       fail for an offset at or past the length and are clamped to it. */
    unsigned int GetBinaryValue(_DICOMELEMENT *element, void *buffer, uint32_t count);
    unsigned int GetBinaryValue(_DICOMELEMENT *element, void *buffer, uint32_t offset, uint32_t count);
    /* Replaces the whole value; the buffer is never written to. */
    unsigned int SetBinaryValue(_DICOMELEMENT *element, const void *buffer, uint32_t count);
    /* Inserts count bytes at offset (DICOM_APPEND or past the end: at the
       end); a null buffer inserts zero bytes. */
    unsigned int InsertBinaryValue(_DICOMELEMENT *element, const void *buffer, uint32_t offset, uint32_t count);
    /* Drops the parsed values; the bytes stay. */
    void FreeValue(_DICOMELEMENT *element);

    /* Writes the set as a Part 10 stream (DICOM_DS_META_INFORMATION) or a
       bare data set (DICOM_DS_BARE), little or big endian, implicit or
       explicit VR; bits left out are taken from the set's flags. A set with
       encapsulated pixel data or a deflated transfer syntax is written
       explicit VR little endian (deflated after the meta group). Adds
       DICOM_DS_GROUP_LENGTHS, DICOM_DS_DEFINED_SEQUENCE_LENGTHS and
       DICOM_DS_NO_GROUP_0002. (0002,0010) is written for the encoding
       chosen; the set keeps its own value, and gets one if it had none.
       Big endian with implicit VR gives DICOM_RESULT_BAD_PARAMETER.
       The stream form writes at the stream's position without seeking
       and closes the stream when it is owned. */
    unsigned short SaveDS(const char *fileName, unsigned short flags);
    unsigned short SaveDS(VDicomFile *stream, unsigned short flags);

private:
    friend struct vdicom::detail::DataSetAccess;

    typedef void (*LibraryFunction)(void);
    /* Functions of the optional libraries, null when a library is missing. */
    struct OptionalLibraries {
        const void *filter;
        LibraryFunction fltLoadBuffer;
        LibraryFunction fltSaveBuffer;
        const void *imageProcessing;
        LibraryFunction applyModalityLUT;
        LibraryFunction applyLinearModalityLUT;
        LibraryFunction applyVOILUT;
        LibraryFunction applyLinearVOILUT;
        LibraryFunction getMinMaxVal;
        LibraryFunction getLinearVOILUT;
        LibraryFunction countLUTColors;
        const void *annotation; /* opened on first use */
    };

    /* True (after telling the debug callback) when element is not null, a
       callback is installed and the element is not in this set. */
    bool RejectElement(_DICOMELEMENT *element);
    void Reset(bool closeInput);

    VDicomTree m_tree;
    vdicom::detail::DataSetExtension *m_pExtension;
    unsigned short m_nFlags;
    unsigned char m_preamble[128];
    VDicomFile *m_pCurrentInput;
    VDicomFile m_inputFile;
    VDicomFile m_tempFile;
    unsigned int m_bConformanceRunning;
    _DICOMMODULE m_module;
    V_DICOM_ELEMENT_CALLBACK m_pfnDebug;
    void *m_pDebugUser;
    OptionalLibraries m_libraries;
};

#endif /* __cplusplus */

#endif

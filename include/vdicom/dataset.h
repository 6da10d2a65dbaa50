/* vdicom: data sets — the element tree with sequences and items, the
   encoding flags, module lookup, element values held in segments of files
   (the stream a set was read from, or the set's temporary file), typed
   values, and directory record keys. */
#ifndef VDICOM_DATASET_H
#define VDICOM_DATASET_H

#include "vdicom/dictionary.h"
#include "vdicom/file.h"
#include "vdicom/frame.h"
#include "vdicom/image.h"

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
/* SaveDS by name with the library's own file operations: the new file, then
   the folder entry that names it, are flushed to the disk (fsync) before the
   save reports success. Never kept in the set's flags. */
#define DICOM_DS_SYNC 0x2000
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

/* Problem bits a conformance callback receives for an element. */
#define DICOM_CONFORMANCE_UNKNOWN_CLASS 0x01  /* the set's class is not in the IOD dictionary */
#define DICOM_CONFORMANCE_UNKNOWN_TAG 0x02    /* the tag is not in the tag dictionary */
#define DICOM_CONFORMANCE_UNKNOWN_VR 0x04     /* the VR is not in the VR table */
#define DICOM_CONFORMANCE_OTHER_VR 0x08       /* the VR is not the tag's default VR */
#define DICOM_CONFORMANCE_FEW_VALUES 0x10     /* fewer values than the minimum VM */
#define DICOM_CONFORMANCE_MANY_VALUES 0x20    /* more values than the maximum VM */
#define DICOM_CONFORMANCE_VM_DIVIDER 0x40     /* the count is no multiple of the VM divider */
#define DICOM_CONFORMANCE_BAD_FRAME 0x80      /* a frame of Pixel Data is no image */
/* Codes of the module check, for an attribute of the set's IOD. */
#define DICOM_CONFORMANCE_TYPE1_MISSING 0x0100
#define DICOM_CONFORMANCE_TYPE1_EMPTY 0x0200
#define DICOM_CONFORMANCE_TYPE2_MISSING 0x0400

/* Module check callback: (the sequence item or null for the top level where
   the attribute belongs, its tag, the code, the IOD dictionary entry, user
   data); returns 0 to stop. */
typedef unsigned int (*V_DICOM_ATTRIBUTE_CALLBACK)(_DICOMELEMENT *parent, uint32_t tag, unsigned short code,
                                                   const _DICOMIOD *entry, void *user);

/* Annotation conversion callback (presentation.h): one of the records is
   null; returns 0 to go on, anything else stops the conversion and is its
   result. */
struct tagDICOMGRAPHICOBJECT;
struct tagDICOMTEXTOBJECT;
typedef unsigned short (*V_DICOM_ANN_CONVERSION_CALLBACK)(const struct tagDICOMGRAPHICOBJECT *graphic,
                                                          const struct tagDICOMTEXTOBJECT *text, void *user);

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

/* Typed values (see the class below). */
VDICOM_API uint32_t V_DicomGetCountValue(VDicomDS *ds, _DICOMELEMENT *element);
VDICOM_API char *V_DicomGetCharValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count);
VDICOM_API short *V_DicomGetShortValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count);
VDICOM_API int32_t *V_DicomGetLongValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count);
VDICOM_API float *V_DicomGetFloatValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count);
VDICOM_API double *V_DicomGetDoubleValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count);
VDICOM_API char *V_DicomGetStringValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count);
VDICOM_API _VALUEAGE *V_DicomGetAgeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count);
VDICOM_API _VALUEDATE *V_DicomGetDateValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count);
VDICOM_API _VALUETIME *V_DicomGetTimeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count);
VDICOM_API _VALUEDATETIME *V_DicomGetDateTimeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index,
                                                   uint32_t count);
VDICOM_API unsigned int V_DicomSetCharValue(VDicomDS *ds, _DICOMELEMENT *element, const char *values,
                                            uint32_t count);
VDICOM_API unsigned int V_DicomSetShortValue(VDicomDS *ds, _DICOMELEMENT *element, const short *values,
                                             uint32_t count);
VDICOM_API unsigned int V_DicomSetLongValue(VDicomDS *ds, _DICOMELEMENT *element, const int32_t *values,
                                            uint32_t count);
VDICOM_API unsigned int V_DicomSetFloatValue(VDicomDS *ds, _DICOMELEMENT *element, const float *values,
                                             uint32_t count);
VDICOM_API unsigned int V_DicomSetDoubleValue(VDicomDS *ds, _DICOMELEMENT *element, const double *values,
                                              uint32_t count);
VDICOM_API unsigned int V_DicomSetStringValue(VDicomDS *ds, _DICOMELEMENT *element, const char *values,
                                              uint32_t count);
VDICOM_API unsigned int V_DicomSetAgeValue(VDicomDS *ds, _DICOMELEMENT *element, const _VALUEAGE *values,
                                           uint32_t count);
VDICOM_API unsigned int V_DicomSetDateValue(VDicomDS *ds, _DICOMELEMENT *element, const _VALUEDATE *values,
                                            uint32_t count);
VDICOM_API unsigned int V_DicomSetTimeValue(VDicomDS *ds, _DICOMELEMENT *element, const _VALUETIME *values,
                                            uint32_t count);
VDICOM_API unsigned int V_DicomSetDateTimeValue(VDicomDS *ds, _DICOMELEMENT *element, const _VALUEDATETIME *values,
                                                uint32_t count);
VDICOM_API unsigned short V_DicomGetDateRangeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index,
                                                   _VALUEDATERANGE *range);
VDICOM_API unsigned short V_DicomGetTimeRangeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index,
                                                   _VALUETIMERANGE *range);
VDICOM_API unsigned short V_DicomGetDateTimeRangeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index,
                                                       _VALUEDATETIMERANGE *range);
VDICOM_API unsigned int V_DicomSetDateRangeValue(VDicomDS *ds, _DICOMELEMENT *element,
                                                 const _VALUEDATERANGE *ranges, uint32_t count);
VDICOM_API unsigned int V_DicomSetTimeRangeValue(VDicomDS *ds, _DICOMELEMENT *element,
                                                 const _VALUETIMERANGE *ranges, uint32_t count);
VDICOM_API unsigned int V_DicomSetDateTimeRangeValue(VDicomDS *ds, _DICOMELEMENT *element,
                                                     const _VALUEDATETIMERANGE *ranges, uint32_t count);
VDICOM_API uint32_t V_DicomGetLong64Value(VDicomDS *ds, _DICOMELEMENT *element, int64_t *out, uint32_t index,
                                          uint32_t count);
VDICOM_API uint32_t V_DicomFindGetValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t tag, void *out,
                                        uint32_t index, uint32_t count, short type);
VDICOM_API _DICOMELEMENT *V_DicomFindSetValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t tag,
                                              const void *values, uint32_t count, short type);

/* Directory record keys (see the class below). */
VDICOM_API _DICOMELEMENT *V_DicomInsertKey(VDicomDS *ds, _DICOMELEMENT *parent, const char *type,
                                           unsigned int addModule);
VDICOM_API void V_DicomDeleteKey(VDicomDS *ds, _DICOMELEMENT *key);
VDICOM_API _DICOMELEMENT *V_DicomGetRootKey(VDicomDS *ds, _DICOMELEMENT *key);
VDICOM_API _DICOMELEMENT *V_DicomGetParentKey(VDicomDS *ds, _DICOMELEMENT *key);
VDICOM_API _DICOMELEMENT *V_DicomGetChildKey(VDicomDS *ds, _DICOMELEMENT *key);
VDICOM_API _DICOMELEMENT *V_DicomGetFirstKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomGetLastKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomGetPrevKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomGetNextKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomFindFirstKey(VDicomDS *ds, _DICOMELEMENT *key, const char *type,
                                              unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomFindLastKey(VDicomDS *ds, _DICOMELEMENT *key, const char *type,
                                             unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomFindNextKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level);
VDICOM_API _DICOMELEMENT *V_DicomFindPrevKey(VDicomDS *ds, _DICOMELEMENT *key, unsigned int level);
VDICOM_API char *V_DicomGetValueKey(VDicomDS *ds, _DICOMELEMENT *key);

VDICOM_API unsigned short V_DicomLoadDS(VDicomDS *ds, const char *fileName, unsigned short flags);
VDICOM_API unsigned short V_DicomLoadDSMemory(VDicomDS *ds, unsigned char *buffer, uint32_t size,
                                              unsigned short flags);
VDICOM_API void V_DicomGetPreamble(VDicomDS *ds, char *buffer, unsigned short length);
VDICOM_API void V_DicomSetPreamble(VDicomDS *ds, const char *buffer, unsigned short length);
VDICOM_API uint32_t V_DicomGetHeaderLength(VDicomDS *ds, _DICOMELEMENT *element);

/* IOD classes, command sets, conformance, value text and copies (see the
   class below). */
VDICOM_API void V_DicomInitDS(VDicomDS *ds, uint32_t classCode, unsigned short flags);
VDICOM_API void V_DicomGetInfoDS(VDicomDS *ds, uint32_t *classCode, unsigned short *flags);
VDICOM_API void V_DicomInitCS(VDicomDS *ds, unsigned short command, unsigned int request);
VDICOM_API void V_DicomGetInfoCS(VDicomDS *ds, unsigned short *command, unsigned int *request);
VDICOM_API _DICOMMODULE *V_DicomInsertModule(VDicomDS *ds, uint32_t module, unsigned int optional);
VDICOM_API unsigned int V_DicomConformanceDS(VDicomDS *ds, V_DICOM_ELEMENT_CALLBACK callback, void *user);
VDICOM_API unsigned int V_DicomConformanceModulesDS(VDicomDS *ds, V_DICOM_ATTRIBUTE_CALLBACK callback,
                                                    void *user);
VDICOM_API uint32_t V_DicomGetConvertValue(VDicomDS *ds, _DICOMELEMENT *element, char *text);
VDICOM_API uint32_t V_DicomGetUtf8Value(VDicomDS *ds, _DICOMELEMENT *element, char *text, uint32_t size);
VDICOM_API unsigned int V_DicomSetConvertValue(VDicomDS *ds, _DICOMELEMENT *element, const char *text,
                                               uint32_t count);
VDICOM_API unsigned short V_DicomCopyDS(VDicomDS *ds, _DICOMELEMENT *destination, VDicomDS *source,
                                        _DICOMELEMENT *sourceElement);

/* Writes the set to a file, which is replaced only once the new content is
   complete (DICOM_RESULT_OPEN_FAILED when it cannot be created). Through a
   symbolic link the file it leads to is replaced and the link kept; a path
   that is no regular file (a device, a FIFO) is written straight into. */
VDICOM_API unsigned short V_DicomSaveDS(VDicomDS *ds, const char *fileName, unsigned short flags);

VDICOM_EXTERN_C_END

#ifdef __cplusplus

struct tagDICOMPRESSTATEINFO;
struct tagDICOMGRAPHICLAYER;
struct _ANNOBJECT;
struct _LOADFILEOPTION;
struct _SAVEFILEOPTION;

namespace vdicom {
namespace detail {
struct DataSetAccess;
struct DataSetExtension;
}  // namespace detail
}  // namespace vdicom

class VDicomWaveformGroup; /* waveform.h */

/* A DICOM data set: an ordered tree of elements, sequences and items, with
   the flags that say how it was read or is to be written. One thread at a
   time. Element pointers are handles into the tree, valid until the element
   is deleted or the set is reset. */
class VDICOM_API VDicomDS {
public:
    explicit VDicomDS(const char *tempDirectory = nullptr);
    virtual ~VDicomDS();
    /* Called by ConvertVAROAnnObjToDicomAnnObjs with the record it made
       (the other pointer null) before the record is inserted: 0 goes on,
       anything else stops the conversion and becomes its result. This
       implementation calls the callback of SetAnnConversionCallback, or
       returns 0 without one. */
    virtual unsigned short OnConvertVAROAnnObjToDicomAnnObj(const tagDICOMGRAPHICOBJECT *graphic,
                                                            const tagDICOMTEXTOBJECT *text);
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

    /* Typed values. A value is parsed on its first typed read or count and
       served from the element's cache until it changes or FreeValue drops
       it. Each access kind takes the VRs of its type (DICOM_VALUE_...):
       char OB SQ UN; short OW SS US; long AT IS SL UL OL; float FL OF;
       double DS FD OD; string AE CS LO LT PN SH ST UI UT UC UR; age AS;
       date DA; time TM; date-time DT. Binary values come in native byte
       order whatever the set's order; an AT value is group * 65536 +
       element. Strings come without the spaces at their start and end, and
       without the NULs at their end.

       Number of values (parsing if needed); 0 for null, a value that does
       not parse, or undefined length. */
    uint32_t GetCountValue(_DICOMELEMENT *element);
    /* Values index .. index + count - 1 (count 0xFFFFFFFF: up to the last)
       inside the cache; null for a VR outside the kind, a range outside the
       values or a value that does not parse. GetStringValue points at the
       index-th NUL-terminated value, the others follow it. GetDateValue and
       GetTimeValue are null for an unset value at index (an empty one or a
       range; for a range the debug callback, if any, gets code 256): read
       ranges with the range getters. Valid until the value changes or is
       freed. */
    char *GetCharValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    short *GetShortValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    int32_t *GetLongValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    float *GetFloatValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    double *GetDoubleValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    char *GetStringValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    _VALUEAGE *GetAgeValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    _VALUEDATE *GetDateValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    _VALUETIME *GetTimeValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    _VALUEDATETIME *GetDateTimeValue(_DICOMELEMENT *element, uint32_t index, uint32_t count);

    /* Replace the whole value by count values (SetStringValue: count
       NUL-terminated strings laid one after another, joined with
       backslashes). IS and DS are written as decimal text (a DS in at most
       16 characters), dates and times as PS3.5 text; a value of odd length
       gets its VR's pad byte (a space, NUL for UI and binary VRs), which the
       getters strip again. Non-zero on success; 0 for a VR outside the kind,
       a value its VR cannot hold, or a failed write. */
    unsigned int SetCharValue(_DICOMELEMENT *element, const char *values, uint32_t count);
    unsigned int SetShortValue(_DICOMELEMENT *element, const short *values, uint32_t count);
    unsigned int SetLongValue(_DICOMELEMENT *element, const int32_t *values, uint32_t count);
    unsigned int SetFloatValue(_DICOMELEMENT *element, const float *values, uint32_t count);
    unsigned int SetDoubleValue(_DICOMELEMENT *element, const double *values, uint32_t count);
    unsigned int SetStringValue(_DICOMELEMENT *element, const char *values, uint32_t count);
    unsigned int SetAgeValue(_DICOMELEMENT *element, const _VALUEAGE *values, uint32_t count);
    unsigned int SetDateValue(_DICOMELEMENT *element, const _VALUEDATE *values, uint32_t count);
    unsigned int SetTimeValue(_DICOMELEMENT *element, const _VALUETIME *values, uint32_t count);
    unsigned int SetDateTimeValue(_DICOMELEMENT *element, const _VALUEDATETIME *values, uint32_t count);

    /* The range at index of a DA, TM or DT value (PS3.4 C.2.2.2.5). 0 on
       success; DICOM_RESULT_BAD_PARAMETER for a null range, a VR of another
       kind, an index past the last value (the range is then left as it
       was), undefined length or a foreign element; DICOM_RESULT_BAD_VALUE,
       DICOM_RESULT_READ_FAILED, DICOM_RESULT_NO_MEMORY. */
    unsigned short GetDateRangeValue(_DICOMELEMENT *element, uint32_t index, _VALUEDATERANGE *range);
    unsigned short GetTimeRangeValue(_DICOMELEMENT *element, uint32_t index, _VALUETIMERANGE *range);
    unsigned short GetDateTimeRangeValue(_DICOMELEMENT *element, uint32_t index, _VALUEDATETIMERANGE *range);
    unsigned int SetDateRangeValue(_DICOMELEMENT *element, const _VALUEDATERANGE *ranges, uint32_t count);
    unsigned int SetTimeRangeValue(_DICOMELEMENT *element, const _VALUETIMERANGE *ranges, uint32_t count);
    unsigned int SetDateTimeRangeValue(_DICOMELEMENT *element, const _VALUEDATETIMERANGE *ranges, uint32_t count);

    /* IS values index .. index + count - 1 as 64-bit integers. 0 on
       success; DICOM_RESULT_BAD_PARAMETER unless the element is IS, out is
       given and the range lies inside the values; DICOM_RESULT_BAD_VALUE
       for a value that is no integer of 64 bits or a failed read. */
    uint32_t GetLong64Value(_DICOMELEMENT *element, int64_t *out, uint32_t index, uint32_t count);

    /* Finds the element with the tag (no element: at the top level; else at
       the element's level, then at each enclosing level up to the top) and
       delivers its values from index converted to type (DICOM_VALUE_CHAR ..
       DICOM_VALUE_DOUBLE: 8, 16 and 32-bit integers, float, double). IS and
       DS values are the numbers of their text; binary values are read unit
       by unit in their VR's type, AT as group * 65536 + element; the other
       string and text VRs deliver their characters, without the padding at
       their end. Integers convert to narrower integers by truncation, reals
       to integers toward zero, saturated at the type's limits (NaN is 0).
       Returns the number of values delivered (at most count, 0xFFFFFFFF: all
       from index); 0 for a missing element, an empty value, undefined
       length, an index past the last value, or a type outside 0 to 4. */
    uint32_t FindGetValue(_DICOMELEMENT *element, uint32_t tag, void *out, uint32_t index, uint32_t count,
                          short type);
    /* Finds the element with the tag at the element's level (no element:
       the top level), inserting it with the tag dictionary's VR (UN for a
       tag it does not know) when missing, and replaces its value by count
       values of type converted to the VR: binary VRs unit by unit as above,
       IS and DS as decimal text joined with backslashes, other string and
       text VRs as count characters; odd lengths are padded. count 0 leaves
       the value as it is. Returns the element; null on failure, when an
       element inserted here is removed again. */
    _DICOMELEMENT *FindSetValue(_DICOMELEMENT *element, uint32_t tag, const void *values, uint32_t count,
                                short type);

    /* Directory record keys: the items of the top-level Directory Record
       Sequence (0004,1220) that carry a key number, linked by (0004,1200)
       and (0004,1202) at the top level and (0004,1400) Next and (0004,1420)
       Lower-Level in each record. An element inside a key stands for that
       key. Links are followed only where they form a tree: a link to a
       missing key, or one that would lead back into keys already reached
       (a cycle), reads as none.

       Appends a key under parent (null: at the root level) and links it in
       as the last of its level. The record type is that of the level's
       first key if it has one, else type. With addModule non-zero the IOD
       dictionary's key module of the type (PATIENT, STUDY, SERIES, IMAGE,
       ...) adds its elements, with an item under each sequence that has
       entries of its own. Null on failure. */
    _DICOMELEMENT *InsertKey(_DICOMELEMENT *parent, const char *type, unsigned int addModule);
    /* Deletes the key with all keys below it and links its neighbours. */
    void DeleteKey(_DICOMELEMENT *key);
    _DICOMELEMENT *GetRootKey(_DICOMELEMENT *key);
    _DICOMELEMENT *GetParentKey(_DICOMELEMENT *key);
    _DICOMELEMENT *GetChildKey(_DICOMELEMENT *key);
    /* level non-zero: first, last, previous or next key of the key's level
       (null key: the root level); level zero: the same in depth-first order
       of the whole key tree. */
    _DICOMELEMENT *GetFirstKey(_DICOMELEMENT *key, unsigned int level);
    _DICOMELEMENT *GetLastKey(_DICOMELEMENT *key, unsigned int level);
    _DICOMELEMENT *GetPrevKey(_DICOMELEMENT *key, unsigned int level);
    _DICOMELEMENT *GetNextKey(_DICOMELEMENT *key, unsigned int level);
    /* The first (last) key from GetFirstKey (GetLastKey) whose record type
       is type; the next (previous) key of the same record type. */
    _DICOMELEMENT *FindFirstKey(_DICOMELEMENT *key, const char *type, unsigned int level);
    _DICOMELEMENT *FindLastKey(_DICOMELEMENT *key, const char *type, unsigned int level);
    _DICOMELEMENT *FindNextKey(_DICOMELEMENT *key, unsigned int level);
    _DICOMELEMENT *FindPrevKey(_DICOMELEMENT *key, unsigned int level);
    /* The key's record type (0004,1430) without its padding, or null; valid
       until that value changes. */
    char *GetValueKey(_DICOMELEMENT *key);

    /* Reading a Part 10 file or a bare data set. flags: the encoding bits
       (DICOM_DS_META_INFORMATION .. DICOM_DS_EXPLICIT_VR) narrow what is
       tried, DICOM_DS_VALUES_COPIED copies every value into the temporary
       file and closes the input, DICOM_DS_KEEP_PIXEL_DATA sets that flag,
       DICOM_DS_RECORD_OFFSETS records each header's offset. Values stay in
       the input until used: a memory buffer must outlive the set unless
       the values were copied. A failed load leaves the set empty. */
    unsigned short LoadDS(const char *fileName, unsigned short flags);
    unsigned short LoadDSMemory(unsigned char *buffer, uint32_t size, unsigned short flags);
    /* Reads from an open stream, which becomes the set's input; with
       demandPixelData non-zero only a set holding Pixel Data is accepted.
       Odd-length values are not repaired here (the two loads above do). */
    unsigned short LoadDS(VDicomFile *stream, unsigned short flags, unsigned int demandPixelData);
    /* The first min(length, 128) bytes of the preamble. */
    void GetPreamble(char *buffer, unsigned short length);
    void SetPreamble(const char *buffer, unsigned short length);
    /* The encoding flags (0x0014, 0x0024 or 0x0028) and compression code
       (0 none, 1 RLE, 2 JPEG lossless, 3 JPEG lossy, 4 and 5 JPEG-LS, 6 and
       7 JPEG 2000, 8 video: MPEG-2, MPEG-4, HEVC; 9 HTJ2K) of a transfer syntax UID, or of the set's own
       (0002,0010) when uid is null; 0 when there is none (implicit little
       endian is reported). A body that was read as implicit VR although its
       (0002,0010) names an explicit VR syntax (no encoding agreeing with
       the meta group read it) reports the encoding it was read in; comparing
       with GetTS of the UID itself shows the contradiction. SetTS ends it. */
    unsigned int GetTS(unsigned short *encoding, unsigned short *compression, const char *uid = nullptr);
    /* Writes (0002,0010) for an encoding and compression code; 0 for a code
       above 7. */
    unsigned int SetTS(unsigned short encoding, unsigned short compression);
    /* The value length the element's header stated when it was read
       (DICOM_UNDEFINED_LENGTH for a sequence or item of undefined length);
       for an element that was not read, its length. */
    uint32_t GetHeaderLength(_DICOMELEMENT *element);

    /* IOD classes. The set's class is the IOD dictionary class whose
       description lists its (0002,0002) Media Storage SOP Class UID, else
       its (0008,0016) SOP Class UID; DICOM_CLASS_NONE when none. Either
       pointer may be null. */
    void GetInfoDS(uint32_t *classCode, unsigned short *flags);
    /* Resets the set and fills it with the skeleton of the class: its SOP
       class UIDs, modality and source AE title, and the elements of its
       modules (only the mandatory modules and their type 1 and 2 elements
       when flags or the set has DICOM_DS_MANDATORY_ONLY). The framing,
       byte-order and VR bits of flags replace the set's where given; an
       unknown class leaves an empty set. */
    void InitDS(uint32_t classCode, unsigned short flags);
    /* Resets the set and makes it a DIMSE command set (bare, implicit VR
       little endian) of the command, as a request or (request zero) as a
       response: the command's elements, empty, and the Command Field. An
       unknown command leaves an empty set. */
    void InitCS(unsigned short command, unsigned int request);
    /* The command of (0000,0100) Command Field without the response bit, and whether it
       is a request; 0 and 0 without a Command Field. */
    void GetInfoCS(unsigned short *command, unsigned int *request);
    /* Adds the module's missing elements at the top level (the type 1 and 2
       ones only unless optional is non-zero), with an item under each
       sequence whose entry lists elements. Null for a module of the basic
       directory, one the dictionary does not know, one nested in an item,
       or when no element of it is present afterwards. */
    _DICOMMODULE *InsertModule(uint32_t module, unsigned int optional);

    /* Checks every element against the dictionaries (DICOM_CONFORMANCE_...
       bits): class, tag, VR, value multiplicity, and each frame of Pixel
       Data. The callback, if any, gets each element with a problem; its
       zero result stops the check. Non-zero when no problem was found.
       Elements cannot be inserted or deleted meanwhile. */
    unsigned int ConformanceDS(V_DICOM_ELEMENT_CALLBACK callback, void *user);
    /* Checks the set against the modules of its IOD class (PS3.3): in every
       mandatory module, and in every other module that has an element in
       the set, each type 1 attribute must be present with a value and each
       type 2 attribute present; the same inside each item of a sequence
       that is present. Non-zero when nothing is missing (also for a set
       without a class). */
    unsigned int ConformanceModulesDS(V_DICOM_ATTRIBUTE_CALLBACK callback, void *user);
    /* Non-zero when the set has no top-level Pixel Data or one of its frames
       cannot be described as an image; the counts go to the pointers. */
    unsigned int IsBadPixelData(uint32_t *badFrames, uint32_t *goodFrames);

    /* The value as display text: dates month/day/year, times with colons,
       ages with words, tags as gggg:eeee, numbers in the C locale's form,
       binary bytes in hexadecimal, values joined with backslashes. Returns
       the bytes the text needs with its NUL; with a null text only the size.
       0 for an empty value or one of undefined length. */
    uint32_t GetConvertValue(_DICOMELEMENT *element, char *text);
    /* The stored text of the value in UTF-8, read under the Specific
       Character Set (0008,0005) that applies to the element: the one of its
       own item, else of the item or set above (PS3.5 6.1, Annex H to K),
       padding kept. Returns the bytes the text needs with its NUL and
       writes it (NUL-terminated) only when size is enough; 0 for an element
       of undefined length or a value that cannot be read. */
    uint32_t GetUtf8Value(_DICOMELEMENT *element, char *text, uint32_t size);
    /* Parses count backslash-separated values of such text into the value
       (count 0: the value becomes empty); DA, TM and DT take ranges too.
       Non-zero on success. 0, with the element unchanged, when a value does
       not parse completely for the VR (spaces around it aside), a number
       lies outside the VR's range (US 0..65535, SS, UL, SL and IS 32-bit) or
       a date or time does not exist. */
    unsigned int SetConvertValue(_DICOMELEMENT *element, const char *text, uint32_t count);

    /* Copies the children of sourceElement (null: the whole source set)
       under destination (null: the top level), merging: an element with the
       same tag at the destination level is overwritten, items are always
       added. An empty set takes the source's flags and preamble first.
       Refuses (DICOM_RESULT_BAD_PARAMETER) a null source and a destination
       inside the subtree being copied. */
    unsigned short CopyDS(_DICOMELEMENT *destination, VDicomDS *source, _DICOMELEMENT *sourceElement);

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
       and closes the stream when it is owned; a close that reports lost
       data fails the save with DICOM_RESULT_WRITE_FAILED. */
    unsigned short SaveDS(const char *fileName, unsigned short flags);
    unsigned short SaveDS(VDicomFile *stream, unsigned short flags);

    /* Presentation states (records and codes in presentation.h). Results:
       0; DICOM_RESULT_BAD_PARAMETER for a required pointer or name that is
       null (or a layer name that exists already); the record results of
       presentation.h; DICOM_RESULT_PRESENTATION_STATE_FAILED for a value or
       element that cannot be set or an input that is not acceptable;
       DICOM_RESULT_READ_FAILED for no layer at an index. Image references,
       layers and annotation items are found at the levels PS3.3 puts them
       (the top level, and the items of their sequences), never deeper. */
    unsigned short SetPresStateInfo(tagDICOMPRESSTATEINFO *info);
    /* Zeroes size bytes of the record, then fills it. */
    unsigned short GetPresStateInfo(tagDICOMPRESSTATEINFO *info, uint32_t size);
    /* Appends a Referenced Series Sequence item referencing the image (a
       new series item per call), with its frames when frames is given. An
       image of another study, or a file that does not load, is not
       acceptable. */
    unsigned short AddPresStateImageRefByFileName(const char *fileName, const int32_t *frames, uint32_t count);
    unsigned short AddPresStateImageRefByDS(VDicomDS *image, const int32_t *frames, uint32_t count);
    /* Deletes the image item (and its series item when that is left
       empty); 0 also when nothing references the UID. */
    unsigned short RemovePresStateImageRefBySOPInstance(const char *uid);
    unsigned short RemoveAllPresStateImageRefs();
    unsigned short GetPresStateImageRefCount(_DICOMELEMENT *seriesItem, uint32_t *count);
    _DICOMELEMENT *GetPresStateImageRefBySOPInstance(const char *uid);
    _DICOMELEMENT *FindFirstPresStateRefSeriesItem();
    _DICOMELEMENT *FindNextPresStateRefSeriesItem(_DICOMELEMENT *seriesItem);
    char *GetPresStateImageRefSOPInstance(_DICOMELEMENT *seriesItem, uint32_t index);

    /* Graphic layers, by their position in the Graphic Layer Sequence. */
    unsigned short CreateLayer(tagDICOMGRAPHICLAYER *layer, int32_t *index);
    unsigned short GetLayerInfo(int32_t index, tagDICOMGRAPHICLAYER *layer, uint32_t size);
    unsigned short SetLayerInfo(int32_t index, tagDICOMGRAPHICLAYER *layer);
    _DICOMELEMENT *GetLayerElementByIndex(int32_t index);
    _DICOMELEMENT *GetLayerElementByName(const char *name);
    /* -1 and result 0 for a name no layer has. */
    unsigned short GetLayerIndex(const char *name, int32_t *index);
    /* withAnnotations non-zero: the graphic annotation items of the layer go
       too; otherwise they stay, naming a layer that no longer exists. */
    unsigned short RemoveLayerByIndex(int32_t index, unsigned int withAnnotations);
    unsigned short RemoveLayerByName(const char *name, unsigned int withAnnotations);
    unsigned short RemoveAllLayers(unsigned int withAnnotations);
    unsigned short GetLayerCount(uint32_t *count);

    /* Graphic annotation items: inserted before the item at position, at
       the end for -1 or a position past the end. */
    unsigned short CreateGraphicAnnSQItem(int32_t position, const char *layerName);
    _DICOMELEMENT *FindFirstGraphicAnnSQItem();
    _DICOMELEMENT *FindNextGraphicAnnSQItem(_DICOMELEMENT *item);
    char *GetLayerName(_DICOMELEMENT *item);
    unsigned short SetLayerName(_DICOMELEMENT *item, const char *name);
    /* The images an annotation item applies to (none: every referenced
       image); the UID must be referenced by the state. */
    unsigned short AddLayerImageRef(_DICOMELEMENT *item, const char *uid);
    unsigned short GetLayerImageRefCount(_DICOMELEMENT *item, uint32_t *count);
    char *GetLayerImageRefSOPInstance(_DICOMELEMENT *item, uint32_t index);
    _DICOMELEMENT *GetLayerImageRefElement(_DICOMELEMENT *item, const char *uid);
    unsigned short RemoveImageRefFromLayer(_DICOMELEMENT *item, const char *uid);
    unsigned short RemoveAllImageRefsFromLayer(_DICOMELEMENT *item);
    unsigned short RemoveAllImageRefFromAllLayers();

    /* Graphic and text objects of an annotation item, by index. With
       layerMustExist non-zero the record's layer name must name a layer.
       GetGraphicObjectInfo copies at most the points the caller has room
       for (nNumberOfPoints on entry) and DICOM_RESULT_BAD_VALUE when Graphic
       Data holds fewer points than Number of Graphic Points says. */
    unsigned short CreateGraphicObject(_DICOMELEMENT *item, tagDICOMGRAPHICOBJECT *object,
                                       unsigned int layerMustExist);
    unsigned short GetGraphicObjectInfo(_DICOMELEMENT *item, uint32_t index, tagDICOMGRAPHICOBJECT *object,
                                        uint32_t size);
    unsigned short SetGraphicObjectInfo(_DICOMELEMENT *item, uint32_t index, tagDICOMGRAPHICOBJECT *object);
    unsigned short RemoveGraphicObject(_DICOMELEMENT *item, uint32_t index);
    unsigned short GetGraphicObjectCount(_DICOMELEMENT *item, uint32_t *count);
    unsigned short RemoveAllGraphicObjects(_DICOMELEMENT *item);
    unsigned short GetGraphicObjPointCount(_DICOMELEMENT *item, uint32_t index, int16_t *count);
    _DICOMELEMENT *GetGraphicObjElement(_DICOMELEMENT *item, uint32_t index);
    unsigned short GetLayerGraphicObjectCount(_DICOMELEMENT *item, uint32_t *count);
    unsigned short RemoveLayerGraphicObjects(_DICOMELEMENT *item);
    unsigned short CreateTextObject(_DICOMELEMENT *item, tagDICOMTEXTOBJECT *object, unsigned int layerMustExist);
    unsigned short GetTextObjectInfo(_DICOMELEMENT *item, uint32_t index, tagDICOMTEXTOBJECT *object,
                                     uint32_t size);
    unsigned short SetTextObjectInfo(_DICOMELEMENT *item, uint32_t index, tagDICOMTEXTOBJECT *object);
    unsigned short RemoveTextObject(_DICOMELEMENT *item, uint32_t index);
    unsigned short GetTextObjectCount(_DICOMELEMENT *item, uint32_t *count);
    unsigned short RemoveAllTextObjects(_DICOMELEMENT *item);
    _DICOMELEMENT *GetTextObjElement(_DICOMELEMENT *item, uint32_t index);
    unsigned short GetLayerTextObjectCount(_DICOMELEMENT *item, uint32_t *count);
    unsigned short RemoveLayerTextObjects(_DICOMELEMENT *item);

    /* Annotation library objects (annotation.h). Results beyond those of
       the presentation state calls: DICOM_RESULT_LIBRARY_MISSING without
       the annotation library, DICOM_RESULT_NOT_SUPPORTED for an object
       type without a DICOM counterpart, DICOM_RESULT_ANNOTATION_CONFLICT
       and DICOM_RESULT_ANNOTATION_NOT_FOUND for the private block.

       One annotation object becomes one graphic or text object, reported
       to OnConvertVAROAnnObjToDicomAnnObj and, with an item, inserted into
       it. Without an item the record names the layer of the first graphic
       annotation item and nothing is inserted. */
    unsigned short ConvertVAROAnnObjToDicomAnnObjs(_ANNOBJECT *object, _DICOMELEMENT *item, unsigned int reserved);
    /* A new annotation object from exactly one of the records; result 0
       and no object for a graphic type without a counterpart. Records
       with fewer points than their type needs are refused with
       DICOM_RESULT_BAD_VALUE. */
    unsigned short ConvertDicomAnnObjToVAROAnnObj(_ANNOBJECT **object, tagDICOMGRAPHICOBJECT *graphic,
                                                  tagDICOMTEXTOBJECT *text);
    void SetAnnConversionCallback(V_DICOM_ANN_CONVERSION_CALLBACK callback, void *user);
    /* Pages 0 to 255 of serialised annotation data in the private block of
       creator "VARO_ANNOTATION_0013" at the top level: (gggg,00bb) holds the
       creator, (gggg,bbpp) page pp. mode and blobPage go to the library's
       save unchanged; *tag (may be null) asks for a block and receives the
       creator's tag. */
    unsigned short AnnSave(_ANNOBJECT *object, unsigned int mode, unsigned int blobPage,
                           const _SAVEFILEOPTION *options, int32_t page, uint32_t *tag);
    unsigned short AnnLoad(_ANNOBJECT **object, int32_t page, const _LOADFILEOPTION *options);
    /* pages[p] is 1 for each page present, else 0. */
    unsigned short AnnCount(int32_t pages[256], uint32_t *creatorTag);
    /* page -1: the whole block; index -1: the whole page; else one page of
       the serialised data held in the page. */
    unsigned short AnnDelete(int32_t page, int32_t index);
    /* Opens this set's annotation library if it has not yet. */
    void LoadAnnDLL();
    /* Digital signatures (constants and C functions in signature.h). A
       signature item is an item of a Digital Signatures Sequence (FFFA,FFFA);
       its MAC parameters are the first item with the same MAC ID Number in
       the first MAC Parameters Sequence (4FFE,0001) beside that sequence.

       Signs the elements of level (an item, or null for the top level) with
       the private key (PEM, DER, PKCS #8, PKCS #12; password for encrypted
       ones, may be null) and the certificate (PEM, DER, PKCS #7, PKCS #12)
       of the files, as a new signature item at that level. MAC algorithm:
       DICOM_MAC_...; macTransferSyntax: null, explicit VR little endian or
       the set's own transfer syntax (any other refused with
       DICOM_RESULT_MAC_CONVERSION_FAILED); tags: the elements to sign (null
       or none: all that can be signed; tags not present are left out);
       profile: DICOM_SIGNATURE_PROFILE_.... *signature (may be null)
       receives the item, null on failure. A failure leaves the set as it
       was. 0 or a DICOM_RESULT_ code. */
    unsigned short CreateSignature(_DICOMELEMENT *level, const char *keyFile, const char *certificateFile,
                                   const char *password, _DICOMELEMENT **signature, const char *macTransferSyntax,
                                   unsigned short macAlgorithm, const uint32_t *tags, uint32_t tagCount,
                                   unsigned short profile, unsigned short reserved);
    /* Verifies one signature item, or (null) every signature of the set in
       depth-first order, returning the first failure. 0 when it holds (and
       for a set without signatures). */
    unsigned short VerifySignature(_DICOMELEMENT *signature, unsigned short reserved);
    /* Items of the first Digital Signatures Sequence among the children of
       level (null: the top level). */
    uint32_t GetSignaturesCount(_DICOMELEMENT *level);
    _DICOMELEMENT *GetSignature(_DICOMELEMENT *level, uint32_t index);
    /* The first signature item anywhere whose Digital Signature UID is uid
       (case-sensitive). */
    _DICOMELEMENT *FindSignature(const char *uid);
    char *GetSignatureUID(_DICOMELEMENT *signature);
    _VALUEDATETIME *GetSignatureDateTime(_DICOMELEMENT *signature);
    /* Tags of Data Elements Signed (0400,0020); GetSignedElement: the
       element with the index-th tag at the signature's level, null when it
       is not there; GetSignedTag: the tag itself, 0xFFFFFFFF past the end. */
    uint32_t GetSignedElementsCount(_DICOMELEMENT *signature);
    _DICOMELEMENT *GetSignedElement(_DICOMELEMENT *signature, uint32_t index);
    uint32_t GetSignedTag(_DICOMELEMENT *signature, uint32_t index);
    char *GetMacTransferSyntax(_DICOMELEMENT *signature);
    char *GetMacAlgorithm(_DICOMELEMENT *signature);
    /* Writes the signer's certificate: format DICOM_CERTIFICATE_DER, else PEM. */
    unsigned short SaveCertificate(_DICOMELEMENT *signature, const char *file, unsigned short format);
    /* The subject of the signer's certificate in the one-line RFC 2253
       form; returns the bytes needed with the NUL (0: no certificate), and
       fills text when size is enough. */
    uint32_t GetSignerName(_DICOMELEMENT *signature, char *text, uint32_t size);
    /* 0 when the signer's certificate chains to a certificate of the PEM
       file (one or more trusted certificates) and is valid now;
       DICOM_RESULT_CERTIFICATE_NOT_TRUSTED otherwise. */
    unsigned short VerifySignerCertificate(_DICOMELEMENT *signature, const char *trustedFile);
    /* Removes one signature item (null: every signature and MAC parameters
       sequence of the set), with its MAC parameters when no other signature
       refers to them, and sequences left empty. */
    void DeleteSignature(_DICOMELEMENT *signature);
    static unsigned int SetUIDRoot(const char *root);
    static const char *GetUIDRoot();
    /* Image attributes of Pixel Data elements (vdicom/image.h). With a
       debug callback installed, an element not in the set is reported and
       refused with DICOM_RESULT_BAD_PARAMETER (GetCountImage: 0).

       Fills the record for a frame (0-based) as far as the attributes could
       be read, also when a result other than 0 is returned:
       DICOM_RESULT_BAD_VALUE for Rows, Columns or Bits Allocated missing or
       0, or a frame of 4 GiB or more; DICOM_RESULT_BAD_IMAGE for an element
       that is not Pixel Data, an encapsulated value holding anything but
       items of defined length, grey pixels of 24 bits allocated, or a frame
       that does not exist; DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC for an
       unknown Photometric Interpretation (the frame count is still filled
       in, photometricCode is 0xFFFFFFFF). Encapsulated frames are found by
       the Basic Offset Table, else the Extended Offset Table, else one
       fragment per frame when Number of Frames equals the fragments (always
       under RLE), all fragments when it is 1, else by the codestream
       markers that begin each frame. A native value holds as many frames as
       fit in it whole; one-bit frames follow each other bit by bit. */
    unsigned short GetInfoImage(_DICOMELEMENT *element, _DICOMIMAGE *image, uint32_t frame);
    /* Frames of the element; with no element, of every Pixel Data element
       of the set (nested ones too, in depth-first order). */
    uint32_t GetCountImage(_DICOMELEMENT *element);
    /* Deletes count frames from index (cut at the last frame); with no
       element, index counts over the set as GetCountImage does. An
       encapsulated frame loses all its fragments (and the offset table is
       rebuilt); a native frame its bytes; the last frame the element. */
    unsigned short DeleteImage(_DICOMELEMENT *element, uint32_t index, uint32_t count);
    /* The stored bytes of a frame: without a buffer, their number goes to
       size; with one, up to size bytes are copied and size becomes the
       number copied. Native frames are the frame's bytes (one-bit frames
       shifted to start on a byte); encapsulated frames the concatenation of
       their fragments. DICOM_RESULT_UNSUPPORTED_COMPRESSION under JPEG-LS;
       DICOM_RESULT_READ_FAILED when the bytes cannot be read. */
    unsigned short GetFrameBinaryData(_DICOMELEMENT *element, int frame, unsigned char *buffer, uint32_t *size);
    /* Where a frame's bytes are: see _DICOMFRAMELOCATION. */
    unsigned short GetFrameLocation(_DICOMELEMENT *element, uint32_t frame, _DICOMFRAMELOCATION *location);
    /* Inserts one native frame at frame position index (past the end:
       appended). size is the frame size, or rows x the row size padded to
       four bytes (rows laid out as kernel bitmaps lay them; one-bit rows
       keep DICOM's bit order, each row starting on a byte), whose padding
       is dropped. Number of Frames, where present, follows. 0 on success;
       DICOM_RESULT_BAD_PARAMETER for a foreign or missing element, no
       buffer, another size, and encapsulated pixel data (whose frames would
       be lost); DICOM_RESULT_UNSUPPORTED_COMPRESSION under a compressed
       transfer syntax; the image record's failures. The C function
       V_DicomInsertUncompressedFrame returns 1 for 0, else 0. */
    unsigned short InsertUncompressedFrame(_DICOMELEMENT *element, const unsigned char *buffer, uint32_t size,
                                           uint32_t index);
    /* Image decoding (vdicom/image.h). GetImage loads one frame (with no
       element, counted over the set as GetCountImage does) into a bitmap:
       size must be VARO_BITMAP_SIZE (else DICOM_RESULT_BAD_STRUCT_SIZE_SET);
       bitsPerPixel and order are not used, the bitmap takes the depth the
       image record gives (GetInfoImage). flags: DICOM_LOAD_...; callback
       (may be null) sees every row. 0; DICOM_RESULT_BAD_IMAGE for a frame
       that does not exist, is empty, or whose stream is corrupt or does not
       match the image attributes (the bitmap is then freed);
       DICOM_RESULT_JPEG_FILTER_MISSING, DICOM_RESULT_J2K_FILTER_MISSING,
       DICOM_RESULT_IMAGE_PROCESSING_MISSING when the module is off;
       DICOM_RESULT_UNSUPPORTED_COMPRESSION for video; the callback's value
       when it stopped the load (the bitmap keeps the rows stored). */
    unsigned short GetImage(_DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, uint32_t size, uint32_t frame,
                            int32_t bitsPerPixel, int32_t order, unsigned int flags, V_DICOM_IMAGE_CALLBACK callback,
                            void *user);
    /* Frames first .. first + count - 1 (cut at the last) appended to list
       in frame order; independent frames are decoded on several threads
       unless flags has DICOM_LOAD_ONE_THREAD. The first failure in frame
       order is returned; the frames before it stay in the list. */
    unsigned short GetImageList(_DICOMELEMENT *element, VARO_BITMAPLIST *list, uint32_t first, uint32_t count,
                                int32_t bitsPerPixel, int32_t order, unsigned int flags);
    /* The stored values of a frame as a native Pixel Data value holds them
       (compressed frames decoded; one-bit frames start on a byte): without
       a buffer, the size goes to size; with one of size bytes or more, the
       frame is written and size set. format (may be null; uStructSize set)
       tells the layout of the decoded data. Results as GetImage. */
    unsigned short GetNativeFrame(_DICOMELEMENT *element, uint32_t frame, unsigned char *buffer, uint32_t *size,
                                  _DICOMNATIVEFRAME *format);
    /* Replaces encapsulated pixel data by native frames (null: every
       encapsulated Pixel Data element of the set), with the image pixel
       attributes of the decoded data, and sets the transfer syntax to
       explicit VR little endian. flags: DICOM_LOAD_ONE_THREAD. Nothing
       changes when a frame fails. */
    unsigned short DecompressImage(_DICOMELEMENT *element, unsigned int flags);
    /* Re-encodes the whole set in the transfer syntax uid (flag 0x1: the
       JPEG encoder option for the change; quality as InsertImage). Success
       without change when uid is the set's own; DICOM_RESULT_BAD_PARAMETER
       for a syntax not offered or an image the syntax cannot hold. On
       failure the set is as it was. */
    unsigned short ChangeTransferSyntax(const char *uid, int32_t quality, uint32_t flags);
    /* The same with the encoders' settings (null: the defaults), a thread
       count and a progress callback; DICOM_RESULT_BAD_STRUCT_SIZE for a
       record of another size. */
    unsigned short ChangeTransferSyntaxEx(const char *uid, const _DICOMTSOPTIONS *options);
    /* Waveform multiplex groups: the items of the Waveform Sequence
       (5400,0100), wherever it sits in the set (waveform.h). The reserved
       arguments are not used. GetWaveformGroup fills group from the
       index-th item with the annotations that name its channels;
       AddWaveformGroup writes group as a new item before index
       (DICOM_WAVEFORM_APPEND: at the end) and appends its annotations;
       both renumber the annotations of the groups behind. 0;
       DICOM_RESULT_NULL_STRUCT for a null group, DICOM_RESULT_BAD_PARAMETER
       for no such item, DICOM_RESULT_BAD_VALUE for an item whose Waveform
       Data is shorter than its channels and samples need,
       DICOM_RESULT_NO_MEMORY. */
    uint32_t GetWaveformGroupCount();
    unsigned short GetWaveformGroup(uint32_t index, VDicomWaveformGroup *group);
    unsigned short AddWaveformGroup(VDicomWaveformGroup *group, unsigned short reserved, int32_t index);
    unsigned short DeleteWaveformGroup(uint32_t index, unsigned short reserved);
    /* Grey-scale transformations and palettes at the top level (records in
       vdicom/image.h); the flags arguments are not used. LUT data is one
       entry per 16-bit word. Reading LUT Data of 8 bits per entry: a value
       of at least two bytes per entry holds one entry per word (the low
       byte), a shorter one two entries per word, the first in the low byte
       (PS3.3 C.11.1.1.1). Descriptors: entries 1 .. 65536 (a stored 0 is
       65536), bits per entry 8 .. 16 (else DICOM_RESULT_BAD_VALUE), the
       first value signed for signed data (VOI LUTs after a rescale: signed
       when the rescaled smallest value is negative) and inside the stored
       range (else DICOM_RESULT_BAD_VALUE). LUT Data shorter than
       its descriptor's entries gives DICOM_RESULT_BAD_VALUE; nothing is
       read past a value. A rescale slope of 0, or a slope or intercept
       that is not finite, gives DICOM_RESULT_BAD_VALUE. */
    unsigned short GetModalityLUTAttributes(DICOMMLUTATTRIBS *attributes, uint32_t size, uint32_t flags);
    unsigned short GetModalityLUTData(uint16_t *data, uint32_t count, uint32_t flags);
    unsigned short SetModalityLUT(const DICOMMLUTATTRIBS *attributes, const uint16_t *data, uint32_t count,
                                  uint32_t flags);
    unsigned short DeleteModalityLUT(uint32_t flags);
    unsigned short GetPaletteColorLUTAttributes(DICOMPALCOLORLUTATTRIBS *attributes, uint32_t size, uint32_t flags);
    /* type: DICOM_PALETTE_RED, _GREEN, _BLUE; segmented data is expanded. */
    unsigned short GetPaletteColorLUTData(uint16_t *data, uint32_t count, uint32_t type, uint32_t flags);
    unsigned short SetPaletteColorLUTAttributes(const DICOMPALCOLORLUTATTRIBS *attributes, uint32_t flags);
    unsigned short SetPaletteColorLUTData(const uint16_t *data, uint32_t count, uint32_t type, uint32_t flags);
    unsigned short DeletePaletteColorLUT(uint32_t flags);
    /* Windows are the values of Window Center (0028,1050); a window
       without its Window Width value gives DICOM_RESULT_READ_FAILED.
       SetWindow replaces window index or appends it after the last
       (another index: DICOM_RESULT_BAD_PARAMETER, as for a centre or width
       that is not finite); an element that holds 30 values or more is
       refused with DICOM_RESULT_BAD_ITEM. */
    unsigned short GetWindowCount(uint32_t *count);
    unsigned short GetWindow(uint32_t index, DICOMWINDOWATTRIBS *window, uint32_t size, uint32_t flags);
    unsigned short SetWindow(uint32_t index, const DICOMWINDOWATTRIBS *window, uint32_t flags);
    unsigned short DeleteWindow(uint32_t flags);
    unsigned short GetVOILUTCount(uint32_t *count);
    unsigned short GetVOILUT(uint32_t index, DICOMVOILUTATTRIBS *attributes, uint32_t size, uint32_t flags);
    unsigned short GetVOILUTData(uint32_t index, uint16_t *data, uint32_t count, uint32_t flags);
    /* Replaces item index, or inserts a new first item when there is none. */
    unsigned short SetVOILUT(uint32_t index, const DICOMVOILUTATTRIBS *attributes, const uint16_t *data,
                             uint32_t count, uint32_t flags);
    unsigned short DeleteVOILUT(uint32_t flags);
    /* Overlay planes, repeating groups 6000 .. 601E at the top level. An
       overlay is a group with both Overlay Rows and Overlay Columns, or
       with an Overlay Activation Layer only (activation-only: no plane);
       overlays are numbered in group order. One with Overlay Data keeps
       its bits there, packed without row or frame padding (PS3.5 8.1.2):
       pixel (r, c) of overlay frame f is bit f x rows x columns + r x
       columns + c, least significant bit first. One without Overlay Data
       lies in unused bits of the pixel data (DICOM_OVERLAY_IN_PIXEL_BITS).
       Results: DICOM_RESULT_OVERLAY_MISSING (no group, or a required
       element missing), DICOM_RESULT_ACTIVATION_LAYER_MISSING,
       DICOM_RESULT_OVERLAY_DATA_MISSING (no plane, or Overlay Data shorter
       than its frames need), DICOM_RESULT_BAD_PARAMETER. */
    unsigned short GetOverlayCount(uint32_t *count);
    /* groupOffset (may be null) gets 2 x the group index, planeData 1 for
       an overlay with a plane. */
    unsigned short GetOverlayAttributes(uint32_t index, OVERLAYATTRIBUTES *attributes, uint32_t size, int *groupOffset,
                                        uint32_t *planeData, uint32_t flags);
    unsigned short GetOverlayActivationLayer(uint32_t index, char *text, uint32_t size);
    /* Overlay frame 0 as a new one-bit bitmap (the record is overwritten);
       size is VARO_BITMAP_SIZE. */
    unsigned short GetOverlayBitmap(uint32_t index, struct_VARO_Bitmap *bitmap, uint32_t size, uint32_t flags);
    unsigned short GetOverlayBitmapList(uint32_t index, VARO_BITMAPLIST *list, uint32_t first, uint32_t count,
                                        uint32_t flags);
    /* The overlay frame shown on image frame imageFrame (0-based), from
       Image Frame Origin (60xx,0051) and Number of Frames in Overlay
       (60xx,0015) (PS3.3 C.9.2.1.2); DICOM_RESULT_OVERLAY_DATA_MISSING when
       the overlay has no frame for that image frame. A one-frame overlay
       without Image Frame Origin applies to every image frame. */
    unsigned short GetOverlayFrameOfImage(uint32_t index, uint32_t imageFrame, uint32_t *overlayFrame);
    /* group: 0 .. 15 (group 0x6000 + 2 x group). flags 0x1 keeps an
       overlay that already has rows and columns. */
    unsigned short SetOverlayAttributes(uint32_t group, const OVERLAYATTRIBUTES *attributes, uint32_t flags);
    /* The bitmap becomes frame 0 (the list: item k frame k) of the group's
       Overlay Data; it must be one-bit, of the overlay's size, and flagged
       VARO_BITMAP_OVERLAY. */
    unsigned short SetOverlayBitmap(uint32_t group, const struct_VARO_Bitmap *bitmap, uint32_t flags);
    unsigned short SetOverlayBitmapList(uint32_t group, VARO_BITMAPLIST *list, uint32_t flags);
    unsigned short DeleteOverlay(uint32_t index, uint32_t flags);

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
        const void *jpeg2000;
        LibraryFunction fltInfo;
        LibraryFunction fltLoad;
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
    V_DICOM_ANN_CONVERSION_CALLBACK m_pfnAnnConversion = nullptr;
    void *m_pAnnConversionUser = nullptr;
};

#endif /* __cplusplus */

#endif

/* vdicom: library frame — result codes, allocation switch, the link header and
   tree container that every record of the library lives in. */
#ifndef VDICOM_FRAME_H
#define VDICOM_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "vdicom/export.h"

/* Result codes of the data-set family (unsigned 16-bit, 0 is success). */
#define DICOM_RESULT_SUCCESS 0
#define DICOM_RESULT_NO_MEMORY 2
#define DICOM_RESULT_OPEN_FAILED 3
#define DICOM_RESULT_READ_FAILED 4
#define DICOM_RESULT_WRITE_FAILED 5
#define DICOM_RESULT_SEEK_FAILED 6
#define DICOM_RESULT_END_OF_DATA 7
#define DICOM_RESULT_BAD_FORMAT 8
#define DICOM_RESULT_BAD_PARAMETER 9
#define DICOM_RESULT_BAD_IMAGE 10
#define DICOM_RESULT_UNSUPPORTED_COMPRESSION 11
#define DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC 12
#define DICOM_RESULT_CONVERSION_FAILED 13
#define DICOM_RESULT_BAD_VALUE 14
#define DICOM_RESULT_PRESENTATION_STATE_FAILED 70
#define DICOM_RESULT_LIBRARY_MISSING 72
#define DICOM_RESULT_ANNOTATION_CONFLICT 73
#define DICOM_RESULT_ANNOTATION_NOT_FOUND 74
#define DICOM_RESULT_NO_FOLDER 200
#define DICOM_RESULT_BAD_ITEM 201
#define DICOM_RESULT_BAD_FILE_ID 202
#define DICOM_RESULT_LUT_DESCRIPTOR_MISSING 204
#define DICOM_RESULT_MODALITY_LUT_MISSING 205
#define DICOM_RESULT_BAD_PIXEL_REPRESENTATION 206
#define DICOM_RESULT_PALETTE_DATA_MISSING 207
#define DICOM_RESULT_NOT_SUPPORTED 208
#define DICOM_RESULT_VOI_LUT_MISSING 209
#define DICOM_RESULT_OVERLAY_MISSING 210
#define DICOM_RESULT_ACTIVATION_LAYER_MISSING 211
#define DICOM_RESULT_OVERLAY_DATA_MISSING 212
#define DICOM_RESULT_BAD_STRUCT_SIZE 213
#define DICOM_RESULT_NULL_STRUCT 214
#define DICOM_RESULT_IMAGE_PROCESSING_MISSING 215
#define DICOM_RESULT_CRYPTO_LIBRARY_MISSING 216
#define DICOM_RESULT_MAC_CONVERSION_FAILED 217
#define DICOM_RESULT_PRIVATE_KEY_UNUSABLE 218
#define DICOM_RESULT_CERTIFICATE_FILE_UNUSABLE 219
#define DICOM_RESULT_CERTIFICATE_UNUSABLE 220
#define DICOM_RESULT_KEY_MISMATCH 221
#define DICOM_RESULT_KEY_TYPE_NOT_ALLOWED 223
#define DICOM_RESULT_NO_FREE_MAC_ID 224
#define DICOM_RESULT_SIGNATURE_OPERATION_FAILED 225
#define DICOM_RESULT_MAC_PARAMETERS_MISSING 226
#define DICOM_RESULT_MAC_ID_MISSING 227
#define DICOM_RESULT_UNKNOWN_MAC_ALGORITHM 228
#define DICOM_RESULT_SIGNATURE_MISSING 229
#define DICOM_RESULT_SIGNATURE_MISMATCH 230
/* A signed element named by Data Elements Signed is no longer there. */
#define DICOM_RESULT_SIGNED_ELEMENT_MISSING 240
/* The signer's certificate does not chain to a trusted one. */
#define DICOM_RESULT_CERTIFICATE_NOT_TRUSTED 241
#define DICOM_RESULT_JPEG_FILTER_MISSING 231
#define DICOM_RESULT_J2K_FILTER_MISSING 232
#define DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED 301
#define DICOM_RESULT_PRINT_TIMEOUT 302
#define DICOM_RESULT_PRINT_ASSOCIATION_REJECTED 303
#define DICOM_RESULT_PRINT_STATUS_FAILED 304
#define DICOM_RESULT_BAD_STRUCT_SIZE_SET 64747 /* 0xFCEB */

/* Tree insert positions (VDicomTree::Insert). */
#define DICOM_INSERT_FIRST_CHILD 0
#define DICOM_INSERT_LAST_CHILD 1
#define DICOM_INSERT_FIRST_SIBLING 2
#define DICOM_INSERT_LAST_SIBLING 3
#define DICOM_INSERT_AFTER 4
#define DICOM_INSERT_BEFORE 5

/* Link header at the start of every record of the library: a record pointer
   is a node pointer. */
typedef struct _DICOMLINK {
    struct _DICOMLINK *pParent;
    struct _DICOMLINK *pFirstChild;
    struct _DICOMLINK *pLastChild;
    struct _DICOMLINK *pPrev;
    struct _DICOMLINK *pNext;
} _DICOMLINK;

/* Typed access kinds of element values; 0 to 4 are also the C types that
   FindGetValue and FindSetValue convert to and from. */
#define DICOM_VALUE_CHAR 0
#define DICOM_VALUE_SHORT 1
#define DICOM_VALUE_LONG 2
#define DICOM_VALUE_FLOAT 3
#define DICOM_VALUE_DOUBLE 4
#define DICOM_VALUE_STRING 5
#define DICOM_VALUE_AGE 6
#define DICOM_VALUE_DATE 7
#define DICOM_VALUE_TIME 8
#define DICOM_VALUE_DATETIME 9

/* Typed value records (ages, dates, times). A 16-bit date or time field of
   0xFFFF is unset: a component the text leaves out (PS3.5 allows "2005" for
   a DT or "14" for a TM), and every field of an empty value or of the
   single-value view of a range. When written, a value ends at its first
   unset component. The fractional field holds microseconds (0 to 999999):
   ".5" is 500000, ".05" is 50000. */
typedef struct _VALUEAGE {
    uint16_t number;
    char reference; /* 'D', 'W', 'M' or 'Y' */
    char spare;
} _VALUEAGE;

typedef struct _VALUEDATE {
    uint16_t year;
    uint16_t month;
    uint16_t day;
} _VALUEDATE;

typedef struct _VALUETIME {
    uint16_t hours;
    uint16_t minutes;
    uint16_t seconds;
    uint32_t fractional; /* microseconds */
} _VALUETIME;

typedef struct _VALUEDATETIME {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hours;
    uint16_t minutes;
    uint16_t seconds;
    uint32_t fractional; /* microseconds */
    /* Offset from UTC as signed HHMM: "+0100" is 100, "-0500" is -500,
       "+0530" is 530; 0 means no offset (none is written). */
    int32_t offset;
} _VALUEDATETIME;

/* Range type: 0 single value (held in lower), 1 lower bound only ("lower-"),
   2 upper bound only ("-upper"), 3 both ("lower-upper"). A bound the type
   does not use is unset. */
typedef struct _VALUEDATERANGE {
    uint32_t type;
    _VALUEDATE lower;
    _VALUEDATE upper;
} _VALUEDATERANGE;

typedef struct _VALUETIMERANGE {
    uint32_t type;
    _VALUETIME lower;
    _VALUETIME upper;
} _VALUETIMERANGE;

typedef struct _VALUEDATETIMERANGE {
    uint32_t type;
    _VALUEDATETIME lower;
    _VALUEDATETIME upper;
} _VALUEDATETIMERANGE;

/* The five redirectable file operations (one table per thread). Handles may
   carry pointers; all ones means failure. Open flags and permissions are the
   conventional runtime values: 0x0000 read only, 0x0002 read and write,
   0x0100 create, 0x0200 truncate, 0x0040 temporary (deleted on close),
   0x8000 binary, 0x0010 random access; permission 0x0180 read and write.
   Origins: 0 begin, 1 current, 2 end. Close returns 0, or non-zero when
   data written earlier could not be kept (as close(2) can report). */
#define DICOM_FILE_HANDLE_INVALID ((uintptr_t)-1)
typedef uintptr_t (*V_DICOM_FILE_OPEN)(const char *name, int flags, int permission, void *user);
typedef uint32_t (*V_DICOM_FILE_READ)(uintptr_t handle, void *buffer, uint32_t count, void *user);
typedef uint32_t (*V_DICOM_FILE_WRITE)(uintptr_t handle, const void *buffer, uint32_t count, void *user);
typedef uint32_t (*V_DICOM_FILE_SEEK)(uintptr_t handle, int32_t offset, int origin, void *user);
typedef int (*V_DICOM_FILE_CLOSE)(uintptr_t handle, void *user);

VDICOM_EXTERN_C_BEGIN

/* Selects the memory family behind the library's own allocations: 1 or 2.
   Returns the previous mode, or 0 (and changes nothing) for any other value. */
VDICOM_API unsigned short V_DicomSetMemoryAllocation(unsigned short mode);

/* Library version text, "major.minor.patch". */
VDICOM_API const char *V_DicomGetVersion(void);

/* Name of a data-set family result code ("DICOM_RESULT_BAD_FORMAT"), or
   null for a number that is not a result code. */
VDICOM_API const char *V_DicomGetResultName(unsigned short code);

VDICOM_EXTERN_C_END

#ifdef __cplusplus

/* An ordered tree of variable-size records linked through _DICOMLINK.
   A flat list is a tree whose nodes have no children. Nodes are allocated
   through the library's switchable allocation pointers. */
class VDICOM_API VDicomTree {
public:
    constexpr VDicomTree() noexcept : m_pFirst(nullptr), m_pLast(nullptr) {}
    ~VDicomTree();
    VDicomTree(const VDicomTree &) = delete;
    VDicomTree &operator=(const VDicomTree &) = delete;

    /* Allocates size bytes (header included), clears them and links the
       node at the position (DICOM_INSERT_...); null on failure. */
    _DICOMLINK *Insert(_DICOMLINK *neighbour, uint32_t size, unsigned short position);
    /* Unlinks one node and frees it; children are not touched. */
    void Delete(_DICOMLINK *node);

    _DICOMLINK *GetRoot(_DICOMLINK *node) const;
    _DICOMLINK *GetParent(_DICOMLINK *node) const;
    _DICOMLINK *GetChild(_DICOMLINK *node) const;
    _DICOMLINK *GetFirst(_DICOMLINK *node, unsigned int level) const;
    _DICOMLINK *GetLast(_DICOMLINK *node, unsigned int level) const;
    _DICOMLINK *GetPrev(_DICOMLINK *node, unsigned int level) const;
    _DICOMLINK *GetNext(_DICOMLINK *node, unsigned int level) const;
    uint32_t GetLevel(_DICOMLINK *node) const;
    uint32_t GetCount(_DICOMLINK *node, unsigned int level) const;
    _DICOMLINK *FindIndex(_DICOMLINK *node, unsigned int level, uint32_t index) const;
    unsigned int Exists(_DICOMLINK *node) const;
    /* First node whose links are inconsistent, or null for a sound tree. */
    _DICOMLINK *Verify() const;

    /* Frees every node (children before parents) and empties the tree. */
    void DeleteAll();

protected:
    _DICOMLINK *Link(_DICOMLINK *node, _DICOMLINK *neighbour, unsigned short position);
    void Unlink(_DICOMLINK *node);
    void DeleteAllWith(void (*release)(void *));

    _DICOMLINK *m_pFirst;
    _DICOMLINK *m_pLast;
};

/* The same container whose nodes always come from the imaging kernel's
   first memory family, whatever the allocation mode: the library-wide
   dictionaries use it. */
class VDICOM_API VDicomTreeEx : public VDicomTree {
public:
    constexpr VDicomTreeEx() noexcept {}
    ~VDicomTreeEx();
    _DICOMLINK *Insert(_DICOMLINK *neighbour, uint32_t size, unsigned short position);
    void Delete(_DICOMLINK *node);
    void DeleteAll();
};

#endif /* __cplusplus */

#endif

/* vdicom: images — the imaging kernel's bitmap record and the calls that
   make, read and free bitmaps and bitmap lists, and the image attributes of
   a data set's Pixel Data elements (frame count, frame location, raw frame
   bytes, frame deletion and insertion). */
#ifndef VDICOM_IMAGE_H
#define VDICOM_IMAGE_H

#include "vdicom/export.h"
#include "vdicom/frame.h"

/* ---- Bitmaps ------------------------------------------------------------

   A bitmap holds width x height pixels of 1, 8, 12, 16, 24 or 32 bits:

   bits  pixel                                   palette
   1     one bit, most significant bit first     2 entries
   8     one byte, an index into the palette     256 entries
   12    a 16-bit word holding a 12-bit value    none (grey)
   16    a 16-bit word (signed with              none (grey)
         VARO_BITMAP_SIGNED)
   24    three bytes: blue, green, red           none
   32    a signed 32-bit grey value              none (grey)

   Rows lie one after another from the top row down; each row starts on a
   4-byte boundary (bytesPerLine = (width x storage bits + 31) div 32 x 4,
   where 12-bit pixels are stored in 16 bits). Words are in native byte
   order. The padding bytes at the end of a row are kept at 0.

   Grey values of 12 to 32-bit bitmaps have their significant bits from
   lowBit to highBit; minValue and maxValue hold the value range that the
   kernel and the image processing library work with. A display LUT, when
   present, gives the 8-bit display level of each value: entry i is the
   level of the value minValue + i; values outside the table take its first
   or last entry.

   View perspective says where row 0 and column 0 of the stored pixels are
   shown (the orientation values of TIFF): 1 top, left (as stored); 2 top,
   right (mirrored); 3 bottom, right (turned 180 degrees); 4 bottom, left
   (flipped); 5 row 0 on the left, column 0 at the top (transposed); 6 row 0
   on the right, column 0 at the top (turned 90 degrees clockwise); 7 row 0
   on the right, column 0 at the bottom; 8 row 0 on the left, column 0 at
   the bottom (turned 90 degrees counter-clockwise). */

/* Bitmap flag word. */
#define VARO_BITMAP_SIGNED 0x200u
/* An overlay bitmap (one bit per pixel, set bits are overlay). */
#define VARO_BITMAP_OVERLAY 0x1u

/* Order codes. */
#define VARO_ORDER_NONE 0
#define VARO_ORDER_BGR 1  /* 24-bit colour and 1-bit bitmaps */
#define VARO_ORDER_GREY 2 /* grey bitmaps deeper than 8 bits */

/* Results of the kernel calls: 1 success, 0 failure, and a record whose
   size field is not VARO_BITMAP_SIZE. */
#define VARO_OK 1
#define VARO_FAILED 0
#define VARO_BAD_STRUCT_SIZE (-789)

/* Answers of VARO_IsGreyBitmap. */
#define VARO_NOT_GREY 0
#define VARO_GREY_RAMP 1
#define VARO_GREY_INVERTED_RAMP 2
#define VARO_GREY_OTHER 3

typedef struct VARO_RGBQUAD {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved; /* always 0 */
} VARO_RGBQUAD;

typedef struct struct_VARO_Bitmap {
    uint32_t uStructSize;      /* VARO_BITMAP_SIZE */
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    uint32_t flags;            /* VARO_BITMAP_SIGNED, VARO_BITMAP_OVERLAY */
    VARO_RGBQUAD *palette;     /* paletteEntries entries for 1 and 8 bits, else null */
    int32_t viewPerspective;   /* 1 to 8, see above */
    int32_t order;             /* VARO_ORDER_... */
    int32_t xResolution;       /* dots per inch, 0 when not known */
    int32_t yResolution;
    int32_t lowBit;            /* significant bits of grey values */
    int32_t highBit;
    uint8_t *displayLUT;       /* owned by the bitmap; null when none */
    uint32_t displayLUTLength;
    int32_t minValue;
    int32_t maxValue;
    int32_t paintLowBit;       /* significant bits the display uses */
    int32_t paintHighBit;
    /* Kept by the kernel. */
    uint32_t paletteEntries;
    uint8_t *pixels;
    uint32_t accessCount;
    void *overlays;            /* the overlay slots */
} struct_VARO_Bitmap;

/* The size every call passes in uStructSize. */
#define VARO_BITMAP_SIZE ((uint32_t)sizeof(struct_VARO_Bitmap))

/* A list of bitmaps (frames); opaque. */
typedef struct VARO_BITMAPLIST VARO_BITMAPLIST;

VDICOM_EXTERN_C_BEGIN

/* Clears the record and sets its size, dimensions and depth; no pixels. */
VDICOM_API int VARO_InitBitmap(struct_VARO_Bitmap *bitmap, uint32_t size, int32_t width, int32_t height,
                               int32_t bitsPerPixel);
/* A new bitmap with zeroed pixels (the record is overwritten, not freed):
   1-bit bitmaps get the palette black, white; 8-bit ones a grey ramp. The
   order code is stored. Fails for a depth not listed above, a width or
   height below 1, or a pixel block larger than 4 GiB. */
VDICOM_API int VARO_AllocBitmap(struct_VARO_Bitmap *bitmap, uint32_t size, int32_t width, int32_t height,
                                int32_t bitsPerPixel, int32_t order);
/* Releases pixels, palette, display LUT and overlays; the record is
   cleared but keeps its size. */
VDICOM_API int VARO_FreeBitmap(struct_VARO_Bitmap *bitmap);
/* Sets every pixel to 0. */
VDICOM_API int VARO_ClearBitmap(struct_VARO_Bitmap *bitmap);
/* target becomes an independent copy of source, overlays included; target
   must be an initialised record (VARO_InitBitmap, a bitmap, or all zeros
   with its size set), whose old content is released. */
VDICOM_API int VARO_CopyBitmap(struct_VARO_Bitmap *target, const struct_VARO_Bitmap *source);
/* The same, with the pixels turned and mirrored so that the copy has view
   perspective 1. */
VDICOM_API int VARO_CopyBitmapTopLeft(struct_VARO_Bitmap *target, const struct_VARO_Bitmap *source);
/* Rows may be read and written between access and release. */
VDICOM_API int VARO_AccessBitmap(struct_VARO_Bitmap *bitmap);
VDICOM_API int VARO_ReleaseBitmap(struct_VARO_Bitmap *bitmap);
/* Copies up to bytes bytes (at most bytesPerLine) of a row; returns the
   bytes moved, 0 for a row outside the bitmap. */
VDICOM_API int32_t VARO_GetBitmapRow(const struct_VARO_Bitmap *bitmap, void *buffer, int32_t row, int32_t bytes);
VDICOM_API int32_t VARO_PutBitmapRow(struct_VARO_Bitmap *bitmap, const void *buffer, int32_t row, int32_t bytes);
/* Palette entries first .. first + count - 1. */
VDICOM_API int VARO_SetBitmapPalette(struct_VARO_Bitmap *bitmap, uint32_t first, uint32_t count,
                                     const VARO_RGBQUAD *colours);
VDICOM_API int VARO_GetBitmapPalette(const struct_VARO_Bitmap *bitmap, uint32_t first, uint32_t count,
                                     VARO_RGBQUAD *colours);
/* VARO_NOT_GREY, VARO_GREY_RAMP, VARO_GREY_INVERTED_RAMP or VARO_GREY_OTHER
   (from the palette of 1 and 8-bit bitmaps, from the display LUT of deeper
   grey ones: a ramp without one), or VARO_BAD_STRUCT_SIZE. */
VDICOM_API int VARO_IsGreyBitmap(const struct_VARO_Bitmap *bitmap);

/* Bitmap lists. Append moves the bitmap into the list (the caller's record
   is left empty); Get points at the list's bitmap, valid while it stays in
   the list; Set replaces the bitmap at index, releasing the old one. */
VDICOM_API VARO_BITMAPLIST *VARO_CreateBitmapList(void);
VDICOM_API void VARO_DestroyBitmapList(VARO_BITMAPLIST *list);
VDICOM_API uint32_t VARO_GetBitmapListCount(const VARO_BITMAPLIST *list);
VDICOM_API int VARO_AppendBitmapList(VARO_BITMAPLIST *list, struct_VARO_Bitmap *bitmap);
VDICOM_API struct_VARO_Bitmap *VARO_GetBitmapList(VARO_BITMAPLIST *list, uint32_t index);
VDICOM_API int VARO_SetBitmapList(VARO_BITMAPLIST *list, uint32_t index, struct_VARO_Bitmap *bitmap);

VDICOM_EXTERN_C_END

/* ---- Image attributes of a data set ------------------------------------ */

/* A LUT descriptor (PS3.3 C.11.1.1): number of entries (65536 for a stored
   0), first stored value mapped, bits per entry. */
typedef struct tagDICOMLUTDESCRIPTOR {
    uint32_t uStructSize; /* 16 */
    uint32_t entries;
    int32_t firstValue;
    uint32_t bits;
} DICOMLUTDESCRIPTOR;

/* ---- LUTs, windows and overlays ---------------------------------------

   Every record begins with its own size; a getter refuses another size with
   DICOM_RESULT_BAD_STRUCT_SIZE, a setter with DICOM_RESULT_BAD_STRUCT_SIZE_SET.
   LUT data crosses the interface as one entry per 16-bit word, whatever
   the bits per entry. */

#define DICOM_LUT_DESCRIPTOR_SIZE 16u
#define DICOM_MLUT_ATTRIBS_SIZE 248u
#define DICOM_WINDOW_ATTRIBS_SIZE 96u
#define DICOM_VOILUT_ATTRIBS_SIZE 88u
#define DICOM_PALCOLORLUT_ATTRIBS_SIZE 124u
#define DICOM_OVERLAY_ATTRIBUTES_SIZE 283u

/* The modality transformation (PS3.3 C.11.1): a rescale (rescaleFlag) or a
   Modality LUT Sequence (sequenceFlag). */
typedef struct tagDICOMMLUTATTRIBS {
    uint32_t uStructSize; /* DICOM_MLUT_ATTRIBS_SIZE */
    uint32_t sequenceFlag;
    DICOMLUTDESCRIPTOR descriptor;
    char explanation[65];  /* LUT Explanation (0028,3003) */
    char lutType[65];      /* Modality LUT Type (0028,3004) */
    uint32_t rescaleFlag;
    double intercept;      /* Rescale Intercept (0028,1052) */
    double slope;          /* Rescale Slope (0028,1053); 1 when absent */
    char rescaleType[65];  /* Rescale Type (0028,1054) */
} DICOMMLUTATTRIBS;

/* One window (PS3.3 C.11.2.1.2). */
typedef struct tagDICOMWINDOWATTRIBS {
    uint32_t uStructSize; /* DICOM_WINDOW_ATTRIBS_SIZE */
    double centre;         /* Window Center (0028,1050) */
    double width;          /* Window Width (0028,1051) */
    char explanation[65];  /* Window Center & Width Explanation (0028,1055) */
} DICOMWINDOWATTRIBS;

/* One item of the VOI LUT Sequence (0028,3010). */
typedef struct tagDICOMVOILUTATTRIBS {
    uint32_t uStructSize; /* DICOM_VOILUT_ATTRIBS_SIZE */
    DICOMLUTDESCRIPTOR descriptor;
    char explanation[65];
} DICOMVOILUTATTRIBS;

/* The palette colour LUT (PS3.3 C.7.6.3.1.5). */
typedef struct tagDICOMPALCOLORLUTATTRIBS {
    uint32_t uStructSize; /* DICOM_PALCOLORLUT_ATTRIBS_SIZE */
    DICOMLUTDESCRIPTOR red;
    DICOMLUTDESCRIPTOR green;
    DICOMLUTDESCRIPTOR blue;
    char uid[65];          /* Palette Color Lookup Table UID (0028,1199) */
    uint32_t segmented;    /* 1 when segmented data (0028,1221..1223) is present */
} DICOMPALCOLORLUTATTRIBS;

typedef enum tagDICOMPALETTECOLORLUTTYPE {
    DICOM_PALETTE_RED = 0,
    DICOM_PALETTE_GREEN = 1,
    DICOM_PALETTE_BLUE = 2
} DICOMPALETTECOLORLUTTYPE;

typedef enum tagDICOMLUTDESCRIPTORTYPE {
    DICOM_LUT_MODALITY = 0,
    DICOM_LUT_VOI = 1,
    DICOM_LUT_PALETTE = 2
} DICOMLUTDESCRIPTORTYPE;

/* Overlay flag: the overlay lives in unused bits of the pixel data (no
   Overlay Data in its group; retired since PS3.5 2004 but in old files). */
#define DICOM_OVERLAY_IN_PIXEL_BITS 0x4u

/* One overlay plane (PS3.3 C.9.2), packed. Origins are 0-based. */
#pragma pack(push, 1)
typedef struct tagOVERLAYATTRIBUTES {
    uint32_t uStructSize; /* DICOM_OVERLAY_ATTRIBUTES_SIZE */
    int32_t originColumn;
    int32_t originRow;
    uint32_t colour; /* 0x00BBGGRR */
    uint32_t flags;  /* DICOM_OVERLAY_IN_PIXEL_BITS */
    uint16_t bitPosition;
    uint16_t rows;
    uint16_t columns;
    char type[17];
    uint16_t bitsAllocated;
    char description[65];
    char subtype[65];
    char label[65];
    int32_t roiArea;
    double roiMean;
    double roiDeviation;
    uint32_t frames;           /* Number of Frames in Overlay (60xx,0015), 1 when absent */
    uint16_t imageFrameOrigin; /* Image Frame Origin (60xx,0051), 1-based; 0 when absent */
    char activationLayer[17];
} OVERLAYATTRIBUTES;
#pragma pack(pop)

#if defined(__cplusplus)
static_assert(sizeof(DICOMLUTDESCRIPTOR) == 16, "descriptor record");
static_assert(sizeof(DICOMMLUTATTRIBS) == 248, "modality LUT record");
static_assert(sizeof(DICOMWINDOWATTRIBS) == 96, "window record");
static_assert(sizeof(DICOMVOILUTATTRIBS) == 88, "VOI LUT record");
static_assert(sizeof(DICOMPALCOLORLUTATTRIBS) == 124, "palette record");
static_assert(sizeof(OVERLAYATTRIBUTES) == 283, "overlay record");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(DICOMMLUTATTRIBS) == 248, "modality LUT record");
_Static_assert(sizeof(OVERLAYATTRIBUTES) == 283, "overlay record");
#endif

/* Photometric codes. */
#define DICOM_PHOTOMETRIC_MONOCHROME1 0
#define DICOM_PHOTOMETRIC_MONOCHROME2 1
#define DICOM_PHOTOMETRIC_PALETTE_COLOR 2
#define DICOM_PHOTOMETRIC_RGB 3
#define DICOM_PHOTOMETRIC_ARGB 4
#define DICOM_PHOTOMETRIC_CMYK 5
#define DICOM_PHOTOMETRIC_YBR_FULL_422 6
#define DICOM_PHOTOMETRIC_YBR_FULL 7
#define DICOM_PHOTOMETRIC_YBR_RCT 8
#define DICOM_PHOTOMETRIC_YBR_ICT 9

/* What GetInfoImage tells about one frame of a Pixel Data element. */
typedef struct _DICOMIMAGE {
    uint32_t compression;          /* compression code of the transfer syntax */
    char photometric[32];          /* Photometric Interpretation text */
    uint32_t photometricCode;      /* DICOM_PHOTOMETRIC_... */
    uint32_t samplesPerPixel;
    uint32_t rows;
    uint32_t columns;
    uint32_t bitsAllocated;
    uint32_t bitsStored;
    uint32_t highBit;
    uint32_t pixelRepresentation;
    uint32_t planarConfiguration;
    uint32_t xResolution;          /* dots per inch, from the pixel spacing */
    uint32_t yResolution;
    int32_t smallestValue;
    uint32_t smallestPresent;
    int32_t largestValue;
    uint32_t largestPresent;
    uint32_t redEntries, redFirst, redBits;
    uint32_t greenEntries, greenFirst, greenBits;
    uint32_t blueEntries, blueFirst, blueBits;
    uint32_t paletteEntries;       /* the largest of the three counts */
    uint32_t paletteFirst;         /* the smallest of the three first values */
    uint32_t bitsPerPixel;         /* of the bitmap the frame becomes */
    uint32_t grey;
    uint32_t frames;               /* in this Pixel Data element */
} _DICOMIMAGE;

/* Where the bytes of one frame are (GetFrameLocation). */
typedef struct _DICOMFRAMELOCATION {
    struct _DICOMELEMENT *element; /* Pixel Data (native) or the frame's first item */
    uint32_t offset;               /* native: byte offset of the frame in the value */
    uint32_t bitOffset;            /* one-bit native frames: first bit in that byte (0 = least significant) */
    uint32_t length;               /* stored bytes: native frame size, or the fragments' total */
    uint32_t items;                /* encapsulated: fragments of the frame; 0 for native data */
    uint32_t source;               /* encapsulated: how the frames were told apart (DICOM_FRAMES_...) */
} _DICOMFRAMELOCATION;

#define DICOM_FRAMES_NATIVE 0
#define DICOM_FRAMES_BASIC_OFFSET_TABLE 1
#define DICOM_FRAMES_EXTENDED_OFFSET_TABLE 2
#define DICOM_FRAMES_ONE_PER_FRAGMENT 3
#define DICOM_FRAMES_MARKERS 4
#define DICOM_FRAMES_SINGLE_FRAME 5


/* ---- Image decoding ------------------------------------------------------ */

/* Load flags of GetImage and GetImageList. */
#define DICOM_LOAD_OVERLAYS 0x1u        /* burn the overlays into the bitmap */
#define DICOM_LOAD_MODALITY 0x2u        /* modality LUT or rescale (grey deeper than 8 bits) */
#define DICOM_LOAD_VOI 0x4u             /* VOI LUT or window (grey deeper than 8 bits) */
#define DICOM_LOAD_LINEAR_OPTION10 0x8u /* the linear rescale's option 10 instead of 2 */
#define DICOM_LOAD_ONE_THREAD 0x100u    /* runs of frames decoded on the calling thread only */

/* Row flags of the progress callback: every row has DICOM_ROW_DATA. */
#define DICOM_ROW_DATA 0x3u
#define DICOM_ROW_FIRST 0x4u
#define DICOM_ROW_LAST 0x8u

/* Format codes of the file information record. */
#define VARO_FORMAT_DICOM_GREY 89
#define VARO_FORMAT_DICOM_COLOUR 90

/* What the progress callback is told about the frame being loaded. */
typedef struct struct_VARO_FileInfo {
    int32_t format;         /* VARO_FORMAT_DICOM_GREY or VARO_FORMAT_DICOM_COLOUR */
    char fileName[260];     /* empty */
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t fileSize;      /* bytes of the frame element's value */
    uint32_t imageSize;     /* height x bytes per line of the bitmap */
    char compression[32];   /* "None", "Run Length", "JPEG Lossless", "JPEG Lossy", "JPEG2000 Lossless",
                               "JPEG2000", "JPEG-LS Lossless", "JPEG-LS", "HTJ2K", else "Unknown" */
    int32_t images;         /* images in this load: 1 */
    int32_t order;          /* bitmap order code */
    uint32_t frame;         /* the frame index given to the load */
    uint32_t frames;        /* frames of the Pixel Data element */
    int32_t xResolution;    /* dots per inch, 0 when not known */
    int32_t yResolution;
} struct_VARO_FileInfo;

/* Called once per row before the row enters the bitmap (lines is 1); 1
   continues, any other value stops the load and becomes its result. */
typedef int (*V_DICOM_IMAGE_CALLBACK)(struct_VARO_FileInfo *info, struct_VARO_Bitmap *bitmap, unsigned char *row,
                                      unsigned int flags, int rowIndex, int lines, void *user);

/* JPEG 2000 encoding options of a data set (GetJ2KOptions, SetJ2KOptions):
   thirty-five 32-bit words. Setting them checks: uStructSize 140;
   compressionControl below 4 (0 while encoding losslessly); tiles at least
   2^(levels + 1) each way; tileOffset <= imageOffset < tileOffset + tile
   on each axis; progression at most 4 (LRCP, RLCP, RPCL, PCRL, CPRL);
   code-block sides powers of two with exponents of at least 2 adding up
   to at most 12; guard bits at most 7. */
#define DICOM_J2K_OPTIONS_SIZE 140u
typedef struct _tagFILEJ2KOPTIONS {
    uint32_t uStructSize;        /* 140 */
    uint32_t colourTransform;    /* 1: 24-bit images as YBR_RCT (lossless) or YBR_ICT (lossy) */
    uint32_t option8;
    uint32_t compressionControl; /* 3 */
    float option16;              /* 15.0 */
    uint32_t option20;           /* 10240 */
    uint32_t imageOffsetX, imageOffsetY;
    uint32_t tileWidth, tileHeight;       /* 640, 480 */
    uint32_t tileOffsetX, tileOffsetY;
    uint32_t options48[6];       /* 1 each */
    uint32_t decompositionLevels;         /* 5 */
    uint32_t progressionOrder;            /* 0 */
    uint32_t codeBlockWidth, codeBlockHeight; /* 64, 64 */
    uint32_t option88;
    uint32_t guardBits;          /* 2 */
    uint32_t option96;           /* 0 .. 2047 */
    uint32_t option100;          /* 8; 0 .. 16 */
    uint32_t options104[4];      /* the last is cleared when a shorter record is set */
    float option120;             /* 0.5 */
    uint32_t options124[4];
} _tagFILEJ2KOPTIONS;

/* The layout of a decoded frame as a native Pixel Data value holds it
   (GetNativeFrame): what the image pixel attributes of the decoded data
   are. */
typedef struct _DICOMNATIVEFRAME {
    uint32_t uStructSize;         /* sizeof(_DICOMNATIVEFRAME) */
    uint32_t samplesPerPixel;
    char photometric[32];         /* e.g. "RGB" for a YBR_FULL_422 JPEG decoded to RGB */
    uint32_t bitsAllocated;
    uint32_t bitsStored;
    uint32_t highBit;
    uint32_t pixelRepresentation;
    uint32_t planarConfiguration;
    uint32_t rows;
    uint32_t columns;
    uint32_t size;                /* bytes of the native frame */
} _DICOMNATIVEFRAME;

/* Progress of a transfer syntax change: frames done of the total, after
   each run of frames; any value other than 1 stops the change (the set
   stays as it was). */
typedef int (*V_DICOM_TS_PROGRESS)(uint32_t done, uint32_t total, void *user);

/* The settings of ChangeTransferSyntaxEx. Zero fields take the defaults. */
typedef struct _DICOMTSOPTIONS {
    uint32_t uStructSize;      /* DICOM_TS_OPTIONS_SIZE */
    int32_t quality;           /* JPEG lossy 2 .. 100 (0: 95); JPEG 2000 lossy without a rate: 0 aims at 50 dB PSNR */
    uint32_t flags;            /* DICOM_TS_JPEG_YBR_422 */
    int32_t predictor;         /* JPEG lossless process 14: selection value 1 .. 7 (0: 1) */
    int32_t nearLossless;      /* JPEG-LS near-lossless: NEAR (0: 2) */
    float j2kRate;             /* JPEG 2000 lossy: compression ratio, e.g. 10 for 10:1 (0: from the quality) */
    uint32_t threads;          /* encoder threads (0: one per processor) */
    V_DICOM_TS_PROGRESS progress;
    void *user;
} _DICOMTSOPTIONS;
#define DICOM_TS_OPTIONS_SIZE ((uint32_t)sizeof(_DICOMTSOPTIONS))
/* Lossy JPEG codes RGB as YCbCr with the chroma subsampled 4:2:2
   (YBR_FULL_422, smaller; dcmcjpeg's default): the JPEG encoder option of
   ChangeTransferSyntax's flag 0x1. Without it RGB samples are coded as
   they are and the image stays RGB. */
#define DICOM_TS_JPEG_YBR_422 0x1u

#ifndef VDICOM_DS_HANDLE_DECLARED
#define VDICOM_DS_HANDLE_DECLARED
VDICOM_HANDLE(VDicomDS)
#endif
struct _DICOMELEMENT;

VDICOM_EXTERN_C_BEGIN

VDICOM_API unsigned short V_DicomGetInfoImage(VDicomDS *ds, struct _DICOMELEMENT *element, _DICOMIMAGE *image,
                                              uint32_t frame);
VDICOM_API uint32_t V_DicomGetCountImage(VDicomDS *ds, struct _DICOMELEMENT *element);
VDICOM_API unsigned short V_DicomDeleteImage(VDicomDS *ds, struct _DICOMELEMENT *element, uint32_t index,
                                             uint32_t count);
VDICOM_API unsigned short V_DicomGetFrameBinaryData(VDicomDS *ds, struct _DICOMELEMENT *element, int frame,
                                                    unsigned char *buffer, uint32_t *size);
VDICOM_API unsigned short V_DicomGetFrameLocation(VDicomDS *ds, struct _DICOMELEMENT *element, uint32_t frame,
                                                  _DICOMFRAMELOCATION *location);
/* Inserts one native frame at frame position index; 1 on success, 0 on
   failure (also for encapsulated pixel data, whose frames it would lose). */
VDICOM_API unsigned int V_DicomInsertUncompressedFrame(VDicomDS *ds, struct _DICOMELEMENT *element,
                                                       const unsigned char *buffer, uint32_t size, uint32_t index);

/* LUTs and windows (see VDicomDS in vdicom/dataset.h). */
VDICOM_API unsigned short V_DicomGetModalityLUTAttributes(VDicomDS *ds, DICOMMLUTATTRIBS *attributes, uint32_t size,
                                                          uint32_t flags);
VDICOM_API unsigned short V_DicomGetModalityLUTData(VDicomDS *ds, uint16_t *data, uint32_t count, uint32_t flags);
VDICOM_API unsigned short V_DicomSetModalityLUT(VDicomDS *ds, const DICOMMLUTATTRIBS *attributes, const uint16_t *data,
                                               uint32_t count, uint32_t flags);
VDICOM_API unsigned short V_DicomDeleteModalityLUT(VDicomDS *ds, uint32_t flags);
VDICOM_API unsigned short V_DicomGetPaletteColorLUTAttributes(VDicomDS *ds, DICOMPALCOLORLUTATTRIBS *attributes,
                                                              uint32_t size, uint32_t flags);
VDICOM_API unsigned short V_DicomGetPaletteColorLUTData(VDicomDS *ds, uint16_t *data, uint32_t count, uint32_t type,
                                                        uint32_t flags);
VDICOM_API unsigned short V_DicomSetPaletteColorLUTAttributes(VDicomDS *ds, const DICOMPALCOLORLUTATTRIBS *attributes,
                                                              uint32_t flags);
VDICOM_API unsigned short V_DicomSetPaletteColorLUTData(VDicomDS *ds, const uint16_t *data, uint32_t count,
                                                        uint32_t type, uint32_t flags);
VDICOM_API unsigned short V_DicomDeletePaletteColorLUT(VDicomDS *ds, uint32_t flags);
VDICOM_API unsigned short V_DicomGetWindowCount(VDicomDS *ds, uint32_t *count);
VDICOM_API unsigned short V_DicomGetWindow(VDicomDS *ds, uint32_t index, DICOMWINDOWATTRIBS *window, uint32_t size,
                                           uint32_t flags);
VDICOM_API unsigned short V_DicomSetWindow(VDicomDS *ds, uint32_t index, const DICOMWINDOWATTRIBS *window,
                                           uint32_t flags);
VDICOM_API unsigned short V_DicomDeleteWindow(VDicomDS *ds, uint32_t flags);
VDICOM_API unsigned short V_DicomGetVOILUTCount(VDicomDS *ds, uint32_t *count);
VDICOM_API unsigned short V_DicomGetVOILUT(VDicomDS *ds, uint32_t index, DICOMVOILUTATTRIBS *attributes, uint32_t size,
                                           uint32_t flags);
VDICOM_API unsigned short V_DicomGetVOILUTData(VDicomDS *ds, uint32_t index, uint16_t *data, uint32_t count,
                                               uint32_t flags);
VDICOM_API unsigned short V_DicomSetVOILUT(VDicomDS *ds, uint32_t index, const DICOMVOILUTATTRIBS *attributes,
                                           const uint16_t *data, uint32_t count, uint32_t flags);
VDICOM_API unsigned short V_DicomDeleteVOILUT(VDicomDS *ds, uint32_t flags);

/* Overlays (see VDicomDS in vdicom/dataset.h). */
VDICOM_API unsigned short V_DicomGetOverlayCount(VDicomDS *ds, uint32_t *count);
VDICOM_API unsigned short V_DicomGetOverlayAttributes(VDicomDS *ds, uint32_t index, OVERLAYATTRIBUTES *attributes,
                                                      uint32_t size, int *groupOffset, uint32_t *planeData,
                                                      uint32_t flags);
VDICOM_API unsigned short V_DicomGetOverlayActivationLayer(VDicomDS *ds, uint32_t index, char *text, uint32_t size);
VDICOM_API unsigned short V_DicomGetOverlayBitmap(VDicomDS *ds, uint32_t index, struct_VARO_Bitmap *bitmap,
                                                  uint32_t size, uint32_t flags);
VDICOM_API unsigned short V_DicomGetOverlayBitmapList(VDicomDS *ds, uint32_t index, VARO_BITMAPLIST *list,
                                                      uint32_t first, uint32_t count, uint32_t flags);
VDICOM_API unsigned short V_DicomGetOverlayFrameOfImage(VDicomDS *ds, uint32_t index, uint32_t imageFrame,
                                                        uint32_t *overlayFrame);
VDICOM_API unsigned short V_DicomSetOverlayAttributes(VDicomDS *ds, uint32_t group, const OVERLAYATTRIBUTES *attributes,
                                                      uint32_t flags);
VDICOM_API unsigned short V_DicomSetOverlayBitmap(VDicomDS *ds, uint32_t group, const struct_VARO_Bitmap *bitmap,
                                                  uint32_t flags);
VDICOM_API unsigned short V_DicomSetOverlayBitmapList(VDicomDS *ds, uint32_t group, VARO_BITMAPLIST *list,
                                                      uint32_t flags);
VDICOM_API unsigned short V_DicomDeleteOverlay(VDicomDS *ds, uint32_t index, uint32_t flags);
VDICOM_API unsigned short V_DicomGetImage(VDicomDS *ds, struct _DICOMELEMENT *element, struct_VARO_Bitmap *bitmap,
                                          uint32_t size, uint32_t frame, int32_t bitsPerPixel, int32_t order,
                                          unsigned int flags, V_DICOM_IMAGE_CALLBACK callback, void *user);
VDICOM_API unsigned short V_DicomGetImageList(VDicomDS *ds, struct _DICOMELEMENT *element, VARO_BITMAPLIST *list,
                                              uint32_t first, uint32_t count, int32_t bitsPerPixel, int32_t order,
                                              unsigned int flags);
VDICOM_API unsigned short V_DicomGetNativeFrame(VDicomDS *ds, struct _DICOMELEMENT *element, uint32_t frame,
                                                unsigned char *buffer, uint32_t *size, _DICOMNATIVEFRAME *format);
VDICOM_API unsigned short V_DicomDecompressImage(VDicomDS *ds, struct _DICOMELEMENT *element, unsigned int flags);
VDICOM_API unsigned short V_DicomChangeTransferSyntax(VDicomDS *ds, const char *uid, int32_t quality, uint32_t flags);
VDICOM_API unsigned short V_DicomChangeTransferSyntaxEx(VDicomDS *ds, const char *uid, const _DICOMTSOPTIONS *options);

VDICOM_EXTERN_C_END

#endif

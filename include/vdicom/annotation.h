/* vdicom: the annotation library — drawing objects (lines, shapes, texts,
   pointers) on pages, their serialised form, and fixed text metrics. Data
   sets convert these objects to and from presentation state graphics and
   keep their serialised pages in a private block (dataset.h).

   Every V_Ann... call returns 1 on success and 0 on failure.

   Serialised form ("VANN", little endian, always of even length):
     header   "VANN", u16 version (1), u16 header size (12), u32 page count
     page     u32 "PAGE" tag, u32 body length, then the body:
              u32 object count, then the objects
     object   u16 type, u16 reserved, u32 body length, then its fields
     field    u16 id, u16 reserved, u32 length, then length bytes
   A reader skips objects of types it does not know and fields it does not
   know by their lengths, so data of a newer writer still loads; every
   length is checked against what remains, and a page holds objects only
   (no nesting). Field ids: 1 points (pairs of 64-bit floats), 2 rectangle
   (four 64-bit floats), 3 text (bytes, no terminator), 4 fill mode (u32),
   5 line colour and 6 fill colour (u32 0x00RRGGBB), 7 line width (64-bit
   float), 8 font name (bytes), 9 font height (64-bit float), 10 layer
   (bytes). A single NUL after the last page is padding. */
#ifndef VDICOM_ANNOTATION_H
#define VDICOM_ANNOTATION_H

#include "vdicom/export.h"
#include "vdicom/frame.h"

/* Object types. */
#define ANN_TYPE_PAGE 0 /* a container of the other objects */
#define ANN_TYPE_LINE 1
#define ANN_TYPE_ELLIPSE 4 /* given by its rectangle */
#define ANN_TYPE_FREEHAND 5
#define ANN_TYPE_ARROW 8 /* a line with a head at its second point */
#define ANN_TYPE_POLYGON 10
#define ANN_TYPE_POLYLINE 11
#define ANN_TYPE_RECTANGLE 12
#define ANN_TYPE_TEXT 15 /* text in its rectangle */
#define ANN_TYPE_POINT 19
#define ANN_TYPE_FREEHAND_CLOSED 20
#define ANN_TYPE_CURVE 24
#define ANN_TYPE_CLOSED_CURVE 25
#define ANN_TYPE_TEXT_POINTER 27 /* four corners of the text box, then the point it points at */

/* Fill modes. */
#define ANN_FILL_NONE 0
#define ANN_FILL_SOLID 2

/* Modes of V_AnnSaveMemory. */
#define ANN_SAVE_NEW 0          /* the data become the object alone, as one page */
#define ANN_SAVE_APPEND_PAGE 1  /* the object is added as the last page of the data passed in */
#define ANN_SAVE_REPLACE_PAGE 2 /* the object replaces page `page` of the data passed in */

/* Fixed text metrics: every character of the default font takes a cell of
   ANN_FONT_CELL_WIDTH x ANN_FONT_CELL_HEIGHT pixels; a font of another
   height scales the cell. */
#define ANN_FONT_CELL_WIDTH 8
#define ANN_FONT_CELL_HEIGHT 16

typedef struct _ANNOBJECT _ANNOBJECT; /* opaque */

typedef struct _ANNPOINT {
    double x;
    double y;
} _ANNPOINT;

/* Options of V_AnnLoadMemory: which page becomes the object. */
typedef struct _LOADFILEOPTION {
    uint32_t uStructSize; /* sizeof(_LOADFILEOPTION) */
    int32_t nPage;        /* 0 for the first page */
} _LOADFILEOPTION;

/* Options of V_AnnSaveMemory (reserved for the writer's choices). */
typedef struct _SAVEFILEOPTION {
    uint32_t uStructSize; /* sizeof(_SAVEFILEOPTION) */
    uint32_t uFlags;      /* 0 */
} _SAVEFILEOPTION;

/* A movable memory block: a handle of the kernel's second memory family
   that knows its length; 0 is no block. */
typedef uintptr_t VANNMEMORY;

VDICOM_EXTERN_C_BEGIN

VDICOM_API VANNMEMORY V_AnnMemoryAlloc(uint32_t length); /* zero-filled */
VDICOM_API unsigned char *V_AnnMemoryData(VANNMEMORY block);
VDICOM_API uint32_t V_AnnMemoryLength(VANNMEMORY block);
VDICOM_API void V_AnnMemoryFree(VANNMEMORY block);

/* Objects. A page takes the others as children; destroying a page
   destroys them. */
VDICOM_API int V_AnnCreate(int type, _ANNOBJECT **object);
VDICOM_API int V_AnnDestroy(_ANNOBJECT *object);
VDICOM_API int V_AnnGetType(_ANNOBJECT *object, int *type);
VDICOM_API int V_AnnAppend(_ANNOBJECT *page, _ANNOBJECT *object); /* the page owns it afterwards */
VDICOM_API int V_AnnGetCount(_ANNOBJECT *page, uint32_t *count);
VDICOM_API _ANNOBJECT *V_AnnGetChild(_ANNOBJECT *page, uint32_t index);
VDICOM_API int V_AnnGetPointCount(_ANNOBJECT *object, int *count);
VDICOM_API int V_AnnGetPoints(_ANNOBJECT *object, _ANNPOINT *points);
VDICOM_API int V_AnnSetPoints(_ANNOBJECT *object, const _ANNPOINT *points, int count);
/* rect: left, top, right, bottom. */
VDICOM_API int V_AnnGetRect(_ANNOBJECT *object, double *rect, int reserved);
VDICOM_API int V_AnnSetRect(_ANNOBJECT *object, const double *rect);
VDICOM_API int V_AnnGetFillMode(_ANNOBJECT *object, int *mode);
VDICOM_API int V_AnnSetFillMode(_ANNOBJECT *object, int mode, int reserved);
VDICOM_API int V_AnnGetTextLen(_ANNOBJECT *object, int *length);
VDICOM_API int V_AnnGetText(_ANNOBJECT *object, char *buffer); /* length + 1 bytes */
VDICOM_API int V_AnnSetText(_ANNOBJECT *object, const char *text, int reserved);

/* Drawing properties, by field id of the serialised form: colours (5, 6)
   and the fill mode (4) as one uint32_t, line width (7) and font height
   (9) as one double, font name (8) and layer (10) as NUL-terminated
   text. */
#define ANN_PROPERTY_FILL_MODE 4
#define ANN_PROPERTY_LINE_COLOR 5
#define ANN_PROPERTY_FILL_COLOR 6
#define ANN_PROPERTY_LINE_WIDTH 7
#define ANN_PROPERTY_FONT_NAME 8
#define ANN_PROPERTY_FONT_HEIGHT 9
#define ANN_PROPERTY_LAYER 10
VDICOM_API int V_AnnDefine(_ANNOBJECT *object, int property, const void *value);
VDICOM_API int V_AnnQuery(_ANNOBJECT *object, int property, void *value, uint32_t size);

/* The serialised form. Load: the page options->nPage (0 without options)
   as a new page object. Save: see ANN_SAVE_...; *block is the data passed
   in (0 for none) and receives the new data, *length their length. Delete:
   removes page `page` from the data in place. */
VDICOM_API int V_AnnLoadMemory(const void *data, uint32_t length, _ANNOBJECT **object, const _LOADFILEOPTION *options);
VDICOM_API int V_AnnSaveMemory(_ANNOBJECT *object, unsigned int mode, unsigned int page, VANNMEMORY *block,
                               uint32_t *length, const _SAVEFILEOPTION *options);
VDICOM_API int V_AnnDeletePageMemory(VANNMEMORY block, uint32_t *length, int page);
VDICOM_API int V_AnnCountPagesMemory(const void *data, uint32_t length, uint32_t *pages);

/* Width and height of a line of text in the default font. */
VDICOM_API int V_AnnMeasureText(const char *text, double *width, double *height);

VDICOM_EXTERN_C_END

#endif

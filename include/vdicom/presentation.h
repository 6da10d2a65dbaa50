/* vdicom: presentation states — identification, references to the images a
   state applies to, graphic layers, graphic annotation items and the graphic
   and text objects inside them (PS3.3 C.10.5, C.11.10, C.11.11). Everything
   lives in the data set's own elements; the VDicomDS methods are declared
   with the class in dataset.h, the records and the C functions here.

   The records hold pointers: their uStructSize is the size of the record on
   this platform, given by the DICOM_..._SIZE constants. Getters refuse any
   other size with DICOM_RESULT_BAD_STRUCT_SIZE, setters and creators with
   DICOM_RESULT_BAD_STRUCT_SIZE_SET, a null record gives
   DICOM_RESULT_NULL_STRUCT. Pointers that getters fill in point into the
   data set's values and stay valid until that element changes. */
#ifndef VDICOM_PRESENTATION_H
#define VDICOM_PRESENTATION_H

#include "vdicom/annotation.h"
#include "vdicom/dataset.h"

/* Graphic Annotation Units (0070,0005), Bounding Box and Anchor Point
   Annotation Units (0070,0003), (0070,0004). */
#define DICOM_UNIT_PIXEL 1   /* "PIXEL" */
#define DICOM_UNIT_DISPLAY 2 /* "DISPLAY" */

/* Graphic Type (0070,0023). */
#define DICOM_GRAPHIC_POINT 1        /* "POINT", one point */
#define DICOM_GRAPHIC_POLYLINE 2     /* "POLYLINE", closed when the last point is the first */
#define DICOM_GRAPHIC_INTERPOLATED 3 /* "INTERPOLATED" */
#define DICOM_GRAPHIC_CIRCLE 4       /* "CIRCLE": centre, then a point on the circle */
#define DICOM_GRAPHIC_ELLIPSE 5      /* "ELLIPSE": the ends of the major axis, then of the minor */

/* Bounding Box Text Horizontal Justification (0070,0012). */
#define DICOM_JUSTIFY_LEFT 0   /* "LEFT" */
#define DICOM_JUSTIFY_RIGHT 1  /* "RIGHT" */
#define DICOM_JUSTIFY_CENTER 2 /* "CENTER" */

/* Presentation State Identification. */
typedef struct tagDICOMPRESSTATEINFO {
    uint32_t uStructSize;                      /* DICOM_PRESSTATEINFO_SIZE */
    int32_t nInstanceNumber;                   /* (0020,0013) */
    char *pszPresentationLabel;                /* (0070,0080) */
    char *pszPresentationDescription;          /* (0070,0081) */
    _VALUEDATE *pPresentationCreationDate;     /* (0070,0082) */
    _VALUETIME *pPresentationCreationTime;     /* (0070,0083) */
    char *pszPresentationCreatorsName;         /* (0070,0084) */
} tagDICOMPRESSTATEINFO;

/* One item of the Graphic Layer Sequence (0070,0060). */
typedef struct tagDICOMGRAPHICLAYER {
    uint32_t uStructSize;         /* DICOM_GRAPHICLAYER_SIZE */
    char *pszLayerName;           /* (0070,0002) */
    int32_t nLayerOrder;          /* (0070,0062) */
    uint16_t *pnGrayscaleValue;   /* (0070,0066), one value, optional */
    uint16_t *pnRGBValue;         /* (0070,0067), three values, optional */
    char *pszLayerDescription;    /* (0070,0068), optional */
} tagDICOMGRAPHICLAYER;

/* A point of Graphic Data (0070,0022): column, then row. */
typedef struct tagDICOMANNPOINT {
    float fX;
    float fY;
} tagDICOMANNPOINT;

/* One item of the Graphic Object Sequence (0070,0009). */
typedef struct tagDICOMGRAPHICOBJECT {
    uint32_t uStructSize;        /* DICOM_GRAPHICOBJECT_SIZE */
    char *pszLayerName;          /* the annotation item's (0070,0002); read only */
    uint32_t nType;              /* DICOM_GRAPHIC_... */
    uint32_t nUnits;             /* DICOM_UNIT_... */
    uint32_t bFilled;            /* (0070,0024) "Y" when non-zero */
    int16_t nNumberOfPoints;     /* (0070,0021); on reading, the room in pPoints */
    tagDICOMANNPOINT *pPoints;   /* (0070,0022) */
} tagDICOMGRAPHICOBJECT;

/* One item of the Text Object Sequence (0070,0008). */
typedef struct tagDICOMTEXTOBJECT {
    uint32_t uStructSize;          /* DICOM_TEXTOBJECT_SIZE */
    char *pszLayerName;            /* the annotation item's (0070,0002); read only */
    char *pszTextValue;            /* (0070,0006) */
    float *pTLHCorner;             /* (0070,0010), two values */
    float *pBRHCorner;             /* (0070,0011), two values */
    uint32_t nBoundingBoxUnits;    /* (0070,0003) */
    uint32_t nTextJustification;   /* (0070,0012), DICOM_JUSTIFY_... */
    float *pAnchorPoint;           /* (0070,0014), two values */
    uint32_t nAnchorPointUnits;    /* (0070,0004) */
    uint32_t bAnchorPointVisible;  /* (0070,0015) "Y" when non-zero */
} tagDICOMTEXTOBJECT;

#define DICOM_PRESSTATEINFO_SIZE ((uint32_t)sizeof(tagDICOMPRESSTATEINFO))
#define DICOM_GRAPHICLAYER_SIZE ((uint32_t)sizeof(tagDICOMGRAPHICLAYER))
#define DICOM_GRAPHICOBJECT_SIZE ((uint32_t)sizeof(tagDICOMGRAPHICOBJECT))
#define DICOM_TEXTOBJECT_SIZE ((uint32_t)sizeof(tagDICOMTEXTOBJECT))

VDICOM_EXTERN_C_BEGIN

/* Each takes the data set first and returns what the VDicomDS method of the
   same name returns (see dataset.h). */
VDICOM_API unsigned short V_DicomSetPresStateInfo(VDicomDS *ds, tagDICOMPRESSTATEINFO *info);
VDICOM_API unsigned short V_DicomGetPresStateInfo(VDicomDS *ds, tagDICOMPRESSTATEINFO *info, uint32_t size);
VDICOM_API unsigned short V_DicomAddPresStateImageRefByFileName(VDicomDS *ds, const char *fileName,
                                                                const int32_t *frames, uint32_t count);
VDICOM_API unsigned short V_DicomAddPresStateImageRefByDS(VDicomDS *ds, VDicomDS *image, const int32_t *frames,
                                                          uint32_t count);
VDICOM_API unsigned short V_DicomRemovePresStateImageRefBySOPInstance(VDicomDS *ds, const char *uid);
VDICOM_API unsigned short V_DicomRemoveAllPresStateImageRefs(VDicomDS *ds);
VDICOM_API unsigned short V_DicomGetPresStateImageRefCount(VDicomDS *ds, _DICOMELEMENT *seriesItem,
                                                           uint32_t *count);
VDICOM_API _DICOMELEMENT *V_DicomFindFirstPresStateRefSeriesItem(VDicomDS *ds);
VDICOM_API _DICOMELEMENT *V_DicomFindNextPresStateRefSeriesItem(VDicomDS *ds, _DICOMELEMENT *seriesItem);
VDICOM_API char *V_DicomGetPresStateImageRefSOPInstance(VDicomDS *ds, _DICOMELEMENT *seriesItem, uint32_t index);
VDICOM_API _DICOMELEMENT *V_DicomGetPresStateImageRefBySOPInstance(VDicomDS *ds, const char *uid);

VDICOM_API unsigned short V_DicomCreateLayer(VDicomDS *ds, tagDICOMGRAPHICLAYER *layer, int32_t *index);
VDICOM_API unsigned short V_DicomGetLayerInfo(VDicomDS *ds, int32_t index, tagDICOMGRAPHICLAYER *layer,
                                              uint32_t size);
VDICOM_API unsigned short V_DicomSetLayerInfo(VDicomDS *ds, int32_t index, tagDICOMGRAPHICLAYER *layer);
VDICOM_API unsigned short V_DicomRemoveLayerByIndex(VDicomDS *ds, int32_t index, unsigned int withAnnotations);
VDICOM_API unsigned short V_DicomRemoveLayerByName(VDicomDS *ds, const char *name, unsigned int withAnnotations);
VDICOM_API unsigned short V_DicomRemoveAllLayers(VDicomDS *ds, unsigned int withAnnotations);
VDICOM_API unsigned short V_DicomGetLayerCount(VDicomDS *ds, uint32_t *count);
VDICOM_API unsigned short V_DicomGetLayerIndex(VDicomDS *ds, const char *name, int32_t *index);
VDICOM_API _DICOMELEMENT *V_DicomGetLayerElementByIndex(VDicomDS *ds, int32_t index);
VDICOM_API _DICOMELEMENT *V_DicomGetLayerElementByName(VDicomDS *ds, const char *name);

VDICOM_API _DICOMELEMENT *V_DicomFindFirstGraphicAnnSQItem(VDicomDS *ds);
VDICOM_API _DICOMELEMENT *V_DicomFindNextGraphicAnnSQItem(VDicomDS *ds, _DICOMELEMENT *item);
VDICOM_API char *V_DicomGetLayerName(VDicomDS *ds, _DICOMELEMENT *item);
VDICOM_API unsigned short V_DicomSetLayerName(VDicomDS *ds, _DICOMELEMENT *item, const char *name);
VDICOM_API unsigned short V_DicomCreateGraphicAnnSQItem(VDicomDS *ds, int32_t position, const char *layerName);
VDICOM_API unsigned short V_DicomAddLayerImageRef(VDicomDS *ds, _DICOMELEMENT *item, const char *uid);
VDICOM_API unsigned short V_DicomGetLayerImageRefCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count);
VDICOM_API char *V_DicomGetLayerImageRefSOPInstance(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index);
VDICOM_API unsigned short V_DicomRemoveImageRefFromLayer(VDicomDS *ds, _DICOMELEMENT *item, const char *uid);
VDICOM_API unsigned short V_DicomRemoveAllImageRefsFromLayer(VDicomDS *ds, _DICOMELEMENT *item);
VDICOM_API unsigned short V_DicomRemoveAllImageRefFromAllLayers(VDicomDS *ds);
VDICOM_API _DICOMELEMENT *V_DicomGetLayerImageRefElement(VDicomDS *ds, _DICOMELEMENT *item, const char *uid);

VDICOM_API unsigned short V_DicomCreateGraphicObject(VDicomDS *ds, _DICOMELEMENT *item,
                                                     tagDICOMGRAPHICOBJECT *object, unsigned int layerMustExist);
VDICOM_API unsigned short V_DicomRemoveGraphicObject(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index);
VDICOM_API unsigned short V_DicomGetGraphicObjectInfo(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index,
                                                      tagDICOMGRAPHICOBJECT *object, uint32_t size);
VDICOM_API unsigned short V_DicomSetGraphicObjectInfo(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index,
                                                      tagDICOMGRAPHICOBJECT *object);
VDICOM_API unsigned short V_DicomGetGraphicObjectCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count);
VDICOM_API unsigned short V_DicomRemoveAllGraphicObjects(VDicomDS *ds, _DICOMELEMENT *item);
VDICOM_API unsigned short V_DicomGetGraphicObjPointCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index,
                                                         int16_t *count);
VDICOM_API _DICOMELEMENT *V_DicomGetGraphicObjElement(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index);
VDICOM_API unsigned short V_DicomGetLayerGraphicObjectCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count);
VDICOM_API unsigned short V_DicomRemoveLayerGraphicObjects(VDicomDS *ds, _DICOMELEMENT *item);
VDICOM_API unsigned short V_DicomCreateTextObject(VDicomDS *ds, _DICOMELEMENT *item, tagDICOMTEXTOBJECT *object,
                                                  unsigned int layerMustExist);
VDICOM_API unsigned short V_DicomRemoveTextObject(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index);
VDICOM_API unsigned short V_DicomGetTextObjectInfo(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index,
                                                   tagDICOMTEXTOBJECT *object, uint32_t size);
VDICOM_API unsigned short V_DicomSetTextObjectInfo(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index,
                                                   tagDICOMTEXTOBJECT *object);
VDICOM_API unsigned short V_DicomGetTextObjectCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count);
VDICOM_API unsigned short V_DicomRemoveAllTextObjects(VDicomDS *ds, _DICOMELEMENT *item);
VDICOM_API _DICOMELEMENT *V_DicomGetTextObjElement(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index);
VDICOM_API unsigned short V_DicomGetLayerTextObjectCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count);
VDICOM_API unsigned short V_DicomRemoveLayerTextObjects(VDicomDS *ds, _DICOMELEMENT *item);

/* Annotation objects (annotation.h) and their private storage: each
   returns what the VDicomDS method returns. The conversion installs the
   callback for its duration and clears it afterwards. */
VDICOM_API unsigned short V_DicomConvertVAROAnnObjToDicomAnnObjs(VDicomDS *ds, _ANNOBJECT *object, _DICOMELEMENT *item,
                                                                 V_DICOM_ANN_CONVERSION_CALLBACK callback, void *user,
                                                                 unsigned int reserved);
VDICOM_API unsigned short V_DicomConvertDicomAnnObjToVAROAnnObj(VDicomDS *ds, _ANNOBJECT **object,
                                                                tagDICOMGRAPHICOBJECT *graphic,
                                                                tagDICOMTEXTOBJECT *text);
VDICOM_API unsigned short V_DicomAnnSave(VDicomDS *ds, _ANNOBJECT *object, unsigned int mode, unsigned int blobPage,
                                         const _SAVEFILEOPTION *options, int32_t page, uint32_t *tag);
VDICOM_API unsigned short V_DicomAnnLoad(VDicomDS *ds, _ANNOBJECT **object, int32_t page,
                                         const _LOADFILEOPTION *options);
VDICOM_API unsigned short V_DicomAnnCount(VDicomDS *ds, int32_t *pages, uint32_t *creatorTag);
VDICOM_API unsigned short V_DicomAnnDelete(VDicomDS *ds, int32_t page, int32_t index);

VDICOM_EXTERN_C_END

#endif

// The flat C interface of presentation states: thin wrappers over VDicomDS.
#include "vdicom/presentation.h"

extern "C" {

// Exposes the presentation state methods of VDicomDS as functions with C linkage. Each one passes
// its arguments on in the same order and returns the method's result unchanged, so checks, result
// codes and ownership are decided by the method. The data set pointer is used without a test and
// must point to a live VDicomDS. The conversion to DICOM objects is the one function with steps of
// its own: it installs the caller's callback for the length of the call and removes it afterwards.
VDICOM_API unsigned short V_DicomSetPresStateInfo(VDicomDS *ds, tagDICOMPRESSTATEINFO *info) {
    return ds->SetPresStateInfo(info);
}
// The size is the caller's own statement of how large its structure is; the other getters that
// fill a structure take one as well.
VDICOM_API unsigned short V_DicomGetPresStateInfo(VDicomDS *ds, tagDICOMPRESSTATEINFO *info, uint32_t size) {
    return ds->GetPresStateInfo(info, size);
}
// The frames pointer and count travel together as one array, so count must not exceed what frames
// holds.
VDICOM_API unsigned short V_DicomAddPresStateImageRefByFileName(VDicomDS *ds, const char *fileName, const int32_t *frames, uint32_t count) {
    return ds->AddPresStateImageRefByFileName(fileName, frames, count);
}
VDICOM_API unsigned short V_DicomAddPresStateImageRefByDS(VDicomDS *ds, VDicomDS *image, const int32_t *frames, uint32_t count) {
    return ds->AddPresStateImageRefByDS(image, frames, count);
}
VDICOM_API unsigned short V_DicomRemovePresStateImageRefBySOPInstance(VDicomDS *ds, const char *uid) {
    return ds->RemovePresStateImageRefBySOPInstance(uid);
}
VDICOM_API unsigned short V_DicomRemoveAllPresStateImageRefs(VDicomDS *ds) {
    return ds->RemoveAllPresStateImageRefs();
}
VDICOM_API unsigned short V_DicomGetPresStateImageRefCount(VDicomDS *ds, _DICOMELEMENT *seriesItem, uint32_t *count) {
    return ds->GetPresStateImageRefCount(seriesItem, count);
}
VDICOM_API _DICOMELEMENT * V_DicomFindFirstPresStateRefSeriesItem(VDicomDS *ds) {
    return ds->FindFirstPresStateRefSeriesItem();
}
VDICOM_API _DICOMELEMENT * V_DicomFindNextPresStateRefSeriesItem(VDicomDS *ds, _DICOMELEMENT *seriesItem) {
    return ds->FindNextPresStateRefSeriesItem(seriesItem);
}
VDICOM_API char * V_DicomGetPresStateImageRefSOPInstance(VDicomDS *ds, _DICOMELEMENT *seriesItem, uint32_t index) {
    return ds->GetPresStateImageRefSOPInstance(seriesItem, index);
}
VDICOM_API _DICOMELEMENT * V_DicomGetPresStateImageRefBySOPInstance(VDicomDS *ds, const char *uid) {
    return ds->GetPresStateImageRefBySOPInstance(uid);
}
// The structure comes first and the index is an output pointer here, whereas the get and set
// functions below take the index by value ahead of the structure.
VDICOM_API unsigned short V_DicomCreateLayer(VDicomDS *ds, tagDICOMGRAPHICLAYER *layer, int32_t *index) {
    return ds->CreateLayer(layer, index);
}
VDICOM_API unsigned short V_DicomGetLayerInfo(VDicomDS *ds, int32_t index, tagDICOMGRAPHICLAYER *layer, uint32_t size) {
    return ds->GetLayerInfo(index, layer, size);
}
VDICOM_API unsigned short V_DicomSetLayerInfo(VDicomDS *ds, int32_t index, tagDICOMGRAPHICLAYER *layer) {
    return ds->SetLayerInfo(index, layer);
}
VDICOM_API unsigned short V_DicomRemoveLayerByIndex(VDicomDS *ds, int32_t index, unsigned int withAnnotations) {
    return ds->RemoveLayerByIndex(index, withAnnotations);
}
VDICOM_API unsigned short V_DicomRemoveLayerByName(VDicomDS *ds, const char *name, unsigned int withAnnotations) {
    return ds->RemoveLayerByName(name, withAnnotations);
}
VDICOM_API unsigned short V_DicomRemoveAllLayers(VDicomDS *ds, unsigned int withAnnotations) {
    return ds->RemoveAllLayers(withAnnotations);
}
VDICOM_API unsigned short V_DicomGetLayerCount(VDicomDS *ds, uint32_t *count) {
    return ds->GetLayerCount(count);
}
VDICOM_API unsigned short V_DicomGetLayerIndex(VDicomDS *ds, const char *name, int32_t *index) {
    return ds->GetLayerIndex(name, index);
}
VDICOM_API _DICOMELEMENT * V_DicomGetLayerElementByIndex(VDicomDS *ds, int32_t index) {
    return ds->GetLayerElementByIndex(index);
}
VDICOM_API _DICOMELEMENT * V_DicomGetLayerElementByName(VDicomDS *ds, const char *name) {
    return ds->GetLayerElementByName(name);
}
VDICOM_API _DICOMELEMENT * V_DicomFindFirstGraphicAnnSQItem(VDicomDS *ds) {
    return ds->FindFirstGraphicAnnSQItem();
}
VDICOM_API _DICOMELEMENT * V_DicomFindNextGraphicAnnSQItem(VDicomDS *ds, _DICOMELEMENT *item) {
    return ds->FindNextGraphicAnnSQItem(item);
}
VDICOM_API char * V_DicomGetLayerName(VDicomDS *ds, _DICOMELEMENT *item) {
    return ds->GetLayerName(item);
}
VDICOM_API unsigned short V_DicomSetLayerName(VDicomDS *ds, _DICOMELEMENT *item, const char *name) {
    return ds->SetLayerName(item, name);
}
VDICOM_API unsigned short V_DicomCreateGraphicAnnSQItem(VDicomDS *ds, int32_t position, const char *layerName) {
    return ds->CreateGraphicAnnSQItem(position, layerName);
}
VDICOM_API unsigned short V_DicomAddLayerImageRef(VDicomDS *ds, _DICOMELEMENT *item, const char *uid) {
    return ds->AddLayerImageRef(item, uid);
}
VDICOM_API unsigned short V_DicomGetLayerImageRefCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count) {
    return ds->GetLayerImageRefCount(item, count);
}
VDICOM_API char * V_DicomGetLayerImageRefSOPInstance(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index) {
    return ds->GetLayerImageRefSOPInstance(item, index);
}
VDICOM_API unsigned short V_DicomRemoveImageRefFromLayer(VDicomDS *ds, _DICOMELEMENT *item, const char *uid) {
    return ds->RemoveImageRefFromLayer(item, uid);
}
VDICOM_API unsigned short V_DicomRemoveAllImageRefsFromLayer(VDicomDS *ds, _DICOMELEMENT *item) {
    return ds->RemoveAllImageRefsFromLayer(item);
}
VDICOM_API unsigned short V_DicomRemoveAllImageRefFromAllLayers(VDicomDS *ds) {
    return ds->RemoveAllImageRefFromAllLayers();
}
VDICOM_API _DICOMELEMENT * V_DicomGetLayerImageRefElement(VDicomDS *ds, _DICOMELEMENT *item, const char *uid) {
    return ds->GetLayerImageRefElement(item, uid);
}
// The last argument reaches CreateGraphicObject as given. The annotation conversion calls that
// method directly and passes 0 there.
VDICOM_API unsigned short V_DicomCreateGraphicObject(VDicomDS *ds, _DICOMELEMENT *item, tagDICOMGRAPHICOBJECT *object, unsigned int layerMustExist) {
    return ds->CreateGraphicObject(item, object, layerMustExist);
}
VDICOM_API unsigned short V_DicomRemoveGraphicObject(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index) {
    return ds->RemoveGraphicObject(item, index);
}
VDICOM_API unsigned short V_DicomGetGraphicObjectInfo(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index, tagDICOMGRAPHICOBJECT *object, uint32_t size) {
    return ds->GetGraphicObjectInfo(item, index, object, size);
}
VDICOM_API unsigned short V_DicomSetGraphicObjectInfo(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index, tagDICOMGRAPHICOBJECT *object) {
    return ds->SetGraphicObjectInfo(item, index, object);
}
VDICOM_API unsigned short V_DicomGetGraphicObjectCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count) {
    return ds->GetGraphicObjectCount(item, count);
}
VDICOM_API unsigned short V_DicomRemoveAllGraphicObjects(VDicomDS *ds, _DICOMELEMENT *item) {
    return ds->RemoveAllGraphicObjects(item);
}
// The count is an int16_t, the same type as nNumberOfPoints in tagDICOMGRAPHICOBJECT, unlike the
// uint32_t of the other counts.
VDICOM_API unsigned short V_DicomGetGraphicObjPointCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index, int16_t *count) {
    return ds->GetGraphicObjPointCount(item, index, count);
}
VDICOM_API _DICOMELEMENT * V_DicomGetGraphicObjElement(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index) {
    return ds->GetGraphicObjElement(item, index);
}
// Takes the same arguments as V_DicomGetGraphicObjectCount but calls a different method, so mixing
// up the two would compile without complaint.
VDICOM_API unsigned short V_DicomGetLayerGraphicObjectCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count) {
    return ds->GetLayerGraphicObjectCount(item, count);
}
VDICOM_API unsigned short V_DicomRemoveLayerGraphicObjects(VDicomDS *ds, _DICOMELEMENT *item) {
    return ds->RemoveLayerGraphicObjects(item);
}
// Parallel to V_DicomCreateGraphicObject; the annotation conversion likewise calls the method
// itself with 0 as the last argument.
VDICOM_API unsigned short V_DicomCreateTextObject(VDicomDS *ds, _DICOMELEMENT *item, tagDICOMTEXTOBJECT *object, unsigned int layerMustExist) {
    return ds->CreateTextObject(item, object, layerMustExist);
}
VDICOM_API unsigned short V_DicomRemoveTextObject(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index) {
    return ds->RemoveTextObject(item, index);
}
VDICOM_API unsigned short V_DicomGetTextObjectInfo(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index, tagDICOMTEXTOBJECT *object, uint32_t size) {
    return ds->GetTextObjectInfo(item, index, object, size);
}
VDICOM_API unsigned short V_DicomSetTextObjectInfo(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index, tagDICOMTEXTOBJECT *object) {
    return ds->SetTextObjectInfo(item, index, object);
}
VDICOM_API unsigned short V_DicomGetTextObjectCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count) {
    return ds->GetTextObjectCount(item, count);
}
VDICOM_API unsigned short V_DicomRemoveAllTextObjects(VDicomDS *ds, _DICOMELEMENT *item) {
    return ds->RemoveAllTextObjects(item);
}
VDICOM_API _DICOMELEMENT * V_DicomGetTextObjElement(VDicomDS *ds, _DICOMELEMENT *item, uint32_t index) {
    return ds->GetTextObjElement(item, index);
}
// As with graphic objects, the signature equals that of the count without Layer in its name, and
// just the method called differs.
VDICOM_API unsigned short V_DicomGetLayerTextObjectCount(VDicomDS *ds, _DICOMELEMENT *item, uint32_t *count) {
    return ds->GetLayerTextObjectCount(item, count);
}
VDICOM_API unsigned short V_DicomRemoveLayerTextObjects(VDicomDS *ds, _DICOMELEMENT *item) {
    return ds->RemoveLayerTextObjects(item);
}

// Converts a library object with a callback that holds for this call alone. The callback gets the
// graphic or the text object, the other pointer being null, and a nonzero return ends the
// conversion and is returned from here. With a null item nothing is stored, so the callback is
// then the way to obtain the result. Because the callback is kept in the data set, two such calls
// on one data set must not overlap.
VDICOM_API unsigned short V_DicomConvertVAROAnnObjToDicomAnnObjs(VDicomDS *ds, _ANNOBJECT *object, _DICOMELEMENT *item,
                                                                 V_DICOM_ANN_CONVERSION_CALLBACK callback, void *user,
                                                                 unsigned int reserved) {
    ds->SetAnnConversionCallback(callback, user);
    // The result is held in a variable so that the callback can be removed before returning, after
    // a failure as well as a success.
    const unsigned short result = ds->ConvertVAROAnnObjToDicomAnnObjs(object, item, reserved);
    // Clears the callback so that later conversions do not call into a user pointer that may be
    // gone. A callback set earlier through SetAnnConversionCallback is lost as well, not restored.
    ds->SetAnnConversionCallback(nullptr, nullptr);
    return result;
}
// Exactly one of graphic and text must be given, with its uStructSize set to the matching size
// constant. Check *object as well as the result, since a graphic type outside the known range
// succeeds with a null object.
VDICOM_API unsigned short V_DicomConvertDicomAnnObjToVAROAnnObj(VDicomDS *ds, _ANNOBJECT **object,
                                                                tagDICOMGRAPHICOBJECT *graphic,
                                                                tagDICOMTEXTOBJECT *text) {
    return ds->ConvertDicomAnnObjToVAROAnnObj(object, graphic, text);
}
// The tag is both input and output: a value of 0 lets the method choose a free block, and the
// creator's tag is written back. A null tag also leaves the choice to the method. The page must be
// 0 to 255.
VDICOM_API unsigned short V_DicomAnnSave(VDicomDS *ds, _ANNOBJECT *object, unsigned int mode, unsigned int blobPage,
                                         const _SAVEFILEOPTION *options, int32_t page, uint32_t *tag) {
    return ds->AnnSave(object, mode, blobPage, options, page, tag);
}
// Gives separate results for a page that does not exist and for one the library could not read, so
// a caller can treat the first as simply having no annotations.
VDICOM_API unsigned short V_DicomAnnLoad(VDicomDS *ds, _ANNOBJECT **object, int32_t page,
                                         const _LOADFILEOPTION *options) {
    return ds->AnnLoad(object, page, options);
}
// The array must have room for 256 entries, as one is written for every possible page number; the
// signature does not show this. The creatorTag pointer may be null.
VDICOM_API unsigned short V_DicomAnnCount(VDicomDS *ds, int32_t *pages, uint32_t *creatorTag) {
    return ds->AnnCount(pages, creatorTag);
}
// A page of -1 deletes all pages and the creator, whatever the index. For a single page, an index
// of -1 deletes the page element but keeps the creator, so the block stays reserved.
VDICOM_API unsigned short V_DicomAnnDelete(VDicomDS *ds, int32_t page, int32_t index) {
    return ds->AnnDelete(page, index);
}

}  // extern "C"

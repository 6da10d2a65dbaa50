// Graphic layers (PS3.3 C.10.7: the Graphic Layer Sequence (0070,0060) at
// the top level), graphic annotation items (C.10.5: items of (0070,0001))
// and the images each annotation item applies to.
#include <cstring>
#include <initializer_list>

#include "presentation/pstate_elements.h"
#include "vdicom/presentation.h"

using namespace vdicom::pstate;

namespace {

// Manages three linked sets of items: the layers at the top level, the annotation items drawn on
// them, and the image references inside each annotation item. An annotation item is tied to its
// layer only by the layer name text, so lookups and removals compare names. Layers are addressed
// by position, which shifts when an earlier one is removed, or by name, which is first turned into
// a position. Annotation items are walked with the find methods and passed back in as element
// pointers. Image references are copied from those the presentation state already holds.
constexpr unsigned short kFailed = DICOM_RESULT_PRESENTATION_STATE_FAILED;

// A null parent makes Child look at the top level of the data set.
_DICOMELEMENT *Layers(VDicomDS &ds) { return Child(ds, nullptr, kGraphicLayerSequence); }
_DICOMELEMENT *Annotations(VDicomDS &ds) { return Child(ds, nullptr, kGraphicAnnotationSequence); }

// Writes the optional fields of a layer record into a layer item.
bool SetOptionalLayerFields(VDicomDS &ds, _DICOMELEMENT *item, const tagDICOMGRAPHICLAYER *layer) {
    // A null pointer means the field is not given: a new layer goes without it, and an updated one
    // keeps its stored value. A colour needs three values behind pnRGBValue.
    if (layer->pnGrayscaleValue &&
        !SetUnsignedShorts(ds, Ensure(ds, item, kLayerGrayscaleValue), layer->pnGrayscaleValue, 1))
        return false;
    if (layer->pnRGBValue && !SetUnsignedShorts(ds, Ensure(ds, item, kLayerRgbValue), layer->pnRGBValue, 3))
        return false;
    if (layer->pszLayerDescription &&
        !SetText(ds, Ensure(ds, item, kGraphicLayerDescription), layer->pszLayerDescription))
        return false;
    return true;
}

}  // namespace

// Appends a layer, so its index is the new item count minus one: with 3 layers present, the new
// one gets index 3. On a failure after the argument checks, index holds 0, so only the result code
// tells whether a layer was made.
unsigned short VDicomDS::CreateLayer(tagDICOMGRAPHICLAYER *layer, int32_t *index) {
    if (!layer || !index || !layer->pszLayerName) return DICOM_RESULT_BAD_PARAMETER;
    if (layer->uStructSize != DICOM_GRAPHICLAYER_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    *index = 0;
    // Names must be unique here because annotation items refer to layers by name and a lookup
    // stops at the first match.
    if (GetLayerElementByName(layer->pszLayerName)) return DICOM_RESULT_BAD_PARAMETER;
    // A layer that cannot be made is a failure the caller must be able to
    // tell from the first layer's index 0.
    _DICOMELEMENT *item = AppendItem(*this, EnsureSequence(*this, nullptr, kGraphicLayerSequence));
    if (!item) return kFailed;
    // Name, order and optional fields succeed together or the item is removed again, so no
    // half-filled layer remains.
    if (!SetText(*this, Ensure(*this, item, kGraphicLayer), layer->pszLayerName) ||
        !SetInteger(*this, Ensure(*this, item, kGraphicLayerOrder), &layer->nLayerOrder, 1) ||
        !SetOptionalLayerFields(*this, item, layer)) {
        DeleteElement(item);
        return kFailed;
    }
    *index = static_cast<int32_t>(ItemCount(Layers(*this))) - 1;
    return DICOM_RESULT_SUCCESS;
}

_DICOMELEMENT *VDicomDS::GetLayerElementByIndex(int32_t index) {
    // Without this test, -1 would become the largest unsigned index in the cast below.
    if (index < 0) return nullptr;
    return ItemAt(Layers(*this), static_cast<uint32_t>(index));
}

_DICOMELEMENT *VDicomDS::GetLayerElementByName(const char *name) {
    if (!name) return nullptr;
    for (_DICOMELEMENT *item = FirstItem(Layers(*this)); item; item = NextItem(item))
        if (TextEquals(*this, item, kGraphicLayer, name)) return item;
    return nullptr;
}

// An unknown name is no error: the result is success with index -1. The counter moves with the
// walk, so the position found fits GetLayerElementByIndex.
unsigned short VDicomDS::GetLayerIndex(const char *name, int32_t *index) {
    if (!name || !index) return DICOM_RESULT_BAD_PARAMETER;
    *index = -1;
    int32_t i = 0;
    for (_DICOMELEMENT *item = FirstItem(Layers(*this)); item; item = NextItem(item), ++i)
        if (TextEquals(*this, item, kGraphicLayer, name)) {
            *index = i;
            break;
        }
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::GetLayerCount(uint32_t *count) {
    if (!count) return DICOM_RESULT_BAD_PARAMETER;
    *count = ItemCount(Layers(*this));
    return DICOM_RESULT_SUCCESS;
}

// Fills the record from one layer item. A layer without a name counts as no layer, since nothing
// could refer to it. Text and colour fields are pointers obtained from the elements, not buffers
// of the caller.
unsigned short VDicomDS::GetLayerInfo(int32_t index, tagDICOMGRAPHICLAYER *layer, uint32_t size) {
    if (!layer) return DICOM_RESULT_NULL_STRUCT;
    std::memset(layer, 0, size);
    if (size != DICOM_GRAPHICLAYER_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    layer->uStructSize = DICOM_GRAPHICLAYER_SIZE;
    _DICOMELEMENT *item = GetLayerElementByIndex(index);
    if (!HasChildren(item)) return kNoLayer;
    layer->pszLayerName = Text(*this, item, kGraphicLayer);
    if (!layer->pszLayerName) return kNoLayer;
    // An absent or empty order element leaves nLayerOrder at the 0 set when the record was
    // cleared.
    if (_DICOMELEMENT *order = Child(*this, item, kGraphicLayerOrder))
        if (int32_t *value = GetCountValue(order) ? GetLongValue(order, 0, 1) : nullptr) layer->nLayerOrder = *value;
    if (_DICOMELEMENT *grey = Child(*this, item, kLayerGrayscaleValue))
        layer->pnGrayscaleValue =
            GetCountValue(grey) >= 1 ? reinterpret_cast<uint16_t *>(GetShortValue(grey, 0, 1)) : nullptr;
    // Fewer than three values give a null pointer, so a reader of pnRGBValue can count on three
    // once it is set. The cast only changes the sign of the type, as GetShortValue hands out
    // signed shorts.
    if (_DICOMELEMENT *rgb = Child(*this, item, kLayerRgbValue))
        layer->pnRGBValue = GetCountValue(rgb) >= 3 ? reinterpret_cast<uint16_t *>(GetShortValue(rgb, 0, 3)) : nullptr;
    layer->pszLayerDescription = Text(*this, item, kGraphicLayerDescription);
    return DICOM_RESULT_SUCCESS;
}

// Updates a layer in place. A new name is written to the layer item alone; annotation items with
// the old name need SetLayerName to follow it.
unsigned short VDicomDS::SetLayerInfo(int32_t index, tagDICOMGRAPHICLAYER *layer) {
    if (!layer) return DICOM_RESULT_NULL_STRUCT;
    if (layer->uStructSize != DICOM_GRAPHICLAYER_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    _DICOMELEMENT *item = GetLayerElementByIndex(index);
    if (!HasChildren(item)) return kNoLayer;
    if (layer->pszLayerName && !SetText(*this, Ensure(*this, item, kGraphicLayer), layer->pszLayerName))
        return kFailed;
    // The order has no way to say "not given", so it is written every time and the caller must
    // fill it in.
    if (!SetInteger(*this, Ensure(*this, item, kGraphicLayerOrder), &layer->nLayerOrder, 1)) return kFailed;
    // With no description in the record, the element is still ensured, but no text is written into
    // it.
    if (!layer->pszLayerDescription && !Ensure(*this, item, kGraphicLayerDescription)) return kFailed;
    return SetOptionalLayerFields(*this, item, layer) ? DICOM_RESULT_SUCCESS : kFailed;
}

// GetLayerInfo runs first, both to reject a bad index and to fetch the name the annotation items
// are compared with.
unsigned short VDicomDS::RemoveLayerByIndex(int32_t index, unsigned int withAnnotations) {
    tagDICOMGRAPHICLAYER info;
    if (unsigned short result = GetLayerInfo(index, &info, DICOM_GRAPHICLAYER_SIZE)) return result;
    if (withAnnotations) {
        // The name points into the layer item, which outlives this loop.
        for (_DICOMELEMENT *item = FindFirstGraphicAnnSQItem(); item;) {
            // The successor is fetched before the deletion, because a deleted item can no longer
            // be asked for it.
            _DICOMELEMENT *next = NextItem(item);
            if (TextEquals(*this, item, kGraphicLayer, info.pszLayerName)) DeleteElement(item);
            item = next;
        }
    }
    // The layer goes last, since the name used above belongs to it. Its index still holds, as only
    // annotation items were removed so far.
    DeleteElement(GetLayerElementByIndex(index));
    return DICOM_RESULT_SUCCESS;
}

// An unknown name leaves index at -1, which RemoveLayerByIndex rejects with the result of
// GetLayerInfo.
unsigned short VDicomDS::RemoveLayerByName(const char *name, unsigned int withAnnotations) {
    if (!name) return DICOM_RESULT_BAD_PARAMETER;
    int32_t index = -1;
    GetLayerIndex(name, &index);
    return RemoveLayerByIndex(index, withAnnotations);
}

// Removes the layer at index 0 again and again while the others move down. A failure must end the
// loop, because the same layer would stay first and be tried forever.
unsigned short VDicomDS::RemoveAllLayers(unsigned int withAnnotations) {
    while (FirstItem(Layers(*this)))
        if (unsigned short result = RemoveLayerByIndex(0, withAnnotations)) return result;
    if (_DICOMELEMENT *sequence = Layers(*this)) DeleteElement(sequence);
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::CreateGraphicAnnSQItem(int32_t position, const char *layerName) {
    _DICOMELEMENT *sequence = EnsureSequence(*this, nullptr, kGraphicAnnotationSequence);
    if (!sequence) return kFailed;
    // Any negative position means append.
    const uint32_t at = position < 0 ? DICOM_APPEND : static_cast<uint32_t>(position);
    _DICOMELEMENT *item = InsertElement(sequence, 1, kItem, 0, 1, at);
    if (!item) return kFailed;
    if (layerName && !SetText(*this, Ensure(*this, item, kGraphicLayer), layerName)) {
        DeleteElement(item);
        return kFailed;
    }
    // The three sequences are made up front, and CreateTextObject relies on the text one being
    // there. A failure removes the whole item again.
    if (!EnsureSequence(*this, item, kTextObjectSequence) || !EnsureSequence(*this, item, kGraphicObjectSequence) ||
        !EnsureSequence(*this, item, kReferencedImageSequence)) {
        DeleteElement(item);
        return kFailed;
    }
    return DICOM_RESULT_SUCCESS;
}

_DICOMELEMENT *VDicomDS::FindFirstGraphicAnnSQItem() { return FirstItem(Annotations(*this)); }

_DICOMELEMENT *VDicomDS::FindNextGraphicAnnSQItem(_DICOMELEMENT *item) {
    if (RejectElement(item)) return nullptr;
    return NextItem(item);
}

char *VDicomDS::GetLayerName(_DICOMELEMENT *item) {
    if (!item || RejectElement(item)) return nullptr;
    return Text(*this, item, kGraphicLayer);
}

// Writes the name without looking for a layer that has it.
unsigned short VDicomDS::SetLayerName(_DICOMELEMENT *item, const char *name) {
    if (!item || !name || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    return SetText(*this, Ensure(*this, item, kGraphicLayer), name) ? DICOM_RESULT_SUCCESS : kFailed;
}

// Links an image to an annotation item by copying the reference the presentation state holds for
// that UID. An image the state does not reference is refused.
unsigned short VDicomDS::AddLayerImageRef(_DICOMELEMENT *item, const char *uid) {
    if (!item || !uid || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    _DICOMELEMENT *referenced = GetPresStateImageRefBySOPInstance(uid);
    if (!referenced) return kFailed;
    _DICOMELEMENT *copy = AppendItem(*this, EnsureSequence(*this, item, kReferencedImageSequence));
    if (!copy) return kFailed;
    bool ok = true;
    for (uint32_t tag : {kReferencedSopClassUid, kReferencedSopInstanceUid}) {
        const char *text = Text(*this, referenced, tag);
        // Once a write has failed, later tags are skipped, and an absent or empty UID is left out
        // without counting as a failure.
        if (ok && text && *text) ok = SetText(*this, Ensure(*this, copy, tag), text);
    }
    // The frame number element is ensured even when the source has none, and then gets no values
    // from here.
    _DICOMELEMENT *frames = ok ? Ensure(*this, copy, kReferencedFrameNumber) : nullptr;
    ok = ok && frames;
    if (_DICOMELEMENT *source = Child(*this, referenced, kReferencedFrameNumber); ok && source) {
        const uint32_t count = GetCountValue(source);
        if (count) {
            // The frame list is copied whole: a source with frames 1, 4 and 7 gives a count of 3
            // and the same three numbers.
            const int32_t *numbers = GetLongValue(source, 0, count);
            ok = numbers && SetLongValue(frames, numbers, count);
        }
    }
    if (!ok) {
        DeleteElement(copy);
        return kFailed;
    }
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::GetLayerImageRefCount(_DICOMELEMENT *item, uint32_t *count) {
    if (!item || !count || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    *count = ItemCount(Child(*this, item, kReferencedImageSequence));
    return DICOM_RESULT_SUCCESS;
}

char *VDicomDS::GetLayerImageRefSOPInstance(_DICOMELEMENT *item, uint32_t index) {
    if (!item || RejectElement(item)) return nullptr;
    _DICOMELEMENT *image = ItemAt(Child(*this, item, kReferencedImageSequence), index);
    return image ? Text(*this, image, kReferencedSopInstanceUid) : nullptr;
}

// Returns the first match. AddLayerImageRef does not look for duplicates, so an image added twice
// has a second entry behind it.
_DICOMELEMENT *VDicomDS::GetLayerImageRefElement(_DICOMELEMENT *item, const char *uid) {
    if (!item || !uid || RejectElement(item)) return nullptr;
    for (_DICOMELEMENT *image = FirstItem(Child(*this, item, kReferencedImageSequence)); image;
         image = NextItem(image))
        if (TextEquals(*this, image, kReferencedSopInstanceUid, uid)) return image;
    return nullptr;
}

// Removes one matching reference per call, and reports success when there is none.
unsigned short VDicomDS::RemoveImageRefFromLayer(_DICOMELEMENT *item, const char *uid) {
    if (!item || !uid || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    if (_DICOMELEMENT *image = GetLayerImageRefElement(item, uid)) DeleteElement(image);
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::RemoveAllImageRefsFromLayer(_DICOMELEMENT *item) {
    if (!item || RejectElement(item)) return DICOM_RESULT_BAD_PARAMETER;
    ClearItems(*this, Child(*this, item, kReferencedImageSequence));
    return DICOM_RESULT_SUCCESS;
}

// Empties the image references of the annotation items while the items themselves stay, so the
// walk can step on without saving the successor.
unsigned short VDicomDS::RemoveAllImageRefFromAllLayers() {
    for (_DICOMELEMENT *item = FindFirstGraphicAnnSQItem(); item; item = NextItem(item))
        ClearItems(*this, Child(*this, item, kReferencedImageSequence));
    return DICOM_RESULT_SUCCESS;
}

// Demo section: a presentation state built in memory over an image of its
// own, a layer with a polyline and a text, the layer stored as an
// annotation page in the image's private block and read back.
#include <cstdio>
#include <cstring>

#include "command.h"
#include "vdicom/presentation.h"

namespace {

// Builds a presentation state in memory over a bare image data set, gives it one layer holding a
// polyline and a text, then turns the graphic into a library annotation page that is saved into
// the image and loaded back. Run goes through the steps in order, because the image reference is
// taken from the image's UIDs and the objects are added to the annotation item found after the
// layer is made. A single ok flag carries failure along, so later building steps are skipped once
// one has failed.
bool SetText(VDicomDS &ds, uint32_t tag, const char *text) {
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
    return e && ds.SetStringValue(e, text, 1);
}

int Run() {
    VDicomDS image, state;
    bool ok = SetText(image, 0x00080016u, "1.2.840.10008.5.1.4.1.1.7") && SetText(image, 0x00080018u, "1.2.3.4.5.6") &&
              SetText(image, 0x0020000Du, "1.2.3.4") && SetText(image, 0x0020000Eu, "1.2.3.4.5") &&
              SetText(state, 0x0020000Du, "1.2.3.4");
    ok = ok && state.AddPresStateImageRefByDS(&image, nullptr, 0) == 0;
    tagDICOMGRAPHICLAYER layer{};
    layer.uStructSize = DICOM_GRAPHICLAYER_SIZE;
    layer.pszLayerName = const_cast<char *>("FINDINGS");
    layer.nLayerOrder = 1;
    int32_t index = -1;
    ok = ok && state.CreateLayer(&layer, &index) == 0 && state.CreateGraphicAnnSQItem(-1, "FINDINGS") == 0;
    _DICOMELEMENT *item = state.FindFirstGraphicAnnSQItem();
    ok = ok && item && state.AddLayerImageRef(item, "1.2.3.4.5.6") == 0;
    // The fifth point repeats the first, which is what closes the outline; with four points the
    // polyline would stay open on its left side.
    tagDICOMANNPOINT square[5] = {{10, 10}, {40, 10}, {40, 40}, {10, 40}, {10, 10}};
    tagDICOMGRAPHICOBJECT graphic{};
    graphic.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
    graphic.pszLayerName = layer.pszLayerName;
    graphic.nType = DICOM_GRAPHIC_POLYLINE;
    graphic.nUnits = DICOM_UNIT_PIXEL;
    graphic.nNumberOfPoints = 5;
    graphic.pPoints = square;
    float tl[2] = {12, 44}, br[2] = {60, 60};
    tagDICOMTEXTOBJECT text{};
    text.uStructSize = DICOM_TEXTOBJECT_SIZE;
    text.pszLayerName = layer.pszLayerName;
    text.pszTextValue = const_cast<char *>("Lesion");
    text.pTLHCorner = tl;
    text.pBRHCorner = br;
    text.nBoundingBoxUnits = DICOM_UNIT_PIXEL;
    ok = ok && state.CreateGraphicObject(item, &graphic, 1) == 0 && state.CreateTextObject(item, &text, 1) == 0;
    // Leaving here needs no clean-up, as neither annotation page exists yet.
    if (!ok) return 1;
    uint32_t objects = 0, texts = 0;
    state.GetGraphicObjectCount(item, &objects);
    state.GetTextObjectCount(item, &texts);
    std::printf("state over image %s: layer %s with %u graphic and %u text object(s)\n",
                state.GetPresStateImageRefSOPInstance(state.FindFirstPresStateRefSeriesItem(), 0),
                state.GetLayerName(item), objects, texts);

    // The layer as an annotation page of the image, and back.
    _ANNOBJECT *page = nullptr;
    V_AnnCreate(ANN_TYPE_PAGE, &page);
    for (uint32_t k = 0; k < objects; ++k) {
        tagDICOMANNPOINT room[8];
        // The record lends its own buffer: pPoints names 8 slots and nNumberOfPoints says so,
        // enough for the 5 points stored above.
        tagDICOMGRAPHICOBJECT g{};
        g.pPoints = room;
        g.nNumberOfPoints = 8;
        _ANNOBJECT *object = nullptr;
        if (state.GetGraphicObjectInfo(item, k, &g, DICOM_GRAPHICOBJECT_SIZE) == 0 &&
            state.ConvertDicomAnnObjToVAROAnnObj(&object, &g, nullptr) == 0 && object)
            V_AnnAppend(page, object);
    }
    uint32_t tag = 0;
    ok = image.AnnSave(page, ANN_SAVE_NEW, 0, nullptr, 0, &tag) == 0;
    // The built page is released whether or not the save worked; what is loaded next is a separate
    // object with its own destroy call.
    V_AnnDestroy(page);
    _ANNOBJECT *loaded = nullptr;
    ok = ok && image.AnnLoad(&loaded, 0, nullptr) == 0;
    uint32_t count = 0;
    int type = 0;
    V_AnnGetCount(loaded, &count);
    // With a count of 0 no child is asked for and type stays 0.
    if (count) V_AnnGetType(V_AnnGetChild(loaded, 0), &type);
    std::printf("annotation page 0 stored under creator (%04X,%04X): %u object(s), the first of library type %d "
                "(a polygon)\n",
                tag >> 16, tag & 0xFFFF, count, type);
    V_AnnDestroy(loaded);
    return ok ? 0 : 1;
}

const tool::DemoSection kSection{50, "Presentation states and annotations", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);

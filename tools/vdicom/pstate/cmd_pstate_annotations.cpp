// vdicom pstate import-annotations | export-annotations: annotation library
// pages kept in an image's private block, to and from the layers of a
// presentation state.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "common/loaded_file.h"
#include "pstate/pstate_common.h"
#include "vdicom/presentation.h"

namespace {

using namespace tool::pstate;

// Owns one annotation page and destroys it when the scope ends, so the break, continue and return
// paths below need no clean-up of their own. Do not copy a Page: both copies would destroy the
// same object.
struct Page {
    _ANNOBJECT *object = nullptr;
    ~Page() { V_AnnDestroy(object); }
};

int RunImport(int argc, char **argv);
const tool::Command kImport{"pstate import-annotations", "FILE OUT [--label LABEL]",
                            "turn the annotation pages stored in an image into a presentation state of it",
                            RunImport};

// Builds a state that references the image, then gives each library page a layer and an annotation
// item of its own and converts the page's objects into that item. A page that cannot be read or an
// object that cannot be converted does not stop the import; a failure to add a layer does.
int RunImport(int argc, char **argv) {
    std::vector<const char *> files;
    std::string label = "ANNOTATIONS";
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) return Help(kImport);
        if (std::strcmp(argv[i], "--label") == 0) {
            if (i + 1 >= argc) return tool::UsageError(kImport, "--label needs a value");
            label = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1]) {
            return tool::UsageError(kImport, (std::string("unknown option ") + argv[i]).c_str());
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) return tool::UsageError(kImport, "an image and an output file are needed");
    if (!ToCodeString(label)) return tool::UsageError(kImport, "--label: at most 16 characters of A-Z, 0-9, _ and space");
    tool::LoadedFile loaded;
    if (!loaded.Load("pstate import-annotations", files[0])) return 1;
    VDicomDS &image = *loaded.ds();
    int32_t pages[256];
    // A non-zero entry in pages marks a stored page with that number. The creator tag is not
    // needed here, so null is passed for it.
    const unsigned short counted = image.AnnCount(pages, nullptr);
    if (counted != 0) {
        std::fprintf(stderr, "vdicom pstate import-annotations: %s: %s\n", files[0],
                     counted == DICOM_RESULT_ANNOTATION_NOT_FOUND ? "holds no annotation pages"
                                                                  : V_DicomGetResultName(counted));
        return 1;
    }
    VDicomDS ps;
    std::string error;
    // The image reference is tried only after BuildState succeeds, so an empty error text below
    // means that the reference failed.
    if (!BuildState(ps, image, label, "", &error) || ps.AddPresStateImageRefByDS(&image, nullptr, 0) != 0) {
        std::fprintf(stderr, "vdicom pstate import-annotations: %s: %s\n", files[0],
                     error.empty() ? "cannot reference the image" : error.c_str());
        return 1;
    }
    // The image's SOP Instance UID, used below to tie each annotation item to this image.
    const std::string uid = Text(image, Top(image, 0x00080018u));
    int converted = 0, skipped = 0;
    for (int32_t p = 0; p < 256; ++p) {
        if (!pages[p]) continue;
        // Each stored page may hold several pages of the library's own.
        for (int32_t k = 0;; ++k) {
            Page page;
            const _LOADFILEOPTION options{sizeof(_LOADFILEOPTION), k};
            // AnnLoad fails once k is past the last library page, which is the normal end of the
            // loop. Only a failure at k = 0 means that the stored page itself is unreadable; it is
            // reported and the next one is tried.
            if (image.AnnLoad(&page.object, p, &options) != 0) {
                if (k == 0) std::fprintf(stderr, "vdicom pstate import-annotations: page %d cannot be read\n", p);
                break;
            }
            // Stored page 3 gives "PAGE 3", then "PAGE 3 2" for its second library page. The names
            // differ from each other and use just capitals, digits and spaces, as a layer name
            // must.
            const std::string layerName = "PAGE " + std::to_string(p) + (k ? " " + std::to_string(k + 1) : "");
            tagDICOMGRAPHICLAYER layer{};
            layer.uStructSize = DICOM_GRAPHICLAYER_SIZE;
            // The field is a non-const pointer, hence the cast; layerName lives until the end of
            // this pass, beyond the calls that use it.
            layer.pszLayerName = const_cast<char *>(layerName.c_str());
            uint32_t count = 0;
            ps.GetLayerCount(&count);
            layer.nLayerOrder = static_cast<int32_t>(count) + 1;
            int32_t index = 0;
            // The layer is created before the item that refers to it by name.
            if (ps.CreateLayer(&layer, &index) != 0 || ps.CreateGraphicAnnSQItem(-1, layerName.c_str()) != 0) {
                std::fprintf(stderr, "vdicom pstate import-annotations: cannot add layer %s\n", layerName.c_str());
                return 1;
            }
            // Goes to the last item, taken to be the one just added, so that the objects do not
            // end up in an earlier page's item.
            _DICOMELEMENT *item = ps.FindFirstGraphicAnnSQItem();
            while (_DICOMELEMENT *next = ps.FindNextGraphicAnnSQItem(item)) item = next;
            if (!uid.empty()) ps.AddLayerImageRef(item, uid.c_str());
            uint32_t objects = 0;
            V_AnnGetCount(page.object, &objects);
            for (uint32_t i = 0; i < objects; ++i) {
                // The child still belongs to the page, which destroys it at the end of the pass;
                // it must not be destroyed here.
                const unsigned short result = ps.ConvertVAROAnnObjToDicomAnnObjs(V_AnnGetChild(page.object, i), item, 0);
                if (result == 0) ++converted;
                else ++skipped;
            }
        }
    }
    DropEmptyConditionals(ps);
    const unsigned short saved = ps.SaveDS(files[1], DICOM_DS_META_INFORMATION | DICOM_DS_EXPLICIT_VR);
    if (saved != 0) {
        std::fprintf(stderr, "vdicom pstate import-annotations: %s: cannot write (%s)\n", files[1],
                     V_DicomGetResultName(saved));
        return 1;
    }
    std::printf("%s: %d annotation(s) converted", files[1], converted);
    if (skipped) std::printf(", %d without a DICOM counterpart left out", skipped);
    std::printf("\n");
    return 0;
}

int RunExport(int argc, char **argv);
const tool::Command kExport{"pstate export-annotations", "STATE IMAGE [-o OUT]",
                            "store each layer of a presentation state as an annotation page of the image",
                            RunExport};

// Makes one annotation page per layer in memory, stores each in the loaded image and writes the
// image once at the end. A layer that cannot be stored returns before SaveDS, so the pages already
// added are not written.
int RunExport(int argc, char **argv) {
    std::vector<const char *> files;
    const char *out = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) return Help(kExport);
        if (std::strcmp(argv[i], "-o") == 0) {
            if (i + 1 >= argc) return tool::UsageError(kExport, "-o needs a file");
            out = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1]) {
            return tool::UsageError(kExport, (std::string("unknown option ") + argv[i]).c_str());
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) return tool::UsageError(kExport, "a presentation state and an image are needed");
    tool::LoadedFile state, target;
    if (!state.Load("pstate export-annotations", files[0]) || !target.Load("pstate export-annotations", files[1]))
        return 1;
    VDicomDS &ps = *state.ds();
    VDicomDS &image = *target.ds();
    uint32_t layers = 0;
    ps.GetLayerCount(&layers);
    if (layers > 256) layers = 256;  // one private page each, 256 at most
    int stored = 0;
    for (uint32_t l = 0; l < layers; ++l) {
        tagDICOMGRAPHICLAYER layer{};
        // The layer index doubles as the stored page number, so a skipped layer leaves its number
        // unused and the later ones do not move up.
        if (ps.GetLayerInfo(static_cast<int32_t>(l), &layer, DICOM_GRAPHICLAYER_SIZE) != 0) continue;
        const std::string name = layer.pszLayerName;
        Page page;
        V_AnnCreate(ANN_TYPE_PAGE, &page.object);
        // All items are searched for each layer, because several may name the same one: pstate add
        // makes a new item on every call. Their objects are gathered in one page.
        for (_DICOMELEMENT *item = ps.FindFirstGraphicAnnSQItem(); item; item = ps.FindNextGraphicAnnSQItem(item)) {
            const char *itemLayer = ps.GetLayerName(item);
            if (!itemLayer || name != itemLayer) continue;
            uint32_t count = 0;
            ps.GetGraphicObjectCount(item, &count);
            for (uint32_t k = 0; k < count; ++k) {
                std::vector<tagDICOMANNPOINT> points;
                tagDICOMGRAPHICOBJECT g;
                // Objects that do not read completely are left out, since a shape with missing
                // points would be stored wrongly.
                if (ReadGraphicObject(ps, item, k, g, points) != 0) continue;
                g.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
                _ANNOBJECT *object = nullptr;
                // One of the last two arguments is null, depending on whether a graphic or a text
                // is converted. An appended object belongs to the page and goes with it; one that
                // V_AnnAppend refuses must be destroyed here.
                if (ps.ConvertDicomAnnObjToVAROAnnObj(&object, &g, nullptr) == 0 && object &&
                    !V_AnnAppend(page.object, object))
                    V_AnnDestroy(object);
            }
            ps.GetTextObjectCount(item, &count);
            for (uint32_t k = 0; k < count; ++k) {
                tagDICOMTEXTOBJECT t{};
                if (ps.GetTextObjectInfo(item, k, &t, DICOM_TEXTOBJECT_SIZE) != 0) continue;
                t.uStructSize = DICOM_TEXTOBJECT_SIZE;
                _ANNOBJECT *object = nullptr;
                if (ps.ConvertDicomAnnObjToVAROAnnObj(&object, nullptr, &t) == 0 && object &&
                    !V_AnnAppend(page.object, object))
                    V_AnnDestroy(object);
            }
        }
        // Keeps the layer's name with the page, as the page number alone would not tell which
        // layer it came from.
        V_AnnDefine(page.object, ANN_PROPERTY_LAYER, name.c_str());
        const unsigned short result = image.AnnSave(page.object, ANN_SAVE_NEW, 0, nullptr, static_cast<int32_t>(l), nullptr);
        if (result != 0) {
            std::fprintf(stderr, "vdicom pstate export-annotations: %s: cannot store layer %s (%s)\n", files[1],
                         name.c_str(), V_DicomGetResultName(result));
            return 1;
        }
        ++stored;
    }
    // Without -o the image file itself is overwritten; the state file is only read.
    const char *path = out ? out : files[1];
    const unsigned short saved = image.SaveDS(path, 0);
    if (saved != 0) {
        std::fprintf(stderr, "vdicom pstate export-annotations: %s: cannot write (%s)\n", path,
                     V_DicomGetResultName(saved));
        return 1;
    }
    std::printf("%s: %d annotation page(s) stored\n", path, stored);
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kImport);
VDICOM_REGISTER_COMMAND(kExport);

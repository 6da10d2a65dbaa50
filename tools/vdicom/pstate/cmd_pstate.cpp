// vdicom pstate new | add | list: Grayscale Softcopy Presentation States that
// reference images and carry graphic layers, graphic and text annotations.
#include <sys/random.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "common/loaded_file.h"
#include "pstate/pstate_common.h"
#include "vdicom/presentation.h"

namespace {

using namespace tool::pstate;

// Declared ahead because kNew points to RunNew while RunNew passes kNew to Help and UsageError;
// the other commands below follow the same pattern.
int RunNew(int argc, char **argv);
const tool::Command kNew{"pstate new", "IMAGE... OUT [--label LABEL] [--description TEXT]",
                         "write a Grayscale Softcopy Presentation State referencing the images", RunNew};

// Checks the arguments, builds the state from the first image, adds a reference to each image and
// saves last. An error on the way returns before SaveDS, so no output is written for a partly
// built state.
int RunNew(int argc, char **argv) {
    std::vector<const char *> files;
    std::string label = "VDICOM";
    std::string description;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) return Help(kNew);
        // Both options share one branch: the third character, 'l' in --label, picks the string
        // that receives the value, and the extra ++i then steps over that value.
        if (std::strcmp(argv[i], "--label") == 0 || std::strcmp(argv[i], "--description") == 0) {
            if (i + 1 >= argc) return tool::UsageError(kNew, "an option needs a value");
            (argv[i][2] == 'l' ? label : description) = argv[i + 1];
            ++i;
        } else if (argv[i][0] == '-' && argv[i][1]) {
            return tool::UsageError(kNew, (std::string("unknown option ") + argv[i]).c_str());
        } else {
            // A lone "-" also lands here, since the option test above needs a second character.
            files.push_back(argv[i]);
        }
    }
    // The last name is the output and the rest are images: "a.dcm b.dcm out.dcm" leaves two images
    // in files once the last is popped.
    if (files.size() < 2) return tool::UsageError(kNew, "one image or more and an output file are needed");
    const char *out = files.back();
    files.pop_back();
    // Presentation Label is a CS of 16 characters at most (PS3.3 C.10.5).
    if (!ToCodeString(label)) {
        std::fprintf(stderr, "vdicom pstate new: --label: at most 16 characters of A-Z, 0-9, _ and space\n");
        return 2;
    }

    // The first image stays loaded because BuildState takes its dataset as the model for the new
    // state.
    tool::LoadedFile first;
    if (!first.Load("pstate new", files[0])) return 1;
    VDicomDS &image = *first.ds();
    VDicomDS ps;
    std::string error;
    if (!BuildState(ps, image, label, description, &error)) {
        std::fprintf(stderr, "vdicom pstate new: %s: %s\n", files[0], error.c_str());
        return 1;
    }
    // The first image is in this loop too: it was loaded above for BuildState, but its reference
    // is added here by file name like the others.
    for (const char *file : files) {
        const unsigned short result = ps.AddPresStateImageRefByFileName(file, nullptr, 0);
        if (result != 0) {
            std::fprintf(stderr, "vdicom pstate new: %s: %s\n", file,
                         result == DICOM_RESULT_PRESENTATION_STATE_FAILED
                             ? "not a DICOM image of the first image's study"
                             : "cannot be referenced");
            return 1;
        }
    }
    // ps was made in memory, so the file meta information and explicit VR are asked for here;
    // RunAdd, which saves a state it loaded, passes 0.
    const unsigned short saved = ps.SaveDS(out, DICOM_DS_META_INFORMATION | DICOM_DS_EXPLICIT_VR);
    if (saved != 0) {
        std::fprintf(stderr, "vdicom pstate new: %s: cannot write (%s)\n", out, V_DicomGetResultName(saved));
        return 1;
    }
    std::printf("%s: presentation state %s over %zu image(s)\n", out, label.c_str(), files.size());
    return 0;
}

// Splits text at commas and reads each part as a float: "10,20.5" gives 10 and 20.5. It does not
// check how many numbers there are, so the callers do. On false, out may hold the parts read
// before the bad one.
bool ParseNumbers(const char *text, std::vector<float> &out) {
    out.clear();
    std::string s = text;
    size_t start = 0;
    // The test is <= so that a trailing comma still gets a turn: for "10," start becomes 3, equal
    // to the size, and the empty part is refused. With < the text would pass as one number.
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char *end = nullptr;
        const float value = std::strtof(part.c_str(), &end);
        // An empty part needs its own test, because strtof on "" leaves end at the terminator,
        // which looks like a complete number.
        if (part.empty() || *end) return false;
        out.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

int RunAdd(int argc, char **argv);
const tool::Command kAdd{
    "pstate add",
    "FILE --layer NAME (--text TEXT --at X,Y | --point X,Y | --polyline X,Y,X,Y... | --circle X,Y,R | "
    "--ellipse X,Y,RX,RY) [--filled] [--image N] [-o OUT]",
    "add a graphic or text annotation (image pixel units) on a layer of a presentation state", RunAdd};

// Works in this order: arguments, load, image lookup, layer, annotation item, then the object
// itself. The changes are made to the loaded dataset, and the single SaveDS at the end writes
// them, so an earlier return leaves them unsaved.
int RunAdd(int argc, char **argv) {
    const char *file = nullptr;
    const char *out = nullptr;
    std::string layerName, text, shape, shapeValue;
    bool filled = false;
    long image = 0;
    const char *at = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (IsHelp(argv[i])) return Help(kAdd);
        // Collecting the options that take a value in one flag lets a single check guard every
        // argv[++i] below. A new option with a value must be added here as well.
        const bool valued = arg == "--layer" || arg == "--text" || arg == "--at" || arg == "--point" ||
                            arg == "--polyline" || arg == "--circle" || arg == "--ellipse" || arg == "--image" ||
                            arg == "-o";
        if (valued && i + 1 >= argc) return tool::UsageError(kAdd, (arg + " needs a value").c_str());
        if (arg == "--layer") layerName = argv[++i];
        else if (arg == "--text") text = argv[++i];
        else if (arg == "--at") at = argv[++i];
        else if (arg == "-o") out = argv[++i];
        else if (arg == "--image") {
            char *end = nullptr;
            image = std::strtol(argv[++i], &end, 10);
            // Zero is refused because image == 0 stands for "no --image given" further down. An
            // empty value parses as 0 and is refused the same way.
            if (*end || image < 1) return tool::UsageError(kAdd, "--image takes a number from 1");
        } else if (valued) {
            // The other options with a value were handled above, so what remains is a shape. Its
            // name is kept without the dashes: "--circle" becomes "circle".
            if (!shape.empty()) return tool::UsageError(kAdd, "one shape per call");
            shape = arg.substr(2);
            shapeValue = argv[++i];
        } else if (arg == "--filled") filled = true;
        else if (arg[0] == '-' && arg.size() > 1) return tool::UsageError(kAdd, ("unknown option " + arg).c_str());
        else if (!file) file = argv[i];
        else return tool::UsageError(kAdd, "too many arguments");
    }
    if (!file) return tool::UsageError(kAdd, "a presentation state file is needed");
    // Graphic Layer is a CS (PS3.3 C.10.7).
    if (layerName.empty() || layerName != [&] { std::string upper = layerName; ToCodeString(upper); return upper; }() ||
        !ToCodeString(layerName))
        return tool::UsageError(kAdd, "--layer takes 1 to 16 characters of A-Z, 0-9, _ and space");
    // The two sides are equal when both or neither were given, so exactly one of text and shape
    // gets through. An empty --text counts as not given.
    if (text.empty() == (shape.empty())) return tool::UsageError(kAdd, "give --text with --at, or one shape");
    if (!text.empty() && !at) return tool::UsageError(kAdd, "--text needs --at X,Y");

    tool::LoadedFile loaded;
    if (!loaded.Load("pstate add", file)) return 1;
    VDicomDS &ps = *loaded.ds();
    // Checks the SOP Class UID before anything is changed, so an image or another kind of object
    // is turned away.
    if (Text(ps, Top(ps, 0x00080016u)) != kGspsClass) {
        std::fprintf(stderr, "vdicom pstate add: %s: not a grayscale softcopy presentation state\n", file);
        return 1;
    }
    // Stays empty without --image; no image reference is then added to the item, which RunList
    // shows as "every image".
    std::string imageUid;
    if (image) {
        // n runs on across the series in the same order as the numbers RunList prints, so the user
        // can copy a number from there. With series of 2 and 3 images, --image 4 is the second
        // image of the second series.
        long n = 0;
        for (_DICOMELEMENT *s = ps.FindFirstPresStateRefSeriesItem(); s && imageUid.empty();
             s = ps.FindNextPresStateRefSeriesItem(s)) {
            uint32_t count = 0;
            ps.GetPresStateImageRefCount(s, &count);
            for (uint32_t k = 0; k < count && imageUid.empty(); ++k)
                if (++n == image) {
                    // A missing UID leaves imageUid empty; n has then passed the wanted number, so
                    // the search ends in the error below.
                    const char *uid = ps.GetPresStateImageRefSOPInstance(s, k);
                    imageUid = uid ? uid : "";
                }
        }
        if (imageUid.empty()) {
            std::fprintf(stderr, "vdicom pstate add: %s: no referenced image number %ld\n", file, image);
            return 1;
        }
    }

    // The return value is not looked at: an index that is still negative means the layer has to be
    // created.
    int32_t index = -1;
    ps.GetLayerIndex(layerName.c_str(), &index);
    if (index < 0) {
        uint32_t count = 0;
        ps.GetLayerCount(&count);
        tagDICOMGRAPHICLAYER layer{};
        layer.uStructSize = DICOM_GRAPHICLAYER_SIZE;
        layer.pszLayerName = layerName.data();
        // A new layer goes after those present: with two layers it gets order 3.
        layer.nLayerOrder = static_cast<int32_t>(count) + 1;
        // The layer structure holds a pointer to white, so the variable must live until
        // CreateLayer has returned.
        uint16_t white = 0xFFFF;
        layer.pnGrayscaleValue = &white;
        if (ps.CreateLayer(&layer, &index) != 0) {
            std::fprintf(stderr, "vdicom pstate add: %s: cannot create layer %s\n", file, layerName.c_str());
            return 1;
        }
    }
    // Each call adds an item of its own, even when the layer already has one, so an image
    // reference set below does not touch earlier annotations.
    if (ps.CreateGraphicAnnSQItem(-1, layerName.c_str()) != 0) {
        std::fprintf(stderr, "vdicom pstate add: %s: cannot add an annotation item\n", file);
        return 1;
    }
    // The create call gives back no pointer to its item, so the list is walked to its last item,
    // which is taken to be the new one.
    _DICOMELEMENT *item = ps.FindFirstGraphicAnnSQItem();
    while (_DICOMELEMENT *next = ps.FindNextGraphicAnnSQItem(item)) item = next;
    if (!imageUid.empty() && ps.AddLayerImageRef(item, imageUid.c_str()) != 0) {
        std::fprintf(stderr, "vdicom pstate add: %s: cannot reference image %s\n", file, imageUid.c_str());
        return 1;
    }

    unsigned short result = 0;
    std::vector<float> v;
    if (!text.empty()) {
        if (!ParseNumbers(at, v) || v.size() != 2) return tool::UsageError(kAdd, "--at takes X,Y");
        // A box wide enough for the text at 8 × 16 pixels a character.
        float tl[2] = {v[0], v[1]};
        // "HELLO" at 100,50 gets the box 100,50 to 140,66. The size counts bytes, so a character
        // stored in several bytes widens the box further.
        float br[2] = {v[0] + 8.0f * static_cast<float>(text.size()), v[1] + 16.0f};
        // The structure borrows pointers to layerName, text and the two corner arrays, which all
        // outlive the CreateTextObject call.
        tagDICOMTEXTOBJECT t{};
        t.uStructSize = DICOM_TEXTOBJECT_SIZE;
        t.pszLayerName = layerName.data();
        t.pszTextValue = text.data();
        t.pTLHCorner = tl;
        t.pBRHCorner = br;
        t.nBoundingBoxUnits = DICOM_UNIT_PIXEL;
        t.nTextJustification = DICOM_JUSTIFY_LEFT;
        result = ps.CreateTextObject(item, &t, 1);
    } else {
        if (!ParseNumbers(shapeValue.c_str(), v)) return tool::UsageError(kAdd, "a shape takes numbers X,Y,...");
        std::vector<tagDICOMANNPOINT> points;
        uint32_t type = 0;
        // Each branch tests the shape's name together with its number of values, so "--circle
        // 10,20" matches none and ends in the usage error. The branches may therefore index v
        // without further checks.
        if (shape == "point" && v.size() == 2) {
            type = DICOM_GRAPHIC_POINT;
            points = {{v[0], v[1]}};
        } else if (shape == "polyline" && v.size() >= 4 && v.size() % 2 == 0) {
            type = DICOM_GRAPHIC_POLYLINE;
            // Values are taken in pairs, 1,2,3,4 becoming (1,2) and (3,4); the even size checked
            // above keeps k + 1 inside v.
            for (size_t k = 0; k < v.size(); k += 2) points.push_back({v[k], v[k + 1]});
        } else if (shape == "circle" && v.size() == 3) {
            type = DICOM_GRAPHIC_CIRCLE;  // centre, then a point on the circle
            // 100,80,20 becomes the centre (100,80) and the point (120,80), one radius to the
            // right.
            points = {{v[0], v[1]}, {v[0] + v[2], v[1]}};
        } else if (shape == "ellipse" && v.size() == 4) {
            type = DICOM_GRAPHIC_ELLIPSE;  // major axis ends, then minor axis ends
            // 100,80,30,10 becomes (70,80), (130,80), (100,70) and (100,90): the ends along X come
            // first, then those along Y.
            points = {{v[0] - v[2], v[1]}, {v[0] + v[2], v[1]}, {v[0], v[1] - v[3]}, {v[0], v[1] + v[3]}};
        } else {
            return tool::UsageError(kAdd, ("wrong number of values for --" + shape).c_str());
        }
        // The point count goes into a signed 16-bit field below, and a larger number would not
        // survive the cast.
        if (points.size() > 32767) return tool::UsageError(kAdd, "too many points");
        tagDICOMGRAPHICOBJECT g{};
        g.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
        g.pszLayerName = layerName.data();
        g.nType = type;
        g.nUnits = DICOM_UNIT_PIXEL;
        g.bFilled = filled ? 1 : 0;
        g.nNumberOfPoints = static_cast<int16_t>(points.size());
        g.pPoints = points.data();
        result = ps.CreateGraphicObject(item, &g, 1);
    }
    if (result != 0) {
        std::fprintf(stderr, "vdicom pstate add: %s: cannot add the annotation (%s)\n", file,
                     V_DicomGetResultName(result));
        return 1;
    }
    DropEmptyConditionals(ps);
    // Without -o the state is written back over the file it was read from.
    const char *target = out ? out : file;
    const unsigned short saved = ps.SaveDS(target, 0);
    if (saved != 0) {
        std::fprintf(stderr, "vdicom pstate add: %s: cannot write (%s)\n", target, V_DicomGetResultName(saved));
        return 1;
    }
    return 0;
}

// Joins the points as "10,20 30,40"; a count of 0 gives an empty string and points is then not
// read.
std::string Points(const tagDICOMANNPOINT *points, int count) {
    std::string s;
    // Ample for a separator, a comma and two floats in %g form, which take about a dozen
    // characters each.
    char buf[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%s%g,%g", i ? " " : "", points[i].fX, points[i].fY);
        s += buf;
    }
    return s;
}

// Indexed by a graphic object's nType; RunList tests for 5 at most before the lookup, so a name
// added here needs that bound raised too.
const char *kTypeNames[] = {"?", "POINT", "POLYLINE", "INTERPOLATED", "CIRCLE", "ELLIPSE"};

int RunList(int argc, char **argv);
const tool::Command kList{"pstate list", "FILE",
                          "print a presentation state's images, layers and annotations", RunList};

// Prints the label data, then images, layers and annotations, and last the annotation library
// pages stored in the same file. It saves nothing, and the parts it cannot read are skipped or
// marked so that the rest is still listed.
int RunList(int argc, char **argv) {
    const char *file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) return Help(kList);
        if (argv[i][0] == '-' && argv[i][1]) return tool::UsageError(kList, (std::string("unknown option ") + argv[i]).c_str());
        if (file) return tool::UsageError(kList, "too many arguments");
        file = argv[i];
    }
    if (!file) return tool::UsageError(kList, "a file is needed");
    tool::LoadedFile loaded;
    if (!loaded.Load("pstate list", file)) return 1;
    VDicomDS &ps = *loaded.ds();
    // Zeroed first so that pointers GetPresStateInfo does not fill stay null; the tests below then
    // print an empty label or skip the line.
    tagDICOMPRESSTATEINFO info{};
    ps.GetPresStateInfo(&info, DICOM_PRESSTATEINFO_SIZE);
    std::printf("label: %s\n", info.pszPresentationLabel ? info.pszPresentationLabel : "");
    if (info.pszPresentationDescription) std::printf("description: %s\n", info.pszPresentationDescription);
    if (info.pPresentationCreationDate)
        std::printf("created: %04u%02u%02u\n", info.pPresentationCreationDate->year,
                    info.pPresentationCreationDate->month, info.pPresentationCreationDate->day);
    std::printf("instance number: %d\n", info.nInstanceNumber);

    // Counts across all series and is not reset for each one, because --image of pstate add
    // expects this running number.
    int n = 0;
    for (_DICOMELEMENT *s = ps.FindFirstPresStateRefSeriesItem(); s; s = ps.FindNextPresStateRefSeriesItem(s)) {
        const std::string series = Text(ps, In(ps, s, 0x0020000Eu));
        uint32_t count = 0;
        ps.GetPresStateImageRefCount(s, &count);
        for (uint32_t k = 0; k < count; ++k) {
            const char *uid = ps.GetPresStateImageRefSOPInstance(s, k);
            std::printf("image %d: %s (series %s)\n", ++n, uid ? uid : "", series.c_str());
        }
    }
    uint32_t layers = 0;
    ps.GetLayerCount(&layers);
    for (uint32_t i = 0; i < layers; ++i) {
        tagDICOMGRAPHICLAYER layer{};
        // An unreadable layer is passed over, but the others keep their own index in the listing.
        if (ps.GetLayerInfo(static_cast<int32_t>(i), &layer, DICOM_GRAPHICLAYER_SIZE) != 0) continue;
        std::printf("layer %u: %s, order %d", i, layer.pszLayerName, layer.nLayerOrder);
        if (layer.pnGrayscaleValue) std::printf(", grey %u", *layer.pnGrayscaleValue);
        if (layer.pnRGBValue)
            std::printf(", rgb %u,%u,%u", layer.pnRGBValue[0], layer.pnRGBValue[1], layer.pnRGBValue[2]);
        if (layer.pszLayerDescription) std::printf(", %s", layer.pszLayerDescription);
        std::printf("\n");
    }
    int a = 0;
    for (_DICOMELEMENT *item = ps.FindFirstGraphicAnnSQItem(); item; item = ps.FindNextGraphicAnnSQItem(item)) {
        const char *name = ps.GetLayerName(item);
        std::printf("annotation %d on layer %s", ++a, name ? name : "(none)");
        uint32_t refs = 0;
        ps.GetLayerImageRefCount(item, &refs);
        if (!refs) std::printf(", every image");
        for (uint32_t k = 0; k < refs; ++k) {
            const char *uid = ps.GetLayerImageRefSOPInstance(item, k);
            std::printf("%s%s", k ? " " : ", images ", uid ? uid : "");
        }
        std::printf("\n");
        uint32_t count = 0;
        ps.GetGraphicObjectCount(item, &count);
        for (uint32_t k = 0; k < count; ++k) {
            std::vector<tagDICOMANNPOINT> points;
            tagDICOMGRAPHICOBJECT g;
            // A failing result does not end the listing: with DICOM_RESULT_BAD_VALUE the points
            // are printed with a note that some are missing. RunExport leaves such an object out
            // instead.
            const unsigned short result = ReadGraphicObject(ps, item, k, g, points);
            std::printf("  graphic %s%s %s: %s%s\n", g.nType <= 5 ? kTypeNames[g.nType] : "?",
                        g.bFilled ? " filled" : "", g.nUnits == DICOM_UNIT_DISPLAY ? "DISPLAY" : "PIXEL",
                        Points(points.data(), g.nNumberOfPoints).c_str(),
                        result == DICOM_RESULT_BAD_VALUE ? " (Graphic Data holds fewer points than stated)" : "");
        }
        ps.GetTextObjectCount(item, &count);
        for (uint32_t k = 0; k < count; ++k) {
            tagDICOMTEXTOBJECT t{};
            ps.GetTextObjectInfo(item, k, &t, DICOM_TEXTOBJECT_SIZE);
            std::printf("  text \"%s\"", t.pszTextValue ? t.pszTextValue : "");
            // A text may have a box, an anchor point or both, so the two are tested separately; a
            // box needs both corners.
            if (t.pTLHCorner && t.pBRHCorner)
                std::printf(" box %g,%g-%g,%g", t.pTLHCorner[0], t.pTLHCorner[1], t.pBRHCorner[0], t.pBRHCorner[1]);
            if (t.pAnchorPoint)
                std::printf(" anchor %g,%g%s", t.pAnchorPoint[0], t.pAnchorPoint[1],
                            t.bAnchorPointVisible ? " visible" : "");
            std::printf("\n");
        }
    }
    int32_t pages[256];
    uint32_t creator = 0;
    if (ps.AnnCount(pages, &creator) == 0) {
        for (int32_t p = 0; p < 256; ++p) {
            if (!pages[p]) continue;
            int libraryPages = 0;
            uint32_t objects = 0;
            // The number of library pages in a stored page is not known beforehand, so k goes up
            // until AnnLoad fails. A failure at k = 0 leaves libraryPages at 0, which prints as
            // "unreadable".
            for (int32_t k = 0;; ++k) {
                _ANNOBJECT *page = nullptr;
                const _LOADFILEOPTION options{sizeof(_LOADFILEOPTION), k};
                if (ps.AnnLoad(&page, p, &options) != 0) break;
                uint32_t n = 0;
                V_AnnGetCount(page, &n);
                objects += n;
                ++libraryPages;
                // Each loaded page belongs to this loop and is destroyed before the next is
                // loaded.
                V_AnnDestroy(page);
            }
            // Builds the page's private data element from the creator's tag: the low byte of the
            // creator element becomes the high byte and the page number the low one. Creator
            // (0011,0010) and page 3 give (0011,1003).
            std::printf("annotation page %d (%04X,%04X): ", p, creator >> 16, ((creator & 0xFF) << 8) | p);
            if (libraryPages) std::printf("%d page(s), %u object(s)\n", libraryPages, objects);
            else std::printf("unreadable\n");
        }
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kNew);
VDICOM_REGISTER_COMMAND(kAdd);
VDICOM_REGISTER_COMMAND(kList);

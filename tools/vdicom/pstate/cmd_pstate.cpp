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
#include "loaded_file.h"
#include "store_file.h"
#include "vdicom/presentation.h"

namespace {

constexpr const char *kGspsClass = "1.2.840.10008.5.1.4.1.1.11.1";
constexpr uint32_t kItem = 0xFFFEE000u;
constexpr unsigned short kSQ = DICOM_VR_CODE('S', 'Q');

bool IsHelp(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

int Help(const tool::Command &command) {
    std::printf("usage: vdicom %s %s\n%s\n", command.name, command.usage, command.summary);
    return 0;
}

// A UID under 2.25 from 128 random bits (PS3.5 B.2): unique without a
// registered root.
std::string NewUid() {
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        std::memcpy(bytes, &now, sizeof now < sizeof bytes ? sizeof now : sizeof bytes);
    }
    unsigned __int128 value = 0;
    for (unsigned char b : bytes) value = (value << 8) | b;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value);
    return "2.25." + digits;
}

_DICOMELEMENT *Top(VDicomDS &ds, uint32_t tag) { return ds.FindFirstElement(nullptr, tag, 1); }
_DICOMELEMENT *In(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    return ds.FindFirstElement(ds.GetChildElement(parent, 1), tag, 1);
}

std::string Text(VDicomDS &ds, _DICOMELEMENT *e) {
    const char *s = e && e->length && e->length != DICOM_UNDEFINED_LENGTH ? ds.GetStringValue(e, 0, 1) : nullptr;
    return s ? s : "";
}

bool SetText(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::string &text) {
    _DICOMELEMENT *e = parent ? In(ds, parent, tag) : Top(ds, tag);
    if (!e) e = ds.InsertElement(parent, parent ? 1 : 0, tag, 0, 0, 0);
    return e && (text.empty() || ds.SetStringValue(e, text.c_str(), 1));
}

// Copies a top-level element's value bytes from the image, when it has one.
bool CopyTop(VDicomDS &to, _DICOMELEMENT *parent, VDicomDS &from, uint32_t tag) {
    _DICOMELEMENT *source = Top(from, tag);
    if (!source || source->length == DICOM_UNDEFINED_LENGTH) return true;
    std::vector<unsigned char> bytes(source->length);
    if (source->length && !from.GetBinaryValue(source, bytes.data(), source->length)) return false;
    _DICOMELEMENT *e = parent ? In(to, parent, tag) : Top(to, tag);
    if (!e) e = to.InsertElement(parent, parent ? 1 : 0, tag, source->vr, 0, 0);
    return e && (bytes.empty() || to.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// The Displayed Area, Softcopy VOI LUT, Modality LUT and Presentation LUT
// of a state showing the whole of the first image as its file says.
bool AddDisplay(VDicomDS &ps, VDicomDS &image) {
    const short *rows = Top(image, 0x00280010u) ? image.GetShortValue(Top(image, 0x00280010u), 0, 1) : nullptr;
    const short *cols = Top(image, 0x00280011u) ? image.GetShortValue(Top(image, 0x00280011u), 0, 1) : nullptr;
    if (!rows || !cols) return false;
    _DICOMELEMENT *area = ps.InsertElement(nullptr, 0, 0x0070005Au, kSQ, 1, 0);
    _DICOMELEMENT *item = area ? ps.InsertElement(area, 1, kItem, 0, 1, DICOM_APPEND) : nullptr;
    if (!item) return false;
    const int32_t tlhc[2] = {1, 1};
    const int32_t brhc[2] = {static_cast<uint16_t>(*cols), static_cast<uint16_t>(*rows)};
    if (!ps.SetLongValue(ps.InsertElement(item, 1, 0x00700052u, 0, 0, 0), tlhc, 2) ||
        !ps.SetLongValue(ps.InsertElement(item, 1, 0x00700053u, 0, 0, 0), brhc, 2) ||
        !SetText(ps, item, 0x00700100u, "SCALE TO FIT"))
        return false;
    // Presentation Pixel Spacing from the image's Pixel Spacing when it has
    // one, else a Presentation Pixel Aspect Ratio (PS3.3 C.10.4).
    _DICOMELEMENT *spacing = Top(image, 0x00280030u);
    double *values = spacing && image.GetCountValue(spacing) == 2 ? image.GetDoubleValue(spacing, 0, 2) : nullptr;
    if (values) {
        if (!ps.SetDoubleValue(ps.InsertElement(item, 1, 0x00700101u, 0, 0, 0), values, 2)) return false;
    } else {
        _DICOMELEMENT *aspect = Top(image, 0x00280034u);
        const int32_t *ratio = aspect && image.GetCountValue(aspect) == 2 ? image.GetLongValue(aspect, 0, 2) : nullptr;
        const int32_t square[2] = {1, 1};
        if (!ps.SetLongValue(ps.InsertElement(item, 1, 0x00700102u, 0, 0, 0), ratio ? ratio : square, 2))
            return false;
    }
    if (Top(image, 0x00281053u)) {
        if (!CopyTop(ps, nullptr, image, 0x00281052u) || !CopyTop(ps, nullptr, image, 0x00281053u)) return false;
        if (Top(image, 0x00281054u)) {
            if (!CopyTop(ps, nullptr, image, 0x00281054u)) return false;
        } else if (!SetText(ps, nullptr, 0x00281054u, "US")) {
            return false;
        }
    }
    if (Top(image, 0x00281050u) && Top(image, 0x00281051u)) {
        _DICOMELEMENT *voi = ps.InsertElement(nullptr, 0, 0x00283110u, kSQ, 1, 0);
        _DICOMELEMENT *voiItem = voi ? ps.InsertElement(voi, 1, kItem, 0, 1, DICOM_APPEND) : nullptr;
        if (!voiItem) return false;
        // The first window only: a state selects one.
        for (uint32_t tag : {0x00281050u, 0x00281051u}) {
            double *value = image.GetDoubleValue(Top(image, tag), 0, 1);
            if (!value || !ps.SetDoubleValue(ps.InsertElement(voiItem, 1, tag, 0, 0, 0), value, 1)) return false;
        }
    }
    const bool inverse = Text(image, Top(image, 0x00280004u)) == "MONOCHROME1";
    return SetText(ps, nullptr, 0x20500020u, inverse ? "INVERSE" : "IDENTITY");
}

int RunNew(int argc, char **argv);
const tool::Command kNew{"pstate new", "IMAGE... OUT [--label LABEL] [--description TEXT]",
                         "write a Grayscale Softcopy Presentation State referencing the images", RunNew};

int RunNew(int argc, char **argv) {
    std::vector<const char *> files;
    std::string label = "VDICOM";
    std::string description;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) return Help(kNew);
        if (std::strcmp(argv[i], "--label") == 0 || std::strcmp(argv[i], "--description") == 0) {
            if (i + 1 >= argc) return tool::UsageError(kNew, "an option needs a value");
            (argv[i][2] == 'l' ? label : description) = argv[i + 1];
            ++i;
        } else if (argv[i][0] == '-' && argv[i][1]) {
            return tool::UsageError(kNew, (std::string("unknown option ") + argv[i]).c_str());
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() < 2) return tool::UsageError(kNew, "one image or more and an output file are needed");
    const char *out = files.back();
    files.pop_back();
    // Presentation Label is a CS of 16 characters at most (PS3.3 C.10.5).
    for (char &c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (label.size() > 16 || label.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ ") != std::string::npos) {
        std::fprintf(stderr, "vdicom pstate new: --label: at most 16 characters of A-Z, 0-9, _ and space\n");
        return 2;
    }

    tool::LoadedFile first;
    if (!first.Load("pstate new", files[0])) return 1;
    VDicomDS &image = *first.ds();
    VDicomDS ps;
    bool ok = SetText(ps, nullptr, 0x00080016u, kGspsClass) && SetText(ps, nullptr, 0x00080018u, NewUid());
    for (uint32_t tag : {0x00080005u, 0x00100010u, 0x00100020u, 0x00100030u, 0x00100040u, 0x0020000Du,
                         0x00080020u, 0x00080030u, 0x00080050u, 0x00080090u, 0x00200010u, 0x00200060u}) {
        ok = ok && CopyTop(ps, nullptr, image, tag);
    }
    // Type 2 attributes of the patient and study must be present, if empty.
    for (uint32_t tag : {0x00100010u, 0x00100020u, 0x00100030u, 0x00100040u, 0x00080020u, 0x00080030u,
                         0x00080050u, 0x00080090u, 0x00200010u, 0x00080070u, 0x00200060u})
        if (ok && !Top(ps, tag)) ok = SetText(ps, nullptr, tag, "");
    if (ok && !Top(ps, 0x0020000Du)) ok = SetText(ps, nullptr, 0x0020000Du, NewUid());
    const int32_t seriesNumber = 1;
    ok = ok && SetText(ps, nullptr, 0x00080060u, "PR") && SetText(ps, nullptr, 0x0020000Eu, NewUid()) &&
         ps.SetLongValue(ps.InsertElement(nullptr, 0, 0x00200011u, 0, 0, 0), &seriesNumber, 1);

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    _VALUEDATE date{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                    static_cast<uint16_t>(local.tm_mday)};
    _VALUETIME time{static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                    static_cast<uint16_t>(local.tm_sec), 0};
    tagDICOMPRESSTATEINFO info{};
    info.uStructSize = DICOM_PRESSTATEINFO_SIZE;
    info.nInstanceNumber = 1;
    info.pszPresentationLabel = label.data();
    info.pszPresentationDescription = description.data();
    info.pPresentationCreationDate = &date;
    info.pPresentationCreationTime = &time;
    info.pszPresentationCreatorsName = const_cast<char *>("");
    if (ok && ps.SetPresStateInfo(&info) != 0) ok = false;
    const std::string sopInstance = Text(ps, Top(ps, 0x00080018u));
    ok = ok && tool::PutFileMeta(ps, kGspsClass, sopInstance.c_str(), nullptr);
    if (!ok) {
        std::fprintf(stderr, "vdicom pstate new: cannot build the presentation state\n");
        return 1;
    }
    if (!AddDisplay(ps, image)) {
        std::fprintf(stderr, "vdicom pstate new: %s: cannot take the display attributes (rows, columns) of the image\n",
                     files[0]);
        return 1;
    }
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
    const unsigned short saved = ps.SaveDS(out, DICOM_DS_META_INFORMATION | DICOM_DS_EXPLICIT_VR);
    if (saved != 0) {
        std::fprintf(stderr, "vdicom pstate new: %s: cannot write (%s)\n", out, V_DicomGetResultName(saved));
        return 1;
    }
    std::printf("%s: presentation state %s over %zu image(s)\n", out, label.c_str(), files.size());
    return 0;
}

// The library writes every element of an annotation item and text object
// as it creates them, values or not; in a stored state the conditional
// ones (PS3.3 C.10.5: the object sequences, the image references, the
// units and corners of a text, Referenced Frame Number) must be absent
// rather than empty.
void DropEmptyConditionals(VDicomDS &ps) {
    auto empty = [&](_DICOMELEMENT *e) {
        return e->length == 0 || (e->length == DICOM_UNDEFINED_LENGTH && !ps.GetChildElement(e, 1));
    };
    auto dropEmptyChildren = [&](_DICOMELEMENT *parent) {
        for (_DICOMELEMENT *e = ps.GetChildElement(parent, 1); e;) {
            _DICOMELEMENT *next = ps.GetNextElement(e, 1, 1);
            if (empty(e)) ps.DeleteElement(e);
            e = next;
        }
    };
    for (_DICOMELEMENT *item = ps.FindFirstGraphicAnnSQItem(); item; item = ps.FindNextGraphicAnnSQItem(item)) {
        for (uint32_t tag : {0x00700008u, 0x00700009u, 0x00081140u}) {
            _DICOMELEMENT *seq = In(ps, item, tag);
            for (_DICOMELEMENT *child = seq ? ps.GetChildElement(seq, 1) : nullptr; child;
                 child = ps.GetNextElement(child, 1, 1))
                dropEmptyChildren(child);
        }
        dropEmptyChildren(item);
    }
}

bool ParseNumbers(const char *text, std::vector<float> &out) {
    out.clear();
    std::string s = text;
    size_t start = 0;
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char *end = nullptr;
        const float value = std::strtof(part.c_str(), &end);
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
            if (*end || image < 1) return tool::UsageError(kAdd, "--image takes a number from 1");
        } else if (valued) {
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
    if (layerName.empty() || layerName.size() > 16 ||
        layerName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ ") != std::string::npos)
        return tool::UsageError(kAdd, "--layer takes 1 to 16 characters of A-Z, 0-9, _ and space");
    if (text.empty() == (shape.empty())) return tool::UsageError(kAdd, "give --text with --at, or one shape");
    if (!text.empty() && !at) return tool::UsageError(kAdd, "--text needs --at X,Y");

    tool::LoadedFile loaded;
    if (!loaded.Load("pstate add", file)) return 1;
    VDicomDS &ps = *loaded.ds();
    if (Text(ps, Top(ps, 0x00080016u)) != kGspsClass) {
        std::fprintf(stderr, "vdicom pstate add: %s: not a grayscale softcopy presentation state\n", file);
        return 1;
    }
    std::string imageUid;
    if (image) {
        long n = 0;
        for (_DICOMELEMENT *s = ps.FindFirstPresStateRefSeriesItem(); s && imageUid.empty();
             s = ps.FindNextPresStateRefSeriesItem(s)) {
            uint32_t count = 0;
            ps.GetPresStateImageRefCount(s, &count);
            for (uint32_t k = 0; k < count && imageUid.empty(); ++k)
                if (++n == image) {
                    const char *uid = ps.GetPresStateImageRefSOPInstance(s, k);
                    imageUid = uid ? uid : "";
                }
        }
        if (imageUid.empty()) {
            std::fprintf(stderr, "vdicom pstate add: %s: no referenced image number %ld\n", file, image);
            return 1;
        }
    }

    int32_t index = -1;
    ps.GetLayerIndex(layerName.c_str(), &index);
    if (index < 0) {
        uint32_t count = 0;
        ps.GetLayerCount(&count);
        tagDICOMGRAPHICLAYER layer{};
        layer.uStructSize = DICOM_GRAPHICLAYER_SIZE;
        layer.pszLayerName = layerName.data();
        layer.nLayerOrder = static_cast<int32_t>(count) + 1;
        uint16_t white = 0xFFFF;
        layer.pnGrayscaleValue = &white;
        if (ps.CreateLayer(&layer, &index) != 0) {
            std::fprintf(stderr, "vdicom pstate add: %s: cannot create layer %s\n", file, layerName.c_str());
            return 1;
        }
    }
    if (ps.CreateGraphicAnnSQItem(-1, layerName.c_str()) != 0) {
        std::fprintf(stderr, "vdicom pstate add: %s: cannot add an annotation item\n", file);
        return 1;
    }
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
        float br[2] = {v[0] + 8.0f * static_cast<float>(text.size()), v[1] + 16.0f};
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
        if (shape == "point" && v.size() == 2) {
            type = DICOM_GRAPHIC_POINT;
            points = {{v[0], v[1]}};
        } else if (shape == "polyline" && v.size() >= 4 && v.size() % 2 == 0) {
            type = DICOM_GRAPHIC_POLYLINE;
            for (size_t k = 0; k < v.size(); k += 2) points.push_back({v[k], v[k + 1]});
        } else if (shape == "circle" && v.size() == 3) {
            type = DICOM_GRAPHIC_CIRCLE;  // centre, then a point on the circle
            points = {{v[0], v[1]}, {v[0] + v[2], v[1]}};
        } else if (shape == "ellipse" && v.size() == 4) {
            type = DICOM_GRAPHIC_ELLIPSE;  // major axis ends, then minor axis ends
            points = {{v[0] - v[2], v[1]}, {v[0] + v[2], v[1]}, {v[0], v[1] - v[3]}, {v[0], v[1] + v[3]}};
        } else {
            return tool::UsageError(kAdd, ("wrong number of values for --" + shape).c_str());
        }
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
    const char *target = out ? out : file;
    const unsigned short saved = ps.SaveDS(target, 0);
    if (saved != 0) {
        std::fprintf(stderr, "vdicom pstate add: %s: cannot write (%s)\n", target, V_DicomGetResultName(saved));
        return 1;
    }
    return 0;
}

std::string Points(const tagDICOMANNPOINT *points, int count) {
    std::string s;
    char buf[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%s%g,%g", i ? " " : "", points[i].fX, points[i].fY);
        s += buf;
    }
    return s;
}

const char *kTypeNames[] = {"?", "POINT", "POLYLINE", "INTERPOLATED", "CIRCLE", "ELLIPSE"};

int RunList(int argc, char **argv);
const tool::Command kList{"pstate list", "FILE",
                          "print a presentation state's images, layers and annotations", RunList};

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
    tagDICOMPRESSTATEINFO info{};
    ps.GetPresStateInfo(&info, DICOM_PRESSTATEINFO_SIZE);
    std::printf("label: %s\n", info.pszPresentationLabel ? info.pszPresentationLabel : "");
    if (info.pszPresentationDescription) std::printf("description: %s\n", info.pszPresentationDescription);
    if (info.pPresentationCreationDate)
        std::printf("created: %04u%02u%02u\n", info.pPresentationCreationDate->year,
                    info.pPresentationCreationDate->month, info.pPresentationCreationDate->day);
    std::printf("instance number: %d\n", info.nInstanceNumber);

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
            int16_t stated = 0;
            ps.GetGraphicObjPointCount(item, k, &stated);
            std::vector<tagDICOMANNPOINT> points(stated > 0 ? static_cast<size_t>(stated) : 1);
            tagDICOMGRAPHICOBJECT g{};
            g.pPoints = points.data();
            g.nNumberOfPoints = static_cast<int16_t>(points.size());
            const unsigned short result = ps.GetGraphicObjectInfo(item, k, &g, DICOM_GRAPHICOBJECT_SIZE);
            if (stated <= 0) g.nNumberOfPoints = 0;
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
            if (t.pTLHCorner && t.pBRHCorner)
                std::printf(" box %g,%g-%g,%g", t.pTLHCorner[0], t.pTLHCorner[1], t.pBRHCorner[0], t.pBRHCorner[1]);
            if (t.pAnchorPoint)
                std::printf(" anchor %g,%g%s", t.pAnchorPoint[0], t.pAnchorPoint[1],
                            t.bAnchorPointVisible ? " visible" : "");
            std::printf("\n");
        }
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kNew);
VDICOM_REGISTER_COMMAND(kAdd);
VDICOM_REGISTER_COMMAND(kList);

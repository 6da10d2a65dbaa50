// What the pstate commands share: building a Grayscale Softcopy
// Presentation State for an image, and tidying one before it is saved.
#include "pstate/pstate_common.h"

#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/new_uid.h"
#include "common/store_file.h"

namespace tool::pstate {

namespace {
// Builds a presentation state data set from an image and offers the small element helpers that
// this work rests on. BuildState is the main path: it writes the identification, copies patient
// and study values, starts a new series, adds the file meta information and ends with AddDisplay,
// which derives the display attributes from the image. Top and In find elements, and SetText and
// CopyTop reuse a found element before they insert a new one. DropEmptyConditionals and
// ReadGraphicObject work on the annotation items of a state instead.
constexpr uint32_t kItem = 0xFFFEE000u;
constexpr unsigned short kSQ = DICOM_VR_CODE('S', 'Q');
}  // namespace

bool IsHelp(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

int Help(const tool::Command &command) {
    std::printf("usage: vdicom %s %s\n%s\n", command.name, command.usage, command.summary);
    return 0;
}

// Changes the text in place even when the answer is false: "chest 1" becomes "CHEST 1" and passes,
// "a-b" becomes "A-B" and fails on the hyphen. Empty text fails too.
bool ToCodeString(std::string &text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return !text.empty() && text.size() <= 16 &&
           text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ ") == std::string::npos;
}

std::string NewUid() { return tool::NewUid(); }

_DICOMELEMENT *Top(VDicomDS &ds, uint32_t tag) { return ds.FindFirstElement(nullptr, tag, 1); }
_DICOMELEMENT *In(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    return ds.FindFirstElement(ds.GetChildElement(parent, 1), tag, 1);
}

// A missing element, an empty one and one of undefined length all read as "", so callers can
// compare the result without testing the element first.
std::string Text(VDicomDS &ds, _DICOMELEMENT *e) {
    const char *s = e && e->length && e->length != DICOM_UNDEFINED_LENGTH ? ds.GetStringValue(e, 0, 1) : nullptr;
    return s ? s : "";
}

// Reuses an element that is already there, so a second call replaces the value and adds no
// duplicate. Empty text sets nothing: a new element stays empty, which is how BuildState makes its
// empty attributes, and an existing one keeps its value.
bool SetText(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::string &text) {
    _DICOMELEMENT *e = parent ? In(ds, parent, tag) : Top(ds, tag);
    if (!e) e = ds.InsertElement(parent, parent ? 1 : 0, tag, 0, 0, 0);
    return e && (text.empty() || ds.SetStringValue(e, text.c_str(), 1));
}

// Copies a top-level element's value bytes from the image, when it has one.
bool CopyTop(VDicomDS &to, _DICOMELEMENT *parent, VDicomDS &from, uint32_t tag) {
    _DICOMELEMENT *source = Top(from, tag);
    // Having nothing to copy counts as success, so false means that a read or a write failed. A
    // value of undefined length is left out as well, since its length gives no byte count to copy.
    if (!source || source->length == DICOM_UNDEFINED_LENGTH) return true;
    std::vector<unsigned char> bytes(source->length);
    if (source->length && !from.GetBinaryValue(source, bytes.data(), source->length)) return false;
    _DICOMELEMENT *e = parent ? In(to, parent, tag) : Top(to, tag);
    // The new element takes the source's VR, so the bytes are stored under the type they were read
    // with.
    if (!e) e = to.InsertElement(parent, parent ? 1 : 0, tag, source->vr, 0, 0);
    return e && (bytes.empty() || to.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// The Displayed Area, Softcopy VOI LUT, Modality LUT and Presentation LUT
// of a state showing the whole of the first image as its file says.
bool AddDisplay(VDicomDS &ps, VDicomDS &image) {
    const short *rows = Top(image, 0x00280010u) ? image.GetShortValue(Top(image, 0x00280010u), 0, 1) : nullptr;
    const short *cols = Top(image, 0x00280011u) ? image.GetShortValue(Top(image, 0x00280011u), 0, 1) : nullptr;
    // Without both sizes there is no displayed area to state, and the check comes before the first
    // insertion.
    if (!rows || !cols) return false;
    _DICOMELEMENT *area = ps.InsertElement(nullptr, 0, 0x0070005Au, kSQ, 1, 0);
    _DICOMELEMENT *item = area ? ps.InsertElement(area, 1, kItem, 0, 1, DICOM_APPEND) : nullptr;
    if (!item) return false;
    const int32_t tlhc[2] = {1, 1};
    // The corner is given as column then row, so an image of 512 columns and 400 rows yields
    // 512\400. The values are unsigned 16-bit numbers read through a signed type: 40000 arrives as
    // -25536 and the cast brings it back.
    const int32_t brhc[2] = {static_cast<uint16_t>(*cols), static_cast<uint16_t>(*rows)};
    if (!ps.SetLongValue(ps.InsertElement(item, 1, 0x00700052u, 0, 0, 0), tlhc, 2) ||
        !ps.SetLongValue(ps.InsertElement(item, 1, 0x00700053u, 0, 0, 0), brhc, 2) ||
        !SetText(ps, item, 0x00700100u, "SCALE TO FIT"))
        return false;
    // Presentation Pixel Spacing from the image's Pixel Spacing when it has
    // one, else a Presentation Pixel Aspect Ratio (PS3.3 C.10.4).
    _DICOMELEMENT *spacing = Top(image, 0x00280030u);
    // Only a spacing of exactly two values is used; any other count falls through to the aspect
    // ratio.
    double *values = spacing && image.GetCountValue(spacing) == 2 ? image.GetDoubleValue(spacing, 0, 2) : nullptr;
    if (values) {
        if (!ps.SetDoubleValue(ps.InsertElement(item, 1, 0x00700101u, 0, 0, 0), values, 2)) return false;
    } else {
        _DICOMELEMENT *aspect = Top(image, 0x00280034u);
        // A missing or malformed ratio is replaced by 1\1, square pixels, so one of the two
        // attributes is written in either case.
        const int32_t *ratio = aspect && image.GetCountValue(aspect) == 2 ? image.GetLongValue(aspect, 0, 2) : nullptr;
        const int32_t square[2] = {1, 1};
        if (!ps.SetLongValue(ps.InsertElement(item, 1, 0x00700102u, 0, 0, 0), ratio ? ratio : square, 2))
            return false;
    }
    // Rescale Slope decides whether a modality transformation is written at all. An image that has
    // no Rescale Type gets "US", the defined term for unspecified units.
    if (Top(image, 0x00281053u)) {
        if (!CopyTop(ps, nullptr, image, 0x00281052u) || !CopyTop(ps, nullptr, image, 0x00281053u)) return false;
        if (Top(image, 0x00281054u)) {
            if (!CopyTop(ps, nullptr, image, 0x00281054u)) return false;
        } else if (!SetText(ps, nullptr, 0x00281054u, "US")) {
            return false;
        }
    }
    // A window needs both its center and its width; with one of them missing no VOI item is
    // written.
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
    // MONOCHROME1 shows its lowest values brightest, so the state has to invert; every other
    // photometric interpretation, a missing one included, gives IDENTITY.
    const bool inverse = Text(image, Top(image, 0x00280004u)) == "MONOCHROME1";
    return SetText(ps, nullptr, 0x20500020u, inverse ? "INVERSE" : "IDENTITY");
}

// The library writes every element of an annotation item and text object
// as it creates them, values or not; in a stored state the conditional
// ones (PS3.3 C.10.5: the object sequences, the image references, the
// units and corners of a text, Referenced Frame Number) must be absent
// rather than empty.
void DropEmptyConditionals(VDicomDS &ps) {
    // A sequence of undefined length has no byte count to test, so it is empty when it holds no
    // child.
    auto empty = [&](_DICOMELEMENT *e) {
        return e->length == 0 || (e->length == DICOM_UNDEFINED_LENGTH && !ps.GetChildElement(e, 1));
    };
    auto dropEmptyChildren = [&](_DICOMELEMENT *parent) {
        for (_DICOMELEMENT *e = ps.GetChildElement(parent, 1); e;) {
            // The successor is taken before the deletion, because e cannot be used to step on once
            // it is gone.
            _DICOMELEMENT *next = ps.GetNextElement(e, 1, 1);
            if (empty(e)) ps.DeleteElement(e);
            e = next;
        }
    };
    for (_DICOMELEMENT *item = ps.FindFirstGraphicAnnSQItem(); item; item = ps.FindNextGraphicAnnSQItem(item)) {
        for (uint32_t tag : {0x00700008u, 0x00700009u, 0x00081140u}) {
            _DICOMELEMENT *seq = In(ps, item, tag);
            for (_DICOMELEMENT *child = seq ? ps.GetChildElement(seq, 1) : nullptr; child;
                 child = ps.GetNextElement(child, 1, 1)) {
                // This has to come before the tests on the corners and the anchor below: an empty
                // corner element would still be found and would keep its units alive.
                dropEmptyChildren(child);
                // The units of a text's box or anchor go with the box or
                // the anchor, which a text may lack.
                if (tag != 0x00700008u) continue;
                if (!In(ps, child, 0x00700010u))
                    if (_DICOMELEMENT *units = In(ps, child, 0x00700003u)) ps.DeleteElement(units);
                // The same rule for the anchor point: without it, its units say nothing.
                if (!In(ps, child, 0x00700014u))
                    if (_DICOMELEMENT *units = In(ps, child, 0x00700004u)) ps.DeleteElement(units);
            }
        }
        // Last come the elements of the annotation item itself, including sequences that hold no
        // item.
        dropEmptyChildren(item);
    }
}

unsigned short ReadGraphicObject(VDicomDS &ps, _DICOMELEMENT *item, uint32_t index, tagDICOMGRAPHICOBJECT &g,
                                 std::vector<tagDICOMANNPOINT> &points) {
    // Reads in two steps: the stated number of points sizes the buffer, then the whole object is
    // fetched into it. The record only borrows points, so the vector must outlive g and must not
    // be resized while g is in use.
    int16_t stated = 0;
    ps.GetGraphicObjPointCount(item, index, &stated);
    // At least one slot is kept so that data() gives a usable address even for an object stating
    // no points; the count is set back to 0 after the call.
    points.assign(stated > 0 ? static_cast<size_t>(stated) : 1, tagDICOMANNPOINT{});
    g = tagDICOMGRAPHICOBJECT{};
    g.pPoints = points.data();
    g.nNumberOfPoints = static_cast<int16_t>(points.size());
    const unsigned short result = ps.GetGraphicObjectInfo(item, index, &g, DICOM_GRAPHICOBJECT_SIZE);
    if (stated <= 0) g.nNumberOfPoints = 0;
    return result;
}

bool BuildState(VDicomDS &ps, VDicomDS &image, const std::string &label, const std::string &description,
                std::string *error) {
    // The state is an instance of its own, so it gets a new SOP Instance UID and takes none from
    // the image. On failure the function returns false with *error set, and ps may be left partly
    // filled.
    bool ok = SetText(ps, nullptr, 0x00080016u, kGspsClass) && SetText(ps, nullptr, 0x00080018u, NewUid());
    for (uint32_t tag : {0x00080005u, 0x00100010u, 0x00100020u, 0x00100030u, 0x00100040u, 0x0020000Du,
                         0x00080020u, 0x00080030u, 0x00080050u, 0x00080090u, 0x00200010u, 0x00200060u}) {
        ok = ok && CopyTop(ps, nullptr, image, tag);
    }
    // Type 2 attributes of the patient and study must be present, if empty.
    for (uint32_t tag : {0x00100010u, 0x00100020u, 0x00100030u, 0x00100040u, 0x00080020u, 0x00080030u,
                         0x00080050u, 0x00080090u, 0x00200010u, 0x00080070u, 0x00200060u})
        if (ok && !Top(ps, tag)) ok = SetText(ps, nullptr, tag, "");
    // The Study Instance UID may not be empty, unlike the attributes above, so an image without
    // one leads to a new study.
    if (ok && !Top(ps, 0x0020000Du)) ok = SetText(ps, nullptr, 0x0020000Du, NewUid());
    const int32_t seriesNumber = 1;
    // The state keeps the image's study but opens a new series of modality PR, as a series holds
    // one modality.
    ok = ok && SetText(ps, nullptr, 0x00080060u, "PR") && SetText(ps, nullptr, 0x0020000Eu, NewUid()) &&
         ps.SetLongValue(ps.InsertElement(nullptr, 0, 0x00200011u, 0, 0, 0), &seriesNumber, 1);

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2 and becomes
    // 2024 and 3.
    _VALUEDATE date{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                    static_cast<uint16_t>(local.tm_mday)};
    _VALUETIME time{static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                    static_cast<uint16_t>(local.tm_sec), 0};
    tagDICOMPRESSTATEINFO info{};
    info.uStructSize = DICOM_PRESSTATEINFO_SIZE;
    info.nInstanceNumber = 1;
    info.pszPresentationLabel = const_cast<char *>(label.c_str());
    info.pszPresentationDescription = const_cast<char *>(description.c_str());
    info.pPresentationCreationDate = &date;
    info.pPresentationCreationTime = &time;
    info.pszPresentationCreatorsName = const_cast<char *>("");
    if (ok && ps.SetPresStateInfo(&info) != 0) ok = false;
    // Read back from the data set, so the file meta information names the same UID that was
    // generated above.
    const std::string sopInstance = Text(ps, Top(ps, 0x00080018u));
    ok = ok && tool::PutFileMeta(ps, kGspsClass, sopInstance.c_str(), nullptr);
    if (!ok) {
        *error = "cannot build the presentation state";
        return false;
    }
    if (!AddDisplay(ps, image)) {
        *error = "cannot take the display attributes (rows, columns) of the image";
        return false;
    }
    return true;
}

}  // namespace tool::pstate

// vdicom printscp: a print management provider (PS3.4 H) for Basic
// Grayscale and Basic Color Print Management with annotation boxes,
// presentation LUTs, the Printer and Print Job classes. Every printed film
// box becomes DIR/film_N.png; the print job is reported done by
// N-EVENT-REPORT.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "common/net_tool.h"
#include "common/store_file.h"
#include "print/film_render.h"
#include "pstate/pstate_common.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"
#include "vdicom/net.h"

namespace {

using namespace tool;
using tool::print::BoxImage;
using tool::print::Lut;

// Declared ahead because kPrintScp takes its address before the definition at the end.
int Run(int argc, char **argv);
const Command kPrintScp = {"printscp", "[--aet A] --out DIR [--host ADDR] [--max-associations N] PORT",
                           "a DICOM printer that renders each printed film box as a PNG in DIR", Run,
                           "--aet= --out= --host= --max-associations="};
VDICOM_REGISTER_COMMAND(kPrintScp);

// The five classes from here to kPrintJobClass can be proposed as abstract syntaxes and are
// checked in OnReceiveAssociateRequest. The film session, film box, image box and printer classes
// below arrive as the class of a single request inside a meta context, so that check does not list
// them.
constexpr const char *kGreyMeta = "1.2.840.10008.5.1.1.9";
constexpr const char *kColourMeta = "1.2.840.10008.5.1.1.18";
constexpr const char *kAnnotationClass = "1.2.840.10008.5.1.1.15";
constexpr const char *kLutClass = "1.2.840.10008.5.1.1.23";
constexpr const char *kPrintJobClass = "1.2.840.10008.5.1.1.14";
constexpr const char *kFilmSessionClass = "1.2.840.10008.5.1.1.1";
constexpr const char *kFilmBoxClass = "1.2.840.10008.5.1.1.2";
constexpr const char *kGreyBoxClass = "1.2.840.10008.5.1.1.4";
constexpr const char *kColourBoxClass = "1.2.840.10008.5.1.1.4.1";
constexpr const char *kPrinterClass = "1.2.840.10008.5.1.1.16";
constexpr const char *kPrinterInstance = "1.2.840.10008.5.1.1.17";
// Matches the four positions RenderFilm draws to: index 4 would land on the same spot as index 2,
// bottom left.
constexpr unsigned kAnnotationBoxes = 4;

// PS3.4 H.4: statuses of the print classes.
constexpr unsigned short kSuccess = 0x0000, kAttributeListWarning = 0x0107, kNoSuchInstance = 0x0112,
                         kInvalidValue = 0x0106, kMissingAttribute = 0x0120, kNoSuchClass = 0x0118,
                         kEmptyPage = 0xB603, kProcessingFailure = 0x0110, kMissingAttributeValue = 0x0121;

// One instance lives in Run; the listener and its sessions hold references to it. The film count
// therefore runs across associations, and a second client's film gets the next number instead of
// film_1.png again.
struct Totals {
    std::string out, title = "VDICOM-PRINT";
    unsigned films = 0, ended = 0;
};

// The LUT is held as a UID and looked up when the film is rendered, so deleting the LUT leaves no
// dangling pointer here. The image boxes stand in the cell order of LayoutCells, which is how each
// image finds its place on the film.
struct FilmBox {
    std::string format, filmSize, orientation, lut;
    std::vector<std::string> imageBoxes, annotationBoxes;
};

// Searches one level: the root of the data set when parent is null, otherwise the children of that
// item. A tag nested deeper is not found, so the same tag inside another sequence cannot be
// mistaken for it.
_DICOMELEMENT *Top(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = parent ? ds.GetChildElement(parent, 1) : ds.GetFirstElement(nullptr, 1, 1);
    for (; e; e = ds.GetNextElement(e, 1, 1))
        if (e->tag == tag) return e;
    return nullptr;
}

// Gives an empty string for a null data set, an absent element and an empty value alike, so
// callers cannot tell these apart. Trailing spaces and zero bytes are cut because DICOM pads
// values to an even length: "RGB " must compare equal to "RGB".
std::string Text(VDicomDS *ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = ds ? Top(*ds, parent, tag) : nullptr;
    // 0xFFFFFFFF marks an undefined length, not a size; using it would ask for a 4 GB string.
    if (!e || !e->length || e->length == 0xFFFFFFFFu) return "";
    std::string s(e->length, '\0');
    ds->GetBinaryValue(e, s.data(), e->length);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// The value counts when Top also finds the tag directly at this level; otherwise the fallback is
// returned.
long Number(VDicomDS *ds, _DICOMELEMENT *parent, uint32_t tag, long fallback) {
    int32_t v = 0;
    return ds && ds->FindGetValue(parent ? ds->GetChildElement(parent, 1) : nullptr, tag, &v, 0, 1, 2) &&
                   Top(*ds, parent, tag)
               ? v
               : fallback;
}

// A status warning when the request holds attributes this printer does not
// take (PS3.4 H.4.1.2.1.2 and the like: 0x0107, the rest is applied).
unsigned short Check(VDicomDS *data, const std::set<uint32_t> &known) {
    if (!data) return kSuccess;
    // Walks the top level and stops at the first unlisted tag. Group 0002 is file meta information
    // and does not count as a request attribute.
    for (_DICOMELEMENT *e = data->GetFirstElement(nullptr, 1, 1); e; e = data->GetNextElement(e, 1, 1))
        if ((e->tag >> 16) != 0x0002 && !known.count(e->tag)) return kAttributeListWarning;
    return kSuccess;
}

// With a parent the element becomes its child, without one it goes to the root. An insertion that
// fails is passed over and the element is simply absent from the answer.
void Set(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::string &value) {
    _DICOMELEMENT *e = ds.InsertElement(parent, parent ? 1 : 0, tag, 0, 0, 0);
    if (e) ds.SetStringValue(e, value.c_str(), 1);
}

// The state of one association. A client creates a film session, then film boxes, whose answer
// names the image boxes; it fills those by N-SET and prints by N-ACTION. Instances are found again
// by the UIDs handed out in the create answers, and nothing here is shared with other sessions
// except the totals.
class Session : public VDicomNet {
public:
    explicit Session(Totals &t) : totals(t) {}
    Totals &totals;
    // Empty while there is no film session; CreateFilmBox refuses in that state.
    std::string filmSession;
    std::map<std::string, FilmBox> filmBoxes;
    // Creation order, which the map loses because it sorts by UID. Each UID in filmBoxes must also
    // be here: printing a session walks this list, and deleting a film box relies on finding it.
    std::vector<std::string> filmBoxOrder;
    // A key present means the image box exists and may be set; rows of 0 mean it is still blank.
    std::map<std::string, BoxImage> images;
    std::map<std::string, std::string> annotations;
    // Render passes pointers to these entries on to RenderFilm. They hold because map nodes do not
    // move and nothing is erased during the call.
    std::map<std::string, Lut> luts;
    std::map<std::string, std::string> imageLut;  // image box -> its own LUT
    // The empty key holds the label of the current film session until a job copies it. It is not a
    // job, which is why N-GET turns an empty UID away.
    std::map<std::string, std::string> jobs;      // print job -> film session label
    // Presentation context IDs are odd numbers from 1, so 0 can mean that the print job class was
    // not accepted.
    unsigned char printJobContext = 0;

    // Answers each proposed context separately, so a client may get the greyscale class and be
    // refused another in the same association.
    void OnReceiveAssociateRequest(VDicomAssociate *request) override {
        VDicomAssociate accept(0);
        accept.SetCalled(request->GetCalled());
        accept.SetCalling(request->GetCalling());
        accept.SetMaxLength(1, kMaxPduLength);
        accept.SetImplementClass(1, kImplementationClass);
        accept.SetImplementVersion(1, kImplementationVersion);
        for (uint32_t i = 0, n = request->GetPresentationCount(); i < n; ++i) {
            const unsigned char id = request->GetPresentation(i);
            const std::string abstract = request->GetAbstract(id) ? request->GetAbstract(id) : "";
            const bool known = abstract == kGreyMeta || abstract == kColourMeta || abstract == kAnnotationClass ||
                               abstract == kLutClass || abstract == kPrintJobClass;
            const char *chosen = nullptr;
            // The first little endian syntax in the client's order wins. An unknown class skips
            // the loop and leaves chosen null.
            for (uint32_t k = 0; known && !chosen && request->GetTransfer(id, k); ++k) {
                const std::string ts = request->GetTransfer(id, k);
                if (ts == kImplicitLittle || ts == kExplicitLittle) chosen = request->GetTransfer(id, k);
            }
            // Result codes of the association answer: 0 accepts, 3 refuses the abstract syntax, 4
            // refuses the transfer syntaxes. A known class offered with big endian alone gets 4.
            accept.AddPresentation(id, known ? (chosen ? 0 : 4) : 3, abstract.c_str());
            // A refused context still needs a transfer syntax item in the answer; its value has no
            // meaning there.
            accept.AddTransfer(id, chosen ? chosen : kImplicitLittle);
            // The event report is sent without a request whose context could be reused, so its
            // context is remembered now.
            if (chosen && abstract == kPrintJobClass) printJobContext = id;
        }
        SendAssociateAccept(&accept);
    }
    void OnReceiveReleaseRequest() override { SendReleaseResponse(); }
    void OnReceiveAbort(unsigned char, unsigned char) override { Close(); }

    // Both meta classes share the film box class, so the context a request came in on is what
    // tells colour from greyscale.
    bool ColourContext(unsigned char pc) {
        VDicomAssociate *a = GetAssociate();
        const char *abstract = a ? a->GetAbstract(pc) : nullptr;
        return abstract && !std::strcmp(abstract, kColourMeta);
    }

    void OnReceiveNCreateRequest(unsigned char pc, unsigned short id, const char *cls, const char *,
                                 VDicomDS *data) override {
        const std::string c = cls;
        // The printer picks the UID itself; an instance UID proposed by the client is ignored, and
        // the client learns the real one from the response.
        const std::string uid = pstate::NewUid();
        if (c == kFilmSessionClass) {
            const unsigned short status =
                Check(data, {0x20000010u, 0x20000020u, 0x20000030u, 0x20000040u, 0x20000050u, 0x20000060u, 0x21000160u});
            // A new film session replaces the previous one together with its film boxes. LUTs
            // stay, since they are created independently of a session.
            filmSession = uid;
            filmBoxes.clear();
            filmBoxOrder.clear();
            jobs[""] = Text(data, nullptr, 0x20000050u);
            SendNCreateResponse(pc, id, cls, uid.c_str(), status, nullptr);
        } else if (c == kFilmBoxClass) {
            CreateFilmBox(pc, id, uid, data);
        } else if (c == kLutClass) {
            Lut lut;
            lut.shape = Text(data, nullptr, 0x20500020u);
            if (_DICOMELEMENT *sq = data ? Top(*data, nullptr, 0x20500010u) : nullptr) {
                _DICOMELEMENT *item = data->GetChildElement(sq, 1);
                uint32_t descriptor[3] = {};
                _DICOMELEMENT *d = item ? Top(*data, item, 0x00283002u) : nullptr;
                _DICOMELEMENT *t = item ? Top(*data, item, 0x00283006u) : nullptr;
                // The descriptor is three 16-bit values: entry count, first mapped value, bits per
                // entry. If it has another length or the data is absent, the table stays empty and
                // the request can then pass on its shape alone.
                if (d && d->length == 6 && t) {
                    unsigned short raw[3];
                    data->GetBinaryValue(d, raw, 6);
                    for (int k = 0; k < 3; ++k) descriptor[k] = raw[k];
                    lut.first = descriptor[1];
                    // GreyOut divides by 2^bits - 1, so 0 bits would mean a division by zero.
                    lut.bits = descriptor[2] ? descriptor[2] : 16;
                    // The size comes from the data, two bytes an entry: 8192 bytes give 4096
                    // entries. An odd last byte is dropped here and in the read below, so the copy
                    // fits the table.
                    lut.table.resize(t->length / 2);
                    data->GetBinaryValue(t, lut.table.data(), t->length / 2 * 2);
                }
            }
            // One of shape and table is enough. When both are given, GreyOut uses the table.
            if (lut.shape.empty() && lut.table.empty()) {
                SendNCreateResponse(pc, id, cls, nullptr, kMissingAttribute, nullptr);
                return;
            }
            if (!lut.shape.empty() && lut.shape != "IDENTITY" && lut.shape != "LIN OD" && lut.shape != "INVERSE") {
                SendNCreateResponse(pc, id, cls, nullptr, kInvalidValue, nullptr);
                return;
            }
            // Stored after both checks, so a refused LUT leaves no entry that a film box could
            // refer to.
            luts[uid] = lut;
            SendNCreateResponse(pc, id, cls, uid.c_str(), Check(data, {0x20500010u, 0x20500020u}), nullptr);
        } else {
            SendNCreateResponse(pc, id, cls, nullptr, kNoSuchClass, nullptr);
        }
    }

    // Refusals come before anything is stored, so a failed request changes no state. On success
    // the answer lists the new image boxes, and annotation boxes if asked for, because their UIDs
    // are what the client needs for its N-SETs.
    void CreateFilmBox(unsigned char pc, unsigned short id, const std::string &uid, VDicomDS *data) {
        FilmBox box;
        box.format = Text(data, nullptr, 0x20100010u);
        box.filmSize = Text(data, nullptr, 0x20100050u);
        box.orientation = Text(data, nullptr, 0x20100040u);
        if (_DICOMELEMENT *sq = data ? Top(*data, nullptr, 0x20500500u) : nullptr)
            box.lut = Text(data, data->GetChildElement(sq, 1), 0x00081155u);
        // Just the number of cells matters here and it depends on the format alone, so 100 by 100
        // is an arbitrary size. STANDARD\2,3 gives 6; a format LayoutCells cannot read gives 0 and
        // is refused below.
        const size_t cells = print::LayoutCells(box.format, 100, 100).size();
        unsigned short status = kSuccess;
        // The order decides which status is reported: a missing session first, then a missing
        // format, then a format or LUT reference that cannot be used. Having no LUT reference is
        // fine.
        if (filmSession.empty()) status = kProcessingFailure;
        else if (box.format.empty()) status = kMissingAttribute;
        else if (cells == 0 || (!box.lut.empty() && !luts.count(box.lut))) status = kInvalidValue;
        if (status) {
            SendNCreateResponse(pc, id, kFilmBoxClass, nullptr, status, nullptr);
            return;
        }
        // Runs after the refusal test above, which treats a non-zero status as failure. The
        // warning 0x0107 must still create the film box.
        status = Check(data, {0x20100010u, 0x20100030u, 0x20100040u, 0x20100050u, 0x20100060u, 0x20100080u,
                              0x20100100u, 0x20100110u, 0x20100120u, 0x20100130u, 0x20100140u, 0x20100150u,
                              0x2010015Eu, 0x20100160u, 0x20100500u, 0x20200050u, 0x20500500u});
        VDicomDS answer;
        Set(answer, nullptr, 0x20100010u, box.format);
        const char *boxClass = ColourContext(pc) ? kColourBoxClass : kGreyBoxClass;
        _DICOMELEMENT *sq = answer.InsertElement(nullptr, 0, 0x20100510u, DICOM_VR_CODE('S', 'Q'), 1, 0);
        // Image box i belongs to cell i. Render and RenderFilm pair them by this index, so the
        // order must not change.
        for (size_t i = 0; i < cells; ++i) {
            const std::string imageBox = pstate::NewUid();
            box.imageBoxes.push_back(imageBox);
            // The blank entry makes the UID known to N-SET and renders as an empty cell until an
            // image arrives.
            images[imageBox] = BoxImage{};
            _DICOMELEMENT *item = answer.InsertElement(sq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
            Set(answer, item, 0x00081150u, boxClass);
            Set(answer, item, 0x00081155u, imageBox);
        }
        // A non-empty annotation format of whatever name yields the same four boxes.
        if (!Text(data, nullptr, 0x20100030u).empty()) {
            _DICOMELEMENT *annotations = answer.InsertElement(nullptr, 0, 0x20100520u, DICOM_VR_CODE('S', 'Q'), 1, 0);
            for (unsigned a = 0; a < kAnnotationBoxes; ++a) {
                const std::string annotationBox = pstate::NewUid();
                box.annotationBoxes.push_back(annotationBox);
                _DICOMELEMENT *item = answer.InsertElement(annotations, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
                Set(answer, item, 0x00081150u, kAnnotationClass);
                Set(answer, item, 0x00081155u, annotationBox);
            }
        }
        // Copies the box, so both UID lists must be complete by now.
        filmBoxes[uid] = box;
        filmBoxOrder.push_back(uid);
        SendNCreateResponse(pc, id, kFilmBoxClass, uid.c_str(), status, &answer);
    }

    // The image of a Basic Grayscale or Color Image Sequence item
    // (PS3.4 H.4.3.1, H.4.3.2).
    unsigned short TakeImage(VDicomDS &data, _DICOMELEMENT *item, bool colour, BoxImage &out) {
        // Absent numbers read as 0 and so fail the checks below: missing rows or columns give
        // 0x0121, missing samples or stored bits give 0x0106. On failure out may be half filled;
        // the caller must then discard it.
        const long rows = Number(&data, item, 0x00280010u, 0), columns = Number(&data, item, 0x00280011u, 0);
        const long samples = Number(&data, item, 0x00280002u, 0), allocated = Number(&data, item, 0x00280100u, 0);
        const long stored = Number(&data, item, 0x00280101u, 0);
        const std::string photometric = Text(&data, item, 0x00280004u);
        _DICOMELEMENT *pixels = Top(data, item, 0x7FE00010u);
        if (rows <= 0 || columns <= 0 || !pixels) return kMissingAttributeValue;
        // Widened before multiplying, as 50000 by 50000 pixels is 2.5 billion and overflows a
        // 32-bit int.
        const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
        out.rows = static_cast<uint32_t>(rows);
        out.columns = static_cast<uint32_t>(columns);
        std::vector<uint8_t> bytes(pixels->length);
        if (pixels->length) data.GetBinaryValue(pixels, bytes.data(), pixels->length);
        if (colour) {
            // The size test keeps the copy loop inside the buffer. Extra bytes, such as the
            // padding of an odd length, are accepted.
            if (samples != 3 || allocated != 8 || photometric != "RGB" || bytes.size() < count * 3) return kInvalidValue;
            // With planar data the three colours lie one after the other. For 4 pixels, green of
            // pixel 1 is byte 1 * 4 + 1 = 5, against 3 * 1 + 1 = 4 when interleaved. The output is
            // interleaved in both cases, as RenderFilm reads it.
            const bool planar = Number(&data, item, 0x00280006u, 0) == 1;
            out.colour = true;
            out.rgb.resize(count * 3);
            for (size_t i = 0; i < count; ++i)
                for (int s = 0; s < 3; ++s) out.rgb[3 * i + s] = planar ? bytes[s * count + i] : bytes[3 * i + s];
            return kSuccess;
        }
        if (samples != 1 || (stored != 8 && stored != 12) || (photometric != "MONOCHROME1" && photometric != "MONOCHROME2"))
            return kInvalidValue;
        const size_t unit = allocated == 8 ? 1 : 2;
        if (bytes.size() < count * unit) return kInvalidValue;
        // GreyOut takes the full range from this: 255 for 8 bits, 4095 for 12.
        out.bits = static_cast<uint32_t>(stored);
        out.monochrome1 = photometric == "MONOCHROME1";
        out.grey.resize(count);
        // Two-byte values are put together low byte first, since the accepted transfer syntaxes
        // are little endian. The mask drops what lies above the stored bits: bytes 34 12 (hex)
        // make 0x1234, which becomes 0x234 at 12 bits. That keeps GreyOut's input within its
        // range.
        for (size_t i = 0; i < count; ++i)
            out.grey[i] = static_cast<uint16_t>(unit == 1 ? bytes[i] : (bytes[2 * i] | bytes[2 * i + 1] << 8)) &
                          static_cast<uint16_t>((1u << stored) - 1);
        return kSuccess;
    }

    // The class selects the branch, and the single response at the end reports its status. An
    // unknown image box is the one case answered early.
    void OnReceiveNSetRequest(unsigned char pc, unsigned short id, const char *cls, const char *inst,
                              VDicomDS *data) override {
        const std::string c = cls, uid = inst;
        unsigned short status = kSuccess;
        if (c == kGreyBoxClass || c == kColourBoxClass) {
            auto found = images.find(uid);
            if (found == images.end()) return (void)SendNSetResponse(pc, id, cls, inst, kNoSuchInstance, nullptr);
            const bool colour = c == kColourBoxClass;
            // Built aside and moved in as a whole further down, so a refused N-SET leaves the
            // box's earlier image in place. An accepted one replaces the whole content, polarity
            // included.
            BoxImage image;
            image.reverse = Text(data, nullptr, 0x20200020u) == "REVERSE";
            // The sequence tag follows the class: 0x20200111 for colour, 0x20200110 for greyscale.
            if (_DICOMELEMENT *sq = data ? Top(*data, nullptr, colour ? 0x20200111u : 0x20200110u) : nullptr) {
                if (_DICOMELEMENT *item = data->GetChildElement(sq, 1)) status = TakeImage(*data, item, colour, image);
            }
            if (_DICOMELEMENT *sq = data ? Top(*data, nullptr, 0x20500500u) : nullptr) {
                const std::string lut = Text(data, data->GetChildElement(sq, 1), 0x00081155u);
                if (!luts.count(lut)) status = kInvalidValue;
                else imageLut[uid] = lut;
            }
            if (status == kSuccess) {
                found->second = image;
                // Warnings are worked out after the image is stored; doing it earlier would make a
                // harmless extra attribute block the image.
                status = Check(data, {0x20200010u, 0x20200020u, 0x20100060u, 0x20100080u, 0x20100120u, 0x20100130u,
                                      0x20100150u, 0x20200030u, 0x20200040u, 0x20200110u, 0x20200111u, 0x20500500u});
            }
        } else if (c == kAnnotationClass) {
            // Kept by UID until Render collects the texts of the film box.
            annotations[uid] = Text(data, nullptr, 0x20300020u);
            status = Check(data, {0x20300010u, 0x20300020u});
        } else if (c == kFilmSessionClass) {
            status = uid == filmSession ? kSuccess : kNoSuchInstance;
        } else if (c == kFilmBoxClass) {
            // The LUT reference is all that is taken over. The layout stays the one the image
            // boxes were handed out for.
            status = filmBoxes.count(uid) ? kSuccess : kNoSuchInstance;
            if (!status && data)
                if (_DICOMELEMENT *sq = Top(*data, nullptr, 0x20500500u))
                    filmBoxes[uid].lut = Text(data, data->GetChildElement(sq, 1), 0x00081155u);
        } else {
            status = kNoSuchClass;
        }
        SendNSetResponse(pc, id, cls, inst, status, nullptr);
    }

    // Returns true when the PNG was written and at least one box held an image. A film with blank
    // boxes is still written, but returns false.
    bool Render(const FilmBox &box, std::string *path) {
        print::Film film;
        film.format = box.format;
        film.filmSize = box.filmSize;
        film.orientation = box.orientation;
        film.lut = luts.count(box.lut) ? &luts[box.lut] : nullptr;
        bool any = false;
        for (const std::string &imageBox : box.imageBoxes) {
            BoxImage &image = images[imageBox];
            // Resolved anew for each print: if the box's LUT has been deleted since, the pointer
            // is null and RenderFilm falls back to the film's LUT.
            image.lut = imageLut.count(imageBox) && luts.count(imageLut[imageBox]) ? &luts[imageLut[imageBox]] : nullptr;
            any = any || image.rows;
            // A blank box adds a null so that later images keep their cell index.
            film.images.push_back(image.rows ? &image : nullptr);
        }
        // A box whose text was not set yields an empty string, which keeps index and position in
        // step.
        for (const std::string &a : box.annotationBoxes) film.annotations.push_back(annotations[a]);
        *path = totals.out + "/film_" + std::to_string(++totals.films) + ".png";
        std::string error;
        if (!print::RenderFilm(film, *path, &error)) {
            std::fprintf(stderr, "vdicom printscp: %s\n", error.c_str());
            return false;
        }
        std::printf("printed %s\n", path->c_str());
        // Flushed so that a program reading the output through a pipe sees the path at once.
        std::fflush(stdout);
        return any;
    }

    // Prints one film box, or the whole session in creation order. Rendering happens inside this
    // call, so the job is already finished when its UID reaches the client.
    void OnReceiveNActionRequest(unsigned char pc, unsigned short id, const char *cls, const char *inst,
                                 unsigned short action, VDicomDS *) override {
        const std::string c = cls, uid = inst;
        std::vector<std::string> boxes;
        if (c == kFilmBoxClass && filmBoxes.count(uid)) boxes.push_back(uid);
        else if (c == kFilmSessionClass && uid == filmSession) boxes = filmBoxOrder;
        else return (void)SendNActionResponse(pc, id, cls, inst, kNoSuchInstance, action, nullptr);
        unsigned short status = boxes.empty() ? 0xC600 : kSuccess;  // a session without film boxes
        // One film without images turns the status into the warning 0xB603, but the remaining
        // films are still rendered.
        for (const std::string &b : boxes) {
            std::string path;
            if (!Render(filmBoxes[b], &path) && status == kSuccess) status = kEmptyPage;
        }
        const std::string job = pstate::NewUid();
        VDicomDS answer;
        if (status == kSuccess || status == kEmptyPage) {
            _DICOMELEMENT *sq = answer.InsertElement(nullptr, 0, 0x21000500u, DICOM_VR_CODE('S', 'Q'), 1, 0);
            _DICOMELEMENT *item = answer.InsertElement(sq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
            Set(answer, item, 0x00081150u, kPrintJobClass);
            Set(answer, item, 0x00081155u, job);
            // The job keeps its own copy of the label, as the next film session overwrites the one
            // under the empty key.
            jobs[job] = jobs[""];
        }
        // Goes out before the event report, so that the client has the job's UID when the report
        // refers to it.
        SendNActionResponse(pc, id, cls, inst, status, action, status == kSuccess || status == kEmptyPage ? &answer : nullptr);
        if (status != kSuccess && status != kEmptyPage) return;
        // PS3.4 H.4.5.2.1: the job's progress, when the user took the class.
        if (printJobContext) {
            VDicomDS report;
            Set(report, nullptr, 0x21000030u, "NORMAL");
            // A print job ID may have at most 16 characters, so the tail of the UID is used. The
            // UID must be at least that long, or substr throws.
            Set(report, nullptr, 0x21000010u, job.substr(job.size() - 16));
            if (!jobs[job].empty()) Set(report, nullptr, 0x20000050u, jobs[job]);
            Set(report, nullptr, 0x21100030u, totals.title);
            // Event type 3 is "done". The message ID is derived from the film count: 0x8003 after
            // the third film.
            SendNReportRequest(printJobContext, static_cast<unsigned short>(0x8000 + totals.films), kPrintJobClass,
                               job.c_str(), 3, &report);
        }
    }

    // The job is finished before the report goes out, so nothing waits for this answer.
    void OnReceiveNReportResponse(unsigned char, unsigned short, const char *, const char *, unsigned short,
                                  unsigned short, VDicomDS *) override {}

    void OnReceiveNDeleteRequest(unsigned char pc, unsigned short id, const char *cls, const char *inst) override {
        const std::string c = cls, uid = inst;
        bool found = false;
        if (c == kFilmSessionClass && uid == filmSession) {
            found = true;
            filmSession.clear();
            filmBoxes.clear();
            filmBoxOrder.clear();
        } else if (c == kFilmBoxClass && filmBoxes.count(uid)) {
            found = true;
            // The image boxes go with their film box, and a later N-SET to one gets 0x0112. This
            // must precede the erase below, which destroys the list being walked.
            for (const std::string &b : filmBoxes[uid].imageBoxes) images.erase(b);
            filmBoxes.erase(uid);
            // Relies on the UID being in the list, since erasing at end() is undefined.
            filmBoxOrder.erase(std::find(filmBoxOrder.begin(), filmBoxOrder.end(), uid));
        } else if (c == kLutClass && luts.count(uid)) {
            found = true;
            // Film and image boxes may still name this UID; Render checks for that.
            luts.erase(uid);
        }
        SendNDeleteResponse(pc, id, cls, inst, found ? kSuccess : kNoSuchInstance);
    }

    void OnReceiveNGetRequest(unsigned char pc, unsigned short id, const char *cls, const char *inst,
                              uint32_t *attributes, unsigned short count) override {
        const std::string c = cls, uid = inst;
        VDicomDS answer;
        std::vector<std::pair<uint32_t, std::string>> values;
        if (c == kPrinterClass && uid == kPrinterInstance) {
            values = {{0x21100010u, "NORMAL"},     {0x21100020u, "NORMAL"},       {0x21100030u, totals.title},
                      {0x00080070u, "vdicom"},      {0x00081090u, "printscp"},     {0x00181020u, "1"}};
        } else if (c == kPrintJobClass && jobs.count(uid) && !uid.empty()) {
            // Known jobs can be reported as done because N-ACTION renders before it registers
            // them.
            values = {{0x21000020u, "DONE"}, {0x21000030u, "NORMAL"}, {0x20000020u, "MED"}, {0x21100030u, totals.title}};
        } else {
            SendNGetResponse(pc, id, cls, inst, kNoSuchInstance, nullptr);
            return;
        }
        for (const auto &v : values) {
            // Without an attribute list the client gets all values. Requested tags that are not
            // held here are left out of the answer and the status stays success.
            bool asked = count == 0 || !attributes;
            for (unsigned short k = 0; !asked && k < count; ++k) asked = attributes[k] == v.first;
            if (asked) Set(answer, nullptr, v.first, v.second);
        }
        SendNGetResponse(pc, id, cls, inst, kSuccess, &answer);
    }
};

// Owns the sessions. Each accepted connection gets its own Session, which has to stay alive until
// its association has closed.
class Listener : public VDicomNet {
public:
    explicit Listener(Totals &t) : totals(t) {}
    Totals &totals;
    std::vector<std::unique_ptr<Session>> sessions;
    void OnAccept(int error) override {
        if (error) return;
        auto session = std::make_unique<Session>(totals);
        // If Accept fails, the session is not stored and is freed on return.
        if (Accept(session.get()) == 0) sessions.push_back(std::move(session));
    }
    // Run calls this after PumpEvents has returned, outside the session callbacks.
    void Reap() { totals.ended += ReapClosed(sessions); }
};

int Run(int argc, char **argv) {
    Totals totals;
    const char *port = nullptr, *host = nullptr;
    unsigned long maxAssociations = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value must not be the last argument; this keeps each ++i below
        // inside argv.
        if ((a == "--aet" || a == "--out" || a == "--host" || a == "--max-associations") && i + 1 == argc)
            return UsageError(kPrintScp, ("missing value of " + a).c_str());
        if (a == "--aet") totals.title = argv[++i];
        else if (a == "--out") totals.out = argv[++i];
        else if (a == "--host") host = argv[++i];
        else if (a == "--max-associations") {
            char *end = nullptr;
            maxAssociations = std::strtoul(argv[++i], &end, 10);
            if (*end) return UsageError(kPrintScp, "--max-associations takes a number");
        } else if (!port) port = argv[i];
        else return UsageError(kPrintScp, "too many arguments");
    }
    unsigned int portNumber = 0;
    if (!port || !ParsePort(port, &portNumber, true)) return UsageError(kPrintScp, "PORT expected");
    struct stat st;
    // Checked before listening, so that a wrong folder shows at the start and not at a client's
    // first print.
    if (totals.out.empty() || stat(totals.out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return UsageError(kPrintScp, "--out DIR must name a folder");
    if (VDicomNet::StartUp() != 0) return 1;
    // Declared after totals and so destroyed first; the listener and sessions keep references to
    // it.
    Listener listener(totals);
    if (!ListenAndAnnounce(listener, "printscp", host, portNumber)) return 1;
    // 0 means no limit. Associations count once they have ended, so the last one is served to its
    // end before the loop stops.
    while (maxAssociations == 0 || totals.ended < maxAssociations) {
        VDicomNet::PumpEvents(500);
        listener.Reap();
    }
    std::printf("%u films printed, %u associations\n", totals.films, totals.ended);
    return 0;
}

}  // namespace

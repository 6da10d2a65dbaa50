// vdicom import IMAGE... OUT.dcm: pictures as a Secondary Capture instance
// (PS3.3 A.8): one picture as a Secondary Capture Image, several of one
// size as a Multi-frame Grayscale Byte, Grayscale Word or True Color SC
// Image. PNG and PNM pictures become native pixel data; baseline and
// extended JPEG files are taken as they are, one fragment per frame.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "command.h"
#include "common/loaded_file.h"
#include "common/messages.h"
#include "common/net_tool.h"
#include "common/new_uid.h"
#include "common/store_file.h"
#include "common/syntax_change.h"
#include "common/ts_names.h"
#include "common/verbosity.h"
#include "image/picture_files.h"
#include "image/png_file.h"
#include "vdicom/dataset.h"

namespace {

// Declared ahead because kImport points to Run, while Run passes kImport to UsageError.
int Run(int argc, char **argv);
const tool::Command kImport{
    "import",
    "IMAGE... OUT.dcm [--ts NAME|UID] [--patient-name PN] [--patient-id ID] [-v]",
    "PNG, PNM (P5, P6; 8 or 16 bits) or JPEG pictures as a Secondary Capture instance with new study, series "
    "and instance UIDs: one picture as a Secondary Capture Image, several of one size and kind as a "
    "Multi-frame Grayscale Byte, Grayscale Word or True Color SC Image. Grey pictures become MONOCHROME2 "
    "with a window showing them as they were, colour ones RGB; an alpha channel is dropped. A baseline "
    "(or extended) JPEG file is stored as it is, one fragment per frame, under JPEG baseline (extended), "
    "YBR_FULL_422 for subsampled colour. --ts converts the result (implicit, explicit, big-endian, deflate, "
    "rle, jpeg-baseline, jpeg-extended, jpeg-lossless, jpeg-lossless-sv1, j2k-lossless, j2k, "
    "jpegls-lossless, jpegls-near, or a UID); the patient fields stay empty "
    "(type 2) unless given. OUT is written only once complete",
    Run, "--ts= --patient-name= --patient-id="};

constexpr uint32_t kPixelData = 0x7FE00010u;
// The tag of the items inside encapsulated Pixel Data: the offset table and each fragment are one
// such item.
constexpr uint32_t kItem = 0xFFFEE000u;
// PS3.5 A.4: a value (and so every frame's pixel data) is below 2^32 - 1.
constexpr uint64_t kMaxValueBytes = 0xFFFFFFFEull;

// The SOP class of a single picture, whatever its depth or colour. The three below are chosen only
// for two or more pictures.
constexpr const char *kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char *kGreyByteSC = "1.2.840.10008.5.1.4.1.1.7.2";
constexpr const char *kGreyWordSC = "1.2.840.10008.5.1.4.1.1.7.3";
constexpr const char *kTrueColorSC = "1.2.840.10008.5.1.4.1.1.7.4";

// One input picture: native samples, or a JPEG stream and its header.
struct Input {
    // Borrowed from the command line, not copied.
    const char *path = nullptr;
    // Decides which half of the struct is filled: stream and header if true, picture and maxValue
    // if false. The other half keeps its defaults, so test this before reading either.
    bool jpeg = false;
    tool::Picture picture;
    uint32_t maxValue = 0;  // the largest sample value the format allows
    // The whole file byte for byte. Run appends a zero to an odd-sized one just before storing it
    // as a fragment.
    std::vector<uint8_t> stream;
    tool::JpegHeader header;
};

// Builds the wording for messages, such as "512 x 512 grey, 8-bit" or "640 x 480 JPEG, 3
// components of 8 bits".
std::string Describe(const Input &in) {
    const uint32_t w = in.jpeg ? in.header.columns : in.picture.width;
    const uint32_t h = in.jpeg ? in.header.rows : in.picture.height;
    std::string kind;
    if (in.jpeg)
        kind = "JPEG, " + std::to_string(in.header.components) +
               (in.header.components == 1 ? " component of " : " components of ") +
               std::to_string(in.header.precision) + " bits";
    else
        kind = std::string(in.picture.channels == 3 ? "colour" : "grey") + ", " + std::to_string(in.picture.depth) +
               "-bit";
    return std::to_string(w) + " x " + std::to_string(h) + " " + kind;
}

// Two pictures may share an instance only if one set of image attributes describes both, since Run
// takes size, samples, depth and photometric interpretation from the first input. For JPEG the
// process must match too, because it selects the one transfer syntax. The maximum value of native
// pictures is not compared: Run uses the largest.
bool SameKind(const Input &a, const Input &b) {
    if (a.jpeg != b.jpeg) return false;
    if (a.jpeg)
        return a.header.rows == b.header.rows && a.header.columns == b.header.columns &&
               a.header.components == b.header.components && a.header.precision == b.header.precision &&
               a.header.photometric == b.header.photometric && a.header.process == b.header.process;
    return a.picture.width == b.picture.width && a.picture.height == b.picture.height &&
           a.picture.channels == b.picture.channels && a.picture.depth == b.picture.depth;
}

// Recognises the format by the first bytes, not by the file name, and fills the matching half of
// in. On false, error holds the reason and Run gives up the whole import, so a partly filled Input
// is not used.
bool ReadInput(const char *path, Input *in, std::string &error) {
    in->path = path;
    unsigned char magic[8] = {};
    // Opened only to read the signature. The readers below get the path and open the file
    // themselves.
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The count is checked as well as the bytes, so a file shorter than the signature cannot match
    // on what was not read.
    if (got == 8 && !std::memcmp(magic, kPng, 8)) {
        bool droppedAlpha = false;
        if (!tool::ReadPng(path, in->picture, &droppedAlpha, kMaxValueBytes, error)) return false;
        // A PNG has no maximum value of its own as a PNM has, so the full range of the sample
        // depth stands in for it.
        in->maxValue = in->picture.depth == 16 ? 65535 : 255;
        if (droppedAlpha && !tool::Quiet())
            std::fprintf(stderr, "vdicom import: %s: the transparency (alpha channel) is dropped\n", path);
        return true;
    }
    // The reader sets maxValue from the file: a 16-bit PGM may declare 4095, and Run then derives
    // 12 stored bits from it.
    if (got >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6'))
        return tool::ReadPnm(path, in->picture, &in->maxValue, kMaxValueBytes, error);
    if (got >= 2 && magic[0] == 0xFF && magic[1] == 0xD8) {
        in->jpeg = true;
        // The limit is one below the largest value so that the padding byte still fits: a stream
        // of 0xFFFFFFFD bytes grows to 0xFFFFFFFE.
        if (!tool::ReadWholeFile(path, &in->stream, kMaxValueBytes - 1, error) ||
            !tool::ReadJpegHeader(in->stream, &in->header, error))
            return false;
        // PS3.5 A.4.1: JPEG baseline is process 1 (SOF0), extended 2 and 4
        // (SOF1); the others would need decoding and encoding again.
        if (in->header.process > 1 || (in->header.process == 0 && in->header.precision != 8) ||
            (in->header.precision != 8 && in->header.precision != 12)) {
            static const char *const kProcess[] = {"baseline",     "extended",     "progressive", "lossless",
                                                   "",             "differential", "differential progressive",
                                                   "differential lossless"};
            // Masking keeps the index inside the eight names. The entry without a name, index 4,
            // is reported as "hierarchical".
            const int p = in->header.process & 7;
            error = std::string("a ") + (kProcess[p][0] ? kProcess[p] : "hierarchical") + " JPEG of " +
                    std::to_string(in->header.precision) +
                    " bits; only baseline (8 bits) and extended (8 or 12 bits) JPEG files are imported as they are";
            return false;
        }
        // ISO 10918-1 B.2.1: the stream ends with EOI; without it the file
        // was cut short, and the frame would be too.
        size_t end = in->stream.size();
        while (end > 2 && in->stream[end - 1] == 0) --end;
        // Zero bytes after the marker are tolerated: for a stream ending in FF D9 00 00, end moves
        // back by two and the test passes. Only end moves; the zeros stay in the stream and are
        // stored with it. Four bytes is the least that can hold both a start and an end marker.
        if (end < 4 || in->stream[end - 2] != 0xFF || in->stream[end - 1] != 0xD9) {
            error = "a JPEG file that does not end with the EOI marker (cut short?)";
            return false;
        }
        if (in->header.components == 3 && in->header.precision != 8) {
            error = "a 12-bit colour JPEG; DICOM's colour JPEG images have 8 bits";
            return false;
        }
        return true;
    }
    error = "neither a PNG, a binary PNM (P5, P6) nor a JPEG file";
    return false;
}

// Sets top-level elements of one data set and remembers failure. After a failure the setters do
// nothing, so Run can make a long series of calls and test ok() at the end instead of after each
// one. The data set is held by reference and must outlive the builder.
class Builder {
public:
    explicit Builder(VDicomDS &ds) : ds_(ds) {}
    bool ok() const { return ok_; }
    const std::string &failure() const { return failure_; }

    // Sets a text value, replacing the one an existing element has. An empty value still creates
    // the element, which is how the required but unknown attributes become present without a
    // value; on an element that already exists it leaves the old value alone.
    void Text(uint32_t tag, std::string value, unsigned short vr = 0) {
        if (!ok_) return;
        _DICOMELEMENT *e = Element(tag, vr);
        if (!e) return;
        if (value.empty()) return;
        // Values have even length. UIDs are padded with a NUL and other text with a space, chosen
        // by the VR the element really has, because callers mostly leave vr at 0. "OT" stays as it
        // is, while "1" becomes "1 ".
        if (value.size() & 1) value += e->vr == DICOM_VR_CODE('U', 'I') ? '\0' : ' ';
        if (!ds_.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size()))) Fail(tag);
    }
    void Short(uint32_t tag, unsigned value) {
        if (!ok_) return;
        // The setter takes signed shorts, but the element is unsigned (US). The cast keeps the 16
        // bits: 40000 passes through as a negative short and is stored with the same bits.
        const short v = static_cast<short>(value);
        _DICOMELEMENT *e = Element(tag, DICOM_VR_CODE('U', 'S'));
        if (e && !ds_.SetShortValue(e, &v, 1)) Fail(tag);
    }
    void Tags(uint32_t tag, uint32_t value) {
        if (!ok_) return;
        // An attribute tag is passed as one 32-bit number, group in the upper half; the cast to
        // signed leaves the bits unchanged.
        const int32_t v = static_cast<int32_t>(value);
        _DICOMELEMENT *e = Element(tag, DICOM_VR_CODE('A', 'T'));
        if (e && !ds_.SetLongValue(e, &v, 1)) Fail(tag);
    }
    // Finds the element or inserts it, so setting a tag twice changes one element rather than
    // adding a second. Run relies on this when it replaces the transfer syntax after a conversion.
    // Returns null after any failure, the current one or an earlier one.
    _DICOMELEMENT *Element(uint32_t tag, unsigned short vr, unsigned int sequence = 0) {
        if (!ok_) return nullptr;
        _DICOMELEMENT *e = ds_.FindFirstElement(nullptr, tag, 1);
        if (!e) e = ds_.InsertElement(nullptr, 0, tag, vr, sequence, 0);
        if (!e) Fail(tag);
        return e;
    }
    // Also called directly by Run when a step outside the builder fails, so that such failures end
    // in the same check.
    void Fail(uint32_t tag) {
        char text[64];
        std::snprintf(text, sizeof text, "cannot set (%04X,%04X)", unsigned(tag >> 16), unsigned(tag & 0xFFFF));
        failure_ = text;
        ok_ = false;
    }

private:
    VDicomDS &ds_;
    bool ok_ = true;
    std::string failure_;
};

// A value of a patient option: one value (PS3.5 6.4), at most 64
// characters (for a name: per component group, PS3.5 6.2 PN).
std::string OptionProblem(const char *name, const char *value, bool personName) {
    // An option that was not given is no problem; an empty string is the answer for "nothing
    // wrong".
    if (!value) return "";
    const std::string text = value;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F || c == '\\')
            return std::string("--") + name + ": a backslash or control character (one value only)";
    size_t start = 0;
    for (;;) {
        // A person name is measured group by group, split at "=": in "A=B" each part may be up to
        // 64 long. Other values are measured whole. A trailing "=" leaves an empty last group,
        // which passes.
        const size_t end = personName ? text.find('=', start) : std::string::npos;
        if ((end == std::string::npos ? text.size() : end) - start > 64)
            return std::string("--") + name + ": more than 64 characters" + (personName ? " in a component group" : "");
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

// Tells whether the character set must be declared. The cast matters where char is signed, since
// bytes from 0x80 up would otherwise compare as negative. Null counts as plain ASCII.
bool NonAscii(const char *text) {
    for (; text && *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return true;
    return false;
}

// Works in stages: parse and check the options, read all pictures and compare them with the first,
// derive the image attributes, build the data set in memory, convert it if --ts was given, then
// save. The file is saved last, so a failure before that leaves OUT untouched. Returns 2 through
// UsageError's path for a wrong command line, 1 for a failed import.
int Run(int argc, char **argv) {
    std::vector<const char *> files;
    const char *ts = nullptr, *patientName = nullptr, *patientId = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // see it again. Null means the command line ended.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (!std::strcmp(a, "--ts")) {
            if (!(ts = value())) return tool::UsageError(kImport, "--ts needs a transfer syntax");
        } else if (!std::strcmp(a, "--patient-name")) {
            if (!(patientName = value())) return tool::UsageError(kImport, "--patient-name needs a name");
        } else if (!std::strcmp(a, "--patient-id")) {
            if (!(patientId = value())) return tool::UsageError(kImport, "--patient-id needs an ID");
        } else if (!std::strcmp(a, "--")) {
            // Everything after "--" is a file name, even if it looks like an option.
            for (++i; i < argc; ++i) files.push_back(argv[i]);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() < 2) return tool::UsageError(kImport, "needs at least one IMAGE and OUT.dcm");
    // The last name is the output, and removing it leaves only the pictures in files.
    const char *out = files.back();
    files.pop_back();
    std::string syntax;
    // From here on an empty syntax means that no --ts was given, because an unknown name ends the
    // command here. The conversion below depends on that.
    if (ts && (syntax = tool::TransferSyntaxOfName(ts)).empty())
        return tool::UsageError(kImport, ("--ts " + std::string(ts) + ": not a transfer syntax name (" +
                                          tool::TransferSyntaxNameList() +
                                          ") nor a transfer syntax UID of the UID dictionary")
                                             .c_str());
    for (const std::string &problem :
         {OptionProblem("patient-name", patientName, true), OptionProblem("patient-id", patientId, false)})
        if (!problem.empty()) return tool::UsageError(kImport, problem.c_str());

    std::vector<Input> inputs(files.size());
    uint64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string error;
        if (!ReadInput(files[i], &inputs[i], error)) {
            std::fprintf(stderr, "vdicom import: %s: %s\n", files[i], error.c_str());
            return 1;
        }
        // Comparing with the first picture is enough: if each one equals the first in every
        // compared field, they all equal each other.
        if (i > 0 && !SameKind(inputs[0], inputs[i])) {
            std::fprintf(stderr,
                         "vdicom import: %s is %s, but %s is %s: the frames of one instance have one size and "
                         "kind (import them one by one)\n",
                         files[i], Describe(inputs[i]).c_str(), files[0], Describe(inputs[0]).c_str());
            return 1;
        }
        // Counts what the picture adds to Pixel Data: a JPEG stream plus the 8 bytes of its item's
        // tag and length, or the bare samples. The sum is 64 bits wide, so it can pass the 32-bit
        // limit and be caught by the next test.
        total += inputs[i].jpeg ? inputs[i].stream.size() + 8 : inputs[i].picture.samples.size();
        if (total > kMaxValueBytes) {
            std::fprintf(stderr, "vdicom import: the pictures hold more than one DICOM value can (4 GiB)\n");
            return 1;
        }
        tool::Note("import", "%s: %s", files[i], Describe(inputs[i]).c_str());
    }
    const Input &first = inputs[0];
    const bool multi = inputs.size() > 1;
    const bool jpeg = first.jpeg;
    const uint32_t rows = jpeg ? first.header.rows : first.picture.height;
    const uint32_t columns = jpeg ? first.header.columns : first.picture.width;
    const int samples = jpeg ? first.header.components : first.picture.channels;
    const int stored = jpeg ? first.header.precision : first.picture.depth;
    // Samples take whole bytes: 8-bit ones use 8 bits, while 12-bit JPEG and 16-bit native ones
    // use 16.
    const int allocated = stored > 8 ? 16 : 8;
    int bitsStored = stored;
    uint32_t maxValue = 0;
    if (!jpeg) {
        for (const Input &in : inputs) maxValue = std::max(maxValue, in.maxValue);
        // A 16-bit PGM of a smaller maximum value (4095: 12 bits) stores
        // only the bits it uses.
        if (allocated == 16) {
            bitsStored = 1;
            while (bitsStored < 16 && (maxValue >> bitsStored)) ++bitsStored;
            // A word image has at least 9 stored bits. The loop above finds the smallest width
            // that holds maxValue: 4095 shifted by 11 is still 1, shifted by 12 it is 0, so the
            // result is 12.
            if (bitsStored < 9) bitsStored = 9;
        }
    }
    const std::string photometric = jpeg ? first.header.photometric : samples == 3 ? "RGB" : "MONOCHROME2";
    const bool grey = samples == 1;
    // PS3.3 A.8.3 to A.8.5: the multi-frame classes hold 8-bit grey, 9 to
    // 16-bit grey, and 8-bit colour.
    const char *sopClass = kSecondaryCapture;
    if (multi) {
        // Only the multi-frame case is refused. A single 16-bit colour picture goes on as a plain
        // Secondary Capture Image.
        if (!grey && allocated != 8) {
            std::fprintf(stderr,
                         "vdicom import: several %d-bit colour pictures: a Multi-frame True Color SC Image holds "
                         "8-bit samples only (import them one by one)\n",
                         stored);
            return 1;
        }
        sopClass = !grey ? kTrueColorSC : allocated == 8 ? kGreyByteSC : kGreyWordSC;
    }

    std::time_t now = std::time(nullptr);
    std::tm local{};
    // One reading of the clock feeds every date and time element below, so they agree with each
    // other.
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    std::strftime(time, sizeof time, "%H%M%S", &local);
    // Every run makes its own study and series, so two imports for one patient are not joined.
    const std::string instanceUid = tool::NewUid(), studyUid = tool::NewUid(), seriesUid = tool::NewUid();

    VDicomDS ds;
    Builder b(ds);
    // The transfer syntax is written later, by whichever branch stores the pixels.
    if (!tool::PutFileMeta(ds, sopClass, instanceUid.c_str(), nullptr)) b.Fail(0x00020000);
    // Declares UTF-8, and only when a patient option needs it; otherwise the element is left out.
    if (NonAscii(patientName) || NonAscii(patientId)) b.Text(0x00080005, "ISO_IR 192");
    // SOP Common, General Study, Patient, General Series (PS3.3 C.12.1,
    // C.7.2.1, C.7.1.1, C.7.3.1).
    b.Text(0x00080008, "DERIVED\\SECONDARY");
    b.Text(0x00080012, date);
    b.Text(0x00080013, time);
    b.Text(0x00080016, sopClass);
    b.Text(0x00080018, instanceUid);
    b.Text(0x00080020, date);
    b.Text(0x00080023, date);
    b.Text(0x00080030, time);
    b.Text(0x00080033, time);
    // Empty on purpose: the element has to be present even though its value is not known.
    b.Text(0x00080050, "");
    b.Text(0x00080060, "OT");
    // SC Equipment (C.8.6.1): a workstation made the pictures.
    b.Text(0x00080064, "WSD");
    b.Text(0x00080070, "");
    b.Text(0x00080090, "");
    b.Text(0x00100010, patientName ? patientName : "");
    b.Text(0x00100020, patientId ? patientId : "");
    b.Text(0x00100030, "");
    b.Text(0x00100040, "");
    b.Text(0x00181012, date);
    b.Text(0x00181014, time);
    b.Text(0x00181016, "vdicom");
    b.Text(0x00181018, "vdicom import");
    b.Text(0x00181019, tool::kImplementationVersion);
    if (multi) {
        // C.8.6.3, C.8.6.4: the frames are pages of a document, numbered.
        std::string pages;
        // For three pictures the value is 1\2\3, one page number per frame, with backslashes
        // between the values.
        for (size_t i = 0; i < inputs.size(); ++i) pages += (i ? "\\" : "") + std::to_string(i + 1);
        b.Text(0x00182001, pages);
    }
    b.Text(0x0020000D, studyUid);
    b.Text(0x0020000E, seriesUid);
    b.Text(0x00200010, "");
    b.Text(0x00200011, "1");
    b.Text(0x00200013, "1");
    b.Text(0x00200020, "");
    b.Text(0x00200060, "");
    // Image Pixel (C.7.6.3).
    b.Short(0x00280002, static_cast<unsigned>(samples));
    b.Text(0x00280004, photometric);
    if (multi) {
        b.Text(0x00280008, std::to_string(inputs.size()));
        // Points at the page number vector set above: the frames advance by page, not by time.
        b.Tags(0x00280009, 0x00182001);
    }
    b.Short(0x00280010, rows);
    b.Short(0x00280011, columns);
    b.Short(0x00280100, static_cast<unsigned>(allocated));
    b.Short(0x00280101, static_cast<unsigned>(bitsStored));
    // High Bit is one less than Bits Stored, which puts the samples in the low bits: 12 stored
    // bits end at bit 11.
    b.Short(0x00280102, static_cast<unsigned>(bitsStored - 1));
    // Zero means unsigned samples.
    b.Short(0x00280103, 0);
    // Colour samples are stored pixel by pixel (R, G, B, R, G, B), not as planes. The element
    // belongs only to images with more than one sample per pixel.
    if (samples == 3) b.Short(0x00280006, 0);
    if (multi) b.Text(0x00280301, "NO");
    if (grey && !jpeg) {
        // The picture's grey values are what it showed: a window over the
        // whole range of its format shows them again unchanged (C.11.2.1.2).
        const double width = double(maxValue) + 1;
        char centre[32], widthText[32];
        // A maximum of 255 gives width 256 and centre 128; 4095 gives 4096 and 2048. Ten
        // significant digits keep 65536 written in full, where fewer would round it and switch to
        // an exponent.
        std::snprintf(centre, sizeof centre, "%.10g", width / 2);
        std::snprintf(widthText, sizeof widthText, "%.10g", width);
        b.Text(0x00281050, centre);
        b.Text(0x00281051, widthText);
    }
    if (multi && grey) {
        // C.8.6.3: multi-frame grey SC images carry their rescale, the
        // identity.
        b.Text(0x00281052, "0");
        b.Text(0x00281053, "1");
        b.Text(0x00281054, "US");
    }
    if (jpeg) {
        // C.7.6.1.1.5: the JPEG files were compressed lossily already.
        uint64_t compressed = 0;
        for (const Input &in : inputs) compressed += in.stream.size();
        // Computed in double so that large pictures times many frames cannot overflow an integer.
        // One 512 x 512 picture of three 8-bit samples is 786432 bytes; stored in 65536 bytes, its
        // ratio is written as 12.
        const double native = double(rows) * columns * samples * (allocated / 8) * double(inputs.size());
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.4g", compressed ? native / double(compressed) : 1.0);
        b.Text(0x00282110, "01");
        b.Text(0x00282112, ratio);
        b.Text(0x00282114, "ISO_10918_1");
    }
    if (multi && grey) b.Text(0x20500020, "IDENTITY");

    if (b.ok() && !jpeg) {
        // One value of every frame, 16-bit samples in the host's order as
        // SetBinaryValue takes them, padded to even length (PS3.5 7.1.1).
        std::vector<uint8_t> value;
        // For native pictures total is the exact number of sample bytes; the extra one is room for
        // the padding.
        value.reserve(static_cast<size_t>(total + 1));
        for (const Input &in : inputs) {
            const std::vector<uint8_t> &s = in.picture.samples;
            if (allocated == 8) {
                value.insert(value.end(), s.begin(), s.end());
            } else {
                for (size_t i = 0; i + 1 < s.size(); i += 2) {
                    // The picture keeps 16-bit samples high byte first. The pair 12 34 becomes the
                    // number 0x1234, and copying its memory gives 34 12 on a little-endian host
                    // and 12 34 on a big-endian one.
                    const uint16_t v = static_cast<uint16_t>(s[i] << 8 | s[i + 1]);
                    uint8_t host[2];
                    std::memcpy(host, &v, 2);
                    value.push_back(host[0]);
                    value.push_back(host[1]);
                }
            }
        }
        if (value.size() & 1) value.push_back(0);
        _DICOMELEMENT *pixels = b.Element(kPixelData, allocated == 8 ? DICOM_VR_CODE('O', 'B') : DICOM_VR_CODE('O', 'W'));
        if (pixels && !ds.SetBinaryValue(pixels, value.data(), static_cast<uint32_t>(value.size())))
            b.Fail(kPixelData);
        // Explicit VR Little Endian, the syntax of the native set before any conversion.
        b.Text(0x00020010, "1.2.840.10008.1.2.1");
    } else if (b.ok()) {
        // PS3.5 A.4: a Basic Offset Table, then one fragment per frame, each
        // the JPEG file's bytes padded to even length.
        b.Text(0x00020010, first.header.process == 0 ? "1.2.840.10008.1.2.4.50" : "1.2.840.10008.1.2.4.51");
        _DICOMELEMENT *pixels = b.Element(kPixelData, DICOM_VR_CODE('O', 'B'), 1);
        // Offsets of a multi-frame table in host order, as SetBinaryValue
        // takes them.
        std::vector<uint32_t> offsets;
        uint32_t offset = 0;
        for (const Input &in : inputs) {
            // Each offset is the distance from the first fragment's item tag to this one's. An
            // item adds its 8-byte header and its padded length: after a stream of 1001 bytes the
            // second offset is 8 + 1002 = 1010. The streams themselves are padded only in the loop
            // below, hence the rounding here.
            offsets.push_back(offset);
            offset += 8 + static_cast<uint32_t>(in.stream.size() + (in.stream.size() & 1));
        }
        // A single frame needs no offsets. The table item is inserted all the same, with an empty
        // value, because the first item is always read as the table.
        if (!multi) offsets.clear();
        _DICOMELEMENT *item = pixels ? ds.InsertElement(pixels, 1, kItem, 0, 0, DICOM_APPEND) : nullptr;
        if (!item || (!offsets.empty() && !ds.SetBinaryValue(item, offsets.data(), uint32_t(4 * offsets.size()))))
            b.Fail(kItem);
        for (Input &in : inputs) {
            // Stops at the first failure, including one from the table above; past this test
            // pixels is not null.
            if (!b.ok()) break;
            if (in.stream.size() & 1) in.stream.push_back(0);
            item = ds.InsertElement(pixels, 1, kItem, 0, 0, DICOM_APPEND);
            if (!item || !ds.SetBinaryValue(item, in.stream.data(), static_cast<uint32_t>(in.stream.size())))
                b.Fail(kItem);
        }
    }
    // The one check for all the setters above; a failure in any of them ends here before anything
    // is converted or written.
    if (!b.ok()) {
        std::fprintf(stderr, "vdicom import: %s\n", b.failure().c_str());
        return 1;
    }
    if (!syntax.empty()) {
        std::string why;
        // Converts the finished set in memory. On failure the command ends with the reason in why
        // and does not save.
        if (!tool::ChangeSyntax(ds, syntax, 0, &why)) {
            std::fprintf(stderr, "vdicom import: %s\n", why.c_str());
            return 1;
        }
        // The writer deflates a set that says it is deflated.
        if (syntax == tool::kDeflatedLittle) b.Text(0x00020010, syntax);
    }
    // The flags come from the requested syntax and must suit the transfer syntax element that the
    // set now carries.
    unsigned short flags = DICOM_DS_META_INFORMATION | tool::EncodingFlagsOf(syntax);
    if (!tool::SaveFile("import", &ds, out, flags)) return 1;
    tool::Note("import", "%s: %s, %zu frame%s, SOP Instance UID %s", out, sopClass, inputs.size(),
               inputs.size() == 1 ? "" : "s", instanceUid.c_str());
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kImport);

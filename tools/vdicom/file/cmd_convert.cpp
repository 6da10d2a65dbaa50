// vdicom convert IN OUT: re-encodes a file in another transfer syntax,
// uncompressed (or deflated) or compressed (RLE, JPEG, JPEG-LS, JPEG 2000),
// with or without group lengths and defined sequence lengths, as a Part 10
// file or a bare data set. OUT is replaced only once it is complete; "-" is
// standard input or output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command.h"
#include "common/loaded_file.h"
#include "common/new_uid.h"
#include "common/syntax_change.h"
#include "common/ts_names.h"
#include "common/verbosity.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"
#include "vdicom/image.h"

namespace {

// Re-encodes one file in memory and writes it out once at the end. Run turns the options into a
// Target, writer flags and encoder settings, loads IN, then changes the loaded data set step by
// step: compression, new UID, decompression, transfer syntax element, meta group. The order
// matters, since each step looks at what the earlier ones left, such as whether the pixel data is
// still encapsulated. A failing step returns 1 before SaveFile is reached, so OUT is not touched.
extern const tool::Command kConvert;

constexpr uint32_t kTransferSyntax = 0x00020010;
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr char kDeflated[] = "1.2.840.10008.1.2.1.99";

// Keep also serves as "nothing chosen": TargetOfName returns it for a name it does not know, and
// Run uses it for arguments that choose no encoding. Compressed says only that an encoder is
// needed; which one is in the compressed pointer of Run.
enum class Target { Keep, Implicit, Explicit, BigEndian, Deflate, Compressed };

// Here user is the input path that Run stores in the settings. The lines go to stderr because
// standard output may be carrying the converted file.
int Progress(uint32_t done, uint32_t total, void *user) {
    std::fprintf(stderr, "vdicom convert: %s: %u of %u frames\n", static_cast<const char *>(user), done, total);
    return 1;
}

bool ParseNumber(const char *text, double low, double high, double *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // The whole text must be a number, so "12x" fails at the x, and both limits are included.
    // Fractions pass: callers that need an integer check that themselves. On failure *out keeps
    // its old value.
    if (*end || v < low || v > high) return false;
    *out = v;
    return true;
}

std::string TransferSyntaxOf(VDicomDS &ds) {
    _DICOMELEMENT *ts = ds.FindFirstElement(nullptr, kTransferSyntax, 1);
    // A UID has at most 64 characters, so 256 leaves ample room for padding. The limit also turns
    // away an undefined length, which is 0xFFFFFFFF, before a buffer of that size is allocated.
    if (!ts || ts->length == 0 || ts->length > 256) return "";
    std::string uid(ts->length, '\0');
    if (!ds.GetBinaryValue(ts, uid.data(), ts->length)) return "";
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
    // Trailing padding is gone by now, so this drops leading spaces. For an empty string the
    // search finds nothing and substr starts at the end, which is valid and gives "".
    return uid.substr(uid.find_first_not_of(' ') == std::string::npos ? uid.size() : uid.find_first_not_of(' '));
}

// Fragments of compressed frames are kept as they are: such a set is
// written explicit VR little endian whatever is asked.
bool HasEncapsulatedPixels(VDicomDS &ds) {
    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
    // Native pixel data states its length; the undefined length marks a sequence of fragments.
    return pixels && pixels->length == DICOM_UNDEFINED_LENGTH;
}

bool SetText(VDicomDS &ds, uint32_t tag, unsigned short vr, std::string value, char pad) {
    // DICOM values have even length: the 19 characters of "1.2.840.10008.1.2.1" become 20 with one
    // pad character. The value is taken by copy so it can be padded here.
    if (value.size() & 1) value += pad;
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    // The VR is used only when the element has to be inserted; an existing element keeps its own.
    if (!e) e = ds.InsertElement(nullptr, 0, tag, vr, 0, 0);
    return e && ds.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size()));
}

// A bare input made into a Part 10 file gets the meta elements it can
// take from its own data set (PS3.10 7.1); false when one could not be set.
bool CompleteMeta(VDicomDS &ds) {
    // The version is the two bytes 00 01. The explicit length of 2 is needed because the first
    // byte is a NUL, which would otherwise end the string at once.
    if (!ds.FindFirstElement(nullptr, 0x00020001, 1) &&
        !SetText(ds, 0x00020001, DICOM_VR_CODE('O', 'B'), std::string("\0\1", 2), 0))
        return false;
    const uint32_t pairs[][2] = {{0x00020002, 0x00080016}, {0x00020003, 0x00080018}};
    for (const auto &pair : pairs) {
        // A meta element that already exists is left as it is, even if it differs from the data
        // set.
        if (ds.FindFirstElement(nullptr, pair[0], 1)) continue;
        _DICOMELEMENT *source = ds.FindFirstElement(nullptr, pair[1], 1);
        // With no source, or an empty one, the meta element stays absent and this still counts as
        // success. The undefined length is ruled out before it is used as a buffer size.
        if (!source || source->length == DICOM_UNDEFINED_LENGTH || source->length == 0) continue;
        std::string value(source->length, '\0');
        if (ds.GetBinaryValue(source, value.data(), source->length) &&
            !SetText(ds, pair[0], DICOM_VR_CODE('U', 'I'), value, '\0'))
            return false;
    }
    return true;
}

// Knows the uncompressed encodings only, by exact name or UID. Keep tells the caller to try the
// table of compressed syntaxes next.
Target TargetOfName(const char *name) {
    if (!std::strcmp(name, "explicit") || !std::strcmp(name, "1.2.840.10008.1.2.1")) return Target::Explicit;
    if (!std::strcmp(name, "implicit") || !std::strcmp(name, "1.2.840.10008.1.2")) return Target::Implicit;
    if (!std::strcmp(name, "big-endian") || !std::strcmp(name, "1.2.840.10008.1.2.2")) return Target::BigEndian;
    if (!std::strcmp(name, "deflate") || !std::strcmp(name, kDeflated)) return Target::Deflate;
    return Target::Keep;
}

int Run(int argc, char **argv) {
    const char *in = nullptr;
    const char *out = nullptr;
    Target target = Target::Keep;
    // Writer flags from the options are gathered here and joined with those of the target once
    // that is settled.
    unsigned short extra = 0;
    bool bare = false;
    bool oneThread = false;
    bool newUid = false;
    const tool::TransferSyntaxName *compressed = nullptr;
    _DICOMTSOPTIONS settings{};
    // The size field goes with the zeroed structure: it tells the library which layout of the
    // options it is given.
    settings.uStructSize = DICOM_TS_OPTIONS_SIZE;
    // Remembered rather than checked on the spot, because --ts may come after --predictor or
    // --near.
    bool predictorGiven = false, nearGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        Target t = Target::Keep;
        // --name VALUE or --name=VALUE.
        auto value = [&](const char *name) -> const char * {
            const size_t n = std::strlen(name);
            // The name must end where the argument does or at '='. For "--near", the argument
            // "--nearest" matches the first six characters, then has 'e' and is refused.
            if (std::strncmp(a, name, n) || (a[n] && a[n] != '=')) return nullptr;
            if (a[n] == '=') return a + n + 1;
            // The separate form consumes the next argument by moving i on. When there is none it
            // returns "", which ParseNumber rejects, so a missing value gives the same message as
            // a wrong one.
            return i + 1 < argc ? argv[++i] : "";
        };
        double number = 0;
        if (const char *v = value("--quality")) {
            if (!ParseNumber(v, 1, 100, &number)) return tool::UsageError(kConvert, "--quality takes 1 to 100");
            // A fraction is cut off here: 95.5 becomes 95. The options below that compare with
            // static_cast<int> refuse fractions instead, and --j2k-rate keeps them.
            settings.quality = static_cast<int32_t>(number);
        } else if (const char *v = value("--j2k-rate")) {
            if (!ParseNumber(v, 1, 10000, &number)) return tool::UsageError(kConvert, "--j2k-rate takes a compression ratio of 1 or more");
            settings.j2kRate = static_cast<float>(number);
        } else if (const char *v = value("--threads")) {
            if (!ParseNumber(v, 1, 1024, &number) || number != static_cast<int>(number))
                return tool::UsageError(kConvert, "--threads takes 1 to 1024");
            settings.threads = static_cast<uint32_t>(number);
        } else if (const char *v = value("--predictor")) {
            if (!ParseNumber(v, 1, 7, &number) || number != static_cast<int>(number))
                return tool::UsageError(kConvert, "--predictor takes 1 to 7");
            settings.predictor = static_cast<int32_t>(number);
            predictorGiven = true;
        } else if (const char *v = value("--near")) {
            if (!ParseNumber(v, 1, 255, &number) || number != static_cast<int>(number))
                return tool::UsageError(kConvert, "--near takes 1 to 255");
            settings.nearLossless = static_cast<int32_t>(number);
            nearGiven = true;
        } else if (!std::strcmp(a, "--new-uid")) {
            newUid = true;
        } else if (!std::strcmp(a, "--ybr-422")) {
            settings.flags |= DICOM_TS_JPEG_YBR_422;
        } else if (!std::strcmp(a, "--ts") || !std::strncmp(a, "--ts=", 5)) {
            // The test on a[4] is valid for both forms: "--ts" has its terminating NUL there,
            // "--ts=" the equals sign.
            const char *v = a[4] == '=' ? a + 5 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!v) return tool::UsageError(kConvert, "--ts needs a transfer syntax");
            t = TargetOfName(v);
            // The pointer is set only after the uncompressed names have failed, and it is what
            // later selects the encoder.
            if (t == Target::Keep && (compressed = tool::CompressedSyntaxOfName(v))) t = Target::Compressed;
            if (t == Target::Keep)
                return tool::UsageError(kConvert, "--ts takes one of the names or UIDs of `vdicom help convert`");
        } else if (!std::strcmp(a, "--implicit")) t = Target::Implicit;
        else if (!std::strcmp(a, "--explicit")) t = Target::Explicit;
        else if (!std::strcmp(a, "--big-endian")) t = Target::BigEndian;
        else if (!std::strcmp(a, "--deflate")) t = Target::Deflate;
        else if (!std::strcmp(a, "--group-lengths")) extra |= DICOM_DS_GROUP_LENGTHS;
        else if (!std::strcmp(a, "--defined-lengths")) extra |= DICOM_DS_DEFINED_SEQUENCE_LENGTHS;
        else if (!std::strcmp(a, "--bare")) bare = true;
        else if (!std::strcmp(a, "--one-thread")) oneThread = true;
        else if (a[0] == '-' && a[1]) return tool::UsageError(kConvert, "unknown option");
        else if (!in) in = a;
        else if (!out) out = a;
        else return tool::UsageError(kConvert, "too many files");
        // Since t starts as Keep for each argument, only an option that names an encoding gets
        // past this. Naming the same target twice is accepted, while --explicit with --deflate is
        // an error.
        if (t != Target::Keep) {
            if (target != Target::Keep && target != t) return tool::UsageError(kConvert, "one encoding at most");
            target = t;
        }
    }
    // A lone "-" counts as a file name: the option test above asks for a second character.
    if (!in || !out) return tool::UsageError(kConvert, "needs IN and OUT");
    if (predictorGiven && (!compressed || std::strcmp(compressed->name, "jpeg-lossless")))
        return tool::UsageError(kConvert, "--predictor goes with --ts jpeg-lossless");
    if (nearGiven && (!compressed || std::strcmp(compressed->name, "jpegls-near")))
        return tool::UsageError(kConvert, "--near goes with --ts jpegls-near");
    // Applied after the loop, so --one-thread wins over --threads in whatever order they are
    // given.
    if (oneThread) settings.threads = 1;

    tool::LoadedFile loaded;
    if (!loaded.Load("convert", in)) return 1;
    VDicomDS &ds = *loaded.ds();

    if (compressed) {
        // Asked before encoding, so an image the syntax cannot take is turned down with a reason
        // instead of a result code.
        const std::string why = tool::SyntaxRefusal(ds, compressed->uid);
        if (!why.empty()) {
            std::fprintf(stderr, "vdicom convert: %s: %s\n", in, why.c_str());
            return 1;
        }
        if (tool::Verbose() || isatty(2)) {
            settings.progress = Progress;
            // The cast is needed because user is a plain void pointer; Progress only reads the
            // string. It points into argv and so outlives the call.
            settings.user = const_cast<char *>(in);
        }
        const unsigned short result = ds.ChangeTransferSyntaxEx(compressed->uid, &settings);
        // Zero is success; any other result is printed by number and name.
        if (result) {
            std::fprintf(stderr, "vdicom convert: %s: cannot convert to %s (%s): %u %s\n", in, compressed->name,
                         compressed->uid, result, V_DicomGetResultName(result));
            return 1;
        }
    }
    if (newUid) {
        const std::string uid = tool::NewUid();
        // The meta copy (0002,0003) is updated only if it exists. If it does not, CompleteMeta
        // later copies the new UID from (0008,0018), so this step has to come before it.
        if (!SetText(ds, 0x00080018, DICOM_VR_CODE('U', 'I'), uid, '\0') ||
            (ds.FindFirstElement(nullptr, 0x00020003, 1) && !SetText(ds, 0x00020003, DICOM_VR_CODE('U', 'I'), uid, '\0'))) {
            std::fprintf(stderr, "vdicom convert: %s: cannot set the new SOP Instance UID\n", in);
            return 1;
        }
        tool::Note("convert", "new SOP Instance UID %s", uid.c_str());
    }

    // Looked up after the compression step, so it describes the pixel data as it now is, not as it
    // was read.
    bool encapsulated = HasEncapsulatedPixels(ds);
    // Keep leaves compressed frames alone, and for Compressed the encoder above has already done
    // the work.
    if (encapsulated && target != Target::Keep && target != Target::Compressed) {
        // A native target decompresses every frame (YBR JPEG frames come
        // out as RGB, as dcmdjpeg writes them).
        const unsigned short result = ds.DecompressImage(nullptr, oneThread ? DICOM_LOAD_ONE_THREAD : 0);
        if (result) {
            std::fprintf(stderr, "vdicom convert: %s: cannot decompress the pixel data: %s\n", in, V_DicomGetResultName(result));
            return 1;
        }
        // The frames are native from here on, so the transfer syntax step below applies to them.
        encapsulated = false;
    }
    // Read before the element can be changed below, so it tells how the input was encoded.
    const bool deflated = TransferSyntaxOf(ds) == kDeflated;
    unsigned short flags = extra;
    switch (target) {
        case Target::Keep: break;
        case Target::Implicit: flags |= DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR; break;
        case Target::Explicit: flags |= DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR; break;
        case Target::BigEndian: flags |= DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR; break;
        // Same flags as Explicit: deflate is explicit VR little endian with the data set
        // compressed as a whole. What sets it apart is the transfer syntax element, written below.
        case Target::Deflate: flags |= DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR; break;
        case Target::Compressed: flags |= DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR; break;
    }
    if (encapsulated && target != Target::Keep && target != Target::Explicit && target != Target::Compressed)
        std::fprintf(stderr, "vdicom convert: %s: compressed pixel data is kept as it is, in explicit VR little endian\n", in);
    if (!encapsulated && target != Target::Compressed) {
        // The writer keeps a deflated syntax; another encoding replaces it.
        const char *syntax = nullptr;
        // A new deflate target writes the deflated UID. A deflated input with an implicit,
        // explicit or big-endian target gets the explicit little endian UID, which ends the
        // deflating, while the flags still carry the chosen encoding. In other cases syntax stays
        // null and the element is not touched.
        if (target == Target::Deflate && !deflated) syntax = kDeflated;
        else if (deflated && target != Target::Keep && target != Target::Deflate) syntax = "1.2.840.10008.1.2.1";
        if (syntax && !SetText(ds, kTransferSyntax, DICOM_VR_CODE('U', 'I'), syntax, '\0')) {
            std::fprintf(stderr, "vdicom convert: cannot set the transfer syntax\n");
            return 1;
        }
    }
    if (bare) {
        // A bare data set is written without group 0002, so completing the meta group would be
        // pointless.
        flags |= DICOM_DS_BARE | DICOM_DS_NO_GROUP_0002;
    } else {
        flags |= DICOM_DS_META_INFORMATION;
        // The last change before writing, so the elements it copies come from the final data set,
        // a new UID included.
        if (!CompleteMeta(ds)) {
            std::fprintf(stderr, "vdicom convert: %s: cannot complete the file meta information\n", in);
            return 1;
        }
    }
    return tool::SaveFile("convert", &ds, out, flags) ? 0 : 1;
}

// Shown as the detailed help of kConvert. The uncompressed names and UIDs repeat those of
// TargetOfName, and the limits of --predictor and --quality repeat those in Run, so a change there
// has to be made here too.
const char kDetails[] =
    "transfer syntaxes of --ts (a name or its UID) and the images each takes:\n"
    "  implicit           1.2.840.10008.1.2        any image, uncompressed\n"
    "  explicit           1.2.840.10008.1.2.1      any image, uncompressed\n"
    "  big-endian         1.2.840.10008.1.2.2      any image, uncompressed\n"
    "  deflate            1.2.840.10008.1.2.1.99   any image, uncompressed, the data set deflated\n"
    "  rle                1.2.840.10008.1.2.5      8, 16 or 32 bits allocated, up to 15 bytes a pixel\n"
    "  jpeg-baseline      1.2.840.10008.1.2.4.50   lossy; unsigned grey or RGB of up to 8 bits stored\n"
    "  jpeg-extended      1.2.840.10008.1.2.4.51   lossy; unsigned grey or RGB of 9 to 12 bits stored\n"
    "  jpeg-lossless      1.2.840.10008.1.2.4.57   process 14, --predictor 1..7 (default 1); 2 to 16 bits\n"
    "  jpeg-lossless-sv1  1.2.840.10008.1.2.4.70   process 14, predictor 1; 2 to 16 bits\n"
    "  j2k-lossless       1.2.840.10008.1.2.4.90   up to 16 bits, signed or not\n"
    "  j2k                1.2.840.10008.1.2.4.91   lossy (--j2k-rate R for R:1, else --quality); up to 16 bits, not palette\n"
    "  jpegls-lossless    1.2.840.10008.1.2.4.80   2 to 16 bits\n"
    "  jpegls-near        1.2.840.10008.1.2.4.81   near-lossless, --near N (default 2); 2 to 16 bits, not palette\n"
    "Compressed targets need High Bit = Bits Stored - 1 (RLE excepted). Stored values survive the lossless\n"
    "targets bit for bit. Lossy targets set Lossy Image Compression (0028,2110) to 01 and add their ratio and\n"
    "method to (0028,2112) and (0028,2114); --quality Q (1..100, default 95 for JPEG) sets their fidelity.\n"
    "Lossy JPEG codes RGB samples as they are; --ybr-422 codes them as YCbCr with the chroma halved\n"
    "across (YBR_FULL_422, smaller, as dcmcjpeg does by default; always for ultrasound, PS3.3 C.8.5.6.1.2).\n"
    "The SOP Instance UID is kept unless --new-uid is given (as dcmcjpeg does); viewers and archives expect\n"
    "a new UID for an image that lossy compression changed (PS3.3 C.12.1.1.1). --threads N limits the\n"
    "encoder threads; progress is shown with -v or on a terminal.\n";

// The options appear twice: in the usage line, and in the list after Run, where a trailing '='
// marks those that take a value. A new option needs both entries as well as its branch in Run.
const tool::Command kConvert{
    "convert", "IN OUT [--ts NAME|UID] [--quality Q] [--j2k-rate R] [--threads N] [--predictor 1..7] [--near N] [--ybr-422] [--new-uid] [--implicit|--explicit|--big-endian|--deflate] [--group-lengths] [--defined-lengths] [--bare] [--one-thread]",
    "re-encode a file in another transfer syntax, compressing or decompressing the pixel data (IN or OUT \"-\": standard input or output)", Run,
    "--ts= --quality= --j2k-rate= --threads= --predictor= --near= --new-uid --ybr-422 --implicit --explicit --big-endian --deflate --group-lengths --defined-lengths --bare --one-thread",
    kDetails};

}  // namespace

VDICOM_REGISTER_COMMAND(kConvert);

// vdicom convert IN OUT: re-encodes a file in another uncompressed transfer
// syntax (or deflated), with or without group lengths and defined sequence
// lengths, as a Part 10 file or a bare data set. OUT is replaced only once
// it is complete; "-" is standard input or output.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/loaded_file.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace {

extern const tool::Command kConvert;

constexpr uint32_t kTransferSyntax = 0x00020010;
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr char kDeflated[] = "1.2.840.10008.1.2.1.99";

enum class Target { Keep, Implicit, Explicit, BigEndian, Deflate };

std::string TransferSyntaxOf(VDicomDS &ds) {
    _DICOMELEMENT *ts = ds.FindFirstElement(nullptr, kTransferSyntax, 1);
    if (!ts || ts->length == 0 || ts->length > 256) return "";
    std::string uid(ts->length, '\0');
    if (!ds.GetBinaryValue(ts, uid.data(), ts->length)) return "";
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
    return uid.substr(uid.find_first_not_of(' ') == std::string::npos ? uid.size() : uid.find_first_not_of(' '));
}

// Fragments of compressed frames are kept as they are: such a set is
// written explicit VR little endian whatever is asked.
bool HasEncapsulatedPixels(VDicomDS &ds) {
    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
    return pixels && pixels->length == DICOM_UNDEFINED_LENGTH;
}

bool SetText(VDicomDS &ds, uint32_t tag, unsigned short vr, std::string value, char pad) {
    if (value.size() & 1) value += pad;
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, tag, vr, 0, 0);
    return e && ds.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size()));
}

// A bare input made into a Part 10 file gets the meta elements it can
// take from its own data set (PS3.10 7.1); false when one could not be set.
bool CompleteMeta(VDicomDS &ds) {
    if (!ds.FindFirstElement(nullptr, 0x00020001, 1) &&
        !SetText(ds, 0x00020001, DICOM_VR_CODE('O', 'B'), std::string("\0\1", 2), 0))
        return false;
    const uint32_t pairs[][2] = {{0x00020002, 0x00080016}, {0x00020003, 0x00080018}};
    for (const auto &pair : pairs) {
        if (ds.FindFirstElement(nullptr, pair[0], 1)) continue;
        _DICOMELEMENT *source = ds.FindFirstElement(nullptr, pair[1], 1);
        if (!source || source->length == DICOM_UNDEFINED_LENGTH || source->length == 0) continue;
        std::string value(source->length, '\0');
        if (ds.GetBinaryValue(source, value.data(), source->length) &&
            !SetText(ds, pair[0], DICOM_VR_CODE('U', 'I'), value, '\0'))
            return false;
    }
    return true;
}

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
    unsigned short extra = 0;
    bool bare = false;
    bool oneThread = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        Target t = Target::Keep;
        if (!std::strcmp(a, "--ts") || !std::strncmp(a, "--ts=", 5)) {
            const char *v = a[4] == '=' ? a + 5 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!v) return tool::UsageError(kConvert, "--ts needs a transfer syntax");
            t = TargetOfName(v);
            if (t == Target::Keep) return tool::UsageError(kConvert, "--ts takes explicit, implicit, big-endian or their UIDs");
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
        if (t != Target::Keep) {
            if (target != Target::Keep && target != t) return tool::UsageError(kConvert, "one encoding at most");
            target = t;
        }
    }
    if (!in || !out) return tool::UsageError(kConvert, "needs IN and OUT");

    tool::LoadedFile loaded;
    if (!loaded.Load("convert", in)) return 1;
    VDicomDS &ds = *loaded.ds();

    bool encapsulated = HasEncapsulatedPixels(ds);
    if (encapsulated && target != Target::Keep) {
        // A native target decompresses every frame (YBR JPEG frames come
        // out as RGB, as dcmdjpeg writes them).
        const unsigned short result = ds.DecompressImage(nullptr, oneThread ? DICOM_LOAD_ONE_THREAD : 0);
        if (result) {
            std::fprintf(stderr, "vdicom convert: %s: cannot decompress the pixel data: %s\n", in, V_DicomGetResultName(result));
            return 1;
        }
        encapsulated = false;
    }
    const bool deflated = TransferSyntaxOf(ds) == kDeflated;
    unsigned short flags = extra;
    switch (target) {
        case Target::Keep: break;
        case Target::Implicit: flags |= DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR; break;
        case Target::Explicit: flags |= DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR; break;
        case Target::BigEndian: flags |= DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR; break;
        case Target::Deflate: flags |= DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR; break;
    }
    if (encapsulated && target != Target::Keep && target != Target::Explicit)
        std::fprintf(stderr, "vdicom convert: %s: compressed pixel data is kept as it is, in explicit VR little endian\n", in);
    if (!encapsulated) {
        // The writer keeps a deflated syntax; another encoding replaces it.
        const char *syntax = nullptr;
        if (target == Target::Deflate && !deflated) syntax = kDeflated;
        else if (deflated && target != Target::Keep && target != Target::Deflate) syntax = "1.2.840.10008.1.2.1";
        if (syntax && !SetText(ds, kTransferSyntax, DICOM_VR_CODE('U', 'I'), syntax, '\0')) {
            std::fprintf(stderr, "vdicom convert: cannot set the transfer syntax\n");
            return 1;
        }
    }
    if (bare) {
        flags |= DICOM_DS_BARE | DICOM_DS_NO_GROUP_0002;
    } else {
        flags |= DICOM_DS_META_INFORMATION;
        if (!CompleteMeta(ds)) {
            std::fprintf(stderr, "vdicom convert: %s: cannot complete the file meta information\n", in);
            return 1;
        }
    }
    return tool::SaveFile("convert", &ds, out, flags) ? 0 : 1;
}

const tool::Command kConvert{
    "convert", "IN OUT [--ts explicit|implicit|big-endian|deflate|UID] [--implicit|--explicit|--big-endian|--deflate] [--group-lengths] [--defined-lengths] [--bare] [--one-thread]",
    "re-encode a file in another transfer syntax, decompressing compressed pixel data (IN or OUT \"-\": standard input or output)", Run, "--ts= --implicit --explicit --big-endian --deflate --group-lengths --defined-lengths --bare --one-thread"};

}  // namespace

VDICOM_REGISTER_COMMAND(kConvert);

// Transfer syntax change of a whole data set: the frames of the first
// top-level Pixel Data element are decoded to their stored values and
// encoded again a run at a time, on several threads; the encoded frames go
// straight into the set's temporary file and the new element takes the
// place of the old one only once every frame is done, so a failure leaves
// the set as it was.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dataset/internals.h"
#include "dataset/transfer_syntax.h"
#include "dataset/value_storage.h"
#include "image/frame_decoder.h"
#include "image/frame_encoder.h"
#include "platform/codecs/jpeg_codec.h"
#include "platform/os/tempfile.h"
#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kTransferSyntax = 0x00020010u;
constexpr uint32_t kPixelData = 0x7FE00010u;
constexpr uint32_t kExtendedOffsetTable = 0x7FE00001u;
constexpr uint32_t kExtendedOffsetTableLengths = 0x7FE00002u;
constexpr unsigned short kEncodingBits = DICOM_DS_LITTLE_ENDIAN | DICOM_DS_BIG_ENDIAN | DICOM_DS_IMPLICIT_VR | DICOM_DS_EXPLICIT_VR;

enum Variant : uint8_t { kPlain, kExtended12, kSv1 };

struct Syntax {
    const char *uid;
    unsigned short encoding;
    uint16_t compression;
    Variant variant;
};

constexpr Syntax kSyntaxes[] = {
    {"1.2.840.10008.1.2", kImplicitLittle, 0, kPlain},
    {"1.2.840.10008.1.2.1", kExplicitLittle, 0, kPlain},
    {"1.2.840.10008.1.2.2", kExplicitBig, 0, kPlain},
    {"1.2.840.10008.1.2.5", kExplicitLittle, 1, kPlain},
    {"1.2.840.10008.1.2.4.50", kExplicitLittle, 3, kPlain},
    {"1.2.840.10008.1.2.4.51", kExplicitLittle, 3, kExtended12},
    {"1.2.840.10008.1.2.4.57", kExplicitLittle, 2, kPlain},
    {"1.2.840.10008.1.2.4.70", kExplicitLittle, 2, kSv1},
    {"1.2.840.10008.1.2.4.80", kExplicitLittle, 4, kPlain},
    {"1.2.840.10008.1.2.4.81", kExplicitLittle, 5, kPlain},
    {"1.2.840.10008.1.2.4.90", kExplicitLittle, 6, kPlain},
    {"1.2.840.10008.1.2.4.91", kExplicitLittle, 7, kPlain},
};

const Syntax *FindSyntax(const std::string &uid) {
    for (const Syntax &s : kSyntaxes)
        if (uid == s.uid) return &s;
    return nullptr;
}

struct Settings {
    int32_t quality = 0;
    uint32_t flags = 0;
    int32_t predictor = 1;
    int32_t nearLossless = 2;
    float j2kRate = 0;
    unsigned threads = 0;
    V_DICOM_TS_PROGRESS progress = nullptr;
    void *user = nullptr;
};

std::string OwnSyntax(VDicomDS &ds) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, kTransferSyntax, 1);
    if (!e || e->length == 0 || e->length > 64 || e->length == DICOM_UNDEFINED_LENGTH) return "";
    std::string uid(e->length, '\0');
    if (!ds.GetBinaryValue(e, uid.data(), e->length)) return "";
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
    return uid;
}

bool WriteText(VDicomDS &ds, uint32_t tag, std::string text, char pad) {
    if (text.size() % 2) text += pad;
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
    return e && e->length != DICOM_UNDEFINED_LENGTH && ds.SetBinaryValue(e, text.data(), static_cast<uint32_t>(text.size()));
}

bool WriteSyntax(VDicomDS &ds, const char *uid) { return WriteText(ds, kTransferSyntax, uid, '\0'); }

std::string ReadText(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e || e->length == 0 || e->length == DICOM_UNDEFINED_LENGTH || e->length > 4096) return "";
    std::string text(e->length, '\0');
    if (!ds.GetBinaryValue(e, text.data(), e->length)) return "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// PS3.3 C.7.6.1.1.5: once lossy, always "01"; the ratio and the method
// list every lossy step in the order they were applied.
bool MarkLossy(VDicomDS &ds, double ratio, const char *method) {
    char number[32];
    std::snprintf(number, sizeof number, "%.2f", ratio);
    std::string ratios = ReadText(ds, 0x00282112u), methods = ReadText(ds, 0x00282114u);
    ratios += (ratios.empty() ? "" : "\\") + std::string(number);
    methods += (methods.empty() ? "" : "\\") + std::string(method);
    return WriteText(ds, 0x00282110u, "01", ' ') && WriteText(ds, 0x00282112u, ratios, ' ') &&
           WriteText(ds, 0x00282114u, methods, ' ');
}

bool SetNumber(VDicomDS &ds, uint32_t tag, uint32_t value) {
    const int32_t v = static_cast<int32_t>(value);
    return ds.FindSetValue(nullptr, tag, &v, 1, DICOM_VALUE_LONG) != nullptr;
}

// Writes the set in another encoding and reads it back: values of another
// byte order must be swapped, which the writer does. The set is replaced
// only after the written file was read once without error.
unsigned short RoundTrip(VDicomDS &ds, unsigned short encoding) {
    char name[4096];
    const int fd = os::CreateTempFile(nullptr, name, sizeof name);  // "DIC..." in the system's folder
    if (fd < 0) return DICOM_RESULT_OPEN_FAILED;
    close(fd);
    const std::string path = name;
    struct Remove {
        const std::string &path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{path};
    unsigned short &flags = DataSetAccess::Flags(ds);
    const unsigned short before = flags;
    DataSetExtension *extension = DataSetAccess::Extension(ds);
    uint32_t j2k[kJ2KOptionWords] = {};
    if (extension) std::memcpy(j2k, extension->j2kOptions, sizeof j2k);
    // As a Part 10 stream, so that (0002,0010) tells the reader the
    // encoding; the set's own meta bit is put back afterwards.
    unsigned short result = ds.SaveDS(path.c_str(), encoding | DICOM_DS_META_INFORMATION);
    if (result) return result;
    {
        VDicomDS probe;
        result = probe.LoadDS(path.c_str(), 0);
        if (result) return result;
    }
    result = ds.LoadDS(path.c_str(), DICOM_DS_VALUES_COPIED | (before & DICOM_DS_KEEP_PIXEL_DATA));
    if (result) return result;
    flags = static_cast<unsigned short>((flags & (kEncodingBits | DICOM_DS_VALUES_COPIED)) |
                                        (before & ~(kEncodingBits | DICOM_DS_VALUES_COPIED)));
    if (extension && DataSetAccess::Extension(ds) == extension) std::memcpy(extension->j2kOptions, j2k, sizeof j2k);
    return DICOM_RESULT_SUCCESS;
}

// The set's encoding becomes that of the syntax, and (0002,0010) names it.
unsigned short Reencode(VDicomDS &ds, const Syntax &syntax) {
    unsigned short &flags = DataSetAccess::Flags(ds);
    const bool big = (flags & DICOM_DS_BIG_ENDIAN) != 0;
    if (big != ((syntax.encoding & DICOM_DS_BIG_ENDIAN) != 0)) {
        const unsigned short result = RoundTrip(ds, syntax.encoding);
        if (result) return result;
    } else {
        // Implicit and explicit VR little endian hold the same bytes: the
        // VRs are in the tree either way.
        flags = static_cast<unsigned short>((flags & ~kEncodingBits) | syntax.encoding);
    }
    if (DataSetExtension *extension = DataSetAccess::Extension(ds)) extension->bodyEncoding = 0;
    return WriteSyntax(ds, syntax.uid) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_WRITE_FAILED;
}

// One frame of a run: its stored bytes, decoded, and encoded again.
struct Job {
    StoredBytes stored;
    NativeFrame native;
    std::vector<uint8_t> encoded;
    unsigned short result = 0;
};

struct Run {
    const DecodePlan *plan;
    const EncodeOptions *options;  // null: decode only
    Job *jobs;
};

void Work(uint32_t index, void *context) {
    Run &run = *static_cast<Run *>(context);
    Job &job = run.jobs[index];
    job.result = DecodeStoredFrame(*run.plan, job.stored.data(), job.stored.size(), job.native);
    if (job.result || !run.options) return;
    job.result = EncodeNativeFrame(job.native.bytes.data(), job.native.bytes.size(), job.native.format, *run.options,
                                   job.encoded);
}

bool SameLayout(const _DICOMNATIVEFRAME &a, const _DICOMNATIVEFRAME &b) {
    return a.samplesPerPixel == b.samplesPerPixel && a.bitsAllocated == b.bitsAllocated && a.bitsStored == b.bitsStored &&
           a.rows == b.rows && a.columns == b.columns && a.size == b.size && !std::strcmp(a.photometric, b.photometric);
}

// What the frames became: where their bytes are in the temporary file.
struct Built {
    _DICOMNATIVEFRAME format{};
    std::vector<uint32_t> positions;
    std::vector<uint32_t> lengths;
    uint64_t nativeBytes = 0;
    uint64_t encodedBytes = 0;
};

// Decodes (and with options encodes) every frame of element, a run at a
// time, and appends the results to the temporary file. The set's tree is
// not touched.
unsigned short BuildFrames(VDicomDS &ds, _DICOMELEMENT *element, const DecodePlan &plan, const EncodeOptions *options,
                           const Settings &settings, Built &built) {
    const uint32_t frames = plan.info.frames;
    if (frames == 0) return DICOM_RESULT_BAD_IMAGE;
    unsigned threads = settings.threads ? settings.threads : std::max(1u, std::thread::hardware_concurrency());
    // A few frames per thread, and no more than about 64 MB of decoded
    // frames at once, whatever the image's size.
    const uint64_t frameSize = std::max<uint64_t>(plan.info.frameSize, 1);
    uint32_t batch = static_cast<uint32_t>(std::clamp<uint64_t>((uint64_t{64} << 20) / frameSize, 1, 2 * threads));
    std::vector<Job> jobs(std::min(batch, frames));
    // The calling thread helps with every run.
    FramePool pool(std::min(threads, batch) - 1);
    built.positions.reserve(frames);
    built.lengths.reserve(frames);
    for (uint32_t first = 0; first < frames; first += batch) {
        const uint32_t n = std::min(batch, frames - first);
        for (uint32_t i = 0; i < n; ++i) {
            jobs[i].result = ReadStoredFrame(ds, element, first + i, jobs[i].stored);
            if (jobs[i].result) return jobs[i].result;
        }
        Run run{&plan, options, jobs.data()};
        pool.Start(n, Work, &run);
        pool.Wait();
        for (uint32_t i = 0; i < n; ++i) {
            Job &job = jobs[i];
            if (job.result) return job.result;
            if (first + i == 0) built.format = job.native.format;
            else if (!SameLayout(job.native.format, built.format))
                return DICOM_RESULT_BAD_IMAGE;  // frames that one set of attributes cannot describe
            built.nativeBytes += job.native.bytes.size();
            std::vector<uint8_t> &bytes = options ? job.encoded : job.native.bytes;
            // PS3.5 A.4: every fragment is of even length.
            if (options && bytes.size() % 2) bytes.push_back(0);
            if (bytes.size() >= DICOM_UNDEFINED_LENGTH - 8) return DICOM_RESULT_BAD_IMAGE;
            uint32_t position = 0;
            if (!AppendToTemporary(ds, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 0, &position))
                return DICOM_RESULT_WRITE_FAILED;
            built.positions.push_back(position);
            built.lengths.push_back(static_cast<uint32_t>(bytes.size()));
            built.encodedBytes += bytes.size();
        }
        if (settings.progress) {
            const int answer = settings.progress(first + n, frames, settings.user);
            if (answer != 1) return answer > 0 && answer < 65536 ? static_cast<unsigned short>(answer) : DICOM_RESULT_WRITE_FAILED;
        }
    }
    return DICOM_RESULT_SUCCESS;
}

// Replaces the old Pixel Data element by one built from the frames: native
// (one value over the contiguous frames) or encapsulated (a Basic Offset
// Table and one fragment per frame).
unsigned short SwapIn(VDicomDS &ds, _DICOMELEMENT *old, const Built &built, bool encapsulated) {
    VDicomFile *temp = &DataSetAccess::TemporaryFile(ds);
    for (uint32_t tag : {kExtendedOffsetTable, kExtendedOffsetTableLengths})
        if (_DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1)) ds.DeleteElement(e);
    ds.DeleteElement(old);
    if (!encapsulated) {
        const unsigned short vr = built.format.bitsAllocated > 8 ? DICOM_VR_CODE('O', 'W') : DICOM_VR_CODE('O', 'B');
        _DICOMELEMENT *pixels = ds.InsertElement(nullptr, 0, kPixelData, vr, 0, 0);
        if (!pixels) return DICOM_RESULT_NO_MEMORY;
        uint64_t total = 0;
        bool contiguous = true;
        for (size_t i = 0; i < built.positions.size(); ++i) {
            if (built.positions[i] != built.positions[0] + total) contiguous = false;
            total += built.lengths[i];
        }
        if (total + 1 >= DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_BAD_VALUE;
        // The frames were appended one after the other to the append-only
        // file, with nothing written between them.
        if (!contiguous) return DICOM_RESULT_WRITE_FAILED;
        AttachSegment(pixels, temp, built.positions.empty() ? 0 : built.positions[0], static_cast<uint32_t>(total));
        // PS3.5 7.1.1: an even value length.
        if (total % 2 && !ds.InsertBinaryValue(pixels, nullptr, DICOM_APPEND, 1)) return DICOM_RESULT_WRITE_FAILED;
        return DICOM_RESULT_SUCCESS;
    }
    _DICOMELEMENT *pixels = ds.InsertElement(nullptr, 0, kPixelData, DICOM_VR_CODE('O', 'B'), 1, 0);
    if (!pixels) return DICOM_RESULT_NO_MEMORY;
    _DICOMELEMENT *table = ds.InsertElement(pixels, 1, kItemTag, 0, 0, DICOM_APPEND);
    if (!table) return DICOM_RESULT_NO_MEMORY;
    // PS3.5 A.4: the offset of each frame's first fragment from the first
    // byte of the first fragment's item.
    std::vector<uint8_t> offsets;
    offsets.reserve(4 * built.lengths.size());
    uint64_t at = 0;
    for (uint32_t length : built.lengths) {
        if (at > 0xFFFFFFFFu) {
            offsets.clear();  // beyond what 32-bit offsets reach: an empty table
            break;
        }
        for (int b = 0; b < 4; ++b) offsets.push_back(static_cast<uint8_t>(at >> (8 * b)));
        at += 8 + static_cast<uint64_t>(length);
    }
    if (!offsets.empty() && !ds.SetBinaryValue(table, offsets.data(), static_cast<uint32_t>(offsets.size())))
        return DICOM_RESULT_WRITE_FAILED;
    for (size_t i = 0; i < built.positions.size(); ++i) {
        _DICOMELEMENT *item = ds.InsertElement(pixels, 1, kItemTag, 0, 0, DICOM_APPEND);
        if (!item) return DICOM_RESULT_NO_MEMORY;
        AttachSegment(item, temp, built.positions[i], built.lengths[i]);
    }
    return DICOM_RESULT_SUCCESS;
}

// The image pixel attributes of the new frames.
bool WriteAttributes(VDicomDS &ds, const _DICOMNATIVEFRAME &f, const char *photometric, bool planarKept) {
    bool ok = SetNumber(ds, 0x00280002u, f.samplesPerPixel) && SetNumber(ds, 0x00280100u, f.bitsAllocated) &&
              SetNumber(ds, 0x00280101u, f.bitsStored) && SetNumber(ds, 0x00280102u, f.highBit) &&
              SetNumber(ds, 0x00280103u, f.pixelRepresentation);
    if (f.samplesPerPixel > 1) ok = ok && SetNumber(ds, 0x00280006u, planarKept ? f.planarConfiguration : 0);
    else if (_DICOMELEMENT *planar = ds.FindFirstElement(nullptr, 0x00280006u, 1)) ds.DeleteElement(planar);
    return ok && WriteText(ds, 0x00280004u, photometric, ' ');
}

// True when every frame's stream satisfies test (the JPEG headers only).
bool EveryFrame(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frames, bool (*test)(const codecs::JpegInfo &)) {
    StoredBytes stored;
    for (uint32_t i = 0; i < frames; ++i) {
        if (ReadStoredFrame(ds, element, i, stored)) return false;
        codecs::JpegInfo info;
        if (!codecs::JpegReadInfo(stored.data(), stored.size(), info) || !test(info)) return false;
    }
    return true;
}

const uint8_t *J2kRecord(VDicomDS &ds) {
    const DataSetExtension *extension = DataSetAccess::Extension(ds);
    // A record with its tile size filled in was set; else the defaults.
    if (!extension || extension->j2kOptions[0] != DICOM_J2K_OPTIONS_SIZE || extension->j2kOptions[8] == 0) return nullptr;
    return reinterpret_cast<const uint8_t *>(extension->j2kOptions);
}

unsigned short Change(VDicomDS &ds, const char *uid, const Settings &settings) {
    if (!uid) return DICOM_RESULT_BAD_PARAMETER;
    std::string wanted = uid;
    while (!wanted.empty() && (wanted.back() == ' ' || wanted.back() == '\0')) wanted.pop_back();
    const std::string own = OwnSyntax(ds);
    if (!own.empty() && own == wanted) return DICOM_RESULT_SUCCESS;
    const Syntax *target = FindSyntax(wanted);
    if (!target) return DICOM_RESULT_BAD_PARAMETER;

    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
    if (!pixels) return Reencode(ds, *target);

    DecodePlan plan;
    unsigned short result = PrepareDecode(ds, pixels, 0, false, plan);
    if (result) return result;
    const _IMAGEINFO &info = plan.info;
    const uint32_t source = plan.native ? 0 : info.compression;
    const uint16_t code = target->compression;

    if (code == 0) {
        if (source == 0) return Reencode(ds, *target);
        Built built;
        result = BuildFrames(ds, pixels, plan, nullptr, settings, built);
        if (result) return result;
        // The explicit little endian set the compressed data lived in; the
        // values were not touched.
        result = SwapIn(ds, pixels, built, false);
        if (result) return result;
        if (!WriteAttributes(ds, built.format, built.format.photometric, true)) return DICOM_RESULT_WRITE_FAILED;
        const bool lossy = source == 3 || source == 5 || source == 7;
        if (lossy && ReadText(ds, 0x00282110u).empty() && !WriteText(ds, 0x00282110u, "01", ' '))
            return DICOM_RESULT_WRITE_FAILED;
        return Reencode(ds, *target);
    }

    // What the targets can hold.
    const bool palette = info.photometricCode == DICOM_PHOTOMETRIC_PALETTE_COLOR;
    if (info.bitsAllocated % 8 || info.bitsAllocated == 0) return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    if (plan.native && (info.photometricCode == DICOM_PHOTOMETRIC_YBR_FULL_422 ||
                        !std::strncmp(info.photometric, "YBR_PARTIAL", 11)))
        return DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC;  // subsampled native samples are not frames of whole pixels
    if (code == 3) {
        if (target->variant == kExtended12 && source != 3 && (info.bitsStored < 9 || info.bitsStored > 12))
            return DICOM_RESULT_BAD_PARAMETER;
        if (target->variant == kPlain && info.bitsStored > 8) return DICOM_RESULT_BAD_PARAMETER;
        if (info.bitsStored > 12 || info.pixelRepresentation) return DICOM_RESULT_BAD_PARAMETER;
    }
    if (palette && (code == 3 || code == 5 || code == 7)) return DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC;
    if (code != 1 && info.bitsStored > 16) return DICOM_RESULT_UNSUPPORTED_COMPRESSION;

    EncodeOptions options;
    options.compression = code;
    options.quality = settings.quality;
    options.predictor = target->variant == kSv1 ? 1 : settings.predictor;
    options.extended12 = target->variant == kExtended12;
    options.nearLossless = settings.nearLossless;
    options.j2kRate = settings.j2kRate;
    options.j2kOptions = J2kRecord(ds);
    // PS3.3 C.8.5.6.1.2: lossy colour ultrasound is YBR_FULL_422.
    const std::string sopClass = ReadText(ds, 0x00080016u);
    const bool ultrasound = sopClass.rfind("1.2.840.10008.5.1.4.1.1.6.", 0) == 0 ||
                            sopClass.rfind("1.2.840.10008.5.1.4.1.1.3.1", 0) == 0;
    options.jpegOption = (settings.flags & DICOM_TS_JPEG_YBR_422) || ultrasound ? 0x800000u : 0;

    // A stream valid under the target as it stands is relabelled, not
    // decoded: an SV1 stream is process 14, a baseline stream is within
    // the extended process, lossless JPEG-LS and reversible JPEG 2000 are
    // within their lossy syntaxes.
    if (source == code || (source == 4 && code == 5) || (source == 6 && code == 7)) {
        bool relabel = false;
        if (code == 2) {
            relabel = target->variant != kSv1 ||
                      EveryFrame(ds, pixels, info.frames, [](const codecs::JpegInfo &i) { return i.predictor == 1; });
        } else if (code == 3) {
            if (target->variant == kExtended12) relabel = true;
            else if (info.bitsStored > 8) return DICOM_RESULT_BAD_PARAMETER;  // 12-bit data has no baseline form
            else relabel = EveryFrame(ds, pixels, info.frames,
                                      [](const codecs::JpegInfo &i) { return i.process == codecs::JpegProcess::kBaseline; });
        } else if (source != code) {
            relabel = true;  // 4.80 to 4.81, 4.90 to 4.91
        }
        if (relabel) return WriteSyntax(ds, target->uid) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_WRITE_FAILED;
    }

    Built built;
    result = BuildFrames(ds, pixels, plan, &options, settings, built);
    if (result) return result;
    const _DICOMNATIVEFRAME &f = built.format;
    std::string photometric = f.photometric;
    if (f.samplesPerPixel == 3 && photometric == "RGB") {
        const uint8_t *record = options.j2kOptions;
        uint32_t transform = 1;
        if (record) std::memcpy(&transform, record + 4, 4);
        if ((code == 6 || code == 7) && transform) photometric = code == 6 ? "YBR_RCT" : "YBR_ICT";
        else if (code == 3 && options.jpegOption) photometric = "YBR_FULL_422";  // YCbCr, chroma halved across
    }
    result = SwapIn(ds, pixels, built, true);
    if (result) return result;
    if (!WriteAttributes(ds, f, photometric.c_str(), code == 1)) return DICOM_RESULT_WRITE_FAILED;
    const double ratio = built.encodedBytes ? static_cast<double>(built.nativeBytes) / static_cast<double>(built.encodedBytes) : 1;
    if ((code == 3 && !MarkLossy(ds, ratio, "ISO_10918_1")) ||
        (code == 5 && settings.nearLossless > 0 && !MarkLossy(ds, ratio, "ISO_14495_1")) ||
        (code == 7 && !MarkLossy(ds, ratio, "ISO_15444_1")))
        return DICOM_RESULT_WRITE_FAILED;
    if (!WriteSyntax(ds, target->uid)) return DICOM_RESULT_WRITE_FAILED;
    // Encapsulated pixel data lives in explicit VR little endian (PS3.5
    // A.4); the writer takes the compression from (0002,0010), written
    // first.
    unsigned short &flags = DataSetAccess::Flags(ds);
    if ((flags & kEncodingBits) == kExplicitLittle) return DICOM_RESULT_SUCCESS;
    if (flags & DICOM_DS_BIG_ENDIAN) return RoundTrip(ds, kExplicitLittle);
    flags = static_cast<unsigned short>((flags & ~kEncodingBits) | kExplicitLittle);
    return DICOM_RESULT_SUCCESS;
}

unsigned short Guarded(VDicomDS &ds, const char *uid, const Settings &settings) {
    unsigned short &flags = DataSetAccess::Flags(ds);
    const unsigned short keep = flags & DICOM_DS_KEEP_PIXEL_DATA;
    flags |= DICOM_DS_KEEP_PIXEL_DATA;
    unsigned short result;
    try {
        result = Change(ds, uid, settings);
    } catch (const std::bad_alloc &) {
        result = DICOM_RESULT_NO_MEMORY;
    }
    unsigned short &after = DataSetAccess::Flags(ds);
    after = static_cast<unsigned short>((after & ~DICOM_DS_KEEP_PIXEL_DATA) | keep);
    return result;
}

}  // namespace
}  // namespace vdicom::detail

unsigned short VDicomDS::ChangeTransferSyntax(const char *uid, int32_t quality, uint32_t flags) {
    vdicom::detail::Settings settings;
    settings.quality = quality;
    settings.flags = (flags & 0x1) ? DICOM_TS_JPEG_YBR_422 : 0;
    return vdicom::detail::Guarded(*this, uid, settings);
}

unsigned short VDicomDS::ChangeTransferSyntaxEx(const char *uid, const _DICOMTSOPTIONS *options) {
    vdicom::detail::Settings settings;
    if (options) {
        if (options->uStructSize != DICOM_TS_OPTIONS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
        if (options->predictor < 0 || options->predictor > 7 || options->nearLossless < 0 || options->j2kRate < 0)
            return DICOM_RESULT_BAD_PARAMETER;
        settings.quality = options->quality;
        settings.flags = options->flags;
        if (options->predictor) settings.predictor = options->predictor;
        if (options->nearLossless) settings.nearLossless = options->nearLossless;
        settings.j2kRate = options->j2kRate;
        settings.threads = options->threads;
        settings.progress = options->progress;
        settings.user = options->user;
    }
    return vdicom::detail::Guarded(*this, uid, settings);
}

VDICOM_API unsigned short V_DicomChangeTransferSyntax(VDicomDS *ds, const char *uid, int32_t quality, uint32_t flags) {
    if (!ds) return DICOM_RESULT_BAD_PARAMETER;
    return ds->ChangeTransferSyntax(uid, quality, flags);
}

VDICOM_API unsigned short V_DicomChangeTransferSyntaxEx(VDicomDS *ds, const char *uid, const _DICOMTSOPTIONS *options) {
    if (!ds) return DICOM_RESULT_BAD_PARAMETER;
    return ds->ChangeTransferSyntaxEx(uid, options);
}

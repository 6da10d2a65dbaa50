#include "image/frame_decoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <unistd.h>

#include <cerrno>

#include "dataset/internals.h"
#include "dataset/value_storage.h"
#include "platform/codecs/rle_codec.h"

namespace vdicom::detail {
namespace {

void SetPhotometric(_DICOMNATIVEFRAME &format, const char *text) {
    std::memset(format.photometric, 0, sizeof format.photometric);
    std::strncpy(format.photometric, text, sizeof format.photometric - 1);
}

// The attributes of the stored frame, before any decoding.
void StoredFormat(const _IMAGEINFO &info, uint32_t size, _DICOMNATIVEFRAME &format) {
    format = _DICOMNATIVEFRAME{};
    format.uStructSize = sizeof(_DICOMNATIVEFRAME);
    format.samplesPerPixel = info.samplesPerPixel;
    SetPhotometric(format, info.photometric);
    format.bitsAllocated = info.bitsAllocated;
    format.bitsStored = info.bitsStored;
    format.highBit = info.highBit;
    format.pixelRepresentation = info.pixelRepresentation;
    format.planarConfiguration = info.planarConfiguration;
    format.rows = info.rows;
    format.columns = info.columns;
    format.size = size;
}

unsigned short DecodeRle(const _IMAGEINFO &info, const uint8_t *stored, size_t size, NativeFrame &out) {
    if (info.bitsAllocated != 8 && info.bitsAllocated != 16 && info.bitsAllocated != 32) return DICOM_RESULT_BAD_IMAGE;
    codecs::RleFrameLayout layout;
    layout.width = info.columns;
    layout.height = info.rows;
    layout.samples = static_cast<int>(info.samplesPerPixel);
    layout.bytes_per_sample = static_cast<int>(info.bitsAllocated / 8);
    layout.planar = info.planarConfiguration != 0;
    if (layout.samples * layout.bytes_per_sample > 15) return DICOM_RESULT_BAD_IMAGE;
    // Two bytes of PackBits give at most 128: a frame that promises more
    // than its segments could hold costs no allocation.
    const uint64_t pixels = static_cast<uint64_t>(layout.width) * layout.height;
    if (size < 64 || pixels > static_cast<uint64_t>(size) * 64 + 128) return DICOM_RESULT_BAD_IMAGE;
    // Every byte of the frame is written by its segment, or the frame
    // fails: the buffer needs no clearing.
    const size_t bytes = static_cast<size_t>(layout.FrameBytes());
    uint8_t *to = out.Destination(bytes);
    const codecs::Result r = codecs::RleDecodeInto(stored, size, layout, to, bytes);
    if (!r) {
        out.bytes.clear();
        return DICOM_RESULT_BAD_IMAGE;
    }
    StoredFormat(info, static_cast<uint32_t>(bytes), out.format);
    // RLE holds every sample of every pixel: subsampled chroma is not kept.
    if (info.photometricCode == DICOM_PHOTOMETRIC_YBR_FULL_422) SetPhotometric(out.format, "YBR_FULL");
    return DICOM_RESULT_SUCCESS;
}

bool IsYbr(uint32_t code) { return code == DICOM_PHOTOMETRIC_YBR_FULL || code == DICOM_PHOTOMETRIC_YBR_FULL_422; }

unsigned short FilterResult(int answer) {
    if (answer == filters::kFilterNoMemory) return DICOM_RESULT_NO_MEMORY;
    return DICOM_RESULT_BAD_IMAGE;
}

// JPEG, JPEG-LS and JPEG 2000 through their filters. A stream whose
// component count is 1 or 3 where the data set says the other is decoded
// as the stream holds it (some writers label colour streams MONOCHROME2 and
// the reverse); any other disagreement with the attributes is refused
// before a byte is written.
unsigned short DecodeFiltered(const DecodePlan &plan, const uint8_t *stored, size_t size, NativeFrame &out) {
    const _IMAGEINFO &info = plan.info;
    const bool j2k = info.compression == 6 || info.compression == 7 || info.compression == 9;
    if (j2k && !plan.j2k) return DICOM_RESULT_J2K_FILTER_MISSING;
    if (!j2k && !plan.jpeg) return DICOM_RESULT_JPEG_FILTER_MISSING;
    if (size > 0xFFFFFFFFu) return DICOM_RESULT_BAD_IMAGE;
    filters::FilterFrame frame{};
    frame.width = info.columns;
    frame.height = info.rows;
    frame.components = static_cast<int32_t>(info.samplesPerPixel);
    // A precision above Bits Allocated cannot be stored natively (a 12-bit
    // JPEG where Bits Allocated is 8).
    frame.precision = static_cast<int32_t>(info.bitsAllocated > 16 ? 16 : info.bitsAllocated);
    // PS3.5 8.2.1: the Photometric Interpretation, not the stream's
    // markers, says what the samples are: YBR frames are converted to RGB,
    // RGB frames are kept as stored (as dcmdjpeg and pydicom read them).
    frame.flags = IsYbr(info.photometricCode) ? filters::kFilterYbrToRgb : filters::kFilterKeepStored;
    int answer = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint64_t bytes = static_cast<uint64_t>(frame.width) * frame.height * frame.components *
                               (frame.precision > 8 ? 2 : 1);
        if (bytes > 0xFFFFFFFFull) return DICOM_RESULT_BAD_IMAGE;
        uint8_t *to = nullptr;
        try {
            to = out.Destination(static_cast<size_t>(bytes));  // the filter writes all of it, or fails
        } catch (const std::bad_alloc &) {
            return DICOM_RESULT_NO_MEMORY;
        }
        const uint32_t expectedComponents = static_cast<uint32_t>(frame.components);
        filters::FilterFrame request = frame;
        answer = j2k ? plan.j2k(stored, static_cast<uint32_t>(size), to, static_cast<uint32_t>(bytes), &request)
                     : plan.jpeg(stored, static_cast<uint32_t>(size), to, static_cast<uint32_t>(bytes), &request);
        if (answer == filters::kFilterComponents && attempt == 0 &&
            (request.components == 1 || request.components == 3) && expectedComponents != static_cast<uint32_t>(request.components)) {
            frame.components = request.components;
            continue;
        }
        if (answer) {
            out.bytes.clear();
            return FilterResult(answer);
        }
        frame = request;
        break;
    }
    const uint32_t bytesPerSample = static_cast<uint32_t>(frame.bytesPerSample);
    const size_t written = static_cast<size_t>(frame.width) * frame.height * frame.components * bytesPerSample;
    if (out.bytes.empty() && out.target) {
        // Decoded into the target: a frame that came out smaller is moved
        // to bytes so that the caller sees its real size.
        if (written != out.targetSize) out.bytes.assign(out.target, out.target + written);
    } else {
        out.bytes.resize(written);
    }
    StoredFormat(info, static_cast<uint32_t>(written), out.format);
    _DICOMNATIVEFRAME &f = out.format;
    f.samplesPerPixel = static_cast<uint32_t>(frame.components);
    f.planarConfiguration = 0;
    f.bitsAllocated = bytesPerSample * 8;
    if (f.bitsStored > f.bitsAllocated || f.bitsStored == 0 || info.bitsAllocated != f.bitsAllocated) {
        f.bitsStored = static_cast<uint32_t>(frame.precision);
        f.highBit = f.bitsStored - 1;
    }
    if (j2k) f.pixelRepresentation = frame.isSigned ? 1 : 0;
    // JPEG and JPEG-LS code signed samples as their Bits Stored bits
    // (PS3.5 8.2.1); a native value carries the sign through the unused
    // high bits, as the data set held it before compression.
    if (!j2k && f.pixelRepresentation && bytesPerSample == 2 && f.bitsStored < 16 && f.bitsStored > 0 &&
        f.highBit + 1 == f.bitsStored && frame.components == 1) {
        const uint16_t mask = static_cast<uint16_t>((1u << f.bitsStored) - 1);
        const uint16_t sign = static_cast<uint16_t>(1u << (f.bitsStored - 1));
        for (size_t i = 0; i + 1 < out.bytes.size(); i += 2) {
            uint16_t v = static_cast<uint16_t>(out.bytes[i] | out.bytes[i + 1] << 8) & mask;
            if (v & sign) v = static_cast<uint16_t>(v | ~mask);
            out.bytes[i] = static_cast<uint8_t>(v);
            out.bytes[i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    if (frame.components == 3) {
        // JPEG 2000 undoes its own colour transform (YBR_RCT, YBR_ICT).
        if (frame.converted || info.samplesPerPixel != 3 ||
            (j2k && (info.photometricCode == DICOM_PHOTOMETRIC_YBR_RCT || info.photometricCode == DICOM_PHOTOMETRIC_YBR_ICT)))
            SetPhotometric(f, "RGB");
        else if (info.photometricCode == DICOM_PHOTOMETRIC_YBR_FULL_422)
            SetPhotometric(f, "YBR_FULL");  // decoded at full resolution
        f.pixelRepresentation = 0;
    } else if (info.samplesPerPixel != 1) {
        SetPhotometric(f, "MONOCHROME2");
    }
    return DICOM_RESULT_SUCCESS;
}

}  // namespace

unsigned short PrepareDecode(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame, bool palette, DecodePlan &plan) {
    if (plan.haveInfo) FreeInfoImage(&plan.info);
    const unsigned short result = ReadInfoImage(ds, element, frame, palette, &plan.info);
    plan.haveInfo = true;
    if (result) return result;
    // PS3.5 A.4: only an encapsulated value holds compressed frames; icon
    // images (and any defined-length value) are native whatever the
    // transfer syntax says.
    plan.native = plan.info.compression == 0 || element->length != DICOM_UNDEFINED_LENGTH;
    const auto &libraries = DataSetAccess::Libraries(ds);
    plan.jpeg = reinterpret_cast<filters::LoadBufferFn>(libraries.fltLoadBuffer);
    plan.j2k = reinterpret_cast<filters::LoadFn>(libraries.fltLoad);
    return DICOM_RESULT_SUCCESS;
}

unsigned short ReadStoredFrame(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame, StoredBytes &stored) {
    _DICOMFRAMELOCATION where;
    unsigned short result = ds.GetFrameLocation(element, frame, &where);
    if (result && result != DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC) return result;
    if (!where.element || !where.length) return DICOM_RESULT_BAD_IMAGE;
    try {
        stored.resize(where.length);  // filled below, or cut to what was read
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    if (where.items) {
        uint32_t copied = 0;
        _DICOMELEMENT *item = where.element;
        for (uint32_t i = 0; i < where.items && item; ++i, item = ds.GetNextElement(item, 1, 1)) {
            if (item->length > stored.size() - copied) return DICOM_RESULT_BAD_IMAGE;
            if (item->length && !ds.GetBinaryValue(item, stored.data() + copied, 0, item->length))
                return DICOM_RESULT_READ_FAILED;
            copied += item->length;
        }
        stored.resize(copied);
        return DICOM_RESULT_SUCCESS;
    }
    uint32_t size = where.length;
    unsigned short encoding = 0, compression = 0;
    ds.GetTS(&encoding, &compression, nullptr);
    if (compression == 0) {
        // One-bit frames come shifted to start on a byte, without the bits
        // of the next frame.
        result = ds.GetFrameBinaryData(element, static_cast<int>(frame), stored.data(), &size);
        if (result) return result;
    } else {
        // A native value under a compressed syntax (an icon image): the
        // value as it is, or what there is of it.
        if (size > where.element->length) size = where.element->length;
        if (size && !ds.GetBinaryValue(where.element, stored.data(), 0, size)) return DICOM_RESULT_READ_FAILED;
    }
    stored.resize(size);
    return DICOM_RESULT_SUCCESS;
}

bool LocateStoredFrame(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame, StoredPlace &place) {
    _DICOMFRAMELOCATION where;
    const unsigned short result = ds.GetFrameLocation(element, frame, &where);
    if (result && result != DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC) return false;
    const _DICOMELEMENT *item = where.element;
    if (where.items != 1 || !item || !where.length || item->length != where.length || item->segmentCount != 1 ||
        item->segmentLengths[0] != item->length)
        return false;
    const VDicomFile *file = item->segmentFiles[0];
    const uint32_t position = item->segmentPositions[0];
    const int descriptor = file ? file->GetDescriptor() : -1;
    if (descriptor < 0 || position == DICOM_NO_POSITION || uint64_t{position} + item->length > file->GetSize() ||
        SwapWidth(ds, item) != 1)
        return false;
    place.descriptor = descriptor;
    place.position = position;
    place.length = item->length;
    return true;
}

unsigned short ReadStoredPlace(const StoredPlace &place, StoredBytes &stored) noexcept {
    try {
        stored.resize(place.length);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    // pread leaves the descriptor's offset alone: the calling thread reads
    // through the same descriptor meanwhile.
    for (uint32_t done = 0; done < place.length;) {
        const ssize_t n = ::pread(place.descriptor, stored.data() + done, place.length - done,
                                  static_cast<off_t>(place.position) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return DICOM_RESULT_READ_FAILED;
        done += static_cast<uint32_t>(n);
    }
    return DICOM_RESULT_SUCCESS;
}

unsigned short DecodeStoredFrame(const DecodePlan &plan, const uint8_t *stored, size_t size, NativeFrame &out) noexcept {
    const _IMAGEINFO &info = plan.info;
    if (!stored || !size) {
        out.bytes.clear();
        return DICOM_RESULT_BAD_IMAGE;
    }
    try {
        if (plan.native) {
            // A value shorter than one frame still makes one frame; the rest
            // reads as 0.
            uint8_t *to = out.Destination(info.frameSize);
            const size_t n = std::min<size_t>(size, info.frameSize);
            std::memcpy(to, stored, n);
            std::memset(to + n, 0, info.frameSize - n);
            StoredFormat(info, info.frameSize, out.format);
            return DICOM_RESULT_SUCCESS;
        }
        switch (info.compression) {
            case 1: return DecodeRle(info, stored, size, out);
            case 2: case 3: case 4: case 5: case 6: case 7: case 9: return DecodeFiltered(plan, stored, size, out);
            default: out.bytes.clear(); return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
        }
    } catch (const std::bad_alloc &) {
        out.bytes.clear();
        return DICOM_RESULT_NO_MEMORY;
    }
}

struct FramePool::State {
    std::mutex mutex;
    std::condition_variable wake, done;
    Work work = nullptr;
    void *context = nullptr;
    uint32_t count = 0;
    std::atomic<uint32_t> next{0};
    uint32_t finished = 0;
    unsigned inside = 0;  // workers between taking a run and reporting on it
    uint64_t generation = 0;
    bool stop = false;
    std::vector<std::thread> threads;

    // Runs indices of the current run; how many it ran.
    uint32_t Take(Work w, void *c, uint32_t n) {
        uint32_t ran = 0;
        for (uint32_t i = next++; i < n; i = next++, ++ran) w(i, c);
        return ran;
    }

    void Loop() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || generation != seen; });
            if (stop) return;
            seen = generation;
            const Work w = work;
            void *const c = context;
            const uint32_t n = count;
            ++inside;
            lock.unlock();
            const uint32_t ran = Take(w, c, n);
            lock.lock();
            finished += ran;
            --inside;
            if (finished == count && inside == 0) done.notify_all();
        }
    }
};

FramePool::FramePool(unsigned workers) : m_state(std::make_unique<State>()) {
    try {
        m_state->threads.reserve(workers);
        for (unsigned t = 0; t < workers; ++t) m_state->threads.emplace_back([s = m_state.get()] { s->Loop(); });
    } catch (...) {
        // Fewer workers than asked: the calling thread takes what they leave.
    }
}

FramePool::~FramePool() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->wake.notify_all();
    for (std::thread &t : m_state->threads) t.join();
}

void FramePool::Start(uint32_t count, Work work, void *context) {
    State &s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    // A worker that woke late for the last run must be out of it before the
    // counters are reset.
    s.done.wait(lock, [&] { return s.inside == 0; });
    s.work = work;
    s.context = context;
    s.count = count;
    s.next = 0;
    s.finished = 0;
    if (s.threads.empty()) return;
    ++s.generation;
    lock.unlock();
    s.wake.notify_all();
}

void FramePool::Wait() {
    State &s = *m_state;
    const uint32_t ran = s.Take(s.work, s.context, s.count);
    std::unique_lock<std::mutex> lock(s.mutex);
    s.finished += ran;
    s.done.wait(lock, [&] { return s.finished == s.count && s.inside == 0; });
}

}  // namespace vdicom::detail

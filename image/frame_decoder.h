// Decoding of one frame into the values a native Pixel Data value holds
// (the frame decoder), shared by the bitmap loads and the syntax change:
// the stored values come out bit for bit whatever the transfer syntax.
//
// A frame goes through three steps so that runs of frames can be decoded
// on several threads: the plan (read once from the data set), the frame's
// stored bytes (read from the data set, one frame at a time) and the
// decoding, which touches neither the data set nor any shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "image/image_info.h"
#include "platform/codecs/filters.h"

namespace vdicom::detail {

// Leaves the bytes a resize adds uninitialised: stored frames are read over
// at once, and clearing them first costs a pass over every frame.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
    template <typename U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using StoredBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

struct DecodePlan {
    _IMAGEINFO info{};        // of the first frame to decode; palette arrays owned
    bool haveInfo = false;
    bool native = false;      // stored uncompressed (also an icon under a compressed syntax)
    filters::LoadBufferFn jpeg = nullptr;
    filters::LoadFn j2k = nullptr;
    DecodePlan() = default;
    DecodePlan(const DecodePlan &) = delete;
    DecodePlan &operator=(const DecodePlan &) = delete;
    ~DecodePlan() {
        if (haveInfo) FreeInfoImage(&info);
    }
};

// A decoded frame: bytes laid out as a native Pixel Data value of format.
// With a target, a frame of exactly targetSize bytes is decoded there
// (bytes stays empty); a frame of another size still goes to bytes.
struct NativeFrame {
    std::vector<uint8_t> bytes;
    _DICOMNATIVEFRAME format{};
    uint8_t *target = nullptr;
    size_t targetSize = 0;
    // Where a frame of size bytes is to be written.
    uint8_t *Destination(size_t size) {
        if (target && size == targetSize) {
            bytes.clear();
            return target;
        }
        bytes.resize(size);
        return bytes.data();
    }
    bool InTarget() const { return target && bytes.empty() && format.size == targetSize; }
};

// Reads the record of frame (with palette data when asked) and the
// filters; the result of the record's reading.
unsigned short PrepareDecode(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame, bool palette, DecodePlan &plan);

// The stored bytes of a frame (native: the frame; encapsulated: its
// fragments joined).
unsigned short ReadStoredFrame(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame, StoredBytes &stored);

// Where the stored bytes of a frame lie when they are one piece of a file
// that the system reads (an encapsulated frame of one fragment, as most
// are): the pool's threads read such frames themselves, side by side,
// rather than the calling thread one after another.
struct StoredPlace {
    int descriptor = -1;
    uint32_t position = 0;
    uint32_t length = 0;
};
// True, with place, when the frame is such a piece; nothing is read. False
// for every other frame (ReadStoredFrame reads it, or says why not).
bool LocateStoredFrame(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame, StoredPlace &place);
// Reads a located frame, on any thread.
unsigned short ReadStoredPlace(const StoredPlace &place, StoredBytes &stored) noexcept;

// Decodes stored bytes by the plan. 0; DICOM_RESULT_BAD_IMAGE for a stream
// that is corrupt or does not fit the image attributes;
// DICOM_RESULT_JPEG_FILTER_MISSING, DICOM_RESULT_J2K_FILTER_MISSING;
// DICOM_RESULT_UNSUPPORTED_COMPRESSION; DICOM_RESULT_NO_MEMORY.
unsigned short DecodeStoredFrame(const DecodePlan &plan, const uint8_t *stored, size_t size, NativeFrame &out) noexcept;

// Threads kept for the runs of frames of one long decode or syntax change
// (every index of a run runs exactly once): starting threads for each run
// costs each new thread its allocator arena and its codec buffers, paged
// in afresh. One run at a time: Start hands it to the workers and returns,
// Wait has the calling thread take what is left and returns once every
// index has run. With no workers (threads 1, or none could be started)
// Wait runs the whole run on the calling thread.
class FramePool {
public:
    using Work = void (*)(uint32_t index, void *context);
    explicit FramePool(unsigned workers);
    ~FramePool();
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;
    void Start(uint32_t count, Work work, void *context);
    void Wait();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vdicom::detail

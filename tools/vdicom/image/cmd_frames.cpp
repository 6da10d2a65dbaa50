// vdicom frames: where each frame of each Pixel Data element is stored, and
// on request the stored bytes of every frame as files.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "image/image_attributes.h"
#include "common/loaded_file.h"

namespace {

using namespace tool;

// Run calls this only for a frame with fragments. The name tells how the fragments were assigned
// to frames: read from an offset table, or worked out from the fragments themselves.
const char *SourceName(uint32_t source) {
    switch (source) {
        case DICOM_FRAMES_BASIC_OFFSET_TABLE: return "Basic Offset Table";
        case DICOM_FRAMES_EXTENDED_OFFSET_TABLE: return "Extended Offset Table";
        case DICOM_FRAMES_ONE_PER_FRAGMENT: return "one fragment per frame";
        case DICOM_FRAMES_MARKERS: return "codestream start markers";
        case DICOM_FRAMES_SINGLE_FRAME: return "all fragments one frame";
        default: return "native";
    }
}

// Goes to stdout with exit status 0 when help was asked for, and to stderr with status 2 when FILE
// is missing.
void Usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: vdicom frames [--extract DIR] FILE\n"
                 "  Lists each frame of each Pixel Data element: its byte offset and length in\n"
                 "  the value (native), or its fragments with their lengths (encapsulated).\n"
                 "  --extract DIR  also writes the stored bytes of frame N of element E as\n"
                 "                 DIR/E_N.bin (a compressed frame's fragments joined)\n");
}

// Replaces an existing file of that name. An empty frame still succeeds and leaves an empty file;
// after a failed write the partial file stays on disk.
bool WriteFrame(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the condition so that it also runs after a short write. Its result
    // counts because buffered bytes may reach the disk only here, so a full disk can show up this
    // late.
    return std::fclose(f) == 0 && ok;
}

// Returns 0 when every frame was listed and, if asked, written; 1 when the file or one of its
// frames failed; 2 for a wrong command line. Once the elements are found, a bad frame only sets
// the status and the loop goes on with the next one.
int Run(int argc, char **argv) {
    const char *extract = nullptr;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--extract")) {
            if (++i >= argc) {
                std::fprintf(stderr, "vdicom frames: --extract needs a folder\n");
                return 2;
            }
            extract = argv[i];
        } else if (argv[i][0] == '-' && argv[i][1]) {
            // A lone "-" does not come here, since its second character is the terminator; it is
            // taken as FILE.
            std::fprintf(stderr, "vdicom frames: unknown option '%s'\n", argv[i]);
            return 2;
        } else if (path) {
            std::fprintf(stderr, "vdicom frames: one FILE only\n");
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        Usage(stderr);
        return 2;
    }
    LoadedFile file;
    if (!file.Load("frames", path)) return 1;
    VDicomDS *ds = file.ds();
    const std::vector<_DICOMELEMENT *> elements = PixelDataElements(ds);
    if (elements.empty()) {
        std::fprintf(stderr, "vdicom frames: %s: no Pixel Data\n", path);
        return 1;
    }
    int status = 0;
    // The index e becomes the E of the extracted file names. It counts the Pixel Data elements
    // from 0 in the order PixelDataElements returned them.
    for (size_t e = 0; e < elements.size(); ++e) {
        _DICOMELEMENT *element = elements[e];
        const uint32_t frames = V_DicomGetCountImage(ds, element);
        std::printf("%s: %" PRIu32 " frame%s\n", ElementPath(ds, element).c_str(), frames, frames == 1 ? "" : "s");
        for (uint32_t f = 0; f < frames; ++f) {
            _DICOMFRAMELOCATION where;
            const unsigned short result = V_DicomGetFrameLocation(ds, element, f, &where);
            // An unsupported photometric interpretation is no obstacle here: the command reports
            // and copies stored bytes and does not turn them into colours, so the location is used
            // all the same.
            if (result && result != DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC) {
                std::fprintf(stderr, "vdicom frames: %s: frame %" PRIu32 ": %u %s\n", path, f, result,
                             V_DicomGetResultName(result) ? V_DicomGetResultName(result) : "");
                status = 1;
                continue;
            }
            // A nonzero item count marks encapsulated data, where a frame is a run of fragments;
            // otherwise the frame is a range of bytes within one value.
            if (where.items) {
                std::printf("  frame %" PRIu32 ": %" PRIu32 " bytes in %" PRIu32 " fragment%s (%s):", f, where.length,
                            where.items, where.items == 1 ? "" : "s", SourceName(where.source));
                _DICOMELEMENT *item = where.element;
                // Starts at the frame's first fragment and steps from item to item. The test of
                // item ends the walk if the chain is shorter than the count says.
                for (uint32_t i = 0; i < where.items && item; ++i, item = V_DicomGetNextElement(ds, item, 1, 1))
                    std::printf(" %" PRIu32, item->length);
                std::printf("\n");
            } else if (where.bitOffset) {
                // A frame need not begin on a byte boundary, as when frames of 1-bit pixels are
                // packed one after another, so the bit is printed with the byte.
                std::printf("  frame %" PRIu32 ": offset %" PRIu32 " bit %" PRIu32 ", %" PRIu32 " bytes\n", f,
                            where.offset, where.bitOffset, where.length);
            } else {
                std::printf("  frame %" PRIu32 ": offset %" PRIu32 ", %" PRIu32 " bytes\n", f, where.offset, where.length);
            }
            if (!extract) continue;
            std::vector<unsigned char> bytes(where.length);
            // Passed in as the room in the buffer. The value after the call is what bytes is
            // resized to before writing, so that the file has no unused tail.
            uint32_t size = where.length;
            const unsigned short read = V_DicomGetFrameBinaryData(ds, element, static_cast<int>(f), bytes.data(), &size);
            // Frame 2 of the first element becomes DIR/0_2.bin. The folder is not created here, so
            // a missing one makes the write fail.
            const std::string out = std::string(extract) + "/" + std::to_string(e) + "_" + std::to_string(f) + ".bin";
            if (read) {
                std::fprintf(stderr, "vdicom frames: %s: frame %" PRIu32 " not read: %u %s\n", path, f, read,
                             V_DicomGetResultName(read) ? V_DicomGetResultName(read) : "");
                status = 1;
            } else if (bytes.resize(size), !WriteFrame(out, bytes)) {
                std::fprintf(stderr, "vdicom frames: %s: %s\n", out.c_str(), std::strerror(errno));
                status = 1;
            }
        }
    }
    return status;
}

const tool::Command kFrames{"frames", "[--extract DIR] FILE",
                            "where each frame of the Pixel Data is stored; --extract writes the frames' bytes", Run};

}  // namespace

VDICOM_REGISTER_COMMAND(kFrames);

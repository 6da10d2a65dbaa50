/*
 * Finds the Pixel Data elements of a data set and prints what the image reader reports about one
 * of them. PixelDataElements yields the elements and PrintImageAttributes takes one at a time,
 * building its heading from ElementPath. Nothing is kept between calls, and output goes only to
 * the stream passed in. An element that cannot be read as an image gets its heading and one line
 * with the reason.
 */
#include "image/image_attributes.h"

#include <cinttypes>
#include <string>

namespace tool {
namespace {

// The code is used as an index, so the order of the table must follow the numbering of the
// compression codes. Codes past the end, 9 and up, give "unknown" rather than a read outside the
// table.
const char *CompressionName(uint32_t code) {
    static const char *const kNames[] = {"none", "RLE", "JPEG lossless", "JPEG lossy", "JPEG-LS lossless",
                                         "JPEG-LS near-lossless", "JPEG 2000 lossless", "JPEG 2000", "MPEG2"};
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "unknown";
}

std::string Tag(uint32_t tag) {
    char text[16];
    // The high 16 bits are the group, the low ones the element: 0x7FE00010 becomes "(7FE0,0010)",
    // 11 characters, which fits the buffer.
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
    return text;
}

}  // namespace

std::vector<_DICOMELEMENT *> PixelDataElements(VDicomDS *ds) {
    std::vector<_DICOMELEMENT *> found;
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1))
        if (e->tag == DICOM_TAG(0x7FE0, 0x0010)) found.push_back(e);
    return found;
}

std::string ElementPath(VDicomDS *ds, _DICOMELEMENT *element) {
    std::string path = Tag(element->tag);
    // Each round climbs two levels, from an item to its sequence and on to the item holding that
    // sequence. The loop ends when there is no parent left, so a top level element keeps its bare
    // tag.
    for (_DICOMELEMENT *item = V_DicomGetParentElement(ds, element); item;) {
        _DICOMELEMENT *sequence = V_DicomGetParentElement(ds, item);
        if (!sequence) break;
        uint32_t index = 0;
        // Counts the siblings before the item, so the index starts at 0.
        for (_DICOMELEMENT *i = V_DicomGetChildElement(ds, sequence, 1); i && i != item; i = V_DicomGetNextElement(ds, i, 1, 1))
            ++index;
        // Parents are put in front, so the outermost sequence ends up first: Pixel Data in the
        // first item of (0088,0200) reads "(0088,0200)[0].(7FE0,0010)".
        path = Tag(sequence->tag) + "[" + std::to_string(index) + "]." + path;
        item = V_DicomGetParentElement(ds, sequence);
    }
    return path;
}

void PrintImageAttributes(std::FILE *out, VDicomDS *ds, _DICOMELEMENT *element, const char *indent) {
    _DICOMIMAGE image;
    const unsigned short result = V_DicomGetInfoImage(ds, element, &image, 0);
    std::fprintf(out, "%spixel data:      %s, %s\n", indent, ElementPath(ds, element).c_str(),
                 element->length == DICOM_UNDEFINED_LENGTH ? "encapsulated" : "native");
    // These two results still let the attributes be printed, since they help explain why the image
    // cannot be shown. Other failures end the output here.
    if (result && result != DICOM_RESULT_BAD_IMAGE && result != DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC) {
        const char *name = V_DicomGetResultName(result);
        std::fprintf(out, "%s  not an image: %u %s\n", indent, result, name ? name : "");
        return;
    }
    std::fprintf(out, "%s  rows:          %" PRIu32 "\n", indent, image.rows);
    std::fprintf(out, "%s  columns:       %" PRIu32 "\n", indent, image.columns);
    std::fprintf(out, "%s  frames:        %" PRIu32 "\n", indent, image.frames);
    std::fprintf(out, "%s  samples:       %" PRIu32 "\n", indent, image.samplesPerPixel);
    std::fprintf(out, "%s  photometric:   %s%s\n", indent, image.photometric[0] ? image.photometric : "(absent: MONOCHROME1)",
                 result == DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC ? " (not supported)" : "");
    std::fprintf(out, "%s  bits:          allocated %" PRIu32 ", stored %" PRIu32 ", high bit %" PRIu32 "\n", indent,
                 image.bitsAllocated, image.bitsStored, image.highBit);
    std::fprintf(out, "%s  pixels:        %s\n", indent, image.pixelRepresentation ? "signed" : "unsigned");
    if (image.samplesPerPixel > 1)
        std::fprintf(out, "%s  planar:        %" PRIu32 " (%s)\n", indent, image.planarConfiguration,
                     image.planarConfiguration ? "by plane" : "by pixel");
    std::fprintf(out, "%s  compression:   %" PRIu32 " (%s)\n", indent, image.compression, CompressionName(image.compression));
    _DICOMFRAMELOCATION location;
    // The stored frame length is asked for only with native, uncompressed data that has a frame.
    // Otherwise the size is worked out from the attributes. One-bit grey is packed, so 512 x 512
    // gives 32768 bytes; other depths round up to whole bytes, 12 bits taking 2. The products are
    // formed in 64 bits.
    if (image.frames && element->length != DICOM_UNDEFINED_LENGTH && image.compression == 0 &&
        V_DicomGetFrameLocation(ds, element, 0, &location) != DICOM_RESULT_BAD_IMAGE)
        std::fprintf(out, "%s  frame size:    %" PRIu32 " bytes\n", indent, location.length);
    else
        std::fprintf(out, "%s  frame size:    %" PRIu64 " bytes uncompressed\n", indent,
                     image.bitsAllocated == 1 && image.samplesPerPixel == 1
                         ? (uint64_t(image.rows) * image.columns + 7) / 8
                         : uint64_t((image.bitsAllocated + 7) / 8) * image.samplesPerPixel * image.rows * image.columns);
    if (image.paletteEntries)
        std::fprintf(out, "%s  palette:       %" PRIu32 " entries from %" PRIu32 " (red %" PRIu32 "/%" PRIu32 " bits, green %" PRIu32
                          "/%" PRIu32 ", blue %" PRIu32 "/%" PRIu32 ")\n",
                     indent, image.paletteEntries, image.paletteFirst, image.redEntries, image.redBits, image.greenEntries,
                     image.greenBits, image.blueEntries, image.blueBits);
    if (image.xResolution || image.yResolution)
        std::fprintf(out, "%s  resolution:    %" PRIu32 " x %" PRIu32 " dpi (horizontal x vertical)\n", indent,
                     image.xResolution, image.yResolution);
    std::fprintf(out, "%s  bitmap:        %" PRIu32 " bits per pixel, %s\n", indent, image.bitsPerPixel,
                 image.grey ? "grey" : "colour, palette or one-bit");
}

}  // namespace tool

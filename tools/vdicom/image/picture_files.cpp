/*
 * Loads picture files for import: ReadWholeFile brings a file into memory under a size limit,
 * ReadPnm turns a binary PGM or PPM into samples, and ReadJpegHeader walks the marker segments of
 * bytes already loaded, without decoding them. ReadPnm reads its file itself, while the JPEG
 * caller passes a buffer. Failures return false and put a reason in error; the output objects may
 * then be partly filled.
 */
#include "image/picture_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tool {

// Reads in chunks of 64 KiB, so the size need not be known beforehand. If the file cannot be
// opened the vector is left as it was; on a later failure it holds the part read so far.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes, uint64_t maxBytes, std::string &error) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    bytes->clear();
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Tested before the chunk is appended, so the vector does not grow beyond maxBytes.
        if (bytes->size() + n > maxBytes) {
            std::fclose(file);
            error = "larger than a DICOM value holds";
            return false;
        }
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    // A read of 0 bytes means end of file or an error, and only ferror tells them apart. It has to
    // be asked before fclose ends the stream.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = "read error";
    return !failed;
}

namespace {

// The next header number of a PNM file, after white space and comments.
bool PnmNumber(const std::vector<uint8_t> &b, size_t &at, uint32_t *value) {
    // Blanks and comments may alternate, so the search starts over after each comment. strchr also
    // finds the terminating zero of its list, hence the extra test that keeps a zero byte from
    // passing as white space.
    for (;;) {
        while (at < b.size() && std::strchr(" \t\r\n\v\f", b[at]) && b[at]) ++at;
        if (at < b.size() && b[at] == '#') {
            while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
            continue;
        }
        break;
    }
    // At most ten digits are taken, which cannot overflow 64 bits. 4294967295 passes, 4294967296
    // is refused for its value, and an eleventh digit is refused whatever the value.
    uint64_t v = 0;
    const size_t start = at;
    while (at < b.size() && b[at] >= '0' && b[at] <= '9' && at - start < 10) v = v * 10 + (b[at++] - '0');
    if (at == start || v > 0xFFFFFFFFu || (at < b.size() && b[at] >= '0' && b[at] <= '9')) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool ReadPnm(const std::string &path, Picture &picture, uint32_t *maxValue, uint64_t maxBytes, std::string &error) {
    std::vector<uint8_t> b;
    // The extra 64 bytes leave room for the header next to samples of the full permitted size.
    if (!ReadWholeFile(path, &b, maxBytes + 64, error)) return false;
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) {
        error = "not a binary PGM or PPM file (P5, P6)";
        return false;
    }
    size_t at = 2;
    uint32_t width = 0, height = 0, maxval = 0;
    // The order is fixed: width, height, maximum value. Exactly one white space character must
    // follow the last number, because the next byte may already be a sample that looks like white
    // space.
    if (!PnmNumber(b, at, &width) || !PnmNumber(b, at, &height) || !PnmNumber(b, at, &maxval) || at >= b.size() ||
        !std::strchr(" \t\r\n\v\f", b[at]) || !b[at]) {
        error = "a PNM header without width, height and maximum value";
        return false;
    }
    ++at;  // the one white space character before the samples
    if (!width || !height || !maxval || maxval > 65535) {
        error = "a PNM header with a zero size or a maximum value outside 1 to 65535";
        return false;
    }
    picture.width = width;
    picture.height = height;
    picture.channels = b[1] == '6' ? 3 : 1;
    // The maximum value decides the sample size: 255 still means one byte, while 256 or 4095 means
    // two.
    picture.depth = maxval > 255 ? 16 : 8;
    const uint64_t size = uint64_t(width) * height * picture.channels * (picture.depth / 8);
    if (size > maxBytes) {
        error = std::to_string(width) + " x " + std::to_string(height) + " pixels are more than a DICOM value holds";
        return false;
    }
    // Only missing bytes are an error; bytes after the last sample are ignored.
    if (b.size() - at < size) {
        error = "the file ends before its " + std::to_string(size) + " bytes of samples";
        return false;
    }
    picture.samples.assign(b.begin() + long(at), b.begin() + long(at + size));
    // PNM samples above the maximum value are invalid; they would break
    // Bits Stored.
    for (size_t i = 0; i < picture.samples.size(); i += picture.depth / 8) {
        // The high byte comes first, so 0x0F 0xFF is 4095.
        const uint32_t v = picture.depth == 16 ? (uint32_t(picture.samples[i]) << 8 | picture.samples[i + 1])
                                               : picture.samples[i];
        if (v > maxval) {
            error = "a sample of " + std::to_string(v) + " above the maximum value " + std::to_string(maxval);
            return false;
        }
    }
    *maxValue = maxval;
    return true;
}

bool ReadJpegHeader(const std::vector<uint8_t> &b, JpegHeader *header, std::string &error) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        error = "not a JPEG file";
        return false;
    }
    bool jfif = false, adobe = false, sof = false;
    int adobeTransform = -1;
    int ids[4] = {}, sampling[4] = {};
    size_t at = 2;
    // A step needs four bytes, two for the marker and two for the length. Running out of them ends
    // the walk, and the sof flag then decides the outcome.
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) {
            error = "a JPEG header with bytes outside its marker segments";
            return false;
        }
        const uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte (B.1.1.2)
            ++at;
            continue;
        }
        // SOI, EOI, the restart markers and TEM carry no length field, so the walk could not step
        // over them.
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            error = "a JPEG header without a frame header";
            return false;
        }
        // The length counts its own two bytes but not the marker. The payload is therefore length
        // - 2 bytes, and the next marker lies 2 + length further on.
        const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (length < 2 || at + 2 + length > b.size()) {
            error = "a JPEG marker segment longer than the file";
            return false;
        }
        const uint8_t *s = &b[at + 4];
        const size_t n = length - 2;
        if (marker == 0xE0 && n >= 5 && !std::memcmp(s, "JFIF", 5)) jfif = true;
        // The transform flag is the twelfth payload byte, hence the minimum of 12.
        if (marker == 0xEE && n >= 12 && !std::memcmp(s, "Adobe", 5)) {
            adobe = true;
            adobeTransform = s[11];
        }
        // 0xC4, 0xC8 and 0xCC lie in the range of the frame headers but are not frame headers
        // themselves.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Six fixed bytes come first, then three for each component. The first test guards the
            // read of s[5] in the second.
            if (n < 6 || n < size_t(6 + 3 * s[5])) {
                error = "a JPEG frame header shorter than its components";
                return false;
            }
            header->process = marker & 0x0F;
            header->precision = s[0];
            header->rows = uint32_t(s[1]) << 8 | s[2];
            header->columns = uint32_t(s[3]) << 8 | s[4];
            header->components = s[5];
            // The arrays hold four components, so larger counts are cut off here and refused
            // further down.
            for (int c = 0; c < header->components && c < 4; ++c) {
                ids[c] = s[6 + 3 * c];
                sampling[c] = s[7 + 3 * c];
            }
            sof = true;
        }
        // Entropy-coded data follows the scan header, where the walk from segment to segment no
        // longer works.
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    if (!sof) {
        error = "a JPEG file without a frame header before its first scan";
        return false;
    }
    if (!header->rows || !header->columns) {
        error = "a JPEG frame header with no rows (given later by a DNL marker) or no columns";
        return false;
    }
    if (header->components == 1) {
        header->photometric = "MONOCHROME2";
    } else if (header->components == 3) {
        // Without a JFIF marker, an Adobe marker's transform flag says
        // whether the components are YCbCr; without either, component IDs
        // 'R' 'G' 'B' mark RGB as libjpeg takes them.
        bool rgb = false;
        if (!jfif && adobe) rgb = adobeTransform == 0;
        else if (!jfif) rgb = ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B';
        // One byte holds both sampling factors of a component, so comparing bytes compares both at
        // once: 0x21, 0x11, 0x11 counts as subsampled, three times 0x11 does not.
        const bool subsampled = sampling[0] != sampling[1] || sampling[0] != sampling[2];
        header->photometric = rgb ? "RGB" : subsampled ? "YBR_FULL_422" : "YBR_FULL";
    } else {
        error = "a JPEG file of " + std::to_string(header->components) + " components; DICOM takes 1 or 3";
        return false;
    }
    return true;
}

}  // namespace tool

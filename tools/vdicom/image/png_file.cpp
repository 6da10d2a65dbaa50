/*
 * Moves pictures between memory and PNG files through libpng. Writing goes to a temporary file
 * beside the target, which is renamed once it has been closed without error. Reading checks the
 * signature, then ReadRows sets up the conversions to grey or RGB and fills the samples. libpng
 * reports errors by longjmp, so objects with destructors live outside the function that calls
 * setjmp for reading, and both directions release the libpng structures after the jump.
 */
#include "image/png_file.h"

#include <png.h>

#include <cstdio>
#include <unistd.h>

namespace tool {

// The samples must hold height rows of width x channels x depth / 8 bytes, since rows are passed
// to libpng straight from the vector without a length check.
bool WritePng(const std::string &path, const Picture &picture, std::string &error) {
    const std::string temporary = path + ".part";
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = "cannot create " + temporary;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // An error in any libpng call of the branch below returns here a second time, with a nonzero
    // value, and falls through to the cleanup.
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    else if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, picture.width, picture.height, picture.depth,
                     picture.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // Rows follow each other without padding: 512 grey pixels of 16 bits take 1024 bytes.
        const size_t stride = static_cast<size_t>(picture.width) * picture.channels * (picture.depth / 8);
        for (uint32_t y = 0; y < picture.height; ++y)
            png_write_row(png, const_cast<png_bytep>(picture.samples.data() + y * stride));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Buffered data may reach the disk only now, so a full disk can first show up as a failing
    // fclose.
    if (std::fclose(file) != 0) ok = false;
    // The rename is tried only after a good write. Either failure removes the temporary file, and
    // an older file at path stays as it was.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace tool

namespace tool {

namespace {

// libpng requires that an error handler does not return, so it ends in a jump to the setjmp in
// ReadRows. The limit of 200 must match the size of the message buffer in ReadPng.
void OnPngError(png_structp png, png_const_charp text) {
    auto *message = static_cast<char *>(png_get_error_ptr(png));
    if (message) std::snprintf(message, 200, "%s", text ? text : "corrupt PNG data");
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

enum class PngRead { kOk, kCorrupt, kLayout, kTooLarge };

// The part under libpng's longjmp: it owns nothing, the caller's vectors
// hold the rows.
PngRead ReadRows(png_structp png, png_infop info, std::FILE *file, Picture &picture, std::vector<png_bytep> &rows,
                 bool *alpha, uint64_t maxBytes) {
    // Later errors come back here, which discards the locals below. Only data owned by the caller
    // survives, possibly half filled.
    if (setjmp(png_jmpbuf(png))) return PngRead::kCorrupt;
    png_init_io(png, file);
    // The caller has already read the 8 signature bytes, so libpng must not expect them again.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info), bits = png_get_bit_depth(png, info);
    *alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && bits < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    // The conversions have to be requested before this call. The size, channels and depth read
    // after it describe the converted rows, not those in the file.
    png_read_update_info(png, info);
    picture.width = png_get_image_width(png, info);
    picture.height = png_get_image_height(png, info);
    picture.channels = png_get_channels(png, info);
    picture.depth = png_get_bit_depth(png, info);
    if ((picture.channels != 1 && picture.channels != 3) || (picture.depth != 8 && picture.depth != 16))
        return PngRead::kLayout;
    // The sample buffer is sized by this stride, so it has to equal the row size libpng will
    // write. The limit is checked before anything is allocated.
    const uint64_t stride = uint64_t(picture.width) * picture.channels * (picture.depth / 8);
    if (stride != png_get_rowbytes(png, info)) return PngRead::kLayout;
    if (stride * picture.height > maxBytes) return PngRead::kTooLarge;
    picture.samples.assign(static_cast<size_t>(stride * picture.height), 0);
    // libpng wants every row's address for interlaced pictures.
    rows.resize(picture.height);
    for (png_uint_32 y = 0; y < picture.height; ++y) rows[y] = picture.samples.data() + y * stride;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return PngRead::kOk;
}

}  // namespace

bool ReadPng(const std::string &path, Picture &picture, bool *droppedAlpha, uint64_t maxBytes, std::string &error) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open the file";
        return false;
    }
    unsigned char signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature || png_sig_cmp(signature, 0, 8)) {
        std::fclose(file);
        error = "not a PNG file";
        return false;
    }
    char message[200] = "";
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    PngRead result = PngRead::kCorrupt;
    // Kept here rather than in ReadRows, because a longjmp would skip the vector's destructor
    // there.
    std::vector<png_bytep> rows;
    if (png && info) result = ReadRows(png, info, file, picture, rows, droppedAlpha, maxBytes);
    else std::snprintf(message, sizeof message, "out of memory");
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (result == PngRead::kOk) return true;
    // Only the samples are dropped. Width and height stay set, and the message for a picture that
    // is too large uses them.
    picture.samples.clear();
    if (result == PngRead::kLayout) error = "an unexpected PNG layout";
    else if (result == PngRead::kTooLarge)
        error = std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                " pixels are more than a DICOM value holds";
    else error = std::string("a corrupt or truncated PNG file") + (message[0] ? std::string(" (libpng: ") + message + ")" : "");
    return false;
}

}  // namespace tool

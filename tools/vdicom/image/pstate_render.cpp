// The presentation state pipeline of `vdicom render --pstate` (PS3.4 N.2):
// stored values -> modality LUT or rescale of the state -> softcopy VOI
// (window or LUT) -> presentation LUT -> P-values, shutters in image
// pixels, then the spatial transformation and the displayed area, and the
// layers drawn in display space so that text stays upright.
#include "image/pstate_render.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/font.h"
#include "pstate/pstate_common.h"
#include "vdicom/presentation.h"

namespace tool::render {

namespace {

using tool::pstate::In;
using tool::pstate::Text;
using tool::pstate::Top;

// Tags are written as group << 16 | element, so 0x00081140 stands for (0008,1140).
constexpr uint32_t kItem = 0xFFFEE000u;
constexpr uint32_t kReferencedImageSequence = 0x00081140u;
constexpr uint32_t kReferencedSOPInstanceUID = 0x00081155u;
constexpr uint32_t kReferencedFrameNumber = 0x00081160u;
// Pictures larger than this are refused rather than allocated: a
// magnification or displayed area from a file must not exhaust memory.
constexpr double kMaxPixels = 1 << 28;

// Returns the items of a sequence in order. A null pointer, or an element whose length is not the
// undefined length marker, gives an empty list, so callers treat a missing sequence and an empty
// one alike.
std::vector<_DICOMELEMENT *> Items(VDicomDS &ds, _DICOMELEMENT *sequence) {
    std::vector<_DICOMELEMENT *> items;
    if (!sequence || sequence->length != DICOM_UNDEFINED_LENGTH) return items;
    for (_DICOMELEMENT *e = ds.GetChildElement(sequence, 1); e; e = ds.GetNextElement(e, 1, 1))
        if (e->tag == kItem) items.push_back(e);
    return items;
}

// The element's values as numbers, whatever its numeric VR.
std::vector<double> Numbers(VDicomDS &ds, _DICOMELEMENT *e) {
    std::vector<double> out;
    // A missing element and one without a value both come back as an empty vector, so callers need
    // only one test before using a default.
    if (!e || !e->length || e->length == DICOM_UNDEFINED_LENGTH) return out;
    const uint32_t n = ds.GetCountValue(e);
    if (!n) return out;
    switch (e->vr) {
    case DICOM_VR_CODE('D', 'S'):
    case DICOM_VR_CODE('F', 'D'):
        if (const double *v = ds.GetDoubleValue(e, 0, n)) out.assign(v, v + n);
        break;
    case DICOM_VR_CODE('F', 'L'):
        if (const float *v = ds.GetFloatValue(e, 0, n)) out.assign(v, v + n);
        break;
    // The accessor returns signed shorts. Going through uint16_t restores the unsigned value, so a
    // stored 0xFFFF becomes 65535 and not -1. SS below keeps its sign.
    case DICOM_VR_CODE('U', 'S'):
        if (const short *v = ds.GetShortValue(e, 0, n))
            for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint16_t>(v[i]));
        break;
    case DICOM_VR_CODE('S', 'S'):
        if (const short *v = ds.GetShortValue(e, 0, n)) out.assign(v, v + n);
        break;
    // The same step for 32 bits: without the cast, values from 0x80000000 up would turn negative.
    case DICOM_VR_CODE('U', 'L'):
        if (const int32_t *v = ds.GetLongValue(e, 0, n))
            for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(v[i]));
        break;
    case DICOM_VR_CODE('I', 'S'):
    case DICOM_VR_CODE('S', 'L'):
        if (const int32_t *v = ds.GetLongValue(e, 0, n)) out.assign(v, v + n);
        break;
    // Other value representations give no numbers, just as if the element were absent.
    default:
        break;
    }
    // One NaN or infinity discards the whole element, so the callers' range checks and conversions
    // to integers need not deal with such values.
    for (double v : out)
        if (!std::isfinite(v)) return {};
    return out;
}

// A null parent means the top level of the data set, so the same reader serves both item
// attributes and those of the state itself.
std::vector<double> NumbersIn(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    return Numbers(ds, parent ? In(ds, parent, tag) : Top(ds, tag));
}

std::string TextIn(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    return Text(ds, parent ? In(ds, parent, tag) : Top(ds, tag));
}

// An item's Referenced Image Sequence: absent or empty, the item applies to
// every image of the state; else to the images it names, and to the listed
// frames only when it lists some (PS3.3 C.10.1, C.11.8, C.10.4).
bool AppliesTo(VDicomDS &ds, _DICOMELEMENT *item, const std::string &uid, uint32_t frame) {
    _DICOMELEMENT *refs = In(ds, item, kReferencedImageSequence);
    std::vector<_DICOMELEMENT *> images = Items(ds, refs);
    if (images.empty()) return true;
    for (_DICOMELEMENT *image : images) {
        // The search goes on after an item for another image, and also after one that names this
        // image with other frames, since a later item may list the frame wanted.
        if (TextIn(ds, image, kReferencedSOPInstanceUID) != uid) continue;
        const std::vector<double> frames = NumbersIn(ds, image, kReferencedFrameNumber);
        // frame counts from 0 but Referenced Frame Number from 1, so frame 0 is looked up as 1.
        if (frames.empty() || std::find(frames.begin(), frames.end(), double(frame + 1)) != frames.end()) return true;
    }
    return false;
}

// When several items apply, the first in sequence order wins. A null result means that none
// applies, and the callers then keep their defaults.
_DICOMELEMENT *FirstApplying(VDicomDS &ds, uint32_t sequenceTag, const std::string &uid, uint32_t frame) {
    for (_DICOMELEMENT *item : Items(ds, Top(ds, sequenceTag)))
        if (AppliesTo(ds, item, uid, frame)) return item;
    return nullptr;
}

// A LUT of a Modality, VOI or Presentation LUT Sequence item (PS3.3
// C.11.1.1): descriptor entries (0 means 65536), first value mapped, bits.
struct Lut {
    // Zero until ReadLut has succeeded, which leaves at least 1. Entry must not be called before
    // that, because entries - 1 would wrap around.
    uint32_t entries = 0;
    int32_t first = 0;
    uint32_t bits = 16;
    std::vector<uint16_t> data;

    // Values below the first one mapped take the first entry, values past the end take the last.
    // With first 100 and 256 entries, 99.7 gives index 0, 101.9 gives 1 and 400 gives 255.
    double Entry(double value) const {
        const double index = std::clamp(std::floor(value) - first, 0.0, double(entries - 1));
        return data[static_cast<size_t>(index)];
    }
    // The greatest value the stated bits can hold, 4095 for 12 bits. Dividing an entry by it gives
    // 0 ... 1, even if the table never reaches that value.
    double Largest() const { return std::ldexp(1.0, static_cast<int>(bits)) - 1; }
};

// Fills lut from a sequence item. signedFirst says how to read the first value mapped, since the
// same 16 bits can mean either sign. On failure lut may be partly filled; callers put the name of
// the sequence before the error.
bool ReadLut(VDicomDS &ds, _DICOMELEMENT *item, bool signedFirst, Lut &lut, std::string &error) {
    _DICOMELEMENT *descriptor = In(ds, item, 0x00283002u);
    _DICOMELEMENT *data = In(ds, item, 0x00283006u);
    uint16_t words[3];
    // Three 16-bit words make exactly 6 bytes, so another length is refused before the fixed array
    // is filled.
    if (!descriptor || descriptor->length != 6 || !ds.GetBinaryValue(descriptor, words, 6)) {
        error = "a LUT without a LUT Descriptor (0028,3002) of three values";
        return false;
    }
    lut.entries = words[0] ? words[0] : 65536u;
    // 0xFC00 is -1024 when signed and 64512 when not. The wrong choice would send nearly every
    // pixel to one end of the table.
    lut.first = signedFirst ? static_cast<int16_t>(words[1]) : words[1];
    lut.bits = words[2];
    // Entries are kept in 16-bit words, and zero bits would make Largest 0, a divisor later on.
    if (lut.bits < 1 || lut.bits > 16) {
        error = "a LUT Descriptor (0028,3002) with " + std::to_string(lut.bits) + " bits per entry";
        return false;
    }
    if (!data || data->length == DICOM_UNDEFINED_LENGTH) {
        error = "a LUT without LUT Data (0028,3006)";
        return false;
    }
    std::vector<uint8_t> bytes(data->length);
    if (!bytes.empty() && !ds.GetBinaryValue(data, bytes.data(), data->length)) {
        error = "unreadable LUT Data (0028,3006)";
        return false;
    }
    // 8-bit entries may come one per byte (PS3.3 C.11.1.1.1) or one per
    // 16-bit word.
    if (lut.bits <= 8 && bytes.size() < 2 * size_t(lut.entries) && bytes.size() >= lut.entries) {
        // For 256 entries of 8 bits, 256 to 511 bytes are read as one byte each, while 512 or more
        // are read as words.
        lut.data.assign(bytes.begin(), bytes.begin() + lut.entries);
    } else if (bytes.size() >= 2 * size_t(lut.entries)) {
        lut.data.resize(lut.entries);
        std::memcpy(lut.data.data(), bytes.data(), 2 * size_t(lut.entries));
    } else {
        // A table that is too short is refused as a whole, since Entry trusts that data holds as
        // many values as entries says.
        error = "LUT Data (0028,3006) shorter than its " + std::to_string(lut.entries) + " entries";
        return false;
    }
    return true;
}

// The grey-scale chain from a stored value to a P-value in 0 ... 1.
struct GreyChain {
    // Modality: a LUT, else slope and intercept.
    bool modalityLut = false;
    Lut modality;
    double slope = 1, intercept = 0;
    // Used for two things: to spread the values over 0 ... 1 when there is no VOI step, and to
    // tell whether a VOI LUT may start at a negative value.
    double modalityMin = 0, modalityMax = 1;  // the range of the modality output
    enum { kIdentity, kWindow, kVoiLut } voi = kIdentity;
    enum { kLinear, kLinearExact, kSigmoid } function = kLinear;
    double centre = 0, width = 1;
    Lut voiLut;
    enum { kShapeIdentity, kShapeInverse, kPresentationLut } presentation = kShapeIdentity;
    Lut plut;

    // The first of the three steps. Its result is in modality units, which may be negative or
    // fractional, and goes to Voi.
    double Modality(double stored) const { return modalityLut ? modality.Entry(stored) : stored * slope + intercept; }

    // Maps a modality value to 0 ... 1, which Presentation takes as its input.
    double Voi(double x) const {
        switch (voi) {
        case kWindow:
            // PS3.3 C.11.2.1.2.1 (LINEAR), C.11.2.1.3.1 (LINEAR_EXACT, SIGMOID).
            if (function == kSigmoid) return 1 / (1 + std::exp(-4 * (x - centre) / width));
            // Centre 40 and width 400 give 0 at -160, 0.5 at 40 and 1 at 240.
            if (function == kLinearExact) return std::clamp((x - centre) / width + 0.5, 0.0, 1.0);
            // A width of 1 would make the divisor below zero, so such a window becomes a plain
            // threshold at centre - 0.5.
            if (width <= 1) return x < centre - 0.5 ? 0 : 1;
            // With centre 40 and width 400 the ramp runs from -160 to 239 and passes 0.5 at 39.5.
            // The two comparisons keep the formula after them within 0 ... 1.
            if (x <= centre - 0.5 - (width - 1) / 2) return 0;
            if (x > centre - 0.5 + (width - 1) / 2) return 1;
            return (x - (centre - 0.5)) / (width - 1) + 0.5;
        case kVoiLut:
            return voiLut.Entry(x) / voiLut.Largest();
        default:
            // No VOI: the modality output's whole range feeds the
            // presentation LUT (PS3.4 N.2.1.2).
            return modalityMax > modalityMin ? std::clamp((x - modalityMin) / (modalityMax - modalityMin), 0.0, 1.0)
                                             : 0.0;
        }
    }

    // The last step, from VOI output to P-value. It expects y within 0 ... 1, and an inverse shape
    // keeps the result there too.
    double Presentation(double y) const {
        switch (presentation) {
        case kShapeInverse:
            return 1 - y;
        case kPresentationLut: {
            // The input range of the LUT spans the VOI output (PS3.3
            // C.11.6.1); truncated to an entry, as dcmp2pgm does.
            const double index = std::floor(y * (plut.entries - 1) + 1e-9);
            return plut.data[static_cast<size_t>(std::clamp(index, 0.0, double(plut.entries - 1)))] / plut.Largest();
        }
        default:
            return y;
        }
    }
};

// Fills the chain from the state, step by step. The modality part has to come first, because its
// output range decides how the VOI LUT is read. False means that a part which is present cannot be
// used; unknown keywords only add a warning and fall back to the default.
bool BuildChain(const PresentationInput &in, const std::string &uid, GreyChain &chain,
                std::vector<std::string> &warnings, std::string &error) {
    VDicomDS &ps = *in.state;
    const _DICOMIMAGE &info = *in.info;
    const bool signedPixels = info.pixelRepresentation == 1;
    // Bits Stored of 0 is taken as 16, and the clamp keeps the powers of two below within a
    // sensible range.
    const int bits = static_cast<int>(std::clamp<uint32_t>(info.bitsStored ? info.bitsStored : 16, 1, 32));
    // For 12 bits this is -2048 ... 2047 with signed pixels and 0 ... 4095 without. It is the
    // range the attributes allow, not the one found in the frame, so frames of the same format are
    // scaled alike.
    const double storedMin = signedPixels ? -std::ldexp(1.0, bits - 1) : 0;
    const double storedMax = signedPixels ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;

    // The state's Modality LUT module replaces the image's; a state
    // without one asks for none (PS3.4 N.2.1.1).
    std::vector<_DICOMELEMENT *> modalityItems = Items(ps, Top(ps, 0x00283000u));
    if (!modalityItems.empty()) {
        chain.modalityLut = true;
        // The input of this table is the stored value, so the sign of its first value follows the
        // pixels.
        if (!ReadLut(ps, modalityItems[0], signedPixels, chain.modality, error)) {
            error = "Modality LUT Sequence: " + error;
            return false;
        }
        chain.modalityMin = 0;
        chain.modalityMax = chain.modality.Largest();
    } else {
        const std::vector<double> intercept = NumbersIn(ps, nullptr, 0x00281052u);
        const std::vector<double> slope = NumbersIn(ps, nullptr, 0x00281053u);
        if (!intercept.empty()) chain.intercept = intercept[0];
        // A slope of 0 would turn every pixel into the intercept, so it is passed over and 1 stays
        // in force.
        if (!slope.empty() && slope[0] != 0) chain.slope = slope[0];
        // A negative slope swaps the ends: slope -1 over 0 ... 4095 runs from 0 down to -4095. The
        // two results are therefore sorted rather than taken in order.
        const double a = chain.Modality(storedMin), b = chain.Modality(storedMax);
        chain.modalityMin = std::min(a, b);
        chain.modalityMax = std::max(a, b);
    }

    // Without an item for this image and frame the VOI stays the identity, and the range found
    // above is used.
    if (_DICOMELEMENT *voi = FirstApplying(ps, 0x00283110u, uid, in.frame)) {
        std::vector<_DICOMELEMENT *> luts = Items(ps, In(ps, voi, 0x00283010u));
        const std::vector<double> centre = NumbersIn(ps, voi, 0x00281050u);
        const std::vector<double> width = NumbersIn(ps, voi, 0x00281051u);
        // A LUT wins over a window if the item holds both. Only the first LUT and the first centre
        // and width pair are used.
        if (!luts.empty()) {
            chain.voi = GreyChain::kVoiLut;
            // The first value mapped of a VOI LUT is signed when the
            // modality output may be negative.
            if (!ReadLut(ps, luts[0], chain.modalityMin < 0, chain.voiLut, error)) {
                error = "Softcopy VOI LUT Sequence: " + error;
                return false;
            }
        } else if (!centre.empty() && !width.empty()) {
            chain.voi = GreyChain::kWindow;
            chain.centre = centre[0];
            chain.width = width[0];
            const std::string function = TextIn(ps, voi, 0x00281056u);
            if (function == "LINEAR_EXACT") chain.function = GreyChain::kLinearExact;
            else if (function == "SIGMOID") chain.function = GreyChain::kSigmoid;
            else if (!function.empty() && function != "LINEAR")
                warnings.push_back("VOI LUT Function " + function + " unknown, LINEAR used");
            // The linear function copes with widths up to 1 as a threshold, so for it only zero
            // and negative widths are refused. The other two divide by the width itself and need
            // it clear of zero.
            if (chain.width <= 0 || (chain.function != GreyChain::kLinear && chain.width < 1e-9)) {
                error = "a Window Width of " + std::to_string(chain.width) + " in the Softcopy VOI LUT Sequence";
                return false;
            }
        }
    }

    std::vector<_DICOMELEMENT *> plut = Items(ps, Top(ps, 0x20500010u));
    const std::string shape = TextIn(ps, nullptr, 0x20500020u);
    // A Presentation LUT Sequence takes precedence, and the shape is looked at only without one.
    if (!plut.empty()) {
        chain.presentation = GreyChain::kPresentationLut;
        // The first value mapped does not matter for this table: Presentation indexes it from 0 by
        // the fraction y.
        if (!ReadLut(ps, plut[0], false, chain.plut, error)) {
            error = "Presentation LUT Sequence: " + error;
            return false;
        }
    } else if (shape == "INVERSE") {
        chain.presentation = GreyChain::kShapeInverse;
    } else if (!shape.empty() && shape != "IDENTITY") {
        warnings.push_back("Presentation LUT Shape " + shape + " unknown, IDENTITY used");
    }
    return true;
}

// The default is white, which LayerColour returns for a layer without a recommended value and
// which is used for annotations without a layer.
struct Colour {
    uint8_t r = 255, g = 255, b = 255;
    // Decides whether the output needs three channels; a grey picture stores only the r component.
    bool Grey() const { return r == g && g == b; }
};

// P-value 0 ... 1 to 8 bits, truncating as dcmtk's dcmp2pgm does, so that
// the two agree exactly on the same state.
uint8_t Level(double p) { return static_cast<uint8_t>(std::floor(std::clamp(p, 0.0, 1.0) * 255 + 1e-9)); }

// A CIELab value as DICOM encodes it (PS3.3 C.10.7.1.1: L* 0 ... 100, a*
// and b* -128 ... 127 on 0 ... 65535) in sRGB under D65.
Colour FromCIELab(const std::vector<double> &lab) {
    // Undoes the 16-bit encoding. 65535 in the first value is L* 100, and 32896 in the others is
    // 32896 / 257 - 128 = 0, so 65535, 32896, 32896 is white.
    const double L = lab[0] * 100 / 65535, a = lab[1] * 255 / 65535 - 128, b = lab[2] * 255 / 65535 - 128;
    const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    // The inverse of the CIELab function: a cube above 6/29 and the matching straight line below
    // it.
    auto f = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
    const double X = 0.95047 * f(fx), Y = f(fy), Z = 1.08883 * f(fz);
    const double lin[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                           0.0557 * X - 0.2040 * Y + 1.0570 * Z};
    uint8_t out[3];
    for (int i = 0; i < 3; ++i) {
        // Colours outside sRGB give components below 0 or above 1. They are cut off before the
        // power function, which has no real result for a negative base.
        const double c = std::clamp(lin[i], 0.0, 1.0);
        out[i] = Level(c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055);
    }
    return Colour{out[0], out[1], out[2]};
}

// The grey or colour a layer recommends (PS3.3 C.10.7): CIELab, then the
// retired RGB value, then the grey P-value; white without any.
Colour LayerColour(VDicomDS &ps, _DICOMELEMENT *layerItem) {
    // A value is taken only with exactly three components; otherwise the next attribute is tried.
    const std::vector<double> lab = NumbersIn(ps, layerItem, 0x00700401u);
    if (lab.size() == 3) return FromCIELab(lab);
    const std::vector<double> rgb = NumbersIn(ps, layerItem, 0x00700067u);
    if (rgb.size() == 3) {
        // Values of 0 ... 255 came from writers that took the field as
        // 8-bit; 16-bit values are scaled down.
        const double top = std::max({rgb[0], rgb[1], rgb[2]}) > 255 ? 65535 : 255;
        // 255, 128, 0 stays as it is, while 65535, 32768, 0 becomes 255, 127, 0 because Level
        // truncates. The scale is chosen once for all three, so their proportions hold.
        return Colour{Level(rgb[0] / top), Level(rgb[1] / top), Level(rgb[2] / top)};
    }
    const std::vector<double> grey = NumbersIn(ps, layerItem, 0x00700066u);
    if (!grey.empty()) {
        const uint8_t v = Level(grey[0] / 65535);
        return Colour{v, v, v};
    }
    return Colour{};
}

// One overlay plane of a frame (PS3.3 C.9.2): bit set where it shows.
struct Overlay {
    uint32_t rows = 0, columns = 0;
    // Counted from 1 as in the file: 1, 1 lies on the first image pixel. Values below 1 are
    // allowed and put part of the plane outside the image.
    int64_t originRow = 1, originColumn = 1;
    // The number of the first bit of this frame in bits, which holds the planes of all frames.
    uint64_t base = 0;
    std::vector<uint8_t> bits;

    // Image pixel (column, row), from 0.
    bool At(int64_t column, int64_t row) const {
        // With an origin row of 11, image row 10 is row 0 of the plane.
        const int64_t y = row - (originRow - 1), x = column - (originColumn - 1);
        if (y < 0 || x < 0 || y >= int64_t(rows) || x >= int64_t(columns)) return false;
        // Rows follow each other without padding to whole bytes, and the lowest bit comes first.
        // With 10 columns, row 1, column 3 is bit 13, that is bit 5 of byte 1.
        const uint64_t bit = base + uint64_t(y) * columns + uint64_t(x);
        // Data that ends early reads as bits not set.
        return bit / 8 < bits.size() && ((bits[bit / 8] >> (bit % 8)) & 1);
    }
};

// The overlay of a group in a state's own Overlay Plane module, else in
// the image (PS3.3 C.11.7: a state may carry its overlays or activate the
// image's). False when neither holds its data for the frame.
bool LoadOverlay(VDicomDS &ps, VDicomDS &image, uint32_t group, uint32_t frame, Overlay &overlay) {
    // Overlay attributes repeat for each group, so the group moves to the upper half of the tag:
    // 0x6000 with 0x3000 gives (6000,3000).
    const uint32_t g = group << 16;
    // The state goes first. Size, origin and frame numbers are then read from the same data set as
    // the bits, as those of the other one may describe a different plane.
    VDicomDS *owner = Top(ps, g | 0x3000) ? &ps : Top(image, g | 0x3000) ? &image : nullptr;
    if (!owner) return false;
    VDicomDS &ds = *owner;
    _DICOMELEMENT *data = Top(ds, g | 0x3000);
    const std::vector<double> rows = NumbersIn(ds, nullptr, g | 0x0010), columns = NumbersIn(ds, nullptr, g | 0x0011);
    if (!data || data->length == DICOM_UNDEFINED_LENGTH || !data->length || rows.empty() || columns.empty() ||
        rows[0] < 1 || columns[0] < 1)
        return false;
    overlay.rows = static_cast<uint32_t>(rows[0]);
    overlay.columns = static_cast<uint32_t>(columns[0]);
    const std::vector<double> origin = NumbersIn(ds, nullptr, g | 0x0050);
    if (origin.size() == 2) overlay.originRow = std::llround(origin[0]), overlay.originColumn = std::llround(origin[1]);
    const std::vector<double> frames = NumbersIn(ds, nullptr, g | 0x0015);
    const std::vector<double> firstFrame = NumbersIn(ds, nullptr, g | 0x0051);
    // Without a frame count the overlay has one plane, and without a first frame it starts at
    // image frame 1. Values below 1 are treated as missing.
    const uint64_t count = frames.empty() || frames[0] < 1 ? 1 : static_cast<uint64_t>(frames[0]);
    const uint64_t first = firstFrame.empty() || firstFrame[0] < 1 ? 1 : static_cast<uint64_t>(firstFrame[0]);
    // frame counts from 0, the attributes from 1. First frame 3 with 2 planes covers frames 3 and
    // 4, so an index of 2 or 3 passes.
    if (frame + 1 < first || frame + 1 >= first + count) return false;
    // In that example index 3 selects the second plane, which starts after rows x columns bits.
    overlay.base = (frame + 1 - first) * uint64_t(overlay.rows) * overlay.columns;
    overlay.bits.resize(data->length);
    return ds.GetBinaryValue(data, overlay.bits.data(), 0, data->length) != 0;
}

// Display shutters (PS3.3 C.7.6.11, C.7.6.15): true where the image shows.
struct Shutters {
    // Several shapes may be set together, and a pixel shows only if each of them leaves it open.
    bool rectangular = false, circular = false, polygonal = false, bitmap = false;
    double left = 0, right = 0, upper = 0, lower = 0;
    double centreRow = 0, centreColumn = 0, radius = 0;
    std::vector<double> vertices;  // row, column pairs
    Overlay mask;
    // Remembered so that the layer loop does not also draw the shutter's plane as an overlay.
    uint32_t maskGroup = 0;
    double value = 0;  // P-value 0 ... 1
    bool haveColour = false;
    Colour colour;

    bool Any() const { return rectangular || circular || polygonal || bitmap; }

    // Pixel (column, row) from 1, tested at its centre.
    bool Open(double column, double row) const {
        // The edges belong to the open part: with left 10 and right 20, columns 10 and 20 still
        // show.
        if (rectangular && (column < left || column > right || row < upper || row > lower)) return false;
        if (circular) {
            const double dr = row - centreRow, dc = column - centreColumn;
            if (dr * dr + dc * dc > radius * radius) return false;
        }
        if (polygonal) {
            bool inside = false;
            const size_t n = vertices.size() / 2;
            // Counts the edges crossed on a ray towards higher columns; an odd number means
            // inside. j starts at the last vertex, so the closing edge is included. ReadShutters
            // lets through three vertices or more, which keeps n - 1 from wrapping.
            for (size_t i = 0, j = n - 1; i < n; j = i++) {
                const double ri = vertices[2 * i], ci = vertices[2 * i + 1];
                const double rj = vertices[2 * j], cj = vertices[2 * j + 1];
                // The first test is true only if the edge passes the row, so its ends differ in
                // row and the division that follows is not by zero.
                if ((ri > row) != (rj > row) && column < (cj - ci) * (row - ri) / (rj - ri) + ci) inside = !inside;
            }
            if (!inside) return false;
        }
        // A set bit of the mask covers the pixel. The overlay counts from 0, hence the two
        // subtractions.
        if (bitmap && mask.At(static_cast<int64_t>(column) - 1, static_cast<int64_t>(row) - 1)) return false;
        return true;
    }
};

// Goes through the values of Shutter Shape, which may name several shapes at once. A known shape
// with incomplete attributes fails the whole rendering rather than showing what the state wanted
// covered; an unknown name only adds a warning.
bool ReadShutters(const PresentationInput &in, Shutters &s, std::vector<std::string> &warnings, std::string &error) {
    VDicomDS &ps = *in.state;
    _DICOMELEMENT *shape = Top(ps, 0x00181600u);
    const uint32_t shapes = shape && shape->length ? ps.GetCountValue(shape) : 0;
    for (uint32_t i = 0; i < shapes; ++i) {
        const char *text = ps.GetStringValue(shape, i, 1);
        const std::string name = text ? text : "";
        if (name == "RECTANGULAR") {
            const auto l = NumbersIn(ps, nullptr, 0x00181602u), r = NumbersIn(ps, nullptr, 0x00181604u);
            const auto u = NumbersIn(ps, nullptr, 0x00181606u), d = NumbersIn(ps, nullptr, 0x00181608u);
            if (l.empty() || r.empty() || u.empty() || d.empty()) {
                error = "a RECTANGULAR shutter without its four edges (0018,1602) to (0018,1608)";
                return false;
            }
            s.rectangular = true;
            s.left = l[0], s.right = r[0], s.upper = u[0], s.lower = d[0];
        } else if (name == "CIRCULAR") {
            const auto c = NumbersIn(ps, nullptr, 0x00181610u), r = NumbersIn(ps, nullptr, 0x00181612u);
            if (c.size() != 2 || r.empty()) {
                error = "a CIRCULAR shutter without Center (0018,1610) and Radius (0018,1612)";
                return false;
            }
            s.circular = true;
            s.centreRow = c[0], s.centreColumn = c[1], s.radius = r[0];
        } else if (name == "POLYGONAL") {
            s.vertices = NumbersIn(ps, nullptr, 0x00181620u);
            // Six numbers make three row and column pairs, and an odd count would leave a vertex
            // without its column.
            if (s.vertices.size() < 6 || s.vertices.size() % 2) {
                error = "a POLYGONAL shutter without three vertices or more (0018,1620)";
                return false;
            }
            s.polygonal = true;
        } else if (name == "BITMAP") {
            const auto group = NumbersIn(ps, nullptr, 0x00181623u);
            // Overlay groups are the even numbers from 6000 to 601E; an odd group is refused.
            if (group.empty() || group[0] < 0x6000 || group[0] > 0x601E || (static_cast<uint32_t>(group[0]) & 1)) {
                error = "a BITMAP shutter without a Shutter Overlay Group (0018,1623) of 6000 to 601E";
                return false;
            }
            s.maskGroup = static_cast<uint32_t>(group[0]);
            if (!LoadOverlay(ps, *in.image, s.maskGroup, in.frame, s.mask)) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "the BITMAP shutter's overlay group %04X has no data for this frame",
                              s.maskGroup);
                error = buf;
                return false;
            }
            s.bitmap = true;
        } else if (!name.empty()) {
            warnings.push_back("Shutter Shape " + name + " unknown, ignored");
        }
    }
    const auto value = NumbersIn(ps, nullptr, 0x00181622u);
    // Without a value the covered part stays at P-value 0, black.
    if (!value.empty()) s.value = std::clamp(value[0], 0.0, 65535.0) / 65535;
    const auto lab = NumbersIn(ps, nullptr, 0x00181624u);
    // The colour is used only with three components. RenderPresentation decides whether it calls
    // for a colour picture.
    if (lab.size() == 3) s.haveColour = true, s.colour = FromCIELab(lab);
    return true;
}

// Image pixel space (continuous, 0,0 the top left corner of the first
// pixel, PS3.3 C.10.5.1.2) to display space: rotation clockwise, then the
// horizontal flip (PS3.3 C.10.6.1), then the displayed area at the output
// scale.
struct Geometry {
    double W = 0, H = 0;  // image
    // 0 to 3, as BuildGeometry allows only multiples of 90 degrees. The switches below rely on it.
    int quarter = 0;      // clockwise quarter turns
    bool flip = false;
    double ax = 0, ay = 0, aw = 0, ah = 0;  // displayed area in rotated and flipped space
    double sx = 1, sy = 1;
    double ox = 0, oy = 0;           // where the area's top left corner lies in the output
    double dw = 0, dh = 0;           // the area's extent in the output
    uint32_t width = 0, height = 0;  // output

    // The width after rotation: an odd number of quarter turns exchanges width and height.
    double TW() const { return quarter % 2 ? H : W; }

    // In a 400 x 300 image turned once, the top left corner 0,0 goes to 300,0, the top right. The
    // flip mirrors within the rotated width, so it has to come after the turn.
    void Spatial(double x, double y, double &tx, double &ty) const {
        switch (quarter) {
        case 1: tx = H - y, ty = x; break;
        case 2: tx = W - x, ty = H - y; break;
        case 3: tx = y, ty = W - x; break;
        default: tx = x, ty = y; break;
        }
        if (flip) tx = TW() - tx;
    }
    // Used for annotation points: rotation and flip, then the offset from the corner of the
    // displayed area, scaled and moved to its place in the output.
    void Forward(double x, double y, double &u, double &v) const {
        double tx, ty;
        Spatial(x, y, tx, ty);
        u = ox + (tx - ax) * sx, v = oy + (ty - ay) * sy;
    }
    // Undoes Forward with its steps in reverse order: scale and offset, flip, rotation. A change
    // to one of the two needs the matching change in the other, or annotations drift away from the
    // image.
    void Inverse(double u, double v, double &x, double &y) const {
        double tx = ax + (u - ox) / sx, ty = ay + (v - oy) / sy;
        if (flip) tx = TW() - tx;
        switch (quarter) {
        case 1: x = ty, y = H - tx; break;
        case 2: x = W - tx, y = H - ty; break;
        case 3: x = W - ty, y = tx; break;
        default: x = tx, y = ty; break;
        }
    }
    // The image pixel an output pixel shows; false outside the image.
    bool Source(uint32_t u, uint32_t v, int64_t &column, int64_t &row) const {
        double x, y;
        // An output pixel is sampled at its centre, and the image pixel containing that point is
        // shown without interpolation.
        Inverse(u + 0.5, v + 0.5, x, y);
        // floor is needed here, since a plain cast would turn -0.3 into 0 and repeat the first
        // column outside the image.
        column = static_cast<int64_t>(std::floor(x)), row = static_cast<int64_t>(std::floor(y));
        return column >= 0 && row >= 0 && column < int64_t(W) && row < int64_t(H);
    }
};

// Works out rotation, flip, displayed area and scale, in that order, because the area is expressed
// in the rotated and flipped space. The rest of the rendering relies on the output size being
// within the limits checked at the end.
bool BuildGeometry(const PresentationInput &in, const std::string &uid, Geometry &g, std::vector<std::string> &warnings,
                   std::string &error) {
    VDicomDS &ps = *in.state;
    g.W = in.info->columns, g.H = in.info->rows;
    const auto rotation = NumbersIn(ps, nullptr, 0x00700042u);
    if (!rotation.empty()) {
        const double r = rotation[0];
        if (r != 0 && r != 90 && r != 180 && r != 270) {
            error = "an Image Rotation (0070,0042) of " + std::to_string(r) + " (0, 90, 180 or 270 allowed)";
            return false;
        }
        // 270 becomes 3 quarter turns.
        g.quarter = static_cast<int>(r) / 90;
    }
    g.flip = TextIn(ps, nullptr, 0x00700041u) == "Y";

    // The defaults show the whole image. Corners count pixels from 1 and include both ends.
    double c1 = 1, r1 = 1, c2 = g.W, r2 = g.H;
    double vertical = 1, horizontal = 1, magnify = 1;
    bool scaleToFit = true;
    if (_DICOMELEMENT *area = FirstApplying(ps, 0x0070005Au, uid, in.frame)) {
        const auto tl = NumbersIn(ps, area, 0x00700052u), br = NumbersIn(ps, area, 0x00700053u);
        // Each corner is stored as column, then row. Both are needed, otherwise the whole image
        // stays selected.
        if (tl.size() == 2 && br.size() == 2) c1 = tl[0], r1 = tl[1], c2 = br[0], r2 = br[1];
        const std::string mode = TextIn(ps, area, 0x00700100u);
        const auto spacing = NumbersIn(ps, area, 0x00700101u), aspect = NumbersIn(ps, area, 0x00700102u);
        // The first number belongs to the vertical direction. The spacing takes precedence over
        // the aspect ratio, and only their quotient is used below.
        if (spacing.size() == 2 && spacing[0] > 0 && spacing[1] > 0) vertical = spacing[0], horizontal = spacing[1];
        else if (aspect.size() == 2 && aspect[0] > 0 && aspect[1] > 0) vertical = aspect[0], horizontal = aspect[1];
        if (mode == "MAGNIFY") {
            const auto ratio = NumbersIn(ps, area, 0x00700103u);
            // Written as a negated comparison so that zero and negative ratios are both caught.
            if (ratio.empty() || !(ratio[0] > 0)) {
                error = "MAGNIFY without a Presentation Pixel Magnification Ratio (0070,0103)";
                return false;
            }
            magnify = ratio[0];
            scaleToFit = false;
        } else if (mode == "TRUE SIZE") {
            scaleToFit = false;
            warnings.push_back("TRUE SIZE needs the display's pixel size; shown one image pixel to a screen pixel");
        }
    }
    // The corners name pixels of the unrotated image (PS3.3 C.10.4.1.1):
    // the area is the rectangle they span, whichever corner comes first.
    double x0 = std::min(c1, c2) - 1, x1 = std::max(c1, c2), y0 = std::min(r1, r2) - 1, y1 = std::max(r1, r2);
    // The corners now lie on pixel edges: 1 to 512 became 0 to 512. Rotation or flip can exchange
    // left with right and top with bottom, so the area is rebuilt from the smaller coordinates and
    // the absolute differences.
    double ux[2], uy[2];
    g.Spatial(x0, y0, ux[0], uy[0]);
    g.Spatial(x1, y1, ux[1], uy[1]);
    g.ax = std::min(ux[0], ux[1]), g.ay = std::min(uy[0], uy[1]);
    g.aw = std::fabs(ux[1] - ux[0]), g.ah = std::fabs(uy[1] - uy[0]);
    // Pixels shown with their true aspect: the shorter side is stretched.
    if (g.quarter % 2) std::swap(vertical, horizontal);
    // Pixels twice as high as wide give 2 and double the vertical scale; 0.5 doubles the
    // horizontal one. Neither scale drops below the magnification, so no image rows or columns are
    // lost to the correction.
    const double aspect = vertical / horizontal;
    g.sx = magnify * (aspect < 1 ? 1 / aspect : 1);
    g.sy = magnify * (aspect > 1 ? aspect : 1);
    double w = std::round(g.aw * g.sx), h = std::round(g.ah * g.sy);
    if (in.viewWidth && in.viewHeight) {
        // SCALE TO FIT: the whole area as large as the view holds it; the
        // other modes keep their scale. Either way centred in the view.
        if (scaleToFit && g.aw > 0 && g.ah > 0) {
            // The tighter direction decides. An area of 512 x 512 in a view of 1024 x 768 allows 2
            // and 1.5, so 1.5 is used. The picture is then 768 x 768, with 128 pixels free at the
            // left and the right.
            const double fit = std::min(in.viewWidth / (g.aw * g.sx), in.viewHeight / (g.ah * g.sy));
            g.sx *= fit, g.sy *= fit;
        }
        w = in.viewWidth, h = in.viewHeight;
        // Negative if a magnified area is larger than the view, which then shows its middle.
        g.ox = (w - g.aw * g.sx) / 2, g.oy = (h - g.ah * g.sy) / 2;
    }
    // Taken after the fit, so that annotations in display units follow the final size.
    g.dw = g.aw * g.sx, g.dh = g.ah * g.sy;
    // The first test is negated so that a NaN fails it too. It runs before the conversion to
    // integers and before the picture is allocated.
    if (!(w >= 1 && h >= 1) || w * h > kMaxPixels || w > 65535 || h > 65535) {
        error = "a displayed area of " + std::to_string(w) + " x " + std::to_string(h) + " output pixels";
        return false;
    }
    g.width = static_cast<uint32_t>(w), g.height = static_cast<uint32_t>(h);
    return true;
}

// Drawing on the output picture, clipped to it.
class Painter {
public:
    // Holds a reference only. The picture has to outlive the painter, and its size, channels and
    // samples must be set before the first drawing call.
    explicit Painter(Picture &picture) : m_p(picture) {}

    // Pixels outside the picture are dropped here, so the drawing methods may run over its edges.
    void Plot(int64_t u, int64_t v, Colour c) {
        if (u < 0 || v < 0 || u >= int64_t(m_p.width) || v >= int64_t(m_p.height)) return;
        const size_t at = (size_t(v) * m_p.width + size_t(u)) * m_p.channels;
        if (m_p.channels == 1) {
            m_p.samples[at] = c.r;
        } else {
            m_p.samples[at] = c.r, m_p.samples[at + 1] = c.g, m_p.samples[at + 2] = c.b;
        }
    }

    void Line(double u0, double v0, double u1, double v1, Colour c) {
        // Clipping first bounds the number of steps below, however far away the end points lie.
        if (!Clip(u0, v0, u1, v1)) return;
        int64_t x0 = static_cast<int64_t>(std::floor(u0)), y0 = static_cast<int64_t>(std::floor(v0));
        const int64_t x1 = static_cast<int64_t>(std::floor(u1)), y1 = static_cast<int64_t>(std::floor(v1));
        const int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
        const int64_t stepX = x0 < x1 ? 1 : -1, stepY = y0 < y1 ? 1 : -1;
        // Bresenham's method with integers, where dy is kept negative. err tells which direction
        // lags behind, and both steps in one round make a diagonal move.
        int64_t err = dx + dy;
        for (;;) {
            Plot(x0, y0, c);
            if (x0 == x1 && y0 == y1) break;
            // A copy, because the first step changes err while the second must still judge the old
            // value.
            const int64_t e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += stepX;
            if (e2 <= dx) err += dx, y0 += stepY;
        }
    }

    // uv holds u and v in turn, so n is the number of points. Closing adds the edge back to the
    // start, which two points do not need.
    void Polyline(const std::vector<double> &uv, bool closed, Colour c) {
        const size_t n = uv.size() / 2;
        for (size_t i = 0; i + 1 < n; ++i) Line(uv[2 * i], uv[2 * i + 1], uv[2 * i + 2], uv[2 * i + 3], c);
        if (closed && n > 2) Line(uv[2 * n - 2], uv[2 * n - 1], uv[0], uv[1], c);
    }

    // Even-odd fill of the pixels whose centres lie inside.
    void Fill(const std::vector<double> &uv, Colour c) {
        const size_t n = uv.size() / 2;
        if (n < 3) return;
        // Coordinates that are not finite would spoil the sorting and the row range, so nothing is
        // filled.
        for (double c : uv)
            if (!std::isfinite(c)) return;
        double top = uv[1], bottom = uv[1];
        for (size_t i = 0; i < n; ++i) top = std::min(top, uv[2 * i + 1]), bottom = std::max(bottom, uv[2 * i + 1]);
        // Only rows of the picture are visited. A shape wholly above it gives last = -1, one
        // wholly below gives first = height, and in both cases the loop does not run.
        const int64_t first = static_cast<int64_t>(std::clamp(std::floor(top), 0.0, double(m_p.height)));
        const int64_t last = static_cast<int64_t>(std::clamp(std::ceil(bottom), -1.0, double(m_p.height) - 1));
        std::vector<double> xs;
        for (int64_t v = first; v <= last; ++v) {
            const double yc = v + 0.5;
            xs.clear();
            for (size_t i = 0, j = n - 1; i < n; j = i++) {
                const double yi = uv[2 * i + 1], yj = uv[2 * j + 1];
                // A point exactly on the line counts as above it, so a corner shared by two edges
                // is not counted twice as the outline passes through. Horizontal edges never
                // match, which also keeps the divisor from being zero.
                if ((yi <= yc) != (yj <= yc)) xs.push_back(uv[2 * i] + (yc - yi) * (uv[2 * j] - uv[2 * i]) / (yj - yi));
            }
            std::sort(xs.begin(), xs.end());
            // After sorting, crossings come in pairs of entering and leaving, and the pixels
            // between the two are filled.
            for (size_t k = 0; k + 1 < xs.size(); k += 2) {
                // Half a pixel is taken off because pixel u has its centre at u + 0.5. Crossings
                // at 2.2 and 5.8 fill pixels 2 to 5.
                const double a = std::max(xs[k] - 0.5, -1.0), b = std::min(xs[k + 1] - 0.5, double(m_p.width));
                for (int64_t u = static_cast<int64_t>(std::ceil(a)); u <= static_cast<int64_t>(std::floor(b)); ++u)
                    Plot(u, v, c);
            }
        }
    }

    void Text(int64_t u, int64_t v, const std::string &text, int scale, Colour c) {
        // Positions far outside are dropped before they are narrowed to int.
        if (u < -65536 || v < -65536 || u > 65536 || v > 65536) return;
        DrawText(static_cast<int>(u), static_cast<int>(v), text, scale, [&](int x, int y) { Plot(x, y, c); });
    }

private:
    // Liang-Barsky against the picture with a pixel of margin; false when
    // the segment misses it or holds a coordinate that is not finite.
    bool Clip(double &u0, double &v0, double &u1, double &v1) const {
        // A segment with such a coordinate has no usable direction, so it is not drawn at all.
        if (!std::isfinite(u0) || !std::isfinite(v0) || !std::isfinite(u1) || !std::isfinite(v1)) return false;
        const double lo[2] = {-1, -1}, hi[2] = {double(m_p.width) + 1, double(m_p.height) + 1};
        // t runs along the segment from 0 to 1, and each border narrows the part between t0 and t1
        // that remains.
        double t0 = 0, t1 = 1;
        const double d[2] = {u1 - u0, v1 - v0}, p0[2] = {u0, v0};
        for (int k = 0; k < 2; ++k) {
            for (int side = 0; side < 2; ++side) {
                const double p = side ? d[k] : -d[k];
                const double q = side ? hi[k] - p0[k] : p0[k] - lo[k];
                // Parallel to this border: the segment is either wholly outside or not limited by
                // it.
                if (p == 0) {
                    if (q < 0) return false;
                    continue;
                }
                const double t = q / p;
                // A negative p means the segment enters across this border, so it moves the start;
                // a positive one moves the end. From u = -101 to 99, the left border at -1 gives
                // t0 = 0.5 and a new start at -1.
                if (p < 0) t0 = std::max(t0, t);
                else t1 = std::min(t1, t);
                if (t0 > t1) return false;
            }
        }
        // Both ends are computed from the copies p0 and d, so overwriting one does not disturb the
        // other.
        u1 = p0[0] + t1 * d[0], v1 = p0[1] + t1 * d[1];
        u0 = p0[0] + t0 * d[0], v0 = p0[1] + t0 * d[1];
        return true;
    }

    Picture &m_p;
};

// Points of an annotation in output coordinates by their units.
struct Mapper {
    // A reference, so the geometry must be complete and stay alive while annotations are drawn.
    const Geometry &g;
    void Map(uint32_t units, double x, double y, double &u, double &v) const {
        // DISPLAY: fractions of the displayed area (PS3.3 C.10.5.1.1).
        if (units == DICOM_UNIT_DISPLAY) u = g.ox + x * g.dw, v = g.oy + y * g.dh;
        else g.Forward(x, y, u, v);
    }
    // Output pixels per unit, for sampling curves finely enough.
    double Scale(uint32_t units) const {
        // A display unit spans the whole area and a pixel unit one image pixel. The larger
        // direction is taken, so that curves are sampled finely enough in both.
        return units == DICOM_UNIT_DISPLAY ? std::max(g.dw, g.dh) : std::max(g.sx, g.sy);
    }
};

// Catmull-Rom through the points (PS3.3 C.10.5.1.2: INTERPOLATED is a
// smooth curve through every point).
std::vector<double> Interpolate(const std::vector<double> &uv, bool closed) {
    const size_t n = uv.size() / 2;
    // Fewer than three points cannot bend, so they are returned unchanged.
    if (n < 3) return uv;
    std::vector<double> out;
    // Neighbours beyond the ends are needed for the first and last segments. In a closed curve the
    // last point repeats the first, so indexes wrap over n - 1 points: of 5 points, -1 means point
    // 3. An open curve repeats its end point instead.
    auto point = [&](int64_t i, int k) {
        if (closed) i = ((i % int64_t(n - 1)) + int64_t(n - 1)) % int64_t(n - 1);
        else i = std::clamp<int64_t>(i, 0, int64_t(n) - 1);
        return uv[2 * size_t(i) + k];
    };
    const int steps = 16;
    // At s = 0 the formula gives the segment's own start, so the curve passes through every point.
    // The final point is added after the loop; n points become 16 x (n - 1) + 1.
    for (size_t i = 0; i + 1 < n; ++i)
        for (int s = 0; s < steps; ++s) {
            const double t = double(s) / steps, t2 = t * t, t3 = t2 * t;
            for (int k = 0; k < 2; ++k) {
                const double p0 = point(int64_t(i) - 1, k), p1 = point(int64_t(i), k), p2 = point(int64_t(i) + 1, k),
                             p3 = point(int64_t(i) + 2, k);
                out.push_back(0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                                     (-p0 + 3 * p1 - 3 * p2 + p3) * t3));
            }
        }
    out.push_back(uv[2 * n - 2]);
    out.push_back(uv[2 * n - 1]);
    return out;
}

// Turns one graphic object into output coordinates and draws its outline, filled first if asked.
// Objects with too few points for their type are left out without a warning.
void DrawGraphic(const tagDICOMGRAPHICOBJECT &o, const Mapper &m, Painter &painter, Colour c) {
    const size_t n = o.nNumberOfPoints > 0 ? size_t(o.nNumberOfPoints) : 0;
    const tagDICOMANNPOINT *p = o.pPoints;
    // One coordinate that is not finite drops the whole object, since the curve code mixes
    // neighbouring points.
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i].fX) || !std::isfinite(p[i].fY)) return;
    std::vector<double> uv;
    auto map = [&](double x, double y) {
        double u, v;
        m.Map(o.nUnits, x, y, u, v);
        uv.push_back(u), uv.push_back(v);
    };
    // An ellipse through centre + a cos t + b sin t, sampled in the units
    // of its points before mapping, so rotation and aspect carry over.
    auto conic = [&](double cx, double cy, double ax, double ay, double bx, double by) {
        // The longer half axis in output pixels times about 2 pi gives roughly one sample per
        // pixel of outline: a radius of 100 takes 630. The limits keep tiny shapes round and huge
        // ones affordable.
        const double extent = std::max(std::hypot(ax, ay), std::hypot(bx, by)) * m.Scale(o.nUnits);
        const int steps = static_cast<int>(std::clamp(std::ceil(extent * 6.3), 16.0, 4096.0));
        for (int i = 0; i < steps; ++i) {
            const double t = 2 * M_PI * i / steps;
            map(cx + ax * std::cos(t) + bx * std::sin(t), cy + ay * std::cos(t) + by * std::sin(t));
        }
    };
    switch (o.nType) {
    case DICOM_GRAPHIC_POINT:
        // A point is drawn as a small cross of fixed size, so it stays visible at any
        // magnification.
        for (size_t i = 0; i < n; ++i) {
            double u, v;
            m.Map(o.nUnits, p[i].fX, p[i].fY, u, v);
            painter.Line(u - 2, v, u + 2, v, c);
            painter.Line(u, v - 2, u, v + 2, c);
        }
        return;
    case DICOM_GRAPHIC_CIRCLE:
        // The first point is the centre, the second lies on the circle.
        if (n < 2) return;
        {
            const double r = std::hypot(p[1].fX - p[0].fX, p[1].fY - p[0].fY);
            conic(p[0].fX, p[0].fY, r, 0, 0, r);
        }
        break;
    case DICOM_GRAPHIC_ELLIPSE:
        // Points 0 and 1 end one axis, points 2 and 3 the other. The centre is the middle of the
        // first axis, and half of each difference gives the two vectors for conic.
        if (n < 4) return;
        conic((p[0].fX + p[1].fX) / 2, (p[0].fY + p[1].fY) / 2, (p[1].fX - p[0].fX) / 2, (p[1].fY - p[0].fY) / 2,
              (p[3].fX - p[2].fX) / 2, (p[3].fY - p[2].fY) / 2);
        break;
    default: {  // POLYLINE, INTERPOLATED
        for (size_t i = 0; i < n; ++i) map(p[i].fX, p[i].fY);
        // Compared in the original units, before mapping can introduce rounding. Only an outline
        // whose last point repeats its first is filled.
        const bool closed = n > 2 && p[0].fX == p[n - 1].fX && p[0].fY == p[n - 1].fY;
        if (o.nType == DICOM_GRAPHIC_INTERPOLATED) uv = Interpolate(uv, closed);
        if (o.bFilled && closed) painter.Fill(uv, c);
        // Not closed again, since a closed outline already ends on its first point.
        painter.Polyline(uv, false, c);
        return;
    }
    }
    // Circles and ellipses get here. Their samples stop one step short of the start, so the
    // outline is closed explicitly.
    if (o.bFilled) painter.Fill(uv, c);
    painter.Polyline(uv, true, c);
}

// Splits at CR, LF or the pair CR LF, which counts as one break. Empty text gives one empty line,
// so the result always has an element, and blank lines keep their place.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c == '\t' ? ' ' : c;
        }
    }
    return lines;
}

void DrawTextObject(const tagDICOMTEXTOBJECT &t, const Mapper &m, Painter &painter, Colour c) {
    const std::vector<std::string> lines = Lines(t.pszTextValue ? t.pszTextValue : "");
    size_t longest = 0;
    for (const std::string &l : lines) longest = std::max(longest, l.size());
    // One pixel of space between lines, at scale 1.
    const double lineHeight = kGlyphHeight + 1;
    double anchorU = 0, anchorV = 0;
    if (t.pAnchorPoint) m.Map(t.nAnchorPointUnits, t.pAnchorPoint[0], t.pAnchorPoint[1], anchorU, anchorV);
    double left, top, right, bottom;
    // A box needs both corners and takes precedence over the anchor for the position. With neither
    // a box nor an anchor the object is not drawn.
    if (t.pTLHCorner && t.pBRHCorner) {
        double u[2], v[2];
        m.Map(t.nBoundingBoxUnits, t.pTLHCorner[0], t.pTLHCorner[1], u[0], v[0]);
        m.Map(t.nBoundingBoxUnits, t.pBRHCorner[0], t.pBRHCorner[1], u[1], v[1]);
        // Rotation or flip may bring the corners over in any order, so the sides are sorted again.
        // The text itself is not turned.
        left = std::min(u[0], u[1]), right = std::max(u[0], u[1]);
        top = std::min(v[0], v[1]), bottom = std::max(v[0], v[1]);
        if (t.pAnchorPoint && t.bAnchorPointVisible) {
            // A line from the anchor to the nearest point of the box
            // (PS3.3 C.10.5.1.1).
            painter.Line(anchorU, anchorV, std::clamp(anchorU, left, right), std::clamp(anchorV, top, bottom), c);
        }
    } else if (t.pAnchorPoint) {
        // Text by its anchor only: just below and to the right of it.
        left = anchorU + 3, top = anchorV + 3;
        // A box that just holds the text at scale 1, so the search for a larger scale below stops
        // at once.
        right = left + double(longest) * kGlyphAdvance, bottom = top + lines.size() * lineHeight;
    } else {
        return;
    }
    // Far outside the picture (or not finite): nothing of it shows.
    for (double edge : {left, top, right, bottom})
        if (!(std::fabs(edge) < 1e6)) return;
    // The largest whole scale at which the text fits its box, up to 4.
    int scale = 1;
    // Both height and width must fit at the next scale, with one pixel of tolerance. Scale 1 is
    // not tested, so text larger than its box is still drawn and runs past it.
    while (scale < 4 && (scale + 1) * lineHeight * lines.size() <= bottom - top + 1 &&
           (scale + 1) * double(longest) * kGlyphAdvance <= right - left + 1)
        ++scale;
    // A shadow of the opposite brightness keeps the text legible over an
    // image of its own colour.
    const Colour shadow = c.r * 3 + c.g * 6 + c.b > 1275 ? Colour{0, 0, 0} : Colour{255, 255, 255};
    // The whole shadow is drawn before the text, so the shadow of one line cannot cover the
    // letters of another. The weights 3, 6 and 1 make 2550 for white and 1275 is half of it: pure
    // green, 1530, gets a black shadow and pure red, 765, a white one.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < lines.size(); ++i) {
            const double width = TextWidth(lines[i], scale) - scale;
            double x = left;
            // Other justification values leave the text at the left side. The width is taken per
            // line, so lines of different length are aligned one by one.
            if (t.nTextJustification == DICOM_JUSTIFY_RIGHT) x = right - width;
            else if (t.nTextJustification == DICOM_JUSTIFY_CENTER) x = (left + right - width) / 2;
            const int offset = pass ? 0 : 1;
            painter.Text(std::llround(x) + offset, std::llround(top + i * lineHeight * scale) + offset, lines[i], scale,
                         pass ? c : shadow);
        }
}

struct Layer {
    std::string name;
    int32_t order = 0;
    Colour colour;
};

// Collects the layers with their colours, sorted from back to front. Layers that cannot be read or
// have no name are left out, and annotations that refer to them are then handled as having no
// layer.
std::vector<Layer> Layers(VDicomDS &ps) {
    std::vector<Layer> layers;
    uint32_t count = 0;
    ps.GetLayerCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
        tagDICOMGRAPHICLAYER info{};
        if (ps.GetLayerInfo(static_cast<int32_t>(i), &info, DICOM_GRAPHICLAYER_SIZE) != 0 || !info.pszLayerName)
            continue;
        layers.push_back(Layer{info.pszLayerName, info.nLayerOrder,
                               LayerColour(ps, ps.GetLayerElementByIndex(static_cast<int32_t>(i)))});
    }
    // Lower orders lie further back (PS3.3 C.10.7.1.2).
    std::stable_sort(layers.begin(), layers.end(), [](const Layer &a, const Layer &b) { return a.order < b.order; });
    // The sort is stable, so layers of equal order keep their sequence in the state and the result
    // does not vary.
    return layers;
}

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    // Longer text is cut to 255 characters by vsnprintf, which still ends it properly.
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Adds the values actually used to notes, one line for each stage. It has to run after the three
// readers, since it reports their results and not the attributes of the state.
void Describe(const GreyChain &c, const Shutters &s, const Geometry &g, std::vector<std::string> &notes) {
    notes.push_back(c.modalityLut ? Format("modality: LUT of %u entries from %d, %u bits", c.modality.entries,
                                           c.modality.first, c.modality.bits)
                                  : Format("modality: slope %g, intercept %g", c.slope, c.intercept));
    // Indexed by the function enumeration, so the order must follow that of GreyChain.
    const char *functions[] = {"LINEAR", "LINEAR_EXACT", "SIGMOID"};
    notes.push_back(c.voi == GreyChain::kWindow
                        ? Format("VOI: window centre %g, width %g, %s", c.centre, c.width, functions[c.function])
                    : c.voi == GreyChain::kVoiLut
                        ? Format("VOI: LUT of %u entries from %d, %u bits", c.voiLut.entries, c.voiLut.first,
                                 c.voiLut.bits)
                        : Format("VOI: none, the modality range %g to %g", c.modalityMin, c.modalityMax));
    notes.push_back(c.presentation == GreyChain::kPresentationLut
                        ? Format("presentation LUT: %u entries, %u bits", c.plut.entries, c.plut.bits)
                        : Format("presentation LUT: %s", c.presentation == GreyChain::kShapeInverse ? "INVERSE"
                                                                                                   : "IDENTITY"));
    // The P-value is scaled back to 0 ... 65535, the range in which the attribute is stored.
    if (s.Any())
        notes.push_back(Format("shutters:%s%s%s%s, P-value %g", s.rectangular ? " RECTANGULAR" : "",
                               s.circular ? " CIRCULAR" : "", s.polygonal ? " POLYGONAL" : "",
                               s.bitmap ? " BITMAP" : "", std::round(s.value * 65535)));
    notes.push_back(Format("rotation %d, flip %s; displayed area %g,%g to %g,%g after them, scale %g x %g; "
                           "picture %u x %u",
                           g.quarter * 90, g.flip ? "Y" : "N", g.ax, g.ay, g.ax + g.aw, g.ay + g.ah, g.sx, g.sy,
                           g.width, g.height));
}

}  // namespace

// Returns an empty string if the state can be applied to this frame, else the reason as text. The
// tests run from the kind of state to the kind of image and then to the reference, so the first
// reason given is the most basic one.
std::string CheckPresentationState(VDicomDS &image, VDicomDS &state, const _DICOMIMAGE &info, uint32_t frame) {
    const std::string sopClass = Text(state, Top(state, 0x00080016u));
    if (sopClass != kGrayscalePresentationState)
        return "not a Grayscale Softcopy Presentation State (SOP Class UID " +
               (sopClass.empty() ? std::string("missing") : sopClass) + ")";
    if (info.photometricCode != DICOM_PHOTOMETRIC_MONOCHROME1 && info.photometricCode != DICOM_PHOTOMETRIC_MONOCHROME2)
        return std::string("a grayscale presentation state applies to grey images only, this one is ") +
               info.photometric;
    const std::string uid = Text(image, Top(image, 0x00080018u));
    // An image without a UID cannot be looked up, and goes to the same message as one the state
    // does not name.
    _DICOMELEMENT *ref = uid.empty() ? nullptr : state.GetPresStateImageRefBySOPInstance(uid.c_str());
    if (!ref)
        return "the presentation state does not reference this image (SOP Instance UID " +
               (uid.empty() ? std::string("missing") : uid) + ")";
    const std::vector<double> frames = NumbersIn(state, ref, kReferencedFrameNumber);
    // A reference without frame numbers covers the whole image. frame counts from 0, the list from
    // 1.
    if (!frames.empty() && std::find(frames.begin(), frames.end(), double(frame + 1)) == frames.end())
        return "the presentation state references other frames of this image, not frame " + std::to_string(frame + 1);
    return "";
}

// Reads everything the state asks for before it touches the picture, so a false result leaves the
// picture unchanged. Then it paints from back to front: image and shutters, layers in order,
// annotations without a layer. Warnings may have been added in either case.
bool RenderPresentation(const PresentationInput &in, Picture &picture, std::vector<std::string> &warnings,
                        std::string &error) {
    VDicomDS &ps = *in.state;
    const std::string uid = Text(*in.image, Top(*in.image, 0x00080018u));
    GreyChain chain;
    Shutters shutters;
    Geometry g;
    if (!BuildChain(in, uid, chain, warnings, error) || !ReadShutters(in, shutters, warnings, error) ||
        !BuildGeometry(in, uid, g, warnings, error))
        return false;
    if (Top(*in.image, 0x00286100u)) warnings.push_back("the image's Mask Subtraction Sequence is not applied");
    if (in.notes) Describe(chain, shutters, g, *in.notes);

    const std::vector<Layer> layers = Layers(ps);
    // The picture gets three channels only if a colour will need them. One layer with a real
    // colour is enough, even if nothing turns out to be drawn on it.
    bool colour = shutters.Any() && shutters.haveColour && !shutters.colour.Grey();
    for (const Layer &l : layers) colour = colour || !l.colour.Grey();

    // P-values of every image pixel, shutters applied.
    const uint32_t W = in.info->columns, H = in.info->rows;
    const std::vector<double> &stored = *in.stored;
    // The loops below index by row x width + column, so the count must match exactly.
    if (stored.size() != size_t(W) * H) {
        error = "the decoded frame does not have Rows x Columns pixels";
        return false;
    }
    std::vector<uint8_t> grey(stored.size());
    // Marks covered pixels apart from their level, since an open pixel can have the same grey and
    // must not take the shutter colour. Empty without shutters.
    std::vector<uint8_t> shut(shutters.Any() ? stored.size() : 0);
    const uint8_t shutterLevel = Level(shutters.value);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            // Shutters count pixels from 1, the loop from 0. Covered pixels skip the grey chain,
            // so windowing does not change the shutter's value.
            if (shutters.Any() && !shutters.Open(x + 1.0, y + 1.0)) {
                shut[i] = 1;
                grey[i] = shutterLevel;
                continue;
            }
            // With slope 1, intercept -1024 and a linear window of centre 40 and width 400, a
            // stored 1064 becomes 40, then 0.5013, and under the identity shape level 127.
            grey[i] = Level(chain.Presentation(chain.Voi(chain.Modality(stored[i]))));
        }

    picture = Picture{};
    picture.width = g.width, picture.height = g.height;
    picture.channels = colour ? 3 : 1;
    picture.depth = 8;
    // Filled with 0, so output pixels that show no image pixel stay black. The samples must have
    // their full size before the painter is used.
    picture.samples.assign(size_t(g.width) * g.height * picture.channels, 0);
    Painter painter(picture);
    for (uint32_t v = 0; v < g.height; ++v)
        for (uint32_t u = 0; u < g.width; ++u) {
            int64_t column, row;
            // The image is fetched per output pixel, so enlarging leaves no gaps.
            if (!g.Source(u, v, column, row)) continue;  // beyond the image: black
            const size_t i = size_t(row) * W + size_t(column);
            const uint8_t level = grey[i];
            Colour c{level, level, level};
            if (!shut.empty() && shut[i] && shutters.haveColour && colour) c = shutters.colour;
            painter.Plot(u, v, c);
        }

    // Each layer from the back: its overlays, then its graphic and text
    // objects (PS3.3 C.10.7, C.11.7).
    Mapper mapper{g};
    std::vector<_DICOMELEMENT *> annotations;
    for (_DICOMELEMENT *a = ps.FindFirstGraphicAnnSQItem(); a; a = ps.FindNextGraphicAnnSQItem(a))
        annotations.push_back(a);
    // Keeps an item from being drawn twice if layers share a name, and afterwards tells which
    // items no layer claimed.
    std::vector<bool> drawn(annotations.size(), false);
    // A null layerName takes each item not yet drawn, whatever layer it names; this is the call
    // for the leftovers.
    auto drawAnnotations = [&](const char *layerName, Colour c) {
        for (size_t k = 0; k < annotations.size(); ++k) {
            _DICOMELEMENT *a = annotations[k];
            const char *name = ps.GetLayerName(a);
            if (drawn[k] || (layerName && (!name || std::strcmp(name, layerName) != 0))) continue;
            // Set before the test for the image, so that an item on a known layer meant for
            // another image is not later counted as having no layer.
            drawn[k] = true;
            if (!AppliesTo(ps, a, uid, in.frame)) continue;
            uint32_t count = 0;
            ps.GetGraphicObjectCount(a, &count);
            for (uint32_t i = 0; i < count; ++i) {
                std::vector<tagDICOMANNPOINT> points;
                tagDICOMGRAPHICOBJECT o;
                const unsigned short result = tool::pstate::ReadGraphicObject(ps, a, i, o, points);
                // Incomplete point data is still drawn, with a warning. Other failures skip this
                // object only, and the rest of the item goes on.
                if (result == DICOM_RESULT_BAD_VALUE)
                    warnings.push_back("annotation " + std::to_string(k + 1) + ", graphic " + std::to_string(i + 1) +
                                       ": Graphic Data holds fewer points than stated; those present are drawn");
                else if (result != 0)
                    continue;
                DrawGraphic(o, mapper, painter, c);
            }
            count = 0;
            ps.GetTextObjectCount(a, &count);
            for (uint32_t i = 0; i < count; ++i) {
                tagDICOMTEXTOBJECT t{};
                if (ps.GetTextObjectInfo(a, i, &t, DICOM_TEXTOBJECT_SIZE) == 0) DrawTextObject(t, mapper, painter, c);
            }
        }
    };
    // Layers are sorted from the back, so what is painted later lies on top.
    for (const Layer &layer : layers) {
        for (uint32_t group = 0x6000; group <= 0x601E; group += 2) {
            if (shutters.bitmap && group == shutters.maskGroup) continue;
            // The layer an overlay belongs to is read from the state alone, even if the plane
            // itself comes from the image. An overlay of the image that the state does not
            // activate stays hidden.
            if (TextIn(ps, nullptr, (group << 16) | 0x1001) != layer.name) continue;
            Overlay overlay;
            if (!LoadOverlay(ps, *in.image, group, in.frame, overlay)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "overlay group %04X", group);
                warnings.push_back(std::string(buf) + ", activated on layer " + layer.name +
                                   ", has no plane for this frame in the state or the image");
                continue;
            }
            // Runs over output pixels and not over overlay bits, so a magnified overlay has no
            // holes and turns with the image. Source also limits it to the image, so parts of the
            // plane beyond the image are not shown.
            for (uint32_t v = 0; v < g.height; ++v)
                for (uint32_t u = 0; u < g.width; ++u) {
                    int64_t column, row;
                    if (g.Source(u, v, column, row) && overlay.At(column, row)) painter.Plot(u, v, layer.colour);
                }
        }
        drawAnnotations(layer.name.c_str(), layer.colour);
    }
    // Annotations naming no layer of the state: shown on top, in white,
    // rather than hidden.
    size_t orphans = 0;
    // Items the layer loop passed over, either without a layer name or with one that is not in the
    // list.
    for (size_t k = 0; k < annotations.size(); ++k) orphans += drawn[k] ? 0 : 1;
    if (orphans) {
        warnings.push_back(std::to_string(orphans) +
                           " annotation item(s) name no layer of the Graphic Layer Sequence; drawn on top in white");
        // By now the other items are marked as drawn, so the call without a name reaches only the
        // leftovers.
        drawAnnotations(nullptr, Colour{});
    }
    // Only the displayed area shows; the rest of a larger display stays
    // blank.
    if (in.viewWidth && in.viewHeight)
        for (uint32_t v = 0; v < g.height; ++v)
            for (uint32_t u = 0; u < g.width; ++u)
                if (u + 0.5 < g.ox || u + 0.5 > g.ox + g.dw || v + 0.5 < g.oy || v + 0.5 > g.oy + g.dh)
                    painter.Plot(u, v, Colour{0, 0, 0});
    return true;
}

}  // namespace tool::render

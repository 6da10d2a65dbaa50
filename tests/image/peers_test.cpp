// LUTs, windows, palettes, overlays and the transformations against
// pydicom (apply_modality_lut, apply_voi_lut, apply_color_lut,
// overlay_array) and dcmdump: pydicom's files read here as pydicom reads
// them, and files written here read back by both. Skipped without Debian's
// python3-pydicom and NumPy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "image/image_info.h"
#include "image/transforms.h"
#include "platform/kernel/bitmap.h"
#include "vdicom/dataset.h"

namespace d = vdicom::detail;
namespace k = vdicom::kernel;

namespace {

// Debian's install path for the sample files that come with the pydicom package.
const std::string kPydicomData = "/usr/lib/python3/dist-packages/pydicom/data";

// pydicom's view of a file, one "key value value ..." line per item.
const char *const kScript = R"PY(
import sys, numpy as np, pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut, apply_voi_lut, apply_color_lut
def line(key, values):
    print(key, ' '.join(str(int(v)) for v in np.asarray(values).ravel()))
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    print('file', path)
    if 'RedPaletteColorLookupTableDescriptor' in ds:
        n = ds.RedPaletteColorLookupTableDescriptor[0] or 65536
        rgb = apply_color_lut(np.arange(n, dtype='uint16' if n > 256 else 'uint8'), ds)
        for c, name in enumerate(('red', 'green', 'blue')):
            line(name, rgb[:, c])
    for g in range(0x6000, 0x6020, 2):
        if (g, 0x3000) in ds:
            line('overlay%04X' % g, ds.overlay_array(g))
    if 'WindowCenter' in ds:
        c, w = ds.WindowCenter, ds.WindowWidth
        c = list(c) if isinstance(c, pydicom.multival.MultiValue) else [c]
        w = list(w) if isinstance(w, pydicom.multival.MultiValue) else [w]
        print('windows', ' '.join('%r,%r' % (float(a), float(b)) for a, b in zip(c, w)))
    if 'PixelData' in ds and 'PhotometricInterpretation' in ds and ds.PhotometricInterpretation.startswith('MONO'):
        arr = ds.pixel_array
        mod = apply_modality_lut(arr, ds)
        line('modality', np.floor(mod + 0.5))
        for prefer in (False, True):
            if prefer and 'VOILUTSequence' not in ds:
                continue
            if not prefer and 'WindowCenter' not in ds:
                continue
            voi = apply_voi_lut(mod, ds, index=0, prefer_lut=prefer).astype('float64')
            if prefer:
                top = 2 ** ds.VOILUTSequence[0].LUTDescriptor[2] - 1
                norm = voi * 255.0 / top
            else:
                bits = ds.BitsStored
                lo, hi = (0, 2 ** bits - 1) if ds.PixelRepresentation == 0 else (-2 ** (bits - 1), 2 ** (bits - 1) - 1)
                if 'ModalityLUTSequence' in ds:
                    lo, hi = 0, 2 ** ds.ModalityLUTSequence[0].LUTDescriptor[2] - 1
                elif 'RescaleSlope' in ds and 'RescaleIntercept' in ds:
                    lo, hi = lo * ds.RescaleSlope + ds.RescaleIntercept, hi * ds.RescaleSlope + ds.RescaleIntercept
                norm = (voi - lo) * 255.0 / (hi - lo)
            line('voilut' if prefer else 'window', np.floor(norm + 0.5))
)PY";

// True only if both imports work in the interpreter that Pydicom() runs later. The output is
// thrown away and the exit status decides.
bool HavePydicom() {
    return std::system("/usr/bin/python3 -c 'import pydicom, numpy' >/dev/null 2>&1") == 0;
}

// A temporary folder that lasts as long as the object and is removed with everything in it. If it
// can't be made, the path is empty and the destructor does nothing.
struct Folder {
    std::string path;
    Folder() {
        // mkdtemp writes the real name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/vdicom-luts-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~Folder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

// Runs a shell command and returns its standard output. Callers add 2>&1 to get error text too.
// The exit status is dropped and a failed popen gives an empty string, so callers judge by the
// text alone.
std::string Capture(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// file -> key -> the line's values (as text words).
using View = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// Runs the script once over all files and sorts its lines by file and key. A "file" line starts a
// section, and the lines after it belong to that file. Lines are split at white space, so the
// paths must not contain any.
View Pydicom(const Folder &tmp, const std::vector<std::string> &files) {
    const std::string script = tmp.path + "/view.py";
    // The unnamed stream is closed at the end of this statement, so the script is completely on
    // disk before Python starts.
    std::ofstream(script) << kScript;
    std::string command = "/usr/bin/python3 " + script;
    for (const std::string &f : files) command += " '" + f + "'";
    // Error output is mixed in on purpose. Text that arrives before the first "file" line, such as
    // a failed import, has no file to go under and is reported as a test failure below.
    std::istringstream in(Capture(command + " 2>&1"));
    View view;
    std::string current, text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        std::string key, w;
        words >> key;
        std::vector<std::string> values;
        while (words >> w) values.push_back(w);
        if (key == "file" && !values.empty()) current = values[0];
        else if (!current.empty()) view[current][key] = values;
        else ADD_FAILURE() << text;
    }
    return view;
}

// Expects the whole numbers that the script's line() prints. A word that isn't a number would
// become 0.
std::vector<long> Numbers(const std::vector<std::string> &words) {
    std::vector<long> out;
    for (const std::string &w : words) out.push_back(std::strtol(w.c_str(), nullptr, 10));
    return out;
}

// The native grey pixels of the top-level Pixel Data as a 16-bit bitmap
// (what decoding hands over), and the image record that goes with it.
bool GreyBitmap(VDicomDS &ds, struct_VARO_Bitmap *b, d::_IMAGEINFO *info) {
    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, 0x7FE00010u, 1);
    // Nonzero from ReadInfoImage means failure. Only 16 bits allocated will do, because the value
    // is read straight into 16-bit words below.
    if (!pixels || d::ReadInfoImage(ds, pixels, 0, false, info) || info->bitsAllocated != 16) return false;
    // Room for one frame with one sample per pixel.
    std::vector<uint16_t> words(size_t(info->rows) * info->columns);
    if (!ds.GetBinaryValue(pixels, words.data(), 0, uint32_t(words.size() * 2))) return false;
    std::memset(b, 0, sizeof *b);
    if (VARO_AllocBitmap(b, VARO_BITMAP_SIZE, int32_t(info->columns), int32_t(info->rows), 16, VARO_ORDER_GREY) != VARO_OK)
        return false;
    const int bits = int(info->bitsStored);
    const bool isSigned = info->pixelRepresentation == 1;
    if (isSigned) b->flags |= VARO_BITMAP_SIGNED;
    // The loop stores values already masked and sign-extended, so they fill the whole word and the
    // high bit is 15, whatever Bits Stored says.
    b->lowBit = 0;
    b->highBit = 15;
    int32_t mn = INT32_MAX, mx = INT32_MIN;
    for (size_t i = 0; i < words.size(); ++i) {
        // Drops whatever lies above the stored bits, such as an overlay bit. With 12 bits stored
        // the mask is 0xFFF.
        int32_t v = words[i] & ((1u << bits) - 1);
        // Sign extension by hand: with 12 bits, 0x800 has its top bit set and becomes 2048 - 4096
        // = -2048, while 0x7FF stays 2047.
        if (isSigned && (v >> (bits - 1))) v -= 1 << bits;
        k::SetPixelValue(b, int32_t(i % info->columns), int32_t(i / info->columns), v);
        mn = std::min(mn, v);
        mx = std::max(mx, v);
    }
    // The true extremes of the pixels, not the range that the bits allow. CompareTransforms hands
    // them to the modality transform as the input range.
    b->minValue = mn;
    b->maxValue = mx;
    return true;
}

// Every pixel's modality value and display level against pydicom's.
void CompareTransforms(const std::string &path, const std::map<std::string, std::vector<std::string>> &theirs,
                       d::VoiChoice choice, const char *voiKey) {
    VDicomDS ds;
    ASSERT_EQ(ds.LoadDS(path.c_str(), 0), 0) << path;
    struct_VARO_Bitmap b;
    d::_IMAGEINFO info;
    ASSERT_TRUE(GreyBitmap(ds, &b, &info)) << path;
    // Works on the bitmap in place and has to come before the VOI step, which takes modality
    // values as its input, just as the script passes mod on to apply_voi_lut.
    ASSERT_EQ(d::ApplyModalityTransform(ds, &b, VARO_BITMAP_SIZE, &info, b.minValue, b.maxValue, false), 0) << path;
    const std::vector<long> modality = Numbers(theirs.at("modality"));
    ASSERT_EQ(modality.size(), size_t(b.width) * size_t(b.height)) << path;
    // Mismatches are counted and reported once per image, not once per pixel. Modality values have
    // to agree exactly.
    size_t wrong = 0;
    for (size_t i = 0; i < modality.size(); ++i)
        if (k::SignificantValue(&b, int32_t(i % b.width), int32_t(i / b.width)) != modality[i]) ++wrong;
    EXPECT_EQ(wrong, 0u) << path << " modality";
    ASSERT_EQ(d::ApplyVOITransform(ds, &b, VARO_BITMAP_SIZE, &info, choice), 0) << path;
    const std::vector<long> levels = Numbers(theirs.at(voiKey));
    ASSERT_EQ(levels.size(), modality.size());
    ASSERT_NE(b.displayLUT, nullptr);
    // pydicom leaves MONOCHROME1 as it is; the display LUT shows it inverted.
    const bool inverted = info.photometricCode == DICOM_PHOTOMETRIC_MONOCHROME1;
    wrong = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        const int32_t v = k::SignificantValue(&b, int32_t(i % b.width), int32_t(i / b.width));
        // The display LUT starts at the bitmap's minimum, so with minValue -1024 the value -1000
        // reads entry 24. The pixels themselves still hold modality values after the VOI step.
        int level = b.displayLUT[v - b.minValue];
        if (inverted) level = 255 - level;
        // One level of difference is allowed, because two calculations of the same curve may round
        // to neighbouring steps of the 256.
        if (std::abs(level - levels[i]) > 1) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << path << " " << voiKey;
    VARO_FreeBitmap(&b);
}

TEST(Peers, PaletteFilesAsPydicom) {
    if (!HavePydicom()) GTEST_SKIP() << "needs /usr/bin/python3 with pydicom and numpy";
    Folder tmp;
    std::vector<std::string> files;
    for (const char *name : {"fall", "hotiron", "hotmetalblue", "pet", "pet20step", "spring", "summer", "winter"})
        files.push_back(kPydicomData + "/palettes/" + name + ".dcm");
    // One Python run serves all eight files, so the interpreter and its imports are loaded only
    // once.
    View view = Pydicom(tmp, files);
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDS(f.c_str(), 0), 0);
        DICOMPALCOLORLUTATTRIBS p;
        ASSERT_EQ(ds.GetPaletteColorLUTAttributes(&p, sizeof p, 0), 0);
        const char *names[3] = {"red", "green", "blue"};
        for (uint32_t c = 0; c < 3; ++c) {
            // The red descriptor gives the length for all three channels, and the script takes its
            // index range from red as well.
            std::vector<uint16_t> ours(p.red.entries);
            ASSERT_EQ(ds.GetPaletteColorLUTData(ours.data(), uint32_t(ours.size()), c, 0), 0) << names[c];
            // The script sends every index from 0 to n - 1 through apply_color_lut, so its output
            // is the table itself, entry by entry. A file missing from the view gives an empty
            // list here, which fails the comparison.
            const std::vector<long> theirs = Numbers(view[f][names[c]]);
            EXPECT_EQ(std::vector<long>(ours.begin(), ours.end()), theirs) << names[c];
        }
    }
}

TEST(Peers, CorpusTransformsAsPydicom) {
    if (!HavePydicom()) GTEST_SKIP() << "needs /usr/bin/python3 with pydicom and numpy";
    Folder tmp;
    const std::string t = kPydicomData + "/test_files/";
    const std::vector<std::string> files = {t + "CT_small.dcm", t + "MR_small.dcm",
                                            t + "dicomdirtests/77654033/CR1/6154",
                                            t + "dicomdirtests/77654033/CT2/17106"};
    View view = Pydicom(tmp, files);
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        // The script prints this key only for monochrome files whose pixels it could read.
        // Checking here gives a clear message before CompareTransforms asks for the key with at(),
        // which would throw.
        ASSERT_TRUE(view[f].count("modality")) << "pydicom gave no pixels";
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDS(f.c_str(), 0), 0);
        if (view[f].count("windows")) {
            uint32_t count = 0;
            ASSERT_EQ(ds.GetWindowCount(&count), 0);
            // The script prints one "centre,width" word per window, so the number of words is the
            // number of windows.
            ASSERT_EQ(count, view[f]["windows"].size());
            for (uint32_t i = 0; i < count; ++i) {
                DICOMWINDOWATTRIBS w;
                ASSERT_EQ(ds.GetWindow(i, &w, sizeof w, 0), 0);
                double c = 0, width = 0;
                std::sscanf(view[f]["windows"][i].c_str(), "%lf,%lf", &c, &width);
                // Exact comparison of doubles works here: Python's %r prints enough digits for
                // sscanf to get the same value back.
                EXPECT_EQ(w.centre, c);
                EXPECT_EQ(w.width, width);
            }
            // Window 0, because the script calls apply_voi_lut with index=0.
            CompareTransforms(f, view[f], {d::VoiChoice::kWindow, 0}, "window");
        }
    }
}

// A 16-bit image written with every transformation and two overlays.
void WriteImage(const std::string &path, bool modalitySequence) {
    VDicomDS ds;
    ds.InitDS(DICOM_CLASS_NONE, 0);
    auto number = [&](uint32_t tag, int32_t v) { ds.FindSetValue(nullptr, tag, &v, 1, DICOM_VALUE_LONG); };
    auto text = [&](uint32_t tag, const char *s) {
        _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
        ds.SetStringValue(e, s, 1);
    };
    // SOP Class UID (Secondary Capture), SOP Instance UID and Modality, which identify the object
    // in the file.
    text(0x00080016, "1.2.840.10008.5.1.4.1.1.7");
    text(0x00080018, "1.2.3.4.5.6.7");
    text(0x00080060, "OT");
    const int rows = 6, columns = 10;
    number(0x00280010, rows);
    number(0x00280011, columns);
    number(0x00280002, 1);
    text(0x00280004, "MONOCHROME2");
    // Unsigned pixels with 12 bits stored in 16 and high bit 11, so stored values run from 0 to
    // 4095.
    number(0x00280100, 16);
    number(0x00280101, 12);
    number(0x00280102, 11);
    number(0x00280103, 0);
    std::vector<uint16_t> pixels(rows * columns);
    // The largest value is 59 * 67 = 3953, so the modulo never wraps here and the pixels rise in
    // even steps of 67.
    for (int i = 0; i < rows * columns; ++i) pixels[i] = uint16_t(i * 67 % 4096);
    _DICOMELEMENT *pd = ds.InsertElement(nullptr, 0, 0x7FE00010u, DICOM_VR_CODE('O', 'W'), 0, 0);
    ds.SetBinaryValue(pd, pixels.data(), uint32_t(pixels.size() * 2));

    DICOMMLUTATTRIBS m{};
    m.uStructSize = DICOM_MLUT_ATTRIBS_SIZE;
    std::vector<uint16_t> mlut(4096);
    if (modalitySequence) {
        m.sequenceFlag = 1;
        // 4096 entries, first mapped value 0, 16 bits per entry: one entry for each possible
        // 12-bit pixel. The dcmdump check at the end looks for the same three numbers.
        m.descriptor = {DICOM_LUT_DESCRIPTOR_SIZE, 4096, 0, 16};
        // A curve, so that an index off by one changes the result. The last entry is 4095 * 4095 /
        // 256 = 65503, which still fits in 16 bits.
        for (int i = 0; i < 4096; ++i) mlut[i] = uint16_t(i * i / 256);
        std::strcpy(m.lutType, "OD");
        ASSERT_EQ(ds.SetModalityLUT(&m, mlut.data(), 4096, 0), 0);
    } else {
        m.rescaleFlag = 1;
        m.intercept = -1024;
        // Half steps test the rounding. The stored value 67 gives 67 * 0.5 - 1024 = -990.5, and
        // the script's floor(x + 0.5) makes that -990.
        m.slope = 0.5;
        std::strcpy(m.rescaleType, "HU");
        ASSERT_EQ(ds.SetModalityLUT(&m, nullptr, 0, 0), 0);
    }
    // The centre is chosen to lie within the modality output: the rescale gives -1024 to 952.5 for
    // these pixels, the table 0 to 61039.
    DICOMWINDOWATTRIBS w{DICOM_WINDOW_ATTRIBS_SIZE, modalitySequence ? 20000.0 : -300.0, 1500, "FIRST"};
    ASSERT_EQ(ds.SetWindow(0, &w, 0), 0);
    // A second window makes centre, width and explanation multi-valued, which dcmdump later shows
    // as -300\40, 1500\400 and FIRST\SECOND.
    w = {DICOM_WINDOW_ATTRIBS_SIZE, 40, 400, "SECOND"};
    ASSERT_EQ(ds.SetWindow(1, &w, 0), 0);
    DICOMVOILUTATTRIBS v{};
    v.uStructSize = DICOM_VOILUT_ATTRIBS_SIZE;
    // The table covers 0 to 2047 only, and both images reach beyond it. Rescaled values go below 0
    // and take the first entry; values from the modality table go above 2047 and take the last.
    v.descriptor = {DICOM_LUT_DESCRIPTOR_SIZE, 2048, 0, 16};
    std::strcpy(v.explanation, "CURVE");
    std::vector<uint16_t> vlut(2048);
    // A square root curve over the full output range: entry 0 is 0 and entry 2047 is 65535.
    for (int i = 0; i < 2048; ++i) vlut[i] = uint16_t(65535.0 * std::sqrt(i / 2047.0));
    ASSERT_EQ(ds.SetVOILUT(0, &v, vlut.data(), 2048, 0), 0);

    OVERLAYATTRIBUTES a;
    std::memset(&a, 0, sizeof a);
    a.uStructSize = DICOM_OVERLAY_ATTRIBUTES_SIZE;
    // Three rows of ten are 30 bits, so rows start in the middle of a byte and a reader that pads
    // each row would go wrong.
    a.rows = 3;
    a.columns = 10;
    a.frames = 1;
    std::strcpy(a.type, "G");
    std::strcpy(a.description, "ten by three");
    ASSERT_EQ(ds.SetOverlayAttributes(0, &a, 0), 0);
    struct_VARO_Bitmap plane{};
    ASSERT_EQ(VARO_AllocBitmap(&plane, VARO_BITMAP_SIZE, 10, 3, 1, VARO_ORDER_BGR), VARO_OK);
    plane.flags |= VARO_BITMAP_OVERLAY;
    // i * 7 % 5 is 0 exactly when i is a multiple of 5, so columns 0 and 5 are set in each row.
    for (int i = 0; i < 30; ++i) k::SetPixelValue(&plane, i % 10, i / 10, (i * 7 % 5) == 0);
    ASSERT_EQ(ds.SetOverlayBitmap(0, &plane, 0), 0);
    VARO_FreeBitmap(&plane);
    // The record is reused for a second overlay with three frames. A frame takes 5 * 3 = 15 bits,
    // so frames 1 and 2 start at bits 15 and 30, both inside a byte.
    a.rows = 5;
    a.columns = 3;
    a.frames = 3;
    a.imageFrameOrigin = 1;
    std::strcpy(a.type, "R");
    // 15 is the last overlay number, group 0x601E, so the two overlays sit at both ends of the
    // group range.
    ASSERT_EQ(ds.SetOverlayAttributes(15, &a, 0), 0);
    VARO_BITMAPLIST *list = VARO_CreateBitmapList();
    for (int f = 0; f < 3; ++f) {
        struct_VARO_Bitmap b{};
        VARO_AllocBitmap(&b, VARO_BITMAP_SIZE, 3, 5, 1, VARO_ORDER_BGR);
        b.flags |= VARO_BITMAP_OVERLAY;
        // With three columns this sets one whole column per frame: column 0 in frame 0, column 2
        // in frame 1 and column 1 in frame 2. Frames in the wrong order would therefore show.
        for (int i = 0; i < 15; ++i) k::SetPixelValue(&b, i % 3, i / 3, ((i + f) % 3) == 0);
        VARO_AppendBitmapList(list, &b);
    }
    ASSERT_EQ(ds.SetOverlayBitmapList(15, list, 0), 0);
    VARO_DestroyBitmapList(list);
    // The meta information header lets dcmread recognise the file, since the script doesn't use
    // its force option.
    ASSERT_EQ(ds.SaveDS(path.c_str(), DICOM_DS_META_INFORMATION | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR), 0);
}

TEST(Peers, WrittenFilesReadBackByPydicomAndDcmdump) {
    if (!HavePydicom()) GTEST_SKIP() << "needs /usr/bin/python3 with pydicom and numpy";
    Folder tmp;
    const std::string rescale = tmp.path + "/rescale.dcm", sequence = tmp.path + "/sequence.dcm";
    WriteImage(rescale, false);
    WriteImage(sequence, true);
    // An ASSERT in WriteImage leaves only that function. Without this check the test would go on
    // to compare a file that is incomplete or was never saved.
    if (HasFailure()) return;
    View view = Pydicom(tmp, {rescale, sequence});
    for (const std::string &f : {rescale, sequence}) {
        SCOPED_TRACE(f);
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDS(f.c_str(), 0), 0);
        // Overlays: pydicom's overlay_array against our bitmaps, frame by frame.
        uint32_t count = 0;
        ASSERT_EQ(ds.GetOverlayCount(&count), 0);
        ASSERT_EQ(count, 2u);
        // These match the script's 'overlay%04X', which prints the group in capitals.
        const char *keys[2] = {"overlay6000", "overlay601E"};
        for (uint32_t i = 0; i < 2; ++i) {
            OVERLAYATTRIBUTES a;
            uint32_t plane = 0;
            ASSERT_EQ(ds.GetOverlayAttributes(i, &a, sizeof a, nullptr, &plane, 0), 0);
            VARO_BITMAPLIST *list = VARO_CreateBitmapList();
            ASSERT_EQ(ds.GetOverlayBitmapList(i, list, 0, a.frames, 0), 0);
            std::vector<long> ours;
            // Flattened by frame, then row, then column, the order in which ravel() lays out
            // pydicom's overlay array.
            for (uint32_t fr = 0; fr < a.frames; ++fr) {
                struct_VARO_Bitmap *b = VARO_GetBitmapList(list, fr);
                for (int32_t y = 0; y < b->height; ++y)
                    for (int32_t x = 0; x < b->width; ++x) ours.push_back(k::PixelValue(b, x, y));
            }
            VARO_DestroyBitmapList(list);
            EXPECT_EQ(ours, Numbers(view[f][keys[i]])) << keys[i];
        }
        // Each call loads the file afresh, so the VOI LUT comparison doesn't start from a bitmap
        // that the window comparison has already changed.
        CompareTransforms(f, view[f], {d::VoiChoice::kWindow, 0}, "window");
        CompareTransforms(f, view[f], {d::VoiChoice::kLUT, 0}, "voilut");
    }
    // dcmdump reads what was written, with the values in their places.
    if (std::system("command -v dcmdump >/dev/null 2>&1") != 0) return;
    // The option +L prints long values in full, so none of the expected texts is cut short.
    // Without dcmdump the test has already ended, with the pydicom comparison done.
    const std::string dump = Capture("dcmdump +L '" + rescale + "' 2>&1");
    // The overlay origin was left at 0,0 in the record and is written as 1\1, because the file
    // counts from 1. dcmdump prints hex digits in small letters, hence 601e here and 601E in the
    // script's keys.
    for (const char *expect : {"(0028,1050) DS [-300\\40]", "(0028,1051) DS [1500\\400]",
                               "(0028,1055) LO [FIRST\\SECOND]", "(0028,1052) DS [-1024]", "(0028,1053) DS [0.5]",
                               "(0028,3002) US 2048\\0\\16", "(6000,0010) US 3", "(6000,0011) US 10",
                               "(6000,0050) SS 1\\1", "(601e,0015) IS [3]", "(601e,0051) US 1",
                               "(6000,3000) OW"})
        EXPECT_NE(dump.find(expect), std::string::npos) << expect << "\n" << dump;
    // The first overlay has a single frame, and Number of Frames isn't written for that.
    EXPECT_EQ(dump.find("(6000,0015)"), std::string::npos);
    const std::string dumpSeq = Capture("dcmdump +L '" + sequence + "' 2>&1");
    for (const char *expect : {"(0028,3000) SQ", "(0028,3002) US 4096\\0\\16", "(0028,3004) LO [OD]"})
        EXPECT_NE(dumpSeq.find(expect), std::string::npos) << expect << "\n" << dumpSeq;
    // A Modality LUT Sequence and a Rescale Intercept exclude each other, so the file with the
    // sequence must not have the intercept.
    EXPECT_EQ(dumpSeq.find("(0028,1052)"), std::string::npos);
}

}  // namespace

// vdicom wave plot: a waveform group drawn as a PNG picture, one strip per
// channel. ECG groups (every channel calibrated in volts) are drawn as on
// ECG paper: 25 mm/s and 10 mm/mV on a 1 mm grid with 5 mm major lines,
// at 5 pixels per millimetre (127 dpi), with a 1 mV calibration pulse at
// the start of each strip. Other groups fill a fixed width, each strip
// scaled to its own range. The layout goes into the PNG's text chunks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "wave/canvas.h"
#include "wave/wave_tool.h"

namespace {

using namespace tool::wave;

// Draws one waveform group into a canvas and saves it as a PNG. Run scales the samples to physical
// values, decides between the ECG layout and the generic one, and from that derives the time
// scale, the statement lines, the strip geometry and the picture size. Only then can the canvas be
// made, as its size depends on all of these. Grid, time ticks, labels and traces follow, later
// ones over earlier ones. The geometry is also stored as text in the PNG, from the same variables
// that place the drawing.
int Run(int argc, char **argv);
const tool::Command kPlot{"wave plot", "FILE OUT.png [--group N]",
                          "a waveform group as a PNG picture: a labelled strip per channel; ECG at 25 mm/s, 10 mm/mV",
                          Run};

constexpr int kPixelsPerMm = 5;
constexpr double kMmPerSecond = 25;
constexpr double kMmPerMillivolt = 10;
constexpr int kLabelWidth = 190;
constexpr int kHeaderHeight = 64;
constexpr int kBottom = 40;
constexpr int kRight = 20;
constexpr int kCalibrationWidth = 10 * kPixelsPerMm;  // the pulse and its margin
constexpr int kGenericDataWidth = 1500;
// Bounds the width of the picture. ECG at 125 pixels per second reaches it after 160 s; the
// generic layout stays at about 1500.
constexpr int kMaxDataWidth = 20000;

constexpr Color kWhite{255, 255, 255};
constexpr Color kMinor{250, 210, 210};
constexpr Color kMajor{232, 140, 140};
constexpr Color kTrace{0, 0, 0};
constexpr Color kInk{0, 0, 110};
constexpr Color kGrey{225, 225, 225};

// Millivolts per unit of a UCUM voltage code; 0 for other units.
double MillivoltsPer(const std::string &units) {
    if (units == "uV") return 0.001;
    if (units == "mV") return 1;
    if (units == "V") return 1000;
    if (units == "nV") return 1e-6;
    return 0;
}

// Where one channel is drawn. A value v lands at zeroY - (v - middle) * pixelsPerUnit, with y
// growing downwards, so larger values lie higher.
struct Strip {
    std::string label;
    int top = 0, height = 0;
    double zeroY = 0;       // y of physical value 0 (ECG) or of the range's middle
    double pixelsPerUnit = 0;
    double middle = 0;      // the value drawn at zeroY
};

// The label in large letters on up to two lines broken at spaces, else in
// small letters cut to the margin; returns the y below it.
int DrawLabel(tool::wave::Canvas &canvas, const std::string &label, int y) {
    using tool::wave::Canvas;
    // Leaves 174 of the 190 pixels, with 8 free on each side.
    const int room = kLabelWidth - 16;
    std::vector<std::string> lines{label};
    if (Canvas::TextWidth(label, 2) > room) {
        // The search runs backwards from index 174 / 12 = 14, so it finds the last space that
        // leaves at most 14 characters on the first line. The split is kept only if the remainder
        // fits as well.
        const size_t space = label.rfind(' ', size_t(room / 12));
        if (space != std::string::npos && Canvas::TextWidth(label.substr(space + 1), 2) <= room)
            lines = {label.substr(0, space), label.substr(space + 1)};
    }
    bool fits = true;
    // Checked again for all lines, since a label that could not be split is still whole here and
    // must go to the small letters.
    for (const std::string &line : lines) fits = fits && Canvas::TextWidth(line, 2) <= room;
    if (fits) {
        for (const std::string &line : lines) {
            canvas.Text(8, y, line, kInk, 2);
            y += Canvas::TextHeight(2) + 5;
        }
        return y;
    }
    std::string small = label;
    while (small.size() > 1 && Canvas::TextWidth(small) > room) small.pop_back();
    canvas.Text(8, y, small, kInk);
    return y + Canvas::TextHeight() + 4;
}

int Run(int argc, char **argv) {
    Arguments args;
    if (int status = Parse(kPlot, argc, argv, {}, 2, args); status >= 0) return status;
    GroupFile file;
    if (!file.Open(kPlot, args.positional[0], args.group)) return 1;
    VDicomWaveformGroup &g = file.group();
    const uint32_t channels = g.GetNumberOfChannels();
    const uint32_t samples = g.GetNumberOfSamplesPerChannel();
    const double frequency = g.GetSamplingFrequency();
    // Later code relies on this: it divides by the frequency and the duration, asks for channel 0,
    // and dereferences the minimum and maximum of each channel.
    if (channels == 0 || samples == 0 || frequency <= 0) {
        std::fprintf(stderr, "vdicom wave plot: %s: group %u has no samples to draw\n", args.positional[0],
                     unsigned(args.group + 1));
        return 1;
    }
    // Bounds the height of the picture: 64 strips of at most 300 pixels make 19200.
    if (channels > 64) {
        std::fprintf(stderr, "vdicom wave plot: %s: group %u has %u channels; at most 64 are drawn\n",
                     args.positional[0], unsigned(args.group + 1), unsigned(channels));
        return 1;
    }

    // Physical values, in millivolts for an ECG group.
    bool ecg = true;
    std::vector<std::vector<double>> values(channels);
    for (uint32_t k = 0; k < channels; ++k) {
        VDicomWaveformChannel *c = g.GetChannel(k);
        const Scale scale = ChannelScale(c);
        const double mv = MillivoltsPer(ChannelUnits(c));
        // A single channel without calibration or with a unit other than a voltage turns the whole
        // group to the generic layout, because all strips share one grid.
        if (!scale.calibrated || mv == 0) ecg = false;
        const int32_t *s = c->GetChannelSamples(nullptr);
        values[k].resize(samples);
        for (uint32_t i = 0; i < samples; ++i) values[k][i] = scale(s[i]) * (mv ? mv : 1);
    }
    const double duration = samples / frequency;
    // ECG gets 25 * 5 = 125 pixels per second; other groups spread their whole duration over 1500
    // pixels.
    double pixelsPerSecond = ecg ? kMmPerSecond * kPixelsPerMm : kGenericDataWidth / duration;
    std::string timeScale = ecg ? "25 mm/s" : "";
    // A long ECG is squeezed to fit and the printed speed follows: 320 s give 62.5 pixels per
    // second, shown as 12.5 mm/s.
    if (duration * pixelsPerSecond > kMaxDataWidth) {
        pixelsPerSecond = kMaxDataWidth / duration;
        if (ecg) timeScale = Number(std::round(pixelsPerSecond / kPixelsPerMm * 100) / 100) + " mm/s";
    }
    // At least one pixel, however short the recording. Ten seconds of ECG take 1250.
    const int dataWidth = std::max(1, int(std::ceil(duration * pixelsPerSecond)));
    const int gridX = kLabelWidth;
    const int dataX = gridX + (ecg ? kCalibrationWidth : 0);
    // The extra pixel makes room for the closing grid line: 50 + 1250 + 1 = 1301 for ten seconds
    // of ECG, whose last line is at offset 1300.
    const int gridWidth = dataX - gridX + dataWidth + 1;

    // What an ECG viewer prints above the tracing: the statements and
    // measurements that name every channel and no point in time.
    std::vector<std::string> statements;
    // Looking through the first channel is enough, because a statement has to be on every channel
    // to count.
    for (uint32_t i = 0; i < g.GetChannel(0)->GetAnnotationCount(); ++i) {
        const tagDICOMWAVEFORMANNOTATION &a = *g.GetChannel(0)->GetAnnotation(i);
        if (a.nTemporalRangeType != DICOM_TEMPORAL_RANGE_NONE) continue;
        std::string text;
        if (a.pszUnformattedTextValue) {
            text = a.pszUnformattedTextValue;
        } else if (a.pCodedName && a.pCodedName->pszCodeMeaning) {
            text = a.pCodedName->pszCodeMeaning;
            if (a.pCodedValue && a.pCodedValue->pszCodeMeaning) text += std::string(": ") + a.pCodedValue->pszCodeMeaning;
            for (uint32_t n = 0; n < a.uNumericValueCount; ++n) text += (n ? "\\" : " ") + Number(a.pNumericValue[n]);
            if (a.pMeasurementUnits && a.pMeasurementUnits->pszCodeValue)
                text += std::string(" ") + a.pMeasurementUnits->pszCodeValue;
        }
        if (text.empty()) continue;
        // Starts as true, so in a group of one channel each statement qualifies. For more
        // channels, the search ends at the first one that lacks a match.
        bool everywhere = true;
        for (uint32_t k = 1; everywhere && k < channels; ++k) {
            everywhere = false;
            VDicomWaveformChannel *c = g.GetChannel(k);
            for (uint32_t j = 0; j < c->GetAnnotationCount() && !everywhere; ++j) {
                const tagDICOMWAVEFORMANNOTATION &b = *c->GetAnnotation(j);
                everywhere = b.nTemporalRangeType == DICOM_TEMPORAL_RANGE_NONE &&
                             ((a.pszUnformattedTextValue && b.pszUnformattedTextValue &&
                               std::string(a.pszUnformattedTextValue) == b.pszUnformattedTextValue) ||
                              (a.pCodedName && b.pCodedName && a.pCodedName->pszCodeMeaning &&
                               b.pCodedName->pszCodeMeaning &&
                               std::string(a.pCodedName->pszCodeMeaning) == b.pCodedName->pszCodeMeaning));
            }
        }
        if (everywhere) statements.push_back(text);
    }
    // The floor of 400 pixels keeps a short recording from breaking the statements into very
    // narrow lines.
    const int textWidth = std::max(400, gridX + gridWidth + kRight - 16);
    std::vector<std::string> statementLines;
    for (const std::string &text : statements) {
        // Fills each line as far as it goes before starting the next. A statement wider than the
        // line gets one of its own, unbroken.
        if (!statementLines.empty() &&
            tool::wave::Canvas::TextWidth(statementLines.back() + ";  " + text, 2) <= textWidth)
            statementLines.back() += ";  " + text;
        else
            statementLines.push_back(text);
    }
    // Anything past six lines is dropped, which limits the space above the strips.
    if (statementLines.size() > 6) statementLines.resize(6);
    // Each line takes 22 pixels, with 4 more below the last: two lines put the first strip at 64 +
    // 44 + 4 = 112.
    const int top = kHeaderHeight + int(statementLines.size()) * 22 + (statementLines.empty() ? 0 : 4);

    std::vector<Strip> strips(channels);
    int stripHeight = 150;
    if (ecg) {
        // One height for all strips, as on ECG paper: room for the widest
        // channel's range in whole 5 mm squares, 15 to 60 mm.
        double widest = 0;
        for (const auto &v : values) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            widest = std::max(widest, *hi - *lo);
        }
        // The 4 is spare room in millimetres. A range of 2.5 mV needs 25 + 4 = 29 mm, rounded up
        // to 30 mm or 150 pixels. Whole 5 mm steps also make each strip start on a major line.
        const double mm = std::ceil((widest * kMmPerMillivolt + 4) / 5) * 5;
        stripHeight = int(std::clamp(mm, 15.0, 60.0)) * kPixelsPerMm;
    }
    for (uint32_t k = 0; k < channels; ++k) {
        Strip &s = strips[k];
        s.label = ChannelName(g.GetChannel(k));
        // Compares the channels' own names, not the finished labels, so that all bearers of a
        // shared name get a number and not just the later ones: two channels II become "1: II" and
        // "2: II".
        for (uint32_t j = 0; j < channels; ++j)
            if (j != k && ChannelName(g.GetChannel(j)) == s.label) {
                s.label = std::to_string(k + 1) + ": " + s.label;
                break;
            }
        s.top = top + int(k) * stripHeight;
        s.height = stripHeight;
        const auto [lo, hi] = std::minmax_element(values[k].begin(), values[k].end());
        if (ecg) {
            s.pixelsPerUnit = kMmPerMillivolt * kPixelsPerMm;
            // 0 mV sits on a major line, near the middle of the channel's range.
            const double middleY = s.top + s.height / 2.0 + (*lo + *hi) / 2 * s.pixelsPerUnit;
            const int major = 5 * kPixelsPerMm;
            // Rounds to the nearest major line counted from the top of the grid, then keeps zero
            // at least one 5 mm square inside the strip. The minimum height of 15 mm guarantees
            // that the lower bound does not exceed the upper one, as clamp requires.
            s.zeroY = std::clamp(std::round((middleY - top) / major) * major + top, double(s.top + major),
                                 double(s.top + s.height - major));
            s.middle = 0;
        } else {
            const double range = *hi - *lo;
            // The range fills 80 percent of the strip: 120 of 150 pixels, so a range of 60 gives 2
            // pixels per unit. A flat channel has no range to divide by; with a factor of 1 it is
            // a straight line through the middle.
            s.pixelsPerUnit = range > 0 ? (s.height * 0.8) / range : 1;
            s.middle = (*lo + *hi) / 2;
            s.zeroY = s.top + s.height / 2.0;
        }
    }
    const int gridHeight = int(channels) * stripHeight;
    const char *groupLabel = g.GetMultiplexGroupLabel();
    std::string title = "Group " + std::to_string(args.group + 1) + (groupLabel ? std::string(" ") + groupLabel : "") +
                        ": " + std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + ", " +
                        Number(frequency) + " Hz, " + Number(std::round(duration * 1000) / 1000) + " s";
    const std::string scale = ecg ? timeScale + ", 10 mm/mV, 5 px/mm (127 dpi), grid 1 mm and 5 mm"
                                  : Number(std::round(pixelsPerSecond * 1000) / 1000) +
                                        " px/s, each strip scaled to its range";
    // Title and scale may be wider than a short recording, so the picture grows to hold them.
    const int width = std::max({gridX + gridWidth + kRight, 16 + tool::wave::Canvas::TextWidth(title, 2),
                                16 + tool::wave::Canvas::TextWidth(scale, 2)});
    const int height = top + gridHeight + kBottom;

    tool::wave::Canvas canvas(width, height, kWhite);
    if (ecg) {
        for (int x = 0; x < gridWidth; x += kPixelsPerMm)
            canvas.VerticalLine(gridX + x, top, top + gridHeight - 1, x % (5 * kPixelsPerMm) ? kMinor : kMajor);
        // Includes the line at gridHeight itself, which closes the last strip; the bottom margin
        // has room for it.
        for (int y = 0; y <= gridHeight; y += kPixelsPerMm) {
            const bool major = y % (5 * kPixelsPerMm) == 0;
            canvas.HorizontalLine(gridX, gridX + gridWidth - 1, top + y, major ? kMajor : kMinor);
        }
        // Major vertical lines over minor horizontal ones.
        for (int x = 0; x < gridWidth; x += 5 * kPixelsPerMm)
            canvas.VerticalLine(gridX + x, top, top + gridHeight - 1, kMajor);
    } else {
        for (int y = 0; y <= gridHeight; y += stripHeight)
            canvas.HorizontalLine(gridX, gridX + gridWidth - 1, top + y, kGrey);
    }

    // Seconds along the bottom: the smallest step of 1, 2 or 5 times a
    // power of ten that leaves room for the numbers.
    double tickStep = 1e-4;
    // The factors 2, 2.5 and 2 repeat, giving 1, 2, 5, 10 and so on. At 125 pixels per second, 0.5
    // s is only 62.5 pixels wide, so the step becomes 1 s. The count limit makes the loop end in
    // any case.
    for (int i = 0; tickStep * pixelsPerSecond < 80 && i < 60; ++i) tickStep *= (i % 3 == 1) ? 2.5 : 2;
    // Times are multiplied from the index so that rounding errors do not add up, and the small
    // allowance keeps a tick that falls on the very end.
    for (int i = 0; i * tickStep <= duration + 1e-9; ++i) {
        const double t = i * tickStep;
        const int x = dataX + int(std::lround(t * pixelsPerSecond));
        if (!ecg) canvas.VerticalLine(x, top, top + gridHeight, kGrey);
        canvas.VerticalLine(x, top + gridHeight, top + gridHeight + 6, kInk);
        // Four decimals match the smallest step of 0.0001 s and hide binary rounding noise.
        const std::string text = Number(std::round(t * 10000) / 10000) + " s";
        canvas.Text(x - tool::wave::Canvas::TextWidth(text) / 2, top + gridHeight + 10, text, kInk);
    }

    std::vector<std::pair<std::string, std::string>> texts;
    for (uint32_t k = 0; k < channels; ++k) {
        const Strip &s = strips[k];
        const int labelBottom = DrawLabel(canvas, s.label, s.top + 8);
        if (!ecg) {
            const std::string units = ChannelUnits(g.GetChannel(k));
            const auto [lo, hi] = std::minmax_element(values[k].begin(), values[k].end());
            canvas.Text(8, labelBottom + 6, Number(*lo) + " to " + Number(*hi) + (units.empty() ? "" : " " + units),
                        kInk);
        }
        const int zero = int(std::lround(s.zeroY));
        if (ecg) {
            // 1 mV for 0.2 s (PS3.3 C.10.9.1.4.3 calibrates channels in mV).
            const int x0 = gridX + 5, x1 = x0 + 5 * kPixelsPerMm / 1, top = zero - int(s.pixelsPerUnit);
            canvas.Line(gridX, zero, x0, zero, kTrace, 2);
            canvas.Line(x0, zero, x0, top, kTrace, 2);
            canvas.Line(x0, top, x1, top, kTrace, 2);
            canvas.Line(x1, top, x1, zero, kTrace, 2);
            // Runs on to dataX, where the trace begins, so pulse and trace share the zero line.
            canvas.Line(x1, zero, dataX, zero, kTrace, 2);
        }
        int lastX = 0, lastY = 0;
        for (uint32_t i = 0; i < samples; ++i) {
            const int x = dataX + int(std::lround(i / frequency * pixelsPerSecond));
            double y = s.zeroY - (values[k][i] - s.middle) * s.pixelsPerUnit;
            // Values beyond the strip are drawn flat along its edge and so do not run into the
            // neighbouring channel.
            y = std::clamp(y, double(s.top + 1), double(s.top + s.height - 1));
            const int yi = int(std::lround(y));
            // The first sample has no predecessor and only sets the start point. A group with a
            // single sample per channel therefore shows no trace.
            if (i > 0) canvas.Line(lastX, lastY, x, yi, kTrace, 2);
            lastX = x;
            lastY = yi;
        }
        char layout[256];
        std::snprintf(layout, sizeof layout, "top=%d height=%d zero=%d pixels_per_unit=%s label=", s.top, s.height,
                      zero, Number(s.pixelsPerUnit).c_str());
        // The label is appended as a string, outside the fixed buffer, so its length is not
        // limited by it. It stands last because it may contain spaces.
        texts.emplace_back("Strip " + std::to_string(k + 1), layout + s.label);
    }

    canvas.Text(8, 10, title, kInk, 2);
    canvas.Text(8, 36, scale, kInk, 2);
    for (size_t i = 0; i < statementLines.size(); ++i) canvas.Text(8, kHeaderHeight + int(i) * 22, statementLines[i], kInk, 2);

    char plot[160];
    std::snprintf(plot, sizeof plot, "grid_x=%d grid_y=%d grid_width=%d grid_height=%d data_x=%d pixels_per_second=%s",
                  gridX, top, gridWidth, gridHeight, dataX, Number(pixelsPerSecond).c_str());
    // Put in front of the strip entries, which were collected during drawing, so the text chunks
    // begin with the picture as a whole.
    texts.insert(texts.begin(), {{"Title", title}, {"Scale", scale}, {"Layout", plot},
                                 {"Software", std::string("vdicom ") + V_DicomGetVersion()}});
    std::string error;
    if (!canvas.WritePNG(args.positional[1], texts, &error)) {
        std::fprintf(stderr, "vdicom wave plot: %s: %s\n", args.positional[1], error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kPlot);

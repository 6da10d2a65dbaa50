// vdicom wave list: the waveform groups of a file with their channels,
// sampling, calibration and annotations.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "wave/wave_tool.h"

namespace {

using namespace tool::wave;

// Prints a summary of the waveform groups in a file. Run loads the file, checks the group asked
// for, and reads each chosen group in turn for PrintGroup. PrintGroup prints the group's timing
// and a line per channel, gathering annotation texts on the way. Annotation and Code turn the
// library's structures into text, and that text is also the key by which equal annotations of
// several channels are merged. Ranges then shortens the channel numbers of each merged entry.
int Run(int argc, char **argv);
const tool::Command kList{"wave list", "FILE [--group N]",
                          "the waveform groups of a file: channels, sampling, annotations", Run};

// Gives "Voice (109110, DCM)" when all parts are there, "(109110, DCM)" without a meaning, and the
// bare meaning without a code value. A null pointer gives an empty string, so callers may pass
// optional codes unchecked.
std::string Code(const tagDICOMCODESEQUENCEITEM *code) {
    if (!code) return {};
    std::string out = code->pszCodeMeaning ? code->pszCodeMeaning : "";
    if (code->pszCodeValue) {
        out += out.empty() ? "" : " ";
        out += std::string("(") + code->pszCodeValue + ", " +
               (code->pszCodingSchemeDesignator ? code->pszCodingSchemeDesignator : "") + ")";
    }
    return out;
}

// Builds one line such as "PR Interval = 160 ms, POINT at sample 12". PrintGroup merges by this
// text, so two annotations count as the same exactly when every part printed here is equal;
// leaving a part out would merge more of them.
std::string Annotation(const tagDICOMWAVEFORMANNOTATION &a) {
    std::string out;
    // Free text takes precedence; name, coded value and numbers are used only without it.
    if (a.pszUnformattedTextValue) {
        out = std::string("\"") + a.pszUnformattedTextValue + "\"";
    } else {
        // The meaning alone is enough for a name; Code is the fallback when there is no meaning
        // and then shows the value and scheme.
        out = a.pCodedName && a.pCodedName->pszCodeMeaning ? a.pCodedName->pszCodeMeaning : Code(a.pCodedName);
        if (a.pCodedValue) out += " = " + Code(a.pCodedValue);
        // The first number follows an equals sign and later ones a backslash, DICOM's own
        // separator for multiple values: 1, 2 prints as " = 1\2".
        for (uint32_t i = 0; i < a.uNumericValueCount; ++i) out += (i ? "\\" : " = ") + Number(a.pNumericValue[i]);
    }
    if (a.pMeasurementUnits && a.pMeasurementUnits->pszCodeValue) out += std::string(" ") + a.pMeasurementUnits->pszCodeValue;
    // Indexed by the temporal range type. Entry 0 is a placeholder for annotations without a
    // range, and the test below keeps the index within the seven entries.
    static const char *const kTypes[] = {"", "POINT", "MULTIPOINT", "SEGMENT", "MULTISEGMENT", "BEGIN", "END"};
    if (a.nTemporalRangeType && a.nTemporalRangeType < 7) {
        out += std::string(", ") + kTypes[a.nTemporalRangeType] + " at ";
        for (uint32_t i = 0; i < a.uReferencedCount; ++i) {
            if (i) out += "\\";
            // One kind of reference is printed, by preference sample positions, then time offsets,
            // then date-times. uReferencedCount is the length of whichever array is used.
            if (a.pReferencedSamplePositions) out += "sample " + std::to_string(a.pReferencedSamplePositions[i]);
            else if (a.pReferencedTimeOffsets) out += Number(a.pReferencedTimeOffsets[i]) + " ms";
            else if (a.pReferencedDateTime) {
                const _VALUEDATETIME &t = a.pReferencedDateTime[i];
                char text[40];
                // The remainders keep hours, minutes and seconds at two digits each.
                std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", t.year, t.month, t.day, t.hours % 100,
                              t.minutes % 100, t.seconds % 100);
                out += text;
            }
        }
    }
    if (a.pnAnnotationGroupNumber) out += " [annotation group " + std::to_string(*a.pnAnnotationGroupNumber) + "]";
    return out;
}

// "1-3,5" from 1-based channel numbers in ascending order.
std::string Ranges(const std::vector<uint32_t> &numbers) {
    std::string out;
    // Each pass takes one run of consecutive numbers: for 1, 2, 3, 5 the first pass moves j to the
    // 3 and writes "1-3", the second writes "5". An empty list gives an empty string. A repeated
    // number would break a run, so the caller must not pass duplicates.
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        if (!out.empty()) out += ",";
        out += std::to_string(numbers[i]);
        if (j > i) out += "-" + std::to_string(numbers[j]);
        i = j + 1;
    }
    return out;
}

void PrintGroup(VDicomWaveformGroup &g, uint32_t number) {
    const uint32_t samples = g.GetNumberOfSamplesPerChannel();
    const double frequency = g.GetSamplingFrequency();
    std::printf("group %u", unsigned(number));
    if (const char *label = g.GetMultiplexGroupLabel()) std::printf(" [%s]", label);
    std::printf(": %u channel%s, %" PRIu32 " samples at %s Hz", unsigned(g.GetNumberOfChannels()),
                g.GetNumberOfChannels() == 1 ? "" : "s", samples, Number(frequency).c_str());
    // The duration needs a division by the frequency, so it is left out when that is zero: 1000
    // samples at 500 Hz print as 2 s.
    if (frequency > 0) std::printf(" (%s s)", Number(samples / frequency).c_str());
    std::printf(", %s, %s\n", InterpretationName(g.GetSampleInterpretation()),
                g.GetWaveformOriginality() == DICOM_WAVEFORM_DERIVED ? "DERIVED" : "ORIGINAL");
    double d = 0;
    if (g.GetMultiplexGroupTimeOffset(&d)) std::printf("  multiplex group time offset: %s ms\n", Number(d).c_str());
    if (g.GetTriggerTimeOffset(&d)) std::printf("  trigger time offset: %s ms\n", Number(d).c_str());
    uint32_t position = 0;
    // Printed counting from 1, like the group and channel numbers.
    if (g.GetTriggerSamplePosition(&position)) std::printf("  trigger sample position: %" PRIu32 "\n", position + 1);

    // Annotations that name several channels are shown once, with them.
    std::vector<std::string> order;
    std::map<std::string, std::vector<uint32_t>> channelsOf;
    for (uint32_t k = 0; k < g.GetNumberOfChannels(); ++k) {
        VDicomWaveformChannel *c = g.GetChannel(k);
        const tagDICOMCODESEQUENCEITEM *source = c->GetChannelSource();
        const char *label = c->GetChannelLabel();
        // An empty label counts as none, so that the name can come from the source code or,
        // failing both, from ChannelName.
        std::string name = label && *label ? std::string(label) : std::string();
        if (source->pszCodeValue) name += (name.empty() ? "" : " ") + Code(source);
        std::printf("  channel %u: %s", unsigned(k + 1), name.empty() ? ChannelName(c).c_str() : name.c_str());
        const Scale scale = ChannelScale(c);
        if (scale.calibrated) {
            unsigned int present = 0;
            double sensitivity = 0, correction = 1;
            c->GetChannelSensitivity(&present, &sensitivity, nullptr, &correction, nullptr);
            std::printf(", sensitivity %s %s", Number(sensitivity).c_str(), ChannelUnits(c).c_str());
            // A correction factor of 1 and a baseline of 0 change nothing and are not printed.
            if (correction != 1) std::printf(" x %s", Number(correction).c_str());
            if (scale.baseline != 0) std::printf(", baseline %s", Number(scale.baseline).c_str());
        }
        double low = 0, high = 0;
        // Either limit may be missing, and its side of the dash then stays blank: a high limit of
        // 150 alone prints as "-150 Hz".
        const bool hasLow = c->GetFilterLowFrequency(&low), hasHigh = c->GetFilterHighFrequency(&high);
        if (hasLow || hasHigh)
            std::printf(", filter %s-%s Hz", hasLow ? Number(low).c_str() : "", hasHigh ? Number(high).c_str() : "");
        if (c->GetNotchFilterFrequency(&d) && d != 0) std::printf(", notch %s Hz", Number(d).c_str());
        const unsigned short status = c->GetChannelStatus();
        if (status != DICOM_CHANNEL_STATUS_OK) std::printf(", status 0x%02x", unsigned(status));
        std::printf("\n");
        for (uint32_t i = 0; i < c->GetAnnotationCount(); ++i) {
            const std::string text = Annotation(*c->GetAnnotation(i));
            auto &list = channelsOf[text];
            // Indexing the map has just created the list if the text is new, and a channel is
            // added right after, so an empty list means a first meeting.
            if (list.empty()) order.push_back(text);
            // Channels are visited in ascending order, so comparing with the last entry is enough
            // to keep a channel that repeats an annotation from being listed twice. Ranges relies
            // on that order.
            if (list.empty() || list.back() != k + 1) list.push_back(k + 1);
        }
    }
    if (!order.empty()) {
        std::printf("  annotations:\n");
        for (const std::string &text : order) {
            const auto &list = channelsOf[text];
            // A group with a single channel says "channel 1" rather than "all channels".
            const bool all = list.size() == g.GetNumberOfChannels() && list.size() > 1;
            std::printf("    %s (%s)\n", text.c_str(),
                        all ? "all channels" : ("channel" + std::string(list.size() > 1 ? "s " : " ") + Ranges(list)).c_str());
        }
    }
}

int Run(int argc, char **argv) {
    Arguments args;
    if (int status = Parse(kList, argc, argv, {}, 1, args); status >= 0) return status;
    tool::LoadedFile file;
    if (!file.Load(kList.name, args.positional[0])) return 1;
    VDicomDS *ds = file.ds();
    const uint32_t count = ds->GetWaveformGroupCount();
    if (count == 0) {
        std::fprintf(stderr, "vdicom wave list: %s: no Waveform Sequence (5400,0100)\n", args.positional[0]);
        return 1;
    }
    // The group defaults to a value even when the option is absent, so groupGiven tells whether to
    // show one group or all of them.
    if (args.groupGiven && args.group >= count) {
        std::fprintf(stderr, "vdicom wave list: %s: no group %u (the file has %u)\n", args.positional[0],
                     unsigned(args.group + 1), unsigned(count));
        return 1;
    }
    std::printf("%s: %u waveform group%s\n", args.positional[0], unsigned(count), count == 1 ? "" : "s");
    int status = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (args.groupGiven && i != args.group) continue;
        // A new group object for each pass, so nothing is carried over from the group before.
        VDicomWaveformGroup group;
        const unsigned short rc = ds->GetWaveformGroup(i, &group);
        if (rc != DICOM_RESULT_SUCCESS) {
            const char *name = V_DicomGetResultName(rc);
            std::fprintf(stderr, "vdicom wave list: %s: group %u cannot be read: %u %s\n", args.positional[0],
                         unsigned(i + 1), unsigned(rc), name ? name : "");
            // An unreadable group does not stop the listing; the rest is still printed, and the
            // exit status tells of the failure.
            status = 1;
            continue;
        }
        PrintGroup(group, i + 1);
    }
    return status;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kList);

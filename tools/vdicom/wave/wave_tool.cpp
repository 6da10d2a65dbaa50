/*
 * Turns a wave command's arguments into options and positionals, opens the one waveform group the
 * command works on, and derives printable names, units and physical scales from its channels.
 * Parse comes first: on -1 its 0-based group index can go to GroupFile::Open, and the channel
 * helpers then work on the group that Open filled. The helpers keep no state between calls; the
 * results of parsing sit in Arguments and the loaded data in GroupFile.
 */
#include "wave/wave_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool::wave {

// The first match wins, so an option given twice keeps its earlier value; null means it was not
// given. The pointer leads into values and lasts only while that vector is left unchanged.
const char *Arguments::Value(const char *name) const {
    for (const auto &[key, value] : values)
        if (key == name) return value.c_str();
    return nullptr;
}

int Parse(const Command &command, int argc, char **argv, const std::vector<std::string> &valueOptions,
          size_t positionalCount, Arguments &out) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::printf("usage: vdicom %s %s\n  %s\n", command.name, command.usage, command.summary);
            return 0;
        }
        if (std::strcmp(a, "--group") == 0) {
            if (i + 1 >= argc) return UsageError(command, "--group needs a number");
            char *end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            // strtoul accepts a minus sign and wraps the number, hence the separate test for it;
            // *end catches trailing text such as "3x".
            if (!*argv[i] || *end || errno || n < 1 || n > 0xFFFFFFFFul || argv[i][0] == '-')
                return UsageError(command, "--group takes a group number from 1");
            out.group = uint32_t(n - 1);
            out.groupGiven = true;
            continue;
        }
        // A bare "--" and single-dash words such as "-x" fall through and count as positionals.
        if (std::strncmp(a, "--", 2) == 0 && a[2]) {
            bool known = false;
            for (const std::string &name : valueOptions) {
                if (name != a + 2) continue;
                if (i + 1 >= argc) return UsageError(command, (std::string(a) + " needs a value").c_str());
                out.values.emplace_back(name, argv[++i]);
                known = true;
            }
            if (!known) return UsageError(command, (std::string("unknown option ") + a).c_str());
            continue;
        }
        out.positional.push_back(a);
    }
    if (out.positional.size() != positionalCount)
        return UsageError(command, out.positional.size() < positionalCount ? "missing arguments" : "too many arguments");
    return -1;
}

bool GroupFile::Open(const Command &command, const char *path, uint32_t groupIndex) {
    if (!m_file.Load(command.name, path)) return false;
    const uint32_t count = m_file.ds()->GetWaveformGroupCount();
    if (groupIndex >= count) {
        if (count == 0) std::fprintf(stderr, "vdicom %s: %s: no Waveform Sequence (5400,0100)\n", command.name, path);
        else
            std::fprintf(stderr, "vdicom %s: %s: no group %u (the file has %u)\n", command.name, path,
                         unsigned(groupIndex + 1), unsigned(count));
        return false;
    }
    const unsigned short rc = m_file.ds()->GetWaveformGroup(groupIndex, &m_group);
    if (rc != DICOM_RESULT_SUCCESS) {
        const char *name = V_DicomGetResultName(rc);
        std::fprintf(stderr, "vdicom %s: %s: group %u cannot be read: %u %s\n", command.name, path,
                     unsigned(groupIndex + 1), unsigned(rc), name ? name : "");
        return false;
    }
    return true;
}

std::string ChannelName(VDicomWaveformChannel *channel) {
    // Empty strings count as missing at each step, so the next candidate is tried.
    if (const char *label = channel->GetChannelLabel(); label && *label) return label;
    const tagDICOMCODESEQUENCEITEM *source = channel->GetChannelSource();
    if (source->pszCodeMeaning && *source->pszCodeMeaning) return source->pszCodeMeaning;
    if (source->pszCodeValue && *source->pszCodeValue) return source->pszCodeValue;
    return "channel " + std::to_string(channel->GetIndex() + 1);
}

std::string ChannelUnits(VDicomWaveformChannel *channel) {
    unsigned int present = 0;
    tagDICOMCODESEQUENCEITEM units{};
    units.uStructSize = DICOM_CODE_SEQUENCE_ITEM_SIZE;
    // A failed call and an absent sensitivity both give an empty string; the null arguments are
    // parts not wanted here.
    if (channel->GetChannelSensitivity(&present, nullptr, &units, nullptr, nullptr) != 0 || !present) return {};
    return units.pszCodeValue ? units.pszCodeValue : "";
}

Scale ChannelScale(VDicomWaveformChannel *channel) {
    Scale scale;
    unsigned int present = 0;
    double sensitivity = 1, correction = 1, baseline = 0;
    // Sensitivity 2.5, correction 1 and baseline 0 turn sample 400 into 1000; otherwise the
    // default Scale leaves samples as they are.
    if (channel->GetChannelSensitivity(&present, &sensitivity, nullptr, &correction, &baseline) == 0 && present) {
        scale.factor = sensitivity * correction;
        scale.baseline = baseline;
        scale.calibrated = true;
    }
    return scale;
}

const char *InterpretationName(unsigned short interpretation) {
    // Indexed by the interpretation code, so the order must follow the numbering of the
    // DICOM_SAMPLE_INTERPRETATION constants.
    static const char *const names[] = {"SS", "US", "SB", "UB", "MB", "AB"};
    return interpretation < 6 ? names[interpretation] : "?";
}

std::string Number(double value) {
    char text[32];
    // 0.1 stops at the first pass, 1.0/3 only at 16 digits. 17 digits are enough for a double, and
    // a NaN, equal to nothing, ends there too.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

}  // namespace tool::wave

// vdicom wave export: one group's samples as CSV, in physical units.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "wave/wave_tool.h"

namespace {

using namespace tool::wave;

// Writes one waveform group as a CSV table with a heading row and then one row per sample, time
// first. The heading pass also collects a scale and a sample pointer per channel, which the row
// loop then uses by the same index. Output goes to a temporary file that takes the target's name
// only after a complete write.
int Run(int argc, char **argv);
const tool::Command kExport{
    "wave export", "FILE OUT.csv [--group N] [--raw]",
    "a waveform group as CSV: time in s, a column per channel in physical units (--raw: stored samples)",
    Run};

// Quotes a CSV field when it holds a separator, a quote or a line break
// (RFC 4180).
std::string Field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    // Inner quotes are doubled inside the outer pair: V1, "raw" becomes "V1, ""raw""".
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

int Run(int argc, char **argv) {
    // --raw is a flag: take it out before the common parse.
    std::vector<char *> rest;
    bool raw = false;
    for (int i = 0; i < argc; ++i) {
        // Argument 0 is kept whatever it says, so the shortened list has the same shape as the one
        // Parse gets from other commands.
        if (i > 0 && std::strcmp(argv[i], "--raw") == 0) raw = true;
        else rest.push_back(argv[i]);
    }
    Arguments args;
    if (int status = Parse(kExport, int(rest.size()), rest.data(), {}, 2, args); status >= 0) return status;
    GroupFile file;
    if (!file.Open(kExport, args.positional[0], args.group)) return 1;
    VDicomWaveformGroup &g = file.group();
    const uint32_t channels = g.GetNumberOfChannels();
    const uint32_t samples = g.GetNumberOfSamplesPerChannel();
    const double frequency = g.GetSamplingFrequency();
    // Row times are sample index / frequency, so zero must not get past here.
    if (frequency <= 0) {
        std::fprintf(stderr, "vdicom wave export: %s: the group has no sampling frequency\n", args.positional[0]);
        return 1;
    }

    const std::string target = args.positional[1];
    // Lies beside the target, so the rename stays within one file system and replaces an old file
    // in one step. The process id keeps parallel runs apart.
    const std::string temp = target + ".part" + std::to_string(getpid());
    std::FILE *out = std::fopen(temp.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "vdicom wave export: %s: %s\n", target.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<Scale> scales;
    std::vector<const int32_t *> data;
    std::fprintf(out, "time (s)");
    for (uint32_t k = 0; k < channels; ++k) {
        VDicomWaveformChannel *c = g.GetChannel(k);
        // With --raw a default Scale stands in, and the heading leaves out the units.
        scales.push_back(raw ? Scale() : ChannelScale(c));
        data.push_back(c->GetChannelSamples(nullptr));
        std::string heading = ChannelName(c);
        const std::string units = ChannelUnits(c);
        if (!raw && !units.empty()) heading += " (" + units + ")";
        std::fprintf(out, ",%s", Field(heading).c_str());
    }
    std::fprintf(out, "\n");
    for (uint32_t s = 0; s < samples; ++s) {
        // Sample 250 at 500 Hz gets 0.5. Computing from the index avoids the error that adding up
        // steps would gather.
        std::fprintf(out, "%s", Number(s / frequency).c_str());
        for (uint32_t k = 0; k < channels; ++k) std::fprintf(out, ",%s", Number(scales[k](data[k][s])).c_str());
        std::fprintf(out, "\n");
    }
    // The error flag has to be read before fclose, which ends the stream. Closing comes first in
    // the test below, as it flushes the last buffer and can itself fail; rename runs only if both
    // went well.
    const bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::fprintf(stderr, "vdicom wave export: %s: cannot write: %s\n", target.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kExport);

// What the wave commands share: their argument parsing, the group they
// read from a file, and the names, units and physical values of channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command.h"
#include "common/loaded_file.h"
#include "vdicom/waveform.h"

namespace tool::wave {

struct Arguments {
    std::vector<const char *> positional;
    uint32_t group = 0;  // 0-based; --group takes the 1-based number
    bool groupGiven = false;
    std::vector<std::pair<std::string, std::string>> values;  // --name VALUE options
    const char *Value(const char *name) const;
};

// Parses --help, --group N and the value options named in valueOptions
// (without their dashes); anything else starting with "--" is refused.
// Returns -1 to go on, else the exit status (0 after --help).
int Parse(const Command &command, int argc, char **argv, const std::vector<std::string> &valueOptions,
          size_t positionalCount, Arguments &out);

// A file's waveform group, loaded for a command.
class GroupFile {
public:
    // Prints the failure on stderr with the command's name.
    bool Open(const Command &command, const char *path, uint32_t groupIndex);
    VDicomDS *ds() const { return m_file.ds(); }
    VDicomWaveformGroup &group() { return m_group; }

private:
    LoadedFile m_file;
    VDicomWaveformGroup m_group;
};

// The label, else the source's meaning, else "channel N" (1-based).
std::string ChannelName(VDicomWaveformChannel *channel);
// The code value of the sensitivity units ("uV"), or empty.
std::string ChannelUnits(VDicomWaveformChannel *channel);
// PS3.3 C.10.9.1.4.3: the physical value of a sample is sample x
// sensitivity x correction factor + baseline; without a sensitivity the
// sample value itself.
struct Scale {
    double factor = 1.0;
    double baseline = 0.0;
    bool calibrated = false;
    double operator()(int32_t sample) const { return sample * factor + baseline; }
};
Scale ChannelScale(VDicomWaveformChannel *channel);

const char *InterpretationName(unsigned short interpretation);
std::string Number(double value);  // shortest form that reads back, as DS values print

}  // namespace tool::wave

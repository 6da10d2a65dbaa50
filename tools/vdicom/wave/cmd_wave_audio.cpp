// vdicom wave audio-export and audio-import: a waveform group as a RIFF
// WAVE file, and a WAVE file as an audio waveform instance.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "common/net_tool.h"
#include "qr/index.h"
#include "common/store_file.h"
#include "wave/wave_tool.h"

namespace {

using namespace tool::wave;

// Converts between RIFF WAVE files and DICOM waveform groups, one command per direction. Export
// opens one group through GroupFile, checks sample interpretation and channel count, and hands the
// writing to SaveAudio. Import loads the sound into a group, labels its channels, picks the SOP
// class from channel count and rate, fills a new data set from a table of tags and values, adds
// the group and saves. NewUID supplies identifiers that the user did not give, and Set writes one
// table row. Both commands return 0 on success and 1 when the work fails; import returns 2 for a
// malformed UID option.
int RunExport(int argc, char **argv);
const tool::Command kAudioExport{"wave audio-export", "FILE OUT.wav [--group N]",
                                 "a waveform group of 8-bit samples (UB, MB, AB), 1 or 2 channels, as a WAVE file",
                                 RunExport};

int RunImport(int argc, char **argv);
const tool::Command kAudioImport{
    "wave audio-import",
    "IN.wav OUT.dcm [--patient-name PN] [--patient-id ID] [--birth-date YYYYMMDD] [--sex M|F|O] [--study-id ID] "
    "[--accession NUMBER] [--study-uid UID] [--series-uid UID]",
    "a WAVE file (PCM, A-law, mu-law) as a Basic Voice (mono 8 kHz) or General Audio Waveform instance",
    RunImport};

const char *ResultName(unsigned short rc) {
    const char *name = V_DicomGetResultName(rc);
    // The result goes to a %s conversion, which must not get a null pointer, so an unknown code
    // needs a text of its own.
    return name ? name : "(unknown result)";
}

int RunExport(int argc, char **argv) {
    Arguments args;
    // Parse gives a negative value when the command should go on; zero or more is the exit status
    // to return at once. The 2 is the count of positional arguments, which the lines below index
    // without a check.
    if (int status = Parse(kAudioExport, argc, argv, {}, 2, args); status >= 0) return status;
    GroupFile file;
    if (!file.Open(kAudioExport, args.positional[0], args.group)) return 1;
    VDicomWaveformGroup &g = file.group();
    const unsigned short interpretation = g.GetSampleInterpretation();
    // The three 8-bit interpretations are linear unsigned (UB), mu-law (MB) and A-law (AB).
    // Anything else is refused here, before the output path is touched.
    if (interpretation != DICOM_SAMPLE_INTERPRETATION_UB && interpretation != DICOM_SAMPLE_INTERPRETATION_MB &&
        interpretation != DICOM_SAMPLE_INTERPRETATION_AB) {
        // args.group counts from 0 while messages count groups from 1, hence the + 1.
        std::fprintf(stderr,
                     "vdicom wave audio-export: %s: group %u holds %s samples; a WAVE file takes UB, MB or AB\n",
                     args.positional[0], unsigned(args.group + 1), InterpretationName(interpretation));
        return 1;
    }
    if (g.GetNumberOfChannels() < 1 || g.GetNumberOfChannels() > 2) {
        std::fprintf(stderr, "vdicom wave audio-export: %s: group %u has %u channels; a WAVE file takes 1 or 2\n",
                     args.positional[0], unsigned(args.group + 1), unsigned(g.GetNumberOfChannels()));
        return 1;
    }
    const unsigned short rc = g.SaveAudio(args.positional[1], 0);
    if (rc != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom wave audio-export: %s: cannot write: %u %s\n", args.positional[1], unsigned(rc),
                     ResultName(rc));
        return 1;
    }
    return 0;
}

// A UID of the 2.25 root from a random UUID (PS3.5 B.2), needing no
// registered root.
std::string NewUID() {
    unsigned char bytes[16] = {};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A short read counts as failure, since the bytes not filled would stay zero and weaken the
    // uniqueness of the UID.
    bool ok = fd >= 0 && ::read(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes);
    if (fd >= 0) ::close(fd);
    if (!ok) return {};
    // The upper half of the byte becomes 4 and the lower half stays random: 0xAB becomes 0x4B. On
    // the line below, 0xFF becomes 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // RFC 4122 version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // variant
    unsigned __int128 value = 0;
    // The first byte ends up as the most significant, the order in which a UUID is read as one
    // integer.
    for (unsigned char b : bytes) value = value << 8 | b;
    std::string digits;
    // Digits come out lowest first, so each is put at the front. The test at the end makes even a
    // value of zero give one digit, and no leading zero can arise, which a UID component must not
    // have.
    do {
        digits.insert(digits.begin(), char('0' + int(value % 10)));
        value /= 10;
    } while (value);
    return "2.25." + digits;
}

// Reuses an element that the data set already has for the tag and inserts one only when there is
// none. False means that the text was not accepted as a value.
bool Set(VDicomDS *ds, uint32_t tag, const std::string &text) {
    _DICOMELEMENT *e = V_DicomFindFirstElement(ds, nullptr, tag, 1);
    if (!e) e = V_DicomInsertElement(ds, nullptr, 0, tag, 0, 0, 0);
    return qr::SetValueText(*ds, e, text);
}

int RunImport(int argc, char **argv) {
    Arguments args;
    if (int status = Parse(kAudioImport, argc, argv,
                           {"patient-name", "patient-id", "birth-date", "sex", "study-id", "accession", "study-uid",
                            "series-uid"},
                           2, args);
        status >= 0)
        return status;
    const char *in = args.positional[0], *out = args.positional[1];
    // Checked before the input is read, so that a bad option costs nothing and leaves no output.
    // An option that was not given is skipped here and gets a generated UID later.
    for (const char *name : {"study-uid", "series-uid"})
        if (const char *uid = args.Value(name); uid && !tool::IsUid(uid)) {
            std::fprintf(stderr, "vdicom wave audio-import: --%s: \"%s\" is no UID (PS3.5 9.1)\n", name, uid);
            return 2;
        }
    VDicomWaveformGroup group;
    const unsigned short rc = group.LoadAudio(in, 0);
    if (rc != DICOM_RESULT_SUCCESS) {
        // Two results get a wording that fits sound files; the others fall back to the library's
        // own name for the code.
        const char *why = rc == DICOM_RESULT_BAD_FORMAT  ? "an encoding other than PCM, A-law or mu-law, or more than two channels"
                          : rc == DICOM_RESULT_READ_FAILED ? "not a sound WAVE file"
                                                           : ResultName(rc);
        std::fprintf(stderr, "vdicom wave audio-import: %s: cannot import (%u): %s\n", in, unsigned(rc), why);
        return 1;
    }
    for (uint32_t k = 0; k < group.GetNumberOfChannels(); ++k) {
        // Writable arrays, because the code sequence item takes its strings as plain char
        // pointers. They live until the end of this pass of the loop, past the call that uses
        // them.
        char scheme[] = "DCM", value[] = "109110", meaning[] = "Voice";
        tagDICOMCODESEQUENCEITEM source{};
        source.uStructSize = DICOM_CODE_SEQUENCE_ITEM_SIZE;
        source.pszCodeValue = value;
        source.pszCodingSchemeDesignator = scheme;
        source.pszCodeMeaning = meaning;  // CID 3000 Audio Channel Source
        group.GetChannel(k)->SetChannelSource(&source);
        // Channel numbers start at 1, so index 0 becomes channel 1.
        group.GetChannel(k)->SetWaveformChannelNumber(1, int32_t(k + 1));
    }
    // PS3.3 A.34.2: Basic Voice Audio is one channel at 8000 Hz; anything
    // else is a General Audio Waveform (A.34.7).
    const bool voice = group.GetNumberOfChannels() == 1 && group.GetSamplingFrequency() == 8000;
    const char *sopClass = voice ? "1.2.840.10008.5.1.4.1.1.9.4.1" : "1.2.840.10008.5.1.4.1.1.9.4.2";

    // The clock is read once, so the study, content and acquisition times in the table below agree
    // to the second. They are in local time.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    std::strftime(time, sizeof time, "%H%M%S", &local);
    const std::string instanceUID = NewUID();
    // A given study or series UID puts the new instance into that study or series. The instance
    // UID above is generated on every run, so importing the same sound twice gives two distinct
    // instances.
    const std::string studyUID = args.Value("study-uid") ? args.Value("study-uid") : NewUID();
    const std::string seriesUID = args.Value("series-uid") ? args.Value("series-uid") : NewUID();
    if (instanceUID.empty() || studyUID.empty() || seriesUID.empty()) {
        std::fprintf(stderr, "vdicom wave audio-import: no random numbers for new UIDs\n");
        return 1;
    }
    // An option that was not given becomes an empty string, so its element is still written, with
    // no value.
    auto option = [&](const char *name) { return std::string(args.Value(name) ? args.Value(name) : ""); };
    // SOP class and instance UID stand twice, in the file meta group 0002 and in the data set
    // group 0008. Each pair is filled from one variable because the two must match.
    const struct {
        uint32_t tag;
        std::string value;
    } elements[] = {
        // PS3.10 7.1: the meta information that makes the set a file.
        {DICOM_TAG(0x0002, 0x0002), sopClass},
        {DICOM_TAG(0x0002, 0x0003), instanceUID},
        {DICOM_TAG(0x0002, 0x0012), tool::kImplementationClass},
        {DICOM_TAG(0x0002, 0x0013), tool::kImplementationVersion},
        {DICOM_TAG(0x0008, 0x0016), sopClass},
        {DICOM_TAG(0x0008, 0x0018), instanceUID},
        {DICOM_TAG(0x0008, 0x0020), date},
        {DICOM_TAG(0x0008, 0x0023), date},
        {DICOM_TAG(0x0008, 0x002A), std::string(date) + time},
        {DICOM_TAG(0x0008, 0x0030), time},
        {DICOM_TAG(0x0008, 0x0033), time},
        {DICOM_TAG(0x0008, 0x0050), option("accession")},
        {DICOM_TAG(0x0008, 0x0060), "AU"},
        {DICOM_TAG(0x0008, 0x0070), ""},
        {DICOM_TAG(0x0008, 0x0090), ""},
        {DICOM_TAG(0x0010, 0x0010), option("patient-name")},
        {DICOM_TAG(0x0010, 0x0020), option("patient-id")},
        {DICOM_TAG(0x0010, 0x0030), option("birth-date")},
        {DICOM_TAG(0x0010, 0x0040), option("sex")},
        {DICOM_TAG(0x0020, 0x000D), studyUID},
        {DICOM_TAG(0x0020, 0x000E), seriesUID},
        {DICOM_TAG(0x0020, 0x0010), option("study-id")},
        {DICOM_TAG(0x0020, 0x0011), "1"},
        {DICOM_TAG(0x0020, 0x0013), "1"},
    };
    VDicomDS *ds = V_DicomCreateDS(nullptr);
    if (!ds) return 1;
    // File Meta Information Version is two raw bytes of VR OB, so it is set as binary and stays
    // out of the text table.
    const unsigned char version[2] = {0x00, 0x01};
    _DICOMELEMENT *versionElement =
        V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0002, 0x0001), DICOM_VR_CODE('O', 'B'), 0, 0);
    bool ok = versionElement && V_DicomSetBinaryValue(ds, versionElement, version, 2);
    // Goes on after a failure so that one run reports every value that was refused, for example
    // both a bad birth date and a bad sex. The cleared flag then keeps the file from being
    // written.
    for (const auto &e : elements) {
        if (Set(ds, e.tag, e.value)) continue;
        char tag[16];
        // Splits the tag into group and element: 0x00100030 prints as (0010,0030).
        std::snprintf(tag, sizeof tag, "(%04X,%04X)", unsigned(e.tag >> 16), unsigned(e.tag & 0xFFFF));
        std::fprintf(stderr, "vdicom wave audio-import: %s: the value \"%s\" cannot be set\n", tag, e.value.c_str());
        ok = false;
    }
    // Acquisition Context Sequence: type 2, empty when nothing is known.
    if (ok && !V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0040, 0x0555), DICOM_VR_CODE('S', 'Q'), 0, 0))
        ok = false;
    unsigned short result = DICOM_RESULT_SUCCESS;
    // Adding and saving run only while everything before them has succeeded, so a rejected value
    // does not lead to a saved file.
    if (ok) result = V_DicomAddWaveformGroup(ds, &group, 0, DICOM_WAVEFORM_APPEND);
    if (ok && result == DICOM_RESULT_SUCCESS) result = V_DicomSaveDS(ds, out, 0);
    // Freed before the results are looked at, so the error returns below need no cleanup of their
    // own.
    V_DicomFreeDS(ds);
    if (!ok) return 1;
    if (result != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom wave audio-import: %s: cannot write: %u %s\n", out, unsigned(result),
                     ResultName(result));
        return 1;
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kAudioExport);
VDICOM_REGISTER_COMMAND(kAudioImport);

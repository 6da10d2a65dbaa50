/*
 * Turns the command-line options shared by the query and retrieve commands into a QrOptions, and
 * that into the identifier sent to the peer. TakeQrOption is called per argument and only collects
 * keys; BuildIdentifier later writes them through SetKey, so a key its VR cannot hold is reported
 * there and not while parsing.
 */
#include "qr_user_keys.h"

#include <cstdlib>
#include <cstring>

#include "qr/index.h"
#include "qr/model.h"
#include "common/tag_argument.h"
#include "vdicom/dictionary.h"
#include "common/tls_options.h"

namespace tool {
namespace {

constexpr uint32_t kQueryRetrieveLevel = 0x00080052;

// list: two-letter codes, each followed by one space or the end.
bool IsVR(unsigned short vr, const char *list) {
    // p[2] is either the space or the terminator. After the last code the step is 2, which lands
    // on the terminator; a step of 3 would read past it.
    for (const char *p = list; p[0] && p[1]; p += p[2] ? 3 : 2)
        if (vr == DICOM_VR_CODE(p[0], p[1])) return true;
    return false;
}

// Keys of these VRs carry what no typed value holds: ranges of dates and
// times (PS3.4 C.2.2.2.5) and numbers as the user wrote them. They go in
// as their text, padded to even length (PS3.5 6.2).
bool IsRawTextVR(unsigned short vr) { return IsVR(vr, "DA DT TM AS IS DS UN"); }
bool IsStringVR(unsigned short vr) { return IsVR(vr, "AE CS LO LT PN SH ST UI UT UC UR"); }

bool SetKey(VDicomDS &ds, const QrKey &key, std::string *error) {
    // The command group belongs to the message and the meta group to a
    // file; neither is part of an identifier.
    if ((key.tag >> 16) <= 0x0002) {
        *error = TagLabel(key.tag) + ": not an element of a data set";
        return false;
    }
    // An element already present is reused, which is how a later key of the same tag replaces the
    // earlier value.
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, key.tag, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, key.tag, 0, 0, DICOM_APPEND);
    if (!e) {
        *error = TagLabel(key.tag) + ": cannot be a key";
        return false;
    }
    if (e->vr == DICOM_VR_CODE('S', 'Q')) {
        *error = TagLabel(key.tag) + ": sequence keys are not supported";
        return false;
    }
    // An empty value must leave here: the count below starts at 1 and would announce a value that
    // is not there.
    if (key.value.empty()) return ds.SetBinaryValue(e, nullptr, 0) != 0;
    // Backslash separates values, so CT\MR has one backslash and a count of 2.
    uint32_t count = 1;
    for (char c : key.value) count += c == '\\';
    bool ok = false;
    // A tag the dictionary does not know has no reliable VR, so its value also goes in as plain
    // text.
    if (IsRawTextVR(e->vr) || !V_DicomFindTag(key.tag)) {
        ok = qr::SetValueText(ds, e, key.value);
    } else if (IsStringVR(e->vr)) {
        // Wild cards are no part of any VR's character repertoire; what
        // the typed setter refuses still goes as the text given.
        ok = ds.SetConvertValue(e, key.value.c_str(), count) || qr::SetValueText(ds, e, key.value);
    } else {
        ok = ds.SetConvertValue(e, key.value.c_str(), count) != 0;
    }
    if (!ok) *error = TagLabel(key.tag) + ": \"" + key.value + "\" is no value of its VR";
    return ok;
}

}  // namespace

// On return *i stands on the last argument used, so the caller's loop still has to step past it.
// On 0 neither *i nor the options have changed.
int TakeQrOption(int argc, char **argv, int *i, QrOptions *options, std::string *error) {
    const char *arg = argv[*i];
    // The count includes the option itself: an option with one value gives 2 and moves *i by one.
    if (const int taken = TakeTlsOption(argc, argv, *i, nullptr)) {
        if (taken < 0) {
            *error = std::string(arg) + " needs a value";
            return -1;
        }
        *i += taken - 1;
        return 1;
    }
    const bool hasValue = *i + 1 < argc;
    if (!std::strcmp(arg, "-P")) {
        options->model = QrModel::PatientRoot;
        return 1;
    }
    if (!std::strcmp(arg, "-S")) {
        options->model = QrModel::StudyRoot;
        return 1;
    }
    // Unknown arguments leave before the check for a value, so one standing last is not reported
    // as lacking a value.
    if (std::strcmp(arg, "--aet") && std::strcmp(arg, "--aec") && std::strcmp(arg, "-k") &&
        std::strcmp(arg, "--level") && std::strcmp(arg, "--timeout") && std::strcmp(arg, "--cancel-after"))
        return 0;
    if (!hasValue) {
        *error = std::string(arg) + " needs a value";
        return -1;
    }
    const std::string value = argv[++*i];
    // The fifth character tells the two apart: 't' in --aet, 'c' in --aec.
    if (!std::strcmp(arg, "--aet") || !std::strcmp(arg, "--aec")) {
        if (value.empty() || value.size() > 16) {
            *error = std::string(arg) + ": an AE title has 1 to 16 characters";
            return -1;
        }
        (arg[4] == 't' ? options->calling : options->called) = value;
        return 1;
    }
    if (!std::strcmp(arg, "--timeout")) {
        char *end = nullptr;
        options->idleSeconds = std::strtoul(value.c_str(), &end, 10);
        // *end catches trailing text such as "60s". "-1" wraps to a huge number in strtoul and
        // fails the upper limit.
        if (value.empty() || *end || options->idleSeconds == 0 || options->idleSeconds > 86400) {
            *error = "--timeout takes 1 to 86400 seconds";
            return -1;
        }
        return 1;
    }
    if (!std::strcmp(arg, "--cancel-after")) {
        char *end = nullptr;
        options->cancelAfter = std::strtoul(value.c_str(), &end, 10);
        // There is no upper limit here to catch a wrapped "-1", so the first character must be a
        // digit.
        if (value.empty() || value[0] < '0' || value[0] > '9' || *end || options->cancelAfter == 0) {
            *error = "--cancel-after takes a count above 0";
            return -1;
        }
        return 1;
    }
    if (!std::strcmp(arg, "--level")) {
        // Stored as an ordinary key, so --level and -k on the same tag override each other by
        // order.
        options->keys.push_back(QrKey{kQueryRetrieveLevel, value});
        return 1;
    }
    // Only the first equals sign splits: PatientID=A=B gives the value A=B. Without one, the whole
    // text is the tag and the value stays empty.
    const size_t equals = value.find('=');
    QrKey key{0, equals == std::string::npos ? std::string() : value.substr(equals + 1)};
    if (!ParseTagArgument(value.substr(0, equals), &key.tag)) {
        *error = "-k " + value + ": not a tag or a known name";
        return -1;
    }
    options->keys.push_back(key);
    return 1;
}

// Compares whole names only. An option added to TakeQrOption has to be added here too, or it will
// not select the network form.
bool IsQrOptionName(const char *text) {
    static const char *const kNames[] = {"--aet", "--aec",   "-P",   "-S",           "-k",     "--level",
                                         "--timeout", "--out", "--dest", "--cancel-after", "--class"};
    for (const char *name : kNames)
        if (!std::strcmp(text, name)) return true;
    return IsTlsOptionName(text);
}

const char *QrSopClass(QrModel model, char service) {
    const bool patient = model == QrModel::PatientRoot;
    switch (service) {
        case 'F': return patient ? qr::kPatientRootFind : qr::kStudyRootFind;
        case 'M': return patient ? qr::kPatientRootMove : qr::kStudyRootMove;
        default: return patient ? qr::kPatientRootGet : qr::kStudyRootGet;
    }
}

// On false ds may already hold some of the keys. defaultLevel must not be null, since it becomes a
// std::string.
bool BuildIdentifier(const QrOptions &options, const char *defaultLevel, VDicomDS &ds, std::string *error) {
    ds.ResetDS();
    bool level = false;
    for (const QrKey &key : options.keys) {
        if (!SetKey(ds, key, error)) return false;
        level = level || key.tag == kQueryRetrieveLevel;
    }
    if (!level && !SetKey(ds, QrKey{kQueryRetrieveLevel, defaultLevel}, error)) return false;
    // Keys are typed in UTF-8; a provider matches them only when told so
    // (PS3.5 6.1.2.3, PS3.4 C.2.2.2).
    bool ascii = true, charset = false;
    for (const QrKey &key : options.keys) {
        charset = charset || key.tag == 0x00080005u;
        // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative
        // and pass as ASCII.
        for (unsigned char c : key.value) ascii = ascii && c < 0x80;
    }
    // A character set given as a key is kept as it is, even beside non-ASCII values.
    if (!ascii && !charset && !SetKey(ds, QrKey{0x00080005u, "ISO_IR 192"}, error)) return false;
    return true;
}

}  // namespace tool

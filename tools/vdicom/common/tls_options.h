// The TLS options every network command takes (--tls, --cert, --key,
// --ca, --no-verify, --password), kept for the whole process, and the
// step that puts a network object into TLS mode with them.
#pragma once

class VDicomNet;

// The options as the usage lines show them (a literal, to be joined to one).
#define VDICOM_TOOL_TLS_USAGE "[--tls [--cert FILE --key FILE] (--ca FILE | --no-verify) [--password P]]"
// The same for a Command's options string (joined after a space).
#define VDICOM_TOOL_TLS_OPTIONS "--tls --cert= --key= --ca= --no-verify --password="
namespace tool {

// What `vdicom help` adds about them.
constexpr const char *kTlsHelp =
    "TLS (DICOM PS3.15 B.1, TLS 1.2 or 1.3, the BCP 195 suites):\n"
    "  --tls            speak TLS\n"
    "  --cert FILE      our certificate (PEM; a provider needs one)\n"
    "  --key FILE       its private key (PEM)\n"
    "  --ca FILE        trusted CA certificates (PEM): the peer must present a certificate they signed\n"
    "  --no-verify      accept any peer: for tests only\n"
    "  --password P     the pass phrase of the key; VDICOM_TLS_PASSWORD keeps it off the command line\n";

// argv[i] is one of the TLS options: takes it and its value and returns the
// count of arguments taken; 0 when it is none of them; -1 when its value is
// missing (said on stderr when command is given).
int TakeTlsOption(int argc, char **argv, int i, const char *command);
// After the arguments: whether the options go together (a provider needs
// --cert and --key, everyone --ca or --no-verify); false after saying why.
bool CheckTlsOptions(const char *command, bool provider);
bool TlsRequested();
// Whether text names one of the options (the forms of `get` tell by them).
bool IsTlsOptionName(const char *text);
// Puts net into TLS mode when --tls was given (or always, with force) and
// loads what the options name; a failed handshake is then reported on
// stderr. True when nothing was asked or all loaded; false after saying
// why.
bool SecureIfAsked(VDicomNet &net, bool force = false);

}  // namespace tool

// vdicom signatures: list the digital signatures of a file, or export the
// certificate of one.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/loaded_file.h"
#include "sign_tool.h"
#include "common/tag_argument.h"

namespace {

using namespace tool;

// Needed ahead of kSignatures, which refers to Run while Run refers back to it for usage errors.
int Run(int argc, char **argv);
const Command kSignatures{"signatures", "FILE [--export-cert UID OUT [--der]]",
                          "list the digital signatures of a file, or export a signer's certificate", Run};

const char kHelp[] =
    "usage: vdicom signatures FILE [--export-cert UID OUT [--der]]\n"
    "  Lists each digital signature: its UID, where it lies, date and time,\n"
    "  the signer's subject, MAC algorithm and transfer syntax, the signed\n"
    "  elements and whether it verifies.\n"
    "options:\n"
    "  --export-cert UID OUT   write the certificate of that signature to OUT (PEM)\n"
    "  --der                   write it in DER instead\n";

// A null value gives "(none)". An offset of 0 adds nothing to the text.
std::string DateTimeText(const _VALUEDATETIME *v) {
    if (!v) return "(none)";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", v->year, v->month, v->day, v->hours,
                  v->minutes, v->seconds);
    std::string out = text;
    if (v->offset) {
        // The sign is printed apart from the magnitude so that zero padding always fills four
        // digits: -530 gives " -0530" and 100 gives " +0100".
        std::snprintf(text, sizeof text, " %c%04d", v->offset < 0 ? '-' : '+', v->offset < 0 ? -v->offset : v->offset);
        out += text;
    }
    return out;
}

// Returns the exit status for Run. A UID that is not found is reported with the input file's name,
// a failed write with the output's name.
int Export(VDicomDS *ds, const char *file, const char *uid, const char *out, bool der) {
    _DICOMELEMENT *signature = V_DicomFindSignature(ds, uid);
    if (!signature) {
        std::fprintf(stderr, "vdicom signatures: %s: no signature %s\n", file, uid);
        return 1;
    }
    unsigned short rc = V_DicomSaveCertificate(ds, signature, out, der ? DICOM_CERTIFICATE_DER : DICOM_CERTIFICATE_PEM);
    if (rc != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom signatures: %s: cannot write the certificate: %s\n", out, ResultText(rc).c_str());
        return 1;
    }
    return 0;
}

// Lists by default; --export-cert turns the run into a single export. Both start from the same
// loaded data set, and the options may stand before or after the file name.
int Run(int argc, char **argv) {
    const char *file = nullptr, *uid = nullptr, *out = nullptr;
    bool der = false;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--export-cert") == 0) {
            // Both values must exist: with the option at index i the second one is at i + 2, which
            // has to be below argc. They are consumed here, so a path that begins with '-' is not
            // mistaken for an option.
            if (i + 2 >= argc) return UsageError(kSignatures, "--export-cert needs a UID and a file");
            uid = argv[++i];
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--der") == 0) {
            der = true;
        } else if (argv[i][0] == '-') {
            return UsageError(kSignatures, (std::string("unknown option ") + argv[i]).c_str());
        } else if (!file) {
            file = argv[i];
        } else {
            return UsageError(kSignatures, "one file only");
        }
    }
    if (!file) return UsageError(kSignatures, "a file is needed");
    LoadedFile loaded;
    if (!loaded.Load("signatures", file)) return 1;
    VDicomDS *ds = loaded.ds();
    // uid and out are set together, so a non-null uid means there is an output name too. --der
    // matters only on this path.
    if (uid) return Export(ds, file, uid, out, der);
    const auto signatures = AllSignatures(ds);
    // A file without signatures is a normal answer here, printed on stdout with status 0; verify
    // treats the same case as a failure.
    if (signatures.empty()) std::printf("no digital signatures\n");
    for (_DICOMELEMENT *signature : signatures) {
        const char *text = V_DicomGetSignatureUID(ds, signature);
        std::printf("Signature %s\n", text ? text : "(no UID)");
        // The signature is an item, its parent is the sequence of signatures, and the parent of
        // that is the item holding the sequence, or null at the top level. ItemPath turns null
        // into an empty string.
        std::string where = ItemPath(ds, reinterpret_cast<_DICOMELEMENT *>(signature->link.pParent->pParent));
        std::printf("  level:           %s\n", where.empty() ? "top level" : where.c_str());
        std::printf("  date and time:   %s\n", DateTimeText(V_DicomGetSignatureDateTime(ds, signature)).c_str());
        // The name is fetched in two calls: the first, without a buffer, gives the size with the
        // terminating zero, and the second fills the string. A name of 9 characters makes a string
        // of 10, and pop_back cuts the zero off again. A size of 0 skips the second call, since
        // there is nothing to fetch or cut.
        std::string subject(V_DicomGetSignerName(ds, signature, nullptr, 0), '\0');
        if (!subject.empty()) {
            V_DicomGetSignerName(ds, signature, subject.data(), static_cast<uint32_t>(subject.size()));
            subject.pop_back();
        }
        std::printf("  signer:          %s\n", subject.empty() ? "(no certificate)" : subject.c_str());
        text = V_DicomGetMacAlgorithm(ds, signature);
        std::printf("  MAC algorithm:   %s\n", text ? text : "(none)");
        text = V_DicomGetMacTransferSyntax(ds, signature);
        std::printf("  MAC syntax:      %s\n", text ? text : "(none)");
        const uint32_t count = V_DicomGetSignedElementsCount(ds, signature);
        std::printf("  signed elements: %u\n", static_cast<unsigned>(count));
        // The tag comes from the signature's own list, so an element that has since gone from the
        // data set can still be named and marked as missing.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t tag = V_DicomGetSignedTag(ds, signature, i);
            std::printf("    %s%s\n", TagLabel(tag).c_str(), V_DicomGetSignedElement(ds, signature, i) ? "" : " (missing)");
        }
        // The outcome is printed but leaves the exit status at 0; verify is the command that turns
        // a failed check into a status.
        unsigned short rc = V_DicomVerifySignature(ds, signature, 0);
        std::printf("  verified:        %s\n", rc == DICOM_RESULT_SUCCESS ? "yes" : ("no, " + ResultText(rc)).c_str());
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kSignatures);

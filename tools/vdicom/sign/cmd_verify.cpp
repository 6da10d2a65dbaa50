// vdicom verify: check every digital signature of a file, and optionally
// that each signer's certificate chains to a trusted one.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/loaded_file.h"
#include "sign_tool.h"
#include "common/tag_argument.h"

namespace {

using namespace tool;

// kVerify and Run refer to each other, hence this declaration ahead of both.
int Run(int argc, char **argv);
const Command kVerify{"verify", "FILE [--ca CA.pem]",
                      "verify every digital signature (exit status 0 only when all hold)", Run};

const char kHelp[] =
    "usage: vdicom verify FILE [--ca CA.pem]\n"
    "  Verifies every digital signature of FILE, at the top level and in items,\n"
    "  and prints one line for each. Exit status 0 only when the file holds\n"
    "  signatures and every one verifies.\n"
    "options:\n"
    "  --ca CA.pem    also require each signer's certificate to chain to a\n"
    "                 certificate of CA.pem and to be valid now\n";

// Which signed element is gone, for the message of a missing one.
std::string MissingElement(VDicomDS *ds, _DICOMELEMENT *signature) {
    // Asks for each signed element in turn and names the first that is not found; later ones are
    // not reported. The fixed text at the end covers a signature for which all lookups succeed.
    const uint32_t count = V_DicomGetSignedElementsCount(ds, signature);
    for (uint32_t i = 0; i < count; ++i)
        if (!V_DicomGetSignedElement(ds, signature, i)) return TagLabel(V_DicomGetSignedTag(ds, signature, i));
    return "an element";
}

// Checks all signatures even after one has failed, so the output has a line for each, and only
// then turns the number of failures into the exit status.
int Run(int argc, char **argv) {
    const char *file = nullptr, *ca = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--ca") == 0) {
            // ++i comes before the comparison: when --ca is the last word, i reaches argc and the
            // usage error is returned before argv[i] is read.
            if (++i == argc) return UsageError(kVerify, "--ca needs a file");
            ca = argv[i];
        } else if (argv[i][0] == '-') {
            return UsageError(kVerify, (std::string("unknown option ") + argv[i]).c_str());
        } else if (!file) {
            file = argv[i];
        } else {
            return UsageError(kVerify, "one file only");
        }
    }
    if (!file) return UsageError(kVerify, "a file is needed");
    LoadedFile loaded;
    if (!loaded.Load("verify", file)) return 1;
    VDicomDS *ds = loaded.ds();
    const auto signatures = AllSignatures(ds);
    // A file without signatures must not pass as verified, so it ends with status 1 and a message
    // on stderr.
    if (signatures.empty()) {
        std::fprintf(stderr, "vdicom verify: %s: no digital signature\n", file);
        return 1;
    }
    int failed = 0;
    for (_DICOMELEMENT *signature : signatures) {
        const char *uid = V_DicomGetSignatureUID(ds, signature);
        // Climbs from the signature item to its sequence and on to the item around that. A null
        // result stands for the top level, for which ItemPath gives "" and the " in " part is left
        // out.
        std::string where = ItemPath(ds, signature->link.pParent ? reinterpret_cast<_DICOMELEMENT *>(
                                                                        signature->link.pParent->pParent)
                                                                  : nullptr);
        std::printf("%s%s%s: ", uid ? uid : "(no UID)", where.empty() ? "" : " in ", where.c_str());
        unsigned short rc = V_DicomVerifySignature(ds, signature, 0);
        // The certificate is checked only after the signature itself holds, so rc keeps the first
        // reason for failure. Without --ca the signature check alone decides, and nothing is said
        // about who issued the certificate.
        if (rc == DICOM_RESULT_SUCCESS && ca) rc = V_DicomVerifySignerCertificate(ds, signature, ca);
        if (rc == DICOM_RESULT_SUCCESS) {
            std::printf("verified\n");
            continue;
        }
        ++failed;
        // This result gets its own message because the code alone does not say which element is
        // gone; MissingElement looks it up.
        if (rc == DICOM_RESULT_SIGNED_ELEMENT_MISSING)
            std::printf("FAILED: signed element %s is missing\n", MissingElement(ds, signature).c_str());
        else
            std::printf("FAILED: %s\n", ResultText(rc).c_str());
    }
    return failed ? 1 : 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kVerify);

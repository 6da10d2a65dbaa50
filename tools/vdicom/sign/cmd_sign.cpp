// vdicom sign: add a digital signature to a file (the top level or one
// item) and save it atomically.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "common/loaded_file.h"
#include "sign_tool.h"
#include "common/tag_argument.h"

namespace {

using namespace tool;

// Declared before kSign because the two need each other: the command entry holds this function,
// and the body hands kSign to UsageError.
int Run(int argc, char **argv);
const Command kSign{"sign",
                    "FILE --key KEY --cert CERT [--password P|--password-file F] [--mac ALG] "
                    "[--profile base|creator|authorization] [--tags TAG,...] [--item PATH] [-o OUT]",
                    "add a digital signature (default MAC SHA256) and save the file", Run};

const char kHelp[] =
    "usage: vdicom sign FILE --key KEY --cert CERT [options]\n"
    "  Signs the elements of the top level (or of one item) of FILE and saves it\n"
    "  (over FILE unless -o is given); the file is replaced only when complete.\n"
    "options:\n"
    "  --key KEY            private key: PEM, DER, PKCS #8 or PKCS #12 (RSA, DSA or EC)\n"
    "  --cert CERT          the signer's X.509 certificate: PEM, DER, PKCS #7 or PKCS #12\n"
    "  --password P         password of an encrypted key or PKCS #12 container\n"
    "  --password-file F    the same, read from the first line of F (not shown by ps)\n"
    "  --mac ALG            sha256 (default), sha384, sha512, ripemd160, sha1 or md5;\n"
    "                       SHA-1 and MD5 are kept for old peers only\n"
    "  --profile P          base, creator or authorization RSA profile (PS3.15 C.2-C.4)\n"
    "  --tags TAG,...       sign only these elements (tags or names); default: all\n"
    "  --item PATH          sign an item, e.g. \"(0040,0275)[0]\" or \"Seq[0].Other[1]\"\n"
    "  -o OUT               write the signed file to OUT\n";

// Matches whole lower-case names, so "SHA256" is refused. *code is written only on a match, which
// lets the caller put its default there beforehand.
bool ParseMac(const std::string &text, unsigned short *code) {
    static const struct {
        const char *name;
        unsigned short code;
    } kNames[] = {{"ripemd160", DICOM_MAC_RIPEMD160}, {"sha1", DICOM_MAC_SHA1},     {"md5", DICOM_MAC_MD5},
                  {"sha256", DICOM_MAC_SHA256},       {"sha384", DICOM_MAC_SHA384}, {"sha512", DICOM_MAC_SHA512}};
    for (const auto &entry : kNames)
        if (text == entry.name) {
            *code = entry.code;
            return true;
        }
    return false;
}

// Like ParseMac, this leaves *code alone when the word is unknown. "none" is accepted too and sets
// the value Run starts with, so it undoes an earlier --profile.
bool ParseProfile(const std::string &text, unsigned short *code) {
    if (text == "base") *code = DICOM_SIGNATURE_PROFILE_BASE_RSA;
    else if (text == "creator") *code = DICOM_SIGNATURE_PROFILE_CREATOR_RSA;
    else if (text == "authorization") *code = DICOM_SIGNATURE_PROFILE_AUTHORIZATION_RSA;
    else if (text == "none") *code = DICOM_SIGNATURE_PROFILE_NONE;
    else return false;
    return true;
}

// Tells whether a piece can be the first half of gggg,eeee: four hex digits after an optional
// opening parenthesis. "(0010" and "0010" pass; "PatientID" does not, nor does "0010)", which has
// five characters.
bool IsGroupPart(const std::string &text) {
    std::string digits = !text.empty() && text[0] == '(' ? text.substr(1) : text;
    return digits.size() == 4 && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// TAG,TAG,...: a tag written gggg,eeee holds a comma itself.
bool ParseTagList(const std::string &list, std::vector<uint32_t> *tags) {
    std::vector<std::string> pieces;
    // Splits at every comma first, even at one inside a tag. An empty list or a trailing comma
    // still yields a last, empty piece, which goes through the parsing below like the others.
    for (size_t start = 0;;) {
        size_t comma = list.find(',', start);
        pieces.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // "(0010,0010),PatientID" arrives as "(0010", "0010)" and "PatientID". At i = 0 the first two
    // are joined and parsed as one tag, and the extra ++i steps over the second half; at i = 2 the
    // name is parsed alone. When the joined text does not parse, the piece is tried by itself
    // before the list is refused.
    for (size_t i = 0; i < pieces.size(); ++i) {
        uint32_t tag = 0;
        if (i + 1 < pieces.size() && IsGroupPart(pieces[i]) && ParseTagArgument(pieces[i] + "," + pieces[i + 1], &tag)) {
            ++i;
        } else if (!ParseTagArgument(pieces[i], &tag)) {
            std::fprintf(stderr, "vdicom sign: \"%s\" is no tag or known name\n", pieces[i].c_str());
            return false;
        }
        // Tags are appended in the order given, duplicates included, so a second --tags adds to
        // the first. After a refusal the vector still holds the tags before the bad piece; Run
        // exits then and does not use them.
        tags->push_back(tag);
    }
    return true;
}

// Reads the whole command line before it loads the file, then finds the level, signs in memory,
// saves, and prints the UID of the new signature. Each step returns on failure, so nothing is
// written when signing fails, and the UID reaches stdout only after a successful save.
int Run(int argc, char **argv) {
    const char *file = nullptr, *out = nullptr, *key = nullptr, *cert = nullptr;
    std::string password, item;
    bool havePassword = false, haveItem = false;
    unsigned short mac = DICOM_MAC_SHA256, profile = DICOM_SIGNATURE_PROFILE_NONE;
    std::vector<uint32_t> tags;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Help ends the run even after other options were read. A value is stepped over by ++i,
        // however, so in "--key --help" the second word is taken as the key's name.
        if (IsHelp(argv[i])) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        const bool takesValue = a == "--key" || a == "--cert" || a == "--password" || a == "--password-file" ||
                                a == "--mac" || a == "--profile" || a == "--tags" || a == "--item" || a == "-o";
        // One check for all options with a value keeps each argv[++i] below within the arguments.
        // A new option of this kind must be added to takesValue as well.
        if (takesValue && i + 1 == argc) return UsageError(kSign, (a + " needs a value").c_str());
        if (a == "--key") key = argv[++i];
        else if (a == "--cert") cert = argv[++i];
        else if (a == "--password") {
            password = argv[++i];
            havePassword = true;
        } else if (a == "--password-file") {
            // ++i moves to the file's name, which the message prints as argv[i]. getline drops the
            // newline; an empty file fails here, while an empty first line is accepted as an empty
            // password.
            std::ifstream in(argv[++i]);
            if (!in || !std::getline(in, password)) {
                std::fprintf(stderr, "vdicom sign: %s: cannot read a password\n", argv[i]);
                return 1;
            }
            havePassword = true;
        } else if (a == "--mac") {
            if (!ParseMac(argv[++i], &mac))
                return UsageError(kSign, "--mac takes ripemd160, sha1, md5, sha256, sha384 or sha512");
        } else if (a == "--profile") {
            if (!ParseProfile(argv[++i], &profile))
                return UsageError(kSign, "--profile takes base, creator or authorization");
        } else if (a == "--tags") {
            // ParseTagList has already named the bad piece on stderr, so only the status is
            // returned.
            if (!ParseTagList(argv[++i], &tags)) return 2;
        } else if (a == "--item") {
            item = argv[++i];
            haveItem = true;
        } else if (a == "-o") out = argv[++i];
        else if (!a.empty() && a[0] == '-') return UsageError(kSign, ("unknown option " + a).c_str());
        else if (!file) file = argv[i];
        else return UsageError(kSign, "one file only");
    }
    if (!file || !key || !cert) return UsageError(kSign, "a file, --key and --cert are needed");
    LoadedFile loaded;
    if (!loaded.Load("sign", file)) return 1;
    VDicomDS *ds = loaded.ds();
    _DICOMELEMENT *level = nullptr;
    // A separate flag is needed because --item "" also leaves the string empty; that must be
    // refused by FindItemByPath, not taken as the top level.
    if (haveItem) {
        std::string error;
        level = FindItemByPath(ds, item, &error);
        if (!level) {
            std::fprintf(stderr, "vdicom sign: --item %s: %s\n", item.c_str(), error.c_str());
            return 1;
        }
    }
    _DICOMELEMENT *signature = nullptr;
    // havePassword keeps an empty password apart from none: the first is passed as "", the second
    // as null. Without --tags a null list and a count of 0 are passed, the default that the help
    // text describes as all elements.
    unsigned short rc = V_DicomCreateSignature(ds, level, key, cert, havePassword ? password.c_str() : nullptr,
                                               &signature, nullptr, mac, tags.empty() ? nullptr : tags.data(),
                                               static_cast<uint32_t>(tags.size()), profile, 0);
    if (rc != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom sign: %s: cannot sign: %s\n", file, ResultText(rc).c_str());
        return 1;
    }
    const char *target = out ? out : file;
    rc = V_DicomSaveDS(ds, target, 0);
    if (rc != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom sign: %s: cannot write: %s\n", target, ResultText(rc).c_str());
        return 1;
    }
    const char *uid = V_DicomGetSignatureUID(ds, signature);
    std::printf("%s\n", uid ? uid : "");
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kSign);

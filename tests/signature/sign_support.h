// Keys, certificates and small data sets for the signature tests. Keys are
// made with openssl into a temporary folder when the tests start; none is
// kept in the source tree.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vdicom/signature.h"

namespace signtest {

// VR codes carry the first letter in the high byte and the second in the low byte.
constexpr unsigned short kCS = DICOM_VR_CODE('C', 'S');
constexpr unsigned short kPN = DICOM_VR_CODE('P', 'N');
constexpr unsigned short kUI = DICOM_VR_CODE('U', 'I');
constexpr unsigned short kLO = DICOM_VR_CODE('L', 'O');
constexpr unsigned short kSQ = DICOM_VR_CODE('S', 'Q');
constexpr unsigned short kUN = DICOM_VR_CODE('U', 'N');
constexpr unsigned short kOB = DICOM_VR_CODE('O', 'B');
constexpr unsigned short kOW = DICOM_VR_CODE('O', 'W');
constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');
constexpr uint32_t kItemTag = 0xFFFEE000u;

// The folder with rsa.key/.crt, dsa.key/.crt and ec.key/.crt (PEM), made
// once per test program; empty when openssl is missing.
inline const std::string &KeyFolder() {
    // A static local runs the lambda on the first call only; later calls return the same folder,
    // or the same empty string after a failure.
    static std::string folder = [] {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vdicom-sign-XXXXXX";
        if (!mkdtemp(pattern)) return std::string();
        std::string dir = pattern;
        // One && chain, so any failing step fails the whole script. DSA needs its parameter file
        // before the key. The certificates are self-signed and valid for 2 days; other.key gets no
        // certificate, so it matches none of them.
        std::string script =
            "cd '" + dir + "' && "
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key && "
            "openssl req -new -x509 -key rsa.key -out rsa.crt -days 2 -subj '/CN=RSA Test/O=vdicom' && "
            "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.par && "
            "openssl genpkey -paramfile dsa.par -out dsa.key && "
            "openssl req -new -x509 -key dsa.key -sha256 -out dsa.crt -days 2 -subj '/CN=DSA Test' && "
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key && "
            "openssl req -new -x509 -key ec.key -out ec.crt -days 2 -subj '/CN=EC Test' && "
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key";
        // The parentheses make the redirection cover every command of the chain, not just the
        // last.
        if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
            // Removes a half-filled folder. The empty string returned next makes NEED_KEYS skip
            // the tests.
            std::system(("rm -rf '" + dir + "'").c_str());
            return std::string();
        }
        return dir;
    }();
    return folder;
}

// Removes the folder when the program ends.
struct KeyFolderCleanup : ::testing::Environment {
    // gtest calls this after all tests, provided the environment was registered with
    // AddGlobalTestEnvironment.
    void TearDown() override {
        if (!KeyFolder().empty()) std::system(("rm -rf '" + KeyFolder() + "'").c_str());
    }
};

// Needs a folder that was made: with an empty one the result would point at the root directory, so
// tests run NEED_KEYS first.
inline std::string KeyPath(const std::string &name) { return KeyFolder() + "/" + name; }

// Runs the command inside the key folder, so bare file names work; 0 means success. Output is
// thrown away.
inline int Shell(const std::string &command) {
    return std::system(("cd '" + KeyFolder() + "' && (" + command + ") >/dev/null 2>&1").c_str());
}

inline std::vector<unsigned char> ReadFile(const std::string &path) {
    // A file that cannot be opened gives an empty vector, not an error, so a caller that depends
    // on the content must check for that.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With a parent the element becomes its child, otherwise it goes to the top level. A null text
// leaves it without a value, and a failed insert is reported and returned as null.
inline _DICOMELEMENT *Put(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr, const char *text) {
    _DICOMELEMENT *e = parent ? ds.InsertElement(parent, 1, tag, vr, 0, 0) : ds.InsertElement(nullptr, 0, tag, vr, 0, 0);
    EXPECT_NE(e, nullptr);
    if (e && text) EXPECT_TRUE(ds.SetStringValue(e, text, 1));
    return e;
}

inline _DICOMELEMENT *Sequence(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    return parent ? ds.InsertElement(parent, 1, tag, kSQ, 1, 0) : ds.InsertElement(nullptr, 0, tag, kSQ, 1, 0);
}

inline _DICOMELEMENT *Item(VDicomDS &ds, _DICOMELEMENT *sequence) {
    // Items share one tag, so the tag cannot order them; DICOM_APPEND keeps them in the order of
    // the calls. Items have no VR, hence the 0.
    return ds.InsertElement(sequence, 1, kItemTag, 0, 1, DICOM_APPEND);
}

// A small image-like set in explicit VR little endian with a sequence of
// two items and native pixel data.
inline void FillSample(VDicomDS &ds) {
    Put(ds, nullptr, 0x00020010u, kUI, "1.2.840.10008.1.2.1");
    Put(ds, nullptr, 0x00080016u, kUI, "1.2.840.10008.5.1.4.1.1.7");
    Put(ds, nullptr, 0x00080018u, kUI, "1.2.826.0.1.3680043.2.1143.99");
    Put(ds, nullptr, 0x00080060u, kCS, "OT");
    Put(ds, nullptr, 0x00100010u, kPN, "Doe^Jane");
    Put(ds, nullptr, 0x00100020u, kLO, "ID42");
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00081115u);
    for (const char *uid : {"1.2.3.1", "1.2.3.2"}) {
        _DICOMELEMENT *item = Item(ds, sequence);
        Put(ds, item, 0x00081150u, kUI, "1.2.840.10008.5.1.4.1.1.7");
        Put(ds, item, 0x00081155u, kUI, uid);
    }
    _DICOMELEMENT *pixels = ds.InsertElement(nullptr, 0, 0x7FE00010u, kOW, 0, 0);
    std::vector<unsigned char> bytes(64);
    // A pattern that wraps at 256, for example byte 37 is 259 and becomes 3, so shifted or swapped
    // bytes would change the data.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    EXPECT_TRUE(ds.SetBinaryValue(pixels, bytes.data(), static_cast<uint32_t>(bytes.size())));
}

inline unsigned short Sign(VDicomDS &ds, const std::string &key, _DICOMELEMENT **out = nullptr,
                           unsigned short mac = DICOM_MAC_SHA256, _DICOMELEMENT *level = nullptr,
                           const std::vector<uint32_t> &tags = {}, unsigned short profile = 0,
                           const char *syntax = nullptr) {
    // One name picks both the .key and the .crt file; the keys are unencrypted, so the password is
    // null. An empty tag list is passed as null with count 0, and a null level means the top
    // level.
    return ds.CreateSignature(level, KeyPath(key + ".key").c_str(), KeyPath(key + ".crt").c_str(), nullptr, out,
                              syntax, mac, tags.empty() ? nullptr : tags.data(), static_cast<uint32_t>(tags.size()),
                              profile, 0);
}

// Every tag of the set in depth-first order, for "nothing changed" checks.
inline std::vector<uint32_t> Shape(VDicomDS &ds) {
    std::vector<uint32_t> tags;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1)) tags.push_back(e->tag);
    return tags;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the test
// body itself. The do-while makes it one statement.
#define NEED_KEYS()                                                           \
    do {                                                                      \
        if (::signtest::KeyFolder().empty()) GTEST_SKIP() << "needs openssl"; \
    } while (0)

}  // namespace signtest

// C-STORE data sets received into the application's folder: the file holds
// a meta group the command and context describe, then the set as sent; it
// becomes the named file only when kept, and a deflated context, a set not
// kept or a bad setting leave the folder empty.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "net_dimse/dimse_support.h"

namespace {

using namespace dimsetest;

constexpr const char *kInstance = "1.2.3.4.5.6";
constexpr const char *kImplementation = "1.2.3.999";

struct Folder {
    Folder() {
        char name[] = "/tmp/vdicom-receive-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string path;
};

std::string Bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ReceiveFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VDicomNet::StartUp(), 0); }
};

TEST_F(ReceiveFolder, SettingsAreChecked) {
    Folder folder;
    Peer p;
    EXPECT_EQ(p.SetReceiveFolder("/nonexistent/folder", kImplementation, "V1"), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(p.SetReceiveFolder(folder.path.c_str(), nullptr, "V1"), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(p.SetReceiveFolder(folder.path.c_str(), kImplementation, "A VERSION TOO LONG"), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(p.SetReceiveFolder(folder.path.c_str(), kImplementation, "V1"), 0);
    EXPECT_EQ(p.SetReceiveFolder(nullptr, nullptr, nullptr), 0);
    // Outside a received C-STORE there is nothing to keep.
    EXPECT_EQ(p.KeepReceivedFile((folder.path + "/x.dcm").c_str(), 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(V_DicomKeepReceivedFile(&p, "x", 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_TRUE(folder.Names().empty());
}

// Each syntax: kept or not, the folder ends as it should; a kept file is a
// Part 10 file whose meta group names the command's class and instance and
// the context's syntax, and that reads back with the set's values.
TEST_F(ReceiveFolder, KeptFilesHoldTheSetAndOthersLeaveNothing) {
    for (const char *syntax : {kImplicitLittle, kExplicitLittle, kExplicitBig, kDeflated}) {
        for (bool keep : {true, false}) {
            SCOPED_TRACE(std::string(syntax) + (keep ? " kept" : " not kept"));
            Folder folder;
            const std::string target = folder.path + "/kept.dcm";
            Association a;
            a.listener.configureChild = [&](Peer &child) {
                ASSERT_EQ(V_DicomSetReceiveFolder(&child, folder.path.c_str(), kImplementation, "VTEST"), 0);
            };
            int kept = -1;
            std::vector<std::string> during;
            ASSERT_TRUE(a.Associate({{1, kSecondaryCapture, syntax}}));
            a.Acceptor().onCall = [&](Peer &p, const Call &, VDicomDS *d) {
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(StringOf(*d, 0x00100010), "Doe^John");
                // The unnamed file is in no folder listing.
                during = folder.Names();
                if (keep) kept = p.KeepReceivedFile(target.c_str(), 1);
            };
            VDicomDS data;
            data.SetStringValue(data.InsertElement(nullptr, 0, 0x00080016, 0, 0, DICOM_APPEND), kSecondaryCapture, 1);
            data.SetStringValue(data.InsertElement(nullptr, 0, 0x00080018, 0, 0, DICOM_APPEND), kInstance, 1);
            data.SetStringValue(data.InsertElement(nullptr, 0, 0x00100010, 0, 0, DICOM_APPEND), "Doe^John", 1);
            ASSERT_EQ(a.requester.SendCStoreRequest(1, 1, kSecondaryCapture, kInstance, 0, nullptr, 0, &data), 0);
            ASSERT_TRUE(PumpUntil([&] { return !a.Acceptor().calls.empty() || a.Acceptor().faults; }));
            ASSERT_EQ(a.Acceptor().calls.size(), 1u);
            EXPECT_TRUE(during.empty());
            const bool deflated = std::string(syntax) == kDeflated;
            if (!keep || deflated) {
                if (keep) EXPECT_EQ(kept, DICOM_RESULT_BAD_PARAMETER);
                EXPECT_TRUE(folder.Names().empty());
                continue;
            }
            EXPECT_EQ(kept, 0);
            EXPECT_EQ(folder.Names(), std::vector<std::string>{"kept.dcm"});
            VDicomDS back;
            ASSERT_EQ(back.LoadDS(target.c_str(), 0), 0);
            EXPECT_EQ(StringOf(back, 0x00020002), kSecondaryCapture);
            EXPECT_EQ(StringOf(back, 0x00020003), kInstance);
            EXPECT_EQ(StringOf(back, 0x00020010), syntax);
            EXPECT_EQ(StringOf(back, 0x00020012), kImplementation);
            EXPECT_EQ(StringOf(back, 0x00020016), "SCU");
            EXPECT_EQ(StringOf(back, 0x00100010), "Doe^John");
            const std::string bytes = Bytes(target);
            EXPECT_EQ(bytes.compare(128, 4, "DICM"), 0);
        }
    }
}

}  // namespace

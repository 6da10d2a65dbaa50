// Demo section: query/retrieve over loopback in this one thread. A few
// instances are written to a temporary folder, the provider of `vdicom
// serve` indexes it and listens on 127.0.0.1, and a user association asks
// it with C-FIND; both sides are driven by the same event loop.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "command.h"
#include "common/net_tool.h"
#include "common/value_form.h"
#include "qr/index.h"
#include "query/serve_session.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"
#include "vdicom/net.h"

namespace {

constexpr const char *kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";

// The value bytes as they stand in a data set, padded to even length (a
// date range is no date, so the text is not converted); an empty text
// leaves the element without value, which asks for it in a query.
bool Put(VDicomDS &ds, uint32_t tag, const char *text) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, tag, 0, 0, DICOM_APPEND);
    return qr::SetValueText(ds, e, text);
}

struct Sample {
    const char *patientId, *name, *studyUid, *date, *description, *seriesUid, *modality, *sopUid;
};

const Sample kSamples[] = {
    {"P1", "Doe^Jane", "1.2.826.0.1.3680043.10.99.1", "20200105", "Chest", "1.2.826.0.1.3680043.10.99.1.1", "CT",
     "1.2.826.0.1.3680043.10.99.1.1.1"},
    {"P1", "Doe^Jane", "1.2.826.0.1.3680043.10.99.1", "20200105", "Chest", "1.2.826.0.1.3680043.10.99.1.1", "CT",
     "1.2.826.0.1.3680043.10.99.1.1.2"},
    {"P1", "Doe^Jane", "1.2.826.0.1.3680043.10.99.2", "20210610", "Knee", "1.2.826.0.1.3680043.10.99.2.1", "MR",
     "1.2.826.0.1.3680043.10.99.2.1.1"},
    {"P2", "Roe^Richard", "1.2.826.0.1.3680043.10.99.3", "20221231", "Head", "1.2.826.0.1.3680043.10.99.3.1", "CT",
     "1.2.826.0.1.3680043.10.99.3.1.1"},
};

bool WriteSample(const Sample &s, const std::string &dir) {
    VDicomDS ds;
    const uint32_t tags[] = {0x00080016, 0x00080018, 0x00080020, 0x00080060, 0x00081030, 0x00100010,
                             0x00100020, 0x0020000D, 0x0020000E};
    const char *values[] = {kSecondaryCapture, s.sopUid, s.date, s.modality, s.description, s.name,
                            s.patientId, s.studyUid, s.seriesUid};
    for (size_t i = 0; i < sizeof tags / sizeof tags[0]; ++i)
        if (!Put(ds, tags[i], values[i])) return false;
    if (!Put(ds, 0x00020010, tool::kExplicitLittle)) return false;
    const std::string path = dir + "/" + s.sopUid + ".dcm";
    return ds.SaveDS(path.c_str(), DICOM_DS_META_INFORMATION) == 0;
}

// The user: one study-root C-FIND, every match printed, then release.
class Finder : public VDicomNet {
public:
    bool done = false;
    unsigned matches = 0;
    unsigned short status = 0xFFFF;

    void OnConnect(int error) override {
        if (error) {
            done = true;
            return;
        }
        VDicomAssociate request(1);
        request.SetCalling("DEMO");
        request.SetCalled("VDICOM-QR");
        request.AddPresentation(1, 0, qr::kStudyRootFind);
        request.AddTransfer(1, tool::kExplicitLittle);
        if (SendAssociateRequest(&request) != 0) done = true;
    }
    void OnReceiveAssociateAccept(VDicomAssociate *) override {
        VDicomDS identifier;
        Put(identifier, 0x00080052, "STUDY");
        Put(identifier, 0x00100010, "Doe*");
        Put(identifier, 0x0020000D, "");
        Put(identifier, 0x00080020, "20200101-20211231");
        Put(identifier, 0x00081030, "");
        Put(identifier, 0x00201208, "");  // Number of Study Related Instances, computed
        std::printf("C-FIND, study root, STUDY level: Patient's Name \"Doe*\", Study Date 20200101-20211231\n");
        if (SendCFindRequest(1, 1, qr::kStudyRootFind, DICOM_PRIORITY_MEDIUM, &identifier) != 0) SendAbort(0, 0);
    }
    void OnReceiveAssociateReject(unsigned char, unsigned char, unsigned char) override { done = true; }
    void OnReceiveCFindResponse(unsigned char, unsigned short, const char *, unsigned short s,
                                VDicomDS *data) override {
        if (s == 0xFF00 || s == 0xFF01) {
            ++matches;
            std::printf("  match %u:", matches);
            for (_DICOMELEMENT *e = data ? data->GetFirstElement(nullptr, 1, 1) : nullptr; e;
                 e = data->GetNextElement(e, 1, 1)) {
                // The level and character set are known; group 0002 is what the
                // library adds to every received set.
                if (e->tag == 0x00080052 || e->tag == 0x00080005 || (e->tag >> 16) == 0x0002) continue;
                const std::string text = tool::DicomValueText(data, e);
                _DICOMTAG *entry = V_DicomFindTag(e->tag);
                std::printf(" %s=%s", entry && entry->name ? entry->name : "?", text.c_str());
            }
            std::printf("\n");
            return;
        }
        status = s;
        if (SendReleaseRequest() != 0) done = true;
    }
    void OnReceiveReleaseResponse() override {
        Close();
        done = true;
    }
    void OnReceiveAbort(unsigned char, unsigned char) override {
        Close();
        done = true;
    }
    void OnClose(int, VDicomNet *) override { done = true; }
};

int Run() {
    char pattern[] = "/tmp/vdicom-demo-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) return 1;
    const std::string dir = made;
    int rc = 1;
    {
        serve::Server server;
        server.dir = dir;
        std::string error;
        bool ok = true;
        for (const Sample &s : kSamples) ok = ok && WriteSample(s, dir);
        if (ok && server.index.Open(dir, &error) && VDicomNet::StartUp() == 0) {
            std::printf("%zu instances indexed (2 patients, 3 studies)\n", server.index.instanceCount());
            serve::Listener listener(server);
            unsigned int port = 0;
            Finder finder;
            if (listener.Listen("127.0.0.1", 0, 4) == 0 && listener.GetHostInfo(nullptr, &port) == 0 &&
                finder.Connect(nullptr, 0, "127.0.0.1", port) == 0) {
                // Bounded: the exchange takes milliseconds.
                const uint64_t end = tool::NowMs() + 10000;
                while ((!finder.done || listener.ended() == 0) && tool::NowMs() < end) {
                    VDicomNet::PumpEvents(listener.Ready() ? 0 : 20);
                    listener.Tick();
                }
                std::printf("final status 0x%04X, %u matches\n", finder.status, finder.matches);
                rc = finder.status == 0x0000 && finder.matches == 2 ? 0 : 1;
            }
            listener.Close();
        } else {
            std::printf("cannot prepare the folder: %s\n", error.c_str());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return rc;
}

const tool::DemoSection kSection{60, "Query over the network", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);

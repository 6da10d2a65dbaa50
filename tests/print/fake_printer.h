// A print provider on our own network object for the client's tests: it
// accepts every context, answers the print requests as a printer does, or
// misbehaves in one chosen way (releases, aborts, closes, answers with
// the wrong message ID or command, never answers), and keeps what it
// received.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/net_support.h"
#include "vdicom/dataset.h"
#include "vdicom/print.h"

namespace printtest {

using nettest::PumpUntil;

// Take reads the mode afresh for each request. kNormal and kWrongThenRight go on to a proper
// answer, the others finish inside Take; kSilent sends nothing and leaves the association up.
enum class Mode { kNormal, kRelease, kAbort, kClose, kGarbage, kWrongResponse, kWrongThenRight, kSilent };

// One received request: command, SOP class, instance and the data set's
// elements in depth-first order (tag and value as display text; pixel data
// kept as bytes).
struct Request {
    unsigned short command = 0;
    unsigned char pc = 0;
    std::string sopClass, sopInstance;
    bool hasData = false;
    // Nesting is not kept: elements inside sequence items stand in the same list, so a tag can
    // occur more than once and only the order tells the occurrences apart.
    std::vector<std::pair<uint32_t, std::string>> elements;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> attributes;
    // The countdown runs only on elements whose tag matches, because && stops at the first false
    // operand. Value(0x00081155, 1) passes the first match, taking occurrence from 1 to 0, and
    // returns the second.
    std::string Value(uint32_t tag, int occurrence = 0) const {
        for (const auto &e : elements)
            if (e.first == tag && occurrence-- == 0) return e.second;
        return "<absent>";
    }
    bool Has(uint32_t tag) const { return Value(tag) != "<absent>"; }
};

inline void Flatten(VDicomDS &ds, Request &r) {
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1)) {
        if (e->tag == 0x7FE00010u) {
            r.pixels.resize(e->length);
            if (e->length) ds.GetBinaryValue(e, r.pixels.data(), e->length);
            r.elements.emplace_back(e->tag, std::to_string(e->length));
            continue;
        }
        std::string text;
        // The first call, without a buffer, gives the size needed and the second fills it. A size
        // of 0 leaves the text empty, and the element is still recorded.
        if (uint32_t size = ds.GetConvertValue(e, nullptr)) {
            std::vector<char> buffer(size);
            ds.GetConvertValue(e, buffer.data());
            text = buffer.data();
        }
        r.elements.emplace_back(e->tag, text);
    }
}

// Each N- request handler first hands its request to Take and answers only when that returns true,
// so recording and misbehaviour sit in one place. A new handler has to keep to this order.
class Printer : public VDicomNet {
public:
    Mode mode = Mode::kNormal;
    int imageBoxes = 4;
    int annotationBoxes = 2;
    // Status of the regular answers, kept until changed. The deliberately wrong answers in Take
    // carry 0x0000 instead.
    unsigned short answerStatus = 0;
    std::vector<Request> requests;
    std::vector<unsigned short> reportAnswers;
    // Runs before a request is answered (event reports, for instance).
    std::function<void(Printer &, unsigned char, const Request &)> beforeAnswer;
    int counter = 0;

    void OnReceiveAssociateRequest(VDicomAssociate *request) override {
        nettest::AcceptEveryContext(*this, request);
    }
    // Runs in any mode, so even a printer that is silent to requests lets the client release in an
    // orderly way.
    void OnReceiveReleaseRequest() override { SendReleaseResponse(); }
    void OnReceiveNReportResponse(unsigned char, unsigned short, const char *, const char *, unsigned short status,
                                  unsigned short, VDicomDS *) override {
        reportAnswers.push_back(status);
    }

    // Takes the request; true when it is to be answered normally.
    bool Take(unsigned char pc, unsigned short id, unsigned short command, const char *cls, const char *inst,
              VDicomDS *data, uint32_t *attributes = nullptr, unsigned short count = 0) {
        Request r;
        r.command = command;
        r.pc = pc;
        r.sopClass = cls ? cls : "";
        r.sopInstance = inst ? inst : "";
        r.hasData = data != nullptr;
        if (data) Flatten(*data, r);
        if (attributes) r.attributes.assign(attributes, attributes + count);
        // Recorded before the mode is looked at, so a test can see the request even when it gets
        // no answer.
        requests.push_back(r);
        // What this hook sends goes out ahead of the answer, while the client's call is still
        // waiting.
        if (beforeAnswer) beforeAnswer(*this, pc, requests.back());
        switch (mode) {
            case Mode::kNormal: return true;
            case Mode::kRelease: SendReleaseRequest(); return false;
            // In PS3.8 source 2 is the service provider and reason 0 is none given.
            // AbortDetailsAreKept expects both numbers back.
            case Mode::kAbort: SendAbort(2, 0); return false;
            case Mode::kClose: Close(); return false;
            case Mode::kGarbage: {
                // A PDU of a type PS3.8 9.3 does not have.
                const unsigned char pdu[10] = {0x0B, 0, 0, 0, 0, 4, 1, 2, 3, 4};
                SendRaw(pdu, sizeof pdu);
                return false;
            }
            case Mode::kSilent: return false;
            case Mode::kWrongResponse:
            case Mode::kWrongThenRight:
                // Another request's ID, then the right ID with another command.
                SendNSetResponse(pc, static_cast<unsigned short>(id + 7), cls, inst, 0x0000, nullptr);
                // The second wrong answer has to be of another command. N-DELETE serves for the
                // rest, but for a delete request it would be the true match, so that case gets an
                // N-SET answer.
                if (command != DICOM_N_DELETE) SendNDeleteResponse(pc, id, cls, inst, 0x0000);
                else SendNSetResponse(pc, id, cls, inst, 0x0000, nullptr);
                // With kWrongThenRight the handler now sends the real answer as the third response
                // to this request.
                return mode == Mode::kWrongThenRight;
        }
        return false;
    }

    // Unique within one connection only, as each Printer counts from 1. With the default counts a
    // film box creation uses seven numbers: one for the film box, four for image boxes and two for
    // annotation boxes.
    std::string NewUid() { return "1.2.826.0.1.3680043.10.1147." + std::to_string(++counter); }

    void OnReceiveNCreateRequest(unsigned char pc, unsigned short id, const char *cls, const char *inst,
                                 VDicomDS *data) override {
        if (!Take(pc, id, DICOM_N_CREATE, cls, inst, data)) return;
        std::string uid = NewUid();
        // Classes other than the film box are answered with the new UID alone. The UID is our own
        // whatever instance the client named.
        if (std::string(cls) != "1.2.840.10008.5.1.1.2") {
            SendNCreateResponse(pc, id, cls, uid.c_str(), answerStatus, nullptr);
            return;
        }
        VDicomDS answer;
        auto refs = [&](uint32_t tag, int n, const char *boxClass) {
            if (n <= 0) return;
            _DICOMELEMENT *sq = answer.InsertElement(nullptr, 0, tag, DICOM_VR_CODE('S', 'Q'), 1, 0);
            for (int i = 0; i < n; ++i) {
                _DICOMELEMENT *item = answer.InsertElement(sq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
                std::string box = NewUid();
                answer.SetStringValue(answer.InsertElement(item, 1, 0x00081150u, 0, 0, 0), boxClass, 1);
                answer.SetStringValue(answer.InsertElement(item, 1, 0x00081155u, 0, 0, 0), box.c_str(), 1);
            }
        };
        // The reference names the grayscale image box class in colour sessions too, so the colour
        // class seen in later image box requests comes from the client's own choice.
        refs(0x20100510u, imageBoxes, "1.2.840.10008.5.1.1.4");
        refs(0x20100520u, annotationBoxes, "1.2.840.10008.5.1.1.15");
        SendNCreateResponse(pc, id, cls, uid.c_str(), answerStatus, answer.GetFirstElement(nullptr, 1, 1) ? &answer : nullptr);
    }
    void OnReceiveNSetRequest(unsigned char pc, unsigned short id, const char *cls, const char *inst,
                              VDicomDS *data) override {
        if (Take(pc, id, DICOM_N_SET, cls, inst, data)) SendNSetResponse(pc, id, cls, inst, answerStatus, nullptr);
    }
    void OnReceiveNActionRequest(unsigned char pc, unsigned short id, const char *cls, const char *inst,
                                 unsigned short type, VDicomDS *data) override {
        if (!Take(pc, id, DICOM_N_ACTION, cls, inst, data)) return;
        VDicomDS answer;
        // Referenced Print Job Sequence with one fixed job, whatever was printed; tests expect
        // 1.2.3.4.5.6 as the print job UID afterwards.
        _DICOMELEMENT *sq = answer.InsertElement(nullptr, 0, 0x21000500u, DICOM_VR_CODE('S', 'Q'), 1, 0);
        _DICOMELEMENT *item = answer.InsertElement(sq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
        answer.SetStringValue(answer.InsertElement(item, 1, 0x00081150u, 0, 0, 0), "1.2.840.10008.5.1.1.14", 1);
        answer.SetStringValue(answer.InsertElement(item, 1, 0x00081155u, 0, 0, 0), "1.2.3.4.5.6", 1);
        SendNActionResponse(pc, id, cls, inst, answerStatus, type, &answer);
    }
    void OnReceiveNDeleteRequest(unsigned char pc, unsigned short id, const char *cls, const char *inst) override {
        if (Take(pc, id, DICOM_N_DELETE, cls, inst, nullptr)) SendNDeleteResponse(pc, id, cls, inst, answerStatus);
    }
    void OnReceiveNGetRequest(unsigned char pc, unsigned short id, const char *cls, const char *inst,
                              uint32_t *attributes, unsigned short count) override {
        if (!Take(pc, id, DICOM_N_GET, cls, inst, nullptr, attributes, count)) return;
        VDicomDS answer;
        answer.SetStringValue(answer.InsertElement(nullptr, 0, 0x21100010u, 0, 0, 0), "NORMAL", 1);
        // 69 characters, five more than the 64 that the client's printer name is expected to keep.
        answer.SetStringValue(answer.InsertElement(nullptr, 0, 0x21100030u, 0, 0, 0),
                              "A PRINTER NAME THAT IS LONGER THAN SIXTY-FOUR CHARACTERS, AS SOME ARE", 1);
        answer.SetStringValue(answer.InsertElement(nullptr, 0, 0x00080070u, 0, 0, 0), "VDICOM TESTS", 1);
        SendNGetResponse(pc, id, cls, inst, answerStatus, &answer);
    }
};

// Listens on a run-time port of 127.0.0.1; each accepted connection is a
// Printer set up by configure.
class PrinterServer : public VDicomNet {
public:
    // Nothing removes an entry, so the requests of a closed connection stay readable and the
    // newest printer is at the back.
    std::vector<std::unique_ptr<Printer>> printers;
    std::function<void(Printer &)> configure;
    unsigned int Start() {
        if (Listen("127.0.0.1", 0, 8)) return 0;
        unsigned int port = 0;
        GetHostInfo(nullptr, &port);
        return port;
    }
    void OnAccept(int error) override {
        if (error) return;
        auto p = std::make_unique<Printer>();
        // Runs before Accept, so the mode and hooks are in place before the first request can
        // come. If Accept fails, the printer is destroyed with p.
        if (configure) configure(*p);
        if (Accept(p.get()) == 0) printers.push_back(std::move(p));
    }
    // Needs at least one accepted connection; on an empty list back() is undefined.
    Printer &Last() { return *printers.back(); }
};

// A client that keeps every status and report it was given.
class Client : public VDicomPrintSCU {
public:
    std::vector<std::pair<unsigned short, unsigned short>> statuses;
    std::vector<std::pair<unsigned short, std::string>> printerReports;
    std::vector<std::pair<unsigned short, std::string>> jobReports;
    void OnStatus(unsigned short code, unsigned short status) override { statuses.emplace_back(code, status); }
    void OnPrinterReport(unsigned short type, tagPRINTERREPORTINFO *info) override {
        printerReports.emplace_back(type, info && info->pszPrinterStatusInfo ? info->pszPrinterStatusInfo : "<null>");
    }
    void OnPrintJobReport(const char *job, unsigned short type, tagPRINTJOBREPORTINFO *info) override {
        jobReports.emplace_back(type, std::string(job) + "|" +
                                          (info && info->pszExecutionStatusInfo ? info->pszExecutionStatusInfo : "<null>"));
    }
    bool Saw(unsigned short code) const {
        for (const auto &s : statuses)
            if (s.first == code) return true;
        return false;
    }
};

}  // namespace printtest

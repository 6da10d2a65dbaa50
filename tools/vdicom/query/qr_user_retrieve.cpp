/*
 * Sends the retrieve request once the association is accepted, then prints each response. Pending
 * responses go on to CountPending, which may cancel; the first other status is final, is stored
 * for the command and starts the release.
 */
#include "qr_user_retrieve.h"

#include <cstdio>

namespace tool {
namespace {

constexpr uint32_t kFailedInstances = 0x00080058;

}  // namespace

// AcceptedContext has already noted the reason when it returns 0; the association is still open,
// so it is released in order.
void QrRetrieveSession::Start(VDicomAssociate *accept) {
    const char *what = m_service == 'M' ? "the C-MOVE class" : "the C-GET class";
    if (!AcceptedContext(accept, kRetrieveContext, what)) return Release();
    if (int rc = SendRequest(kRetrieveContext, QrSopClass(m_options.model, m_service), &m_identifier)) {
        Fail(std::string("cannot send ") + (m_service == 'M' ? "C-MOVE" : "C-GET") + " (" + std::to_string(rc) + ")");
        Release();
    }
}

void QrRetrieveSession::Response(unsigned short s, unsigned short r, unsigned short c, unsigned short f,
                                 unsigned short w, VDicomDS *data) {
    Progress();
    // Anything after the final response is dropped, so the stored status and counts stay and the
    // release is requested once.
    if (m_final) return;
    remaining = r;
    completed = c;
    failed = f;
    warning = w;
    if (IsPendingStatus(s)) {
        ++pending;
        std::printf("pending: remaining %u, completed %u, failed %u, warning %u\n", r, c, f, w);
        std::fflush(stdout);
        CountPending(kRetrieveContext);
        return;
    }
    m_final = true;
    status = s;
    std::printf("final status %s: remaining %u, completed %u, failed %u, warning %u\n", QrStatusText(s).c_str(), r,
                c, f, w);
    // PS3.4 C.4.2.1.3: the final response may list the instances whose
    // sub-operation failed.
    if (data) {
        _DICOMELEMENT *list = data->FindFirstElement(nullptr, kFailedInstances, 1);
        // The length sizes the buffer, so an empty or undefined one cannot be used.
        if (list && list->length && list->length != DICOM_UNDEFINED_LENGTH) {
            std::string text(list->length, '\0');
            if (data->GetBinaryValue(list, &text[0], list->length)) {
                while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
                std::printf("failed instances: %s\n", text.c_str());
            }
        }
    }
    std::fflush(stdout);
    Release();
}

}  // namespace tool

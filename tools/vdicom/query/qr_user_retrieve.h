// What `vdicom move` and `vdicom get` share: the responses of a retrieve
// (PS3.4 C.4.2, C.4.3) with their sub-operation counts, printed one line
// each, and the C-CANCEL after a given number of pending responses.
#pragma once

#include <string>

#include "qr_user_session.h"

namespace tool {

class QrRetrieveSession : public QrUserSession {
public:
    QrRetrieveSession(const QrOptions &options, VDicomDS &identifier, char service)
        : QrUserSession(options), m_identifier(identifier), m_service(service) {}

    unsigned pending = 0;
    unsigned short status = 0xFFFF;
    unsigned short completed = 0, failed = 0, warning = 0, remaining = 0;

protected:
    // Sends the C-MOVE or C-GET on the accepted context.
    virtual int SendRequest(unsigned char id, const char *sopClass, VDicomDS *identifier) = 0;
    void Start(VDicomAssociate *accept) override;
    // One response of either service.
    void Response(unsigned short status, unsigned short remaining, unsigned short completed, unsigned short failed,
                  unsigned short warning, VDicomDS *data);

    // The context of the retrieve class (ID 1).
    static constexpr unsigned char kRetrieveContext = 1;
    VDicomDS &m_identifier;
    const char m_service;
};

}  // namespace tool

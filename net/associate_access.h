// What the PDU codec needs of VDicomAssociate beyond its public methods:
// walking the lists in place while encoding, and storing a received
// maximum length that the public setter would refuse (PS3.8 D.1: 0 means
// "no maximum", and a peer may announce any value).
#pragma once

#include "vdicom/associate.h"

namespace vdicom::detail {

struct AssociateAccess {
    static const _DICOMPRESENTATIONCONTEXT *FirstContext(const VDicomAssociate &a) {
        return reinterpret_cast<const _DICOMPRESENTATIONCONTEXT *>(a.m_presentations.GetFirst(nullptr, 1));
    }
    static const _DICOMPRESENTATIONCONTEXT *NextContext(const _DICOMPRESENTATIONCONTEXT *c) {
        return reinterpret_cast<const _DICOMPRESENTATIONCONTEXT *>(c->link.pNext);
    }
    static const _DICOMTRANSFERSYNTAX *FirstTransfer(const _DICOMPRESENTATIONCONTEXT *c) {
        return reinterpret_cast<const _DICOMTRANSFERSYNTAX *>(c->link.pFirstChild);
    }
    static const _DICOMTRANSFERSYNTAX *NextTransfer(const _DICOMTRANSFERSYNTAX *t) {
        return reinterpret_cast<const _DICOMTRANSFERSYNTAX *>(t->link.pNext);
    }
    static const _DICOMUSERINFO *FirstUserInfo(const VDicomAssociate &a) {
        return reinterpret_cast<const _DICOMUSERINFO *>(a.m_userInfo.GetFirst(nullptr, 1));
    }
    static const _DICOMUSERINFO *NextUserInfo(const _DICOMUSERINFO *u) {
        return reinterpret_cast<const _DICOMUSERINFO *>(u->link.pNext);
    }

    static void SetReceivedMaxLength(VDicomAssociate &a, uint32_t length) {
        a.m_maxLengthPresent = 1;
        a.m_maxLength = length;
    }
    // Decoding starts from an object whose optional sub-items are all absent.
    static void ClearPresentFlags(VDicomAssociate &a) {
        a.m_maxLengthPresent = 0;
        a.m_implementClassPresent = 0;
        a.m_asyncPresent = 0;
        a.m_implementVersionPresent = 0;
    }
};

}  // namespace vdicom::detail

// The network object owns its two association records; the accepted one is
// visible only while associated.
#include <gtest/gtest.h>

#include "vdicom/net.h"

namespace {

// Checks that V_DicomGetAssociate and GetAssociate hand out the object's own accepted record, by
// address, and only while m_bAssociated is nonzero. The subclass sets that flag directly, so no
// connection is needed.
class Associated : public VDicomNet {
public:
    void MarkAssociated(unsigned int on) { m_bAssociated = on; }
    VDicomAssociate &Accepted() { return m_associateAccept; }
};

TEST(NetAssociate, AcceptedAssociationOnlyWhileAssociated) {
    Associated net;
    EXPECT_EQ(V_DicomGetAssociate(&net), nullptr);
    net.MarkAssociated(1);
    VDicomAssociate *accepted = V_DicomGetAssociate(&net);
    ASSERT_EQ(accepted, &net.Accepted());
    EXPECT_EQ(accepted->IsRequest(), 0u);
    net.MarkAssociated(0);
    EXPECT_EQ(net.GetAssociate(), nullptr);
}

TEST(NetAssociate, CopyDoesNotTakeTheAssociation) {
    Associated original;
    original.MarkAssociated(1);
    ASSERT_EQ(original.Accepted().SetCalled("PEER"), 0);
    // The source is marked associated at this point, so a copy that carried the flag over would
    // return a record here.
    VDicomNet copy(original);
    EXPECT_EQ(copy.GetAssociate(), nullptr);
}

}  // namespace

// DIMSE command sets: the elements of each command in order, and the
// command read back.
#include <gtest/gtest.h>

#include <vector>

#include "support.h"

using namespace dstest;

namespace {

// Checks the elements InitCS creates for each DIMSE command against a table written by hand. A
// table row is keyed by the command field, where bit 0x8000 marks a response. The test splits that
// field into a command and a request flag for InitCS, then compares tags, VRs and order. GetInfoCS
// has to give back the same two parts from the set alone.
constexpr unsigned short UI = DICOM_VR_CODE('U', 'I'), US = DICOM_VR_CODE('U', 'S'), AE = DICOM_VR_CODE('A', 'E'),
                         AT = DICOM_VR_CODE('A', 'T');

// The field is the full value of element (0000,0100), response bit included. Tags are in group
// 0000, so 0x0002 stands for the whole tag (0000,0002).
struct Expected {
    unsigned short field;
    std::vector<std::pair<uint32_t, unsigned short>> elements;
};

// PS3.7 9.3 and 10.3, command by command.
const std::vector<Expected> &Table() {
    // The table is built on the first call and shared by later ones.
    static const std::vector<Expected> table = {
        {0x0001, {{0x0002, UI}, {0x0100, US}, {0x0110, US}, {0x0700, US}, {0x0800, US}, {0x1000, UI}, {0x1030, AE}, {0x1031, US}}},
        {0x8001, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}, {0x1000, UI}}},
        {0x0020, {{0x0002, UI}, {0x0100, US}, {0x0110, US}, {0x0700, US}, {0x0800, US}}},
        {0x8020, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}}},
        {0x0010, {{0x0002, UI}, {0x0100, US}, {0x0110, US}, {0x0700, US}, {0x0800, US}}},
        {0x8010, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}, {0x1020, US}, {0x1021, US}, {0x1022, US}, {0x1023, US}}},
        {0x0021, {{0x0002, UI}, {0x0100, US}, {0x0110, US}, {0x0600, AE}, {0x0700, US}, {0x0800, US}}},
        {0x8021, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}, {0x1020, US}, {0x1021, US}, {0x1022, US}, {0x1023, US}}},
        {0x0FFF, {{0x0100, US}, {0x0120, US}, {0x0800, US}}},
        {0x0030, {{0x0002, UI}, {0x0100, US}, {0x0110, US}, {0x0800, US}}},
        {0x8030, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}}},
        {0x0100, {{0x0002, UI}, {0x0100, US}, {0x0110, US}, {0x0800, US}, {0x1000, UI}, {0x1002, US}}},
        {0x8100, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}, {0x1000, UI}, {0x1002, US}}},
        {0x0110, {{0x0003, UI}, {0x0100, US}, {0x0110, US}, {0x0800, US}, {0x1001, UI}, {0x1005, AT}}},
        {0x8110, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}, {0x1000, UI}}},
        {0x0120, {{0x0003, UI}, {0x0100, US}, {0x0110, US}, {0x0800, US}, {0x1001, UI}}},
        {0x8120, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}, {0x1000, UI}}},
        {0x0130, {{0x0003, UI}, {0x0100, US}, {0x0110, US}, {0x0800, US}, {0x1001, UI}, {0x1008, US}}},
        {0x8130, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}, {0x1000, UI}, {0x1008, US}}},
        {0x0140, {{0x0002, UI}, {0x0100, US}, {0x0110, US}, {0x0800, US}, {0x1000, UI}}},
        {0x8140, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}, {0x1000, UI}}},
        {0x0150, {{0x0003, UI}, {0x0100, US}, {0x0110, US}, {0x0800, US}, {0x1001, UI}}},
        {0x8150, {{0x0002, UI}, {0x0100, US}, {0x0120, US}, {0x0800, US}, {0x0900, US}, {0x1000, UI}}},
    };
    return table;
}

TEST(InitCS, EveryCommandInOrderWithItsField) {
    // Eleven commands have a request and a response, and 0x0FFF has a request only: 11 * 2 + 1 =
    // 23. A row lost from the table would otherwise go unnoticed.
    ASSERT_EQ(Table().size(), 23u);
    for (const Expected &c : Table()) {
        SCOPED_TRACE(c.field);
        VDicomDS ds;
        const bool request = c.field < 0x8000;
        // For example, 0x8030 becomes command 0x0030 with request 0.
        ds.InitCS(static_cast<unsigned short>(c.field & 0x7FFF), request ? 1 : 0);
        std::vector<std::pair<uint32_t, unsigned short>> got;
        for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 1, 1); e; e = ds.GetNextElement(e, 1, 1)) {
            got.emplace_back(e->tag, e->vr);
            // Only the command field gets a value. The others are created empty for the caller to
            // fill.
            if (e->tag != 0x0100) EXPECT_EQ(e->length, 0u) << TagText(e->tag);
        }
        // Comparing vectors checks the order too, and an extra element such as a group length
        // would fail here.
        EXPECT_EQ(got, c.elements);
        unsigned short command = 0;
        // Starting at 7, which is neither answer, shows that GetInfoCS really writes the output.
        // The same trick is used with 9 further down.
        unsigned int isRequest = 7;
        ds.GetInfoCS(&command, &isRequest);
        EXPECT_EQ(command, c.field & 0x7FFF);
        EXPECT_EQ(isRequest, request ? 1u : 0u);
        const short *field = ds.GetShortValue(ds.FindFirstElement(nullptr, 0x0100, 1), 0, 1);
        ASSERT_NE(field, nullptr);
        // The value is read as signed, so a response such as 0x8001 arrives as -32767 and has to
        // be cast back before comparing.
        EXPECT_EQ(static_cast<unsigned short>(*field), c.field);
        unsigned short flags = 0;
        ds.GetInfoDS(nullptr, &flags);
        // A command set is encoded without a file header and in implicit VR little endian,
        // whatever the data set after it uses.
        EXPECT_EQ(flags, DICOM_DS_BARE | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR);
    }
}

TEST(InitCS, UnknownCommandLeavesAnEmptyCommandSet) {
    VDicomDS ds;
    // This element must not survive: InitCS clears the set even for a command it does not know.
    Top(ds, 0x00100010);
    ds.InitCS(0x0040, 1);
    EXPECT_EQ(ds.GetFirstElement(nullptr, 1, 1), nullptr);
    unsigned short command = 9;
    unsigned int request = 9;
    ds.GetInfoCS(&command, &request);
    // Zero for both outputs means that the set holds no known command.
    EXPECT_EQ(command, 0);
    EXPECT_EQ(request, 0u);
    unsigned short flags = 0;
    ds.GetInfoDS(nullptr, &flags);
    EXPECT_EQ(flags, 0x0016);
}

TEST(InitCS, CInterface) {
    VDicomDS *ds = V_DicomCreateDS(nullptr);
    V_DicomInitCS(ds, 0x0030, 0);
    unsigned short command = 0;
    // Starts at 1 so that the 0 of a response must have been written.
    unsigned int request = 1;
    V_DicomGetInfoCS(ds, &command, &request);
    EXPECT_EQ(command, 0x0030);
    EXPECT_EQ(request, 0u);
    V_DicomFreeDS(ds);
}

}  // namespace

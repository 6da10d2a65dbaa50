// What the print client sends and keeps: the association's contexts, the
// data sets of film session, film box, image box, annotation box,
// presentation LUT, overlay box and pull print requests, the queries and
// their answers, the printer's event reports, and the refusals before
// anything is sent.
#include <gtest/gtest.h>

#include <cstring>

#include "print/fake_printer.h"

namespace printtest {
namespace {

// The low eight class bits. Open() without an argument proposes what they select; a test that
// needs a narrower association passes its own flags.
constexpr unsigned short kAll = 0xFF;

// Unless a test sets configure or changes the members through printer(), each printer answers
// normally. The usual order is Open, Session, Box: a film box needs a film session, and the image
// and annotation boxes come with the film box.
class PrintRequests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        port = server.Start();
        ASSERT_NE(port, 0u);
        client.SetTimeout(5);
    }
    void TearDown() override {
        client.Release();
        nettest::PumpFor(20);
    }
    void Open(unsigned short classes = kAll) {
        // An ASSERT in a helper ends only the helper, so the test runs on after a failed
        // association.
        ASSERT_EQ(client.Associate("127.0.0.1", port, "PRINTER", "CLIENT", classes), 0);
    }
    Printer &printer() { return server.Last(); }
    // Refers into a vector that grows with the next request, so use it at once and do not keep it
    // across a client call.
    const Request &last() { return printer().requests.back(); }
    size_t sent() { return server.printers.empty() ? 0 : printer().requests.size(); }
    void Session(unsigned int colour = 0) { ASSERT_EQ(client.CreateFilmSession(nullptr, colour), 0); }
    void Box() {
        tagFILMBOXPARAMETERS box;
        VDicomPrintSCU::GetDefaultFilmBoxParameters(&box, DICOM_FILMBOXPARAMETERS_SIZE);
        ASSERT_EQ(client.CreateFilmBox(&box, nullptr), 0);
    }
    PrinterServer server;
    Client client;
    unsigned int port = 0;
};

// A native single-frame image in a fresh set.
void MakeImage(VDicomDS &ds, unsigned rows, unsigned columns, unsigned samples, const char *photometric,
               unsigned allocated, unsigned stored, unsigned sign, const std::vector<uint8_t> &pixels) {
    auto us = [&](uint32_t tag, unsigned v) {
        unsigned short value = static_cast<unsigned short>(v);
        ds.SetBinaryValue(ds.InsertElement(nullptr, 0, tag, 0, 0, 0), &value, 2);
    };
    us(0x00280002u, samples);
    ds.SetStringValue(ds.InsertElement(nullptr, 0, 0x00280004u, 0, 0, 0), photometric, 1);
    // Planar Configuration belongs only to images with several samples; 0 says that the samples of
    // a pixel lie together, R1 G1 B1 R2 G2 B2.
    if (samples == 3) us(0x00280006u, 0);
    us(0x00280010u, rows);
    us(0x00280011u, columns);
    us(0x00280100u, allocated);
    us(0x00280101u, stored);
    // The high bit is counted from 0: 12 stored bits give 11.
    us(0x00280102u, stored - 1);
    us(0x00280103u, sign);
    // The bytes are stored as given, so callers write 16-bit samples low byte first and add a
    // padding byte where the length would be odd.
    ds.SetBinaryValue(ds.InsertElement(nullptr, 0, 0x7FE00010u, DICOM_VR_CODE('O', 'W'), 0, 0), pixels.data(),
                      static_cast<uint32_t>(pixels.size()));
}

TEST_F(PrintRequests, AssociationProposesTheGrayscaleClassWithAnyOther) {
    Open(PRINTSCU_BASIC_ANNOTATION_BOX_SOP_CLASS);
    VDicomAssociate *a = client.GetAssociate();
    ASSERT_NE(a, nullptr);
    // Only the annotation flag was passed, yet two contexts are there. DICOM context IDs are odd,
    // hence 1 and 3.
    EXPECT_EQ(a->GetPresentationCount(), 2u);
    EXPECT_STREQ(a->GetAbstract(1), "1.2.840.10008.5.1.1.9");
    EXPECT_STREQ(a->GetAbstract(3), "1.2.840.10008.5.1.1.15");
    EXPECT_EQ(client.GetPresentationContextID(PRINTSCU_BASIC_ANNOTATION_BOX_SOP_CLASS), 3);
    EXPECT_TRUE(client.IsClassSupported(PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS));
    // The printer accepts whatever is proposed, so a class is missing only because the client did
    // not propose it.
    EXPECT_FALSE(client.IsClassSupported(PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS));
    EXPECT_TRUE(client.Saw(PRINTSCU_STATUS_CONNECTING));
    EXPECT_TRUE(client.Saw(PRINTSCU_STATUS_ASSOCIATE_SENT));
    EXPECT_TRUE(client.Saw(PRINTSCU_STATUS_ASSOCIATE_ACCEPTED));
}

TEST_F(PrintRequests, ColourFlagChoosesTheContextForTheSession) {
    for (unsigned int colour : {0u, 1u}) {
        // Each round associates anew, so printer() then means a fresh Printer whose list holds
        // this round's requests only.
        Open();
        Session(colour);
        Box();
        tagIMAGEBOXPARAMETERS image;
        VDicomPrintSCU::GetDefaultImageBoxParameters(&image, DICOM_IMAGEBOXPARAMETERS_SIZE);
        ASSERT_EQ(client.UpdateImageBox(client.GetImageBoxInstanceUID(0), nullptr, &image, nullptr, nullptr), 0);
        // With the classes in kAll the grayscale class has context 1 and the colour class context
        // 3; session, film box and image box all have to stay on the same one.
        for (const Request &r : printer().requests) EXPECT_EQ(r.pc, colour ? 3 : 1);
        EXPECT_EQ(last().sopClass, colour ? "1.2.840.10008.5.1.1.4.1" : "1.2.840.10008.5.1.1.4");
        // No source: the image sequence goes empty.
        EXPECT_TRUE(last().Has(colour ? 0x20200111u : 0x20200110u));
        // An item would appear in the flattened list under its own tag, so its absence shows that
        // the sequence has no items.
        EXPECT_FALSE(last().Has(0xFFFEE000u));
        ASSERT_EQ(client.Release(), 0);
    }
}

TEST_F(PrintRequests, FilmSession) {
    Open();
    ASSERT_EQ(client.CreateFilmSession(nullptr, 0), 0);
    EXPECT_FALSE(last().hasData);
    tagFILMSESSIONPARAMETERS p;
    ASSERT_EQ(VDicomPrintSCU::GetDefaultFilmSessionParameters(&p, DICOM_FILMSESSIONPARAMETERS_SIZE), 0);
    ASSERT_EQ(client.CreateFilmSession(&p, 0), 0);
    // Default parameters mark each field as not set, so nothing is left to send and the data set
    // is omitted as with a null pointer.
    EXPECT_FALSE(last().hasData);
    EXPECT_EQ(client.UpdateFilmSession(&p), DICOM_RESULT_BAD_PARAMETER);  // nothing to send
    p.nNumberOfCopies = 2;
    p.pszMediumType = "BLUE FILM";
    p.pszFilmSessionLabel = "ODD";
    printer().answerStatus = 0xB600;  // a warning counts as done
    ASSERT_EQ(client.UpdateFilmSession(&p), 0);
    EXPECT_EQ(last().command, DICOM_N_SET);
    EXPECT_EQ(last().sopInstance, client.GetFilmSessionInstanceUID());
    EXPECT_EQ(last().Value(0x20000010u), "2");
    EXPECT_EQ(last().Value(0x20000030u), "BLUE FILM");
    EXPECT_EQ(last().Value(0x20000050u), "ODD");
    EXPECT_FALSE(last().Has(0x20000060u));
    EXPECT_EQ(client.GetLastOperationStatus(), 0xB600);
    // Copied because deleting the session clears the client's own UID, and the delete request is
    // compared with it afterwards.
    const std::string uid = client.GetFilmSessionInstanceUID();
    printer().answerStatus = 0xC600;
    // A failure status makes the call fail, while the warning above did not; both can be read as
    // the last operation status. The printer keeps sending the status until answerStatus is set
    // back.
    EXPECT_EQ(client.PrintFilmSession(), DICOM_RESULT_PRINT_STATUS_FAILED);
    EXPECT_EQ(client.GetLastOperationStatus(), 0xC600);
    EXPECT_TRUE(std::find(client.statuses.begin(), client.statuses.end(),
                          std::make_pair<unsigned short, unsigned short>(16, 0xC600)) != client.statuses.end());
    printer().answerStatus = 0;
    ASSERT_EQ(client.PrintFilmSession(), 0);
    EXPECT_STREQ(client.GetPrintJobInstanceUID(), "1.2.3.4.5.6");
    ASSERT_EQ(client.DeleteFilmSession(), 0);
    EXPECT_EQ(last().sopInstance, uid);
    EXPECT_STREQ(client.GetFilmSessionInstanceUID(), "");
    EXPECT_EQ(client.PrintFilmSession(), DICOM_RESULT_BAD_PARAMETER);
    p.uStructSize = 31;
    EXPECT_EQ(client.CreateFilmSession(&p, 0), DICOM_RESULT_BAD_STRUCT_SIZE);
}

TEST_F(PrintRequests, FilmBox) {
    Open();
    tagFILMBOXPARAMETERS box;
    VDicomPrintSCU::GetDefaultFilmBoxParameters(&box, DICOM_FILMBOXPARAMETERS_SIZE);
    EXPECT_STREQ(box.pszImageDisplayFormat, "STANDARD\\1,1");
    EXPECT_EQ(client.CreateFilmBox(&box, nullptr), DICOM_RESULT_BAD_PARAMETER);  // no film session yet
    Session();
    box.pszImageDisplayFormat = "STANDARD\\2,2";
    box.pszFilmSizeID = "14INX17IN";
    box.nMaxDensity = 320;
    ASSERT_EQ(client.CreateFilmBox(&box, "1.2.3.99"), 0);
    EXPECT_EQ(last().Value(0x20100010u), "STANDARD\\2,2");
    EXPECT_EQ(last().Value(0x20100050u), "14INX17IN");
    EXPECT_EQ(last().Value(0x20100130u), "320");
    // Class and instance UID each occur twice in the flattened set: occurrence 0 is the reference
    // to the film session, occurrence 1 that to the presentation LUT.
    EXPECT_EQ(last().Value(0x00081150u), "1.2.840.10008.5.1.1.1");
    EXPECT_EQ(last().Value(0x00081155u), client.GetFilmSessionInstanceUID());
    EXPECT_EQ(last().Value(0x00081150u, 1), "1.2.840.10008.5.1.1.23");
    EXPECT_EQ(last().Value(0x00081155u, 1), "1.2.3.99");
    // These counts come from the Printer's references and not from the display format, although 2
    // by 2 also makes four.
    EXPECT_EQ(client.GetImageBoxesCount(), 4u);
    EXPECT_EQ(client.GetAnnotationBoxesCount(), 2u);
    EXPECT_NE(client.GetImageBoxInstanceUID(3), nullptr);
    EXPECT_EQ(client.GetImageBoxInstanceUID(4), nullptr);
    EXPECT_STRNE(client.GetImageBoxInstanceUID(0), client.GetImageBoxInstanceUID(1));
    // An update sends only what may change after creation.
    tagFILMBOXPARAMETERS update;
    VDicomPrintSCU::GetDefaultFilmBoxParameters(&update, DICOM_FILMBOXPARAMETERS_SIZE);
    update.pszFilmOrientation = "LANDSCAPE";
    // The orientation cannot change after creation, so this update has nothing to send and is
    // refused. It stays in the struct and must be left out of the next request as well.
    EXPECT_EQ(client.UpdateFilmBox(&update, nullptr), DICOM_RESULT_BAD_PARAMETER);
    update.pszMagnificationType = "CUBIC";
    ASSERT_EQ(client.UpdateFilmBox(&update, nullptr), 0);
    EXPECT_EQ(last().Value(0x20100060u), "CUBIC");
    EXPECT_FALSE(last().Has(0x20100010u));
    EXPECT_FALSE(last().Has(0x20100040u));
    ASSERT_EQ(client.PrintFilmBox(), 0);
    EXPECT_STREQ(client.GetPrintJobInstanceUID(), "1.2.3.4.5.6");
    ASSERT_EQ(client.DeleteFilmBox(), 0);
    EXPECT_STREQ(client.GetFilmBoxInstanceUID(), "");
    EXPECT_EQ(client.GetImageBoxesCount(), 4u);  // the lists stay
    client.FreeImageBoxesInstanceUIDs();
    client.FreeAnnotationBoxesInstanceUIDs();
    EXPECT_EQ(client.GetImageBoxesCount(), 0u);
    EXPECT_EQ(client.GetAnnotationBoxInstanceUID(0), nullptr);
    // With no boxes at all the creation is answered without a data set, which must count as
    // success with empty lists.
    printer().imageBoxes = 0;
    printer().annotationBoxes = 0;
    ASSERT_EQ(client.CreateFilmBox(&box, nullptr), 0);
    EXPECT_EQ(client.GetImageBoxesCount(), 0u);
    EXPECT_EQ(client.GetImageBoxInstanceUID(0), nullptr);
    box.uStructSize = 63;
    EXPECT_EQ(client.CreateFilmBox(&box, nullptr), DICOM_RESULT_BAD_STRUCT_SIZE);
}

TEST_F(PrintRequests, ImageBoxPixelsAsPrintersTakeThem) {
    Open();
    Session();
    Box();
    tagIMAGEBOXPARAMETERS p;
    VDicomPrintSCU::GetDefaultImageBoxParameters(&p, DICOM_IMAGEBOXPARAMETERS_SIZE);
    const char *box = client.GetImageBoxInstanceUID(0);

    // 8 bits: sent as they are.
    VDicomDS grey8;
    std::vector<uint8_t> g8 = {0, 10, 20, 30, 40, 250};
    MakeImage(grey8, 2, 3, 1, "MONOCHROME2", 8, 8, 0, g8);
    p.nMinDensity = 20;
    p.dRequestedImageSize = 0.0;
    ASSERT_EQ(client.UpdateImageBox(box, &grey8, &p, "1.2.3.77", "1.2.3.88"), 0);
    EXPECT_EQ(last().Value(0x00280100u), "8");
    EXPECT_EQ(last().Value(0x00280101u), "8");
    EXPECT_EQ(last().Value(0x00280004u), "MONOCHROME2");
    EXPECT_EQ(std::vector<uint8_t>(last().pixels.begin(), last().pixels.begin() + 6), g8);
    EXPECT_EQ(last().Value(0x20100120u), "20");
    EXPECT_TRUE(last().Has(0x20200030u));  // 0.0 is sent
    // The two UIDs passed to the call go out as references to a presentation LUT (2050,0500) and
    // an overlay box (2020,0130).
    EXPECT_TRUE(last().Has(0x20500500u));
    EXPECT_TRUE(last().Has(0x20200130u));
    EXPECT_EQ(last().Value(0x20200010u), "1");

    // 12 of 16 bits: kept; 16 signed bits: the range stretched onto 12.
    VDicomDS grey12, signed16;
    // Low byte first these are 4095 and 1. Twelve stored bits are what the printer takes, so
    // depth, high bit and values stay as they are.
    MakeImage(grey12, 1, 2, 1, "MONOCHROME2", 16, 12, 0, {0xFF, 0x0F, 0x01, 0x00});
    p.dRequestedImageSize = -1.0;
    ASSERT_EQ(client.UpdateImageBox(box, &grey12, &p, nullptr, nullptr), 0);
    EXPECT_EQ(last().Value(0x00280101u), "12");
    EXPECT_EQ(last().Value(0x00280102u), "11");
    EXPECT_EQ(last().pixels, (std::vector<uint8_t>{0xFF, 0x0F, 0x01, 0x00}));
    EXPECT_FALSE(last().Has(0x20200030u));
    // The samples are -32768, 0 and 32767. Stretching the 16-bit range onto 0 to 4095 gives 0,
    // 2047 and 4095: the middle one is 32768 * 4095 / 65535 = 2047.5, cut to 2047. A plain shift
    // by four bits would give 2048 there.
    MakeImage(signed16, 1, 3, 1, "MONOCHROME2", 16, 16, 1, {0x00, 0x80, 0x00, 0x00, 0xFF, 0x7F});
    ASSERT_EQ(client.UpdateImageBox(box, &signed16, &p, nullptr, nullptr), 0);
    EXPECT_EQ(last().Value(0x00280101u), "12");
    EXPECT_EQ(last().Value(0x00280103u), "0");
    EXPECT_EQ(last().pixels, (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0x07, 0xFF, 0x0F}));

    // RGB on a grey printer: luma.
    VDicomDS rgb;
    // A white and a red pixel. White stays 255; red gives 0.299 * 255 = 76.2, so 76.
    MakeImage(rgb, 1, 2, 3, "RGB", 8, 8, 0, {255, 255, 255, 255, 0, 0});
    ASSERT_EQ(client.UpdateImageBox(box, &rgb, &p, nullptr, nullptr), 0);
    EXPECT_EQ(last().Value(0x00280002u), "1");
    EXPECT_EQ(last().pixels, (std::vector<uint8_t>{255, 76}));

    // Refusals send nothing.
    const size_t before = sent();
    VDicomDS ybr;
    MakeImage(ybr, 1, 1, 3, "YBR_FULL", 8, 8, 0, {1, 2, 3, 0});
    EXPECT_EQ(client.UpdateImageBox(box, &ybr, &p, nullptr, nullptr), DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC);
    VDicomDS compressed;
    const char *j2k = "/usr/lib/python3/dist-packages/pydicom/data/test_files/JPEG2000.dcm";
    if (compressed.LoadDS(j2k, 0) == 0)
        EXPECT_EQ(client.UpdateImageBox(box, &compressed, &p, nullptr, nullptr), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
    p.nImagePosition = 0;
    EXPECT_EQ(client.UpdateImageBox(box, nullptr, &p, nullptr, nullptr), DICOM_RESULT_BAD_PARAMETER);
    // Put back to a valid position, so that the next refusal comes from the struct size alone.
    p.nImagePosition = 1;
    p.uStructSize = 47;
    EXPECT_EQ(client.UpdateImageBox(box, nullptr, &p, nullptr, nullptr), DICOM_RESULT_BAD_STRUCT_SIZE);
    // The struct size is still wrong here, yet the code is that of a bad parameter, so the empty
    // UID is noticed first.
    EXPECT_EQ(client.UpdateImageBox("", nullptr, &p, nullptr, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(sent(), before);
}

TEST_F(PrintRequests, ColourImageBoxFrameInterleavedWithoutGreyAttributes) {
    Open(PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS);
    Session(1);
    Box();
    tagIMAGEBOXPARAMETERS p;
    VDicomPrintSCU::GetDefaultImageBoxParameters(&p, DICOM_IMAGEBOXPARAMETERS_SIZE);
    // Densities, configuration information and the presentation LUT belong to grayscale image
    // boxes. They are set here so that the loop below can show that none of them is sent; polarity
    // applies to colour as well.
    p.nMinDensity = 10;
    p.nMaxDensity = 300;
    p.pszConfigurationInformation = "X";
    p.pszPolarity = "NORMAL";
    VDicomDS rgb;
    MakeImage(rgb, 1, 2, 3, "RGB", 8, 8, 0, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(client.UpdateImageBox(client.GetImageBoxInstanceUID(1), &rgb, &p, nullptr, "1.2.3.88"), 0);
    EXPECT_TRUE(last().Has(0x20200111u));
    EXPECT_EQ(last().Value(0x00280006u), "1");
    EXPECT_EQ(last().Value(0x00280004u), "RGB");
    // Planar configuration 1 sends one plane after another. The pixels (1,2,3) and (4,5,6) become
    // red 1 4, green 2 5 and blue 3 6.
    EXPECT_EQ(last().pixels, (std::vector<uint8_t>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(last().Value(0x20200020u), "NORMAL");
    for (uint32_t tag : {0x20100120u, 0x20100130u, 0x20100150u, 0x20500500u}) EXPECT_FALSE(last().Has(tag)) << tag;
    // A grey image on a colour printer: the grey in all three samples.
    VDicomDS grey;
    MakeImage(grey, 1, 2, 1, "MONOCHROME2", 8, 8, 0, {7, 9});
    ASSERT_EQ(client.UpdateImageBox(client.GetImageBoxInstanceUID(1), &grey, &p, nullptr, nullptr), 0);
    EXPECT_EQ(last().pixels, (std::vector<uint8_t>{7, 9, 7, 9, 7, 9}));
}

TEST_F(PrintRequests, AnnotationPresentationLutOverlayAndPullPrint) {
    Open();
    Session();
    Box();
    ASSERT_EQ(client.UpdateAnnotationBox(client.GetAnnotationBoxInstanceUID(0), 1, nullptr), 0);
    EXPECT_EQ(last().Value(0x20300010u), "1");
    EXPECT_FALSE(last().Has(0x20300020u));
    ASSERT_EQ(client.UpdateAnnotationBox(client.GetAnnotationBoxInstanceUID(1), 2, "Patient^Name"), 0);
    EXPECT_EQ(last().Value(0x20300020u), "Patient^Name");

    size_t before = sent();
    VDicomDS lut;
    _DICOMELEMENT *sq = lut.InsertElement(nullptr, 0, 0x20500010u, DICOM_VR_CODE('S', 'Q'), 1, 0);
    _DICOMELEMENT *item = lut.InsertElement(sq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
    // Two entries, the first for input 0, with 12-bit output; 4095 is the largest 12-bit value.
    const unsigned short descriptor[3] = {2, 0, 12}, data[2] = {0, 4095};
    lut.SetBinaryValue(lut.InsertElement(item, 1, 0x00283002u, DICOM_VR_CODE('U', 'S'), 0, 0), descriptor, 6);
    lut.SetStringValue(lut.InsertElement(item, 1, 0x00283003u, 0, 0, 0), "two", 1);
    // Not part of a presentation LUT, so the client must leave it out of the request.
    lut.SetStringValue(lut.InsertElement(item, 1, 0x00180015u, 0, 0, 0), "CHEST", 1);
    EXPECT_EQ(client.CreatePresentationLUT(&lut, nullptr), DICOM_RESULT_BAD_PARAMETER);  // no LUT Data
    EXPECT_EQ(client.CreatePresentationLUT(nullptr, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(sent(), before);
    lut.SetBinaryValue(lut.InsertElement(item, 1, 0x00283006u, DICOM_VR_CODE('U', 'S'), 0, 0), data, 4);
    // With both a LUT and a shape given, the LUT is sent and the shape is left out.
    ASSERT_EQ(client.CreatePresentationLUT(&lut, "IDENTITY"), 0);
    EXPECT_TRUE(last().Has(0x00283006u));
    EXPECT_FALSE(last().Has(0x00180015u));
    EXPECT_FALSE(last().Has(0x20500020u));
    EXPECT_STRNE(client.GetPresentationLUTInstanceUID(), "");
    ASSERT_EQ(client.CreatePresentationLUT(nullptr, "LIN OD"), 0);
    EXPECT_EQ(last().Value(0x20500020u), "LIN OD");
    const std::string lutUid = client.GetPresentationLUTInstanceUID();
    ASSERT_EQ(client.DeletePresentationLUT(lutUid.c_str()), 0);
    EXPECT_EQ(last().sopInstance, lutUid);
    // Unlike the film session and film box, a deleted presentation LUT leaves its UID with the
    // client.
    EXPECT_EQ(client.GetPresentationLUTInstanceUID(), lutUid);

    VDicomDS overlay;
    sq = overlay.InsertElement(nullptr, 0, 0x20400020u, DICOM_VR_CODE('S', 'Q'), 1, 0);
    item = overlay.InsertElement(sq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
    // Eight rows of eight columns at one bit are 64 bits, the eight bytes of bitsData below.
    const unsigned short rowsCols = 8, bits = 1, position = 0;
    for (uint32_t tag : {0x60000010u, 0x60000011u})
        overlay.SetBinaryValue(overlay.InsertElement(item, 1, tag, 0, 0, 0), &rowsCols, 2);
    overlay.SetBinaryValue(overlay.InsertElement(item, 1, 0x60000100u, 0, 0, 0), &bits, 2);
    overlay.SetBinaryValue(overlay.InsertElement(item, 1, 0x60000102u, 0, 0, 0), &position, 2);
    overlay.SetStringValue(overlay.InsertElement(item, 1, 0x60000022u, 0, 0, 0), "dropped", 1);
    tagOVERLAYBOXPARAMETERS op;
    ASSERT_EQ(VDicomPrintSCU::GetDefaultOverlayBoxParameters(&op, DICOM_OVERLAYBOXPARAMETERS_SIZE), 0);
    before = sent();
    EXPECT_EQ(client.CreateOverlayBox(&overlay, &op), DICOM_RESULT_BAD_PARAMETER);  // no Overlay Data
    EXPECT_EQ(sent(), before);
    const uint8_t bitsData[8] = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    overlay.SetBinaryValue(overlay.InsertElement(item, 1, 0x60003000u, DICOM_VR_CODE('O', 'W'), 0, 0), bitsData, 8);
    // Only the row is set; the column keeps its default of 1, so the origin goes out as 3\1.
    op.nOverlayOriginRow = 3;
    op.pszOverlayMagnificationType = "REPLICATE";
    op.nOverlayMagnificationFactor = 2;
    ASSERT_EQ(client.CreateOverlayBox(&overlay, &op), 0);
    EXPECT_FALSE(last().Has(0x60000022u));
    EXPECT_EQ(last().Value(0x60000050u), "3\\1");
    EXPECT_EQ(last().Value(0x20400074u), "2");
    const std::string overlayUid = client.GetOverlayBoxInstanceUID();
    EXPECT_EQ(client.UpdateOverlayBox(overlayUid.c_str(), nullptr, nullptr, 0), DICOM_RESULT_BAD_PARAMETER);
    ASSERT_EQ(client.UpdateOverlayBox(overlayUid.c_str(), nullptr, &op, 1), 0);
    EXPECT_EQ(last().Value(0x60000050u), "3\\1");
    EXPECT_FALSE(last().Has(0x60003000u));
    ASSERT_EQ(client.DeleteOverlayBox(overlayUid.c_str()), 0);

    // The second record has no series UID, and that one gap makes the client refuse the whole
    // request. A missing patient ID is allowed and is simply not sent for that record.
    tagSTOREDPRINTSTORAGEINSTANCEINFO stored[2] = {
        {DICOM_STOREDPRINTSTORAGEINSTANCEINFO_SIZE, "ARCHIVE", "1.2.3.1", "1.2.3.2", "1.2.3.3", "PID"},
        {DICOM_STOREDPRINTSTORAGEINSTANCEINFO_SIZE, "ARCHIVE", "1.2.3.4", "1.2.3.5", nullptr, nullptr}};
    before = sent();
    EXPECT_EQ(client.CreatePullPrintRequest(stored, 2, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(sent(), before);
    stored[1].pszSeriesInstanceUID = "1.2.3.6";
    tagPULLPRINTREQUESTPARAMETERS pull;
    ASSERT_EQ(VDicomPrintSCU::GetDefaultPullPrintRequestParameters(&pull, DICOM_PULLPRINTREQUESTPARAMETERS_SIZE), 0);
    pull.nNumberOfCopies = 1;
    ASSERT_EQ(client.CreatePullPrintRequest(stored, 2, &pull), 0);
    EXPECT_EQ(last().Value(0x00081155u, 1), "1.2.3.4");
    EXPECT_EQ(last().Value(0x00100020u), "PID");
    EXPECT_EQ(last().Value(0x00100020u, 1), "<absent>");
    EXPECT_EQ(last().Value(0x20000010u), "1");
    ASSERT_EQ(client.PrintPullPrintRequestSession(), 0);
    ASSERT_EQ(client.DeletePullPrintRequest(), 0);
    EXPECT_STREQ(client.GetPullPrintRequestInstanceUID(), "");
}

TEST_F(PrintRequests, PrinterAndPrintJobQueries) {
    Open();
    // The three-argument form queries the printer; the two-argument form then hands the answer
    // over in the caller's struct. An empty attribute list asks for everything.
    ASSERT_EQ(client.GetPrinterInfo(nullptr, 0, 0), 0);
    EXPECT_TRUE(last().attributes.empty());
    EXPECT_EQ(last().sopInstance, "1.2.840.10008.5.1.1.17");
    tagPRINTERINFO info;
    ASSERT_EQ(client.GetPrinterInfo(&info, DICOM_PRINTERINFO_SIZE), 0);
    EXPECT_STREQ(info.szPrinterStatus, "NORMAL");
    EXPECT_EQ(std::strlen(info.szPrinterName), 64u);
    EXPECT_STREQ(info.szManufacturer, "VDICOM TESTS");
    EXPECT_EQ(info.szSoftwareVersions[0], '\0');
    tagPRINTERINFO query{};
    query.uStructSize = DICOM_PRINTERINFO_SIZE;
    // A question mark marks a field to be asked for. The struct starts zeroed, so the printer name
    // is the only attribute in the list.
    query.szPrinterName[0] = '?';
    ASSERT_EQ(client.GetPrinterInfo(&query, 0, 0), 0);
    EXPECT_EQ(last().attributes, (std::vector<uint32_t>{0x21100030u}));
    EXPECT_EQ(client.GetPrinterInfo(&info, 591), DICOM_RESULT_BAD_STRUCT_SIZE);
    EXPECT_EQ(client.GetPrinterInfo(nullptr, DICOM_PRINTERINFO_SIZE), DICOM_RESULT_NULL_STRUCT);
    ASSERT_EQ(client.GetPrintJobInfo("1.2.3.4.5.6", nullptr), 0);
    EXPECT_EQ(last().sopClass, "1.2.840.10008.5.1.1.14");
    tagPRINTJOBINFO job;
    ASSERT_EQ(client.GetPrintJobInfo(&job, DICOM_PRINTJOBINFO_SIZE), 0);
    // Printer gives the same data set to any N-GET, so the job's printer name equals the printer's
    // own.
    EXPECT_STREQ(job.szPrinterName, info.szPrinterName);
    EXPECT_EQ(client.GetPrintJobInfo("", nullptr), DICOM_RESULT_BAD_PARAMETER);
    ASSERT_EQ(client.GetPrinterConfiguration(), 0);
    EXPECT_NE(client.GetPrinterConfigurationDS()->FindFirstElement(nullptr, 0x21100010u, 1), nullptr);
}

TEST_F(PrintRequests, EventReportsAreCheckedAnsweredAndReported) {
    // Set before Open, because the hook must be on the printer before the connection is accepted.
    server.configure = [](Printer &p) {
        p.beforeAnswer = [](Printer &pr, unsigned char pc, const Request &r) {
            // Only a print sends N-ACTION, so the reports reach the client while PrintFilmSession
            // waits for its answer.
            if (r.command != DICOM_N_ACTION) return;
            VDicomDS info;
            info.SetStringValue(info.InsertElement(nullptr, 0, 0x21100020u, 0, 0, 0), "SUPPLY LOW", 1);
            const char *printer = "1.2.840.10008.5.1.1.16", *instance = "1.2.840.10008.5.1.1.17";
            pr.SendNReportRequest(pc, 100, printer, instance, 4, nullptr);       // no such event
            pr.SendNReportRequest(pc, 101, printer, "1.2.3", 1, nullptr);        // another instance
            pr.SendNReportRequest(pc, 102, printer, instance, 2, &info);         // a warning
            pr.SendNReportRequest(pc, 103, printer, instance, 1, &info);         // normal: no record
            pr.SendNReportRequest(pc, 104, "1.2.840.10008.5.1.1.14", "1.2.3.4.5.6", 3, nullptr);  // wrong context
            pr.SendNReportRequest(13, 105, "1.2.840.10008.5.1.1.14", "1.2.3.4.5.6", 3, &info);
            // Context 13 is the one that fits the print job class here; the same report on the
            // print request's context, sent just before, is refused.
            pr.SendNReportRequest(pc, 106, "1.2.840.10008.5.1.1.4", "1.2.3", 1, nullptr);
        };
    };
    Open();
    Session();
    ASSERT_EQ(client.PrintFilmSession(), 0);
    // PrintFilmSession may return before the last reports are handled, so the loop runs on until
    // all seven answers are there.
    ASSERT_TRUE(PumpUntil([&] { return printer().reportAnswers.size() == 7; }));
    // The answers stand in sending order. In PS3.7 0x0115 is an invalid argument value, here the
    // event type 4; 0x0112 is no such instance; 0x0122 is a class not supported, given for a wrong
    // context and for a class that sends no reports.
    EXPECT_EQ(printer().reportAnswers,
              (std::vector<unsigned short>{0x0115, 0x0112, 0x0000, 0x0000, 0x0122, 0x0000, 0x0122}));
    ASSERT_TRUE(PumpUntil([&] { return client.jobReports.size() == 1; }));
    // Refused reports do not get to the callback. The normal report has no record, though the
    // printer sent a data set with it.
    EXPECT_EQ(client.printerReports,
              (std::vector<std::pair<unsigned short, std::string>>{{2, "SUPPLY LOW"}, {1, "<null>"}}));
    // The set sent holds printer status information, which is not the attribute a print job report
    // reads, hence the null text.
    EXPECT_EQ(client.jobReports[0], (std::pair<unsigned short, std::string>{3, "1.2.3.4.5.6|<null>"}));
}

TEST_F(PrintRequests, NothingWithoutAnAssociation) {
    EXPECT_EQ(client.CreateFilmSession(nullptr, 0), DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED);
    EXPECT_EQ(client.GetPrinterInfo(nullptr, 0, 0), DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED);
    Open(PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS);
    EXPECT_EQ(client.UpdateAnnotationBox("1.2.3", 1, "x"), DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED);
    EXPECT_EQ(client.CreatePresentationLUT(nullptr, "IDENTITY"), DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED);
}

TEST(PrintDefaults, RecordSizes) {
    tagFILMSESSIONPARAMETERS s;
    tagFILMBOXPARAMETERS f;
    tagIMAGEBOXPARAMETERS i;
    tagOVERLAYBOXPARAMETERS o;
    tagPULLPRINTREQUESTPARAMETERS p;
    EXPECT_EQ(VDicomPrintSCU::GetDefaultFilmSessionParameters(nullptr, DICOM_FILMSESSIONPARAMETERS_SIZE), DICOM_RESULT_NULL_STRUCT);
    // The struct's size depends on the pointer width. Where it is not 32 bytes, the same call has
    // to be refused.
    EXPECT_EQ(VDicomPrintSCU::GetDefaultFilmSessionParameters(&s, 32), sizeof s == 32 ? 0 : DICOM_RESULT_BAD_STRUCT_SIZE);
    EXPECT_EQ(VDicomPrintSCU::GetDefaultFilmBoxParameters(&f, DICOM_FILMBOXPARAMETERS_SIZE + 1), DICOM_RESULT_BAD_STRUCT_SIZE);
    // The size is wrong as well, so a null pointer is checked for first.
    EXPECT_EQ(VDicomPrintSCU::GetDefaultImageBoxParameters(nullptr, 0), DICOM_RESULT_NULL_STRUCT);
    ASSERT_EQ(VDicomPrintSCU::GetDefaultImageBoxParameters(&i, DICOM_IMAGEBOXPARAMETERS_SIZE), 0);
    EXPECT_EQ(i.nImagePosition, 1);
    EXPECT_EQ(i.dRequestedImageSize, -1.0);
    ASSERT_EQ(VDicomPrintSCU::GetDefaultOverlayBoxParameters(&o, DICOM_OVERLAYBOXPARAMETERS_SIZE), 0);
    EXPECT_EQ(o.nOverlayOriginColumn, 1);
    EXPECT_EQ(o.nOverlayMagnificationFactor, -1);
    EXPECT_EQ(VDicomPrintSCU::GetDefaultPullPrintRequestParameters(&p, 68), sizeof p == 68 ? 0 : DICOM_RESULT_BAD_STRUCT_SIZE);
    EXPECT_EQ(DICOM_PRINTERINFO_SIZE, 592u);
    EXPECT_EQ(DICOM_PRINTJOBINFO_SIZE, 460u);
}

}  // namespace
}  // namespace printtest

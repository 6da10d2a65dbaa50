/* Compiled as C99: every public header must stay valid C, and the C
   interface must work from C. */
#include <stdio.h>
#include <string.h>

#include "vdicom/export.h"
#include "vdicom/frame.h"
#include "vdicom/dictionary.h"
#include "vdicom/associate.h"
#include "vdicom/file.h"
#include "vdicom/dataset.h"
#include "vdicom/image.h"
#include "vdicom/net.h"
#include "vdicom/presentation.h"
#include "vdicom/print.h"
#include "vdicom/signature.h"
#include "vdicom/waveform.h"
#include "vdicom/dicomdir.h"

/* Counts failed checks without stopping the run; main turns a count above 0 into exit code 1. */
static int failures = 0;
/* The conditions make the calls under test, so the macro has to evaluate them in every build,
   unlike assert. It does not return on failure: a pointer that later lines use needs its own
   guard. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

/* The user pointer is the connected variable of check_network. It becomes 1 on success and -1 on
   an error, so the waiting loop can tell an answer from none. */
static void on_connect(VDicomNet *net, int error, void *user) {
    (void)net;
    *(int *)user = error == 0 ? 1 : -1;
}

/* The accepted connection needs a net of its own. When the accept succeeds, that net is reached
   through the listener, and check_network frees it there; otherwise nobody else would free it. */
static void on_accept(VDicomNet *net, int error, void *user) {
    VDicomNet *accepted = V_DicomCreateNet(NULL, SECURE_MODE_NONE);
    (void)error;
    (void)user;
    if (V_DicomAccept(net, accepted) != 0) V_DicomFreeNet(accepted);
}

/* Runs both ends of a connection in one process. The callbacks do their work while
   V_DicomPumpEvents is called, so the loop below drives listener and client together. */
static void check_network(void) {
    _DICOMNETCALLBACK table;
    VDicomNet *listener;
    VDicomNet *client;
    unsigned int port = 0;
    int connected = 0;
    int rounds;

    CHECK(V_DicomStartUp() == 0);
    listener = V_DicomCreateNet(NULL, SECURE_MODE_NONE);
    client = V_DicomCreateNetExt("", SECURE_MODE_NONE, NULL);
    CHECK(listener != NULL && client != NULL);
    if (!listener || !client) return;
    /* Zeroed first, so the callbacks that are not set below stay null. */
    memset(&table, 0, sizeof table);
    table.pOnConnect = on_connect;
    table.pOnAccept = on_accept;
    /* Both nets share this table and so this pointer, but on_accept ignores it: only on_connect
       writes to it. */
    table.pUserData = &connected;
    V_DicomSetCallback(listener, &table);
    V_DicomSetCallback(client, &table);
    /* Read before any setter is called, so it shows the value a new net starts with. */
    CHECK(V_DicomGetAssociationTimeout(client) == DICOM_DEFAULT_ASSOCIATION_TIMEOUT);
    V_DicomSetIdleTimeout(client, 7);
    V_DicomSetMessageTimeout(client, 8);
    /* 1u << 20 is 1048576; the check below reads the same number back. */
    V_DicomSetSendLimit(client, 1u << 20);
    CHECK(V_DicomGetIdleTimeout(client) == 7 && V_DicomGetMessageTimeout(client) == 8);
    CHECK(V_DicomGetSendLimit(client) == 1u << 20 && V_DicomGetTimeoutReason(client) == DICOM_TIMEOUT_NONE);
    /* Set to 0 before connecting, so the small trial values have no bearing on the connection that
       follows. */
    V_DicomSetIdleTimeout(client, 0);
    V_DicomSetMessageTimeout(client, 0);
    V_DicomSetSendLimit(client, 0);
    /* Port 0 lets the system choose a free port, so a port already in use cannot fail the run. The
       next call asks which one it was. */
    CHECK(V_DicomListen(listener, "127.0.0.1", 0, 1) == 0);
    CHECK(V_DicomGetHostInfo(listener, NULL, &port) == 0 && port != 0);
    CHECK(V_DicomConnect(client, NULL, 0, "127.0.0.1", port) == 0);
    /* The two ends report separately and in no fixed order, so the loop waits for both. It gives
       up after 500 rounds, and the checks below then record the failure. */
    for (rounds = 0; rounds < 500 && (connected == 0 || V_DicomGetClientCount(listener) == 0); ++rounds)
        V_DicomPumpEvents(10);
    /* Compares with 1 and not just with non-zero, because -1 also counts as an answer. */
    CHECK(connected == 1 && V_DicomIsConnected(client));
    CHECK(V_DicomGetClientCount(listener) == 1);
    /* The receive folder: refused for a folder that does not exist or
       without an implementation class, taken otherwise; no message holds a
       received file to keep. */
    CHECK(V_DicomSetReceiveFolder(listener, "/nonexistent/vdicom", NULL, NULL) == DICOM_RESULT_BAD_PARAMETER);
    CHECK(V_DicomSetReceiveFolder(listener, "/tmp", NULL, NULL) == DICOM_RESULT_BAD_PARAMETER);
    CHECK(V_DicomSetReceiveFolder(listener, "/tmp", "1.2.826.0.1.3680043.9.1", "C_TEST") == 0);
    CHECK(V_DicomKeepReceivedFile(listener, "/tmp/vdicom-c-interface-never.dcm", 0) == DICOM_RESULT_BAD_PARAMETER);
    /* The net made in on_accept has no variable here and is fetched from the listener, so this has
       to come before the listener is freed. */
    V_DicomFreeNet(V_DicomGetClient(listener, 0));
    V_DicomFreeNet(client);
    V_DicomFreeNet(listener);
    /* Pairs with V_DicomStartUp above and comes after the nets are freed. */
    V_DicomShutDown();
}

/* Builds up in steps: a layer, an annotation item that names it, then a polyline in that item. The
   layer name ties the three together. */
static void check_presentation(void) {
    VDicomDS *ds = V_DicomCreateDS(NULL);
    tagDICOMGRAPHICLAYER layer;
    tagDICOMGRAPHICOBJECT object;
    tagDICOMANNPOINT points[2];
    _DICOMELEMENT *item;
    int32_t index = -1;
    uint32_t count = 0;
    memset(&layer, 0, sizeof layer);
    layer.uStructSize = DICOM_GRAPHICLAYER_SIZE;
    layer.pszLayerName = "C LAYER";
    /* The index starts at -1, so a 0 shows that the call stored it. */
    CHECK(V_DicomCreateLayer(ds, &layer, &index) == 0 && index == 0);
    CHECK(V_DicomCreateGraphicAnnSQItem(ds, -1, "C LAYER") == 0);
    item = V_DicomFindFirstGraphicAnnSQItem(ds);
    CHECK(item != NULL);
    memset(&object, 0, sizeof object);
    object.uStructSize = DICOM_GRAPHICOBJECT_SIZE;
    object.pszLayerName = "C LAYER";
    object.nType = DICOM_GRAPHIC_POLYLINE;
    object.nUnits = DICOM_UNIT_PIXEL;
    points[0].fX = 1.0f;
    points[0].fY = 2.0f;
    points[1].fX = 3.0f;
    points[1].fY = 4.0f;
    object.pPoints = points;
    /* Has to match the array above: two points of two coordinates each. */
    object.nNumberOfPoints = 2;
    CHECK(V_DicomCreateGraphicObject(ds, item, &object, 1) == 0);
    CHECK(V_DicomGetGraphicObjectCount(ds, item, &count) == 0 && count == 1);
    /* A size that does not fit the record is refused, so a caller built with another layout gets
       an error instead of a partly filled record. */
    CHECK(V_DicomGetLayerInfo(ds, 0, &layer, 24) == DICOM_RESULT_BAD_STRUCT_SIZE);
    V_DicomFreeDS(ds);
}

/* A bitmap made, written, read and freed from C, and the frame count of a
   data set's Pixel Data. */
static void check_images(void) {
    /* The first half works on a bitmap and a list alone, the second on a data set whose frame
       count has to be worked out from the length of its Pixel Data. */
    struct_VARO_Bitmap bitmap;
    unsigned char row[4] = {1, 2, 3, 0}, back[4] = {0, 0, 0, 0};
    VARO_BITMAPLIST *list;
    VDicomDS *ds = V_DicomCreateDS(NULL);
    _DICOMELEMENT *pixels;
    _DICOMIMAGE image;
    int32_t value = 2;
    memset(&bitmap, 0, sizeof bitmap);
    /* Three pixels of 8 bits need 3 bytes, and lines are padded to a multiple of 4, hence
       bytesPerLine 4 and the fourth byte in row. Eight bits also give 256 palette entries. */
    CHECK(VARO_AllocBitmap(&bitmap, VARO_BITMAP_SIZE, 3, 2, 8, VARO_ORDER_NONE) == VARO_OK);
    CHECK(bitmap.bytesPerLine == 4 && bitmap.paletteEntries == 256);
    /* Row 1 is the last of the two; the return value is the number of bytes copied. */
    CHECK(VARO_PutBitmapRow(&bitmap, row, 1, 4) == 4);
    CHECK(VARO_GetBitmapRow(&bitmap, back, 1, 4) == 4 && back[2] == 3);
    /* No palette was set here, so the grey ramp is what the allocation itself provides. */
    CHECK(VARO_IsGreyBitmap(&bitmap) == VARO_GREY_RAMP);
    list = VARO_CreateBitmapList();
    CHECK(VARO_AppendBitmapList(list, &bitmap) == VARO_OK && VARO_GetBitmapListCount(list) == 1);
    VARO_DestroyBitmapList(list);
    /* The list has been destroyed by now and the bitmap can still be freed: destroying a list does
       not take the caller's bitmap with it. */
    CHECK(VARO_FreeBitmap(&bitmap) == VARO_OK);

    /* 2 rows by 2 columns at 8 bits make 4 bytes a frame. The 8 bytes set below are therefore 2
       frames, although no Number of Frames is set. */
    V_DicomFindSetValue(ds, NULL, 0x00280010u, &value, 1, DICOM_VALUE_LONG);
    V_DicomFindSetValue(ds, NULL, 0x00280011u, &value, 1, DICOM_VALUE_LONG);
    value = 8;
    V_DicomFindSetValue(ds, NULL, 0x00280100u, &value, 1, DICOM_VALUE_LONG);
    pixels = V_DicomInsertElement(ds, NULL, 0, 0x7FE00010u, DICOM_VR_CODE('O', 'B'), 0, 0);
    CHECK(pixels != NULL && V_DicomSetBinaryValue(ds, pixels, "12345678", 8) == 1);
    CHECK(V_DicomGetCountImage(ds, pixels) == 2);
    CHECK(V_DicomGetInfoImage(ds, pixels, &image, 1) == 0 && image.frames == 2 && image.photometricCode == 0);
    V_DicomFreeDS(ds);
}

/* A grey (16 bits, 12 stored) or RGB test pattern; the interop script
   computes the same one. */
static void fill_pattern(struct_VARO_Bitmap *bitmap, int colour, int frame) {
    /* Holds 64 colour pixels or 96 grey ones. The callers use a width of 21, which takes 63 or 42
       bytes before padding. */
    unsigned char row[3 * 64];
    int x, y;
    for (y = 0; y < bitmap->height; ++y) {
        for (x = 0; x < bitmap->width; ++x) {
            if (colour) {
                /* Colour bytes lie blue, green, red. Pixel x=20, y=10 of frame 2 gets red 82,
                   green 40 and blue 60; the frame number changes only the red. */
                row[3 * x + 2] = (unsigned char)(x * 4 + frame);      /* red */
                row[3 * x + 1] = (unsigned char)(y * 4);              /* green */
                row[3 * x] = (unsigned char)((x + y) * 2);            /* blue */
            } else {
                /* For x=20, y=10, frame=2 the sum is 740 + 190 + 202 = 1132, or 0x046C, stored low
                   byte first as 6C 04. The remainder keeps values within 12 bits at larger sizes. */
                unsigned v = (unsigned)(x * 37 + y * 19 + frame * 101) % 4096u;
                row[2 * x] = (unsigned char)(v & 0xFF);
                row[2 * x + 1] = (unsigned char)(v >> 8);
            }
        }
        VARO_PutBitmapRow(bitmap, row, y, bitmap->bytesPerLine);
    }
    /* Tells the library that only bits 0 to 11 of the 16 are used, which allows values from 0 to
       4095. */
    if (!colour) {
        bitmap->lowBit = 0;
        bitmap->highBit = 11;
        bitmap->minValue = 0;
        bitmap->maxValue = 4095;
    }
}

/* Inserting bitmaps through C; with a folder, the files the interop script
   gives to the peers: NAME_COMPRESSION.dcm, three frames each (the first
   set, the others inserted). */
static void check_insert(const char *folder) {
    /* The name becomes the file name the interop script looks for. The compression code goes
       unchanged to the set and insert calls, so the frames of one file share it. */
    static const struct {
        const char *name;
        int colour, compression;
    } kinds[] = {{"grey_native", 0, 0}, {"grey_rle", 0, 1},   {"grey_jpegll", 0, 2}, {"grey_j2kll", 0, 6},
                 {"rgb_native", 1, 0},  {"rgb_rle", 1, 1},    {"rgb_jpegll", 1, 2},  {"rgb_j2kll", 1, 6},
                 {"rgb_jpeg", 1, 3},    {"grey_j2k", 0, 7}};
    _tagFILEJ2KOPTIONS options;
    size_t k;
    CHECK(V_DicomGetDefaultJ2KOptions(&options, (int)sizeof options) == 0 && options.codeBlockWidth == 64);
    CHECK(V_DicomGetDefaultJ2KOptions(NULL, 4) == -13);
    for (k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        VDicomDS *ds = V_DicomCreateDS(NULL);
        struct_VARO_Bitmap bitmap;
        VARO_BITMAPLIST *list = VARO_CreateBitmapList();
        V_DicomInitDS(ds, 9, DICOM_DS_MANDATORY_ONLY);
        CHECK(V_DicomGetJ2KOptions(ds, &options, (int)sizeof options) == 0);
        /* The width of 128 is refused, and NULL is accepted straight after, before any frame is
           compressed with this set. */
        options.codeBlockWidth = 128;
        CHECK(V_DicomSetJ2KOptions(ds, &options) == DICOM_RESULT_BAD_PARAMETER);
        CHECK(V_DicomSetJ2KOptions(ds, NULL) == 0);
        /* Put back to 0 after the check, so the image calls below run without it. */
        V_DicomSetKeepPixelDataIntactFlag(ds, 1);
        CHECK(V_DicomGetKeepPixelDataIntactFlag(ds) == 1);
        V_DicomSetKeepPixelDataIntactFlag(ds, 0);
        memset(&bitmap, 0, sizeof bitmap);
        /* Odd sizes exercise the padding: a line of 21 pixels has 63 bytes in colour or 42 in
           grey, and is padded to 64 or 44. */
        CHECK(VARO_AllocBitmap(&bitmap, VARO_BITMAP_SIZE, 21, 11, kinds[k].colour ? 24 : 16,
                               kinds[k].colour ? VARO_ORDER_BGR : VARO_ORDER_GREY) == VARO_OK);
        fill_pattern(&bitmap, kinds[k].colour, 0);
        CHECK(V_DicomSetImage(ds, NULL, &bitmap, kinds[k].compression, kinds[k].colour ? 3 : 1, 0, 90, 0, NULL,
                              NULL) == 0);
        /* Pattern 2 goes in before pattern 1, at position 5 although only one frame exists. With 5
           taken as the end and pattern 1 then inserted at 1, the frames stand in the order 0, 1,
           2. */
        fill_pattern(&bitmap, kinds[k].colour, 2);
        CHECK(V_DicomInsertImage(ds, NULL, &bitmap, 5, kinds[k].compression, kinds[k].colour ? 3 : 1, 0, 90, 0,
                                 NULL, NULL) == 0);
        fill_pattern(&bitmap, kinds[k].colour, 1);
        /* The list calls take frames from a list, so this one bitmap is wrapped in one. */
        CHECK(VARO_AppendBitmapList(list, &bitmap) == VARO_OK);
        CHECK(V_DicomInsertImageList(ds, NULL, list, 1, kinds[k].compression, kinds[k].colour ? 3 : 1, 0, 90, 0) ==
              0);
        /* Shows only that three frames are there; their order and pixels are not compared here. */
        CHECK(V_DicomGetCountImage(ds, NULL) == 3);
        if (folder) {
            char path[1024];
            /* snprintf cuts a path that would not fit and still ends it with a zero. */
            snprintf(path, sizeof path, "%s/%s.dcm", folder, kinds[k].name);
            CHECK(V_DicomSaveDS(ds, path, 0) == 0);
        }
        if (kinds[k].compression == 0) {
            /* Native frames to RLE and back, through both forms of the call. */
            _DICOMTSOPTIONS ts;
            memset(&ts, 0, sizeof ts);
            ts.uStructSize = DICOM_TS_OPTIONS_SIZE;
            ts.threads = 1;
            /* RLE Lossless first, then back to Explicit VR Little Endian. The file has been saved
               by now, so the change of syntax does not reach it. */
            CHECK(V_DicomChangeTransferSyntax(ds, "1.2.840.10008.1.2.5", 0, 0) == 0);
            CHECK(V_DicomChangeTransferSyntaxEx(ds, "1.2.840.10008.1.2.1", &ts) == 0);
            /* After these two refusals the set still has to count three frames. */
            CHECK(V_DicomChangeTransferSyntax(ds, "1.2.3.4", 0, 0) == DICOM_RESULT_BAD_PARAMETER);
            CHECK(V_DicomChangeTransferSyntax(NULL, "1.2.840.10008.1.2.5", 0, 0) == DICOM_RESULT_BAD_PARAMETER);
            CHECK(V_DicomGetCountImage(ds, NULL) == 3);
        }
        if (k == 0) {
            /* Setting a list replaces what is there: three frames become the one in the list. It
               runs for the first kind only, and after the save, since it changes the set. */
            CHECK(V_DicomSetImageList(ds, NULL, list, 0, 1, 0, 0, 0) == 0);
            CHECK(V_DicomGetCountImage(ds, NULL) == 1);
        }
        VARO_DestroyBitmapList(list);
        VARO_FreeBitmap(&bitmap);
        V_DicomFreeDS(ds);
    }
}

/* A group built, written into a data set and read back through C. */
static void check_waveform(void) {
    /* Two groups are used, so that the values checked at the end come out of the data set and not
       out of the group that was filled. */
    VDicomWaveformGroup *group = V_DicomCreateWaveformGroup();
    VDicomWaveformGroup *back = V_DicomCreateWaveformGroup();
    VDicomDS *ds = V_DicomCreateDS(NULL);
    VDicomWaveformChannel *channel;
    /* The negative sample tests the sign. It is passed as unsigned 16 bits, where -5 is 65531
       (0xFFFB), and has to come back as -5 in 32 bits. */
    const short samples[] = {-5, 7};
    uint32_t count = 0;
    int32_t *read;
    CHECK(group != NULL && back != NULL && ds != NULL);
    if (!group || !back || !ds) return;
    /* The sample count is set before a channel is added and matches the two values given to it
       below. */
    CHECK(V_DicomSetNumberOfSamplesPerChannel(group, 2) == 1);
    channel = V_DicomAddChannel(group, DICOM_WAVEFORM_APPEND);
    /* Returns the number of samples taken, while the group calls below return a result code where
       success is DICOM_RESULT_SUCCESS. */
    CHECK(V_DicomSetChannelSamples16(channel, (const unsigned short *)samples, 2) == 2);
    CHECK(V_DicomAddWaveformGroup(ds, group, 0, DICOM_WAVEFORM_APPEND) == DICOM_RESULT_SUCCESS);
    CHECK(V_DicomGetWaveformGroup(ds, 0, back) == DICOM_RESULT_SUCCESS);
    read = V_DicomGetChannelSamples(V_DicomGetChannel(back, 0), &count);
    CHECK(count == 2 && read != NULL && read[0] == -5 && read[1] == 7);
    V_DicomFreeWaveformGroup(back);
    V_DicomFreeWaveformGroup(group);
    V_DicomFreeDS(ds);
}

/* The TLS parameters record and the TLS calls from C. */
static void check_tls(void) {
    /* Needs no peer: it covers creation, settings and the state of a net that has not connected. */
    tagSSL_CTX_CREATE p;
    VDicomNet *net;
    memset(&p, 0, sizeof p);
    CHECK(sizeof p == DICOM_SSL_CTX_CREATE_SIZE);
    p.uStructSize = DICOM_SSL_CTX_CREATE_SIZE;
    /* The flag asks for a CA file, but the zeroed record names none. The net is made all the same,
       and the reason is left in uResult, so a caller has to look at both. */
    p.uFlags = DICOM_TLS_APPLY_CA_FILE;
    net = V_DicomCreateNetExt(NULL, SECURE_MODE_TLS, &p);
    CHECK(net != NULL && p.uResult == NET_ERROR_TLS_CA_FILE);
    if (!net) return;
    CHECK(V_DicomGetSecureMode(net) == SECURE_MODE_TLS);
    /* The suite is stored at an index and read back from the same one. */
    CHECK(V_DicomSetCipherToIndexTLS(net, 14, DICOM_TLS_SUITE_EDH_RSA_DES_CBC3_SHA) == 0);
    CHECK(V_DicomGetCipherFromIndexTLS(net, 14) == DICOM_TLS_SUITE_EDH_RSA_DES_CBC3_SHA);
    /* Triple DES uses three keys of 56 bits: 3 * 56 = 168. */
    CHECK(V_DicomGetEncryptKeyLengthTLS(net, DICOM_TLS_SUITE_EDH_RSA_DES_CBC3_SHA) == 168);
    CHECK(V_DicomGetTLSStatus(net) == DICOM_TLS_STATUS_NONE && V_DicomGetIsSecureConnected(net) == 0);
    CHECK(V_DicomSetCAFileTLS(net, "/nonexistent/ca.pem") == NET_ERROR_TLS_CA_FILE);
    /* The verify mode 8 is refused with an error code of its own. */
    CHECK(V_DicomSetVerifyTLS(net, 8, NULL) == NET_ERROR_TLS_VERIFY_MODE);
    CHECK(strcmp(V_DicomGetCipherNameTLS(net), "") == 0);
    V_DicomFreeNet(net);
    /* Unlike the missing CA file, this flag value makes the creation itself fail, so there is no
       net to free. */
    p.uFlags = 32;
    CHECK(V_DicomCreateNetExt(NULL, SECURE_MODE_TLS, &p) == NULL);
}

/* Takes an optional folder for the files of check_insert. The dictionaries and the file operations
   are shared by the whole process, so each block that edits them puts them back before the next
   one relies on them. */
int main(int argc, char **argv) {
    _DICOMVR *vr;
    _DICOMVR *inserted;
    _DICOMTAG *tag;
    _DICOMTAG *lateTag;
    _DICOMUID *uid;
    uint32_t uidCount;
    uint32_t count;
    _DICOMFILEOPERATIONS ops, previous;
    int marker = 0;

    CHECK(V_DicomGetVersion() != NULL);
    /* The print records are shared with C; the pointer-free ones keep their sizes. */
    CHECK(sizeof(tagPRINTERINFO) == DICOM_PRINTERINFO_SIZE && sizeof(tagPRINTJOBINFO) == DICOM_PRINTJOBINFO_SIZE);
    check_images();
    check_insert(argc > 1 ? argv[1] : NULL);
    CHECK(strcmp(V_DicomGetResultName(DICOM_RESULT_BAD_FORMAT), "DICOM_RESULT_BAD_FORMAT") == 0);

    /* Kept as the reference: after the insert and delete, and again after the reset and default,
       the table has to hold this many entries. */
    count = V_DicomGetCountVR();
    CHECK(count >= 27);
    vr = V_DicomFindVR(DICOM_VR_CODE('S', 'Q'));
    CHECK(vr != NULL && strcmp(vr->name, "Sequence of Items") == 0);
    /* Each check tests the pointer again, because a failed CHECK does not stop the run. */
    CHECK(vr != NULL && vr->restriction == 0x0004);
    vr = V_DicomFindIndexVR(0);
    /* 0x4145 is 'A' (0x41) in the high byte and 'E' (0x45) in the low one, the VR AE. */
    CHECK(vr != NULL && vr->code == 0x4145);

    inserted = V_DicomInsertVR(DICOM_VR_CODE('Z', 'Z'), "Test", 4, 0x0100, 4);
    CHECK(inserted != NULL && V_DicomGetLastVR() == inserted);
    CHECK(V_DicomSetNameVR(inserted, "Renamed") == 1 && strcmp(inserted->name, "Renamed") == 0);
    /* The same call with a last argument of 0 is refused. Nothing is added, so the count below
       still matches. */
    CHECK(V_DicomInsertVR(DICOM_VR_CODE('Z', 'Y'), "Zero unit", 4, 0x0100, 0) == NULL);
    V_DicomDeleteVR(inserted);
    CHECK(V_DicomGetCountVR() == count);

    /* Reset leaves the table empty and does not reload it; V_DicomDefaultVR brings the built-in
       entries back. Without that call the later lookups would find no VRs. */
    V_DicomResetVR();
    CHECK(V_DicomGetCountVR() == 0 && V_DicomGetFirstVR() == NULL);
    V_DicomDefaultVR();
    CHECK(V_DicomGetCountVR() == count);

    /* Keywords and private elements by their creator. */
    tag = V_DicomFindKeywordTag("PatientName");
    CHECK(tag != NULL && tag->code == DICOM_TAG(0x0010, 0x0010));
    CHECK(strcmp(V_DicomGetKeywordTag(tag), "PatientName") == 0);
    /* A private tag number means nothing without its creator: the same number is found under this
       creator and not under the other one below. */
    tag = V_DicomFindPrivateTag(DICOM_TAG(0x0019, 0x1010), "SIEMENS MED");
    CHECK(tag != NULL && strcmp(V_DicomGetCreatorTag(tag), "SIEMENS MED") == 0);
    CHECK(V_DicomFindPrivateTag(DICOM_TAG(0x0019, 0x1010), "GEMS_ACQU_01") == NULL);
    CHECK(V_DicomGetUtf8Value(NULL, NULL, NULL, 0) == 0);

    /* Filled at load, after the VR table. */
    tag = V_DicomFindTag(DICOM_TAG(0x0010, 0x0010));
    CHECK(tag != NULL && strcmp(tag->name, "Patient's Name") == 0 && tag->vr == DICOM_VR_CODE('P', 'N'));
    /* A repeating group is found through the mask: 0x60020010 & 0xFF00FFFF gives 0x60000010, so
       one entry serves the overlay groups. */
    tag = V_DicomFindTag(DICOM_TAG(0x6002, 0x0010));
    CHECK(tag != NULL && tag->mask == 0xFF00FFFFu && strcmp(tag->name, "Overlay Rows") == 0);
    /* Makes sure the tag is free, so that finding it after the insert proves something. */
    CHECK(V_DicomFindTag(DICOM_TAG(0x0011, 0x1234)) == NULL);
    count = V_DicomGetCountTag();
    /* A mask of all ones matches this one tag only. */
    lateTag = V_DicomInsertTag(DICOM_TAG(0x0011, 0x1234), 0xFFFFFFFFu, "Late", DICOM_VR_CODE('L', 'O'), 1, 1, 1);
    CHECK(lateTag != NULL && V_DicomFindTag(DICOM_TAG(0x0011, 0x1234)) == lateTag);
    /* Removes the entry again, and both the count and the lookup have to show it gone. */
    V_DicomDeleteTag(lateTag);
    CHECK(V_DicomGetCountTag() == count && V_DicomFindTag(DICOM_TAG(0x0011, 0x1234)) == NULL);

    uidCount = V_DicomGetCountUID();
    CHECK(uidCount > 156);
    uid = V_DicomFindUID("1.2.840.10008.1.2.1");
    CHECK(uid != NULL && uid->type == DICOM_UID_TRANSFER_SYNTAX &&
          strcmp(uid->name, "Explicit VR - Little Endian") == 0);
    uid = V_DicomFindIndexUID(0);
    CHECK(uid != NULL && strcmp(uid->uid, "1.2.840.10008.1.1") == 0);
    /* As with the VRs, reset empties the table and default refills it, so the UID lookups in later
       blocks work. */
    V_DicomResetUID();
    CHECK(V_DicomGetCountUID() == 0 && V_DicomFindUID("1.2.840.10008.1.1") == NULL);
    V_DicomDefaultUID();
    CHECK(V_DicomGetCountUID() == uidCount && V_DicomFindUID("1.2.840.10008.1.1") != NULL);

    /* The setter returns the value it replaces: setting 2 gives back 1, and setting 1 gives back 2
       and restores the first state. */
    CHECK(V_DicomSetMemoryAllocation(2) == 1);
    CHECK(V_DicomSetMemoryAllocation(1) == 2);

    /* With NULL for the new table the call only reads the current one. */
    V_DicomExchangeFileOperations(NULL, &ops);
    CHECK(ops.pOpen != NULL && ops.pClose != NULL);
    /* The address serves as a mark to recognise the table by; the other entries stay as they were
       read. */
    ops.pReadUser = &marker;
    V_DicomExchangeFileOperations(&ops, &previous);
    CHECK(previous.pReadUser == NULL);
    /* Puts the first table back and hands out the marked one, which proves that it had been in
       force. */
    V_DicomExchangeFileOperations(&previous, &ops);
    CHECK(ops.pReadUser == &marker);

    {
        VDicomAssociate *associate = V_DicomCreateAssociate(1);
        CHECK(associate != NULL);
        CHECK(V_DicomSetCalled(associate, "STORESCP") == 0);
        /* The 1 is the presentation context ID; the transfer syntax below is added to the same ID. */
        CHECK(V_DicomAddPresentation(associate, 1, 0, "1.2.840.10008.1.1") == 0);
        CHECK(V_DicomAddTransfer(associate, 1, "1.2.840.10008.1.2") == 0);
        CHECK(V_DicomGetTransferCount(associate, 1) == 1);
        /* 7 is refused, and the next check shows that the refused value did not replace the
           default. */
        CHECK(V_DicomSetMaxLength(associate, 1, 7) == DICOM_RESULT_BAD_PARAMETER);
        CHECK(V_DicomGetMaxLength(associate) == DICOM_ASSOCIATE_DEFAULT_MAX_LENGTH);
        V_DicomFreeAssociate(associate);
    }

    {
        /* A data set: a sequence with an item, a value set and read back. */
        VDicomDS *ds = V_DicomCreateDS(NULL);
        _DICOMELEMENT *sequence;
        _DICOMELEMENT *item;
        _DICOMELEMENT *name;
        /* Zeroed, and read with a limit of 7, so the last byte stays 0 and strcmp has an end to
           find. */
        char text[8] = {0};
        CHECK(ds != NULL);
        sequence = V_DicomInsertElement(ds, NULL, 0, DICOM_TAG(0x0008, 0x1115), DICOM_VR_CODE('S', 'Q'), 1, 0);
        /* The item goes in as a child of the sequence, which is why its level below is 1. */
        item = V_DicomInsertElement(ds, sequence, 1, DICOM_TAG(0xFFFE, 0xE000), 0, 1, DICOM_APPEND);
        name = V_DicomInsertElement(ds, NULL, 0, DICOM_TAG(0x0010, 0x0010), DICOM_VR_CODE('P', 'N'), 0, 0);
        CHECK(sequence != NULL && item != NULL && name != NULL);
        CHECK(sequence->length == DICOM_UNDEFINED_LENGTH && name->segmentCount == 1);
        CHECK(V_DicomSetBinaryValue(ds, name, "Doe", 3) == 1);
        CHECK(V_DicomGetBinaryValue(ds, name, text, 7) == 1 && strcmp(text, "Doe") == 0);
        CHECK(V_DicomGetLevelElement(ds, item) == 1);
        CHECK(V_DicomFindFirstElement(ds, NULL, DICOM_TAG(0x0010, 0x0010), 1) == name);
        /* Deleting an element returns another one to go on from; for the only item of a sequence
           that is the sequence. */
        CHECK(V_DicomDeleteElement(ds, item) == sequence);
        CHECK(V_DicomSaveDS(ds, "/nonexistent-folder/x.dcm", 0) == DICOM_RESULT_OPEN_FAILED);
        CHECK(V_DicomFindModule(ds, 0) == NULL);
        V_DicomResetDS(ds);
        CHECK(V_DicomGetFirstElement(ds, NULL, 0, 1) == NULL);
        V_DicomFreeDS(ds);
        /* Freeing NULL is allowed, so callers need no test of their own. */
        V_DicomFreeDS(NULL);
    }

    {
        /* Typed values and directory keys through the C functions. */
        VDicomDS *ds = V_DicomCreateDS(NULL);
        _DICOMELEMENT *rows;
        _DICOMELEMENT *patient;
        _DICOMELEMENT *study;
        const short value = 512;
        int32_t got = 0;
        CHECK(ds != NULL);
        /* The element does not exist yet, so the call creates it. It is given as a short, but the
           VR comes out as US, the one that belongs to the tag. */
        rows = V_DicomFindSetValue(ds, NULL, DICOM_TAG(0x0028, 0x0010), &value, 1, DICOM_VALUE_SHORT);
        CHECK(rows != NULL && rows->vr == DICOM_VR_CODE('U', 'S'));
        CHECK(V_DicomGetCountValue(ds, rows) == 1 && *V_DicomGetShortValue(ds, rows, 0, 1) == 512);
        /* A numeric element is not turned into text: asking for a string gives NULL. */
        CHECK(V_DicomGetStringValue(ds, rows, 0, 1) == NULL);
        /* Reads the 16-bit value into 32 bits; the return value 1 says that it was found. */
        CHECK(V_DicomFindGetValue(ds, NULL, DICOM_TAG(0x0028, 0x0010), &got, 0, 1, DICOM_VALUE_LONG) == 1 &&
              got == 512);
        patient = V_DicomInsertKey(ds, NULL, "PATIENT", 0);
        study = V_DicomInsertKey(ds, patient, "STUDY", 0);
        CHECK(patient != NULL && study != NULL && V_DicomGetParentKey(ds, study) == patient);
        CHECK(V_DicomGetNextKey(ds, patient, 0) == study && strcmp(V_DicomGetValueKey(ds, study), "STUDY") == 0);
        /* The study lies below the patient and goes with it, so no key is left. */
        V_DicomDeleteKey(ds, patient);
        CHECK(V_DicomGetFirstKey(ds, NULL, 0) == NULL);
        V_DicomFreeDS(ds);
    }

    {
        /* Signatures through the C functions: none in a new set, and a key
           file that does not exist. */
        VDicomDS *ds = V_DicomCreateDS(NULL);
        /* A pointer that is not NULL and is never followed: only if the failing call clears it can
           the check for NULL below hold. */
        _DICOMELEMENT *signature = (_DICOMELEMENT *)1;
        CHECK(V_DicomGetSignaturesCount(ds, NULL) == 0 && V_DicomGetSignature(ds, NULL, 0) == NULL);
        CHECK(V_DicomVerifySignature(ds, NULL, 0) == DICOM_RESULT_SUCCESS);
        /* Neither file exists, and the result names the private key. The check after it shows that
           a failed call leaves no element behind in the set. */
        CHECK(V_DicomCreateSignature(ds, NULL, "/nonexistent/key.pem", "/nonexistent/cert.pem", NULL, &signature,
                                     NULL, DICOM_MAC_SHA256, NULL, 0, DICOM_SIGNATURE_PROFILE_NONE,
                                     0) == DICOM_RESULT_PRIVATE_KEY_UNUSABLE);
        CHECK(signature == NULL && V_DicomGetFirstElement(ds, NULL, 0, 1) == NULL);
        V_DicomFreeDS(ds);
    }

    {
        /* Reading a bare implicit VR little endian set from memory. */
        static unsigned char bytes[] = {0x10, 0x00, 0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 'D', 'o', 'e', ' '};
        /* The 12 bytes are tag (0010,0010), a 4-byte length of 4 and the value "Doe " padded to
           even length. No VR letters stand between tag and length, which makes it implicit VR. */
        VDicomDS *ds = V_DicomCreateDS(NULL);
        char preamble[4] = {1, 2, 3, 4};
        unsigned short flags = 0;
        _DICOMELEMENT *name;
        CHECK(ds != NULL);
        /* A load that fails comes first, so the one from memory also shows that the set is still
           usable. */
        CHECK(V_DicomLoadDS(ds, "/nonexistent/file.dcm", 0) == DICOM_RESULT_OPEN_FAILED);
        CHECK(V_DicomLoadDSMemory(ds, bytes, sizeof bytes, 0) == DICOM_RESULT_SUCCESS);
        V_DicomGetInfoDS(ds, NULL, &flags);
        CHECK(flags == (DICOM_DS_BARE | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR));
        name = V_DicomFindFirstElement(ds, NULL, DICOM_TAG(0x0010, 0x0010), 1);
        CHECK(name != NULL && V_DicomGetHeaderLength(ds, name) == 4);
        V_DicomSetPreamble(ds, preamble, 4);
        /* Cleared between set and get, so the 4 can only come from a copy that the set holds. */
        memset(preamble, 0, sizeof preamble);
        V_DicomGetPreamble(ds, preamble, 4);
        CHECK(preamble[3] == 4);
        V_DicomFreeDS(ds);
    }

    check_network();
    check_presentation();

    {
        /* The secure link's settings from C. */
        VDicomNet *secure = V_DicomCreateNet(NULL, SECURE_MODE_ISCL);
        uint32_t size = 0;
        CHECK(secure != NULL && V_DicomGetSecureMode(secure) == SECURE_MODE_ISCL);
        CHECK(V_DicomSetMaxCommBlockLengthISCL(secure, 100) == DICOM_RESULT_BAD_PARAMETER);
        CHECK(V_DicomSetIndexForEncryptISCL(secure, ISCL_SESSION_KEY_INDEX) == 0);
        CHECK(V_DicomGetIndexForEncryptISCL(secure) == ISCL_SESSION_KEY_INDEX);
        /* Without a connection there is no peer data, and the call succeeds with size 0. */
        CHECK(V_DicomGetPeerAuthDataISCL(secure, NULL, &size) == 0 && size == 0);
        CHECK(V_DicomGetStatusISCL(secure) == 0 && V_DicomIsISCLQueueEmpty(secure) == 1);
        CHECK(V_DicomGetErrorSecure(secure) == 0);
        V_DicomFreeNet(secure);
    }
    check_waveform();
    check_tls();
    {
        /* A media directory: options, a data set of its own, no folder. */
        VDicomDir *dir = V_DicomCreateDicomDir(NULL, NULL);
        tagDICOMDIROPTIONS options;
        char id[32];
        CHECK(dir != NULL);
        CHECK(sizeof(tagDICOMDIROPTIONS) == DICOMDIR_OPTIONS_SIZE);
        CHECK(V_DicomGetDicomDirOptions(dir, &options, sizeof options) == 0);
        /* The defaults a new directory starts with; only uFlags is changed below before the record
           is set again. */
        CHECK(options.uStructSize == 12 && options.bIncludeSubfolders == 1 && options.uFlags == 0);
        options.uFlags = DICOMDIR_REJECT_INVALID_FILE_ID;
        CHECK(V_DicomSetDicomDirOptions(dir, &options) == 0);
        CHECK(V_DicomGetDicomDirFolder(dir) == NULL);
        /* Without a folder there is nowhere to write and nothing to make a file ID relative to, so
           both calls return the same code. */
        CHECK(V_DicomSaveDicomDir(dir, 0) == DICOM_RESULT_NO_FOLDER);
        CHECK(V_DicomGetFileID(dir, "/tmp", id, sizeof id) == DICOM_RESULT_NO_FOLDER);
        CHECK(V_DicomFindFirstElement(V_DicomGetDicomDirDS(dir), NULL, DICOM_TAG(0x0004, 0x1212), 1) != NULL);
        /* The reset is what gives the directory its folder; nothing is saved there. */
        CHECK(V_DicomResetDicomDir(dir, "/") == 0);
        CHECK(strcmp(V_DicomGetDicomDirFolder(dir), "/") == 0);
        V_DicomFreeDicomDir(dir);
    }

    {
        /* Windows and overlays through the C functions; records of fixed size. */
        VDicomDS *ds = V_DicomCreateDS(NULL);
        DICOMWINDOWATTRIBS window;
        OVERLAYATTRIBUTES overlay;
        /* The count starts at 9, so a 1 below shows that the call stored it. */
        uint32_t count = 9, plane = 0;
        CHECK(sizeof(DICOMMLUTATTRIBS) == DICOM_MLUT_ATTRIBS_SIZE && sizeof overlay == DICOM_OVERLAY_ATTRIBUTES_SIZE);
        memset(&window, 0, sizeof window);
        window.uStructSize = DICOM_WINDOW_ATTRIBS_SIZE;
        window.centre = 40;
        window.width = 400;
        CHECK(V_DicomSetWindow(ds, 0, &window, 0) == 0);
        CHECK(V_DicomGetWindowCount(ds, &count) == 0 && count == 1);
        memset(&overlay, 0, sizeof overlay);
        overlay.uStructSize = DICOM_OVERLAY_ATTRIBUTES_SIZE;
        overlay.rows = 2;
        overlay.columns = 2;
        overlay.frames = 1;
        /* The 1 here is the plane number, while the calls below take an index: the only overlay is
           found at index 0 and reports plane 1. */
        CHECK(V_DicomSetOverlayAttributes(ds, 1, &overlay, 0) == 0);
        CHECK(V_DicomGetOverlayCount(ds, &count) == 0 && count == 1);
        CHECK(V_DicomGetOverlayAttributes(ds, 0, &overlay, sizeof overlay, NULL, &plane, 0) == 0 && plane == 1);
        CHECK(V_DicomDeleteOverlay(ds, 0, 0) == 0 && V_DicomGetOverlayCount(ds, &count) == 0 && count == 0);
        V_DicomFreeDS(ds);
    }

    /* Reached even after failed checks, so one run reports them all. */
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("C interface: all checks passed\n");
    return 0;
}

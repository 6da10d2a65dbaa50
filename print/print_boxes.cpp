// The print client's other operations: image and annotation boxes,
// presentation LUTs, image overlay boxes, pull print requests, the printer,
// print job and printer configuration queries, and the printer's event
// reports.
#include <cstdio>
#include <cstring>
#include <string>

#include "print/box_image.h"
#include "print/print_request.h"
#include "vdicom/print.h"

using vdicom::print::ChildOf;
using vdicom::print::FirstString;
using vdicom::print::kItem;
using vdicom::print::RequestSet;

namespace {

constexpr const char *kGrayscaleImageBoxClass = "1.2.840.10008.5.1.1.4";
constexpr const char *kColorImageBoxClass = "1.2.840.10008.5.1.1.4.1";
constexpr const char *kAnnotationBoxClass = "1.2.840.10008.5.1.1.15";
constexpr const char *kPrinterClass = "1.2.840.10008.5.1.1.16";
// The printer and its configuration have fixed instance UIDs, so the queries need no earlier
// create call. OnReceiveNReportRequest also answers a printer event for another instance with an
// error status.
constexpr const char *kPrinterInstance = "1.2.840.10008.5.1.1.17";
constexpr const char *kPrintJobClass = "1.2.840.10008.5.1.1.14";
constexpr const char *kPrinterConfigurationClass = "1.2.840.10008.5.1.1.16.376";
constexpr const char *kPrinterConfigurationInstance = "1.2.840.10008.5.1.1.17.376";
constexpr const char *kPresentationLutClass = "1.2.840.10008.5.1.1.23";
constexpr const char *kOverlayBoxClass = "1.2.840.10008.5.1.1.24.1";
constexpr const char *kPullPrintRequestClass = "1.2.840.10008.5.1.1.31";
constexpr const char *kStoredPrintStorageClass = "1.2.840.10008.5.1.1.27";

constexpr uint32_t kBasicGrayscaleImageSequence = 0x20200110u;
constexpr uint32_t kBasicColorImageSequence = 0x20200111u;
constexpr uint32_t kReferencedImageOverlayBoxSequence = 0x20200130u;
constexpr uint32_t kReferencedPresentationLutSequence = 0x20500500u;
constexpr uint32_t kPresentationLutSequence = 0x20500010u;
constexpr uint32_t kPresentationLutShape = 0x20500020u;
constexpr uint32_t kOverlayPixelDataSequence = 0x20400020u;
constexpr uint32_t kOverlayOrigin = 0x60000050u;
constexpr uint32_t kReferencedStoredPrintSequence = 0x20000510u;

// The order is shared with the fields arrays in GetPrinterInfo and FillInfo, which pair entry i
// with tag i. A change here must be made in all three places, or values land in the wrong fields.
constexpr uint32_t kPrinterTags[9] = {0x21100010u, 0x21100020u, 0x21100030u, 0x00080070u, 0x00081090u,
                                      0x00181000u, 0x00181020u, 0x00181200u, 0x00181201u};
// Bound in the same way to the arrays of GetPrintJobInfo and FillInfo.
constexpr uint32_t kPrintJobTags[7] = {0x21000020u, 0x21000030u, 0x20000020u, 0x21000040u,
                                       0x21000050u, 0x21100030u, 0x21000070u};

// Copies sequence tag of source into the request, keeping in its first item
// only the elements listed; the first item is returned (null: none).
_DICOMELEMENT *CopyFirstItemOnly(RequestSet &r, VDicomDS &source, uint32_t tag, const uint32_t *keep,
                                 size_t keepCount) {
    // Null has two meanings that callers tell apart by r.failed: unset, the source has no such
    // sequence or the sequence has no item; set, the copy itself failed.
    _DICOMELEMENT *from = ChildOf(source, nullptr, tag);
    if (!from) return nullptr;
    _DICOMELEMENT *to = r.Sequence(nullptr, tag);
    // CopyDS returns zero on success, so a nonzero result marks the request as failed.
    if (!to || r.ds.CopyDS(to, &source, from)) {
        r.failed = true;
        return nullptr;
    }
    _DICOMELEMENT *item = r.ds.GetChildElement(to, 1);
    if (!item) return nullptr;
    for (_DICOMELEMENT *e = r.ds.GetChildElement(item, 1); e;) {
        bool kept = false;
        for (size_t k = 0; k < keepCount; ++k) kept = kept || keep[k] == e->tag;
        // The next element is fetched before the deletion, since a deleted element cannot be used
        // to go on.
        _DICOMELEMENT *next = r.ds.GetNextElement(e, 1, 1);
        if (!kept) r.ds.DeleteElement(e);
        e = next;
    }
    return item;
}

void AddOverlayAttributes(RequestSet &r, const tagOVERLAYBOXPARAMETERS &p) {
    // Type and factor are sent together or not at all. The default factor of -1 therefore keeps
    // the type out as well, even when the caller has set it.
    if (p.pszOverlayMagnificationType && p.nOverlayMagnificationFactor >= 0) {
        r.Text(nullptr, 0x20400072u, p.pszOverlayMagnificationType);
        r.Integer(nullptr, 0x20400074u, p.nOverlayMagnificationFactor);
    }
    r.Text(nullptr, 0x20400060u, p.pszOverlayForegroundDensity);
    r.Text(nullptr, 0x20400080u, p.pszOverlayBackgroundDensity);
    r.Text(nullptr, 0x20400082u, p.pszOverlayOrImageMagnification);
    r.Text(nullptr, 0x20400070u, p.pszOverlaySmoothingType);
}

// Writes row then column as two signed shorts into the given item. A failure is only recorded in
// r.failed, so callers have to test it afterwards.
void AddOrigin(RequestSet &r, _DICOMELEMENT *item, const tagOVERLAYBOXPARAMETERS &p) {
    _DICOMELEMENT *e = r.Insert(item, kOverlayOrigin, DICOM_VR_CODE('S', 'S'));
    const short origin[2] = {p.nOverlayOriginRow, p.nOverlayOriginColumn};
    if (e && !r.ds.SetShortValue(e, origin, 2)) r.failed = true;
}

// The elements an overlay item may take from the source. The origin is not among them: the
// source's own is dropped from the item, and AddOrigin writes the one in the parameters.
constexpr uint32_t kOverlayKeep[5] = {0x60000010u, 0x60000011u, 0x60000100u, 0x60000102u, 0x60003000u};

}  // namespace

// ---- Image box and annotation box -----------------------------------------

int VDicomPrintSCU::UpdateImageBox(const char *imageBox, VDicomDS *source, const tagIMAGEBOXPARAMETERS *p,
                                   const char *overlayBox, const char *presentationLUT) {
    // Sends an N-SET for an existing image box. The arguments and the context are checked before
    // the request set is built, so a refused call sends nothing. The negotiated print class, not
    // the caller, decides between a grey and a colour box.
    if (!imageBox || !*imageBox || !p) return DICOM_RESULT_BAD_PARAMETER;
    if (p->uStructSize != DICOM_IMAGEBOXPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    if (p->nImagePosition < 1) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = ChooseMetaContext();
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    // The context is nonzero here, so a refused grayscale class, whose ID is 0, cannot match by
    // accident. Whatever is not grayscale is handled as colour.
    const bool grey = context == GetPresentationContextID(PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS);
    RequestSet r(m_szTempPath);
    // The sequence is created even without a source; the request then carries it with no item.
    _DICOMELEMENT *sequence = r.Sequence(nullptr, grey ? kBasicGrayscaleImageSequence : kBasicColorImageSequence);
    if (source) {
        _DICOMELEMENT *item = r.Item(sequence);
        if (!item) return DICOM_RESULT_NO_MEMORY;
        // Returned as it is, so a caller can see the reason, such as an unsupported compression,
        // instead of a general failure.
        if (int rc = vdicom::print::AddBoxImage(r, item, *source, grey)) return rc;
    }
    if (overlayBox && *overlayBox)
        r.Reference(nullptr, kReferencedImageOverlayBoxSequence, kOverlayBoxClass, overlayBox);
    // PS3.4 H.4.3.2: a colour box has no presentation LUT nor densities.
    if (grey && presentationLUT && *presentationLUT)
        r.Reference(nullptr, kReferencedPresentationLutSequence, kPresentationLutClass, presentationLUT);
    r.Integer(nullptr, 0x20200010u, p->nImagePosition);
    r.Text(nullptr, 0x20200020u, p->pszPolarity);
    r.Text(nullptr, 0x20100060u, p->pszMagnificationType);
    r.Text(nullptr, 0x20100080u, p->pszSmoothingType);
    // Densities and configuration information go out for grey boxes only, like the presentation
    // LUT above.
    if (grey) {
        r.Integer(nullptr, 0x20100120u, p->nMinDensity);
        r.Integer(nullptr, 0x20100130u, p->nMaxDensity);
        r.Text(nullptr, 0x20100150u, p->pszConfigurationInformation);
    }
    r.Real(nullptr, 0x20200030u, p->dRequestedImageSize);
    r.Text(nullptr, 0x20200040u, p->pszRequestedDecimateCropBehavior);
    // One test covers the attribute calls above, which record their failures in r.failed instead
    // of returning them.
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    return Request(PRINTSCU_IMAGE_BOX_SET, DICOM_N_SET, context, grey ? kGrayscaleImageBoxClass : kColorImageBoxClass,
                   imageBox, &r.ds, nullptr, 0);
}

// Sends position and text to an existing annotation box. This needs the annotation box class to be
// accepted on its own; the choice of a grey or colour meta class plays no part.
int VDicomPrintSCU::UpdateAnnotationBox(const char *annotationBox, unsigned short position, const char *text) {
    if (!annotationBox || !*annotationBox) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = GetPresentationContextID(PRINTSCU_BASIC_ANNOTATION_BOX_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    RequestSet r(m_szTempPath);
    r.Integer(nullptr, 0x20300010u, position);
    r.Text(nullptr, 0x20300020u, text);
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    return Request(PRINTSCU_ANNOTATION_BOX_SET, DICOM_N_SET, context, kAnnotationBoxClass, annotationBox, &r.ds,
                   nullptr, 0);
}

// ---- Presentation LUT ---------------------------------------------------------

int VDicomPrintSCU::CreatePresentationLUT(VDicomDS *source, const char *shape) {
    // One of source and shape must be given. When both are, the source is used and the shape is
    // ignored.
    if (!source && (!shape || !*shape)) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = GetPresentationContextID(PRINTSCU_PRESENTATION_LUT_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    RequestSet r(m_szTempPath);
    if (source) {
        static const uint32_t keep[3] = {0x00283002u, 0x00283003u, 0x00283006u};
        _DICOMELEMENT *item = CopyFirstItemOnly(r, *source, kPresentationLutSequence, keep, 3);
        // Has to come before the test for a missing item, because CopyFirstItemOnly returns null
        // in both cases and the result codes differ.
        if (r.failed) return DICOM_RESULT_NO_MEMORY;
        // Two of the three kept elements are required; 0x00283003 is optional and simply goes
        // along when the source has it.
        if (!item || !ChildOf(r.ds, item, 0x00283002u) || !ChildOf(r.ds, item, 0x00283006u))
            return DICOM_RESULT_BAD_PARAMETER;
    } else {
        r.Text(nullptr, kPresentationLutShape, shape);
    }
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    // No instance UID is passed, as the instance does not exist yet; DeletePresentationLUT needs
    // one from the caller.
    return Request(PRINTSCU_PRESENTATION_LUT_CREATE, DICOM_N_CREATE, context, kPresentationLutClass, nullptr, &r.ds,
                   nullptr, 0);
}

// Deletes the instance named by the caller, which need not be the one
// GetPresentationLUTInstanceUID returns. The request carries no data set.
int VDicomPrintSCU::DeletePresentationLUT(const char *uid) {
    if (!uid || !*uid) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = GetPresentationContextID(PRINTSCU_PRESENTATION_LUT_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    return Request(PRINTSCU_PRESENTATION_LUT_DELETE, DICOM_N_DELETE, context, kPresentationLutClass, uid, nullptr,
                   nullptr, 0);
}

// Hands out the member itself, not a copy, so the text changes when the member does.
const char *VDicomPrintSCU::GetPresentationLUTInstanceUID() const { return m_szPresentationLUT; }

// ---- Image overlay box ----------------------------------------------------------

int VDicomPrintSCU::CreateOverlayBox(VDicomDS *source, const tagOVERLAYBOXPARAMETERS *p) {
    // Both the source and the parameters are required here, while UpdateOverlayBox accepts either
    // one alone.
    if (!source || !p) return DICOM_RESULT_BAD_PARAMETER;
    if (p->uStructSize != DICOM_OVERLAYBOXPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    unsigned char context = GetPresentationContextID(PRINTSCU_BASIC_PRINT_IMAGE_OVERLAY_BOX_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    RequestSet r(m_szTempPath);
    _DICOMELEMENT *item = CopyFirstItemOnly(r, *source, kOverlayPixelDataSequence, kOverlayKeep, 5);
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    if (!item) return DICOM_RESULT_BAD_PARAMETER;
    // A new box needs all five elements of kOverlayKeep. One missing from the source's first item
    // refuses the call before anything is sent.
    for (uint32_t tag : kOverlayKeep)
        if (!ChildOf(r.ds, item, tag)) return DICOM_RESULT_BAD_PARAMETER;
    // Always written for a new box, whereas UpdateOverlayBox leaves it to sendOrigin.
    AddOrigin(r, item, *p);
    AddOverlayAttributes(r, *p);
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    return Request(PRINTSCU_OVERLAY_BOX_CREATE, DICOM_N_CREATE, context, kOverlayBoxClass, nullptr, &r.ds, nullptr,
                   0);
}

// Changes an existing overlay box from a source, from parameters, or from both. Only what is given
// goes into the request; sendOrigin matters only when parameters are present.
int VDicomPrintSCU::UpdateOverlayBox(const char *uid, VDicomDS *source, const tagOVERLAYBOXPARAMETERS *p,
                                     unsigned int sendOrigin) {
    if (!uid || !*uid || (!source && !p)) return DICOM_RESULT_BAD_PARAMETER;
    if (p && p->uStructSize != DICOM_OVERLAYBOXPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    unsigned char context = GetPresentationContextID(PRINTSCU_BASIC_PRINT_IMAGE_OVERLAY_BOX_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    RequestSet r(m_szTempPath);
    // With parameters alone and no origin to send, the pixel data sequence is left out of the
    // request altogether.
    if (source || (p && sendOrigin)) {
        _DICOMELEMENT *item = nullptr;
        if (source) {
            // Tested here so that a source without the sequence is a bad parameter. After this, a
            // null item from the copy means an empty sequence or a failed copy.
            if (!ChildOf(*source, nullptr, kOverlayPixelDataSequence)) return DICOM_RESULT_BAD_PARAMETER;
            item = CopyFirstItemOnly(r, *source, kOverlayPixelDataSequence, kOverlayKeep, 5);
            // The source's sequence was copied but is empty, so an item is added to it to hold the
            // origin.
            if (!item && !r.failed) item = r.Item(ChildOf(r.ds, nullptr, kOverlayPixelDataSequence));
        } else {
            // Only the origin is to change: the item is made from nothing and will carry no other
            // element.
            item = r.Item(r.Sequence(nullptr, kOverlayPixelDataSequence));
        }
        if (r.failed || !item) return DICOM_RESULT_NO_MEMORY;
        if (p && sendOrigin) AddOrigin(r, item, *p);
        // Nothing usable came from the source and no origin was asked for, so an empty item would
        // be sent; the call is refused instead.
        if (!r.ds.GetChildElement(item, 1)) return DICOM_RESULT_BAD_PARAMETER;
    }
    if (p) AddOverlayAttributes(r, *p);
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    // Parameters can be valid and still add nothing, for instance with all texts null and no
    // origin. A set request without content is refused.
    if (r.Empty()) return DICOM_RESULT_BAD_PARAMETER;
    return Request(PRINTSCU_OVERLAY_BOX_SET, DICOM_N_SET, context, kOverlayBoxClass, uid, &r.ds, nullptr, 0);
}

// Works on the UID given and needs no overlay box created through this object.
int VDicomPrintSCU::DeleteOverlayBox(const char *uid) {
    if (!uid || !*uid) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = GetPresentationContextID(PRINTSCU_BASIC_PRINT_IMAGE_OVERLAY_BOX_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    return Request(PRINTSCU_OVERLAY_BOX_DELETE, DICOM_N_DELETE, context, kOverlayBoxClass, uid, nullptr, nullptr, 0);
}

// The member itself is returned, so a caller who needs the value later should copy it.
const char *VDicomPrintSCU::GetOverlayBoxInstanceUID() const { return m_szOverlayBox; }

// ---- Pull print request -----------------------------------------------------------

int VDicomPrintSCU::CreatePullPrintRequest(const tagSTOREDPRINTSTORAGEINSTANCEINFO *instances, uint32_t count,
                                           const tagPULLPRINTREQUESTPARAMETERS *p) {
    // Builds one N-CREATE request with an item for each stored print instance. All instances are
    // checked before the first item is made, so one bad entry refuses the whole list.
    if (!instances || count == 0) return DICOM_RESULT_BAD_PARAMETER;
    for (uint32_t i = 0; i < count; ++i) {
        const tagSTOREDPRINTSTORAGEINSTANCEINFO &s = instances[i];
        if (s.uStructSize != DICOM_STOREDPRINTSTORAGEINSTANCEINFO_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
        // These four texts are required and must not be empty; the patient ID is optional and is
        // left out of the item when empty.
        for (const char *t : {s.pszRetrieveAETitle, s.pszSOPInstanceUID, s.pszStudyInstanceUID, s.pszSeriesInstanceUID})
            if (!t || !*t) return DICOM_RESULT_BAD_PARAMETER;
    }
    if (p && p->uStructSize != DICOM_PULLPRINTREQUESTPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    unsigned char context = GetPresentationContextID(PRINTSCU_PULL_STORED_PM_META_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    RequestSet r(m_szTempPath);
    _DICOMELEMENT *sequence = r.Sequence(nullptr, kReferencedStoredPrintSequence);
    // The loop ends as soon as a failure is recorded, and the test after the parameters turns it
    // into a result code.
    for (uint32_t i = 0; i < count && !r.failed; ++i) {
        const tagSTOREDPRINTSTORAGEINSTANCEINFO &s = instances[i];
        _DICOMELEMENT *item = r.Item(sequence);
        r.Text(item, 0x00080054u, s.pszRetrieveAETitle);
        r.Text(item, vdicom::print::kReferencedSopClassUid, kStoredPrintStorageClass);
        r.Text(item, vdicom::print::kReferencedSopInstanceUid, s.pszSOPInstanceUID);
        r.Text(item, 0x0020000Du, s.pszStudyInstanceUID);
        r.Text(item, 0x0020000Eu, s.pszSeriesInstanceUID);
        if (s.pszPatientID && *s.pszPatientID) r.Text(item, 0x00100020u, s.pszPatientID);
    }
    // The parameters are optional as a whole; without them only the sequence of references is
    // sent.
    if (p) {
        r.Integer(nullptr, 0x20000010u, p->nNumberOfCopies);
        r.Text(nullptr, 0x20000020u, p->pszPrintPriority);
        r.Text(nullptr, 0x20000030u, p->pszMediumType);
        r.Text(nullptr, 0x20000040u, p->pszFilmDestination);
        r.Text(nullptr, 0x20000062u, p->pszColorImagePrintingFlag);
        r.Text(nullptr, 0x20000065u, p->pszAnnotationFlag);
        r.Text(nullptr, 0x20000067u, p->pszImageOverlayFlag);
        r.Text(nullptr, 0x20000069u, p->pszPresentationLUTFlag);
        r.Text(nullptr, 0x2000006Au, p->pszImageBoxPresentationLUTFlag);
        r.Text(nullptr, 0x20100150u, p->pszConfigurationInformation);
        r.Text(nullptr, 0x20000050u, p->pszFilmSessionLabel);
        r.Integer(nullptr, 0x20000060u, p->nMemoryAllocation);
        r.Text(nullptr, 0x20000063u, p->pszCollationFlag);
        r.Integer(nullptr, 0x2010015Eu, p->nIllumination);
        r.Integer(nullptr, 0x20100160u, p->nReflectedAmbientLight);
        r.Text(nullptr, 0x21000160u, p->pszOwnerID);
    }
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    return Request(PRINTSCU_PULL_PRINT_CREATE, DICOM_N_CREATE, context, kPullPrintRequestClass, nullptr, &r.ds,
                   nullptr, 0);
}

// Acts on the pull print request whose UID the object holds, so it is refused while m_szPullPrint
// is empty. The caller passes no UID.
int VDicomPrintSCU::PrintPullPrintRequestSession() {
    if (!m_szPullPrint[0]) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = GetPresentationContextID(PRINTSCU_PULL_STORED_PM_META_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    return Request(PRINTSCU_PULL_PRINT_ACTION, DICOM_N_ACTION, context, kPullPrintRequestClass, m_szPullPrint,
                   nullptr, nullptr, 0);
}

// Same precondition as printing: without a held UID there is nothing to delete. The member is not
// cleared here.
int VDicomPrintSCU::DeletePullPrintRequest() {
    if (!m_szPullPrint[0]) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = GetPresentationContextID(PRINTSCU_PULL_STORED_PM_META_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    return Request(PRINTSCU_PULL_PRINT_DELETE, DICOM_N_DELETE, context, kPullPrintRequestClass, m_szPullPrint,
                   nullptr, nullptr, 0);
}

const char *VDicomPrintSCU::GetPullPrintRequestInstanceUID() const { return m_szPullPrint; }

// ---- Queries ------------------------------------------------------------------

int VDicomPrintSCU::GetPrinterInfo(const tagPRINTERINFO *query, unsigned int preferPull, unsigned int preferColour) {
    // Sends the query; the overload with a size hands out the stored answer. In query, a field
    // counts as requested when its text is not empty, whatever the text says.
    if (query && query->uStructSize != DICOM_PRINTERINFO_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    unsigned char grey = GetPresentationContextID(PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS);
    unsigned char colour = GetPresentationContextID(PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS);
    // With grey and colour both accepted preferColour decides; with one accepted that one is
    // taken, whatever the preference.
    unsigned char context = grey && colour ? (preferColour ? colour : grey) : (grey ? grey : colour);
    unsigned char pull = GetPresentationContextID(PRINTSCU_PULL_STORED_PM_META_SOP_CLASS);
    // Pull replaces the choice when preferred, or when nothing else was accepted. With IDs grey 1,
    // colour 3 and pull 5, preferPull gives 5 and preferColour alone gives 3. Preferring pull when
    // it was not accepted keeps the earlier choice.
    if (pull && (!context || preferPull)) context = pull;
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    uint32_t tags[9];
    unsigned short count = 0;
    if (query) {
        const char *fields[9] = {query->szPrinterStatus,       query->szPrinterStatusInfo, query->szPrinterName,
                                 query->szManufacturer,        query->szManufacturerModelName,
                                 query->szDeviceSerialNumber,  query->szSoftwareVersions,
                                 query->szDateOfLastCalibration, query->szTimeOfLastCalibration};
        // Collects the tags without gaps: if only the first and third fields are filled, tags
        // holds entries 0 and 2 of kPrinterTags and count is 2.
        for (int i = 0; i < 9; ++i)
            if (fields[i][0]) tags[count++] = kPrinterTags[i];
    }
    // When no field is marked, a null list and a count of 0 are passed, the same as for a null
    // query.
    return Request(PRINTSCU_PRINTER_GET, DICOM_N_GET, context, kPrinterClass, kPrinterInstance, nullptr,
                   count ? tags : nullptr, count);
}

// Copies the stored record without asking the printer, so it shows what the last FillInfo left
// there.
int VDicomPrintSCU::GetPrinterInfo(tagPRINTERINFO *info, uint32_t size) {
    if (!info) return DICOM_RESULT_NULL_STRUCT;
    if (size != DICOM_PRINTERINFO_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    *info = m_printerInfo;
    return 0;
}

// Works like the printer query, but needs the UID of a job and a context of its own class; the
// meta classes do not serve here.
int VDicomPrintSCU::GetPrintJobInfo(const char *printJob, const tagPRINTJOBINFO *query) {
    if (!printJob || !*printJob) return DICOM_RESULT_BAD_PARAMETER;
    if (query && query->uStructSize != DICOM_PRINTJOBINFO_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    unsigned char context = GetPresentationContextID(PRINTSCU_PRINT_JOB_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    uint32_t tags[7];
    unsigned short count = 0;
    if (query) {
        const char *fields[7] = {query->szExecutionStatus, query->szExecutionStatusInfo, query->szPrintPriority,
                                 query->szCreationDate,    query->szCreationTime,        query->szPrinterName,
                                 query->szOriginator};
        // As for the printer, entry i of fields must stand for entry i of kPrintJobTags.
        for (int i = 0; i < 7; ++i)
            if (fields[i][0]) tags[count++] = kPrintJobTags[i];
    }
    return Request(PRINTSCU_PRINT_JOB_GET, DICOM_N_GET, context, kPrintJobClass, printJob, nullptr,
                   count ? tags : nullptr, count);
}

// Hands out the stored record of the last job information; it does not say which job UID that was.
int VDicomPrintSCU::GetPrintJobInfo(tagPRINTJOBINFO *info, uint32_t size) {
    if (!info) return DICOM_RESULT_NULL_STRUCT;
    if (size != DICOM_PRINTJOBINFO_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    *info = m_printJobInfo;
    return 0;
}

// Uses the fixed configuration instance and sends no tag list.
int VDicomPrintSCU::GetPrinterConfiguration() {
    unsigned char context = GetPresentationContextID(PRINTSCU_PRINTER_CONFIGURATION_RETRIEVAL_SOP_CLASS);
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    return Request(PRINTSCU_PRINTER_CONFIGURATION_GET, DICOM_N_GET, context, kPrinterConfigurationClass,
                   kPrinterConfigurationInstance, nullptr, nullptr, 0);
}

// Points to a member, so the set belongs to this object and must not be deleted by the caller.
VDicomDS *VDicomPrintSCU::GetPrinterConfigurationDS() { return &m_printerConfiguration; }

// Resets the stored printer or print job record and refills it from data. The two kinds share one
// loop: each branch prepares a list of target buffers in the order of its tag table.
void VDicomPrintSCU::FillInfo(VDicomDS *data, bool printer) {
    char *fields[9];
    const uint32_t *tags = printer ? kPrinterTags : kPrintJobTags;
    int count = printer ? 9 : 7;
    if (printer) {
        std::memset(&m_printerInfo, 0, sizeof m_printerInfo);
        m_printerInfo.uStructSize = DICOM_PRINTERINFO_SIZE;
        char *f[9] = {m_printerInfo.szPrinterStatus,        m_printerInfo.szPrinterStatusInfo,
                      m_printerInfo.szPrinterName,          m_printerInfo.szManufacturer,
                      m_printerInfo.szManufacturerModelName, m_printerInfo.szDeviceSerialNumber,
                      m_printerInfo.szSoftwareVersions,     m_printerInfo.szDateOfLastCalibration,
                      m_printerInfo.szTimeOfLastCalibration};
        // f ends with this block, but the pointers copied from it lead into the member record and
        // stay valid.
        std::memcpy(fields, f, sizeof f);
    } else {
        std::memset(&m_printJobInfo, 0, sizeof m_printJobInfo);
        m_printJobInfo.uStructSize = DICOM_PRINTJOBINFO_SIZE;
        char *f[7] = {m_printJobInfo.szExecutionStatus, m_printJobInfo.szExecutionStatusInfo,
                      m_printJobInfo.szPrintPriority,   m_printJobInfo.szCreationDate,
                      m_printJobInfo.szCreationTime,    m_printJobInfo.szPrinterName,
                      m_printJobInfo.szOriginator};
        std::memcpy(fields, f, sizeof f);
    }
    // The record has been cleared by now, so a null data leaves it empty with only its size set,
    // and no values of an earlier answer survive.
    if (!data) return;
    for (int i = 0; i < count; ++i) vdicom::print::ValueText(*data, ChildOf(*data, nullptr, tags[i]), fields[i]);
}

// ---- Event reports ----------------------------------------------------------------

void VDicomPrintSCU::OnReceiveNReportRequest(unsigned char presentationId, unsigned short messageId,
                                             const char *sopClass, const char *sopInstance,
                                             unsigned short eventTypeId, VDicomDS *data) {
    // Runs the base handler, works out a status, answers the report and only then calls the report
    // handler. A report that gets an error status is answered but never reaches OnPrinterReport or
    // OnPrintJobReport.
    VDicomNet::OnReceiveNReportRequest(presentationId, messageId, sopClass, sopInstance, eventTypeId, data);
    // Null names become empty strings, which match no class below and so lead to a refusal instead
    // of a crash.
    const std::string cls = sopClass ? sopClass : "", instance = sopInstance ? sopInstance : "";
    unsigned short status = 0;
    bool printer = false;
    if (cls == kPrinterClass) {
        printer = true;
        // The test for zero matters: a class that was not accepted has context ID 0, and a report
        // with ID 0 would otherwise match it.
        const bool context =
            presentationId && (presentationId == GetPresentationContextID(PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS) ||
                               presentationId == GetPresentationContextID(PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS) ||
                               presentationId == GetPresentationContextID(PRINTSCU_PULL_STORED_PM_META_SOP_CLASS));
        // The first check that fails sets the status: context, then instance, then event type. A
        // printer event of type 4 on a valid context and instance gets 0x0115.
        if (!context) status = 0x0122;
        else if (instance != kPrinterInstance) status = 0x0112;
        else if (eventTypeId < 1 || eventTypeId > 3) status = 0x0115;
    } else if (cls == kPrintJobClass) {
        // Job events may have types 1 to 4, one more than printer events, and the job's instance
        // UID is not checked but passed on to the handler.
        if (!presentationId || presentationId != GetPresentationContextID(PRINTSCU_PRINT_JOB_SOP_CLASS))
            status = 0x0122;
        else if (eventTypeId < 1 || eventTypeId > 4) status = 0x0115;
    } else {
        status = 0x0122;
    }
    // Sent before the handlers run, so a slow handler does not hold up the answer to the peer.
    SendNReportResponse(presentationId, messageId, sopClass, sopInstance, status, eventTypeId, nullptr);
    if (status) return;
    // Dereferences data, so it may be called only after the null checks below.
    auto first = [&](uint32_t tag) -> const char * {
        _DICOMELEMENT *e = ChildOf(*data, nullptr, tag);
        return e ? FirstString(*data, nullptr, tag) : nullptr;
    };
    if (printer) {
        // Event type 1 is passed on without details even when data came along; the handler must
        // accept a null info.
        if (eventTypeId == 1 || !data) return OnPrinterReport(eventTypeId, nullptr);
        // info is a local, so a handler that keeps the record must copy it.
        tagPRINTERREPORTINFO info{first(0x21100020u), first(0x20000040u), first(0x21100030u)};
        return OnPrinterReport(eventTypeId, &info);
    }
    if (!data) return OnPrintJobReport(instance.c_str(), eventTypeId, nullptr);
    // Unlike printer events, every job event type gets its details whenever there is data.
    tagPRINTJOBREPORTINFO info{first(0x21000030u), first(0x21000010u), first(0x20000050u), first(0x21100030u)};
    OnPrintJobReport(instance.c_str(), eventTypeId, &info);
}

// ---- Defaults -------------------------------------------------------------------

int VDicomPrintSCU::GetDefaultImageBoxParameters(tagIMAGEBOXPARAMETERS *p, uint32_t size) {
    // Prepares a structure that UpdateImageBox accepts: the size it checks is filled in, and all
    // text pointers are null. The size is compared before anything is written, so a mismatch
    // leaves the structure untouched.
    if (!p) return DICOM_RESULT_NULL_STRUCT;
    if (size != DICOM_IMAGEBOXPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    std::memset(p, 0, sizeof *p);
    p->uStructSize = DICOM_IMAGEBOXPARAMETERS_SIZE;
    // The lowest position UpdateImageBox takes; the zero left by memset would be refused.
    p->nImagePosition = 1;
    p->nMinDensity = p->nMaxDensity = -1;
    p->dRequestedImageSize = -1.0;
    return 0;
}

int VDicomPrintSCU::GetDefaultOverlayBoxParameters(tagOVERLAYBOXPARAMETERS *p, uint32_t size) {
    if (!p) return DICOM_RESULT_NULL_STRUCT;
    if (size != DICOM_OVERLAYBOXPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    std::memset(p, 0, sizeof *p);
    p->uStructSize = DICOM_OVERLAYBOXPARAMETERS_SIZE;
    // The origin starts at row 1, column 1, and AddOrigin sends it exactly as it stands here.
    p->nOverlayOriginRow = p->nOverlayOriginColumn = 1;
    // Zero would count as a real factor in AddOverlayAttributes; a negative one keeps the
    // magnification pair out of the request.
    p->nOverlayMagnificationFactor = -1;
    return 0;
}

// For callers of CreatePullPrintRequest, which checks the size set here. The texts start as null
// pointers.
int VDicomPrintSCU::GetDefaultPullPrintRequestParameters(tagPULLPRINTREQUESTPARAMETERS *p, uint32_t size) {
    if (!p) return DICOM_RESULT_NULL_STRUCT;
    if (size != DICOM_PULLPRINTREQUESTPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    std::memset(p, 0, sizeof *p);
    p->uStructSize = DICOM_PULLPRINTREQUESTPARAMETERS_SIZE;
    // The four numbers start at -1 instead of the zero from memset, so an untouched field can be
    // told from a chosen 0.
    p->nNumberOfCopies = p->nMemoryAllocation = p->nIllumination = p->nReflectedAmbientLight = -1;
    return 0;
}

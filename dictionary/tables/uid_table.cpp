// The library-wide UID dictionary: well-known UIDs of the DICOM standard
// (PS3.6 Annex A) with their kinds, and a few that older equipment uses.
// The names, their spelling and the order are the ones applications of this
// library have always seen; do not correct them.
#include "dictionary/tables/uid_table.h"

namespace vdicom::detail {
namespace {

// Supplies the constant rows from which the UID dictionary gets its default entries, each joining
// a UID string, a display name and one kind value. The short constants below feed the third field
// of the rows, and the header publishes the finished array together with its fixed length, so a
// consumer can index it without a terminator row. Everything here is a constant expression or a
// string literal: the table is ready before dynamic initialisation starts, and its pointers stay
// valid for the whole run. The rows are not sorted by UID, so a lookup cannot use binary search
// directly on this array.
constexpr int kOther = DICOM_UID_OTHER;
// Used by rows 2 to 5, the transfer syntaxes that leave pixel data in native form, without
// encapsulated fragments. The deflated syntax in row 4 belongs here too: its deflate step covers
// the encoded data set as a byte stream and is not an image codec. Code that wants every transfer
// syntax in the table has to accept this kind and the compressed one below; testing for this value
// alone would miss, for example, JPEG Baseline in row 6.
constexpr int kTransfer = DICOM_UID_TRANSFER_SYNTAX;
// Marks the transfer syntaxes whose pixel data is encapsulated as compressed fragments: the JPEG
// family, RLE and JPEG 2000 in rows 6 to 26, and JPEG-LS in rows 150 and 151. The two ranges lie
// far apart, so select these rows by this value and not by a span of positions. The kind says
// nothing about loss: row 25 is lossless only, while row 6 is a lossy process, and both carry the
// same value. It does not tell retired processes apart either; that shows only in the name text.
constexpr int kCompressed = DICOM_UID_COMPRESSED_TRANSFER_SYNTAX;
// The kind of the great majority of rows, and a broad one: it covers storage classes such as CT in
// row 74, but also services that store no object, such as Verification in row 1, the print classes
// from row 47 on and the query and retrieve models from row 115 on. A test for this value
// therefore does not answer whether a UID names a storable image. Retired classes share it as
// well, for example rows 75 and 76, where the retired ultrasound multi-frame class and its
// successor differ in UID and name but not in kind.
constexpr int kSopClass = DICOM_UID_SOP_CLASS;
// Kept apart from the plain SOP classes because a meta SOP class stands for a set of them that is
// negotiated under one UID. Row 52, Basic Grayscale Print Management, for instance, stands for the
// film session, film box, grayscale image box and printer classes in rows 47, 48, 49 and 56. Such
// a UID belongs in negotiation; the individual operations then name the member class. Code that
// filters on the plain SOP class kind skips these rows, so a list of everything that can be
// proposed needs both values.
constexpr int kMetaSopClass = DICOM_UID_META_SOP_CLASS;
// For fixed SOP instance UIDs assigned by the standard, in contrast to the instance UIDs that
// equipment generates for each object. They serve as the target of services with a single known
// instance, so they identify an object and not a class. The numbering gives no rule for pairing
// the two: the storage commitment instance in row 30 is its class UID from row 29 plus a final
// component 1, whereas the printer instance in row 58 ends in 17 and its class in row 56 ends in
// 16. Treat each pair as data and do not compute one UID from the other.
constexpr int kInstance = DICOM_UID_SOP_INSTANCE;
// Used by row 34 alone, the DICOM application context name. This UID is sent once in an
// association request, beside the presentation contexts and not inside them, so it is neither an
// abstract syntax nor a transfer syntax, and its own kind keeps it out of selections of either.
// The number after each row below counts from 1 while the array counts from 0, so this row is
// kDefaultUIDs[33]. When rows are added, the count in the header has to grow with them: too small
// a count does not compile, but too large a one compiles and leaves trailing rows with null uid
// and name.
constexpr int kContext = DICOM_UID_APPLICATION_CONTEXT;

}  // namespace

// Position in the table after each row (1 is the first).
const DefaultUIDRow kDefaultUIDs[kDefaultUIDCount] = {
    {"1.2.840.10008.1.1", "Verification Class", kSopClass},  // 1
    {"1.2.840.10008.1.2", "Implicit VR - Little Endian", kTransfer},  // 2
    {"1.2.840.10008.1.2.1", "Explicit VR - Little Endian", kTransfer},  // 3
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian", kTransfer},  // 4
    {"1.2.840.10008.1.2.2", "Explicit VR - Big Endian", kTransfer},  // 5
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)", kCompressed},  // 6
    {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)", kCompressed},  // 7
    {"1.2.840.10008.1.2.4.52", "JPEG Extended (Process 3 & 5)(Retired)", kCompressed},  // 8
    {"1.2.840.10008.1.2.4.53", "JPEG Spectral Selection, Non-Hierarchical (Process 6 & 8)(Retired)", kCompressed},  // 9
    {"1.2.840.10008.1.2.4.54", "JPEG Spectral Selection, Non-Hierarchical (Process 7 & 9)(Retired)", kCompressed},  // 10
    {"1.2.840.10008.1.2.4.55", "JPEG Full Progression, Non-Hierarchical (Process 10 & 12)(Retired)", kCompressed},  // 11
    {"1.2.840.10008.1.2.4.56", "JPEG Full Progression, Non-Hierarchical (Process 11 & 13)(Retired)", kCompressed},  // 12
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)", kCompressed},  // 13
    {"1.2.840.10008.1.2.4.58", "JPEG Lossless, Non-Hierarchical (Process 15)(Retired)", kCompressed},  // 14
    {"1.2.840.10008.1.2.4.59", "JPEG Extended, Hierarchical (Process 16 & 18)(Retired)", kCompressed},  // 15
    {"1.2.840.10008.1.2.4.60", "JPEG Extended, Hierarchical (Process 17 & 19)(Retired)", kCompressed},  // 16
    {"1.2.840.10008.1.2.4.61", "JPEG Spectral Selection, Hierarchical (Process 20 & 22)(Retired)", kCompressed},  // 17
    {"1.2.840.10008.1.2.4.62", "JPEG Spectral Selection, Hierarchical (Process 21 & 23)(Retired)", kCompressed},  // 18
    {"1.2.840.10008.1.2.4.63", "JPEG Full Progression, Hierarchical (Process 24 & 26)(Retired)", kCompressed},  // 19
    {"1.2.840.10008.1.2.4.64", "JPEG Full Progression, Hierarchical (Process 25 & 27)(Retired)", kCompressed},  // 20
    {"1.2.840.10008.1.2.4.65", "JPEG Lossless, Hierarchical (Process 28)(Retired)", kCompressed},  // 21
    {"1.2.840.10008.1.2.4.66", "JPEG Lossless, Hierarchical (Process 29)(Retired)", kCompressed},  // 22
    {"1.2.840.10008.1.2.4.70", "JPEG Lossless, Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1])", kCompressed},  // 23
    {"1.2.840.10008.1.2.5", "RLE Lossless", kCompressed},  // 24
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 Image Compression (Lossless Only)", kCompressed},  // 25
    {"1.2.840.10008.1.2.4.91", "JPEG 2000 Image Compression", kCompressed},  // 26
    {"1.2.840.10008.1.3.10", "Media Storage Directory Storage", kSopClass},  // 27
    {"1.2.840.10008.1.9", "Basic Study Content Notification Class", kSopClass},  // 28
    {"1.2.840.10008.1.20.1", "Storage Commitment Push Model Class", kSopClass},  // 29
    {"1.2.840.10008.1.20.1.1", "Storage Commitment Push Model Instance", kInstance},  // 30
    {"1.2.840.10008.1.20.2", "Storage Commitment Pull Model Class(Retired)", kSopClass},  // 31
    {"1.2.840.10008.1.20.2.1", "Storage Commitment Pull Model Instance(Retired)", kInstance},  // 32
    {"1.2.840.10008.2.16.4", "DICOM Controlled Terminology", kOther},  // 33
    {"1.2.840.10008.3.1.1.1", "Application Context Name", kContext},  // 34
    {"1.2.840.10008.3.1.2.1.1", "Detached Patient Management Class", kSopClass},  // 35
    {"1.2.840.10008.3.1.2.1.4", "Detached Patient Management Meta Class", kMetaSopClass},  // 36
    {"1.2.840.10008.3.1.2.2.1", "Detached Visit Management Class", kSopClass},  // 37
    {"1.2.840.10008.3.1.2.3.1", "Detached Study Management Class", kSopClass},  // 38
    {"1.2.840.10008.3.1.2.3.2", "Study Component Management Class", kSopClass},  // 39
    {"1.2.840.10008.3.1.2.3.3", "Modality Performed Procedure Step Class", kSopClass},  // 40
    {"1.2.840.10008.3.1.2.3.4", "Modality Performed Procedure Step Retrieve Class", kSopClass},  // 41
    {"1.2.840.10008.3.1.2.3.5", "Modality Performed Procedure Step Notification Class", kSopClass},  // 42
    {"1.2.840.10008.3.1.2.5.1", "Detached Results Management Class", kSopClass},  // 43
    {"1.2.840.10008.3.1.2.5.4", "Detached Results Management Meta Class", kMetaSopClass},  // 44
    {"1.2.840.10008.3.1.2.5.5", "Detached Study Management Meta Class", kMetaSopClass},  // 45
    {"1.2.840.10008.3.1.2.6.1", "Detached Interpretation Management Class", kSopClass},  // 46
    {"1.2.840.10008.5.1.1.1", "Basic Film Session Class", kSopClass},  // 47
    {"1.2.840.10008.5.1.1.2", "Basic Film Box Class", kSopClass},  // 48
    {"1.2.840.10008.5.1.1.4", "Basic Grayscale Image Box Class", kSopClass},  // 49
    {"1.2.840.10008.5.1.1.4.1", "Basic Color Image Box Class", kSopClass},  // 50
    {"1.2.840.10008.5.1.1.4.2", "Referenced Image Box Class (Retired)", kSopClass},  // 51
    {"1.2.840.10008.5.1.1.9", "Basic Grayscale Print Management Meta Class", kMetaSopClass},  // 52
    {"1.2.840.10008.5.1.1.9.1", "Referenced Grayscale Print Management Meta Class (Retired)", kMetaSopClass},  // 53
    {"1.2.840.10008.5.1.1.14", "Print Job Class", kSopClass},  // 54
    {"1.2.840.10008.5.1.1.15", "Basic Annotation Box Class", kSopClass},  // 55
    {"1.2.840.10008.5.1.1.16", "Printer Class", kSopClass},  // 56
    {"1.2.840.10008.5.1.1.16.376", "Printer Configuration Retrieval Class", kSopClass},  // 57
    {"1.2.840.10008.5.1.1.17", "Printer Instance", kInstance},  // 58
    {"1.2.840.10008.5.1.1.17.376", "Printer Configuration Retrieval Instance", kInstance},  // 59
    {"1.2.840.10008.5.1.1.18", "Basic Color Print Management Meta Class", kMetaSopClass},  // 60
    {"1.2.840.10008.5.1.1.18.1", "Referenced Color Print Management Meta Class (Retired)", kMetaSopClass},  // 61
    {"1.2.840.10008.5.1.1.22", "VOI LUT Box Class (Retired)", kSopClass},  // 62
    {"1.2.840.10008.5.1.1.23", "Presentation LUT Class", kSopClass},  // 63
    {"1.2.840.10008.5.1.1.24", "Image Overlay Box Class (Retired)", kSopClass},  // 64
    {"1.2.840.10008.5.1.1.24.1", "Basic Print Image Overlay Box Class", kSopClass},  // 65
    {"1.2.840.10008.5.1.1.25", "Print Queue Management Instance", kInstance},  // 66
    {"1.2.840.10008.5.1.1.26", "Print Queue Management Class", kSopClass},  // 67
    {"1.2.840.10008.5.1.1.27", "Stored Print Storage Class", kSopClass},  // 68
    {"1.2.840.10008.5.1.1.29", "Hardcopy Grayscale Image Storage Class", kSopClass},  // 69
    {"1.2.840.10008.5.1.1.30", "Hardcopy Color Image Storage Class", kSopClass},  // 70
    {"1.2.840.10008.5.1.1.31", "Pull Print Request Class", kSopClass},  // 71
    {"1.2.840.10008.5.1.1.32", "Pull Stored Print Management Meta Class", kMetaSopClass},  // 72
    {"1.2.840.10008.5.1.4.1.1.1", "Computed Radiography Image Storage", kSopClass},  // 73
    {"1.2.840.10008.5.1.4.1.1.2", "Computed Tomography Image Storage", kSopClass},  // 74
    {"1.2.840.10008.5.1.4.1.1.3", "Ultrasound Multi-frame Image Storage (Retired)", kSopClass},  // 75
    {"1.2.840.10008.5.1.4.1.1.3.1", "Ultrasound Multi-frame Image Storage", kSopClass},  // 76
    {"1.2.840.10008.5.1.4.1.1.4", "Magnetic Resonance Image Storage", kSopClass},  // 77
    {"1.2.840.10008.5.1.4.1.1.4.1", "Enhanced MR Image Storage", kSopClass},  // 78
    {"1.2.840.10008.5.1.4.1.1.4.2", "MR Spectroscopy Storage", kSopClass},  // 79
    {"1.2.840.10008.5.1.4.1.1.5", "Nuclear Medicine Image Storage (Retired)", kSopClass},  // 80
    {"1.2.840.10008.5.1.4.1.1.6", "Ultrasound Image Storage (Retired)", kSopClass},  // 81
    {"1.2.840.10008.5.1.4.1.1.6.1", "Ultrasound Image Storage", kSopClass},  // 82
    {"1.2.840.10008.5.1.4.1.1.7", "Secondary Capture Image Storage", kSopClass},  // 83
    {"1.2.840.10008.5.1.4.1.1.7.1", "Multi-frame Single Bit Secondary Capture Image Storage", kSopClass},  // 84
    {"1.2.840.10008.5.1.4.1.1.7.2", "Multi-frame Grayscale Byte Secondary Capture Image Storage", kSopClass},  // 85
    {"1.2.840.10008.5.1.4.1.1.7.3", "Multi-frame Grayscale Word Secondary Capture Image Storage", kSopClass},  // 86
    {"1.2.840.10008.5.1.4.1.1.7.4", "Multi-frame True Color Secondary Capture Image Storage", kSopClass},  // 87
    {"1.2.840.10008.5.1.4.1.1.8", "Standalone Overlay Storage", kSopClass},  // 88
    {"1.2.840.10008.5.1.4.1.1.9", "Standalone Curve Storage", kSopClass},  // 89
    {"1.2.840.10008.5.1.4.1.1.10", "Standalone Modality LUT Storage", kSopClass},  // 90
    {"1.2.840.10008.5.1.4.1.1.11", "Standalone VOI LUT Storage", kSopClass},  // 91
    {"1.2.840.10008.5.1.4.1.1.12.1", "X-Ray Angiographic Image Storage", kSopClass},  // 92
    {"1.2.840.10008.5.1.4.1.1.12.2", "X-Ray Radiofluoroscopic Image Storage", kSopClass},  // 93
    {"1.2.840.10008.5.1.4.1.1.12.3", "X-Ray Angiographic Bi-Plane Image Storage (Retired)", kSopClass},  // 94
    {"1.2.840.10008.5.1.4.1.1.20", "Nuclear Medicine Image Storage", kSopClass},  // 95
    {"1.2.840.10008.5.1.4.1.1.66", "Raw Data Storage", kSopClass},  // 96
    {"1.2.840.10008.5.1.4.1.1.77.1.5.1", "Ophthalmic 8 bit Photography Image Storage", kSopClass},  // 97
    {"1.2.840.10008.5.1.4.1.1.77.1.5.2", "Ophthalmic 16 bit Photography Image Storage", kSopClass},  // 98
    {"1.2.840.10008.5.1.4.1.1.77.1.5.3", "Stereometric Relationship Storage", kSopClass},  // 99
    {"1.2.840.10008.5.1.4.1.1.128", "Positron Emission Tomography Image Storage", kSopClass},  // 100
    {"1.2.840.10008.5.1.4.1.1.129", "Standalone Positron Emission Tomography Curve Storage", kSopClass},  // 101
    {"1.2.840.10008.5.1.4.1.1.481.1", "Radiotherapy Image Storage", kSopClass},  // 102
    {"1.2.840.10008.5.1.4.1.1.481.2", "Radiotherapy Dose Storage", kSopClass},  // 103
    {"1.2.840.10008.5.1.4.1.1.481.3", "Radiotherapy Structure Set Storage", kSopClass},  // 104
    {"1.2.840.10008.5.1.4.1.1.481.4", "Radiotherapy Beams Treatment Record Storage Class", kSopClass},  // 105
    {"1.2.840.10008.5.1.4.1.1.481.5", "Radiotherapy Plan Storage", kSopClass},  // 106
    {"1.2.840.10008.5.1.4.1.1.481.6", "Radiotherapy Brachy Treatment Record Storage Class", kSopClass},  // 107
    {"1.2.840.10008.5.1.4.1.1.481.7", "Radiotherapy Treatment Summary Record Storage Class", kSopClass},  // 108
    {"1.2.840.10008.5.1.4.1.1.1.1", "Digital X-Ray Image Storage - For Presentation", kSopClass},  // 109
    {"1.2.840.10008.5.1.4.1.1.1.1.1", "Digital X-Ray Image Storage - For Processing", kSopClass},  // 110
    {"1.2.840.10008.5.1.4.1.1.1.2", "Digital Mammography X-Ray Image Storage - For Presentation", kSopClass},  // 111
    {"1.2.840.10008.5.1.4.1.1.1.2.1", "Digital Mammography X-Ray Image Storage - For Processing", kSopClass},  // 112
    {"1.2.840.10008.5.1.4.1.1.1.3", "Digital Intra-oral X-Ray Image Storage - For Presentation", kSopClass},  // 113
    {"1.2.840.10008.5.1.4.1.1.1.3.1", "Digital Intra-oral X-Ray Image Storage - For Processing", kSopClass},  // 114
    {"1.2.840.10008.5.1.4.1.2.1.1", "Patient Root Query/Retrieve Information Model - FIND", kSopClass},  // 115
    {"1.2.840.10008.5.1.4.1.2.1.2", "Patient Root Query/Retrieve Information Model - MOVE", kSopClass},  // 116
    {"1.2.840.10008.5.1.4.1.2.1.3", "Patient Root Query/Retrieve Information Model - GET", kSopClass},  // 117
    {"1.2.840.10008.5.1.4.1.2.2.1", "Study Root Query/Retrieve Information Model - FIND", kSopClass},  // 118
    {"1.2.840.10008.5.1.4.1.2.2.2", "Study Root Query/Retrieve Information Model - MOVE", kSopClass},  // 119
    {"1.2.840.10008.5.1.4.1.2.2.3", "Study Root Query/Retrieve Information Model - GET", kSopClass},  // 120
    {"1.2.840.10008.5.1.4.1.2.3.1", "Patient/Study Only Query/Retrieve Information Model - FIND", kSopClass},  // 121
    {"1.2.840.10008.5.1.4.1.2.3.2", "Patient/Study Only Query/Retrieve Information Model - MOVE", kSopClass},  // 122
    {"1.2.840.10008.5.1.4.1.2.3.3", "Patient/Study Only Query/Retrieve Information Model - GET", kSopClass},  // 123
    {"1.2.840.10008.5.1.4.31", "Modality Worklist Information Model - FIND", kSopClass},  // 124
    {"1.2.840.10008.5.1.4.32", "General Purpose Worklist Management Meta SOP Class", kMetaSopClass},  // 125
    {"1.2.840.10008.5.1.4.32.1", "General Purpose Worklist Information Model - FIND", kSopClass},  // 126
    {"1.2.840.10008.5.1.4.32.2", "General Purpose Scheduled Procedure Step SOP Class", kSopClass},  // 127
    {"1.2.840.10008.5.1.4.32.3", "General Purpose Performed Procedure Step SOP Class", kSopClass},  // 128
    {"1.2.840.10008.5.1.4.1.1.77.1", "Visible Light Image Storage (Retired)", kSopClass},  // 129
    {"1.2.840.10008.5.1.4.1.1.77.2", "Visible Light Multiframe Image Storage (Retired)", kSopClass},  // 130
    {"1.2.840.10008.5.1.4.1.1.77.1.1", "Visible Light Endoscopic Image Storage Class", kSopClass},  // 131
    {"1.2.840.10008.5.1.4.1.1.77.1.2", "Visible Light Microscopic Image Storage Class", kSopClass},  // 132
    {"1.2.840.10008.5.1.4.1.1.77.1.3", "Visible Light Slide-Coordinates Microscopic Image Storage Class", kSopClass},  // 133
    {"1.2.840.10008.5.1.4.1.1.77.1.4", "Visible Light Photographic Image Storage Class", kSopClass},  // 134
    {"1.2.840.10008.1.20", "Papyrus 3 Implicit VR Little Endian", kOther},  // 135
    {"1.2.840.10008.5.1.4.1.1.9.1", "Waveform Storage", kOther},  // 136
    {"1.2.840.10008.5.1.4.1.1.9.1.1", "12-lead ECG Waveform Storage", kSopClass},  // 137
    {"1.2.840.10008.5.1.4.1.1.9.1.2", "General ECG Waveform Storage", kSopClass},  // 138
    {"1.2.840.113619.4.2", "GE Private Dicom Magnetic Resonance Image Information Object", kOther},  // 139
    {"1.2.840.113619.4.3", "GE Private Dicom Computed Tomography Image Information Object", kOther},  // 140
    {"1.2.840.113619.4.4", "GE Private Dicom Display Imagermation Info Object", kOther},  // 141
    {"1.2.840.113619.4.10", "GE Private ARM Migration", kOther},  // 142
    {"1.2.840.113619.7.2", "GE Private ARM Migration Instance", kOther},  // 143
    {"1.2.840.10008.5.1.4.1.1.88.11", "Basic Text Structured Reporting", kSopClass},  // 144
    {"1.2.840.10008.5.1.4.1.1.88.22", "Enhanced Structured Reporting", kSopClass},  // 145
    {"1.2.840.10008.5.1.4.1.1.88.33", "Comprehensive Structured Reporting", kSopClass},  // 146
    {"1.2.840.10008.5.1.4.1.1.88.50", "Mammography CAD SR", kSopClass},  // 147
    {"1.2.840.10008.5.1.4.1.1.88.59", "Key Object Selection Document", kSopClass},  // 148
    {"1.2.840.10008.5.1.4.1.1.88.65", "Chest CAD SR", kSopClass},  // 149
    {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless Image Compression Transfer Syntax", kCompressed},  // 150
    {"1.2.840.10008.1.2.4.81", "JPEG-LS Lossy (Near-Lossless) Image Compression Transfer Syntax", kCompressed},  // 151
    {"1.2.840.10008.5.1.4.1.1.9.1.3", "Ambulatory ECG Waveform Storage", kSopClass},  // 152
    {"1.2.840.10008.5.1.4.1.1.9.2.1", "Hemodynamic Waveform Storage", kSopClass},  // 153
    {"1.2.840.10008.5.1.4.1.1.9.3.1", "Cardiac Electrophysiology Waveform Storage", kSopClass},  // 154
    {"1.2.840.10008.5.1.4.1.1.9.4.1", "Basic Voice Audio Waveform Storage", kSopClass},  // 155
    {"1.2.840.10008.5.1.4.1.1.11.1", "Grayscale Softcopy Presentation State Storage", kSopClass},  // 156
};

}  // namespace vdicom::detail

#!/usr/bin/python3
"""Generates the default context group table (dictionary/tables/cid_table.cpp
and cid_table.h) and the count comparison tools/gen/cid_counts.txt.

Regenerate from the repository root with Debian's interpreter, which sees the
python3-pydicom package:

    /usr/bin/python3 tools/gen/gen_cid_table.py

Options: --out-dir DIR writes the three files under DIR (same relative
paths) instead of the repository, --pydicom DIR reads another copy of the
package, --quiet drops the per-group report on stdout.

Sources:
- GROUPS below: the 197 groups of the table in their fixed order (3001 comes
  before 3000), with identifier number, name, extensible flag, version date,
  the number of own concepts the table is meant to hold, and the identifiers
  of the groups each one includes. Names are Windows-1252 text.
- The coded concepts of each group: the context group data that pydicom
  ships (sr/_cid_dict.py and sr/_concepts_dict.py, taken from a current
  edition of PS3.16), read as data. Included groups are flattened into the
  including group by pydicom; the concepts of every (transitively) included
  group are taken out again, so a group keeps only its own concepts.
- SNOMED CT codes are written back as the SNOMED RT / SNOMED 3 codes of the
  table's time through pydicom's sr/_snomed_dict.py mapping.
- cid_curated.json beside this script: hand curation of the groups whose
  content in the current edition differs from the table's own.

Only the coding schemes the table knows are kept (SNM3, SRT, DCM, SCPECG,
BARI, UCUM, LN, BI); concepts of later schemes (FMA, UMLS, NCIt, RadLex, ...)
and SNOMED CT concepts without an older code came after the table's editions
and are left out. No group is ever padded to reach its count.
"""

import argparse
import json
import os
import re
import runpy
import sys

GROUPS = [
    # (number, name, extensible, (year, month, day), own concepts, includes)
    (2, 'Anatomic Modifier', True, (2002, 9, 4), 45, []),
    (4, 'Anatomic Region', True, (2002, 9, 4), 130, []),
    (5, 'Transducer Approach', True, (2004, 3, 22), 36, []),
    (6, 'Transducer Orientation', True, (2004, 3, 22), 12, []),
    (7, 'Ultrasound Beam Path', True, (2002, 9, 4), 14, []),
    (8, 'Angiographic Interventional Devices', True, (2002, 9, 4), 16, []),
    (9, 'Image Guided Therapeutic Procedures', True, (2002, 9, 4), 32, []),
    (10, 'Interventional Drug', True, (2002, 9, 4), 42, []),
    (11, 'Route of Administration', True, (2002, 9, 4), 18, []),
    (12, 'Radiographic Contrast Agent', True, (2002, 9, 4), 34, []),
    (18, 'Isotopes in Radiopharmaceuticals', True, (2002, 9, 4), 13, []),
    (19, 'Patient Orientation', True, (2002, 9, 4), 3, []),
    (20, 'Patient Orientation Modifier', True, (2002, 9, 4), 17, []),
    (21, 'Patient Gantry Relationship', True, (2004, 3, 22), 4, []),
    (23, 'Cranio-caudad Angulation', True, (2002, 9, 4), 2, []),
    (25, 'Radiopharmaceuticals', True, (2002, 9, 4), 95, []),
    (26, 'Nuclear Medicine Projections', True, (2004, 3, 22), 22, []),
    (29, 'Acquisition Modality', True, (2004, 9, 21), 23, []),
    (30, 'DICOM Devices', True, (2003, 1, 8), 10, [29]),
    (42, 'Numeric Value Qualifier', True, (0, 0, 0), 12, []),
    (82, 'Units of Measurement', True, (0, 0, 0), 0, []),
    (244, 'Laterality', False, (2003, 1, 8), 4, []),
    (3001, 'ECG Leads', True, (2002, 9, 4), 86, []),
    (3000, 'Audio Channel Source', True, (2004, 3, 26), 6, []),
    (3003, 'Hemodynamic Waveform Sources', True, (2002, 9, 4), 25, []),
    (3010, 'Cardiovascular Anatomic Locations', True, (2002, 9, 4), 131, []),
    (3011, 'Electrophysiology Anatomic Locations', True, (2002, 9, 4), 41, []),
    (3014, 'Coronary Artery Segments', True, (2002, 9, 4), 39, []),
    (3015, 'Coronary Arteries', False, (2003, 1, 8), 3, [3014]),
    (3019, 'Cardiovascular Anatomic Location Modifiers', True, (2002, 9, 4), 16, []),
    (3082, 'Cardiology Units of Measurement', True, (2002, 9, 4), 33, []),
    (3090, 'Time Synchronization Channel Types', True, (2002, 9, 4), 5, []),
    (3101, 'NM Procedural State Values', True, (2004, 1, 12), 5, []),
    (3240, 'Electrophysiology Measurement Functions and Techniques', True, (2002, 9, 4), 8, []),
    (3241, 'Hemodynamic Measurement Techniques', True, (2002, 9, 4), 15, []),
    (3250, 'Catheterization Procedure Phase', True, (2002, 9, 4), 14, []),
    (3254, 'Electrophysiology Procedure Phase', True, (2002, 9, 4), 9, []),
    (3261, 'Stress Protocols', True, (2002, 9, 4), 8, []),
    (3262, 'ECG Patient State Values', True, (2002, 9, 4), 5, []),
    (3263, 'Electrode Placement Values', True, (2002, 9, 4), 7, []),
    (3264, 'XYZ Electrode Placement Values', True, (2002, 9, 4), 7, []),
    (3271, 'Hemodynamic Physiological Challenges', True, (2002, 9, 4), 12, []),
    (3335, 'ECG Annotations', True, (2002, 9, 4), 21, []),
    (3337, 'Hemodynamic Annotations', True, (2002, 9, 4), 28, []),
    (3339, 'Electrophysiology Annotations', True, (2002, 9, 4), 16, []),
    (4009, 'DX Anatomy Images', True, (2002, 9, 4), 73, []),
    (4010, 'DX View', True, (2004, 3, 22), 38, []),
    (4011, 'DX View Modifier', True, (2004, 3, 22), 7, []),
    (4012, 'Projection Eponymous Name', True, (2004, 3, 22), 86, []),
    (4013, 'Anatomic Region for Mammography', False, (2002, 9, 4), 1, []),
    (4014, 'View for Mammography', False, (2004, 3, 22), 10, []),
    (4015, 'View Modifier for Mammography', False, (2002, 9, 4), 8, []),
    (4016, 'Anatomic Region for Intra-oral Radiography', False, (2002, 9, 4), 3, []),
    (4017, 'Anatomic Region Modifier for Intra-oral Radiography', False, (2002, 9, 4), 9, []),
    (4018, 'Primary Anatomic Structure for Intra-oral Radiography (Permanent Dentition - Designation of Teeth)', False, (2002, 9, 4), 32, []),
    (4019, 'Primary Anatomic Structure for Intra-oral Radiography (Deciduous Dentition - Designation of Teeth)', False, (2002, 9, 4), 20, []),
    (4020, 'PET Radionuclide', True, (2002, 9, 4), 6, []),
    (4021, 'PET Radiopharmaceutical', True, (2002, 9, 4), 20, []),
    (4030, 'MR Spectroscopy Metabolites', True, (2004, 3, 22), 0, [4031]),
    (4031, 'MR Proton Spectroscopy Metabolites', True, (2004, 3, 22), 12, []),
    (4200, 'Ophthalmic Imaging Agent', True, (2004, 9, 21), 5, []),
    (4201, 'Patient Eye Movement Command', True, (2004, 9, 21), 10, []),
    (4202, 'Ophthalmic Photography Acquisition Device', True, (2004, 9, 21), 10, []),
    (4203, 'Ophthalmic Photography Illumination', True, (2004, 9, 21), 7, []),
    (4204, 'Ophthalmic Filter', True, (2004, 9, 21), 8, []),
    (4205, 'Ophthalmic Lens', True, (2004, 9, 21), 8, []),
    (4206, 'Ophthalmic Channel Description', True, (2004, 9, 21), 7, []),
    (4207, 'Ophthalmic Image Position', True, (2004, 9, 21), 10, []),
    (4208, 'Mydriatic Agent', True, (2004, 9, 21), 5, []),
    (4209, 'Ophthalmic Anatomic Structure Imaged', True, (2004, 9, 21), 20, []),
    (5000, 'Languages', True, (2004, 1, 12), 0, []),
    (5001, 'Countries', True, (2004, 1, 12), 0, []),
    (6000, 'Overall Breast Composition', True, (2002, 9, 4), 0, [6001]),
    (6001, 'Overall Breast Composition from BI-RADS\xae', True, (2002, 9, 4), 4, []),
    (6002, 'Change Since Last Mammogram or Prior Surgery', True, (2002, 9, 4), 0, [6003]),
    (6003, 'Change Since Last Mammogram or Prior Surgery from BI-RADS\xae', True, (2002, 9, 4), 11, []),
    (6004, 'Mammography Characteristics of Shape', True, (2002, 9, 4), 0, [6005]),
    (6005, 'Characteristics of Shape from BI-RADS\xae', True, (2002, 9, 4), 4, []),
    (6006, 'Mammography Characteristics of Margin', True, (2002, 9, 4), 0, [6007]),
    (6007, 'Characteristics of Margin from BI-RADS\xae', True, (2002, 9, 4), 5, []),
    (6008, 'Density Modifier', True, (2002, 9, 4), 0, [6009]),
    (6009, 'Density Modifier from BI-RADS\xae', True, (2002, 9, 4), 4, []),
    (6010, 'Mammography Calcification Types', True, (2002, 9, 4), 0, [6011]),
    (6011, 'Calcification Types from BI-RADS\xae', True, (2002, 9, 4), 15, []),
    (6012, 'Calcification Distribution Modifier', True, (2002, 9, 4), 0, [6013]),
    (6013, 'Calcification Distribution Modifier from BI-RADS\xae', True, (2002, 9, 4), 5, []),
    (6014, 'Mammography Single Image Finding', True, (2002, 9, 4), 5, [6015]),
    (6015, 'Single Image Finding from BI-RADS\xae', True, (2002, 9, 4), 12, []),
    (6016, 'Mammography Composite Feature', True, (2002, 9, 4), 0, [6014, 6017]),
    (6017, 'Composite Feature from BI-RADS\xae', True, (2002, 9, 4), 3, []),
    (6018, 'Clockface Location or Region', True, (2002, 9, 4), 0, [6019]),
    (6019, 'Clockface Location or Region from BI-RADS\xae', True, (2002, 9, 4), 16, []),
    (6020, 'Quadrant Location', True, (2002, 9, 4), 0, [6021]),
    (6021, 'Quadrant Location from BI-RADS\xae', True, (2002, 9, 4), 4, []),
    (6022, 'Side', False, (2002, 9, 4), 0, [6023]),
    (6023, 'Side from BI-RADS\xae', False, (2002, 9, 4), 3, []),
    (6024, 'Depth', True, (2002, 9, 4), 0, [6025]),
    (6025, 'Depth from BI-RADS\xae', True, (2002, 9, 4), 3, []),
    (6026, 'Mammography Assessment', True, (2002, 9, 4), 0, [6027]),
    (6027, 'Assessment from BI-RADS\xae', True, (2002, 9, 4), 6, []),
    (6028, 'Mammography Recommended Follow-up', True, (2002, 9, 4), 0, [6029]),
    (6029, 'Recommended Follow-up from BI-RADS\xae', True, (2002, 9, 4), 17, []),
    (6030, 'Mammography Pathology Codes', True, (2002, 9, 4), 0, [6031, 6032, 6033]),
    (6031, 'Benign Pathology Codes from BI-RADS\xae', True, (2002, 9, 4), 78, []),
    (6032, 'High Risk Lesions Pathology Codes from BI-RADS\xae', True, (2002, 9, 4), 5, []),
    (6033, 'Malignant Pathology Codes from BI-RADS\xae', True, (2002, 9, 4), 67, []),
    (6034, 'Intended Use of CAD Output', False, (2002, 9, 4), 3, []),
    (6035, 'Composite Feature Relations', False, (2002, 9, 4), 3, []),
    (6036, 'Scope of Feature', False, (2002, 9, 4), 4, []),
    (6037, 'Mammography Quantitative Temporal Difference Type', True, (2002, 9, 4), 5, []),
    (6038, 'Mammography Qualitative Temporal Difference Type', True, (2002, 9, 4), 3, []),
    (6039, 'Nipple Characteristic', True, (2002, 9, 4), 2, []),
    (6040, 'Non-Lesion Object Type', True, (2002, 9, 4), 17, []),
    (6041, 'Mammography Image Quality Finding', True, (2002, 9, 4), 44, []),
    (6042, 'Status of Results', False, (2002, 9, 4), 4, []),
    (6043, 'Types of Mammography CAD Analysis', True, (2002, 9, 4), 9, []),
    (6044, 'Types of Image Quality Assessment', True, (2002, 9, 4), 3, []),
    (6045, 'Mammography Types of Quality Control Standard', True, (2002, 9, 4), 3, []),
    (6046, 'Units of Follow-up Interval', True, (2002, 9, 4), 4, []),
    (6047, 'CAD Processing and Findings Summary', False, (2002, 9, 4), 5, []),
    (6100, 'Chest Component Categories', True, (2003, 1, 8), 8, []),
    (6101, 'Chest Finding or Feature', True, (2003, 1, 8), 9, []),
    (6102, 'Chest Finding or Feature Modifier', True, (2003, 1, 8), 0, [6103, 6104, 6105, 6106, 6109, 6138]),
    (6103, 'Abnormal Lines Finding or Feature', True, (2003, 1, 8), 16, []),
    (6104, 'Abnormal Opacity Finding or Feature', True, (2003, 1, 8), 22, []),
    (6105, 'Abnormal Lucency Finding or Feature', True, (2003, 1, 8), 7, []),
    (6106, 'Abnormal Texture Finding or Feature', True, (2003, 1, 8), 9, []),
    (6107, 'Width Descriptor', True, (2003, 1, 8), 4, []),
    (6108, 'Chest Anatomic Structure Abnormal Distribution', True, (2003, 1, 8), 5, []),
    (6109, 'Radiographic Anatomy Finding or Feature', True, (2003, 1, 8), 3, [6110, 6111, 6112, 6113, 6114, 6116, 6117]),
    (6110, 'Lung Anatomy Finding or Feature', True, (2003, 1, 8), 4, []),
    (6111, 'Bronchovascular Anatomy Finding or Feature', True, (2003, 1, 8), 6, []),
    (6112, 'Pleura Anatomy Finding or Feature', True, (2003, 1, 8), 3, []),
    (6113, 'Mediastinum Anatomy Finding or Feature', True, (2003, 1, 8), 30, []),
    (6114, 'Osseous Anatomy Finding or Feature', True, (2003, 1, 8), 7, []),
    (6115, 'Osseous Anatomy Modifiers', True, (2003, 1, 8), 34, []),
    (6116, 'Muscular Anatomy', True, (2003, 1, 8), 27, []),
    (6117, 'Vascular Anatomy', True, (2003, 1, 8), 33, [3015]),
    (6118, 'Size Descriptor', True, (2003, 1, 8), 7, []),
    (6119, 'Chest Border Shape', True, (2003, 1, 8), 5, []),
    (6120, 'Chest Border Definition', True, (2003, 1, 8), 8, []),
    (6121, 'Chest Orientation Descriptor', True, (2003, 1, 8), 3, []),
    (6122, 'Chest Content Descriptor', True, (2003, 1, 8), 5, []),
    (6123, 'Chest Opacity Descriptor', True, (2003, 1, 8), 7, []),
    (6124, 'Location in Chest', True, (2003, 1, 8), 0, [6125, 6126, 6127]),
    (6125, 'General Chest Location', True, (2003, 1, 8), 4, []),
    (6126, 'Location in Lung', True, (2003, 1, 8), 7, []),
    (6127, 'Segment Location in Lung', True, (2003, 1, 8), 3, []),
    (6128, 'Chest Distribution Descriptor', True, (2003, 1, 8), 13, []),
    (6129, 'Chest Site Involvement', True, (2003, 1, 8), 10, []),
    (6130, 'Severity Descriptor', True, (2003, 1, 8), 7, []),
    (6131, 'Chest Texture Descriptor', True, (2003, 1, 8), 2, []),
    (6132, 'Chest Calcification Descriptor', True, (2003, 1, 8), 8, []),
    (6133, 'Chest Quantitative Temporal Difference Type', True, (2003, 1, 8), 2, []),
    (6134, 'Chest Qualitative Temporal Difference Type', True, (2003, 1, 8), 12, []),
    (6135, 'Chest Image Quality Finding', True, (2003, 1, 8), 14, []),
    (6136, 'Chest Types of Quality Control Standard', True, (2003, 1, 8), 6, []),
    (6137, 'Types of Chest CAD Analysis', True, (2003, 1, 8), 4, []),
    (6138, 'Chest Non-Lesion Object Type', True, (2003, 1, 8), 28, []),
    (6139, 'Non-Lesion Modifiers', True, (2003, 1, 8), 2, []),
    (6140, 'Calculation Methods', True, (2003, 1, 8), 5, []),
    (6141, 'Attenuation Coefficient Measurements', True, (2003, 1, 8), 6, []),
    (6142, 'Calculated Value', True, (2003, 1, 8), 4, []),
    (6143, 'Response Criteria', True, (2003, 1, 8), 0, [6144]),
    (6144, 'RECIST Response Criteria', True, (2003, 1, 8), 7, []),
    (6145, 'Baseline Category', True, (2003, 1, 8), 3, []),
    (7000, 'Diagnostic Imaging Report Document Titles', True, (2002, 9, 4), 15, []),
    (7001, 'Diagnostic Imaging Report Headings', True, (2002, 9, 4), 10, []),
    (7002, 'Diagnostic Imaging Report Elements', True, (2002, 9, 4), 8, []),
    (7003, 'Diagnostic Imaging Report Purposes of Reference', True, (2002, 9, 4), 2, []),
    (7004, 'Waveform Purposes of Reference', True, (2002, 9, 4), 4, []),
    (7005, 'Contributing Equipment Purposes of Reference', True, (2003, 1, 8), 3, []),
    (7010, 'Key Object Selection Document Title', True, (2002, 9, 4), 13, []),
    (7011, 'Rejected for Quality Reasons', True, (2002, 9, 4), 16, []),
    (7012, 'Best In Set', True, (2002, 9, 4), 4, []),
    (7201, 'Referenced Image Purposes of Reference', True, (2002, 9, 4), 7, []),
    (7202, 'Source Image Purposes of Reference', True, (2004, 9, 21), 4, []),
    (7203, 'Image Derivation', True, (2002, 9, 4), 32, []),
    (7210, 'Related Series Purposes Of Reference', True, (2003, 6, 19), 3, []),
    (7452, 'Organizational Roles', True, (2002, 9, 4), 13, []),
    (7453, 'Performing Roles', True, (2002, 9, 4), 8, []),
    (7454, 'Species', True, (2002, 9, 4), 1, []),
    (7455, 'Sex', False, (2003, 0, 0), 11, []),
    (7456, 'Units of Measure for Age', False, (2002, 9, 4), 6, []),
    (7460, 'Units of Linear Measurement', True, (2002, 9, 4), 3, []),
    (7461, 'Units of Area Measurement', True, (2002, 9, 4), 3, []),
    (7462, 'Units of Volume Measurement', True, (2002, 9, 4), 4, []),
    (7470, 'Linear Measurements', True, (2002, 9, 4), 15, []),
    (7471, 'Area Measurements', True, (2002, 9, 4), 2, []),
    (7472, 'Volume Measurements', True, (2002, 9, 4), 8, []),
    (9231, 'General Purpose Workitem Definition', True, (2002, 9, 4), 9, []),
    (9232, 'Non-DICOM Output Types', True, (2002, 9, 4), 3, []),
    (9300, 'Procedure Discontinuation Reasons', True, (2002, 9, 4), 16, []),
    (12001, 'Ultrasound Protocol Types', True, (2002, 9, 4), 34, []),
    (12002, 'Ultrasound Protocol Stage Types', True, (2002, 9, 4), 40, []),
    (12140, 'Pelvic Vasculature Anatomical Location', True, (2004, 3, 22), 9, []),
    (12141, 'Fetal Vasculature Anatomical Location', True, (2004, 3, 22), 5, []),
]

# Coding scheme of the package -> (designator, version) in the table. SNOMED CT
# concepts use the SNOMED code of the table's time; the 2002 groups name that
# scheme "SNM3", later ones "SRT" (PS3.16 switched designators in 2003).
SCHEME_MAP = {
    'DCM': ('DCM', None),
    'UCUM': ('UCUM', '1.4'),
    'LN': ('LN', None),
    'BARI': ('BARI', '1992'),
}
KNOWN_DESIGNATORS = {'SNM3', 'SRT', 'DCM', 'SCPECG', 'BARI', 'UCUM', 'LN', 'BI'}

# Characters of the package's texts outside Windows-1252.
TRANSLITERATE = {'\u2212': '-', '\u2013': '-', '\u2014': '-', '\u2018': "'", '\u2019': "'",
                 '\u201c': '"', '\u201d': '"', '\u00a0': ' '}

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def code_key(text):
    """Numeric codes ("112171", "2:10", "5.6.3-9-73") in number order, the
    others (SNOMED "G-A15A") as text."""
    if re.fullmatch(r'[0-9.:-]+', text):
        return (0, [int(part) for part in re.split(r'[.:-]', text) if part], '')
    return (1, [], text.upper())


def single_byte(text):
    text = ''.join(TRANSLITERATE.get(ch, ch) for ch in text).strip(' ')
    try:
        text.encode('cp1252')
    except UnicodeEncodeError:
        sys.exit('gen_cid_table: no single-byte form for %r' % text)
    if not text:
        sys.exit('gen_cid_table: empty text')
    return text


class Package:
    """The context group data of one copy of pydicom, read as data."""

    def __init__(self, directory):
        sr = os.path.join(directory, 'sr')
        self.cids = runpy.run_path(os.path.join(sr, '_cid_dict.py'))['cid_concepts']
        self.concepts = runpy.run_path(os.path.join(sr, '_concepts_dict.py'))['concepts']
        self.snomed = runpy.run_path(os.path.join(sr, '_snomed_dict.py'))['mapping']['SCT']
        with open(os.path.join(directory, '_version.py'), encoding='utf-8') as f:
            text = f.read()
        self.version = re.search(r"__version__[^=]*=\s*'([^']+)'", text).group(1)

    def raw(self, cid):
        """(scheme, code, meaning) of a group, flattened as the package keeps it."""
        out, seen = [], set()
        for scheme, keywords in self.cids.get(cid, {}).items():
            for keyword in keywords:
                for code, (meaning, cids) in self.concepts[scheme][keyword].items():
                    if cid in cids and (scheme, code) not in seen:
                        seen.add((scheme, code))
                        out.append((scheme, code, meaning))
        return out


def included_closure(cid, includes, seen=None):
    seen = set() if seen is None else seen
    for child in includes.get(cid, []):
        if child not in seen:
            seen.add(child)
            included_closure(child, includes, seen)
    return seen


def count_into(report, reason, n=1):
    report[reason] = report.get(reason, 0) + n


def find_row(rows, ref, number, what):
    designator, value = ref.split(' ', 1)
    index = [i for i, r in enumerate(rows) if r[0] == designator and r[2] == value]
    if len(index) != 1:
        sys.exit('gen_cid_table: CID %d: cannot %s %s' % (number, what, ref))
    return index[0]


def own_concepts(package, number, date, includes, curation, report):
    """The group's own rows (designator, version, value, meaning) in table order."""
    taken_out = set()
    for child in included_closure(number, includes):
        taken_out |= {(s, c) for s, c, _ in package.raw(child)}
    source = [x for x in package.raw(number) if (x[0], x[1]) not in taken_out]

    cur = curation.get(str(number), {})
    dropped = {}
    if cur.get('no_own_concepts'):
        count_into(dropped, 'curated out', len(source))
        source = []
    drop = set(cur.get('drop', []))
    if drop:
        refs = {'%s %s' % (s, c) for s, c, _ in source}
        if drop - refs:
            sys.exit('gen_cid_table: CID %d: curated drops not in the package: %s' % (number, sorted(drop - refs)))
        source = [x for x in source if '%s %s' % (x[0], x[1]) not in drop]
        count_into(dropped, 'curated out', len(drop))

    sct_designator = 'SNM3' if date == (2002, 9, 4) else 'SRT'
    sct_version = None
    if 'sct' in cur:
        sct_designator, sct_version = cur['sct']
    leads = cur.get('mdc_leads')

    rows = []
    for scheme, code, meaning in source:
        if scheme == 'SCT':
            old = package.snomed.get(code)
            if not old:
                count_into(dropped, 'SNOMED CT without an older code')
                continue
            row = (sct_designator, sct_version, old, meaning)
        elif scheme == 'MDC' and leads and code.startswith('2:'):
            # ISO/IEEE 11073 numbers the ECG leads as SCP-ECG does.
            row = (leads['designator'], leads['version'], leads['prefix'] + code[2:], meaning)
        elif scheme in SCHEME_MAP:
            row = SCHEME_MAP[scheme] + (code, meaning)
        else:
            count_into(dropped, 'scheme ' + scheme)
            continue
        rows.append(row)

    # One row per designator and code value: several current codes can map
    # back onto one older code.
    unique, seen = [], set()
    for row in rows:
        key = (row[0].upper(), row[2].upper())
        if key not in seen:
            seen.add(key)
            unique.append(row)
    if len(unique) != len(rows):
        count_into(dropped, 'same older code', len(rows) - len(unique))
    rows = unique

    if cur.get('order') == 'meaning':
        rows.sort(key=lambda r: (r[3].lower(), r[0], code_key(r[2])))
    else:
        rows.sort(key=lambda r: (r[0], code_key(r[2])))
    if leads and 'count' in leads and len(rows) > leads['count']:
        count_into(dropped, 'curated out', len(rows) - leads['count'])
        rows = rows[:leads['count']]
    for ref, replacement in cur.get('replace', {}).items():
        rows[find_row(rows, ref, number, 'replace')] = tuple(replacement)
    if 'first' in cur:
        rows.insert(0, rows.pop(find_row(rows, cur['first'], number, 'put first')))

    for designator, version, value, meaning in rows:
        if designator not in KNOWN_DESIGNATORS:
            sys.exit('gen_cid_table: CID %d: designator %s is not one the table uses' % (number, designator))
    report[number] = dropped
    return [(d, v, single_byte(c), single_byte(m)) for d, v, c, m in rows]


def c_string(text):
    if text is None:
        return 'nullptr'
    out, escaped = ['"'], False
    for byte in text.encode('cp1252'):
        ch = chr(byte)
        if byte >= 0x80:
            out.append('\\x%02X' % byte)
            escaped = True
            continue
        # A hex digit straight after an escape would extend it.
        if escaped and ch in '0123456789abcdefABCDEF':
            out.append('" "')
        escaped = False
        out.append('\\' + ch if ch in '"\\' else ch)
    out.append('"')
    return ''.join(out)


def banner(package):
    return ['// Generated by tools/gen/gen_cid_table.py from python3-pydicom %s' % package.version,
            '// (sr/_cid_dict.py, sr/_concepts_dict.py, sr/_snomed_dict.py) and',
            '// tools/gen/cid_curated.json. Do not edit; regenerate instead.']


def render_header(package):
    return '\n'.join(banner(package) + ['''#pragma once

#include <cstddef>
#include <cstdint>

namespace vdicom::detail {

struct CidTableConcept {
    const char *designator;  // null ends a group's list
    const char *version;     // null when the scheme has no version
    const char *value;
    const char *meaning;
};

constexpr std::size_t kCidMaxIncludes = 7;

struct CidTableEntry {
    const char *identifier;
    const char *name;  // Windows-1252
    uint32_t extensible;
    uint16_t year;
    uint16_t month;
    uint16_t day;
    const CidTableConcept *concepts;
    const char *includes[kCidMaxIncludes];  // unused slots are null
};

extern const CidTableEntry kCidTable[];
extern const std::size_t kCidTableSize;

}  // namespace vdicom::detail
'''])


def render_source(groups, package):
    body = banner(package) + ['#include "dictionary/tables/cid_table.h"', '', 'namespace vdicom::detail {', '',
                              'namespace {', '']
    for number, _, _, _, _, _, rows in groups:
        body.append('constexpr CidTableConcept kCid%d[] = {' % number)
        for designator, version, value, meaning in rows:
            body.append('    {%s, %s, %s, %s},' % (c_string(designator), c_string(version), c_string(value),
                                                 c_string(meaning)))
        body.append('    {nullptr, nullptr, nullptr, nullptr},')
        body.append('};')
    body += ['', '}  // namespace', '', 'const CidTableEntry kCidTable[] = {']
    for number, name, extensible, date, _, includes, _ in groups:
        inc = ', '.join(c_string('CID %d' % i) for i in includes) or 'nullptr'
        body.append('    {"CID %d", %s, %d, %d, %d, %d, kCid%d, {%s}},' % (
            number, c_string(name), 1 if extensible else 0, date[0], date[1], date[2], number, inc))
    body += ['};', '', 'const std::size_t kCidTableSize = sizeof(kCidTable) / sizeof(kCidTable[0]);', '',
             '}  // namespace vdicom::detail', '']
    return '\n'.join(body)


def render_counts(groups, package, report):
    own = {g[0]: len(g[6]) for g in groups}
    meant = {g[0]: g[4] for g in groups}
    includes = {g[0]: g[5] for g in groups}

    def flat(counts, n):
        return counts[n] + sum(flat(counts, i) for i in includes[n] if i in counts)

    lines = ['# Own concepts per context group: the count the table is meant to hold',
             '# ("meant"), ours from python3-pydicom %s with the curation applied,' % package.version,
             '# the difference, the concepts a load gives (included groups counted in)',
             '# as ours and as meant, and what the package had that the table leaves out.',
             '# Generated by tools/gen/gen_cid_table.py; do not edit.', '',
             '%-10s %6s %6s %6s %7s %7s  %s' % ('group', 'meant', 'ours', 'diff', 'loaded', 'meant', 'left out')]
    same = more = fewer = 0
    for number, _, _, _, count, _, rows in groups:
        diff = len(rows) - count
        same += diff == 0
        more += diff > 0
        fewer += diff < 0
        left = ', '.join('%d %s' % (v, k) for k, v in sorted(report[number].items()))
        lines.append('%-10s %6d %6d %+6d %7d %7d  %s' % ('CID %d' % number, count, len(rows), diff,
                                                      flat(own, number), flat(meant, number), left))
    lines += ['', 'groups: %d; same count: %d; more: %d; fewer: %d' % (len(groups), same, more, fewer),
              'own concept rows: meant %d, ours %d' % (sum(meant.values()), sum(own.values())),
              'concepts when every group is loaded: meant %d, ours %d' % (
                  sum(flat(meant, g[0]) for g in groups), sum(flat(own, g[0]) for g in groups)), '']
    return '\n'.join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--out-dir', default=ROOT)
    parser.add_argument('--pydicom', default='/usr/lib/python3/dist-packages/pydicom')
    parser.add_argument('--quiet', action='store_true')
    args = parser.parse_args()

    package = Package(args.pydicom)
    with open(os.path.join(HERE, 'cid_curated.json'), encoding='utf-8') as f:
        curation = json.load(f)['groups']
    includes = {g[0]: g[5] for g in GROUPS}
    report = {}
    groups = [g + (own_concepts(package, g[0], g[3], includes, curation, report),) for g in GROUPS]

    counts = render_counts(groups, package, report)
    outputs = {os.path.join('dictionary', 'tables', 'cid_table.h'): render_header(package),
               os.path.join('dictionary', 'tables', 'cid_table.cpp'): render_source(groups, package),
               os.path.join('tools', 'gen', 'cid_counts.txt'): counts}
    for relative, text in outputs.items():
        path = os.path.join(args.out_dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='ascii', newline='\n') as f:
            f.write(text)
    if not args.quiet:
        sys.stdout.write(counts)


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Writes tests/interop/corpus.tsv: one row per file of pydicom's test corpus.

    survey_corpus.py [CORPUS_DIR] > tests/interop/corpus.tsv

The "what" column is found by reading each file with pydicom and listing it
with dcmdump; the expected outcome of the rest is decided in DECISIONS below,
each with its reason. Run with Debian's /usr/bin/python3.

Columns (tab-separated, "-" for empty):
  path      relative to the corpus folder
  expect    load     valid: `vdicom dump` exits 0 and matches both references
            partial  loads as far as it is valid: exits 0 and matches the
                     references except the elements in "ignore"
            fail     known broken: exits non-zero (< 128) with a message on stderr
            skip     not a DICOM file: only "does not crash" is checked
  dcmdump   extra dcmdump options for the element-list reference
  ignore    comma-separated tags (GGGGEEEE) left out of both comparisons at any depth
  what      encoding, transfer syntax and features
  reason    why the row expects what it does
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dcmdump_elements  # noqa: E402

CORPUS = "/usr/lib/python3/dist-packages/pydicom/data/test_files"

# path: (expect, dcmdump options, ignore, reason)
DECISIONS = {
    "README.txt": ("skip", "-", "-", "text: the corpus notes"),
    "dicomdirtests/README.txt": ("skip", "-", "-", "text: notes on the DICOMDIR trees"),
    "dicomdirtests/TINY_ALPHA/README": ("skip", "-", "-", "text: notes on the tree"),
    "rtplan.dump": ("skip", "-", "-", "text: a dump of rtplan.dcm"),
    "rtstruct.dump": ("skip", "-", "-", "text: a dump of rtstruct.dcm"),
    "test1.json": ("skip", "-", "-", "DICOM JSON text, not a Part 10 file"),
    "test_PN.json": ("skip", "-", "-", "DICOM JSON text, not a Part 10 file"),
    "zipMR.gz": ("skip", "-", "-", "gzip of MR_small.dcm: gzip is not a DICOM encoding"),
    "SC_rgb_jpeg.dcm": ("skip", "-", "-",
                        "meta says JPEG Baseline (explicit VR LE) but the body is implicit VR: read as "
                        "implicit VR, the contradiction reported on stderr; dcmdump cannot read it, so it "
                        "has no second reference here (tool_files.sh compares it and its conversion with "
                        "pydicom)"),
    "rtplan_truncated.dcm": ("fail", "-", "-",
                             "truncated inside (300A,012C) of a nested item: a value runs past "
                             "the end of the file and there is no Pixel Data to accept a partial "
                             "set; dcmdump fails, pydicom stops silently"),
    "MR_truncated.dcm": ("partial", "-", "7FE00010",
                         "Pixel Data (8192 bytes declared) is cut short by the end of the file: "
                         "the set holds Pixel Data and more than 10 elements, so what was read is "
                         "accepted; the truncated value is not compared"),
    "no_meta.dcm": ("fail", "-", "-",
                    "CT_small's data set without meta, but the copy shipped begins with one "
                    "stray byte (0x20), which shifts every header: no encoding reads it (the "
                    "first explicit VR LE length is odd in a bare set); dcmdump fails, pydicom "
                    "reads one garbage element"),
    "meta_missing_tsyntax.dcm": ("load", "-", "00010002",
                                 "meta has no (0002,0010), so the body is implicit VR LE; "
                                 "(0001,0002) inside an item has odd length 9 and is padded to "
                                 "10 by the odd-length repair, so it is not compared"),
    "nested_priv_SQ.dcm": ("load", "-", "00010002",
                           "(0001,0002) inside an item has odd length 9 and is padded to 10 by "
                           "the odd-length repair, so it is not compared"),
}

TS_NAMES = {
    "1.2.840.10008.1.2": "implicit VR LE",
    "1.2.840.10008.1.2.1": "explicit VR LE",
    "1.2.840.10008.1.2.1.99": "deflated explicit VR LE",
    "1.2.840.10008.1.2.2": "explicit VR BE",
    "1.2.840.10008.1.2.5": "RLE lossless",
    "1.2.840.10008.1.2.4.50": "JPEG baseline",
    "1.2.840.10008.1.2.4.51": "JPEG extended",
    "1.2.840.10008.1.2.4.57": "JPEG lossless",
    "1.2.840.10008.1.2.4.70": "JPEG lossless SV1",
    "1.2.840.10008.1.2.4.80": "JPEG-LS lossless",
    "1.2.840.10008.1.2.4.81": "JPEG-LS near-lossless",
    "1.2.840.10008.1.2.4.90": "JPEG 2000 lossless",
    "1.2.840.10008.1.2.4.91": "JPEG 2000",
}


def describe(path, options, broken):
    import warnings
    warnings.simplefilter("ignore")
    import pydicom
    parts = []
    try:
        ds = pydicom.dcmread(path, force=True)
    except Exception as e:
        return f"pydicom cannot read it: {type(e).__name__}"
    meta = getattr(ds, "file_meta", None)
    with open(path, "rb") as f:
        head = f.read(132)
    framing = "preamble+meta" if head[128:132] == b"DICM" else "no preamble"
    ts = str(meta.get("TransferSyntaxUID", "")) if meta is not None else ""
    if broken and not ts:
        parts.append(f"{framing}, no (0002,0010)")
    elif ts:
        parts.append(f"{TS_NAMES.get(ts, ts)} ({ts}), {framing}")
    else:
        body = ("implicit VR" if ds.is_implicit_VR else "explicit VR") + \
               (" LE" if ds.is_little_endian else " BE")
        parts.append(f"{body}, {framing}, no (0002,0010)")
    sop = str(meta.get("MediaStorageSOPClassUID", "")) if meta is not None else ""
    if sop == "1.2.840.10008.1.3.10":
        parts.append("DICOMDIR")
    if broken:
        return "; ".join(parts)
    listing = dcmdump_elements.normalise(dcmdump_elements.reference(path, options))
    depth = max((int(line.split()[0]) for line in listing if not line.startswith("?")), default=0)
    if depth:
        parts.append(f"nesting {depth}")
    if any(" (7fe0,0010) OB u/l" in f" {line}" for line in listing):
        parts.append("encapsulated pixel data")
    elif any("(7fe0,0010)" in line for line in listing):
        parts.append("native pixel data")
    if any(line.split()[2] == "UN" for line in listing if not line.startswith("?")):
        parts.append("UN elements")
    parts.append(f"{len(listing)} elements")
    return "; ".join(parts)


def main(argv):
    corpus = argv[1] if len(argv) > 1 else CORPUS
    files = []
    for root, _dirs, names in os.walk(corpus):
        for name in names:
            files.append(os.path.relpath(os.path.join(root, name), corpus))
    print("# path\texpect\tdcmdump\tignore\twhat\treason")
    for rel in sorted(files):
        expect, options, ignore, reason = DECISIONS.get(
            rel, ("load", "-", "-", "valid; pydicom and dcmdump agree on every element"))
        if expect == "skip":
            what = "not DICOM"
        else:
            what = describe(os.path.join(corpus, rel), [] if options == "-" else options.split(),
                            expect == "fail")
        print("\t".join([rel, expect, options, ignore, what, reason]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

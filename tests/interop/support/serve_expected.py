"""What `vdicom serve` should answer over a folder, computed with pydicom.

  serve_expected.py select SRC DST        copy the Part 10 files of SRC that
                                          pydicom reads to DST, one per SOP
                                          Instance UID, but those corpus.tsv
                                          records as broken (expect "fail"):
                                          the tool under test has no say in
                                          what it must serve
  serve_expected.py QUERY DIR [ARG]       the expected answer, one value a line:
      patients                 every Patient ID
      studies                  every Study Instance UID
      studies-name PATTERN     studies whose Patient Name matches (* and ?, any case)
      studies-date A B         studies whose Study Date lies in [A, B]
      images STUDY             the SOP Instance UIDs of a study
      images-plain STUDY       the same, those in an uncompressed transfer syntax
      move-study               the study with the most instances
  serve_expected.py responses DIR TAG     the values of TAG in findscu's rsp*.dcm
  serve_expected.py uids DIR              the SOP Instance UIDs of the files in DIR
"""
import fnmatch
import os
import shutil
import sys

import pydicom

CORPUS_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus.tsv")
UNCOMPRESSED = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}

def read(path):
    try:
        return pydicom.dcmread(path, stop_before_pixels=True)
    except Exception:
        return None


def text(ds, keyword):
    value = ds.get(keyword, "")
    return "" if value is None else str(value).strip()


def broken_files():
    """Files the corpus table expects every reader to refuse (its reasons
    say why pydicom's guess is not a reading)."""
    broken = set()
    with open(CORPUS_TABLE, encoding="utf-8") as table:
        for line in table:
            columns = line.rstrip("\n").split("\t")
            if len(columns) > 1 and not line.startswith("#") and columns[1] in ("fail", "skip"):
                broken.add(columns[0])
    return broken


def select(src, dst):
    seen = set()
    broken = broken_files()
    for name in sorted(os.listdir(src)):
        path = os.path.join(src, name)
        if not os.path.isfile(path) or name in broken:
            continue
        ds = read(path)
        if ds is None or not getattr(ds, "file_meta", None) or "TransferSyntaxUID" not in ds.file_meta:
            continue
        keys = [text(ds, k) for k in ("SOPClassUID", "SOPInstanceUID", "StudyInstanceUID", "SeriesInstanceUID")]
        if not all(keys) or keys[1] in seen:
            continue
        seen.add(keys[1])
        shutil.copy(path, os.path.join(dst, name))


def instances(folder):
    out = []
    for name in sorted(os.listdir(folder)):
        if name.startswith("."):
            continue
        ds = read(os.path.join(folder, name))
        if ds is not None and text(ds, "SOPInstanceUID"):
            out.append(ds)
    return out


def main():
    what = sys.argv[1]
    if what == "select":
        return select(*sys.argv[2:4])
    folder = sys.argv[2]
    if what == "responses":
        tag = int(sys.argv[3], 16)
        for name in sorted(os.listdir(folder)):
            if name.startswith("rsp") and name.endswith(".dcm"):
                ds = pydicom.dcmread(os.path.join(folder, name), force=True)
                print(str(ds[tag].value).strip() if tag in ds and ds[tag].value is not None else "")
        return
    every = instances(folder)
    result = set()
    if what == "uids":
        result = {text(ds, "SOPInstanceUID") for ds in every}
    elif what == "patients":
        result = {text(ds, "PatientID") for ds in every}
    elif what == "studies":
        result = {text(ds, "StudyInstanceUID") for ds in every}
    elif what == "studies-name":
        pattern = sys.argv[3].lower()
        result = {text(ds, "StudyInstanceUID") for ds in every
                  if fnmatch.fnmatchcase(text(ds, "PatientName").lower(), pattern)}
    elif what == "studies-date":
        low, high = sys.argv[3], sys.argv[4]
        result = {text(ds, "StudyInstanceUID") for ds in every if low <= text(ds, "StudyDate") <= high
                  and text(ds, "StudyDate")}
    elif what == "images":
        result = {text(ds, "SOPInstanceUID") for ds in every if text(ds, "StudyInstanceUID") == sys.argv[3]}
    elif what == "images-plain":
        result = {text(ds, "SOPInstanceUID") for ds in every if text(ds, "StudyInstanceUID") == sys.argv[3]
                  and str(ds.file_meta.TransferSyntaxUID) in UNCOMPRESSED}
    elif what == "move-study":
        studies = {}
        for ds in every:
            studies.setdefault(text(ds, "StudyInstanceUID"), []).append(ds)
        result = {max((len(v), k) for k, v in studies.items())[1]} if studies else set()
    for value in sorted(result):
        print(value)


if __name__ == "__main__":
    main()

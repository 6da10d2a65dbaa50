# Prints the records a DICOMDIR leads to, one line per instance: the path of
# record types and unique keys from the root, the selection keys both
# vdicom and dcmmkdir write, and the file ID; sorted, so two directories
# that order their levels differently (the standard leaves it free) compare
# equal. Exit status 1 when pydicom's FileSet cannot read the directory.
#   dicomdir_records.py DICOMDIR
import sys
import warnings

from pydicom.fileset import FileSet

warnings.simplefilter("ignore")
KEYS = {
    "PATIENT": ["PatientID", "PatientName"],
    "STUDY": ["StudyInstanceUID", "StudyDate", "StudyTime", "StudyID", "AccessionNumber", "StudyDescription"],
    "SERIES": ["SeriesInstanceUID", "Modality", "SeriesNumber"],
}


def describe(record):
    kind = record.DirectoryRecordType.strip()
    keys = KEYS.get(kind, ["InstanceNumber", "ReferencedSOPInstanceUIDInFile"])
    values = [f"{k}={str(record.get(k, '<absent>')).strip()}" for k in keys]
    return kind + "(" + ",".join(values) + ")"


try:
    fs = FileSet(sys.argv[1])
except Exception as e:  # a directory pydicom refuses
    print(f"pydicom cannot read {sys.argv[1]}: {e}", file=sys.stderr)
    sys.exit(1)
lines = []
for instance in fs:
    node, path = instance.node, []
    while node is not None and getattr(node, "_record", None) is not None:
        path.insert(0, describe(node._record))
        node = node.parent
    rid = instance.node._record.ReferencedFileID
    fid = rid if isinstance(rid, str) else "\\".join(rid)
    lines.append(" / ".join(path) + " -> " + fid)
    instance.load()  # the file the record names can be read
for line in sorted(lines):
    print(line)

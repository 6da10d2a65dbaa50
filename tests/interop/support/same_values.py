#!/usr/bin/python3
"""Compares stored copies with their originals, value for value, in one
process (pydicom's JSON normalised by pydicom_json.py).

    same_values.py < PAIRS

Each line of PAIRS is "ORIGINAL<TAB>COPY". COPY is a file; a folder, in
which the copy is the file that holds the original's SOP Instance UID,
whatever its name; or "FOLDER/@uid", the file FOLDER/<SOPInstanceUID>.dcm.
Prints one line per copy missing or different and exits 1 if there was
any; 0 when every pair agrees, 2 on no pairs at all.
"""
import difflib
import os
import sys

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pydicom_json  # noqa: E402


def uid_of(path):
    return str(pydicom.dcmread(path, stop_before_pixels=True).SOPInstanceUID)


folders = {}


def in_folder(folder, uid):
    if folder not in folders:
        by_uid = {}
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            try:
                by_uid.setdefault(uid_of(path), path)
            except Exception:
                pass
        folders[folder] = by_uid
    return folders[folder].get(uid)


def main():
    pairs = [line.split("\t") for line in sys.stdin.read().splitlines() if line.strip()]
    if not pairs:
        print("no pairs to compare")
        return 2
    problems = 0
    for original, copy in pairs:
        label = os.path.basename(original)
        uid = uid_of(original)
        if copy.endswith("/@uid"):
            copy = os.path.join(copy[:-len("/@uid")], uid + ".dcm")
        elif os.path.isdir(copy):
            copy = in_folder(copy, uid)
        if not copy or not os.path.isfile(copy):
            print(f"{label}: not stored as {copy or 'anything'}")
            problems += 1
            continue
        try:
            want = pydicom_json.normalised(pydicom_json.pydicom_json(original))
            got = pydicom_json.normalised(pydicom_json.pydicom_json(copy))
        except Exception as e:
            print(f"{label}: {type(e).__name__}: {e}")
            problems += 1
            continue
        if want != got:
            diff = list(difflib.unified_diff(want.splitlines(), got.splitlines(), lineterm="", n=0))[2:7]
            print(f"{label}: stored values differ: " + " | ".join(d[:120] for d in diff))
            problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

"""Generates the default tag dictionary (dictionary/tables/tags_table.cpp and
tags_table.h) from the DICOM data dictionary that Debian's python3-pydicom
package carries.

Regenerate from the top of the source tree with Debian's interpreter (the
one python3-pydicom installs into):

    /usr/bin/python3 tools/gen/gen_tags.py --out-dir dictionary/tables

pydicom's _dicom_dict.py is read as data (parsed, never imported or run).
The script prints the number of entries it wrote; the tests use the count
from the generated header.

Table layout, in insertion order (first match wins in the dictionary):
  1. the command group (0000,eeee) and the file meta group (0002,eeee);
  2. the standard attributes in ascending tag order, the repeating-group
     families (pydicom's RepeatersDictionary) at their group's place, with
     two rules that keep every exact tag reachable:
       - where a family and an exact tag share the same code, the exact tag
         comes first ((0028,0400) Transform Label before (0028,04x0));
       - the (7Fxx,eeee) variable pixel data family follows group 7FE0, so
         that (7FE0,0010) is found as Pixel Data;
  3. (FFFA,FFFA), (FFFC,FFFC) and the item and delimitation tags (VR OB);
  4. the private attributes of other makers' equipment and of Papyrus, in
     their fixed order (PRIVATE_ROWS below).
Beside the rows, two parallel tables: the keyword of every row (pydicom's
keyword, empty for the private rows) and the private creator of every
private row (its name up to " - ").
Group length elements (gggg,0000) are left out: the reader types element
0000 of every group as UL itself (PS3.5 7.2) and a data set never stores
them.

Mapping of pydicom's data:
  - a retired attribute gets " (Retired)" after its name;
  - an attribute with several possible VRs takes the first ("US or SS" is
    US), except "OB or OW", which is OW: PS3.5 A.1 fixes OW for such values
    in implicit VR little endian, the one encoding that asks the dictionary;
    the item tags (VR "NONE") take OB;
  - VM "a" gives (a, a, a) for a > 1, else (1, 1, 1); "a-b" gives (a, b, 1);
    "a-n" gives (a, unlimited, 1); "a-kn" gives (a, unlimited, k);
  - a repeater pattern such as "60xx0010" gives the code with the x digits
    zero and a mask with those digits zero (0xFF00FFFF); "1000xxx0" thus gets
    0xFFFF000F, which covers the whole (1000,xxx0) family.
A few rows keep the names and VRs that the library has always given them
(OVERRIDES below); the generator checks them after applying them.
"""

import argparse
import ast
import os
import subprocess
import sys

DEFAULT_SOURCE = "/usr/lib/python3/dist-packages/pydicom"
UNLIMITED = "DICOM_VM_UNLIMITED"

# Rows whose long-standing name or VR differs from the current edition:
# applications and tests rely on these exact values.
OVERRIDES = {
    # The first row of the command group: retired since, kept under its
    # plain name.
    "00000001": {"retired": False},
    # Retired since; kept under its plain name.
    "00185210": {"retired": False},
    # The current edition types it CS; older data written with LO.
    "002031xx": {"vr": "LO"},
    # Retired since; kept under its plain name.
    "002804x0": {"retired": False},
}

# Private attributes: (group, element, name with its private creator, VR,
# VM). They match on the tag alone, so a row sharing a tag with an earlier
# one is never found; the order is part of the table.
PRIVATE_ROWS = [
    (0x0009, 0x0010, "SPI Release 1 - Comments", "LO", "1"),
    (0x0009, 0x0015, "SPI Release 1 - UID", "LO", "1"),
    (0x0009, 0x0010, "SIEMENS MED - Recognition Code", "LO", "1"),
    (0x0011, 0x0010, "SPI Release 1 - Organ", "LO", "1"),
    (0x0011, 0x0015, "SPI Release 1 - Allergy Indication", "LO", "1"),
    (0x0011, 0x0020, "SPI Release 1 - Pregnancy", "LO", "1"),
    (0x0011, 0x0010, "SIEMENS CM VA0 CMS - Registration Date", "DA", "1"),
    (0x0011, 0x0011, "SIEMENS CM VA0 CMS - Registration Time", "TM", "1"),
    (0x0011, 0x0023, "SIEMENS CM VA0 CMS - Used Patient Weight", "IS", "1"),
    (0x0013, 0x0020, "SIEMENS CM VA0 CMS - Patient Name", "LO", "1"),
    (0x0013, 0x0022, "SIEMENS CM VA0 CMS - Patient ID", "LO", "1"),
    (0x0013, 0x0030, "SIEMENS CM VA0 CMS - Patient Birthdate", "LO", "1"),
    (0x0013, 0x0031, "SIEMENS CM VA0 CMS - Patient Weight", "DS", "1"),
    (0x0013, 0x0035, "SIEMENS CM VA0 CMS - Patient Sex", "LO", "1"),
    (0x0013, 0x0040, "SIEMENS CM VA0 CMS - Procedure Description", "LO", "1"),
    (0x0013, 0x0042, "SIEMENS CM VA0 CMS - Rest Direction", "LO", "1"),
    (0x0013, 0x0044, "SIEMENS CM VA0 CMS - Patient Position", "LO", "1"),
    (0x0019, 0x0010, "SIEMENS CM VA0 CMS - Net Frequency", "DS", "1"),
    (0x0019, 0x0011, "SIEMENS CM VA0 ACQU - Sequence File Name", "LO", "1"),
    (0x0019, 0x0021, "SIEMENS CT VA0 GEN - Exposure", "DS", "1"),
    (0x0019, 0x0026, "SIEMENS CT VA0 GEN - Generator Voltage", "DS", "1"),
    (0x0019, 0x0050, "SIEMENS MR VA0 GEN - Number of Averages", "IS", "1"),
    (0x0019, 0x0060, "SIEMENS MR VA0 GEN - Flip Angle", "DS", "1"),
    (0x0019, 0x0012, "SIEMENS MR VA0 COAD - Magnetic Field Strenght", "DS", "1"),
    (0x0019, 0x0010, "SIEMENS MED - Zoom", "DS", "1"),
    (0x0019, 0x0011, "SIEMENS MED - Target", "DS", "2"),
    (0x0019, 0x0020, "SIEMENS CM VA0 CMS - FoV", "DS", "2"),
    (0x0019, 0x0060, "SIEMENS CM VA0 CMS - Image Position", "DS", "3"),
    (0x0019, 0x0061, "SIEMENS CM VA0 CMS - Image Normal", "DS", "3"),
    (0x0019, 0x006A, "SIEMENS CM VA0 CMS - Image Row", "DS", "3"),
    (0x0019, 0x006B, "SIEMENS CM VA0 CMS - Image Column", "DS", "3"),
    (0x0019, 0x0070, "SIEMENS MR VA0 GEN - Slab Thickness", "DS", "1"),
    (0x0019, 0x0039, "SIEMENS MR VA0 GEN - Number of Echoes", "IS", "1"),
    (0x0041, 0x0010, "PAPYRUS - Owner ID", "LO", "1"),
    (0x0041, 0x1000, "PAPYRUS - Comments", "LT", "1"),
    (0x0041, 0x1010, "PAPYRUS - Pointer Sequence", "SQ", "1"),
    (0x0041, 0x1011, "PAPYRUS - Image Pointer", "UL", "1"),
    (0x0041, 0x1012, "PAPYRUS - Pixel Offset", "UL", "1"),
    (0x0041, 0x1013, "PAPYRUS - Image Identifier Sequence", "SQ", "1"),
    (0x0041, 0x1014, "PAPYRUS - External File Reference Sequence", "SQ", "1"),
    (0x0041, 0x1015, "PAPYRUS - Number of images", "US", "1"),
    (0x0041, 0x1021, "PAPYRUS - Referenced SOP Class UID", "UI", "1"),
    (0x0041, 0x1022, "PAPYRUS - Referenced SOP Instance UID", "UI", "1"),
    (0x0041, 0x1031, "PAPYRUS - Referenced File Name", "LO", "1"),
    (0x0041, 0x1032, "PAPYRUS - Referenced File Path", "LO", "1-n"),
    (0x0041, 0x1041, "PAPYRUS - Referenced Image SOP Class UID", "UI", "1"),
    (0x0041, 0x1042, "PAPYRUS - Referenced Image SOP Instance UID", "UI", "1"),
    (0x0041, 0x1050, "PAPYRUS - Image Sequence", "SQ", "1"),
]

# Rows the rest of the library and its users depend on: (code, mask, name,
# VR, minimum VM, maximum VM, divider). Checked after generation.
TELLING_ROWS = [
    (0x00000100, 0xFFFFFFFF, "Command Field", "US", 1, 1, 1),
    (0x00000901, 0xFFFFFFFF, "Offending Element", "AT", 1, UNLIMITED, 1),
    (0x00080005, 0xFFFFFFFF, "Specific Character Set", "CS", 1, UNLIMITED, 1),
    (0x00100010, 0xFFFFFFFF, "Patient's Name", "PN", 1, 1, 1),
    (0x00185210, 0xFFFFFFFF, "Image Transformation Matrix", "DS", 6, 6, 6),
    (0x00181620, 0xFFFFFFFF, "Vertices of the Polygonal Shutter", "IS", 2, UNLIMITED, 2),
    (0x00203100, 0xFFFFFF00, "Source Image IDs (Retired)", "LO", 1, UNLIMITED, 1),
    (0x00280400, 0xFFFFFF0F, "Rows For Nth Order Coefficients", "US", 1, 1, 1),
    (0x60000010, 0xFF00FFFF, "Overlay Rows", "US", 1, 1, 1),
    (0x60003000, 0xFF00FFFF, "Overlay Data", "OW", 1, 1, 1),
    (0x7FE00010, 0xFFFFFFFF, "Pixel Data", "OW", 1, 1, 1),
    (0xFFFEE000, 0xFFFFFFFF, "Item", "OB", 1, 1, 1),
]


class Row:
    def __init__(self, code, mask, name, vr, vm, source, keyword=""):
        self.code = code
        self.keyword = keyword
        self.mask = mask
        self.name = name
        self.vr = vr
        self.minimum, self.maximum, self.divider = vm
        self.source = source  # pydicom key, for overrides and messages

    def key(self):
        return (self.code, self.mask, self.name, self.vr, self.minimum, self.maximum, self.divider)

    def matches(self, tag):
        # Mirrors VDicomTag::Find: a family whose mask leaves the group's
        # lowest bit free covers even (standard) groups only.
        if tag & self.mask != self.code:
            return False
        return bool(self.mask & 0x00010000) or not tag & 0x00010000


def read_literal(path, names):
    """The literal values assigned to the given names in a Python file."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    found = {}
    for node in tree.body:
        if isinstance(node, ast.AnnAssign):
            targets, value = [node.target], node.value
        elif isinstance(node, ast.Assign):
            targets, value = node.targets, node.value
        else:
            continue
        for target in targets:
            if isinstance(target, ast.Name) and target.id in names:
                found[target.id] = ast.literal_eval(value)
    missing = [n for n in names if n not in found]
    if missing:
        sys.exit(f"gen_tags: {path} lacks {', '.join(missing)}")
    return found


def debian_version(package):
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True,
                             text=True, check=True).stdout.strip()
        return out or "unknown"
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def pick_vr(vr):
    if vr == "NONE":
        return "OB"
    choices = vr.split(" or ")
    if choices[:2] == ["OB", "OW"]:
        return "OW"
    return choices[0]


def parse_vm(vm):
    if "-" not in vm:
        n = int(vm)
        return (n, n, n if n > 1 else 1)
    low, high = vm.split("-")
    low = int(low)
    if high == "n":
        return (low, UNLIMITED, 1)
    if high.endswith("n"):
        return (low, UNLIMITED, int(high[:-1]))
    return (low, int(high), 1)


def make_row(code, mask, entry, source):
    vr, vm, name, retired, keyword = entry
    override = OVERRIDES.get(source, {})
    vr = override.get("vr", pick_vr(vr))
    if override.get("retired", retired == "Retired"):
        name += " (Retired)"
    return Row(code, mask, name, vr, parse_vm(vm), source, keyword)


def build_rows(dictionary, repeaters):
    exact = [make_row(tag, 0xFFFFFFFF, entry, f"{tag:08X}") for tag, entry in dictionary.items()
             if tag & 0xFFFF != 0]
    masked = []
    for pattern, entry in repeaters.items():
        code = int(pattern.replace("x", "0"), 16)
        mask = int("".join("0" if c == "x" else "F" for c in pattern), 16)
        masked.append(make_row(code, mask, entry, pattern))

    trailer_groups = (0xFFFA, 0xFFFC, 0xFFFE)
    standard = [r for r in exact if r.code >> 16 not in trailer_groups]
    trailer = sorted((r for r in exact if r.code >> 16 in trailer_groups), key=lambda r: r.code)

    # Sort place of each row: its code, exact rows before a family row of the
    # same code; the variable pixel data family right after group 7FE0.
    def place(row):
        if row.mask == 0xFFFFFFFF:
            return (row.code, 0)
        if row.source.startswith("7Fxx"):
            return (0x7FE0FFFF, 1, row.code)
        return (row.code, 1)

    body = sorted(standard + masked, key=place)
    private = [Row((g << 16) | e, 0xFFFFFFFF, name, vr, parse_vm(vm), "private")
               for g, e, name, vr, vm in PRIVATE_ROWS]
    return body + trailer, private


def first_match(rows, tag):
    for row in rows:
        if row.matches(tag):
            return row
    return None


def check(standard, private):
    rows = standard + private
    problems = []
    # No standard exact tag may be shadowed by an earlier row.
    for row in standard:
        if row.mask == 0xFFFFFFFF and first_match(rows, row.code) is not row:
            problems.append(f"({row.code >> 16:04X},{row.code & 0xFFFF:04X}) {row.name} is shadowed")
    for telling in TELLING_ROWS:
        hits = [r for r in rows if r.code == telling[0] and r.mask == telling[1]]
        if not hits or hits[0].key() != telling:
            problems.append(f"telling row {telling[0]:08X} is {hits[0].key() if hits else 'missing'}")
    for row in rows:
        if not row.keyword.isidentifier() and row.keyword:
            problems.append(f"keyword of {row.code:08X} is no identifier: {row.keyword!r}")
        if row.source == "private" and " - " not in row.name:
            problems.append(f"private row {row.code:08X} names no creator: {row.name!r}")
        if not row.name.isascii() or '"' in row.name or "\\" in row.name:
            problems.append(f"name of {row.code:08X} needs escaping: {row.name!r}")
    if problems:
        sys.exit("gen_tags: " + "\n  ".join(problems))


def vm_text(value):
    return value if isinstance(value, str) else str(value)


def row_text(row):
    return (f'    {{0x{row.code:08X}u, 0x{row.mask:08X}u, "{row.name}", "{row.vr}", '
            f'{vm_text(row.minimum)}, {vm_text(row.maximum)}, {vm_text(row.divider)}}},\n')


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", default=DEFAULT_SOURCE, help="pydicom package folder")
    parser.add_argument("--out-dir", required=True, help="folder for tags_table.cpp and tags_table.h")
    args = parser.parse_args()

    dict_path = os.path.join(args.source, "_dicom_dict.py")
    if not os.path.exists(dict_path):
        sys.exit(f"gen_tags: {dict_path} not found (install Debian's python3-pydicom)")
    data = read_literal(dict_path, ["DicomDictionary", "RepeatersDictionary"])
    version = read_literal(os.path.join(args.source, "_version.py"), ["__version__", "__dicom_version__"])
    package = debian_version("python3-pydicom")

    standard, private = build_rows(data["DicomDictionary"], data["RepeatersDictionary"])
    check(standard, private)
    rows = standard + private

    origin = (f"// Generated by tools/gen/gen_tags.py from the DICOM data dictionary of\n"
              f"// Debian's python3-pydicom {package} (pydicom {version['__version__']}, DICOM edition "
              f"{version['__dicom_version__']}).\n"
              f"// Do not edit: regenerate with\n"
              f"//   /usr/bin/python3 tools/gen/gen_tags.py --out-dir dictionary/tables\n")

    header = (origin +
              "#pragma once\n\n"
              "#include <cstdint>\n\n"
              "namespace vdicom::detail {\n\n"
              "struct DefaultTagRow {\n"
              "    uint32_t code;\n"
              "    uint32_t mask;\n"
              "    const char *name;\n"
              "    const char *vr;  // two letters\n"
              "    uint32_t minimumVM;\n"
              "    uint32_t maximumVM;\n"
              "    uint32_t divider;\n"
              "};\n\n"
              f"inline constexpr uint32_t kDefaultTagCount = {len(rows)};\n"
              f"// The private rows close the table.\n"
              f"inline constexpr uint32_t kDefaultPrivateTagCount = {len(private)};\n\n"
              "extern const DefaultTagRow kDefaultTags[kDefaultTagCount];\n"
              "// The keyword of each row (PS3.6 column \"Keyword\"), \"\" for the\n"
              "// private rows; parallel to kDefaultTags.\n"
              "extern const char *const kDefaultTagKeywords[kDefaultTagCount];\n"
              "// The private creator of each private row, parallel to the last\n"
              "// kDefaultPrivateTagCount rows of kDefaultTags.\n"
              "extern const char *const kDefaultPrivateCreators[kDefaultPrivateTagCount];\n\n"
              "}  // namespace vdicom::detail\n")

    lines = [origin, '#include "dictionary/tables/tags_table.h"\n\n',
             '#include "vdicom/dictionary.h"\n\n',
             "namespace vdicom::detail {\n\n",
             "const DefaultTagRow kDefaultTags[kDefaultTagCount] = {\n"]
    group = None
    for row in standard:
        row_group = row.source[:4] if row.mask != 0xFFFFFFFF else f"{row.code >> 16:04X}"
        if row_group != group:
            group = row_group
            lines.append(f"    // Group {group}\n")
        lines.append(row_text(row))
    lines.append("    // Private attributes, matched on the tag alone\n")
    lines.extend(row_text(row) for row in private)
    lines.append("};\n\n")
    lines.append("const char *const kDefaultTagKeywords[kDefaultTagCount] = {\n")
    lines.extend(f'    "{row.keyword}",\n' for row in rows)
    lines.append("};\n\n")
    lines.append("const char *const kDefaultPrivateCreators[kDefaultPrivateTagCount] = {\n")
    lines.extend(f'    "{row.name.split(" - ", 1)[0]}",\n' for row in private)
    lines.append("};\n\n}  // namespace vdicom::detail\n")

    os.makedirs(args.out_dir, exist_ok=True)
    write_text(os.path.join(args.out_dir, "tags_table.h"), header)
    write_text(os.path.join(args.out_dir, "tags_table.cpp"), "".join(lines))
    print(f"gen_tags: {len(rows)} entries ({len(standard)} standard, {len(private)} private) "
          f"from python3-pydicom {package}, DICOM {version['__dicom_version__']}")


if __name__ == "__main__":
    main()

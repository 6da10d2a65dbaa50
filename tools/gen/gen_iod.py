#!/usr/bin/python3
"""Generates the default IOD and module dictionary (dictionary/tables/iod_table.cpp
and dictionary/tables/iod_counts.h).

Sources:
  - the PS3.3 module and IOD tables of GDCM's Part3.xml (Debian package
    libgdcm3.0), used as data only: IOD module lists with usages, module
    attribute lists with types, sequence items nested under their sequence
    (">" marks), macros expanded, directory record keys;
  - iod_modules.txt beside this script: module codes and names, and the
    section of the XML table that fills each code;
  - iod_classes.txt: the classes, their SOP class UIDs and where their
    modules come from;
  - query_keys.txt: query/retrieve and worklist keys typed in from PS3.4;
  - pydicom's data dictionary (python3-pydicom) for the names of keys that
    no XML table names.

The tree is built with the same merge rule as VDicomIOD::Default (below the
top level a record whose code and type equal those of an existing child of the
same parent is merged into it), so the counts printed here are the counts of
the loaded dictionary.

Usage: gen_iod.py [--xml PATH] [--out DIR]   (DIR defaults to dictionary/tables)
"""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_XML = '/usr/share/gdcm-3.0/XML/Part3.xml'

CLASS, MODULE, ELEMENT = 0, 1, 2
ELEMENT_USAGE = {'1': 3, '1C': 4, '2': 5, '2C': 6, '3': 7}
# PS3.3 lists the attributes of N-service modules (print, MPPS, storage
# commitment, patient and visit management) without types: PS3.4 gives their
# usage per DIMSE service. Such an entry is kept as optional (type 3), so that
# a data set built for the class gets it only when optional entries are asked
# for.
DEFAULT_ELEMENT_USAGE = 7
KEY_USAGE = {'U': 0, 'R': 1, 'O': 2}
FIRST_EXTENSION_CODE = 253
# Key modules nested in the Directory Record Sequence, in code order.
DESIGN_KEY_MODULES = list(range(150, 169)) + [199, 217, 218, 243]

ASCII = {'\u2013': '-', '\u2014': '-', '\u2018': "'", '\u2019': "'", '\u201c': '"', '\u201d': '"', '\u00a0': ' '}

notes = []


def note(text):
    if text not in notes:
        notes.append(text)


def ascii_text(text):
    text = ''.join(ASCII.get(ch, ch) for ch in text)
    return ''.join(ch if 32 <= ord(ch) < 127 else '?' for ch in text)


class Node:
    __slots__ = ('type', 'code', 'name', 'usage', 'description', 'children', 'index')

    def __init__(self, type_, code, name, usage, description=''):
        self.type = type_
        self.code = code
        self.name = name
        self.usage = usage
        self.description = description
        self.children = []
        self.index = {}

    def add(self, node):
        """Inserts a child, merging it into an existing child of equal code and type."""
        key = (node.type, node.code)
        existing = self.index.get(key)
        if existing is not None:
            for child in node.children:
                existing.add(child)
            return existing
        self.children.append(node)
        self.index[key] = node
        return node


def read_lines(name):
    with open(os.path.join(HERE, name), encoding='utf-8') as f:
        for raw in f:
            line = raw.rstrip('\n')
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            yield line


def depth_of(text):
    text = text.strip()
    n = 0
    while n < len(text) and text[n] in '> ':
        n += 1
    return text[:n].count('>'), text[n:]


TABLE_RE = re.compile(r'Table\s+((?:[A-Z]+\.)?[0-9][0-9A-Za-z.\-]*)')
# Table numbers misprinted in the XML's include rows, resolved by the macro
# name that the same row gives.
TABLE_ALIASES = {'10.x-4': '10-8', '8.8-2': '8.8-1', '8.8.1': '8.8-1', 'C.7-17A': 'C.7-17a', 'C.8.82': 'C.8-82',
                 'C.8.107': 'C.8-107'}


class Part3:
    def __init__(self, path):
        root = ET.parse(path).getroot()
        self.edition = root.get('edition', '?')
        self.tables = {}    # table id -> element (module or macro)
        self.modules = {}   # section ref -> module element
        self.iods = {}      # table id -> iod element
        for el in root:
            if el.tag in ('module', 'macro'):
                self.tables.setdefault(el.get('table'), el)
                if el.tag == 'module':
                    self.modules.setdefault(el.get('ref'), el)
            elif el.tag == 'iod':
                self.iods.setdefault(el.get('table'), el)

    def flatten(self, table_el, base, stack, out):
        """Rows of a module or macro as (depth, kind, payload), macros expanded."""
        for row in table_el:
            if row.tag == 'entry':
                d, name = depth_of(row.get('name', ''))
                out.append((base + d, 'entry', (row, name)))
            elif row.tag == 'include':
                d, rest = depth_of(row.get('ref', ''))
                if rest.startswith('Record Selection Keys'):
                    out.append((base + d, 'keys', None))
                    continue
                m = TABLE_RE.search(rest)
                if not m:
                    if 'include' in rest.lower():
                        note(f'include "{ascii_text(rest)}" in table {table_el.get("table")} names no table')
                    continue  # "any other attribute of ..." rows name no table
                table_id = m.group(1).rstrip('.')
                table_id = TABLE_ALIASES.get(table_id, table_id)
                target = self.tables.get(table_id)
                if target is None:
                    note(f'unresolved include "{ascii_text(rest)}" in table {table_el.get("table")}')
                    continue
                if table_id in stack:
                    note(f'recursive include of table {table_id} in table {table_el.get("table")} skipped')
                    continue
                self.flatten(target, base + d, stack + [table_id], out)
        return out


def element_code(row):
    g = (row.get('group') or '').lower().replace('x', '0')
    e = (row.get('element') or '').lower().replace('x', '0')
    try:
        return (int(g, 16) << 16) | int(e, 16)
    except ValueError:
        return None


def fill_module(module_node, table_el, part3, key_filler=None):
    rows = part3.flatten(table_el, 0, [table_el.get('table')], [])
    path = []  # path[d] = element node at depth d
    for depth, kind, payload in rows:
        depth = min(depth, len(path))
        parent = path[depth - 1] if depth > 0 else module_node
        if kind == 'keys':
            if key_filler:
                key_filler(parent)
            continue
        row, name = payload
        code = element_code(row)
        if code is None:
            note(f'entry "{ascii_text(name)}" without a valid tag in table {table_el.get("table")} skipped')
            continue
        t = row.get('type')
        usage = ELEMENT_USAGE.get(t, DEFAULT_ELEMENT_USAGE) if t else DEFAULT_ELEMENT_USAGE
        node = parent.add(Node(ELEMENT, code, ascii_text(name.strip()), usage))
        del path[depth:]
        path.append(node)


def module_usage(text):
    if not text:
        return 0  # N-service IOD tables list their modules without usage: all are part of the IOD
    text = text.strip()
    if text.startswith('M'):
        return 0
    if text.startswith('C'):
        return 1
    return 2


def clean_module_name(name):
    name = ascii_text(name).strip()
    for suffix in (' Module Attributes', ' Module', ' Attributes'):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
    if name.endswith(' Keys'):
        name = name[:-1]
    return name


class Generator:
    def __init__(self, xml_path):
        self.part3 = Part3(xml_path)
        self.module_names = {}
        self.section_codes = {}   # section -> [codes]
        self.code_section = {}
        for line in read_lines('iod_modules.txt'):
            code, name, section = line.split('|')
            code = int(code)
            self.module_names[code] = name
            if section != '-':
                self.code_section[code] = section
                self.section_codes.setdefault(section, []).append(code)
        self.next_extension = FIRST_EXTENSION_CODE
        self.extensions = []      # (code, name, section)
        self.keys = self.read_keys()
        self.pydicom_names, self.pydicom_version = self.read_pydicom()
        self.classes = {}
        self.root = Node(None, 0, '', 0)
        self.retired = []

    @staticmethod
    def read_keys():
        sections = {}
        current = None
        for line in read_lines('query_keys.txt'):
            line = line.strip()
            if line.startswith('['):
                current = sections.setdefault(line.strip('[]'), [])
                continue
            tag, usage = line.split()
            d, tag = depth_of(tag)
            m = re.fullmatch(r'\(([0-9A-Fa-f]{4}),([0-9A-Fa-f]{4})\)', tag)
            current.append((d, (int(m.group(1), 16) << 16) | int(m.group(2), 16), KEY_USAGE[usage]))
        return sections

    @staticmethod
    def read_pydicom():
        try:
            import pydicom
            from pydicom.datadict import DicomDictionary
        except ImportError:
            return {}, None
        return {tag: entry[2] for tag, entry in DicomDictionary.items()}, pydicom.__version__

    def code_for_section(self, section, iod_name, overrides):
        if section in overrides:
            return overrides[section]
        codes = self.section_codes.get(section)
        if codes:
            return codes[0]
        code = self.next_extension
        self.next_extension += 1
        self.section_codes[section] = [code]
        self.code_section[code] = section
        self.module_names[code] = clean_module_name(iod_name)
        self.extensions.append((code, self.module_names[code], section))
        return code

    def module_node(self, code, usage):
        section = self.code_section.get(code)
        node = Node(MODULE, code, self.module_names[code], usage, f'PS3.3 {section}' if section else '')
        table = self.part3.modules.get(section) if section else None
        if section and table is None:
            note(f'module {code} names section {section}, which has no table in the XML')
        if table is not None:
            fill_module(node, table, self.part3, self.fill_directory_keys if code == 149 else None)
        return node

    def fill_directory_keys(self, sequence_node):
        for code in DESIGN_KEY_MODULES:
            sequence_node.add(self.module_node(code, 2))
        # Key tables of the XML's edition that no module code names yet.
        used = set(self.code_section.get(c) for c in DESIGN_KEY_MODULES)
        for section in sorted(self.part3.modules, key=section_order):
            if section.startswith('F.5.') and section not in used:
                el = self.part3.modules[section]
                code = self.code_for_section(section, el.get('name'), {})
                sequence_node.add(self.module_node(code, 2))
        for table_id, el in self.part3.tables.items():
            if el.tag == 'macro' and table_id.startswith('F.5-') and el.get('ref') is None:
                # A key table kept as a macro in the XML (no section ref).
                section = 'F.5.' + table_id.split('-')[1]
                if section in used or section in self.part3.modules:
                    continue
                code = self.code_for_section(section, el.get('name'), {})
                node = Node(MODULE, code, self.module_names[code], 2, f'PS3.3 {section}')
                fill_module(node, el, self.part3)
                sequence_node.add(node)

    def key_name(self, code):
        name = self.pydicom_names.get(code)
        return ascii_text(name) if name else '(%04X,%04X)' % (code >> 16, code & 0xFFFF)

    def build_class(self, code, name, uid, source):
        node = Node(CLASS, code, name, 2, uid)
        words = source.split()
        kind, args = words[0], words[1:]
        if kind == 'iod':
            iod = self.part3.iods.get(args[0])
            if iod is None:
                sys.exit(f'class {code}: IOD table {args[0]} not in the XML')
            overrides = {}
            for a in args[1:]:
                s, c = a.split('=')
                overrides[s] = int(c)
            for entry in iod.findall('entry'):
                mcode = self.code_for_section(entry.get('ref'), entry.get('name'), overrides)
                node.add(self.module_node(mcode, module_usage(entry.get('usage'))))
        elif kind == 'modules':
            for section in args:
                node.add(self.module_node(self.code_for_section(section, '', {}), 0))
        elif kind == 'meta':
            for member in args:
                for child in self.classes[int(member)].children:
                    node.add(copy_tree(child))
        elif kind == 'directory':
            iod = self.part3.iods[args[0]]
            for entry in iod.findall('entry'):
                mcode = self.code_for_section(entry.get('ref'), '', {})
                node.add(self.module_node(mcode, module_usage(entry.get('usage'))))
        elif kind == 'keys':
            path = []
            for depth, tag, usage in self.keys[args[0]]:
                depth = min(depth, len(path))
                parent = path[depth - 1] if depth else node
                child = parent.add(Node(ELEMENT, tag, self.key_name(tag), usage))
                del path[depth:]
                path.append(child)
        elif kind == 'retired':
            self.retired.append((code, name))
        else:
            sys.exit(f'class {code}: unknown source {kind}')
        return node

    def run(self):
        rows = [line.split('|') for line in read_lines('iod_classes.txt')]
        for code, name, uid, source in rows:
            code = int(code)
            node = self.build_class(code, name, uid, source)
            self.classes[code] = node
            self.root.children.append(node)  # the top level is never merged
        return self.root


def section_order(section):
    return [(0, int(p), '') if p.isdigit() else (1, 0, p) for p in section.split('.')]


def copy_tree(node):
    copy = Node(node.type, node.code, node.name, node.usage, node.description)
    for child in node.children:
        copy.add(copy_tree(child))
    return copy


def walk(node):
    for child in node.children:
        yield child
        yield from walk(child)


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def package_version(name):
    try:
        return subprocess.run(['dpkg-query', '-W', '-f=${Version}', name], capture_output=True, text=True,
                              check=False).stdout.strip() or 'unknown'
    except OSError:
        return 'unknown'


def emit(gen, root, out_dir, xml_path):
    # Identical child lists share one table: most modules appear under dozens
    # of classes.
    tables = {}   # key -> (id, rows)
    order = []

    def table_for(children):
        rows = []
        for child in children:
            sub = table_for(child.children) if child.children else None
            distinct = len(set((c.type, c.code) for c in child.children)) == len(child.children)
            rows.append((child.type, child.usage, child.code, child.name, child.description, sub,
                         len(child.children), int(distinct)))
        key = tuple(rows)
        if key not in tables:
            tables[key] = len(tables)
            order.append(key)
        return tables[key]

    top = table_for(root.children)

    nodes = list(walk(root))
    classes = [n for n in nodes if n.type == CLASS]
    modules = [n for n in nodes if n.type == MODULE]
    elements = [n for n in nodes if n.type == ELEMENT]
    distinct = sorted(set(n.code for n in modules))
    max_children = max(len(n.children) for n in nodes)
    assert max_children < 65536

    gdcm = package_version('libgdcm3.0')
    pyd = package_version('python3-pydicom')
    header = [
        '// Generated by tools/gen/gen_iod.py; do not edit.',
        '// Sources: DICOM PS3.3 module and IOD tables, edition %s, from GDCM\'s' % gen.part3.edition,
        '// %s (Debian package libgdcm3.0 %s); query/retrieve and worklist keys' % (xml_path, gdcm),
        '// of PS3.4 typed into tools/gen/query_keys.txt, their names from pydicom\'s data',
        '// dictionary (python3-pydicom %s); module codes in tools/gen/iod_modules.txt,' % pyd,
        '// classes in tools/gen/iod_classes.txt.',
    ]

    lines = header + ['#include "dictionary/iod_table.h"', '', 'namespace vdicom::detail {', 'namespace {', '']
    type_names = {CLASS: 'DICOM_IOD_CLASS', MODULE: 'DICOM_IOD_MODULE', ELEMENT: 'DICOM_IOD_ELEMENT'}
    for key in order:
        tid = tables[key]
        if tid == top:
            continue
        lines.append(f'constexpr IodRow kT{tid}[] = {{')
        for (t, usage, code, name, desc, sub, count, dist) in key:
            child = f'kT{sub}' if sub is not None else 'nullptr'
            lines.append(f'    {{0x{code:08X}u, {usage}, {type_names[t]}, {dist}, {count}, {c_string(name)}, '
                         f'{c_string(desc)}, {child}}},')
        lines.append('};')
    lines += ['', '}  // namespace', '', 'extern const IodRow kIodClassRows[] = {']
    for (t, usage, code, name, desc, sub, count, dist) in order[top]:
        child = f'kT{sub}' if sub is not None else 'nullptr'
        lines.append(f'    {{0x{code:08X}u, {usage}, {type_names[t]}, {dist}, {count}, {c_string(name)}, '
                     f'{c_string(desc)}, {child}}},')
    lines += ['};', f'extern const uint32_t kIodClassRowCount = {len(order[top])};', '',
              '}  // namespace vdicom::detail', '']
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, 'iod_table.cpp'), 'w', encoding='ascii') as f:
        f.write('\n'.join(lines))

    counts = header[:1] + [
        '// Record counts of the default IOD dictionary, as built by VDicomIOD::Default.',
        '#pragma once', '', '#include <cstdint>', '', 'namespace vdicom::detail {', '',
        f'constexpr uint32_t kIodDefaultClasses = {len(classes)};',
        f'constexpr uint32_t kIodDefaultModuleNodes = {len(modules)};',
        f'constexpr uint32_t kIodDefaultElementNodes = {len(elements)};',
        f'constexpr uint32_t kIodDefaultRecords = {len(nodes)};',
        f'constexpr uint32_t kIodDefaultDistinctModules = {len(distinct)};',
        f'constexpr uint32_t kIodFirstExtensionModule = {FIRST_EXTENSION_CODE};',
        f'constexpr uint32_t kIodLastModuleCode = {max(distinct)};',
        '', '}  // namespace vdicom::detail', '']
    with open(os.path.join(out_dir, 'iod_counts.h'), 'w', encoding='ascii') as f:
        f.write('\n'.join(counts))

    pairs = sum(len(n.children) * (len(n.children) - 1) // 2 for n in nodes)
    return dict(classes=len(classes), modules=len(modules), elements=len(elements), records=len(nodes),
                distinct=len(distinct), tables=len(tables), pairs=pairs, distinct_codes=distinct)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--xml', default=DEFAULT_XML)
    ap.add_argument('--out', default=os.path.join(ROOT, 'dictionary', 'tables'))
    ap.add_argument('--quiet', action='store_true')
    args = ap.parse_args()
    gen = Generator(args.xml)
    root = gen.run()
    stats = emit(gen, root, args.out, args.xml)
    if args.quiet:
        return
    print(f'classes {stats["classes"]}, module nodes {stats["modules"]} '
          f'({stats["distinct"]} distinct codes), element nodes {stats["elements"]}, records {stats["records"]}')
    print(f'static tables {stats["tables"]}; sibling pairs a naive merge check compares: {stats["pairs"]}')
    used = set(stats['distinct_codes'])
    unused = [c for c in sorted(gen.module_names) if c < FIRST_EXTENSION_CODE and c not in used]
    print('module codes 0-252 under no class:', ' '.join(map(str, unused)) or 'none')
    empty = [c for c in sorted(gen.module_names) if c < FIRST_EXTENSION_CODE and c not in gen.code_section]
    print('module codes without a source table (no elements):', ' '.join(map(str, empty)))
    print('retired classes without modules:', ', '.join(f'{c} {n}' for c, n in gen.retired))
    print('extension module codes:')
    for code, name, section in gen.extensions:
        print(f'  {code} {name} (PS3.3 {section})')
    for text in notes:
        print('note:', text)


if __name__ == '__main__':
    main()

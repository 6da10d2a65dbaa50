"""Compares what `vdicom info` and `vdicom frames --extract` report for each
Pixel Data element of the files given with what pydicom reads: rows, columns,
samples, photometric interpretation, bits, pixel representation, planar
configuration, Number of Frames, and the bytes of every frame (pydicom's
generate_pixel_data_frame for encapsulated data, slices of the value for
native data). Usage: frames_compare.py TOOL CORPUS_TABLE FILE..."""
import os
import subprocess
import sys
import tempfile
import warnings

import pydicom
from pydicom.encaps import generate_pixel_data_frame

warnings.simplefilter('ignore')
tool, table = sys.argv[1], sys.argv[2]
expect = {}
for line in open(table):
    if line.startswith('#') or not line.strip():
        continue
    cols = line.rstrip('\n').split('\t')
    expect[cols[0]] = cols[1]


def images(ds):
    """Every data set holding Pixel Data, depth first as our tree orders them."""
    for elem in ds:
        if elem.VR == 'SQ':
            for item in elem.value:
                yield from images(item)
        elif elem.tag == 0x7FE00010:
            yield ds


def frames_of(ds, little):
    nf = int(ds.get('NumberOfFrames', 1) or 1)
    elem = ds['PixelData']
    if elem.is_undefined_length:
        return nf, list(generate_pixel_data_frame(ds.PixelData, nf))
    data = ds.PixelData
    ba, spp = ds.BitsAllocated, int(ds.get('SamplesPerPixel', 1))
    if ba == 1 and spp == 1:
        n = ds.Rows * ds.Columns
        out = []
        for f in range(nf):
            frame = bytearray((n + 7) // 8)
            for i in range(n):
                if (data[(f * n + i) // 8] >> ((f * n + i) % 8)) & 1:
                    frame[i // 8] |= 1 << (i % 8)
            out.append(bytes(frame))
        return nf, out
    size = ds.Rows * ds.Columns * spp * ((ba + 7) // 8)
    if ds.get('PhotometricInterpretation') == 'YBR_FULL_422' and spp == 3:
        size = size * 2 // 3  # PS3.3 C.7.6.3.1.2: two Y, one Cb, one Cr per two pixels
    # A value cut short holds only its whole frames.
    nf = min(nf, len(data) // size)
    out = [data[f * size:(f + 1) * size] for f in range(nf)]
    if not little and elem.VR == 'OW':
        # Values come in native (little-endian) order of the VR's 16-bit words.
        out = [b''.join(fr[i:i + 2][::-1] for i in range(0, len(fr), 2)) for fr in out]
    return nf, out


def info_blocks(text):
    blocks, current = [], None
    for line in text.splitlines():
        if line.startswith('pixel data:'):
            current = {}
            blocks.append(current)
        elif current is not None and line.startswith('  ') and ':' in line:
            key, value = line.strip().split(':', 1)
            current[key] = value.strip()
    return blocks


checked = failed = 0
for path in sys.argv[3:]:
    name = os.path.relpath(path, os.path.dirname(table)) if False else os.path.basename(path)
    try:
        ds = pydicom.dcmread(path, force=True)
        sets = list(images(ds))
    except Exception as ex:  # pydicom cannot read it: nothing to compare with
        print(f'skip {name}: pydicom: {ex}')
        continue
    if not sets:
        continue
    info = subprocess.run([tool, 'info', path], capture_output=True, text=True)
    if info.returncode != 0:
        if expect.get(name, 'load') != 'load':
            print(f'skip {name}: not readable ({expect.get(name)} in the corpus table)')
            continue
        print(f'FAIL {name}: vdicom info: {info.stderr.strip()}')
        failed += 1
        continue
    blocks = info_blocks(info.stdout)
    problems = []
    if len(blocks) != len(sets):
        problems.append(f'{len(blocks)} Pixel Data elements, pydicom {len(sets)}')
    little = ds.is_little_endian if ds.is_little_endian is not None else True
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([tool, 'frames', '--extract', out, path], capture_output=True, text=True)
        for index, (block, item) in enumerate(zip(blocks, sets)):
            try:
                nf, frames = frames_of(item, little)
            except Exception as ex:
                print(f'skip {name} element {index}: pydicom frames: {ex}')
                continue
            want = {
                'rows': str(item.Rows), 'columns': str(item.Columns), 'frames': str(nf),
                'samples': str(int(item.get('SamplesPerPixel', 1))),
                'photometric': str(item.get('PhotometricInterpretation', '(absent: MONOCHROME1)')),
                'bits': f'allocated {item.BitsAllocated}, stored {item.get("BitsStored", 0)}, high bit {item.get("HighBit", 0)}',
                'pixels': 'signed' if int(item.get('PixelRepresentation', 0)) == 1 and
                          int(item.get('SamplesPerPixel', 1)) != 3 else 'unsigned',
            }
            for key, value in want.items():
                got = block.get(key, '').replace(' (not supported)', '')
                if got != value:
                    problems.append(f'element {index} {key}: ours "{got}", pydicom "{value}"')
            lengths = {}
            for line in run.stdout.splitlines():
                if line.startswith('  frame ') and ' bytes in ' in line:
                    number, rest = line[len('  frame '):].split(': ', 1)
                    lengths[int(number)] = int(rest.split(' ')[0])
            jpeg_ls = str(ds.file_meta.get('TransferSyntaxUID', '')) in ('1.2.840.10008.1.2.4.80', '1.2.840.10008.1.2.4.81')
            for f, frame in enumerate(frames):
                if jpeg_ls:
                    # Raw JPEG-LS frames are not handed out: compare the
                    # lengths the listing gives.
                    if lengths.get(f) != len(frame):
                        problems.append(f'element {index} frame {f}: listed {lengths.get(f)} bytes, pydicom {len(frame)}')
                    continue
                file = os.path.join(out, f'{index}_{f}.bin')
                data = open(file, 'rb').read() if os.path.exists(file) else None
                if data is None:
                    problems.append(f'element {index} frame {f}: not extracted ({run.stderr.strip()[:120]})')
                    break
                if data != bytes(frame):
                    problems.append(f'element {index} frame {f}: {len(data)} bytes differ from pydicom\'s {len(frame)}')
                    break
    checked += 1
    if problems:
        failed += 1
        print(f'FAIL {name}: ' + '; '.join(problems))
    else:
        print(f'ok   {name}')
print(f'{checked} files compared, {failed} failed')
sys.exit(1 if failed else 0)

#!/usr/bin/env bash
# `vdicom convert --ts` to every compressed syntax, read back by the peers:
# dcmdjpeg (JPEG), dcmdrle (RLE), gdcmconv --raw (JPEG 2000, JPEG-LS) and
# pydicom give the samples our own decoder gives (exactly, and equal to
# the input, for the lossless syntaxes); dcmdump reads every output without
# a word on stderr; dciodvfy finds no error the input did not have;
# opj_dump accepts our codestreams. Also the refusals of the tool: a target
# that cannot hold the image names why and the syntaxes that can, exits 1
# and writes no OUT.
#   tsconv_peers.sh TOOL [TESTS_DATA]
set -u
tool=${1:?usage: tsconv_peers.sh TOOL}
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
for p in dcmdjpeg dcmdrle dcmdump gdcmconv dciodvfy opj_dump /usr/bin/python3; do
  command -v "$p" >/dev/null || { echo "skipped: $p missing"; exit 77; }
done
[[ -f $corpus/CT_small.dcm ]] || { echo "skipped: pydicom's test files missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null || { echo "skipped: pydicom or numpy missing"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-tsconv.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One Python process makes the fixtures, runs every conversion and peer,
# and compares.
TOOL=$tool CORPUS=$corpus WORK=$work /usr/bin/python3 - <<'EOF'
import os, re, subprocess, sys
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.encaps import generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

tool, corpus, work = os.environ['TOOL'], os.environ['CORPUS'], os.environ['WORK']
failures = 0

def check(what, ok, detail=''):
    global failures
    print(('ok   ' if ok else 'FAIL ') + what + ('' if ok else '  ' + detail))
    if not ok:
        failures += 1

def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)

def fixture(name, rows, cols, samples, allocated, stored, signed, frames, photometric, planar=0):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(name, {}, file_meta=meta, preamble=b'\0' * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.PatientName, ds.PatientID, ds.Modality, ds.ConversionType = 'TEST^FIXTURE', 'TS1', 'OT', 'WSD'
    ds.StudyDate = ds.StudyTime = ds.AccessionNumber = ds.ReferringPhysicianName = ''
    ds.StudyID = ds.SeriesNumber = ds.InstanceNumber = ds.PatientBirthDate = ds.PatientSex = ''
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, samples
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = allocated, stored, stored - 1, signed
    ds.PhotometricInterpretation = photometric
    if samples > 1:
        ds.PlanarConfiguration = planar
    if frames > 1:
        ds.NumberOfFrames = frames
    y, x = np.mgrid[0:rows, 0:cols]
    full = (1 << stored) - 1
    planes = []
    for f in range(frames):
        for c in range(samples):
            v = 0.5 + 0.4 * np.sin(0.2 * x + c + f) * np.cos(0.15 * y)
            planes.append(v * full - (full + 1) // 2 * signed)
    a = np.array(planes).reshape(frames, samples, rows, cols)
    if not planar:
        a = a.transpose(0, 2, 3, 1)
    dtype = {(8, 0): np.uint8, (16, 0): np.uint16, (16, 1): np.int16}[(allocated, signed)]
    data = a.astype(np.int64).astype(dtype).tobytes()
    ds.PixelData = data + b'\0' * (len(data) % 2)  # pydicom 2.3 writes odd values as they are
    path = os.path.join(work, name + '.dcm')
    ds.save_as(path, write_like_original=False)
    return path

inputs = [
    os.path.join(corpus, 'CT_small.dcm'),            # signed 16-bit
    os.path.join(corpus, 'ExplVR_BigEnd.dcm'),       # RGB planar, big endian
    os.path.join(corpus, 'SC_rgb_small_odd.dcm'),    # 3 x 3 RGB
    fixture('grey12', 33, 17, 1, 16, 12, 0, 2, 'MONOCHROME2'),
    fixture('grey8', 7, 5, 1, 8, 8, 0, 1, 'MONOCHROME1'),
    fixture('rgb8', 24, 31, 3, 8, 8, 0, 1, 'RGB'),
]
targets = [  # name, uid, lossless, peer decoder
    ('rle', '1.2.840.10008.1.2.5', True, ['dcmdrle']),
    ('jpeg-baseline', '1.2.840.10008.1.2.4.50', False, ['dcmdjpeg']),
    ('jpeg-extended', '1.2.840.10008.1.2.4.51', False, ['dcmdjpeg']),
    ('jpeg-lossless', '1.2.840.10008.1.2.4.57', True, ['dcmdjpeg']),
    ('jpeg-lossless-sv1', '1.2.840.10008.1.2.4.70', True, ['dcmdjpeg']),
    ('j2k-lossless', '1.2.840.10008.1.2.4.90', True, ['gdcmconv', '--raw']),
    ('j2k', '1.2.840.10008.1.2.4.91', False, ['gdcmconv', '--raw']),
    ('jpegls-lossless', '1.2.840.10008.1.2.4.80', True, ['gdcmconv', '--raw']),
    ('jpegls-near', '1.2.840.10008.1.2.4.81', False, ['gdcmconv', '--raw']),
]

def dciodvfy_errors(path):
    r = run('dciodvfy', path)
    lines = (r.stdout + r.stderr).splitlines()
    # The first line names the element or the module; values quoted in it
    # (sizes, ratios) may differ between an input and its conversion.
    return {re.sub(r'<[^>]*>|"[^"]*"|[0-9.]+', '#', l) for l in lines if l.startswith('Error')}

def samples(path):
    return pydicom.dcmread(path).pixel_array

def holds(name, ds):
    bits, signed = ds.BitsStored, ds.PixelRepresentation
    if name == 'jpeg-baseline': return bits <= 8 and not signed
    if name == 'jpeg-extended': return 9 <= bits <= 12 and not signed
    return True

for src in inputs:
    base = os.path.splitext(os.path.basename(src))[0]
    original = pydicom.dcmread(src)
    reference = original.pixel_array
    before = dciodvfy_errors(src)
    for name, uid, lossless, peer in targets:
        out = os.path.join(work, f'{base}.{name}.dcm')
        what = f'{base} to {name}'
        r = run(tool, 'convert', src, out, '--ts', name)
        if not holds(name, original):
            check(what + ' is refused', r.returncode == 1 and not os.path.exists(out)
                  and 'cannot hold this image' in r.stderr and 'syntaxes that can' in r.stderr, r.stderr)
            continue
        if r.returncode != 0:
            check(what, False, r.stderr)
            continue
        ours = pydicom.dcmread(out)
        check(what + ': the syntax is written', ours.file_meta.TransferSyntaxUID == uid)
        d = run('dcmdump', out)
        check(what + ': dcmdump reads it quietly', d.returncode == 0 and d.stderr == '', d.stderr[:300])
        # Our own decoder's samples.
        native = out + '.ours.dcm'
        r = run(tool, 'convert', out, native, '--ts', 'explicit')
        check(what + ': we decode it', r.returncode == 0, r.stderr)
        mine = samples(native)
        if lossless:
            check(what + ': lossless, the samples are the input\'s', np.array_equal(mine, reference))
        else:
            check(what + ': lossy attributes', ours.get('LossyImageCompression') == '01' and 'LossyImageCompressionMethod' in ours)
        # The peer's.
        decoded = out + '.peer.dcm'
        r = run(*peer, out, decoded)
        check(what + f': {peer[0]} decodes it', r.returncode == 0 and os.path.exists(decoded), r.stderr[:300])
        if r.returncode == 0:
            theirs = samples(decoded)
            if lossless:
                check(what + f': {peer[0]} gives the same samples', np.array_equal(theirs, mine))
            else:
                diff = np.abs(theirs.astype(np.int64) - mine.astype(np.int64))
                check(what + f': {peer[0]} gives samples within 2 of ours', theirs.shape == mine.shape and diff.max() <= 2,
                      f'max difference {diff.max()}')
        # pydicom's own handlers (RLE, and JPEG 2000 through Pillow).
        if name in ('rle', 'j2k-lossless'):
            try:
                check(what + ': pydicom gives the same samples', np.array_equal(ours.pixel_array, mine))
            except Exception as e:  # no handler for this syntax in this pydicom
                print(f'skip {what}: pydicom: {e}')
        if name.startswith('j2k'):
            frame = next(generate_pixel_data_frame(ours.PixelData, int(ours.get('NumberOfFrames', 1))))
            stream = out + '.j2k'
            with open(stream, 'wb') as f:
                f.write(frame.rstrip(b'\0') if frame.endswith(b'\xff\xd9\0') else frame)
            o = run('opj_dump', '-i', stream)
            check(what + ': opj_dump accepts the codestream', o.returncode == 0 and 'ERROR' not in o.stderr, o.stderr[:200])
        new = dciodvfy_errors(out) - before
        check(what + ': dciodvfy finds no new error', not new, '; '.join(sorted(new))[:400])

# --new-uid: a new SOP Instance UID in the data set and the meta group.
src = inputs[3]
out = os.path.join(work, 'newuid.dcm')
r = run(tool, 'convert', src, out, '--ts', 'j2k', '--new-uid')
a, b = pydicom.dcmread(src), pydicom.dcmread(out) if r.returncode == 0 else None
check('--new-uid gives a new SOP Instance UID', b is not None and b.SOPInstanceUID != a.SOPInstanceUID
      and b.file_meta.MediaStorageSOPInstanceUID == b.SOPInstanceUID, r.stderr)
r = run(tool, 'convert', src, out + '2', '--ts', 'j2k')
check('without it the UID is kept', r.returncode == 0 and pydicom.dcmread(out + '2').SOPInstanceUID == a.SOPInstanceUID)
r = run(tool, 'convert', src, out + '3', '--ts', 'jpeg-lossless', '--predictor', '9')
check('--predictor 9 is a usage error', r.returncode == 2 and not os.path.exists(out + '3'))
r = run(tool, 'convert', src, out + '3', '--ts', 'rle', '--near', '2')
check('--near without jpegls-near is a usage error', r.returncode == 2)
r = run(tool, 'convert', src, out + '3', '--ts', 'jpeg-lossless', '--predictor', '7', '--threads', '2', '-v')
check('--predictor 7 with progress on -v', r.returncode == 0 and 'of 2 frames' in r.stderr, r.stderr)
h = run(tool, 'help', 'convert')
check('help lists the syntaxes with their UIDs', all(t[0] in h.stdout and t[1] in h.stdout for t in targets), h.stdout[-300:])
sys.exit(1 if failures else 0)
EOF

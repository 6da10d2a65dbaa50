"""Checks the icons of a DICOMDIR against the files they stand for: every
IMAGE record has a 64 x 64 or 128 x 128 icon of 8-bit pixels; a colour
file's icon is PALETTE COLOR, its palette read by pydicom, and the mean
colour of its image part within 8 levels of the file's own.
  dicomdir_colour_icons.py DICOMDIR   (run in the DICOMDIR's folder)"""
import sys, pydicom, numpy as np
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space
d = pydicom.dcmread(sys.argv[1])
for rec in d.DirectoryRecordSequence:
    if rec.DirectoryRecordType != 'IMAGE': continue
    icon = rec.IconImageSequence[0]
    icon.file_meta = d.file_meta
    px = icon.pixel_array
    name = rec.ReferencedFileID if isinstance(rec.ReferencedFileID, str) else '/'.join(rec.ReferencedFileID)
    if icon.PhotometricInterpretation == 'PALETTE COLOR':
        rgb = apply_color_lut(px, icon).astype(np.float64)
    else:
        rgb = np.stack([px] * 3, -1).astype(np.float64)
    src = pydicom.dcmread(name)
    a = src.pixel_array
    if src.PhotometricInterpretation.startswith('YBR') and 'JPEG' not in str(src.file_meta.TransferSyntaxUID.name):
        a = convert_color_space(a, src.PhotometricInterpretation, 'RGB')
    if src.PhotometricInterpretation == 'PALETTE COLOR':
        a = apply_color_lut(a, src) / 257
    if a.ndim == 2: a = np.stack([a] * 3, -1)
    a = a.astype(np.float64)
    # the icon's own box filter: compare the mean colour of the image part
    h, w = a.shape[:2]; size = px.shape[0]
    f = size / max(h, w); iw, ih = max(1, int(w * f + 0.5)), max(1, int(h * f + 0.5))
    l, t = (size - iw) // 2, (size - ih) // 2
    part = rgb[t:t + ih, l:l + iw]
    err = np.abs(part.reshape(-1, 3).mean(0) - a.reshape(-1, 3).mean(0)).max()
    print(f"  {name} {icon.PhotometricInterpretation} {px.shape} entries={len(np.unique(px))} mean-colour-diff={err:.1f}")
    assert px.shape == (size, size) and size in (64, 128)
    if src.SamplesPerPixel == 3 or src.PhotometricInterpretation == 'PALETTE COLOR':
        assert icon.PhotometricInterpretation == 'PALETTE COLOR', name
        assert err < 8, (name, err)
print("ok")

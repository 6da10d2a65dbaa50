#!/usr/bin/env bash
# `vdicom render --pstate` against dcmtk's dcmp2pgm on pydicom's CT_small and
# MR_small, through states made by `vdicom pstate new` and by dcmpsmk and
# edited with `vdicom set`: the VOI window of the state, INVERSE, rotation
# and flip, rectangular, circular and polygonal shutters, displayed areas
# that crop (also scaled to fit a --size view), modality, VOI and
# presentation LUTs, an activated overlay and a bitmap shutter.
# dcmp2pgm draws neither shutters, nor graphics, nor the displayed area (it
# writes activated overlays apart): the open part of a shutter and the crop
# of the area are compared with its picture, the shuttered part with the
# shutter's P-value; annotations are checked where they must be drawn and
# the rest of the picture against dcmp2pgm. Then the refusals: a state of
# another image, a missing state, a file that is no state, a colour image.
#   render_pstate.sh TOOL [TESTS_DATA]
set -u
tool=${1:?usage: render_pstate.sh TOOL}
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
for peer in dcmp2pgm dcmpsmk; do
  command -v $peer >/dev/null || { echo "skipped: needs dcmtk's $peer"; exit 77; }
done
if [[ ! -f $corpus/CT_small.dcm ]] || ! /usr/bin/python3 -c 'import pydicom, numpy, PIL' 2>/dev/null; then
  echo "skipped: needs python3-pydicom's test files, python3-numpy and python3-pil"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-render-pstate.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
cases=$work/cases
: >"$cases"

# render LABEL IMAGE STATE MODE ARGS...: both pictures, and a line for the
# comparison below.
render() {
  local label=$1 image=$2 state=$3
  shift 3
  local ours=$work/$label.png theirs=$work/$label.pgm size=()
  [[ $1 == fit ]] && size=(--size "$2x$3")
  if ! "$tool" render "$image" "$ours" --pstate "$state" "${size[@]}" 2>"$work/err"; then
    echo "FAIL $label: vdicom render: $(cat "$work/err")"; fail=1; return
  fi
  if ! dcmp2pgm -p "$state" "$image" "$theirs" >"$work/err" 2>&1; then
    echo "FAIL $label: dcmp2pgm: $(cat "$work/err")"; fail=1; return
  fi
  echo "$label $ours $theirs $*" >>"$cases"
}
edit() { # STATE OUT PATH=VALUE...
  local in=$1 out=$2
  shift 2
  "$tool" set "$in" "$@" -o "$out" >/dev/null 2>"$work/err" || { echo "FAIL vdicom set $*: $(cat "$work/err")"; fail=1; }
}

for image in CT_small MR_small; do
  img=$corpus/$image.dcm
  # Our state (CT_small has no window: the state gets one); dcmtk's, with
  # the image's window where it has one.
  "$tool" pstate new "$img" "$work/$image-ours0.pr" >/dev/null || { echo "FAIL $image: pstate new"; fail=1; continue; }
  if [[ $image == CT_small ]]; then
    edit "$work/$image-ours0.pr" "$work/$image-ours.pr" 'SoftcopyVOILUTSequence[0].WindowCenter=40' \
      'SoftcopyVOILUTSequence[0].WindowWidth=400'
    dcmpsmk "$img" "$work/$image-dcmtk0.pr" || { echo "FAIL $image: dcmpsmk"; fail=1; continue; }
    edit "$work/$image-dcmtk0.pr" "$work/$image-dcmtk.pr" 'SoftcopyVOILUTSequence[0].WindowCenter=300' \
      'SoftcopyVOILUTSequence[0].WindowWidth=1200'
    render "$image-dcmtk-novoi" "$img" "$work/$image-dcmtk0.pr" same
    # A state without rescale asks for none (the image's is not used).
    edit "$work/$image-ours.pr" "$work/$image-norescale.pr" --delete RescaleIntercept --delete RescaleSlope \
      --delete RescaleType
    render "$image-ours-no-rescale" "$img" "$work/$image-norescale.pr" same
  else
    cp "$work/$image-ours0.pr" "$work/$image-ours.pr"
    dcmpsmk +Vw "$img" "$work/$image-dcmtk.pr" || { echo "FAIL $image: dcmpsmk"; fail=1; continue; }
  fi
  for maker in ours dcmtk; do
    base=$work/$image-$maker.pr
    l=$image-$maker
    render "$l-window" "$img" "$base" same
    edit "$base" "$work/$l-inverse.pr" PresentationLUTShape=INVERSE
    render "$l-inverse" "$img" "$work/$l-inverse.pr" same
    # dcmp2pgm refuses a state with only one of rotation and flip.
    edit "$base" "$work/$l-r90.pr" ImageRotation=90 ImageHorizontalFlip=N
    render "$l-rotate90" "$img" "$work/$l-r90.pr" same
    edit "$base" "$work/$l-flip.pr" ImageRotation=0 ImageHorizontalFlip=Y
    render "$l-flip" "$img" "$work/$l-flip.pr" same
    edit "$base" "$work/$l-r270f.pr" ImageRotation=270 ImageHorizontalFlip=Y
    render "$l-rotate270-flip" "$img" "$work/$l-r270f.pr" same
    edit "$base" "$work/$l-rect.pr" ShutterShape=RECTANGULAR ShutterLeftVerticalEdge=10 ShutterRightVerticalEdge=50 \
      ShutterUpperHorizontalEdge=20 ShutterLowerHorizontalEdge=40 ShutterPresentationValue=32768
    render "$l-rect-shutter" "$img" "$work/$l-rect.pr" rect 10 50 20 40 32768
    edit "$base" "$work/$l-circle.pr" ShutterShape=CIRCULAR 'CenterOfCircularShutter=30\25' \
      RadiusOfCircularShutter=20 ShutterPresentationValue=0
    render "$l-circle-shutter" "$img" "$work/$l-circle.pr" circle 30 25 20 0
    edit "$base" "$work/$l-poly.pr" ShutterShape=POLYGONAL 'VerticesOfThePolygonalShutter=5\5\5\60\60\5' \
      ShutterPresentationValue=65535
    render "$l-polygon-shutter" "$img" "$work/$l-poly.pr" polygon 65535
    edit "$base" "$work/$l-area.pr" 'DisplayedAreaSelectionSequence[0].DisplayedAreaTopLeftHandCorner=12\7' \
      'DisplayedAreaSelectionSequence[0].DisplayedAreaBottomRightHandCorner=50\60'
    render "$l-area-crop" "$img" "$work/$l-area.pr" crop 12 7 50 60 0 N
    render "$l-area-scaled-to-fit" "$img" "$work/$l-area.pr" fit 200 100 12 7 50 60
    edit "$work/$l-r90.pr" "$work/$l-r90area.pr" 'DisplayedAreaSelectionSequence[0].DisplayedAreaTopLeftHandCorner=12\7' \
      'DisplayedAreaSelectionSequence[0].DisplayedAreaBottomRightHandCorner=50\60'
    render "$l-rotate90-area-crop" "$img" "$work/$l-r90area.pr" crop 12 7 50 60 90 N
  done
done

# A Presentation LUT Sequence of 256 entries: a gamma curve.
/usr/bin/python3 - "$work/CT_small-ours.pr" "$work/plut.pr" <<'PY'
import sys, pydicom
from pydicom.dataset import Dataset
ds = pydicom.dcmread(sys.argv[1])
item = Dataset()
item.LUTDescriptor = [256, 0, 12]
item.LUTData = [int(round(4095 * (i / 255) ** 2.2)) for i in range(256)]
item['LUTDescriptor'].VR = 'US'
item['LUTData'].VR = 'US'
ds.PresentationLUTSequence = [item]
del ds.PresentationLUTShape
ds.save_as(sys.argv[2])
PY
render CT_small-presentation-lut "$corpus/CT_small.dcm" "$work/plut.pr" same
# A Modality LUT Sequence (stored value + 2048, signed first value) in place
# of the rescale, with the window moved alike; a VOI LUT Sequence of 16-bit
# entries in place of the window (dcmp2pgm keeps their top 8 bits, we scale:
# within 1).
/usr/bin/python3 - "$work/CT_small-ours.pr" "$work" <<'PY'
import sys, pydicom, numpy as np
from pydicom.dataset import Dataset
base, work = sys.argv[1:3]
def lut(entries, first, bits, data):
    item = Dataset()
    item.LUTDescriptor = [entries, first & 0xFFFF, bits]
    item['LUTDescriptor'].VR = 'US'
    item.LUTData = np.asarray(data, np.uint16).tobytes()
    item['LUTData'].VR = 'OW'
    return item
ds = pydicom.dcmread(base)
for keyword in ('RescaleIntercept', 'RescaleSlope', 'RescaleType'): delattr(ds, keyword)
item = lut(4096, -2048, 12, np.arange(4096))
item.ModalityLUTType = 'HU'
ds.ModalityLUTSequence = [item]
ds.SoftcopyVOILUTSequence[0].WindowCenter = 40 + 1024 + 2048
ds.save_as(f'{work}/modality-lut.pr')
ds = pydicom.dcmread(base)
voi = ds.SoftcopyVOILUTSequence[0]
del voi.WindowCenter, voi.WindowWidth
voi.VOILUTSequence = [lut(2048, -1024, 16, (np.arange(2048) / 2048) ** 1.5 * 65535)]
ds.save_as(f'{work}/voi-lut.pr')
PY
render CT_small-modality-lut "$corpus/CT_small.dcm" "$work/modality-lut.pr" same
render CT_small-voi-lut "$corpus/CT_small.dcm" "$work/voi-lut.pr" same

# Annotations: drawn where they belong, the rest as dcmp2pgm (which draws
# none) shows it.
ann=$work/ann.pr
cp "$work/CT_small-ours.pr" "$ann"
"$tool" pstate add "$ann" --layer ROI --polyline 10,10,100,10,100,100 &&
  "$tool" pstate add "$ann" --layer ROI --circle 64,64,12 --filled &&
  "$tool" pstate add "$ann" --layer NOTE --text "HELLO" --at 20,110 ||
  { echo "FAIL pstate add"; fail=1; }
render annotations "$corpus/CT_small.dcm" "$ann" annotations
edit "$ann" "$work/ann90.pr" ImageRotation=90 ImageHorizontalFlip=N
"$tool" pstate add "$work/ann90.pr" --layer ROI --circle 30,40,4 --filled &&
  "$tool" pstate add "$work/ann90.pr" --layer ROI --ellipse 30,64,10,4 --filled || { echo "FAIL pstate add"; fail=1; }
# A line in DISPLAY units, which the rotation does not move.
/usr/bin/python3 - "$work/ann90.pr" <<'PY'
import sys, pydicom
from pydicom.dataset import Dataset
ds = pydicom.dcmread(sys.argv[1])
line = Dataset()
line.GraphicAnnotationUnits = 'DISPLAY'; line.GraphicDimensions = 2; line.NumberOfGraphicPoints = 2
line.GraphicData = [0.25, 0.5, 0.75, 0.5]; line.GraphicType = 'POLYLINE'; line.GraphicFilled = 'N'
item = Dataset(); item.GraphicLayer = 'ROI'; item.GraphicObjectSequence = [line]
ds.GraphicAnnotationSequence.append(item)
ds.save_as(sys.argv[1])
PY
render annotations-rotated "$corpus/CT_small.dcm" "$work/ann90.pr" annotations-rotated
# A layer in CIELab red makes an RGB picture.
edit "$ann" "$work/red.pr" 'GraphicLayerSequence[0].GraphicLayerRecommendedDisplayCIELabValue=34891\53478\50166'
if "$tool" render "$corpus/CT_small.dcm" "$work/red.png" --pstate "$work/red.pr" 2>"$work/err"; then
  echo "red-layer $work/red.png $work/annotations.pgm red" >>"$cases"
else
  echo "FAIL red-layer: $(cat "$work/err")"; fail=1
fi

# Overlays: the image's group 6000 activated on a layer, drawn as
# dcmp2pgm -v writes the activated overlay beside its picture; the state's
# own group 6002 as a BITMAP shutter.
/usr/bin/python3 - "$corpus/MR_small.dcm" "$work/overlay.dcm" <<'PY'
import sys, pydicom, numpy as np
ds = pydicom.dcmread(sys.argv[1])
plane = np.zeros((64, 64), np.uint8)
plane[10:20, 5:60] = 1
plane[30:50, 30] = 1
for element, vr, value in ((0x0010, 'US', 64), (0x0011, 'US', 64), (0x0040, 'CS', 'G'), (0x0050, 'SS', [1, 1]),
                           (0x0100, 'US', 1), (0x0102, 'US', 0)):
    ds.add_new(0x60000000 | element, vr, value)
ds.add_new(0x60003000, 'OW', np.packbits(plane.ravel(), bitorder='little').tobytes())
ds.save_as(sys.argv[2])
PY
ov=$work/overlay.pr
"$tool" pstate new "$work/overlay.dcm" "$ov" >/dev/null && "$tool" pstate add "$ov" --layer OVL --point 1,1 ||
  { echo "FAIL pstate on the overlay image"; fail=1; }
/usr/bin/python3 - "$ov" "$work/shutter-bitmap.pr" <<'PY'
import sys, pydicom, numpy as np
ds = pydicom.dcmread(sys.argv[1])
ds.add_new(0x60001001, 'CS', 'OVL')
ds.save_as(sys.argv[1])
mask = np.zeros((64, 64), np.uint8)
mask[:, 40:] = 1
for element, vr, value in ((0x0010, 'US', 64), (0x0011, 'US', 64), (0x0040, 'CS', 'G'), (0x0050, 'SS', [1, 1]),
                           (0x0100, 'US', 1), (0x0102, 'US', 0)):
    ds.add_new(0x60020000 | element, vr, value)
ds.add_new(0x60023000, 'OW', np.packbits(mask.ravel(), bitorder='little').tobytes())
ds.ShutterShape = 'BITMAP'
ds.add_new(0x00181623, 'US', 0x6002)
ds.ShutterPresentationValue = 65535
ds.save_as(sys.argv[2])
PY
if (cd "$work" && dcmp2pgm -v -p "$ov" "$work/overlay.dcm" "$work/overlay.pgm" >/dev/null 2>&1) &&
  "$tool" render "$work/overlay.dcm" "$work/overlay.png" --pstate "$ov" 2>"$work/err"; then
  echo "overlay $work/overlay.png $work/overlay.pgm overlay $work/ovl_0101.pgm" >>"$cases"
else
  echo "FAIL overlay: $(cat "$work/err")"; fail=1
fi
render bitmap-shutter "$work/overlay.dcm" "$work/shutter-bitmap.pr" bitmap 65535

/usr/bin/python3 - "$cases" <<'PY' || fail=1
import sys
import numpy as np
from PIL import Image

def pgm(path):
    data = open(path, 'rb').read()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace(): i += 1
        j = i
        while not data[j:j + 1].isspace(): j += 1
        fields.append(data[i:j]); i = j
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[i + 1:i + 1 + w * h], np.uint8).reshape(h, w).astype(int)

def level(p):  # a P-value as 8 bits
    return int(p * 255 // 65535)

def spatial(a, rotation, flip):
    a = np.rot90(a, -(rotation // 90))
    return a[:, ::-1] if flip == 'Y' else a

failed = 0
def report(label, ok, why=''):
    global failed
    print(('ok   ' if ok else 'FAIL ') + label + ('' if ok else ': ' + why))
    failed |= not ok

for line in open(sys.argv[1]):
    label, ours, theirs, mode, *args = line.split()
    a = np.asarray(Image.open(ours)).astype(int)
    b = pgm(theirs)
    if mode == 'red':
        p = a[10, 50]
        report(label, a.ndim == 3 and p[0] > 200 and p[1] < 60 and p[2] < 60 and
               np.abs(a[120, 120] - b[120, 120]).max() <= 1, f'pixel {p}')
        continue
    h, w = b.shape
    rows, cols = np.mgrid[1:h + 1, 1:w + 1]   # pixel numbers from 1
    if mode == 'crop':
        c1, r1, c2, r2, rotation = map(int, args[:5])
        # dcmp2pgm shows the whole image: undo its rotation, crop, redo.
        k = rotation // 90
        whole = np.rot90(b, k)
        expect = spatial(whole[r1 - 1:r2, c1 - 1:c2], rotation, args[5])
        d = np.abs(a - expect).max() if a.shape == expect.shape else None
        report(label, d is not None and d <= 1, f'shape {a.shape} for {expect.shape}' if d is None else f'differs by {d}')
        continue
    if mode == 'fit':
        # SCALE TO FIT into a view: the crop scaled by the largest factor
        # that fits, centred, nearest neighbour; black around it.
        vw, vh, c1, r1, c2, r2 = map(int, args)
        crop = b[r1 - 1:r2, c1 - 1:c2]
        ch, cw = crop.shape
        s = min(vw / cw, vh / ch)
        ox, oy = (vw - cw * s) / 2, (vh - ch * s) / 2
        xs = np.floor((np.arange(vw) + 0.5 - ox) / s).astype(int)
        ys = np.floor((np.arange(vh) + 0.5 - oy) / s).astype(int)
        inside = (ys[:, None] >= 0) & (ys[:, None] < ch) & (xs[None, :] >= 0) & (xs[None, :] < cw)
        expect = np.where(inside, crop[np.clip(ys, 0, ch - 1)][:, np.clip(xs, 0, cw - 1)], 0)
        d = np.abs(a - expect) if a.shape == expect.shape else None
        report(label, d is not None and (d > 1).sum() == 0, f'shape {a.shape}' if d is None else
               f'{(d > 1).sum()} samples differ')
        continue
    if a.shape != b.shape:
        report(label, False, f'shape {a.shape} where dcmp2pgm gives {b.shape}'); continue
    show = np.ones(b.shape, bool)   # where the two must agree
    if mode == 'rect':
        l, r, u, d, v = map(int, args)
        show = (cols >= l) & (cols <= r) & (rows >= u) & (rows <= d)
    elif mode == 'circle':
        cr, cc, radius, v = map(int, args)
        show = (rows - cr) ** 2 + (cols - cc) ** 2 <= radius ** 2
    elif mode == 'polygon':
        v = int(args[0])
        show = (rows >= 5) & (cols >= 5) & (rows + cols <= 65)
        edge = np.abs(rows + cols - 65) <= 1   # pixel centres on the hypotenuse
        show &= ~edge
        a = np.where(edge, b, a)
    elif mode == 'bitmap':
        v = int(args[0])
        show = cols <= 40
        # The activated overlay, wholly left of the shutter.
        show &= ~((rows >= 11) & (rows <= 20) & (cols >= 6)) & ~((rows >= 31) & (rows <= 50) & (cols == 31))
        show[0:5, 0:5] = False   # the layer's point
    elif mode == 'overlay':
        plane = pgm(args[0]) > 0
        if plane.sum() < 500 or not (a[plane] == 255).all():
            report(label, False, f'{plane.sum()} overlay pixels, {(a[plane] != 255).sum()} not drawn'); continue
        show = ~plane
        show[0:5, 0:5] = False   # the layer's point
    if mode in ('rect', 'circle', 'polygon', 'bitmap'):
        outside = a[~show]
        if mode == 'polygon':
            outside = a[~show & ~edge]
        elif mode == 'bitmap':
            outside = a[cols > 40]
        if not (outside == level(v)).all():
            report(label, False, f'shuttered pixels {sorted(set(outside.tolist()))[:5]} where {level(v)} expected'); continue
    if mode.startswith('annotations'):
        drawn = np.zeros(b.shape, bool)
        if mode == 'annotations':
            checks = [(a[10, 11:100] == 255).all(), (a[11:100, 100] == 255).all(), (a[60:69, 60:69] == 255).all(),
                      (a[110:118, 20:50] != b[110:118, 20:50]).sum() >= 20]
            drawn[8:13, 8:103] = drawn[8:103, 98:103] = drawn[50:79, 50:79] = drawn[108:128, 18:62] = True
        else:
            # (x, y) -> (128 - y, x) under a clockwise quarter turn; a line
            # on the border between two rows may fall on either column.
            checks = [(a[11:100, 117:119] == 255).any(axis=1).all(), (a[99:101, 29:117] == 255).any(axis=0).all(),
                      (a[28:33, 86:91] == 255).all(), (a[60:69, 60:69] == 255).all(),
                      (a[25:36, 62:67] == 255).all(), (a[64, 33:96] == 255).all()]
            drawn[8:103, 115:120] = drawn[98:103, 25:120] = drawn[50:79, 50:79] = True
            drawn[18:30, 0:34] = True  # the text, upright, wider than its turned box
            drawn[24:37, 80:97] = drawn[17:44, 57:72] = drawn[62:67, 30:99] = True
        if not all(checks):
            report(label, False, f'annotation checks {checks}'); continue
        show = ~drawn
    d = np.abs(a - b)[show].max()
    report(label, d <= 1, f'differs by {d} from dcmp2pgm')
sys.exit(failed)
PY

# Refusals: exit status 1 and a message naming what was wrong.
refuse() { # label, expected text, arguments...
  local label=$1 text=$2
  shift 2
  "$tool" render "$@" >/dev/null 2>"$work/err"
  local status=$?
  if [[ $status -eq 1 ]] && grep -q "$text" "$work/err" && [[ ! -e $work/refused.png ]]; then
    echo "ok   refusal: $label"
  else
    echo "FAIL refusal: $label (status $status: $(cat "$work/err"))"; fail=1
  fi
}
refuse "a state of another image" "does not reference this image" \
  "$corpus/MR_small.dcm" "$work/refused.png" --pstate "$work/CT_small-ours.pr"
refuse "a missing state" "no-such.pr" "$corpus/CT_small.dcm" "$work/refused.png" --pstate "$work/no-such.pr"
refuse "an image as the state" "not a Grayscale Softcopy Presentation State" \
  "$corpus/CT_small.dcm" "$work/refused.png" --pstate "$corpus/CT_small.dcm"
refuse "a colour image" "grey images only" \
  "$corpus/SC_rgb_jpeg_dcmd.dcm" "$work/refused.png" --pstate "$work/CT_small-ours.pr"
edit "$work/CT_small-ours.pr" "$work/rot45.pr" ImageRotation=45
refuse "a rotation of 45 degrees" "Image Rotation" "$corpus/CT_small.dcm" "$work/refused.png" --pstate "$work/rot45.pr"
# Values from the file that must not crash, hang or exhaust memory.
/usr/bin/python3 - "$work/CT_small-ours.pr" "$work" <<'PY'
import sys, pydicom
from pydicom.dataset import Dataset
base, work = sys.argv[1:3]
ds = pydicom.dcmread(base)
ds.DisplayedAreaSelectionSequence[0].PresentationSizeMode = 'MAGNIFY'
ds.DisplayedAreaSelectionSequence[0].PresentationPixelMagnificationRatio = 100000.0
ds.save_as(f'{work}/huge.pr')
ds = pydicom.dcmread(base)
item = Dataset()
item.LUTDescriptor = [4096, 0, 12]
item.LUTData = [0] * 100
item['LUTDescriptor'].VR = item['LUTData'].VR = 'US'
ds.PresentationLUTSequence = [item]
del ds.PresentationLUTShape
ds.save_as(f'{work}/short-lut.pr')
ds = pydicom.dcmread(base)
layer = Dataset(); layer.GraphicLayer = 'WILD'; layer.GraphicLayerOrder = 1
ds.GraphicLayerSequence = [layer]
g = Dataset(); g.GraphicLayer = 'WILD'
objects = []
for kind, points, filled in (('POLYLINE', [-1e30, 5, 1e30, 50], 'N'), ('POLYLINE', [0, 0, 3e38, 0, 0, 3e38, 0, 0], 'Y'),
                             ('CIRCLE', [64, 64, 1e20, 64], 'Y'), ('ELLIPSE', [float('nan'), 1, 2, 3, 4, 5, 6, 7], 'Y'),
                             ('INTERPOLATED', [1, 1, 1e25, 9, 30, -1e25, 1, 1], 'Y')):
    o = Dataset(); o.GraphicAnnotationUnits = 'PIXEL'; o.GraphicDimensions = 2
    o.NumberOfGraphicPoints = len(points) // 2; o.GraphicData = points; o.GraphicType = kind; o.GraphicFilled = filled
    objects.append(o)
t = Dataset(); t.BoundingBoxAnnotationUnits = 'PIXEL'; t.UnformattedTextValue = 'far away'
t.BoundingBoxTopLeftHandCorner = [1e30, -1e30]; t.BoundingBoxBottomRightHandCorner = [3e38, 3e38]
t.BoundingBoxTextHorizontalJustification = 'CENTER'
g.GraphicObjectSequence = objects; g.TextObjectSequence = [t]
ds.GraphicAnnotationSequence = [g]
ds.save_as(f'{work}/wild.pr')
PY
refuse "a magnification of 100000" "displayed area of" "$corpus/CT_small.dcm" "$work/refused.png" --pstate "$work/huge.pr"
refuse "a LUT shorter than its descriptor" "LUT Data (0028,3006) shorter" \
  "$corpus/CT_small.dcm" "$work/refused.png" --pstate "$work/short-lut.pr"
if timeout 60 "$tool" render "$corpus/CT_small.dcm" "$work/wild.png" --pstate "$work/wild.pr" 2>"$work/err"; then
  echo "ok   graphics far outside the picture or not finite"
else
  echo "FAIL graphics far outside the picture or not finite: $(cat "$work/err")"; fail=1
fi
"$tool" render "$corpus/CT_small.dcm" "$work/refused.png" --pstate "$work/CT_small-ours.pr" --window 40,400 \
  >/dev/null 2>&1
if [[ $? -eq 2 ]]; then echo "ok   refusal: --pstate with --window"; else echo "FAIL refusal: --pstate with --window"; fail=1; fi
exit $fail

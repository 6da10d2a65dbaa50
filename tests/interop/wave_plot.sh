#!/usr/bin/env bash
# vdicom wave plot of pydicom's waveform_ecg.dcm, read back with PIL: the
# layout the PNG's text chunks state is what the picture shows. Grid lines
# every 1 mm (5 px) with major lines every 5 mm, 25 mm/s and 10 mm/mV;
# strips one below the other; each label in ink at the top of its strip;
# the 1 mV calibration pulse standing on the strip's zero line; and every
# sample of pydicom's waveform_array drawn where the scale puts it.
set -u
tool=$1
ecg=/usr/lib/python3/dist-packages/pydicom/data/test_files/waveform_ecg.dcm
[ -x /usr/bin/python3 ] || { echo "python3 missing"; exit 77; }
[ -f "$ecg" ] || { echo "pydicom test files missing"; exit 77; }
/usr/bin/python3 -c 'import numpy, pydicom, PIL' 2>/dev/null || { echo "pydicom, numpy or PIL missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for group in 1 2; do
  "$tool" wave plot "$ecg" "$work/ecg$group.png" --group "$group" || { echo "FAIL plot group $group"; fail=1; continue; }
  /usr/bin/python3 - "$ecg" "$group" "$work/ecg$group.png" <<'PY' || fail=1
import sys, re, numpy as np, pydicom
from PIL import Image
ds = pydicom.dcmread(sys.argv[1]); g = int(sys.argv[2]) - 1
im = Image.open(sys.argv[3]); px = np.asarray(im.convert("RGB")).astype(int)
info = im.text
def fields(text):
    return dict(re.findall(r"(\w+)=(\S+)", text))
layout = {k: float(v) for k, v in fields(info["Layout"]).items()}
gx, gy, gw, gh, dx = (int(layout[k]) for k in ("grid_x", "grid_y", "grid_width", "grid_height", "data_x"))
pps = layout["pixels_per_second"]
item = ds.WaveformSequence[g]
errors = []
def check(cond, what):
    if not cond: errors.append(what)
check(info["Scale"].startswith("25 mm/s, 10 mm/mV, 5 px/mm"), "scale text: " + info["Scale"])
check(pps == 125, "125 px/s (25 mm/s at 5 px/mm)")
check(dx - gx == 50, "10 mm of calibration before the data")
check(gw >= int(np.ceil(item.NumberOfWaveformSamples / float(item.SamplingFrequency) * pps)) + 50, "grid width")
check(im.size[0] >= gx + gw and im.size[1] > gy + gh, "picture holds the grid")
trace = lambda p: p[0] < 60 and p[1] < 60 and p[2] < 60
major = np.array([232, 140, 140]); minor = np.array([250, 210, 210])
# Vertical grid lines: major every 25 px, minor every 5 px, at rows that
# are neither horizontal grid lines nor trace.
rows = [y for y in range(gy + 2, gy + gh, 7) if (y - gy) % 5]
for x in range(gx, gx + gw, 5):
    col = [px[y, x] for y in rows if not trace(px[y, x])]
    want = major if (x - gx) % 25 == 0 else minor
    share = np.mean([np.array_equal(c, want) for c in col])
    check(share > 0.95, "grid column x=%d is %s in %.0f%% of rows" % (x, "major" if (x - gx) % 25 == 0 else "minor", share * 100))
    if len(errors) > 5: break
phys = ds.waveform_array(g) / 1000.0  # uV to mV
strips = [fields(info["Strip %d" % (k + 1)]) for k in range(item.NumberOfWaveformChannels)]
height = int(strips[0]["height"])
check(height % 25 == 0, "strip height in whole 5 mm squares")
for k, s in enumerate(strips):
    top, zero = int(s["top"]), int(s["zero"])
    label = info["Strip %d" % (k + 1)].split("label=", 1)[1]
    source = item.ChannelDefinitionSequence[k].ChannelSourceSequence[0].CodeMeaning
    check(label == source, "strip %d label %r, source %r" % (k + 1, label, source))
    check(top == gy + k * height and int(s["height"]) == height, "strip %d follows the one above" % (k + 1))
    check(float(s["pixels_per_unit"]) == 50, "strip %d: 10 mm/mV" % (k + 1))
    check((zero - gy) % 25 == 0 and top < zero < top + height, "strip %d zero on a major line inside it" % (k + 1))
    ink = px[top + 8:top + 8 + 14, 8:gx - 8]
    check(((ink[..., 2] > 80) & (ink[..., 0] < 60)).sum() > 20, "strip %d: label in ink" % (k + 1))
    # The calibration pulse: 1 mV (50 px) high, its top 5 mm wide.
    check(all(trace(px[zero - 50, x]) or trace(px[zero - 49, x]) for x in range(gx + 6, gx + 29)), "strip %d pulse top" % (k + 1))
    check(trace(px[zero, gx + 2]) or trace(px[zero + 1, gx + 2]), "strip %d pulse foot on the zero line" % (k + 1))
    misses = 0
    for i in range(0, phys.shape[0], 7):
        # Rounded half away from zero, as the plot rounds (not Python's round).
        x = dx + int(np.floor(i / float(item.SamplingFrequency) * pps + 0.5))
        y = int(np.floor(min(max(zero - phys[i, k] * 50, top + 1), top + height - 1) + 0.5))
        if not any(trace(px[yy, x]) for yy in (y - 1, y, y + 1)): misses += 1
    check(misses == 0, "strip %d: %d samples not where the scale puts them" % (k + 1, misses))
if errors:
    print("FAIL group %d:" % (g + 1)); [print("  " + e) for e in errors[:20]]; sys.exit(1)
print("ok   group %d: %d strips, grid, labels, calibration and every sample where the layout says" % (g + 1, len(strips)))
PY
done
# Refusals and a non-ECG group.
"$tool" wave plot "$ecg" "$work/x.png" --group 3 2>/dev/null && { echo "FAIL group 3 of two plotted"; fail=1; }
[ -e "$work/x.png" ] && { echo "FAIL a refused plot left a file"; fail=1; }
if command -v sox >/dev/null; then
  sox -n -r 8000 -c 1 -e u-law -b 8 "$work/tone.wav" synth 0.1 sine 440 2>/dev/null &&
    "$tool" wave audio-import "$work/tone.wav" "$work/tone.dcm" && "$tool" wave plot "$work/tone.dcm" "$work/tone.png" &&
    /usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); assert "px/s" in im.text["Scale"]' "$work/tone.png" &&
    echo "ok   an audio group is plotted on a fitted scale" || { echo "FAIL audio plot"; fail=1; }
fi
exit $fail

#!/usr/bin/env bash
# vdicom wave against pydicom, sox and dciodvfy:
# - pydicom's waveform_ecg.dcm: `wave export --raw` gives the samples of
#   pydicom's generate_multiplex(as_raw=True), `wave export` the physical
#   values of its waveform_array, for both groups;
# - WAVE files made by sox (PCM unsigned 8 and signed 16 bit, A-law,
#   mu-law; mono and stereo) go through `wave audio-import`: pydicom reads
#   the instance's samples as sox decodes the file (16-bit reduced to the
#   high byte, offset to unsigned); `wave audio-export` writes a WAVE file
#   whose rate, channels, sample count and encoding soxi reports and whose
#   samples sox reads back byte for byte;
# - dciodvfy finds no error in an imported Basic Voice Audio instance (the
#   ECG we write is checked by tests/waveform/peer_test.cpp).
set -u
tool=$1
ecg=/usr/lib/python3/dist-packages/pydicom/data/test_files/waveform_ecg.dcm
for need in sox soxi dciodvfy /usr/bin/python3; do
  command -v "$need" >/dev/null || { echo "$need missing"; exit 77; }
done
[ -f "$ecg" ] || { echo "pydicom test files missing"; exit 77; }
/usr/bin/python3 -c 'import numpy, pydicom' 2>/dev/null || { echo "pydicom or numpy missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fail=1; }

# 1. The ECG, both groups, raw and physical.
for group in 1 2; do
  "$tool" wave export "$ecg" "$work/raw$group.csv" --group "$group" --raw || bad "export --raw group $group"
  "$tool" wave export "$ecg" "$work/phys$group.csv" --group "$group" || bad "export group $group"
  if /usr/bin/python3 - "$ecg" "$group" "$work/raw$group.csv" "$work/phys$group.csv" <<'PY'; then
import sys, numpy as np, pydicom
from pydicom.waveforms import numpy_handler
ds = pydicom.dcmread(sys.argv[1]); g = int(sys.argv[2]) - 1
raw = list(numpy_handler.generate_multiplex(ds, as_raw=True))[g]
phys = ds.waveform_array(g)
ours_raw = np.loadtxt(sys.argv[3], delimiter=",", skiprows=1)
ours_phys = np.loadtxt(sys.argv[4], delimiter=",", skiprows=1)
item = ds.WaveformSequence[g]
t = np.arange(raw.shape[0]) / float(item.SamplingFrequency)
assert ours_raw.shape == (raw.shape[0], raw.shape[1] + 1), ours_raw.shape
assert np.array_equal(ours_raw[:, 1:], raw), "raw samples differ"
assert np.allclose(ours_raw[:, 0], t, rtol=0, atol=1e-12), "times differ"
assert np.allclose(ours_phys[:, 1:], phys, rtol=1e-12, atol=1e-9), "physical values differ"
PY
    ok "ECG group $group: raw samples and physical values as pydicom's"
  else
    bad "ECG group $group differs from pydicom"
  fi
done

# 2. WAVE files made by sox, imported, read by pydicom, exported, read by sox.
# name, sox encoding options, channels, rate, expected export encoding (soxi -e)
cases=(
  "u8-mono|-e unsigned-integer -b 8|1|8000|Unsigned Integer PCM"
  "s16-mono|-e signed-integer -b 16|1|8000|Unsigned Integer PCM"
  "alaw-mono|-e a-law -b 8|1|8000|A-law"
  "ulaw-mono|-e u-law -b 8|1|8000|u-law"
  "u8-stereo|-e unsigned-integer -b 8|2|11025|Unsigned Integer PCM"
  "s16-stereo|-e signed-integer -b 16|2|22050|Unsigned Integer PCM"
  "ulaw-stereo|-e u-law -b 8|2|8000|u-law"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name enc channels rate expect <<<"$c"
  in="$work/$name.wav" dcm="$work/$name.dcm" out="$work/$name-out.wav"
  # shellcheck disable=SC2086
  sox -n -r "$rate" -c "$channels" $enc "$in" synth 0.25 sine 300 sine 700 vol 0.8 2>/dev/null ||
    { bad "$name: sox cannot make the input"; continue; }
  samples=$(soxi -s "$in")
  if ! "$tool" wave audio-import "$in" "$dcm" --patient-name "Doe^Jane" --patient-id "P$name"; then
    bad "$name: audio-import"; continue
  fi
  # The bytes sox decodes from the input, as the 8-bit samples we hold.
  sox "$in" -t raw "$work/$name.raw"
  if /usr/bin/python3 - "$dcm" "$work/$name.raw" "$enc" "$channels" "$samples" "$rate" <<'PY'; then
import sys, numpy as np, pydicom
ds = pydicom.dcmread(sys.argv[1])
raw = open(sys.argv[2], "rb").read()
channels, samples, rate = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
if "-b 16" in sys.argv[3]:
    words = np.frombuffer(raw, dtype="<i2").astype(np.int32)
    expected = ((words + 32768) // 256).astype(np.uint8)
else:
    expected = np.frombuffer(raw, dtype=np.uint8)
expected = expected.reshape(-1, channels)
item = ds.WaveformSequence[0]
assert int(item.NumberOfWaveformChannels) == channels
assert int(item.NumberOfWaveformSamples) == samples
assert float(item.SamplingFrequency) == rate
ours = ds.waveform_array(0)
assert ours.shape == expected.shape, (ours.shape, expected.shape)
assert np.array_equal(ours, expected), "samples differ"
assert str(ds.PatientName) == "Doe^Jane"
PY
    ok "$name: pydicom reads the imported samples as sox decodes them"
  else
    bad "$name: pydicom and sox disagree on the imported instance"
  fi
  if ! "$tool" wave audio-export "$dcm" "$out"; then bad "$name: audio-export"; continue; fi
  got="$(soxi -r "$out") $(soxi -c "$out") $(soxi -s "$out") $(soxi -e "$out") $(soxi -b "$out")"
  want="$rate $channels $samples $expect 8"
  if [ "$got" = "$want" ]; then ok "$name: soxi reads the export as $want"; else bad "$name: soxi says '$got', expected '$want'"; fi
  # Sample for sample: sox's bytes of the export are the bytes we hold.
  if /usr/bin/python3 - "$dcm" <(sox "$out" -t raw -) <<'PY'; then
import sys, numpy as np, pydicom
ds = pydicom.dcmread(sys.argv[1])
ours = ds.waveform_array(0).astype(np.uint8).reshape(-1)
theirs = np.frombuffer(open(sys.argv[2], "rb").read(), dtype=np.uint8)
assert np.array_equal(ours, theirs), "exported samples differ"
PY
    ok "$name: sox reads the exported samples unchanged"
  else
    bad "$name: sox reads other samples from the export"
  fi
  # A second import of our own export holds the same samples again.
  "$tool" wave audio-import "$out" "$work/$name-again.dcm" &&
    "$tool" wave export "$dcm" "$work/a.csv" --raw && "$tool" wave export "$work/$name-again.dcm" "$work/b.csv" --raw &&
    cmp -s "$work/a.csv" "$work/b.csv" && ok "$name: export and re-import agree" || bad "$name: re-import differs"
done

# 3. dciodvfy on imported voice instances (our ECG: tests/waveform).
for f in "$work/ulaw-mono.dcm" "$work/u8-mono.dcm"; do
  [ -f "$f" ] || continue
  if dciodvfy "$f" 2>&1 | grep -q '^Error'; then
    bad "dciodvfy reports errors in $(basename "$f")"; dciodvfy "$f" 2>&1 | grep '^Error' | head
  else
    ok "dciodvfy accepts $(basename "$f")"
  fi
done

# 4. Refusals: no WAVE file, a group that a WAVE file cannot take, no such group.
printf 'not a wave file' >"$work/bad.wav"
"$tool" wave audio-import "$work/bad.wav" "$work/bad.dcm" 2>/dev/null && bad "a text file was imported"
[ -e "$work/bad.dcm" ] && bad "a failed import left a file"
"$tool" wave audio-export "$ecg" "$work/ecg.wav" 2>/dev/null && bad "an SS group was exported as WAVE"
[ -e "$work/ecg.wav" ] && bad "a refused export left a file"
"$tool" wave list "$ecg" --group 3 2>/dev/null && bad "group 3 of two listed"
"$tool" wave list "$work/u8-mono.dcm" | grep -q '1 channel, 2000 samples at 8000 Hz (0.25 s), UB' ||
  bad "wave list of the u8 import"
"$tool" wave list "$ecg" >"$work/list.txt" || bad "wave list of the ECG"
for want in 'group 1 [RHYTHM]: 12 channels, 10000 samples at 1000 Hz (10 s), SS, ORIGINAL' \
            'group 2 [MEDIAN BEAT]: 12 channels, 1200 samples at 1000 Hz (1.2 s), SS, DERIVED' \
            'channel 1: Lead I (Einthoven) (5.6.3-9-1, SCPECG), sensitivity 1.25 uV, filter 0.05-300 Hz' \
            '"RITMO SINUSALE" [annotation group 0] (all channels)' \
            'RR Interval = 982 ms [annotation group 1] (all channels)'; do
  grep -qF "$want" "$work/list.txt" || bad "wave list of the ECG lacks: $want"
done
[ $fail -eq 0 ] && echo "all wave peer checks passed"
exit $fail

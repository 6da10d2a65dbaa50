#!/usr/bin/env bash
# The shared library exports the C interface (V_Dicom..., the annotation
# library's V_Ann... and the imaging kernel's VARO_... calls) and the public
# classes only.
set -u
lib="$(dirname "$1")/../lib/libvdicom.so"
[[ -f "$lib" ]] || { echo "no $lib"; exit 1; }
others=$(nm -D --defined-only "$lib" | c++filt | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' |
         grep -v -E '^V_Dicom|^V_Ann|^VARO_|VDicom' || true)
count=$(nm -D --defined-only "$lib" | grep -c ' V_Dicom')
if [[ -n "$others" ]]; then
  echo "symbols exported besides the public interface:"; echo "$others" | head -20; exit 1
fi
[[ $count -gt 100 ]] || { echo "only $count V_Dicom functions exported"; exit 1; }
echo "ok: $count C functions, nothing else but the public classes"

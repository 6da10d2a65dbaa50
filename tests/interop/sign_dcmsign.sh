#!/usr/bin/env bash
# Digital signatures against dcmtk's dcmsign, both ways: every MAC algorithm
# with RSA, DSA and EC keys, a signature in an item, the three RSA profiles,
# a file with the newer VRs (UC, UR, OD, OL); tampering caught by both; and
# the sign, verify, signatures and unsign commands. Keys and certificates
# are made here with openssl, in the test's own folder.
#   sign_dcmsign.sh TOOL [TESTS_DATA]
set -u
tool=$(realpath "${1:?usage: sign_dcmsign.sh TOOL}")
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
if ! "$tool" help sign >/dev/null 2>&1; then echo "skipped: no sign command"; exit 77; fi
for peer in dcmsign dcmodify dcmdump openssl; do
  command -v $peer >/dev/null || { echo "skipped: needs $peer"; exit 77; }
done
if [[ ! -f $corpus/rtplan.dcm || ! -x /usr/bin/python3 ]]; then echo "skipped: needs pydicom"; exit 77; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-sign.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
check() { # description, command...
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then echo "ok   $what"; else echo "FAIL $what"; sed 's/^/     /' "$work/out"; fail=1; fi
}
fails() { ! "$@"; }
ours_verify() { "$tool" verify "$1"; }
dcmtk_verify() { dcmsign -q --verify +rg +cf "$2" "$1"; }

cd "$work"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null
openssl req -new -x509 -key rsa.key -out rsa.crt -days 2 -subj "/CN=RSA Signer/O=vdicom tests" 2>/dev/null
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.par 2>/dev/null
openssl genpkey -paramfile dsa.par -out dsa.key 2>/dev/null
openssl req -new -x509 -key dsa.key -sha256 -out dsa.crt -days 2 -subj "/CN=DSA Signer" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key 2>/dev/null
openssl req -new -x509 -key ec.key -out ec.crt -days 2 -subj "/CN=EC Signer" 2>/dev/null
[[ -s rsa.crt && -s dsa.crt && -s ec.crt ]] || { echo "FAIL keys and certificates"; exit 1; }
# dcmsign takes a signature made in the very second its certificate became
# valid for one made before it: let that second pass.
sleep 1

plan=$corpus/rtplan.dcm  # implicit VR, with sequences
for key in rsa dsa ec; do
  for mac in ripemd160 sha1 md5 sha256 sha384 sha512; do
    check "$key $mac: ours signs" "$tool" sign "$plan" --key $key.key --cert $key.crt --mac $mac -o o_${key}_$mac.dcm
    check "  dcmsign verifies it" dcmtk_verify o_${key}_$mac.dcm $key.crt
  done
  for mac in +mr +ms +mm +m2 +m3 +m5; do
    dcmsign -q +s $key.key $key.crt -pw $mac "$plan" d_${key}_$mac.dcm
    check "$key $mac: dcmsign's signature verifies with ours" ours_verify d_${key}_$mac.dcm
  done
done

check "ours signs an item" "$tool" sign "$plan" --key rsa.key --cert rsa.crt --item "DoseReferenceSequence[1]" -o o_item.dcm
check "  dcmsign verifies it" dcmtk_verify o_item.dcm rsa.crt
check "  it lies in the item" bash -c "'$tool' signatures o_item.dcm | grep -q 'level: *(300A,0010)\[1\]'"
dcmsign -q +si rsa.key rsa.crt "DoseReferenceSequence[0]" -pw "$plan" d_item.dcm
check "dcmsign's item signature verifies with ours" ours_verify d_item.dcm

for profile in base:+pb creator:+pc authorization:+pa; do
  name=${profile%%:*} option=${profile##*:}
  check "ours signs with the $name profile" "$tool" sign "$corpus/CT_small.dcm" --key rsa.key --cert rsa.crt --profile $name -o o_$name.dcm
  check "  dcmsign verifies it" dcmtk_verify o_$name.dcm rsa.crt
  dcmsign -q +s rsa.key rsa.crt -pw $option "$corpus/CT_small.dcm" d_$name.dcm
  check "dcmsign's $option signature verifies with ours" ours_verify d_$name.dcm
done
check "a DSA key is refused for the base profile" fails "$tool" sign "$plan" --key dsa.key --cert dsa.crt --profile base -o never.dcm
check "  and nothing is written" test ! -e never.dcm

/usr/bin/python3 - newvr.dcm <<'EOF'
import sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = FileMetaDataset()
ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = '1.2.826.0.1.3680043.2.1143.7'
ds.PatientName = 'Newer^VRs'
ds.add_new(0x00081190, 'UR', 'http://example.com/studies/1.2.3')
ds.add_new(0x00189376, 'UC', 'unlimited characters')
ds.add_new(0x00660040, 'OL', b'\x01\x00\x00\x00\x02\x00\x00\x00')
ds.add_new(0x00663000, 'OD', b'\x00' * 7 + b'\x40' + b'\x00' * 8)
ds.save_as(sys.argv[1], write_like_original=False)
EOF
check "ours signs a file with UC, UR, OD and OL" "$tool" sign newvr.dcm --key rsa.key --cert rsa.crt -o o_newvr.dcm
check "  dcmsign verifies it" dcmtk_verify o_newvr.dcm rsa.crt
dcmsign -q +s rsa.key rsa.crt -pw +m2 newvr.dcm d_newvr.dcm
check "dcmsign's signature over them verifies with ours" ours_verify d_newvr.dcm

# A signed list: elements outside it may change, a removed one is named.
dcmsign -q +s rsa.key rsa.crt -pw -t 0010,0010 -t 0008,0060 "$corpus/CT_small.dcm" d_list.dcm
check "dcmsign's signature over two tags verifies with ours" ours_verify d_list.dcm
dcmodify -q -nb -i "(0008,0080)=Added" d_list.dcm
check "  also with an unsigned element added" ours_verify d_list.dcm
dcmodify -q -nb -e "(0008,0060)" d_list.dcm
check "  not with a signed element removed, which it names" \
  bash -c "'$tool' verify d_list.dcm >msg; s=\$?; grep -q 'signed element (0008,0060) Modality is missing' msg && test \$s -eq 1"
check "ours signs two tags" "$tool" sign "$corpus/CT_small.dcm" --key rsa.key --cert rsa.crt --tags 0010,0010,Modality -o o_list.dcm
check "  they are the signed elements" bash -c "'$tool' signatures o_list.dcm | grep -A3 'signed elements: 2' | grep -q Modality"
check "  dcmsign verifies it" dcmtk_verify o_list.dcm rsa.crt

# Encapsulated pixel data: signed in the file's own transfer syntax.
for name in JPEG-lossy SC_rgb_rle; do
  check "ours signs $name" "$tool" sign "$corpus/$name.dcm" --key rsa.key --cert rsa.crt -o o_$name.dcm
  check "  dcmsign verifies it" dcmtk_verify o_$name.dcm rsa.crt
  dcmsign -q +s rsa.key rsa.crt -pw +m2 "$corpus/$name.dcm" d_$name.dcm
  check "dcmsign's signature over $name verifies with ours" ours_verify d_$name.dcm
done

for who in o_rsa_sha256 d_rsa_+m2; do
  for edit in "(0010,0010)=Tampered^Name" "(300a,0010)[0].(300a,0014)=SITE" "(300a,0002)=Other Label"; do
    cp $who.dcm t.dcm
    dcmodify -q -nb -m "$edit" t.dcm
    check "$who, $edit: ours fails it" fails ours_verify t.dcm
    check "  dcmsign fails it" fails dcmtk_verify t.dcm rsa.crt
  done
done

# The commands: listing, certificate export, removal, trust.
check "verify --ca with the signer's own certificate" "$tool" verify o_rsa_sha256.dcm --ca rsa.crt
check "verify --ca with another certificate fails" fails "$tool" verify o_rsa_sha256.dcm --ca ec.crt
check "an unsigned file does not verify" fails "$tool" verify "$plan"
uid=$("$tool" signatures o_rsa_sha256.dcm | sed -n 's/^Signature //p' | head -1)
check "signatures lists the UID" test -n "$uid"
check "  and the signer" bash -c "'$tool' signatures o_rsa_sha256.dcm | grep -q 'signer: *O=vdicom tests,CN=RSA Signer'"
check "the exported certificate is the signer's" bash -c "'$tool' signatures o_rsa_sha256.dcm --export-cert '$uid' got.pem && cmp <(openssl x509 -in got.pem -outform DER) <(openssl x509 -in rsa.crt -outform DER)"
check "ours signs a second time" "$tool" sign o_rsa_sha256.dcm --key ec.key --cert ec.crt -o two.dcm
check "  both verify with ours" ours_verify two.dcm
check "unsign --uid removes one" "$tool" unsign two.dcm --uid "$uid" -o one.dcm
check "  the other still verifies" ours_verify one.dcm
check "  and with dcmsign" dcmtk_verify one.dcm ec.crt
check "  the removed one is gone" bash -c "! '$tool' signatures one.dcm | grep -q '$uid'"
check "unsign removes every signature" "$tool" unsign two.dcm -o none.dcm
check "  no signature or MAC parameters left" bash -c "! dcmdump none.dcm | grep -qi -e fffa,fffa -e 4ffe,0001"
check "sign --help" bash -c "'$tool' sign --help | grep -q 'old peers only'"
check "sign without a key is a usage error" bash -c "'$tool' sign '$plan' --cert rsa.crt; test \$? -eq 2"
exit $fail

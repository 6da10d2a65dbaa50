# What the TLS tests share, sourced after support/harness.sh.
#
#   tls_certs DIR        keys and certificates made with openssl at run time
#                        (none is kept in the tree): ca.pem, server.{pem,key}
#                        and client.{pem,key} signed by it, other-ca.pem that
#                        signed neither; status 1 when openssl fails
#   tls_same_values A B  the data sets of two files agree (pydicom), the file
#                        meta and the trailing padding (FFFC,FFFC), which a
#                        receiver need not keep, aside; says where they differ
tls_certs() {
  local d=$1 name
  (
    set -e
    exec >/dev/null 2>&1
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/ca.key" -subj /CN=vdicom-test-ca -days 2 -out "$d/ca.pem"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/other-ca.key" -subj /CN=other-ca -days 2 -out "$d/other-ca.pem"
    for name in server client; do
      openssl req -newkey rsa:2048 -nodes -keyout "$d/$name.key" -subj "/CN=$name" -out "$d/$name.csr"
      openssl x509 -req -in "$d/$name.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 -out "$d/$name.pem"
    done
  )
}

tls_same_values() {
  "$py" - "$1" "$2" <<'PY'
import sys, pydicom
a, b = (pydicom.dcmread(p) for p in sys.argv[1:3])
def values(ds):
    return {e.tag: (e.value if e.tag != 0x7FE00010 else bytes(e.value))
            for e in ds if e.tag.group != 2 and e.tag != 0xFFFCFFFC}
va, vb = values(a), values(b)
bad = [t for t in set(va) | set(vb) if va.get(t) != vb.get(t)]
if bad:
    print("differ in", sorted(bad)[:5]); sys.exit(1)
PY
}

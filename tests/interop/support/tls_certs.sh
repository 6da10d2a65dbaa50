# Keys and certificates for the TLS tests, made with openssl at run time
# (none is kept in the tree): a CA, a server and a client certificate it
# signed, and a second CA that signed neither.
#
#   tls_certs DIR      writes ca.pem, server.{pem,key}, client.{pem,key},
#                      other-ca.pem; status 1 when openssl fails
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

# Orthanc (Debian's orthanc package) as a peer of the interop tests, to
# be sourced by a test script after support/harness.sh. Orthanc 1.10 has
# no option to bind its HTTP and DICOM ports to one address, so a test runs
# in the harness's private network namespace whose only interface is
# loopback (harness_isolate): whatever listens there is reachable on
# 127.0.0.1 and from nowhere else. RemoteAccessAllowed false keeps its
# REST interface to local clients besides.
#
#   orthanc_test_begin NAME SCRIPT ARGS...
#                                    the start of a test with Orthanc:
#                                    harness_isolate (exit 77 without a
#                                    namespace), Orthanc, curl and pydicom's
#                                    test files (exit 77 when missing), the
#                                    harness's work folder NAME, Orthanc
#                                    stopped at exit
#   orthanc_start DIR AET MODALITIES start Orthanc with its config, storage
#                                    and index under DIR; MODALITIES is the
#                                    JSON object of "DicomModalities", e.g.
#                                    '{"dest": ["DEST", "127.0.0.1", 4243]}';
#                                    an optional fourth argument adds
#                                    settings ('"DicomTlsEnabled" : true, ...');
#                                    waits (bounded) until its REST interface
#                                    answers; sets orthanc_pid, orthanc_http,
#                                    orthanc_dicom
#   orthanc_rest METHOD PATH [DATA]  a REST call; the body on stdout, status
#                                    1 unless it succeeded (2xx)
#   orthanc_stop                     stop it (bounded)

orthanc_test_begin() {
  local name=$1
  shift
  harness_isolate "$@" || { echo "no private network namespace: Orthanc is not started"; exit 77; }
  harness_need Orthanc curl
  harness_need_corpus
  harness_begin "$name"
  harness_on_exit() { orthanc_stop; }
}

orthanc_start() {
  local dir=$1 aet=$2 modalities=$3 extra=${4:-}
  command -v Orthanc >/dev/null && command -v curl >/dev/null || return 1
  mkdir -p "$dir/storage" "$dir/index"
  orthanc_http=$(free_port)
  orthanc_dicom=$(free_port)
  cat >"$dir/orthanc.json" <<JSON
{
  "Name" : "vdicom-test",
  "StorageDirectory" : "$dir/storage",
  "IndexDirectory" : "$dir/index",
  "Plugins" : [],
  "HttpServerEnabled" : true,
  "HttpPort" : $orthanc_http,
  "RemoteAccessAllowed" : false,
  "AuthenticationEnabled" : false,
  "SslEnabled" : false,
  "WebDavEnabled" : false,
  "DicomServerEnabled" : true,
  "DicomAet" : "$aet",
  "DicomPort" : $orthanc_dicom,
  "DicomCheckCalledAet" : false,
  "DicomAlwaysAllowEcho" : true,
  "DicomAlwaysAllowStore" : true,
  "DicomAlwaysAllowFind" : true,
  "DicomAlwaysAllowGet" : true,
  "DicomAlwaysAllowMove" : true,
  "DicomModalities" : $modalities,
  "DicomModalitiesInDatabase" : false,
  "DicomScuTimeout" : 20,
  "SynchronousCMove" : true,
  "SaveJobs" : false,
  ${extra:+$extra,}
  "StableAge" : 2
}
JSON
  Orthanc "$dir/orthanc.json" >"$dir/orthanc.log" 2>&1 &
  orthanc_pid=$!
  local _
  for _ in $(seq 300); do
    kill -0 "$orthanc_pid" 2>/dev/null || return 1
    curl -sf --max-time 2 "http://127.0.0.1:$orthanc_http/system" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

orthanc_rest() {
  local method=$1 path=$2
  if [[ $# -ge 3 ]]; then
    curl -sf --max-time 60 -X "$method" --data-binary "$3" "http://127.0.0.1:$orthanc_http$path"
  else
    curl -sf --max-time 60 -X "$method" "http://127.0.0.1:$orthanc_http$path"
  fi
}

orthanc_stop() {
  [[ -n ${orthanc_pid:-} ]] || return 0
  kill "$orthanc_pid" 2>/dev/null
  local _
  for _ in $(seq 100); do
    kill -0 "$orthanc_pid" 2>/dev/null || { wait "$orthanc_pid" 2>/dev/null; orthanc_pid=; return 0; }
    sleep 0.1
  done
  kill -9 "$orthanc_pid" 2>/dev/null
  orthanc_pid=
}

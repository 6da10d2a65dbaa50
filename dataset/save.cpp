// SaveDS: completes the save flags from the set's own, chooses the body's
// encoding and transfer syntax, and writes through the encoder, to a stream
// or to a named file that is replaced only once the new one is complete
// (a device or FIFO is written straight into).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "dataset/internals.h"
#include "dataset/transfer_syntax.h"
#include "dataset/value_storage.h"
#include "dataset/writer.h"
#include "foundation/file_ops_table.h"
#include "platform/os/tempfile.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

// JPEG, JPEG-LS, JPEG 2000, MPEG, HTJ2K and the syntaxes still to come in
// this branch all encapsulate their pixel data (PS3.5 A.4, 10).
constexpr char kEncapsulatedFamily[] = "1.2.840.10008.1.2.4.";

constexpr unsigned short kFraming = DICOM_DS_META_INFORMATION | DICOM_DS_BARE;
constexpr unsigned short kByteOrder = DICOM_DS_LITTLE_ENDIAN | DICOM_DS_BIG_ENDIAN;
constexpr unsigned short kVRMode = DICOM_DS_IMPLICIT_VR | DICOM_DS_EXPLICIT_VR;

struct SyntaxOfSet {
    _DICOMELEMENT *element = nullptr;  // the top-level (0002,0010)
    bool encapsulated = false;         // pixel data kept as it is, explicit VR little endian
    bool deflated = false;
};

SyntaxOfSet InspectSyntax(VDicomDS &ds) {
    SyntaxOfSet syntax;
    syntax.element = ds.FindFirstElement(nullptr, kTransferSyntaxTag, 1);
    char uid[kMaxUIDLength + 1] = {};
    uint32_t length = 0;
    // A value longer than any UID is no transfer syntax (PS3.5 9.1).
    if (syntax.element && syntax.element->length != DICOM_UNDEFINED_LENGTH &&
        syntax.element->length <= kMaxUIDLength + 2 && syntax.element->length > 0) {
        length = std::min<uint32_t>(syntax.element->length, kMaxUIDLength);
        if (!ReadValue(ds, syntax.element, uid, 0, length)) length = 0;
    }
    if (length) {
        const TransferSyntax known = MapTransferSyntax(uid, length);
        syntax.deflated = known.deflated;
        syntax.encapsulated = known.compression != kCompressionNone ||
                              std::strncmp(uid, kEncapsulatedFamily, sizeof kEncapsulatedFamily - 1) == 0;
    }
    // Fragments of compressed frames cannot be re-encoded byte by byte,
    // whatever the set's transfer syntax claims.
    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelDataTag, 1);
    if (pixels && pixels->length == DICOM_UNDEFINED_LENGTH) syntax.encapsulated = true;
    return syntax;
}

// Builds the plan; may insert a missing (0002,0010) into the set.
uint16_t MakePlan(VDicomDS &ds, unsigned short flags, WritePlan *plan, unsigned char *uidBytes) {
    const unsigned short own = DataSetAccess::Flags(ds);
    if (!(flags & kFraming)) flags |= own & kFraming;
    const SyntaxOfSet syntax = InspectSyntax(ds);
    const bool keepSyntax = syntax.encapsulated || syntax.deflated;
    if (keepSyntax) {
        flags = static_cast<unsigned short>((flags & ~(DICOM_DS_BIG_ENDIAN | DICOM_DS_IMPLICIT_VR)) |
                                            DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR);
    } else {
        if (!(flags & kByteOrder)) flags |= own & kByteOrder;
        if (!(flags & kVRMode)) flags |= own & kVRMode;
    }
    plan->bigEndian = (flags & DICOM_DS_BIG_ENDIAN) && !(flags & DICOM_DS_LITTLE_ENDIAN);
    plan->implicitVR = (flags & DICOM_DS_IMPLICIT_VR) && !(flags & DICOM_DS_EXPLICIT_VR);
    // PS3.5 A.3: big endian exists only with explicit VR.
    if (plan->bigEndian && plan->implicitVR) return DICOM_RESULT_BAD_PARAMETER;

    plan->meta = (flags & DICOM_DS_META_INFORMATION) != 0;
    plan->skipGroup0002 = (flags & DICOM_DS_NO_GROUP_0002) != 0;
    plan->groupLengths = (flags & DICOM_DS_GROUP_LENGTHS) != 0;
    plan->metaGroupLength = plan->meta;  // PS3.10 7.1: (0002,0000) is required
    plan->definedLengths = (flags & DICOM_DS_DEFINED_SEQUENCE_LENGTHS) != 0;
    plan->deflate = syntax.deflated;
    plan->storedBigEndian = (own & DICOM_DS_BIG_ENDIAN) != 0;
    if (keepSyntax || plan->skipGroup0002) return DICOM_RESULT_SUCCESS;

    const char *uid = UIDOfTransferSyntax(plan->implicitVR ? kImplicitLittle : plan->bigEndian ? kExplicitBig
                                                                                              : kExplicitLittle,
                                          kCompressionNone);
    uint32_t length = static_cast<uint32_t>(std::strlen(uid));
    std::memcpy(uidBytes, uid, length);
    if (length & 1) uidBytes[length++] = '\0';  // UI pads with NUL (PS3.5 9.1)
    if (syntax.element) {
        // Written in place of the set's own value, which stays as it is.
        plan->overrideElement = syntax.element;
        plan->overrideBytes = uidBytes;
        plan->overrideLength = length;
        return DICOM_RESULT_SUCCESS;
    }
    _DICOMELEMENT *added = ds.InsertElement(nullptr, 0, kTransferSyntaxTag, DICOM_VR_CODE('U', 'I'), 0, 0);
    if (!added) return DICOM_RESULT_NO_MEMORY;
    if (!ReplaceValue(ds, added, uidBytes, length)) {
        ds.DeleteElement(added);
        return DICOM_RESULT_WRITE_FAILED;
    }
    return DICOM_RESULT_SUCCESS;
}

// Permission bits for a new file: those of the file it replaces, else what
// open(2) would give under the process's umask.
mode_t NewFileMode(const char *target) {
    struct stat st;
    if (::stat(target, &st) == 0) return st.st_mode & 07777;
    mode_t mask = 022;
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// The path a chain of symbolic links leads to, the last one possibly
// dangling (the file is then created where it points). False for a loop.
bool FollowLinks(const char *path, std::string *out) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n < 0) {
            *out = current;
            return true;
        }
        target[n] = '\0';
        if (target[0] == '/') {
            current = target;
        } else {
            const size_t slash = current.rfind('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
    }
    return false;
}

uint16_t SaveInPlace(VDicomDS &ds, const char *fileName, unsigned short flags) {
    const int fd = ::open(fileName, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return DICOM_RESULT_OPEN_FAILED;
    WritePlan plan;
    unsigned char uidBytes[32];
    uint16_t rc = MakePlan(ds, flags, &plan, uidBytes);
    if (rc == DICOM_RESULT_SUCCESS) rc = EncodeDataSet(ds, plan, fd);
    if (::close(fd) != 0 && rc == DICOM_RESULT_SUCCESS) rc = DICOM_RESULT_WRITE_FAILED;
    return rc;
}

}  // namespace
}  // namespace vdicom::detail

using namespace vdicom::detail;

unsigned short VDicomDS::SaveDS(VDicomFile *stream, unsigned short flags) {
    if (!stream) return DICOM_RESULT_BAD_PARAMETER;
    WritePlan plan;
    unsigned char uidBytes[32];
    uint16_t rc = MakePlan(*this, flags, &plan, uidBytes);
    if (rc == DICOM_RESULT_SUCCESS) rc = EncodeDataSet(*this, plan, stream);
    // Written data can still be lost at the close (a full disk, NFS).
    if (!stream->Close(0) && rc == DICOM_RESULT_SUCCESS) rc = DICOM_RESULT_WRITE_FAILED;
    return rc;
}

unsigned short VDicomDS::SaveDS(const char *fileName, unsigned short flags) {
    if (!fileName || !*fileName) return DICOM_RESULT_OPEN_FAILED;
    // Names mean what the thread's file operations make of them; only the
    // kernel's own are known to be paths that a rename can move.
    if (vdicom::CurrentFileOperations().pOpen != vdicom::KernelFileOperations().pOpen) {
        VDicomFile file;
        if (!file.Open(fileName, DICOM_FILE_MODE_SAVE)) return DICOM_RESULT_OPEN_FAILED;
        return SaveDS(&file, flags);
    }

    // A device, a FIFO or a socket cannot be replaced by a rename and must
    // not be: the bytes go straight into it.
    struct stat st;
    if (::stat(fileName, &st) == 0 && !S_ISREG(st.st_mode)) return SaveInPlace(*this, fileName, flags);

    // The new file is written beside the target and renamed over it when
    // complete: the target may be the file this set still reads its values
    // from, and a failed save must leave it as it was. Through a symbolic
    // link, the file it leads to is the one replaced and the link stays.
    std::string linked;
    if (!FollowLinks(fileName, &linked)) return DICOM_RESULT_OPEN_FAILED;
    const char *target = linked.c_str();
    char temp[4096];
    int fd = vdicom::os::CreateSiblingTempFile(target, temp, sizeof temp);
    if (fd < 0) return DICOM_RESULT_OPEN_FAILED;
    if (::fchmod(fd, NewFileMode(target)) != 0) {
        ::close(fd);
        ::unlink(temp);
        return DICOM_RESULT_OPEN_FAILED;
    }
    // The kernel's operations are plain descriptors: the new file is
    // written through its own, in large pieces.
    WritePlan plan;
    unsigned char uidBytes[32];
    uint16_t rc = MakePlan(*this, flags, &plan, uidBytes);
    if (rc == DICOM_RESULT_SUCCESS) rc = EncodeDataSet(*this, plan, fd);
    const bool sync = (flags & DICOM_DS_SYNC) != 0;
    if (sync && rc == DICOM_RESULT_SUCCESS && ::fsync(fd) != 0) rc = DICOM_RESULT_WRITE_FAILED;
    if (::close(fd) != 0 && rc == DICOM_RESULT_SUCCESS) rc = DICOM_RESULT_WRITE_FAILED;
    if (rc == DICOM_RESULT_SUCCESS && ::rename(temp, target) != 0) rc = DICOM_RESULT_WRITE_FAILED;
    if (rc != DICOM_RESULT_SUCCESS) {
        ::unlink(temp);
        return rc;
    }
    // The rename is durable only once the folder's entry is on the disk.
    if (sync && !vdicom::os::SyncParentFolder(target)) rc = DICOM_RESULT_WRITE_FAILED;
    return rc;
}

extern "C" VDICOM_API unsigned short V_DicomSaveDS(VDicomDS *ds, const char *fileName, unsigned short flags) {
    return ds->SaveDS(fileName, flags);
}

#include "dataset/loaded_body.h"

#include <sys/stat.h>

#include "dataset/internals.h"

namespace vdicom::detail {

namespace {
constexpr unsigned short kEncodingBits =
    DICOM_DS_LITTLE_ENDIAN | DICOM_DS_BIG_ENDIAN | DICOM_DS_IMPLICIT_VR | DICOM_DS_EXPLICIT_VR;

// A file of the operating system, whose descriptor reads what the set reads.
bool IsDiskFile(const VDicomFile &file) { return file.GetDescriptor() >= 0; }
}  // namespace

void NoteLoadedBody(VDicomDS &ds, VDicomFile *stream, uint32_t start) {
    DataSetExtension *extension = DataSetAccess::Extension(ds);
    if (!extension) return;
    extension->bodyFile = nullptr;
    if (!stream || !IsDiskFile(*stream) || start >= stream->GetSize())
        return;
    extension->bodyFile = stream;
    extension->bodyStart = start;
    extension->bodyEnd = stream->GetSize();
    extension->bodyTempSize = DataSetAccess::TemporaryFile(ds).GetSize();
    extension->bodyEdits = extension->edits;
    extension->bodyFlags = DataSetAccess::Flags(ds);
}

bool UnchangedLoadedBody(VDicomDS &ds, LoadedBody *body) {
    DataSetExtension *extension = DataSetAccess::Extension(ds);
    if (!extension || !extension->bodyFile) return false;
    VDicomFile *file = extension->bodyFile;
    // Any write into the set lands in its temporary file or counts as an
    // edit (inserting, deleting, emptying a value).
    if (file != DataSetAccess::CurrentInput(ds) || extension->edits != extension->bodyEdits ||
        (DataSetAccess::Flags(ds) & kEncodingBits) != (extension->bodyFlags & kEncodingBits) ||
        DataSetAccess::TemporaryFile(ds).GetSize() != extension->bodyTempSize)
        return false;
    if (!IsDiskFile(*file)) return false;
    // Values not yet read still lie in the file: one cut or grown behind
    // the set's back is not the set any more.
    struct stat st;
    const int fd = file->GetDescriptor();
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != extension->bodyEnd)
        return false;
    body->fd = fd;
    body->offset = extension->bodyStart;
    body->size = extension->bodyEnd - extension->bodyStart;
    body->encoding = static_cast<unsigned short>(extension->bodyFlags & kEncodingBits);
    return true;
}

}  // namespace vdicom::detail

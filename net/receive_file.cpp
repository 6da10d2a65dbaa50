// C-STORE data sets written where they are kept: with a receive folder, the
// fragments of a C-STORE request's data set go into an unnamed file of the
// application's folder behind a preamble and a file meta group (PS3.10 7.1),
// so a provider keeps the instance by giving that file a name instead of
// writing its bytes a second time. An unnamed file (O_TMPFILE) leaves
// nothing behind when the transfer fails, the message is refused or the
// process dies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "net/dimse.h"
#include "net/transfer_syntax.h"
#include "net/upper_layer.h"
#include "platform/os/tempfile.h"

namespace vdicom::detail {

struct ReceiveFolder {
    std::string folder, implementationClass, implementationVersion;
    // The message at hand: its data stream is our file, of which the first
    // header bytes are preamble and meta group.
    bool active = false;
    uint32_t header = 0;
    bool bigEndian = false;
};

uint32_t GroupOf(const unsigned char *p, bool bigEndian) {
    return bigEndian ? (uint32_t(p[0]) << 8) | p[1] : uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

namespace {

constexpr uint16_t kCStoreRequest = 0x0001;
// PS3.5 9.1: a UID holds at most 64 characters; PS3.5 6.2: an AE title 16.
constexpr size_t kUidMax = 64;

uint32_t Le16(const unsigned char *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Le32(const unsigned char *p) { return Le16(p) | (Le16(p + 2) << 16); }

// An element of the command set (implicit VR little endian, PS3.7 6.3),
// which was checked whole before: its value and length.
const unsigned char *CommandElement(const VDicomFile &command, uint32_t wanted, uint32_t *length) {
    const unsigned char *p = command.GetMemory();
    const uint32_t size = command.GetSize();
    for (uint32_t pos = 0; p && size - pos >= 8;) {
        const uint32_t tag = (Le16(p + pos) << 16) | Le16(p + pos + 2);
        const uint32_t n = Le32(p + pos + 4);
        if (n > size - pos - 8) break;
        if (tag == wanted) {
            *length = n;
            return p + pos + 8;
        }
        pos += 8 + n;
    }
    return nullptr;
}

// A text value without its padding.
std::string CommandText(const VDicomFile &command, uint32_t tag) {
    uint32_t length = 0;
    const unsigned char *v = CommandElement(command, tag, &length);
    std::string text = v ? std::string(reinterpret_cast<const char *>(v), length) : std::string();
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
}

bool IsUidText(const std::string &v) {
    if (v.empty() || v.size() > kUidMax) return false;
    for (char c : v)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

void PutHeader(std::string &out, uint16_t element, const char vr[2], uint32_t length, bool longForm) {
    const unsigned char h[4] = {0x02, 0x00, static_cast<unsigned char>(element), static_cast<unsigned char>(element >> 8)};
    out.append(reinterpret_cast<const char *>(h), 4);
    out.append(vr, 2);
    if (longForm) {
        out.append(2, '\0');
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    } else {
        out.push_back(static_cast<char>(length & 0xFF));
        out.push_back(static_cast<char>((length >> 8) & 0xFF));
    }
}

// PS3.10 7.1 in explicit VR little endian; UIDs padded with NUL, the AE
// title with a space, to even length (PS3.5 6.2).
void PutText(std::string &out, uint16_t element, const char vr[2], std::string value, char pad) {
    if (value.size() % 2) value.push_back(pad);
    PutHeader(out, element, vr, static_cast<uint32_t>(value.size()), false);
    out += value;
}

std::string MetaGroup(const std::string &sopClass, const std::string &sopInstance, const char *syntax,
                      const ReceiveFolder &settings, const std::string &source) {
    std::string body;
    PutHeader(body, 0x0001, "OB", 2, true);
    body.push_back('\0');
    body.push_back('\1');
    PutText(body, 0x0002, "UI", sopClass, '\0');
    PutText(body, 0x0003, "UI", sopInstance, '\0');
    PutText(body, 0x0010, "UI", syntax, '\0');
    PutText(body, 0x0012, "UI", settings.implementationClass, '\0');
    if (!settings.implementationVersion.empty())
        PutText(body, 0x0013, "SH", settings.implementationVersion, ' ');
    if (!source.empty()) PutText(body, 0x0016, "AE", source, ' ');
    std::string out(128, '\0');
    out += "DICM";
    PutHeader(out, 0x0000, "UL", 4, false);
    const uint32_t length = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return out + body;
}

std::string Trimmed(const char *text) {
    std::string v = text ? text : "";
    while (!v.empty() && v.back() == ' ') v.pop_back();
    size_t first = v.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : v.substr(first);
}

bool WriteAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void UpperLayer::CopyReceiveFolder(VDicomNet &net, const VDicomNet &other) {
    FreeReceiveFolder(net);
    if (!other.m_pReceiveFolder) return;
    net.m_pReceiveFolder = new (std::nothrow) ReceiveFolder;
    if (!net.m_pReceiveFolder) return;
    net.m_pReceiveFolder->folder = other.m_pReceiveFolder->folder;
    net.m_pReceiveFolder->implementationClass = other.m_pReceiveFolder->implementationClass;
    net.m_pReceiveFolder->implementationVersion = other.m_pReceiveFolder->implementationVersion;
}

void UpperLayer::FreeReceiveFolder(VDicomNet &net) {
    if (net.m_pReceiveFolder && net.m_pReceiveFolder->active) net.m_dataIn.Close(1);
    delete net.m_pReceiveFolder;
    net.m_pReceiveFolder = nullptr;
}

bool UpperLayer::ReceivingIntoFile(const VDicomNet &net) {
    return net.m_pReceiveFolder && net.m_pReceiveFolder->active;
}

void UpperLayer::CloseReceiveFile(VDicomNet &net) {
    if (!ReceivingIntoFile(net)) return;
    net.m_pReceiveFolder->active = false;
    net.m_pReceiveFolder->header = 0;
}

void UpperLayer::OpenReceiveFile(VDicomNet &net, unsigned char id) {
    ReceiveFolder *settings = net.m_pReceiveFolder;
    if (!settings || settings->active || net.m_dataIn.GetHandle() != DICOM_FILE_HANDLE_INVALID) return;
    const char *syntax = net.m_associateAccept.GetTransfer(id, 0);
    // A deflated set must be inflated before it can be read: it keeps the
    // temporary folder, and the application saves the set itself.
    if (!syntax || IsDeflated(syntax)) return;
    uint32_t length = 0;
    const unsigned char *field = CommandElement(net.m_commandIn, 0x00000100, &length);
    if (!field || length != 2 || Le16(field) != kCStoreRequest) return;
    const std::string sopClass = CommandText(net.m_commandIn, 0x00000002);
    const std::string sopInstance = CommandText(net.m_commandIn, 0x00001000);
    // The meta group says what the command says; a command whose UIDs
    // cannot stand in one goes the usual way, and is judged by the
    // application there.
    if (!IsUidText(sopClass) || !IsUidText(sopInstance)) return;
    const std::string source =
        Trimmed(net.m_bRequestor ? net.m_associateRequest.GetCalled() : net.m_associateRequest.GetCalling());
    const std::string meta = MetaGroup(sopClass, sopInstance, syntax, *settings, source);

    const int fd = ::open(settings->folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (!WriteAll(fd, meta) ||
        !net.m_dataIn.SetHandle(static_cast<uintptr_t>(fd), DICOM_FILE_OWNED | DICOM_FILE_READ | DICOM_FILE_WRITE)) {
        ::close(fd);
        net.m_dataIn.Close(1);
        return;
    }
    net.m_dataIn.Seek(0, 2);
    settings->active = true;
    settings->header = static_cast<uint32_t>(meta.size());
    settings->bigEndian = EncodingOf(syntax) == WireEncoding::ExplicitBig;
}

}  // namespace vdicom::detail

using vdicom::detail::UpperLayer;

int VDicomNet::SetReceiveFolder(const char *folder, const char *implementationClass,
                                const char *implementationVersion) {
    // The data set arriving now stays in the file it began in.
    if (UpperLayer::ReceivingIntoFile(*this)) return DICOM_RESULT_BAD_PARAMETER;
    if (!folder || !*folder) {
        UpperLayer::FreeReceiveFolder(*this);
        return 0;
    }
    struct stat st;
    if (!implementationClass || !*implementationClass || std::strlen(implementationClass) > 64 ||
        (implementationVersion && std::strlen(implementationVersion) > 16) || ::stat(folder, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return DICOM_RESULT_BAD_PARAMETER;
    UpperLayer::FreeReceiveFolder(*this);
    m_pReceiveFolder = new (std::nothrow) vdicom::detail::ReceiveFolder;
    if (!m_pReceiveFolder) return DICOM_RESULT_NO_MEMORY;
    m_pReceiveFolder->folder = folder;
    m_pReceiveFolder->implementationClass = implementationClass;
    m_pReceiveFolder->implementationVersion = implementationVersion ? implementationVersion : "";
    return 0;
}

int VDicomNet::KeepReceivedFile(const char *path, unsigned int sync) {
    if (!path || !*path || !UpperLayer::ReceivingIntoFile(*this)) return DICOM_RESULT_BAD_PARAMETER;
    const int fd = m_dataIn.GetDescriptor();
    const uint32_t header = m_pReceiveFolder->header;
    if (fd < 0) return DICOM_RESULT_BAD_PARAMETER;
    // A data set holds no group 0000 or 0002 element (PS3.10 7.1, PS3.7
    // 6.3); after our meta group they would make the file unreadable. The
    // first element of the set names the lowest group, as they are sorted.
    unsigned char first[2];
    if (m_dataIn.GetSize() < header + 8 || ::pread(fd, first, 2, header) != 2 || vdicom::detail::GroupOf(first, m_pReceiveFolder->bigEndian) < 0x0008)
        return DICOM_RESULT_BAD_PARAMETER;
    if (sync && ::fsync(fd) != 0) return DICOM_RESULT_WRITE_FAILED;
    // The unnamed file gets a name of its own beside path, then replaces
    // path in one rename, so a reader sees the old file or the new one.
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    char temp[4096];
    const int reserved = vdicom::os::CreateSiblingTempFile(path, temp, sizeof temp);
    if (reserved < 0) return DICOM_RESULT_WRITE_FAILED;
    ::close(reserved);
    ::unlink(temp);
    if (::linkat(AT_FDCWD, procPath, AT_FDCWD, temp, AT_SYMLINK_FOLLOW) != 0) return DICOM_RESULT_WRITE_FAILED;
    if (::rename(temp, path) != 0) {
        ::unlink(temp);
        return DICOM_RESULT_WRITE_FAILED;
    }
    if (sync && !vdicom::os::SyncParentFolder(path)) return DICOM_RESULT_WRITE_FAILED;
    return 0;
}

VDICOM_API int V_DicomSetReceiveFolder(VDicomNet *net, const char *folder, const char *implementationClass,
                                       const char *implementationVersion) {
    return net ? net->SetReceiveFolder(folder, implementationClass, implementationVersion) : DICOM_RESULT_BAD_PARAMETER;
}

VDICOM_API int V_DicomKeepReceivedFile(VDicomNet *net, const char *path, unsigned int sync) {
    return net ? net->KeepReceivedFile(path, sync) : DICOM_RESULT_BAD_PARAMETER;
}

// Fixtures shared by the file stream tests: a scratch folder and a table of
// file operations that records every call before handing it to the kernel's.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/file_ops_table.h"
#include "vdicom/file.h"

namespace filetest {

// A folder made with mkdtemp and removed (with what is left in it) at the end.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing X's in place and returns the same buffer, so the pattern
        // must be a writable local array and the name is copied into m_path before the array goes
        // out of scope. If it fails, m_path stays empty and Remove has nothing to do.
        char pattern[] = "/tmp/vdicom-file-XXXXXX";
        const char *made = mkdtemp(pattern);
        m_path = made ? made : "";
    }
    ~TempDir() { Remove(m_path); }
    const std::string &path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }

    // Names come in the order readdir gives them, so sort before comparing more than one. A folder
    // that can't be opened gives an empty list, just like an empty folder.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(m_path.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

private:
    // Works depth first, because rmdir succeeds only on an empty folder. Failures of unlink and
    // rmdir are ignored.
    static void Remove(const std::string &path) {
        if (path.empty()) return;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                std::string child = path + "/" + name;
                struct stat st;
                // lstat does not follow symbolic links, so a link to a folder is unlinked as a
                // link and the walk doesn't descend into its target.
                if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    Remove(child);
                else
                    unlink(child.c_str());
            }
            closedir(d);
        }
        rmdir(path.c_str());
    }
    std::string m_path;
};

inline void WriteText(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A missing file and an empty file both give an empty string; Exists or FileSize tells them apart.
inline std::string ReadText(const std::string &path) {
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Gives -1 when stat fails, so a missing file differs from an empty one, which gives 0.
inline long long FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The values 0 to 4 also index Recorder::tags, and the Recorder constructor casts the index back
// to an Op. A new operation needs the array and that loop bound to grow with it.
enum Op { kOpen, kRead, kWrite, kSeek, kClose };

// Fields that an operation doesn't use keep their zero defaults. The first three have no
// initialiser, so whoever builds a Call supplies them.
struct Call {
    Op op;
    const void *user;
    std::string name;        // open
    int flags = 0;           // open flags, or seek origin
    int permission = 0;      // open
    uint32_t count = 0;      // read/write count
    int32_t offset = 0;      // seek
};

// Records the calls of one thread's table. Each operation gets its own user
// value (a pointer into tags), so a test sees which value reached which call.
class Recorder {
public:
    // Each tag points back to this object. A copied Recorder would carry tags that still name the
    // original as owner, so use it where it was built.
    Recorder() {
        for (int i = 0; i < 5; ++i) tags[i] = {this, static_cast<Op>(i)};
    }
    struct Tag {
        Recorder *owner;
        Op op;
    };
    Tag tags[5];
    std::vector<Call> calls;
    // The attempt is still recorded, but the kernel's open is not called, so no file is created.
    bool failOpen = false;
    bool failClose = false;  // the close reports a late write error

    // The table carries pointers into tags, so the recorder must outlive every use of the table.
    _DICOMFILEOPERATIONS Table() {
        _DICOMFILEOPERATIONS t{};
        t.pOpen = &OpenOp;
        t.pRead = &ReadOp;
        t.pWrite = &WriteOp;
        t.pSeek = &SeekOp;
        t.pClose = &CloseOp;
        t.pOpenUser = &tags[kOpen];
        t.pReadUser = &tags[kRead];
        t.pWriteUser = &tags[kWrite];
        t.pSeekUser = &tags[kSeek];
        t.pCloseUser = &tags[kClose];
        return t;
    }

    std::vector<Call> Of(Op op) const {
        std::vector<Call> out;
        for (const Call &c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }

    // True when every call carried the user value of its own operation.
    bool UserValuesMatch() const {
        for (const Call &c : calls)
            if (c.user != &tags[c.op]) return false;
        return true;
    }

private:
    static Recorder *From(void *user) { return static_cast<Tag *>(user)->owner; }
    static const _DICOMFILEOPERATIONS &K() { return vdicom::KernelFileOperations(); }

    static uintptr_t OpenOp(const char *name, int flags, int permission, void *user) {
        Call c{kOpen, user, {}};
        c.name = name ? name : "";
        c.flags = flags;
        c.permission = permission;
        From(user)->calls.push_back(c);
        if (From(user)->failOpen) return DICOM_FILE_HANDLE_INVALID;
        // The user value is a Tag that only the recorder understands, so the kernel's function
        // gets null in its place.
        return K().pOpen(name, flags, permission, nullptr);
    }
    static uint32_t ReadOp(uintptr_t h, void *buffer, uint32_t count, void *user) {
        Call c{kRead, user, {}};
        c.count = count;
        From(user)->calls.push_back(c);
        return K().pRead(h, buffer, count, nullptr);
    }
    static uint32_t WriteOp(uintptr_t h, const void *buffer, uint32_t count, void *user) {
        Call c{kWrite, user, {}};
        c.count = count;
        From(user)->calls.push_back(c);
        return K().pWrite(h, buffer, count, nullptr);
    }
    static uint32_t SeekOp(uintptr_t h, int32_t offset, int origin, void *user) {
        Call c{kSeek, user, {}};
        c.offset = offset;
        c.flags = origin;
        From(user)->calls.push_back(c);
        return K().pSeek(h, offset, origin, nullptr);
    }
    static int CloseOp(uintptr_t h, void *user) {
        From(user)->calls.push_back(Call{kClose, user, {}});
        // The kernel closes the handle even when failClose is set; only the reported result
        // becomes -1, so the simulated error leaks no descriptor.
        int rc = K().pClose(h, nullptr);
        return From(user)->failClose ? -1 : rc;
    }
};

// Installs a recorder on the calling thread for the scope's life.
class Redirect {
public:
    // The recorder must outlive this object. The table that was active before is kept in
    // m_previous, so nested scopes work as long as they end in reverse order.
    explicit Redirect(Recorder &r) {
        _DICOMFILEOPERATIONS t = r.Table();
        V_DicomExchangeFileOperations(&t, &m_previous);
    }
    ~Redirect() { V_DicomExchangeFileOperations(&m_previous, nullptr); }

private:
    _DICOMFILEOPERATIONS m_previous{};
};

// Byte i is (7i + i / 256) modulo 256. The second term shifts each block of 256 by one: byte 0 is
// 0, byte 256 is 1792 + 1 = 1793, which leaves 1. Data taken from the wrong block therefore
// doesn't match.
inline std::vector<unsigned char> Pattern(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    return v;
}

}  // namespace filetest

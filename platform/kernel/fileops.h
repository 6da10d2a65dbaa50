// The kernel's default file operations: the shape of the redirectable table,
// over POSIX descriptors. The open flags are the conventional runtime
// values and are translated here; they never reach open(2) as they are.
#pragma once

#include <cstdint>

namespace vdicom::kernel {

// Runtime open flags understood by FileOpen.
constexpr int kRtReadOnly = 0x0000;
constexpr int kRtWriteOnly = 0x0001;
constexpr int kRtReadWrite = 0x0002;
constexpr int kRtAppend = 0x0008;
constexpr int kRtRandom = 0x0010;
constexpr int kRtSequential = 0x0020;
constexpr int kRtTemporary = 0x0040;
constexpr int kRtCreate = 0x0100;
constexpr int kRtTruncate = 0x0200;
constexpr int kRtExclusive = 0x0400;
constexpr int kRtText = 0x4000;
constexpr int kRtBinary = 0x8000;
// Runtime permission bits.
constexpr int kRtPermRead = 0x0100;
constexpr int kRtPermWrite = 0x0080;

constexpr uintptr_t kInvalidHandle = ~uintptr_t(0);

// Translation of runtime flags to open(2) flags and a creation mode;
// false for an access mode that is not 0, 1 or 2.
bool TranslateOpenFlags(int rtFlags, int rtPermission, int *posixFlags, unsigned *posixMode);

uintptr_t FileOpen(const char *name, int flags, int permission, void *user);
uint32_t FileRead(uintptr_t handle, void *buffer, uint32_t count, void *user);
uint32_t FileWrite(uintptr_t handle, const void *buffer, uint32_t count, void *user);
uint32_t FileSeek(uintptr_t handle, int32_t offset, int origin, void *user);
int FileClose(uintptr_t handle, void *user);

// The descriptor behind a handle of FileOpen, or -1.
int FileDescriptor(uintptr_t handle);

}  // namespace vdicom::kernel

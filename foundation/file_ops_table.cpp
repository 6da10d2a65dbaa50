#include "foundation/file_ops_table.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "platform/kernel/fileops.h"
#include "platform/kernel/memory.h"

namespace vdicom {
namespace {

constexpr _DICOMFILEOPERATIONS kKernel{
    kernel::FileOpen, kernel::FileRead, kernel::FileWrite, kernel::FileSeek, kernel::FileClose,
    nullptr,          nullptr,          nullptr,           nullptr,          nullptr,
};

// Used by threads whose own table could not be created. Shared, so every
// access holds the lock.
_DICOMFILEOPERATIONS g_default = kKernel;
std::mutex g_defaultLock;

enum KeyState : int { kKeyUnset, kKeyReady, kKeyNone };

pthread_once_t g_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
std::atomic<int> g_keyState{kKeyUnset};
std::atomic<bool> g_failTables{false};

// Stored as a thread's value once its table could not be created, so the
// thread stays on the default table instead of moving to a fresh one later
// (its exchanges would otherwise be split between two tables).
char g_onDefault;

void FreeTable(void *table) {
    if (table && table != &g_onDefault) kernel::MemFree1(table);
}

void CreateKey() {
    g_keyState.store(pthread_key_create(&g_key, FreeTable) == 0 ? kKeyReady : kKeyNone,
                     std::memory_order_release);
}

// The calling thread's own table, created on first use; null when the
// thread works on the default table.
_DICOMFILEOPERATIONS *OwnTable() {
    pthread_once(&g_once, CreateKey);
    if (g_keyState.load(std::memory_order_acquire) != kKeyReady) return nullptr;
    void *value = pthread_getspecific(g_key);
    if (value == &g_onDefault) return nullptr;
    if (value) return static_cast<_DICOMFILEOPERATIONS *>(value);
    void *block = g_failTables.load() ? nullptr : kernel::MemAlloc1(1, sizeof(_DICOMFILEOPERATIONS));
    if (block) {
        auto *table = static_cast<_DICOMFILEOPERATIONS *>(block);
        *table = kKernel;
        if (pthread_setspecific(g_key, table) == 0) return table;
        kernel::MemFree1(block);
    }
    pthread_setspecific(g_key, &g_onDefault);
    return nullptr;
}

_DICOMFILEOPERATIONS WithDefaults(_DICOMFILEOPERATIONS ops) {
    if (!ops.pOpen) ops.pOpen = kKernel.pOpen;
    if (!ops.pRead) ops.pRead = kKernel.pRead;
    if (!ops.pWrite) ops.pWrite = kKernel.pWrite;
    if (!ops.pSeek) ops.pSeek = kKernel.pSeek;
    if (!ops.pClose) ops.pClose = kKernel.pClose;
    return ops;
}

void Exchange(_DICOMFILEOPERATIONS *table, const _DICOMFILEOPERATIONS *operations,
              _DICOMFILEOPERATIONS *previous) {
    _DICOMFILEOPERATIONS old = *table;
    if (operations) *table = WithDefaults(*operations);
    if (previous) *previous = old;
}

}  // namespace

const _DICOMFILEOPERATIONS &KernelFileOperations() { return kKernel; }

_DICOMFILEOPERATIONS CurrentFileOperations() {
    if (_DICOMFILEOPERATIONS *own = OwnTable()) return *own;
    std::lock_guard<std::mutex> hold(g_defaultLock);
    return g_default;
}

void ExchangeFileOperations(const _DICOMFILEOPERATIONS *operations, _DICOMFILEOPERATIONS *previous) {
    if (_DICOMFILEOPERATIONS *own = OwnTable()) {
        Exchange(own, operations, previous);
        return;
    }
    std::lock_guard<std::mutex> hold(g_defaultLock);
    Exchange(&g_default, operations, previous);
}

namespace detail {

void UnloadFileOperations() {
    int expected = kKeyReady;
    pthread_once(&g_once, CreateKey);
    if (!g_keyState.compare_exchange_strong(expected, kKeyNone)) return;
    FreeTable(pthread_getspecific(g_key));
    pthread_setspecific(g_key, nullptr);
    pthread_key_delete(g_key);
}

void SetFailPerThreadTables(bool fail) { g_failTables.store(fail); }

bool UsesDefaultFileOperations() { return OwnTable() == nullptr; }

}  // namespace detail
}  // namespace vdicom

extern "C" VDICOM_API void V_DicomExchangeFileOperations(const _DICOMFILEOPERATIONS *operations,
                                                         _DICOMFILEOPERATIONS *previous) {
    vdicom::ExchangeFileOperations(operations, previous);
}

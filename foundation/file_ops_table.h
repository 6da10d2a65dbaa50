// The per-thread table of redirectable file operations behind
// DICOM_FILE_REDIRECT streams.
#pragma once

#include "vdicom/file.h"

namespace vdicom {

// The kernel's default operations (user values null).
const _DICOMFILEOPERATIONS &KernelFileOperations();

// A copy of the calling thread's table (the process-wide default one when
// the thread could not get its own).
_DICOMFILEOPERATIONS CurrentFileOperations();

void ExchangeFileOperations(const _DICOMFILEOPERATIONS *operations, _DICOMFILEOPERATIONS *previous);

namespace detail {

// Called at library unload: frees the calling thread's table and retires
// the thread-exit hook, so no thread calls into an unloaded library.
void UnloadFileOperations();

// Test seam: while set, threads that have no table yet fail to create one
// and use the process-wide default table for the rest of their life.
void SetFailPerThreadTables(bool fail);

// Whether the calling thread works on the process-wide default table.
bool UsesDefaultFileOperations();

}  // namespace detail
}  // namespace vdicom

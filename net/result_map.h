// Socket failures as network result codes (30 to 64, else 29).
#pragma once

namespace vdicom::detail {

// errno value to result code; 0 stays 0.
int MapSocketError(int error);
// getaddrinfo failure (EAI_...) to result code.
int MapResolveError(int error);

}  // namespace vdicom::detail

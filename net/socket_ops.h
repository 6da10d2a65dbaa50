// IPv4 socket helpers of the transport: name resolution and address text.
#pragma once

#include <netinet/in.h>

namespace vdicom::detail {

// Fills address (port in host order) from dotted text or a host name;
// null or empty host gives fallback (INADDR_ANY or INADDR_LOOPBACK, host
// order). Returns 0 or a result code.
int ResolveIPv4(const char *host, unsigned int port, uint32_t fallback, sockaddr_in &address);

// A new non-blocking, close-on-exec TCP socket, or -1 with errno set.
int NewStreamSocket();
// A PDU goes out whole or not at all, and the peer waits for its last bytes
// before it answers: Nagle's algorithm would hold those back for the ACK of
// the previous segment, one delayed-ACK time (40 ms) per message.
bool DisableNagle(int fd);
// Acknowledges what arrives at once instead of delaying the ACK (until the
// kernel falls back to delayed ACKs by itself).
void QuickAck(int fd);

// Dotted text of address into text[16] (when given) and the port (when given).
void StoreAddress(const sockaddr_in &address, char *text, unsigned int *port);

// The first IPv4 address of this machine's host name.
int LocalHostAddress(sockaddr_in &address);

}  // namespace vdicom::detail

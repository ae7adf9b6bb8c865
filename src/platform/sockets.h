#pragma once
// Network connections the launcher opens itself.
#include <cstdint>

namespace orvane::platform {

// The system's handle of a socket: a descriptor on Linux, a SOCKET on Windows.
#if defined(_WIN32)
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// A socket of `family`, `type` and `protocol` (as the system's socket call
// takes them) that programs the launcher starts never inherit: a game or
// installer started while a connection is pooled gets no handle of it.
// kNoSocket when the system refuses (errno / WSAGetLastError tell why).
SocketHandle open_socket(int family, int type, int protocol);

}  // namespace orvane::platform

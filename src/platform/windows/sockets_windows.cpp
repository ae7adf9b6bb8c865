#include <winsock2.h>

#include "platform/sockets.h"

namespace orvane::platform {

SocketHandle open_socket(int family, int type, int protocol) {
    // Overlapped, as socket() makes it; not inheritable, unlike socket()'s.
    return WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace orvane::platform

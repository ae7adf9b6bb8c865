/*
 * Opens a socket with SOCK_CLOEXEC set at creation, so started programs never inherit it.
 */
#include <sys/socket.h>

#include "platform/sockets.h"

namespace orvane::platform {

SocketHandle open_socket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace orvane::platform

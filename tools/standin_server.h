// Sockets for the stand-in (POSIX): listen on 127.0.0.1, one thread per
// connection, keep-alive; each connection numbered from 1 in the log.
#pragma once

#include <chrono>

#include "listen_socket.h"
#include "standin_hold.h"
#include "standin_load.h"
#include "standin_log.h"
#include "standin_service.h"

namespace standin {

// Serves forever, each reply after the delay `load` draws for it (and, for
// quotes, once `hold` lets it go); a request that `load` refuses gets its
// 429 (after its delay too) without reaching `service`.
[[noreturn]] void serve(int listen_fd, Service& service, RequestLog& log, Load& load, Hold& hold);

}  // namespace standin

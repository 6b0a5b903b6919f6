// The listening socket of the local test servers (POSIX): the stand-in and
// the relay before it.
#pragma once

namespace standin {

// A listening socket on 127.0.0.1:port (0 picks a free port); returns the fd
// and sets `port` to the one bound. Throws std::runtime_error.
int listen_on(int& port);

}  // namespace standin

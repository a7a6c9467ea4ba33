#pragma once

#include "core/http/server.hpp"

namespace quillbox::core {

// Accepts the next connection and hands it to an event loop, then accepts again, until the
// server stops or the listener fails (Server::Impl::failure says why). Runs on the accepting
// thread's own loop.
void acceptNext(Server::Impl& server);

}  // namespace quillbox::core

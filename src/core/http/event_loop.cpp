#include "core/http/event_loop.hpp"

#include "core/http/connection.hpp"
#include "core/http/console_log.hpp"

namespace quillbox::core {

void reportEscapedException(const std::exception_ptr& escaped) {
  if (!escaped) return;
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    writeStderrLine(std::string("connection ended by an exception: ") + e.what());
  } catch (...) {
    writeStderrLine("connection ended by an exception");
  }
}

void EventLoop::closeAll() {
  for (Connection* connection = connections; connection != nullptr;) {
    Connection* following = connection->nextInLoop();
    connection->finish();
    connection = following;
  }
  // The aborted operations complete, and their connections go with the last of them.
  context.restart();
  while (connections != nullptr && context.run_one_for(std::chrono::milliseconds(50)) > 0) {
  }
  while (connections != nullptr)
    connections->discard();
}

void EventLoop::waitForTurnEnd(Connection& connection) {
  if (turnWaiters.empty()) {
    heldAtTurnStart = logBatch.size();
    asio::post(context, [this] { endTurn(); });
  }
  turnWaiters.push_back(&connection);
}

void EventLoop::endTurn() {
  // Another connection either added its line or wrote the batch, the first waiter's included.
  bool met = logBatch.size() != heldAtTurnStart;
  lonelyWaits = met ? 0 : lonelyWaits + 1;
  logBatch.flush();
  // Connections that go on to wait again join the next turn's list.
  turnEnding.swap(turnWaiters);
  for (Connection* connection : turnEnding)
    connection->turnEnded();
  turnEnding.clear();
}

}  // namespace quillbox::core

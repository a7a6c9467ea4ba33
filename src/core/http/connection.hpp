#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/http/event_loop.hpp"
#include "core/http/handler_memory.hpp"
#include "core/http/request_reader.hpp"
#include "core/http/server.hpp"

namespace quillbox::core {

// One connection, as a small state machine driven by completion handlers: wait until bytes
// arrive, read and parse a request, dispatch it, send the reply, and wait again. Each step
// that waits names the step that follows; at most one operation is outstanding, except while
// lingering after a refusal (a read and a timer). The connection deletes itself once it is
// closed and nothing of it is outstanding.
class Connection {
 public:
  Connection(Socket socket, Server::Impl& server, EventLoop& loop)
      : socket_(std::move(socket)), server_(server), loop_(loop) {}

  void start();
  // Closes the socket; the connection is deleted once its outstanding operations are done.
  void finish();
  // Deletes a connection whose last operation will never complete (the file pool was stopped).
  void discard() { destroy(); }
  Connection* nextInLoop() const { return next_; }
  // The end of the turn that the connection waited for (EventLoop::waitForTurnEnd).
  void turnEnded() { resume(afterTurn_, {}, 0); }

 private:
  using Step = void (Connection::*)(const error_code&, std::size_t);

  // The completion handler of every operation: the step to run, with the connection's own
  // handler memory.
  struct Resume {
    using allocator_type = HandlerAllocator<void>;

    Connection* connection;
    Step step;

    allocator_type get_allocator() const noexcept {
      return allocator_type(connection->handlerMemory_);
    }
    void operator()(const error_code& ec = {}, std::size_t count = 0) const {
      connection->resume(step, ec, count);
    }
  };

  Resume next(Step step) {
    ++pending_;
    return Resume{this, step};
  }
  void resume(Step step, const error_code& ec, std::size_t count);
  void destroy();

  RequestReader& reader() { return exchange_->reader; }
  RequestContext& ctx() { return exchange_->ctx; }
  std::string& out() { return exchange_->out; }

  // Reading a request.
  void awaitRequest();
  void onReadable(const error_code& ec, std::size_t);
  void beginRequest();
  void advanceRequest();
  // One non-blocking read into the reader's space: whether bytes came (and were handed over);
  // false when a wait was started or the read failed (and was answered).
  bool readNow();
  void readAfterFlush(const error_code& ec, std::size_t);
  void onMoreReadable(const error_code& ec, std::size_t);
  // Where the reader stopped short of a request: a refusal to send, or the end.
  void endReading(RequestReader::Step step);

  // Serving it.
  void serveRequest();
  void onDispatched(const error_code& ec, std::size_t);
  void reply();
  void writeBody();
  void afterReply(const error_code& ec = {}, std::size_t = 0);
  void afterReplyFlushed(const error_code& ec, std::size_t);
  void readAfterTurn(const error_code& ec, std::size_t);
  void closeAfterFlush(const error_code& ec, std::size_t);

  // Sending.
  // Hands the log lines of replies about to be sent to the output, then runs then. With other
  // connections on this loop it first lets them reach the same point, so that the lines of all
  // replies of this turn go out in one write.
  void writeLogLinesThen(Step then);
  bool waitForTurnFirst();
  // Sends out(), log lines first, then runs then.
  void flush(Step then);
  void flushWrite(const error_code& ec, std::size_t);
  void flushDone(const error_code& ec, std::size_t);
  // As much of buffers as the socket takes now; advances buffers past it. False on failure.
  template <typename Buffers>
  bool sendNow(Buffers& buffers);
  void sendHeadAndBody(const error_code& ec, std::size_t);
  void onHeadAndBodySent(const error_code& ec, std::size_t);
  void sendFileHead(const error_code& ec, std::size_t);
  void onFileHeadPart(const error_code& ec, std::size_t count);
  void sendFileBody(const error_code& ec, std::size_t);

  // Refusing.
  void sendRefusal();
  void startLinger(const error_code& ec, std::size_t);
  void lingerRead();
  void onLingerRead(const error_code& ec, std::size_t count);
  void onLingerTimeout(const error_code& ec, std::size_t);

  Socket socket_;
  Server::Impl& server_;
  EventLoop& loop_;
  std::unique_ptr<Exchange> exchange_;
  std::unique_ptr<Timer> lingerTimer_;
  std::string peer_;
  HandlerMemory handlerMemory_;
  Connection* prev_ = nullptr;
  Connection* next_ = nullptr;
  Step afterTurn_ = nullptr;
  Step afterFlush_ = nullptr;
  std::size_t drained_ = 0;
  unsigned pending_ = 0;  // operations started whose handlers have not run
  bool closing_ = false;
};

}  // namespace quillbox::core

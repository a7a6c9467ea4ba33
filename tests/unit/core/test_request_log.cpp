/*
 * Sends in-process requests through a route table that holds the request log layer and compares
 * what the log passes to its writers. CaptureWriter records the writes in a Capture shared with
 * the test and can answer with failures; the fixture supplies clocks that move when a test says
 * so. A line is written as its request ends, or held in a LogBatch until flush. Further tests
 * cover filtering, the fallbacks after a failed write, concurrent requests, the default clock, and
 * the choice of colour.
 */
#include "core/layers/request_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/http/dispatch.hpp"
#include "core/layers/log_line.hpp"
#include "core/layers/recover_exceptions.hpp"
#include "support/in_process.hpp"

namespace quillbox::core {
namespace {

using namespace std::chrono_literals;

// The peer defaults to the loopback address, which is why most expected lines show 127.0.0.1.
testing::InProcessRequest request(std::string method, std::string target,
                                  std::string peer = "127.0.0.1") {
  testing::InProcessRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.peer = std::move(peer);
  return r;
}

// What the log handed to its writers; the writer can be told to fail its next writes.
struct Capture {
  // One entry per write, not per line: a flushed batch is a single entry holding several lines.
  std::vector<std::string> output;
  std::vector<std::string> errors;
  std::vector<std::string> outputFailures;  // answers to the next writes, in order
};

// The log owns its writers through unique_ptr, so a test cannot look into them afterwards. Both
// writers therefore share one Capture, which the test also holds; errorSide tells which list a
// writer fills.
class CaptureWriter final : public platform::OutputWriter {
 public:
  CaptureWriter(std::shared_ptr<Capture> capture, bool errorSide)
      : capture_(std::move(capture)), errorSide_(errorSide) {}

  // Follows the writer's contract: nullopt for success, a description for failure.
  std::optional<std::string> write(std::string_view bytes) override {
    // The error side succeeds in every case, so the planned failures are left for the output side.
    if (errorSide_) {
      capture_->errors.emplace_back(bytes);
      return std::nullopt;
    }
    // Recorded before the outcome is chosen, so that failed attempts count as writes too.
    capture_->output.emplace_back(bytes);
    if (capture_->outputFailures.empty()) return std::nullopt;
    // Copied out before the erase destroys the element. Each failure is used once; when the list
    // is empty, writes succeed again.
    std::string failure = capture_->outputFailures.front();
    capture_->outputFailures.erase(capture_->outputFailures.begin());
    return failure;
  }

 private:
  std::shared_ptr<Capture> capture_;
  bool errorSide_;
};

// A request log with fake clocks in a small route table: the recovery layer, the log, and a
// few routes that succeed, fail, throw, or take time.
class RequestLogTest : public ::testing::Test {
 protected:
  // Has to run before the first request, as it creates the log and fills the table. The tests call
  // it once, since a second call would add the routes again.
  void build(bool colour) {
    RequestLog::Options options;
    options.output = std::make_unique<CaptureWriter>(capture_, false);
    options.errorOutput = std::make_unique<CaptureWriter>(capture_, true);
    options.colour = colour;
    // Reads the member at the time of the call, so a test can move the clock after the log is
    // built. The same holds for monotonicNow.
    options.timeText = [this] { return wallTime_; };
    options.monotonicNow = [this] { return now_; };
    log_ = std::make_shared<RequestLog>(std::move(options));

    // Registered ahead of the log, so it wraps it: an exception passes through the log layer
    // without leaving a line and is turned into a 500 reply here.
    table_.use(MethodSet::all(), "/", recoverExceptions);
    table_.use(MethodSet::all(), "/", requestLogLayer(log_));
    table_.add({Method::Get}, "/ok", MatchKind::exact, {[](RequestContext& ctx) -> Result {
                 ctx.response.setBody("fine");
                 return {};
               }});
    table_.add({Method::Post}, "/fail", MatchKind::exact, {[](RequestContext&) -> Result {
                 return ErrorReply{400, "missing field: id"};
               }});
    table_.add({Method::Get}, "/plainfail", MatchKind::exact,
               {[](RequestContext&) -> Result { return plainFailure("disk said no"); }});
    table_.add({Method::Get}, "/throw", MatchKind::exact,
               {[](RequestContext&) -> Result { throw std::runtime_error("kaboom"); }});
    // Takes a while, and the clock moves on while it runs.
    table_.add({Method::Put}, "/slow", MatchKind::exact, {[this](RequestContext&) -> Result {
                 // 1204517 ns is 1.204517 ms, a value that shows whether the latency keeps its
                 // full precision. The wall clock is moved and refreshed as well, so a line that
                 // took its time at the end would read 12:00:03.
                 now_ += 1204517ns;
                 wallTime_ = "12:00:03";
                 log_->refreshTime();
                 return {};
               }});
    // Comes last and answers what no route above took, so unknown paths get a 404 with an empty
    // body and still pass through the log.
    table_.use(MethodSet::all(), "/", [](RequestContext& ctx) -> Result {
      ctx.response.status = 404;
      return {};
    });
  }

  // Returns a reference to the exchange's context, so the exchange is kept until the test ends. A
  // null batch means that the line is written at once.
  RequestContext& run(testing::InProcessRequest request, LogBatch* batch = nullptr) {
    exchanges_.push_back(std::make_unique<testing::InProcessExchange>(std::move(request)));
    // Set before the run, because the log layer looks for the batch while the request is handled.
    exchanges_.back()->context().logBatch = batch;
    return exchanges_.back()->run(table_);
  }

  // Created with the fixture, so failures can be planned before or after build.
  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
  std::string wallTime_ = "12:00:00";
  // Starts at the clock's epoch; only differences matter. Unless a handler moves it, a request
  // takes 0s.
  std::chrono::steady_clock::time_point now_{};
  // Declared after the clock values, so it is destroyed before them: its callbacks read those
  // members through this.
  std::shared_ptr<RequestLog> log_;
  RouteTable table_;
  // Holds pointers so that growth of the vector does not move an exchange to which a test still
  // has a reference.
  std::vector<std::unique_ptr<testing::InProcessExchange>> exchanges_;
};

struct LayerCase {
  std::string name;
  testing::InProcessRequest request;
  int status;
  std::string body;
  std::optional<std::string> line;  // nullopt: no line at all
};

// Keeps test names readable.
void PrintTo(const LayerCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second copy of the
// ::testing::Test base.
class RequestLogLayerTest : public RequestLogTest,
                            public ::testing::WithParamInterface<LayerCase> {};

TEST_P(RequestLogLayerTest, RendersTheReplyAndWritesOneLine) {
  build(false);
  const LayerCase& c = GetParam();
  RequestContext& ctx = run(c.request);
  EXPECT_EQ(ctx.response.status, c.status);
  EXPECT_EQ(ctx.response.body, c.body);
  if (c.line) {
    // Comparing the whole list also proves that there was exactly one write.
    EXPECT_EQ(capture_->output, std::vector<std::string>{*c.line});
  } else {
    EXPECT_TRUE(capture_->output.empty());
  }
  EXPECT_TRUE(capture_->errors.empty());
}

// The latency is right-aligned in 13 characters: 11 blanks before "0s", 3 before "1.204517ms". The
// path is logged undecoded and cut at the query, so "/A%20b?x=1" gives "/A%20b", and "-" stands
// where there is no error text.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestLogLayerTest,
    ::testing::Values(
        LayerCase{"Success", request("GET", "/ok"), 200, "fine",
                  "12:00:00 | 200 |            0s | 127.0.0.1 | GET | /ok | -\n"},
        LayerCase{"ErrorReplyFailure", request("POST", "/fail"), 400, "missing field: id",
                  "12:00:00 | 400 |            0s | 127.0.0.1 | POST | /fail | missing field: "
                  "id\n"},
        LayerCase{"PlainFailure", request("GET", "/plainfail"), 500, "disk said no",
                  "12:00:00 | 500 |            0s | 127.0.0.1 | GET | /plainfail | disk said "
                  "no\n"},
        LayerCase{"ExceptionLeavesNoLine", request("GET", "/throw"), 500, "kaboom", std::nullopt},
        LayerCase{"PathAsReceivedWithoutQuery", request("GET", "/A%20b?x=1"), 404, "",
                  "12:00:00 | 404 |            0s | 127.0.0.1 | GET | /A%20b | -\n"},
        LayerCase{"PeerAddress", request("DELETE", "/x", "10.1.2.3"), 404, "",
                  "12:00:00 | 404 |            0s | 10.1.2.3 | DELETE | /x | -\n"},
        // The time is taken when the request comes in, the latency when it is done.
        LayerCase{"SlowRequestShowsItsStartTime", request("PUT", "/slow"), 200, "",
                  "12:00:00 | 200 |    1.204517ms | 127.0.0.1 | PUT | /slow | -\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RequestLogTest, FailureIsRenderedAsThePlainTextErrorReply) {
  build(true);
  RequestContext& ctx = run(request("POST", "/fail"));
  // get returns a pointer, so it is tested against null before the next line dereferences it.
  ASSERT_NE(ctx.response.headers.get("Content-Type"), nullptr);
  EXPECT_EQ(*ctx.response.headers.get("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(RequestLogTest, ColourOnKeepsTheSequences) {
  build(true);
  (void)run(request("POST", "/fail"));
  (void)run(request("GET", "/ok"));
  // The colour of the status depends on its value and that of the method on its name; a failure
  // text is red, while the "-" of a success stays plain. Each coloured piece closes with its own
  // reset, so the separators keep the terminal's colour.
  std::string expectedFailure = "12:00:00 | " + std::string(colour::kYellow) + "400" +
                                std::string(colour::kReset) + " |            0s | 127.0.0.1 | " +
                                std::string(colour::kGreen) + "POST" + std::string(colour::kReset) +
                                " | /fail | " + std::string(colour::kRed) + "missing field: id" +
                                std::string(colour::kReset) + "\n";
  std::string expectedSuccess = "12:00:00 | " + std::string(colour::kGreen) + "200" +
                                std::string(colour::kReset) + " |            0s | 127.0.0.1 | " +
                                std::string(colour::kCyan) + "GET" + std::string(colour::kReset) +
                                " | /ok | -\n";
  EXPECT_EQ(capture_->output, (std::vector<std::string>{expectedFailure, expectedSuccess}));
}

TEST_F(RequestLogTest, LaterRequestsSeeTheRefreshedTime) {
  build(false);
  (void)run(request("GET", "/ok"));
  // Changes the clock without telling the log, which goes on using the text it took last until
  // refreshTime is called.
  wallTime_ = "12:00:01";
  (void)run(request("GET", "/ok"));  // not refreshed yet
  log_->refreshTime();
  (void)run(request("GET", "/ok"));
  ASSERT_EQ(capture_->output.size(), 3u);
  // 8 is the length of "12:00:00", the time at the start of the line.
  EXPECT_EQ(capture_->output[0].substr(0, 8), "12:00:00");
  EXPECT_EQ(capture_->output[1].substr(0, 8), "12:00:00");
  EXPECT_EQ(capture_->output[2].substr(0, 8), "12:00:01");
}

struct WriteFailureCase {
  std::string name;
  bool colour;
  std::vector<std::string> failures;
  // Counts attempts on the output writer: the line itself and, if that fails, the fallback text.
  std::size_t outputWrites;
  std::vector<std::string> errors;
};

// Keeps test names readable.
void PrintTo(const WriteFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestLogWriteFailureTest : public RequestLogTest,
                                   public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(RequestLogWriteFailureTest, FallsBackAndCarriesOn) {
  const WriteFailureCase& c = GetParam();
  build(c.colour);
  // Set after build but before the request, so the first planned failure meets the log line.
  capture_->outputFailures = c.failures;
  RequestContext& ctx = run(request("GET", "/ok"));
  // A log that cannot be written must not change the reply.
  EXPECT_EQ(ctx.response.status, 200);
  ASSERT_EQ(capture_->output.size(), c.outputWrites);
  // The second write, if any, is the first failure's text with no line feed.
  if (c.outputWrites > 1) {
    EXPECT_EQ(capture_->output[1], c.failures.front());
  }
  EXPECT_EQ(capture_->errors, c.errors);
}

// In BothFail the line fails with "broken pipe", that text is written next and fails with "again",
// and this second failure goes to the error writer with a prefix and a line feed. LineFails stops
// one step earlier, as its second write succeeds. With colour off "first" is swallowed and
// "second" is not used up.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLogWriteFailureTest,
    ::testing::Values(WriteFailureCase{"LineFails", true, {"write failed: broken pipe"}, 2, {}},
                      WriteFailureCase{"BothFail",
                                       true,
                                       {"write failed: broken pipe", "write failed: again"},
                                       2,
                                       {"Failed to write to log, write failed: again\n"}},
                      // The filter swallows failures, so there is nothing to fall back from.
                      WriteFailureCase{
                          "ColourOffNeverFallsBack", false, {"first", "second"}, 1, {}}),
    [](const auto& info) { return info.param.name; });

// An event loop's batch: the lines of several requests, held until their replies go out.
TEST_F(RequestLogTest, BatchedLinesWaitForTheFlushAndLeaveInOneWriteInOrder) {
  build(false);
  // Passed to the requests by address, so it has to outlive them; the lines stay in it until
  // flush.
  LogBatch batch;
  (void)run(request("GET", "/ok"), &batch);
  RequestContext& failed = run(request("POST", "/fail"), &batch);
  EXPECT_EQ(failed.response.status, 400);  // the reply is rendered whether or not the line waits
  (void)run(request("GET", "/missing"), &batch);
  EXPECT_TRUE(capture_->output.empty());
  batch.flush();
  EXPECT_EQ(capture_->output,
            std::vector<std::string>{
                "12:00:00 | 200 |            0s | 127.0.0.1 | GET | /ok | -\n"
                "12:00:00 | 400 |            0s | 127.0.0.1 | POST | /fail | missing field: id\n"
                "12:00:00 | 404 |            0s | 127.0.0.1 | GET | /missing | -\n"});
  batch.flush();  // nothing held: no empty write
  EXPECT_EQ(capture_->output.size(), 1u);
}

TEST_F(RequestLogTest, BatchedLinesAreFilteredOneByOne) {
  // An escape sequence left open at the end of one line ends with that line; it must not eat
  // the start of the next line in the same write.
  build(false);
  LogBatch batch;
  (void)run(request("GET", "/a\x1b["), &batch);
  (void)run(request("GET", "/ok"), &batch);
  batch.flush();
  // The open sequence after "/a" swallows the rest of its line, " | -\n" included. That is why the
  // second line follows without a line feed, yet with its time intact.
  std::string first = "12:00:00 | 404 |            0s | 127.0.0.1 | GET | /a";
  std::string second = "12:00:00 | 200 |            0s | 127.0.0.1 | GET | /ok | -\n";
  EXPECT_EQ(capture_->output, std::vector<std::string>{first + second});
}

TEST_F(RequestLogTest, ABatchThatCannotBeWrittenTakesTheFallbacksOnce) {
  build(true);
  // Two failures for two held lines: if the fallback ran per line, there would be more than two
  // writes before the assertion on their number.
  capture_->outputFailures = {"write failed: broken pipe", "write failed: again"};
  LogBatch batch;
  (void)run(request("GET", "/ok"), &batch);
  (void)run(request("GET", "/ok"), &batch);
  batch.flush();
  ASSERT_EQ(capture_->output.size(), 2u);
  EXPECT_EQ(capture_->output[1], "write failed: broken pipe");
  EXPECT_EQ(capture_->errors,
            std::vector<std::string>{"Failed to write to log, write failed: again\n"});
  // The next batch is written as usual.
  (void)run(request("GET", "/ok"), &batch);
  batch.flush();
  // Both planned failures are used up by now, so this flush adds one successful write to the two
  // before it.
  EXPECT_EQ(capture_->output.size(), 3u);
}

// Fails the test if two writes are ever in progress at once.
class OverlapWriter final : public platform::OutputWriter {
 public:
  // Keeps references, so both atomics must outlive the writer and the log that owns it.
  explicit OverlapWriter(std::atomic<bool>& overlapped, std::atomic<int>& lines)
      : overlapped_(overlapped), lines_(lines) {}
  std::optional<std::string> write(std::string_view) override {
    // fetch_add returns the count before the addition; anything but 0 means that another thread is
    // still inside write.
    if (inFlight_.fetch_add(1) != 0) overlapped_ = true;
    // Gives other threads a chance to enter while this write is in progress, so a missing lock is
    // more likely to show.
    std::this_thread::yield();
    inFlight_.fetch_sub(1);
    ++lines_;
    return std::nullopt;
  }

 private:
  std::atomic<int> inFlight_{0};
  std::atomic<bool>& overlapped_;
  std::atomic<int>& lines_;
};

TEST(RequestLogConcurrency, LinesOfConcurrentRequestsNeverOverlap) {
  // Both are declared before the log, which makes them outlive the writer holding references to
  // them.
  std::atomic<bool> overlapped{false};
  std::atomic<int> lines{0};
  RequestLog::Options options;
  options.output = std::make_unique<OverlapWriter>(overlapped, lines);
  options.colour = true;
  auto log = std::make_shared<RequestLog>(std::move(options));
  RouteTable table;
  table.use(MethodSet::all(), "/", requestLogLayer(log));
  table.use(MethodSet::all(), "/", [](RequestContext&) -> Result { return {}; });

  constexpr int kThreads = 8;
  constexpr int kRequests = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Table and log are shared by the threads, while each request has an exchange of its own; the
    // log is thus the place where the threads meet.
    threads.emplace_back([&] {
      for (int i = 0; i < kRequests; ++i) {
        testing::InProcessExchange exchange(request("GET", "/"));
        exchange.run(table);
      }
    });
  }
  // After the joins no write is in progress, so the two results below are final.
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(overlapped);
  // 8 threads with 200 requests make 1600 writes: no line is lost, and none is merged with
  // another.
  EXPECT_EQ(lines, kThreads * kRequests);
}

TEST(RequestLogDefaults, RealClockGivesHoursMinutesSeconds) {
  auto capture = std::make_shared<Capture>();
  // No clocks are set, so the log falls back on its own.
  RequestLog::Options options;
  options.output = std::make_unique<CaptureWriter>(capture, false);
  auto log = std::make_shared<RequestLog>(std::move(options));
  RouteTable table;
  table.use(MethodSet::all(), "/", requestLogLayer(log));
  table.use(MethodSet::all(), "/", [](RequestContext&) -> Result { return {}; });
  testing::InProcessExchange exchange(request("GET", "/"));
  exchange.run(table);
  ASSERT_EQ(capture->output.size(), 1u);
  // The real time is not known in advance, so the form is checked: hours 00 to 23, then minutes
  // and seconds 00 to 59, anchored at the start and followed by the separator.
  EXPECT_TRUE(std::regex_search(capture->output[0],
                                std::regex("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] \\| ")))
      << capture->output[0];
}

TEST(TimeOfDayText, TwoDigitsEach) {
  struct Case {
    int hour, minute, second;
    std::string text;
  };
  // Values below 10 are padded with a zero. 60 is a valid tm_sec, used for leap seconds, and is
  // printed as it stands.
  for (const Case& c : {Case{0, 0, 0, "00:00:00"}, Case{9, 5, 7, "09:05:07"},
                        Case{23, 59, 59, "23:59:59"}, Case{12, 30, 60, "12:30:60"}}) {
    // Zeroed first, so the text can depend on nothing but the three fields set below.
    std::tm t{};
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(timeOfDayText(t), c.text);
  }
}

TEST(ColourWanted, EnvironmentAndTerminalDecide) {
  struct Case {
    const char* term;
    const char* noColor;
    bool terminal;
    bool colour;
  };
  // Output that is not a terminal gets no colour whatever the variables say. On a terminal, TERM
  // turns it off when it is exactly "dumb", and NO_COLOR when it is exactly "1"; "DUMB", "11", "
  // 1", "true" and an empty value leave it on. A null pointer stands for an unset variable.
  for (const Case& c : {
           Case{nullptr, nullptr, true, true},
           Case{nullptr, nullptr, false, false},
           Case{"xterm-256color", nullptr, true, true},
           Case{"dumb", nullptr, true, false},
           Case{"DUMB", nullptr, true, true},
           Case{"", nullptr, true, true},
           Case{nullptr, "1", true, false},
           Case{nullptr, "true", true, true},
           Case{nullptr, "0", true, true},
           Case{nullptr, "", true, true},
           Case{nullptr, "11", true, true},
           Case{nullptr, " 1", true, true},
           Case{"xterm", "true", false, false},
       }) {
    // The message replaces null pointers by "(unset)", since streaming a null char pointer is
    // undefined.
    EXPECT_EQ(colourWanted(c.term, c.noColor, c.terminal), c.colour)
        << "TERM=" << (c.term ? c.term : "(unset)")
        << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)") << " terminal=" << c.terminal;
  }
}

}  // namespace
}  // namespace quillbox::core

#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/http/log_batch.hpp"
#include "core/http/request_context.hpp"
#include "core/http/route_table.hpp"
#include "core/http/shared_text.hpp"
#include "core/layers/log_line.hpp"
#include "platform/terminal.hpp"

namespace quillbox::core {

// Colour is off for TERM=dumb, for NO_COLOR set to exactly "1", and when standard output is
// not a terminal. termValue and noColorValue may be null (variable not set).
bool colourWanted(const char* termValue, const char* noColorValue, bool outputIsTerminal);

// The form of the log's lines: the coloured line of the default, or one JSON object per line
// for log shippers.
enum class LogFormat { text, json };

// QUILLBOX_LOG_FORMAT's value: "json" selects JSON; anything else, or null (not set), the text.
LogFormat logFormatOf(const char* value);

// "HH:MM:SS" of the given calendar time.
std::string timeOfDayText(const std::tm& time);

// The request log: one line per request on standard output. Created once at start-up; the
// colour mode and the writers never change afterwards.
class RequestLog final : public LineOutput {
 public:
  static constexpr std::chrono::milliseconds kRefreshInterval{500};

  struct Options {
    // Where lines go, as it is; with colour off the log puts it behind the escape filter.
    std::unique_ptr<platform::OutputWriter> output;
    bool colour = false;
    // JSON lines have no colour and need no escape filter: their strings are escaped.
    LogFormat format = LogFormat::text;
    // Where the last-resort report goes when a line and its failure text both fail to write.
    std::unique_ptr<platform::OutputWriter> errorOutput;
    // Formats the current local time as "HH:MM:SS".
    std::function<std::string()> timeText;
    std::function<std::chrono::steady_clock::time_point()> monotonicNow;
  };

  // Reads TERM, NO_COLOR, QUILLBOX_LOG_FORMAT and whether standard output is a terminal; writes
  // to the real
  // standard output and standard error.
  RequestLog();
  // Missing clocks and writers fall back to the real ones. With colour off the output is put
  // behind the escape filter here.
  explicit RequestLog(Options options);
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Formats the time text anew; the periodic refresher calls it.
  void refreshTime();

  // The pipeline layer: runs the rest of the pipeline, renders a failure into the error reply,
  // writes the line (or leaves it in the context's batch) and reports success. An exception
  // passes through and leaves no line.
  Result logRequests(RequestContext& ctx);

  // Hands whole lines to the output in one write under the output lock; a failed write is
  // reported as for a single line.
  void writeLines(std::string_view lines) override;

 private:
  Result logJson(RequestContext& ctx, LogLineFields& fields,
                 std::chrono::system_clock::time_point wallTime);

  bool colour_;  // off: lines pass the escape filter before they are batched
  bool json_;
  std::unique_ptr<platform::OutputWriter> output_;
  std::unique_ptr<platform::OutputWriter> errorOutput_;
  std::function<std::string()> formatTime_;
  std::function<std::chrono::steady_clock::time_point()> monotonicNow_;
  SharedFixedText<8> timeText_;
  std::mutex outputLock_;
};

// The layer and the refresher for the route table and the periodic tasks; both keep the log
// alive.
Handler requestLogLayer(std::shared_ptr<RequestLog> log);
std::function<void()> requestLogRefresher(std::shared_ptr<RequestLog> log);

}  // namespace quillbox::core

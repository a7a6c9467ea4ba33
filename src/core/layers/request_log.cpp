#include "core/layers/request_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/http/dispatch.hpp"
#include "core/layers/log_line.hpp"
#include "core/text/escape_filter.hpp"
#include "platform/clock.hpp"

namespace quillbox::core {
namespace {

constexpr std::size_t kTimeTextLength = 8;
// Room for a typical line, so that most lines need a single allocation.
constexpr std::size_t kLineReserve = 160;

std::string localTimeText() {
  return timeOfDayText(platform::localTime(std::time(nullptr)));
}

RequestLog::Options environmentOptions() {
  RequestLog::Options options;
  options.format = logFormatOf(std::getenv("QUILLBOX_LOG_FORMAT"));
  options.colour = options.format == LogFormat::text &&
                   colourWanted(std::getenv("TERM"), std::getenv("NO_COLOR"),
                                platform::standardOutputIsTerminal());
  return options;  // the real writers and clocks are filled in by the constructor
}

}  // namespace

LogFormat logFormatOf(const char* value) {
  return value && std::strcmp(value, "json") == 0 ? LogFormat::json : LogFormat::text;
}

bool colourWanted(const char* termValue, const char* noColorValue, bool outputIsTerminal) {
  if (termValue && std::strcmp(termValue, "dumb") == 0) return false;
  if (noColorValue && std::strcmp(noColorValue, "1") == 0) return false;
  return outputIsTerminal;
}

std::string timeOfDayText(const std::tm& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

RequestLog::RequestLog() : RequestLog(environmentOptions()) {}

RequestLog::RequestLog(Options options)
    : colour_(options.colour && options.format == LogFormat::text),
      json_(options.format == LogFormat::json),
      output_(std::move(options.output)),
      errorOutput_(std::move(options.errorOutput)),
      formatTime_(std::move(options.timeText)),
      monotonicNow_(std::move(options.monotonicNow)) {
  if (!output_)
    output_ = colour_ ? platform::colourOutputWriter() : platform::standardOutputWriter();
  if (!colour_ && !json_) output_ = std::make_unique<EscapeFilter>(std::move(output_));
  if (!errorOutput_) errorOutput_ = platform::standardErrorWriter();
  if (!formatTime_) formatTime_ = localTimeText;
  if (!monotonicNow_) monotonicNow_ = [] { return std::chrono::steady_clock::now(); };
  refreshTime();
}

void RequestLog::refreshTime() {
  timeText_.store(formatTime_());
}

Result RequestLog::logRequests(RequestContext& ctx) {
  char time[kTimeTextLength];
  timeText_.load(time);
  auto start = monotonicNow_();
  std::chrono::system_clock::time_point wallTime{};
  if (json_) wallTime = std::chrono::system_clock::now();

  // An exception leaves here before any line is written.
  Result result = ctx.next();
  if (!result.ok()) writeErrorReply(ctx, result.failure());
  auto stop = monotonicNow_();

  LogLineFields fields;
  fields.time = std::string_view(time, kTimeTextLength);
  fields.status = ctx.response.status;
  fields.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start);
  fields.peer = ctx.request.peerAddress;
  fields.method = ctx.request.method;
  fields.path = ctx.request.path;
  if (!result.ok()) fields.failure = std::string_view(result.failure().message);
  if (json_) return logJson(ctx, fields, wallTime);

  if (ctx.logBatch) {
    LogBatch& batch = *ctx.logBatch;
    std::string& lines = batch.bufferFor(*this);
    if (colour_ || !holdsEscapes(fields)) {
      // Without colour, and with no escape of the client's own, the line is already what the
      // filter would leave of it.
      appendLogLine(lines, fields, colour_);
    } else {
      // Filtered line by line, as a sequence left open in one line must not run into the next.
      std::string& line = batch.scratch();
      line.clear();
      appendLogLine(line, fields);
      appendWithoutEscapes(lines, line);
    }
    batch.added();
    return {};
  }
  std::string line;
  line.reserve(kLineReserve);
  appendLogLine(line, fields);
  writeLines(line);
  return {};
}

Result RequestLog::logJson(RequestContext& ctx, LogLineFields& fields,
                           std::chrono::system_clock::time_point wallTime) {
  fields.wallTime = wallTime;
  // A reply to HEAD carries no body, whatever length it announces.
  fields.responseBytes = ctx.request.knownMethod == Method::Head ? 0 : ctx.response.bodyLength();
  fields.user = ctx.tokenUser;
  if (ctx.logBatch) {
    appendJsonLogLine(ctx.logBatch->bufferFor(*this), fields);
    ctx.logBatch->added();
    return {};
  }
  std::string line;
  line.reserve(kLineReserve);
  appendJsonLogLine(line, fields);
  writeLines(line);
  return {};
}

void RequestLog::writeLines(std::string_view lines) {
  std::lock_guard<std::mutex> hold(outputLock_);
  auto failure = output_->write(lines);
  if (!failure) return;
  // The lines are lost; say why on the same output, and as a last resort on standard error.
  auto second = output_->write(*failure);
  if (!second) return;
  (void)errorOutput_->write("Failed to write to log, " + *second + "\n");
}

Handler requestLogLayer(std::shared_ptr<RequestLog> log) {
  return [log = std::move(log)](RequestContext& ctx) { return log->logRequests(ctx); };
}

std::function<void()> requestLogRefresher(std::shared_ptr<RequestLog> log) {
  return [log = std::move(log)] { log->refreshTime(); };
}

}  // namespace quillbox::core

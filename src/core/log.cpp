#include "core/log.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "core/append_file.hpp"
#include "core/json_write.hpp"
#include "core/local_time.hpp"
#include "core/strings.hpp"

namespace korvel {
namespace {

constexpr const char* kLogFileName = "korvelcli.log";

constexpr const char* kGrey = "\033[90m";
constexpr const char* kCyan = "\033[36m";
constexpr const char* kRed = "\033[31m";
constexpr const char* kBoldRed = "\033[1;31m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kReset = "\033[0m";

LocalTime LocalTimeOf(LogField::Time time) {
  return ToLocalTime(std::chrono::system_clock::to_time_t(time));
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

// `text` between a colour and the reset, or as it is without colour.
std::string Paint(bool colour, const char* code, std::string_view text) {
  if (!colour) return std::string(text);
  return std::string(code) + std::string(text) + kReset;
}

std::string ConsoleLevelTag(LogLevel level, bool colour) {
  switch (level) {
    case LogLevel::Debug:
      return Paint(colour, kYellow, "DBG");
    case LogLevel::Info:
      return Paint(colour, kGreen, "INF");
    case LogLevel::Warn:
      return Paint(colour, kRed, "WRN");
    case LogLevel::Error:
      return Paint(colour, kBoldRed, "ERR");
  }
  return "???";
}

// The time of day as hour and minutes with AM or PM ("3:04PM"), after the date when `dated`
// ("2006-01-02 3:04PM").
std::string ClockTime(LogField::Time time, bool dated) {
  const std::tm tm = LocalTimeOf(time).fields;
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[48];
  if (dated) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  } else {
    std::snprintf(buf, sizeof buf, "%d:%02d%s", hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  }
  return buf;
}

// How long an event waits for one being written: an interruption is reported while the main
// thread stands still, possibly in the middle of writing one, and must not wait for it forever.
constexpr auto kWriteWait = std::chrono::milliseconds(500);

std::string PlainValue(const LogField& field) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return FormatRFC3339Local(v);
        }
      },
      field.value);
}

// Console values with blanks or quotes are quoted so a line still splits into its fields.
// Values often carry text from the service, so nothing in them may steer the terminal. The
// quoting escapes only what it must: "&" in an address stays "&", not "\u0026".
std::string ConsoleValue(const LogField& field) {
  std::string value = PlainValue(field);
  if (!std::holds_alternative<std::string>(field.value)) return value;
  const bool needsQuotes =
      value.empty() || value.find_first_of(" \t\r\n\"=\\") != std::string::npos;
  if (!needsQuotes) return TerminalSafe(value);
  std::string quoted;
  AppendJSONString(quoted, value, /*escapeHTML=*/false);
  return TerminalSafe(quoted);
}

// A message is shown with its control characters escaped; only a line break that ends it (as
// in "Wrote Config File: %s\n") stays one.
std::string ConsoleMessage(std::string_view message) {
  const bool endsWithBreak = message.ends_with('\n');
  if (endsWithBreak) message.remove_suffix(1);
  return TerminalSafe(message) + (endsWithBreak ? "\n" : "");
}

void AppendJSONValue(std::string& out, const LogField& field) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendJSONString(out, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else {
          AppendJSONString(out, FormatRFC3339Local(v));
        }
      },
      field.value);
}

}  // namespace

std::string FormatRFC3339Local(LogField::Time time) {
  const LocalTime local = LocalTimeOf(time);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local.fields);
  std::string out = buf;
  const long offset = local.utcOffsetSeconds;
  if (offset == 0) return out + "Z";
  const long abs = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs / 3600,
                (abs % 3600) / 60);
  return out + buf;
}

std::string FormatConsoleLine(LogLevel level, const std::string& message, const LogFields& fields,
                              LogField::Time time, bool colour, bool dated) {
  std::string line =
      Paint(colour, kGrey, ClockTime(time, dated)) + " " + ConsoleLevelTag(level, colour);
  if (!message.empty()) line += " " + ConsoleMessage(message);
  for (const LogField& field : fields) {
    const bool isError = field.name == "error";
    line += " ";
    line += Paint(colour, isError ? kRed : kCyan, field.name + "=");
    line += isError ? Paint(colour, kRed, ConsoleValue(field)) : ConsoleValue(field);
  }
  return line + "\n";
}

std::string FormatJSONLine(LogLevel level, const std::string& message, const LogFields& fields,
                           LogField::Time time) {
  std::string line = "{\"level\":\"";
  line += LevelName(level);
  line += '"';
  for (const LogField& field : fields) {
    line += ',';
    AppendJSONString(line, field.name);
    line += ':';
    AppendJSONValue(line, field);
  }
  line += ",\"time\":";
  AppendJSONString(line, FormatRFC3339Local(time));
  if (!message.empty()) {
    line += ",\"message\":";
    AppendJSONString(line, message);
  }
  return line + "}\n";
}

Logger::Logger() : state_(std::make_shared<State>()) {}

Logger Logger::With(LogField field) const {
  Logger sub = *this;
  sub.context_.push_back(std::move(field));
  return sub;
}

void Logger::Log(LogLevel level, const std::string& message, const LogFields& fields) const {
  Write(level, message, fields, !state_->quiet || level >= LogLevel::Error);
}

void Logger::Notice(const std::string& message, const LogFields& fields) const {
  Write(LogLevel::Info, message, fields, true);
}

void Logger::Write(LogLevel level, const std::string& message, const LogFields& fields,
                   bool toConsole) const {
  if (level < state_->level) return;
  std::unique_lock lock(state_->writing, std::defer_lock);
  (void)lock.try_lock_for(kWriteWait);  // written either way: a lost line is worse than a mixed one
  const LogDestinations& dest = state_->destinations;
  const LogField::Time time = dest.now();
  LogFields all = context_;
  all.insert(all.end(), fields.begin(), fields.end());
  if (toConsole && dest.console != nullptr) {
    if (state_->beforeConsoleLine) state_->beforeConsoleLine();
    *dest.console << FormatConsoleLine(level, message, all, time, state_->colour, state_->dated)
                  << std::flush;
  }
  // A log line that cannot be written must not stop the command.
  if (dest.fileDescriptor >= 0)
    WriteAll(dest.fileDescriptor, FormatJSONLine(level, message, all, time));
}

void Logger::WriteDirect(const std::string& message, const LogFields& fields) const {
  std::unique_lock lock(state_->writing, std::defer_lock);
  (void)lock.try_lock_for(kWriteWait);
  const LogDestinations& dest = state_->destinations;
  const LogField::Time time = dest.now();
  LogFields all = context_;
  all.insert(all.end(), fields.begin(), fields.end());
  if (dest.consoleDescriptor >= 0) {
    // On a terminal, where a progress line may stand, the report starts a line of its own:
    // "\r" and erase-line take the progress line away where sequences work.
    if (!state_->dated) WriteAll(dest.consoleDescriptor, state_->colour ? "\r\033[K" : "\n");
    WriteAll(dest.consoleDescriptor,
             FormatConsoleLine(LogLevel::Error, message, all, time, state_->colour, state_->dated));
  }
  if (dest.fileDescriptor >= 0)
    WriteAll(dest.fileDescriptor, FormatJSONLine(LogLevel::Error, message, all, time));
}

Logger& Log() {
  static Logger logger;
  return logger;
}

bool QuietFromEnvironment() {
  const char* env = std::getenv("KORVEL_CLI_QUIET");
  return env != nullptr && (std::string(env) == "true" || std::string(env) == "1");
}

std::function<void()> SetupLogging(bool colour, bool dated) {
  LogDestinations dest;
  dest.console = &std::cout;
  dest.consoleDescriptor = 1;
  // The mode is applied as given, whatever the umask, so the group can read and append too.
  // Opening never waits (a FIFO in its place would block every command), and only a regular
  // file is used: anything else is treated like a file that cannot be opened.
  int err = 0;
  const int fd = OpenAppendOnly(kLogFileName, 0664, err);
  if (fd < 0) {
    std::cout << "Error opening logging file open " << kLogFileName << ": "
              << (err != 0 ? SystemErrorText(err) : "not a regular file") << "\n";
  } else {
    dest.fileDescriptor = fd;
  }
  Log().SetDestinations(dest);
  Log().SetColour(colour);
  Log().SetDated(dated);
  Log().SetQuiet(QuietFromEnvironment());
  const char* env = std::getenv("KORVEL_CLI_LOG");
  Log().SetLevel(env != nullptr && std::string(env) == "true" ? LogLevel::Debug : LogLevel::Info);
  return [fd] {
    if (fd >= 0) {
      LogDestinations console;
      console.console = &std::cout;
      console.consoleDescriptor = 1;
      Log().SetDestinations(std::move(console));
      CloseFile(fd);
    }
  };
}

}  // namespace korvel

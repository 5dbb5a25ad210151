#pragma once
// The process-wide structured logger: each event goes to the console as one line (coloured
// only on a terminal that takes colour) and to "korvelcli.log" as one JSON object per line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace korvel {

enum class LogLevel { Debug, Info, Warn, Error };

struct LogField {
  using Time = std::chrono::system_clock::time_point;
  LogField(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  LogField(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
  LogField(std::string n, int64_t v) : name(std::move(n)), value(v) {}
  LogField(std::string n, int v) : name(std::move(n)), value(int64_t{v}) {}
  LogField(std::string n, bool v) : name(std::move(n)), value(v) {}
  LogField(std::string n, Time v) : name(std::move(n)), value(v) {}
  // An error is always logged under the field name "error".
  explicit LogField(const Error& e) : name("error"), value(e.message()) {}

  std::string name;
  std::variant<std::string, int64_t, bool, Time> value;
};

using LogFields = std::vector<LogField>;

// Where the events go; the clock is replaceable so tests can pin the time stamps.
struct LogDestinations {
  std::ostream* console = nullptr;
  int fileDescriptor = -1;
  std::function<LogField::Time()> now = [] { return std::chrono::system_clock::now(); };
  int consoleDescriptor = -1;  // the console's descriptor (1 or 2), for Logger::WriteDirect
};

class Logger {
 public:
  Logger();

  void SetDestinations(LogDestinations destinations) {
    state_->destinations = std::move(destinations);
  }
  void SetLevel(LogLevel level) { state_->level = level; }
  // Where console lines go (standard output unless a command keeps it for its own results).
  void SetConsole(std::ostream* console, int descriptor, bool colour, bool dated) {
    state_->destinations.console = console;
    state_->destinations.consoleDescriptor = descriptor;
    state_->colour = colour;
    state_->dated = dated;
  }
  // Colour sequences on console lines; never in the file.
  void SetColour(bool colour) { state_->colour = colour; }
  // The date before each console line's time: where the console is a file that a scheduled
  // run appends to night after night, a time alone does not say which night.
  void SetDated(bool dated) { state_->dated = dated; }
  // Quiet: the console shows only errors and Notice events; the file still gets every event.
  void SetQuiet(bool quiet) { state_->quiet = quiet; }
  bool Quiet() const { return state_->quiet; }
  // Whether events also reach the log file.
  bool HasFile() const { return state_->destinations.fileDescriptor >= 0; }
  // Called before each console line, so a progress line drawn on the terminal is cleared first.
  void SetBeforeConsoleLine(std::function<void()> fn) { state_->beforeConsoleLine = std::move(fn); }
  LogLevel Level() const { return state_->level; }

  // A logger that adds `field` to every event and shares this logger's destinations and level.
  Logger With(LogField field) const;

  void Log(LogLevel level, const std::string& message, const LogFields& fields = {}) const;
  void Debug(const std::string& message, const LogFields& fields = {}) const {
    Log(LogLevel::Debug, message, fields);
  }
  void Info(const std::string& message, const LogFields& fields = {}) const {
    Log(LogLevel::Info, message, fields);
  }
  void Warn(const std::string& message, const LogFields& fields = {}) const {
    Log(LogLevel::Warn, message, fields);
  }
  void Err(const std::string& message, const LogFields& fields = {}) const {
    Log(LogLevel::Error, message, fields);
  }
  // An info event the console shows even when quiet: the one line a scheduled run is judged by.
  void Notice(const std::string& message, const LogFields& fields = {}) const;
  // An error event written straight to the console's descriptor and the file, past the streams
  // and their locks, which a thread stopped in the middle of writing may hold: how an
  // interruption is reported. A progress line on a terminal is cleared first.
  void WriteDirect(const std::string& message, const LogFields& fields = {}) const;

 private:
  struct State {
    LogDestinations destinations;
    LogLevel level = LogLevel::Info;
    bool colour = true;
    bool dated = false;
    bool quiet = false;
    std::function<void()> beforeConsoleLine;
    // One event at a time: an interruption is reported from a thread of its own.
    std::timed_mutex writing;
  };
  void Write(LogLevel level, const std::string& message, const LogFields& fields,
             bool toConsole) const;
  // Shared with sub-loggers, so they write to the same places under the same level.
  std::shared_ptr<State> state_;
  LogFields context_;
};

// The global logger every room writes through.
Logger& Log();

// Sets the global logger up for this process: console on standard output (coloured when
// `colour`, each line with its date when `dated`), the log file in the working directory, the
// level from KORVEL_CLI_LOG and quiet from KORVEL_CLI_QUIET. Returns the clean-up that closes
// the file.
std::function<void()> SetupLogging(bool colour = false, bool dated = false);

// Whether KORVEL_CLI_QUIET asks for a quiet console ("true" or "1").
bool QuietFromEnvironment();

// The two line formats, exposed for tests.
// The console line: the time ("3:04PM", after the date "2006-01-02 " when `dated`), the level,
// the message and the fields.
std::string FormatConsoleLine(LogLevel level, const std::string& message, const LogFields& fields,
                              LogField::Time time, bool colour = true, bool dated = false);
std::string FormatJSONLine(LogLevel level, const std::string& message, const LogFields& fields,
                           LogField::Time time);
// RFC 3339 with seconds and the local offset ("Z" for a zero offset).
std::string FormatRFC3339Local(LogField::Time time);

}  // namespace korvel

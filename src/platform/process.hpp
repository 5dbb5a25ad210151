#pragma once
// Child processes: a program run with an argument vector (never through a shell) and an
// explicit environment, its output handed over as it arrives, its exit status at the end.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvel::platform {

// Whether two environment variable names name the same variable on this system (exact on
// POSIX; Windows ignores case, so "Path" is PATH).
bool SameVariableName(std::string_view a, std::string_view b);

// A child's whole environment: "NAME=value" entries, in order.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  // This process's own environment.
  static Environment OfThisProcess();

  // The variable's value, or nullopt when it is not set.
  std::optional<std::string> Get(std::string_view name) const;
  // Replaces the variable's value where it stands, or adds it at the end.
  void Set(std::string_view name, std::string_view value);
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// How a child ended.
struct ProcessExit {
  int code = 0;        // the exit code; -1 when a signal ended the program
  std::string signal;  // the signal that ended it ("killed"), empty otherwise (always on Windows)

  bool Succeeded() const { return code == 0 && signal.empty(); }
  // "exit status 3" or "signal: killed".
  std::string Text() const;
};

// Receives the child's output, one chunk at a time, as the channel delivers it (not
// necessarily whole lines).
using OutputWriter = std::function<void(std::string_view chunk)>;

// Runs `program` with `arguments` (after the program name) and exactly `environment`, and
// waits for it to end. A `program` that holds a directory separator is a path; otherwise it is
// looked up on the PATH of `environment`. Standard input is empty. Standard output and standard
// error share one channel, so `output` receives what the child writes on either in the order it
// was written, on the calling thread, while the child runs. The error is for a program that
// cannot be found or started; a program that fails says so in the returned exit.
Result<ProcessExit> RunProcess(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const Environment& environment, const OutputWriter& output);

}  // namespace korvel::platform

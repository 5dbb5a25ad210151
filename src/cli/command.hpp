#pragma once
// The interface every top-level command implements, and the command table.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/flags.hpp"
#include "core/error.hpp"

namespace korvel::cli {

// The program version, shown in the welcome text and sent to the service.
inline constexpr const char* CLIVersion = "1.0.8";

class CLITool {
 public:
  virtual ~CLITool() = default;
  // A fresh flag set bound to this command's fields; called once per dispatch.
  virtual FlagSet Flags() = 0;
  virtual std::string Help() = 0;
  virtual std::string Name() const = 0;
  // `args` are all arguments after the command name, flags included.
  virtual Status Run(const std::vector<std::string>& args) = 0;
  virtual std::string ShortDesc() const = 0;
  // Whether the usage text lists it; `version` is found by name but not listed.
  virtual bool Listed() const { return true; }
};

// A flag set named after the command.
inline FlagSet NewFlagSet(const CLITool& tool) {
  return FlagSet(tool.Name());
}

// A command whose answer needs attention without the command having failed (`sync status` with
// batches pending, or with no mirror to read) ends with an exit status of its own, from
// kAttentionExitStatus up to kLastAttentionExitStatus: distinct from 1 (a failed command) and 2
// (a bad flag), so a monitoring check can tell the answers apart.
inline constexpr int kAttentionExitStatus = 3;
inline constexpr int kLastAttentionExitStatus = 9;
// What such a command returns; the process ends with `exitStatus` (clamped to the range above)
// and logs nothing.
const Error& ErrAttention(int exitStatus = kAttentionExitStatus);
// The exit status an error asks for when it is, or wraps, one of those; nullopt otherwise.
std::optional<int> AttentionExitStatus(const Error& error);

using CommandTable = std::map<std::string, std::unique_ptr<CLITool>>;

}  // namespace korvel::cli

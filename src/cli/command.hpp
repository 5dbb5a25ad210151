#pragma once
// The interface every top-level command implements, and the command table.

#include <map>
#include <memory>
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
};

// A flag set named after the command.
inline FlagSet NewFlagSet(const CLITool& tool) {
  return FlagSet(tool.Name());
}

using CommandTable = std::map<std::string, std::unique_ptr<CLITool>>;

}  // namespace korvel::cli

/*
 * Looks a command up in the table, answers help requests, parses its flags and runs it, and also
 * builds the usage and welcome texts. Attention errors are fixed sentinel objects, one for each
 * exit status from 3 to 9: ErrAttention hands out a reference to one of them, and
 * AttentionExitStatus tests an error against each in turn. The usage lists only commands whose
 * Listed returns true, sorted by name and padded to one width.
 */
#include "cli/dispatch.hpp"

#include <algorithm>
#include <iostream>
#include <iterator>

#include "core/log.hpp"
#include "platform/console.hpp"

namespace korvel::cli {
namespace {

constexpr const char* kBlue = "\033[34m";
constexpr const char* kReset = "\033[0m";
constexpr const char* kCommandSuffix = " [command] [--flags]";
// The descriptor number of standard output, given to ConsoleTakesColour.
constexpr int kStandardOutput = 1;

}  // namespace

namespace {

// A function-local static array is built once, on first use, and lives until the program ends, so
// the references handed out stay valid.
const Error* AttentionSentinels() {
  static const Error sentinels[] = {
      Error("needs attention (3)"), Error("needs attention (4)"), Error("needs attention (5)"),
      Error("needs attention (6)"), Error("needs attention (7)"), Error("needs attention (8)"),
      Error("needs attention (9)"),
  };
  // This keeps the array in step with the range: 9 − 3 + 1 = 7 entries.
  static_assert(std::size(sentinels) == kLastAttentionExitStatus - kAttentionExitStatus + 1);
  return sentinels;
}

}  // namespace

const Error& ErrAttention(int exitStatus) {
  // Out-of-range values are clamped: ErrAttention(12) gives index 6, the status-9 sentinel, and
  // ErrAttention(0) gives index 0, the status-3 one.
  exitStatus = std::clamp(exitStatus, kAttentionExitStatus, kLastAttentionExitStatus);
  return AttentionSentinels()[exitStatus - kAttentionExitStatus];
}

std::optional<int> AttentionExitStatus(const Error& error) {
  // The statuses are tried from 3 upward, and the first sentinel the error matches gives the
  // answer.
  for (int status = kAttentionExitStatus; status <= kLastAttentionExitStatus; ++status) {
    if (error.Is(ErrAttention(status))) return status;
  }
  return std::nullopt;
}

std::string HelpTool::Help() {
  return printUsage(table_);
}

Status HelpTool::Run(const std::vector<std::string>&) {
  std::cout << printUsage(table_);
  return {};
}

size_t calcPadding(const std::vector<std::string>& names, const std::string& suffix) {
  size_t longest = 0;
  // The suffix is counted in: " [command] [--flags]" has 20 characters, so "help" measures 24.
  for (const std::string& name : names) longest = std::max(longest, name.size() + suffix.size());
  return longest;
}

std::string printUsage(const CommandTable& table) {
  std::string out =
      "\nFIRST STEPS:\n\tRegister a authorisation token (with minimum scopes of \"assets:read\" "
      "and "
      "\"users:read\")\n\tusing \"korvel-cli register_token\" to store your API token securely in "
      "your user directory.\n\nGENERAL USAGE:\n\tkorvel-cli <command> <options> \n";
  out += "\nCOMMANDS\n\n";
  std::vector<std::string> names;
  for (const auto& entry : table) {
    if (entry.second->Listed()) names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end());
  // Ten extra columns leave a gap after the longest field; with "register_token" (14 + 20 = 34)
  // every field is padded to 44.
  const size_t width = calcPadding(names, kCommandSuffix) + 10;
  for (const std::string& name : names) {
    std::string field = name + kCommandSuffix;
    // resize only ever grows the field here, so a name is never cut short.
    field.resize(std::max(width, field.size()), ' ');
    out += "\t" + field + table.at(name)->ShortDesc() + "\n";
  }
  return out + "\n\n";
}

std::string printWelcome(bool colour) {
  // Five lines of 61 characters each: "KORVEL CLI" in slanted capitals.
  static const char* const kBanner[] = {
      R"(    __ __ ____  ____ _    __ ______ __       ________    ____)",
      R"(   / //_// __ \/ __ \ |  / // ____// /      / ____/ /   /  _/)",
      R"(  / ,<  / / / / /_/ / | / // __/  / /      / /   / /    / /  )",
      R"( / /| |/ /_/ / _, _/| |/ // /___ / /___   / /___/ /____/ /   )",
      R"(/_/ |_|\____/_/ |_| |___//_____//_____/   \____/_____/___/   )",
  };
  const std::string blue = colour ? kBlue : "";
  const std::string reset = colour ? kReset : "";
  std::string out;
  for (const char* line : kBanner) out += blue + line + reset + "\n";
  out += "\n\n";
  out += "\tWelcome to the " + blue + "Korvel CLI" + reset + " tool\n";
  out += "\t" + blue + "Version" + reset + ": " + CLIVersion;
  out += "\n\n";
  return out;
}

Status RunCLI(CommandTable& table, const std::vector<std::string>& args) {
  // "--version" is the version command, as users of other tools type it.
  const std::string name =
      args.empty() ? std::string() : (args.front() == "--version" ? "version" : args.front());
  const std::vector<std::string> rest =
      args.empty() ? std::vector<std::string>()
                   : std::vector<std::string>(args.begin() + 1, args.end());

  const auto it = table.find(name);
  if (it == table.end()) {
    Log().Err("Unknown command: " + name);
    std::cout << printWelcome(platform::ConsoleTakesColour(kStandardOutput)) << printUsage(table);
    // An unknown command logs an error but still returns success, after printing the banner and
    // usage.
    return {};
  }
  CLITool& tool = *it->second;
  FlagSet flags = tool.Flags();
  // A help word counts only as the first argument after the command, and it is checked before the
  // flags are parsed.
  if (!rest.empty() && (rest[0] == "help" || rest[0] == "-h" || rest[0] == "--help")) {
    std::cout << tool.Help();
    return {};
  }
  flags.ParseOrExit(rest);
  // Run receives the same arguments that were parsed as flags, flags included.
  const Status st = tool.Run(rest);
  // A command that returns ErrHelp, or an error wrapping it, has its help printed, and the call
  // then counts as a success.
  if (!st && st.error().Is(ErrHelp())) {
    std::cout << tool.Help() << "\n";
    return {};
  }
  return st;
}

}  // namespace korvel::cli

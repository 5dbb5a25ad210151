#include "cli/flags.hpp"

#include <cstdlib>
#include <iostream>
#include <optional>

#include "core/strings.hpp"

namespace korvel::cli {
namespace {

std::optional<bool> ParseBoolValue(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
    return false;
  return std::nullopt;
}

}  // namespace

const Error& ErrHelp() {
  static const Error help("flag: help requested");
  return help;
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

std::ostream& FlagSet::Output() const {
  return out_ != nullptr ? *out_ : std::cerr;
}

void FlagSet::Bool(bool* target, std::string name, bool defaultValue, std::string usage) {
  *target = defaultValue;
  flags_[std::move(name)] = Flag{std::move(usage), defaultValue ? "true" : "false", target};
}

void FlagSet::String(std::string* target, std::string name, std::string defaultValue,
                     std::string usage) {
  *target = defaultValue;
  flags_[std::move(name)] = Flag{std::move(usage), std::move(defaultValue), target};
}

bool FlagSet::IsSet(const std::string& name) const {
  const auto it = flags_.find(name);
  return it != flags_.end() && it->second.set;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    const bool isString = std::holds_alternative<std::string*>(flag.target);
    if (isString) line += " string";
    // A one-letter boolean flag keeps its description on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag.usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (isString && !flag.defaultText.empty()) {
      line += " (default " + Quote(flag.defaultText) + ")";
    } else if (!isString && flag.defaultText == "true") {
      line += " (default true)";
    }
    out += line + "\n";
  }
  return out;
}

Status FlagSet::Fail(std::string message) {
  Output() << message << "\n" << Usage();
  return korvel::Fail(std::move(message));
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);
    ++i;
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        Output() << Usage();
        return std::unexpected(ErrHelp());
      }
      return Fail("flag provided but not defined: -" + name);
    }
    Flag& flag = it->second;
    flag.set = true;
    if (auto* target = std::get_if<bool*>(&flag.target)) {
      if (!value) {
        **target = true;
        continue;
      }
      const auto parsed = ParseBoolValue(*value);
      if (!parsed) {
        return Fail("invalid boolean value " + Quote(*value) + " for -" + name + ": parse error");
      }
      **target = *parsed;
      continue;
    }
    if (!value) {
      if (i >= args.size()) return Fail("flag needs an argument: -" + name);
      value = args[i++];
    }
    *std::get<std::string*>(flag.target) = *value;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

void FlagSet::ParseOrExit(const std::vector<std::string>& args) {
  const Status st = Parse(args);
  if (st) return;
  std::cout.flush();
  Output().flush();
  std::exit(st.error().Is(ErrHelp()) ? 0 : 2);
}

}  // namespace korvel::cli

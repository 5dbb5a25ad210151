#pragma once
// Command-line flags as users of Go-style tools know them: "-name value", "-name=value",
// single or double dash, "--" ends the flags, parsing stops at the first non-flag, and
// "-h"/"-help" asks for the usage listing.

#include <iosfwd>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace korvel::cli {

// Returned (possibly wrapped) when the user asked for help; compared by identity.
const Error& ErrHelp();

class FlagSet {
 public:
  explicit FlagSet(std::string name);

  // Each flag writes into the caller's field, which takes the default at once.
  void Bool(bool* target, std::string name, bool defaultValue, std::string usage);
  void String(std::string* target, std::string name, std::string defaultValue, std::string usage);

  const std::string& Name() const { return name_; }
  // Where the parser writes its errors and the usage listing (standard error unless set).
  void SetOutput(std::ostream* out) { out_ = out; }
  std::ostream& Output() const;

  // Parses `args`; on a bad flag writes the error and the usage listing to the output and
  // returns the error; on "-h"/"-help" writes the usage listing and returns ErrHelp().
  Status Parse(const std::vector<std::string>& args);
  // As Parse, but ends the process: status 0 after a help request, 2 after a bad flag.
  void ParseOrExit(const std::vector<std::string>& args);

  // Whether the flag was given on the command line (not merely left at its default).
  bool IsSet(const std::string& name) const;

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <name>:" and one entry per flag, sorted by name.
  std::string Usage() const;

 private:
  struct Flag {
    std::string usage;
    std::string defaultText;
    std::variant<bool*, std::string*> target;
    bool set = false;
  };
  Status Fail(std::string message);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::ostream* out_ = nullptr;
  std::vector<std::string> rest_;
};

}  // namespace korvel::cli

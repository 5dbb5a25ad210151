#pragma once
// Typed console questions: show the question and its default, read one line, turn it into a
// boolean, a whole number or a text, apply the asker's rule, and ask again until it fits.

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel::cli {

class ReaderWriter {
 public:
  virtual ~ReaderWriter() = default;
  virtual std::istream& InputReader() = 0;
  virtual std::ostream& OutputWriter() = 0;
  // The descriptor behind the input when it is a console, for reading secrets without echo;
  // -1 when the input is not backed by one.
  virtual int InputDescriptor() const { return -1; }
  // Whether the output takes colour sequences (a terminal that shows colour).
  virtual bool OutputColour() const { return false; }
};

// A ReaderWriter over two streams.
class StreamReaderWriter final : public ReaderWriter {
 public:
  StreamReaderWriter(std::istream& in, std::ostream& out, int inputFd = -1, bool colour = false)
      : in_(in), out_(out), fd_(inputFd), colour_(colour) {}
  std::istream& InputReader() override { return in_; }
  std::ostream& OutputWriter() override { return out_; }
  int InputDescriptor() const override { return fd_; }
  bool OutputColour() const override { return colour_; }

 private:
  std::istream& in_;
  std::ostream& out_;
  int fd_;
  bool colour_;
};

// The error of an answer that is not a value of the asked type:
// "could not parse <type> value from '<input>'", wrapping the conversion error.
Error ParseError(std::string_view typeName, std::string_view input, const Error& err);

template <class T>
using Rule = std::function<Status(const T&)>;

Result<bool> ParseBool(std::string_view answer);
Result<int64_t> ParseInt(std::string_view answer);
Result<std::string> ParseString(std::string_view answer);

Result<bool> Prompt(ReaderWriter& rw, std::string_view question, bool defaultValue,
                    const Rule<bool>& rule = {});
Result<int64_t> Prompt(ReaderWriter& rw, std::string_view question, int64_t defaultValue,
                       const Rule<int64_t>& rule = {});
Result<std::string> Prompt(ReaderWriter& rw, std::string_view question,
                           const std::string& defaultValue, const Rule<std::string>& rule = {});
// A text question whose default is shown as a mask and whose answer is not echoed on a
// terminal.
Result<std::string> PromptSecret(ReaderWriter& rw, std::string_view question,
                                 const std::string& defaultValue,
                                 const Rule<std::string>& rule = {});

// The mask shown in place of a secret default.
inline constexpr const char* kSecretMask = "********";

// Writes `text`, reads one line and returns it trimmed. An empty answer at the end of the input
// comes back with ErrEOF().
Result<std::string> readPromptResponse(ReaderWriter& rw, std::string_view text,
                                       bool secret = false);

}  // namespace korvel::cli

#include "cli/prompt.hpp"

#include <charconv>
#include <optional>

#include "core/strings.hpp"
#include "platform/terminal.hpp"

namespace korvel::cli {
namespace {

constexpr const char* kRed = "\033[31m";
constexpr const char* kOrange = "\033[38;5;208m";
constexpr const char* kReset = "\033[0m";

void WriteErrorLine(ReaderWriter& rw, const Error& err) {
  if (!rw.OutputColour()) {
    rw.OutputWriter() << "Error: " << err.message() << "\n";
    return;
  }
  rw.OutputWriter() << kRed << "Error:" << kReset << " " << kOrange << err.message() << kReset
                    << "\n";
}

std::string DefaultText(bool v) {
  return v ? "true" : "false";
}
std::string DefaultText(int64_t v) {
  return std::to_string(v);
}
std::string DefaultText(const std::string& v) {
  return v;
}

Result<bool> ParseAs(std::string_view answer, bool*) {
  return ParseBool(answer);
}
Result<int64_t> ParseAs(std::string_view answer, int64_t*) {
  return ParseInt(answer);
}
Result<std::string> ParseAs(std::string_view answer, std::string*) {
  return ParseString(answer);
}

template <class T>
Result<T> Ask(ReaderWriter& rw, std::string_view question, const T& defaultValue,
              const Rule<T>& rule, bool secret) {
  std::string shown = DefaultText(defaultValue);
  if (secret && !shown.empty()) shown = kSecretMask;
  const std::string text = "\n" + std::string(question) + "\n(Default: " + shown + "): ";
  for (;;) {
    auto answer = readPromptResponse(rw, text, secret);
    if (!answer) return std::unexpected(answer.error());
    T value = defaultValue;
    if (!answer->empty()) {
      auto parsed = ParseAs(*answer, static_cast<T*>(nullptr));
      if (!parsed) {
        WriteErrorLine(rw, parsed.error());
        continue;
      }
      value = std::move(*parsed);
    }
    if (rule) {
      if (Status ok = rule(value); !ok) {
        WriteErrorLine(rw, ok.error());
        continue;
      }
    }
    return value;
  }
}

}  // namespace

Error ParseError(std::string_view typeName, std::string_view input, const Error& err) {
  return Error(
      "could not parse " + std::string(typeName) + " value from '" + std::string(input) + "'", err);
}

Result<bool> ParseBool(std::string_view answer) {
  const std::string s = ToLowerASCII(TrimSpace(answer));
  if (s == "y" || s == "yes" || s == "1" || s == "t" || s == "true") return true;
  if (s == "n" || s == "no" || s == "0" || s == "f" || s == "false") return false;
  return std::unexpected(ParseError("bool", answer, Error("invalid syntax")));
}

Result<int64_t> ParseInt(std::string_view answer) {
  std::string_view s = TrimSpace(answer);
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  const bool allDigits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!allDigits) return std::unexpected(ParseError("int", answer, Error("invalid syntax")));
  if (s[0] == '+') s.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(ParseError("int", answer, Error("value out of range")));
  }
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::unexpected(ParseError("int", answer, Error("invalid syntax")));
  }
  return value;
}

Result<std::string> ParseString(std::string_view answer) {
  return std::string(TrimSpace(answer));
}

Result<bool> Prompt(ReaderWriter& rw, std::string_view question, bool defaultValue,
                    const Rule<bool>& rule) {
  return Ask(rw, question, defaultValue, rule, false);
}

Result<int64_t> Prompt(ReaderWriter& rw, std::string_view question, int64_t defaultValue,
                       const Rule<int64_t>& rule) {
  return Ask(rw, question, defaultValue, rule, false);
}

Result<std::string> Prompt(ReaderWriter& rw, std::string_view question,
                           const std::string& defaultValue, const Rule<std::string>& rule) {
  return Ask(rw, question, defaultValue, rule, false);
}

Result<std::string> PromptSecret(ReaderWriter& rw, std::string_view question,
                                 const std::string& defaultValue, const Rule<std::string>& rule) {
  return Ask(rw, question, defaultValue, rule, true);
}

Result<std::string> readPromptResponse(ReaderWriter& rw, std::string_view text, bool secret) {
  std::ostream& out = rw.OutputWriter();
  out << text << std::flush;
  if (!out) return Fail(Error::Wrap("could not write prompt: ", Error("output stream failed")));

  std::istream& in = rw.InputReader();
  std::string line;
  {
    std::optional<platform::EchoOff> echoOff;
    if (secret) echoOff.emplace(rw.InputDescriptor());
    std::getline(in, line);
  }
  if (in.bad()) return Fail(Error::Wrap("could not read response: ", Error("input stream failed")));
  const bool ended = in.eof();
  std::string answer(TrimSpace(line));
  if (answer.empty() && ended) return std::unexpected(ErrEOF());
  return answer;
}

}  // namespace korvel::cli

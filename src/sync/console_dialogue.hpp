#pragma once
// The console that answers a backend's settings questions: each one is a typed prompt with the
// current value as its default, asked again until the answer fits its rule.

#include "cli/prompt.hpp"
#include "db/connection_state.hpp"

namespace korvel::sync {

class ConsoleDialogue final : public db::SettingsDialogue {
 public:
  explicit ConsoleDialogue(cli::ReaderWriter& rw) : rw_(rw) {}

  Result<std::string> Text(std::string_view question, const std::string& current,
                           const db::AnswerRule<std::string>& rule) override {
    return cli::Prompt(rw_, question, current, rule);
  }
  Result<std::string> Secret(std::string_view question, const std::string& current,
                             const db::AnswerRule<std::string>& rule) override {
    return cli::PromptSecret(rw_, question, current, rule);
  }
  Result<int64_t> Number(std::string_view question, int64_t current,
                         const db::AnswerRule<int64_t>& rule) override {
    return cli::Prompt(rw_, question, current, rule);
  }
  Result<bool> YesNo(std::string_view question, bool current) override {
    return cli::Prompt(rw_, question, current);
  }

 private:
  cli::ReaderWriter& rw_;
};

}  // namespace korvel::sync

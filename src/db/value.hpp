#pragma once
// A value bound to a statement parameter: NULL, a text, a 64-bit integer or a boolean. Numbers
// from the service travel as their text, so the server converts them exactly as written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvel::db {

// A text borrowed for the one call it is passed to (a record inside the pull answer), so a
// million rows go to the server without a copy each where the driver sends them at once.
struct TextRef {
  std::string_view text;
  friend bool operator==(const TextRef&, const TextRef&) = default;
};

using Value = std::variant<std::monostate, std::string, int64_t, bool, TextRef>;

inline const Value kNull{};

inline bool IsNull(const Value& v) {
  return std::holds_alternative<std::monostate>(v);
}

// The text of a text value, owned or borrowed; nullopt for any other kind.
inline std::optional<std::string_view> TextOf(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return std::string_view(*s);
  if (const auto* r = std::get_if<TextRef>(&v)) return r->text;
  return std::nullopt;
}

}  // namespace korvel::db

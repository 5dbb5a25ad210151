#pragma once
// COPY's text format, shared by the backend's bulk insert and the benchmark's bare COPY.

#include <string>
#include <string_view>

namespace korvel::db::postgres {

// Appends `text` in COPY's text format: backslash, line breaks and tabs escaped.
inline void AppendCopyEscaped(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* escape = c == '\\'   ? "\\\\"
                         : c == '\n' ? "\\n"
                         : c == '\r' ? "\\r"
                         : c == '\t' ? "\\t"
                                     : nullptr;
    if (escape == nullptr) continue;
    out.append(text.substr(plain, i - plain));
    out += escape;
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

}  // namespace korvel::db::postgres

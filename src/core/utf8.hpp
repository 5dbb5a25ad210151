#pragma once
// UTF-8 checks shared by our JSON reading and writing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel {

// The length of the valid UTF-8 sequence at the start of `s` (1 for ASCII) with its code point
// in `cp`, or 0 when the bytes there are not valid UTF-8 (overlong forms and surrogates
// included). `s` must not be empty.
size_t DecodeUtf8(std::string_view s, uint32_t& cp);

// `s` with every byte that is not part of a valid sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view s);

void AppendUtf8(std::string& out, uint32_t cp);

// UTF-8 to UTF-16 (invalid bytes become U+FFFD) and back (lone surrogates become U+FFFD).
std::u16string ToUtf16(std::string_view s);
std::string FromUtf16(std::u16string_view s);

// A path from its UTF-8 text and back, the same on every system (on Windows the path is UTF-16
// inside, and a plain narrow string would go through the ANSI code page).
std::filesystem::path PathFromUtf8(std::string_view s);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace korvel

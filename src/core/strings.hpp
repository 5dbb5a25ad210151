#pragma once
// Small text helpers shared by every room.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Removes blanks (spaces, tabs, line breaks, vertical tab, form feed) at both ends.
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
// The system's reason for `err` in the lower-case style of our messages ("permission denied").
std::string SystemErrorText(int err);
// The value in double quotes with backslash escapes, as the %q of our message formats.
std::string Quote(std::string_view s);
// A value of an ODBC-style connection text in braces, with every "}" doubled, so it cannot end
// early or add attributes of its own ("{a;b}}c}").
std::string Braced(std::string_view value);
// The parts with `separator` between each two.
std::string Join(const std::vector<std::string>& parts, std::string_view separator);
// `s` made harmless for a terminal: control characters (C0, DEL, C1, so also escape sequences
// and line breaks) and bytes that are not UTF-8 are written as visible escapes ("\x1b",
// "\n", "\u009b"). Text from the service goes through this before it reaches the console.
std::string TerminalSafe(std::string_view s);

// A size in bytes written as a whole number, optionally followed by KiB, MiB or GiB ("64MiB",
// "4096"); nullopt for anything else, or a size past 64 bits.
std::optional<uint64_t> ParseByteSize(std::string_view text);

}  // namespace korvel

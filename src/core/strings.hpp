#pragma once
// Small text helpers shared by every room.

#include <string>
#include <string_view>

namespace korvel {

// Removes blanks (spaces, tabs, line breaks, vertical tab, form feed) at both ends.
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
// The system's reason for `err` in the lower-case style of our messages ("permission denied").
std::string SystemErrorText(int err);
// The value in double quotes with backslash escapes, as the %q of our message formats.
std::string Quote(std::string_view s);

}  // namespace korvel

#pragma once
// Helpers shared by the Windows implementations of the platform interfaces: text crosses the
// system boundary as UTF-16 and stays UTF-8 inside; the system's error codes become our
// messages. Included only by *_windows.cpp files.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel::platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for an error code, in the style of our messages: "access is denied".
std::string ErrorText(DWORD code);
// "open <path>: access is denied"
Error PathError(std::string_view op, std::string_view path, DWORD code);
// The errno value closest to a system error code, for callers that word messages by cause.
int ToErrno(DWORD code);

// An OVERLAPPED that names `offset` in a file, for reads, writes and locks at an offset.
inline OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Closes the handle held so far and holds `h` instead.
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes now; false (with the system's error) when closing failed.
  bool Close();

 private:
  HANDLE h_;
};

}  // namespace korvel::platform::win32

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>

#include "platform/console.hpp"
#include "platform/win32.hpp"

namespace korvel::platform {
namespace {

// What the console had before we changed it, put back at exit and on Ctrl+C.
struct SavedConsole {
  UINT outputCodePage = 0;
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD outputMode = 0;
  bool outputModeChanged = false;
};
SavedConsole saved;

void Restore() {
  if (saved.outputModeChanged) SetConsoleMode(saved.output, saved.outputMode);
  if (saved.outputCodePage != 0) SetConsoleOutputCP(saved.outputCodePage);
}

BOOL WINAPI OnControl(DWORD) {
  Restore();
  return FALSE;  // go on to the default handling, which ends the process
}

bool IsConsole(HANDLE h, DWORD& mode) {
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

// Standard input from a console, read as UTF-16 with ReadConsoleW and handed on as UTF-8, so a
// typed "é" arrives whatever the console's code page. A line that starts with Ctrl+Z ends the
// input, as it does for the C runtime.
class ConsoleInput final : public std::streambuf {
 public:
  explicit ConsoleInput(HANDLE in) : in_(in) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (ended_) return traits_type::eof();
    line_.clear();
    while (line_.empty()) {
      wchar_t wide[1024];
      DWORD n = 0;
      if (!ReadConsoleW(in_, wide, static_cast<DWORD>(std::size(wide)), &n, nullptr) || n == 0) {
        ended_ = true;
        return traits_type::eof();
      }
      std::wstring text = pendingSurrogate_ + std::wstring(wide, n);
      pendingSurrogate_.clear();
      if (text.front() == 0x1A) {
        ended_ = true;
        return traits_type::eof();
      }
      // A surrogate pair may be split between two reads.
      if (const wchar_t last = text.back(); last >= 0xD800 && last <= 0xDBFF) {
        pendingSurrogate_ = last;
        text.pop_back();
      }
      std::wstring line;
      line.reserve(text.size());
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        line += text[i];
      }
      line_ = win32::Narrow(line);
    }
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE in_;
  std::string line_;
  std::wstring pendingSurrogate_;
  bool ended_ = false;
};

}  // namespace

void SetUpConsole() {
  // Lines end in "\n" as written, never "\r\n": the same bytes as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  DWORD mode = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const bool outIsConsole = IsConsole(out, mode);
  HANDLE console = outIsConsole ? out : err;
  if (outIsConsole || IsConsole(err, mode)) {
    saved.outputCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    saved.output = console;
    saved.outputMode = mode;
    saved.outputModeChanged = SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT |
                                                          ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    std::atexit(Restore);
    SetConsoleCtrlHandler(OnControl, TRUE);
  }

  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (IsConsole(in, mode)) {
    static ConsoleInput input(in);
    std::cin.rdbuf(&input);
  }
}

bool ConsoleTakesColour(int fd) {
  // Colour needs a console that took the colour mode in SetUpConsole; older consoles refuse it
  // and would print the sequences as text.
  const HANDLE h = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return IsConsole(h, mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 &&
         ColourAllowedByEnvironment();
}

}  // namespace korvel::platform

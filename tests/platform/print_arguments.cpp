// A stand-in child for the Windows process tests. As the C runtime parsed its command line:
//   print_arguments args A B ...     prints "[A]" and "[B]", one a line
//   print_arguments env NAME ...     prints "NAME=value" (or "NAME unset") for each name
//   print_arguments exit N           writes "to stderr" on standard error and ends with status N
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", Utf8(argv[i]).c_str());
    return 0;
  }
  if (mode == L"env") {
    for (int i = 2; i < argc; ++i) {
      const wchar_t* value = _wgetenv(argv[i]);
      if (value == nullptr) {
        std::printf("%s unset\n", Utf8(argv[i]).c_str());
      } else {
        std::printf("%s=%s\n", Utf8(argv[i]).c_str(), Utf8(value).c_str());
      }
    }
    return 0;
  }
  if (mode == L"exit" && argc == 3) {
    std::fputs("to stderr\n", stderr);
    return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  }
  return 2;
}

#include <windows.h>

#include <memory>

#include "core/strings.hpp"
#include "platform/process.hpp"
#include "platform/win32.hpp"

namespace korvel::platform {
namespace {

using win32::Handle;
using win32::Narrow;
using win32::Wide;

bool HasSeparator(std::string_view s) {
  return s.find_first_of("\\/:") != std::string_view::npos;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> Split(const std::string& list, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    std::string part = list.substr(start, end - start);
    if (part.size() >= 2 && part.front() == '"' && part.back() == '"')
      part = part.substr(1, part.size() - 2);
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// The program file for `base`: itself when it already has one of the executable extensions,
// else `base` with each of them in turn.
std::optional<std::string> WithExtension(const std::string& base,
                                         const std::vector<std::string>& extensions) {
  const std::string lower = ToLowerASCII(base);
  for (const std::string& ext : extensions) {
    if (lower.ends_with(ToLowerASCII(ext)) && IsFile(base)) return base;
  }
  for (const std::string& ext : extensions) {
    if (IsFile(base + ext)) return base + ext;
  }
  return std::nullopt;
}

// As Windows users expect: a name without a folder is looked up in each folder of PATH (never
// in the working folder), trying the extensions of PATHEXT.
Result<std::string> FindProgram(const std::string& program, const Environment& environment) {
  if (program.empty()) return Fail("exec: no command");
  std::vector<std::string> extensions = Split(environment.Get("PATHEXT").value_or(""), ';');
  if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
  if (HasSeparator(program)) {
    if (auto found = WithExtension(program, extensions)) return *found;
    return Fail("exec: " + Quote(program) + ": file does not exist");
  }
  for (const std::string& dir : Split(environment.Get("PATH").value_or(""), ';')) {
    const bool slash = dir.back() == '\\' || dir.back() == '/';
    if (auto found = WithExtension(dir + (slash ? "" : "\\") + program, extensions)) return *found;
  }
  return Fail("exec: " + Quote(program) + ": executable file not found in %PATH%");
}

// One argument as the C runtime's parser reads it back: quoted when it holds a blank, a tab or
// a quote, or is empty (or always, for cmd.exe, which also splits at ; , and =); backslashes
// doubled only where they come before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg, bool always = false) {
  if (!always && !arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // the closing quote follows
  line += L'"';
}

bool IsBatchFile(const std::string& path) {
  const std::string lower = ToLowerASCII(path);
  return lower.ends_with(".bat") || lower.ends_with(".cmd");
}

// The command line for `path` and its arguments. A batch file runs in cmd.exe, whose own
// parsing would act on % and " even inside quotes: such an argument is refused rather than
// handed over to be expanded or split.
Result<std::wstring> CommandLine(const std::string& path, const std::vector<std::string>& arguments,
                                 std::wstring& application) {
  const bool batch = IsBatchFile(path);
  if (batch) {
    for (const std::string& arg : arguments) {
      if (arg.find_first_of("%\"\r\n") != std::string::npos) {
        return Fail(
            "exec: " + Quote(path) + ": the argument " + Quote(arg) +
            " cannot be passed to a batch file safely (it holds %, a quote or a line break)");
      }
    }
  }
  std::wstring line;
  AppendQuoted(line, Wide(path), batch);
  for (const std::string& arg : arguments) {
    line += L' ';
    AppendQuoted(line, Wide(arg), batch);
  }
  if (!batch) {
    application = Wide(path);
    return line;
  }
  // The system's own cmd.exe, whatever ComSpec says.
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return Fail("exec: " + Quote(path) + ": " + win32::ErrorText(GetLastError()));
  application = std::wstring(system, n) + L"\\cmd.exe";
  // /d: no AutoRun commands; /v:off: no delayed expansion of !; /s /c: the rest, outer quotes
  // removed, is the command.
  return L"cmd.exe /d /v:off /s /c \"" + line + L"\"";
}

// "A=1\0B=2\0\0" in UTF-16.
std::wstring EnvironmentBlock(const Environment& environment) {
  std::wstring block;
  for (const std::string& entry : environment.Entries()) {
    block += Wide(entry);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A started child, ended and waited for on every way out.
class Child {
 public:
  explicit Child(PROCESS_INFORMATION info) : process_(info.hProcess), thread_(info.hThread) {}
  ~Child() {
    if (!waited_) {
      TerminateProcess(process_.get(), 1);  // only reached when the output writer threw
      WaitForSingleObject(process_.get(), INFINITE);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  Result<DWORD> Wait() {
    WaitForSingleObject(process_.get(), INFINITE);
    waited_ = true;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code))
      return Fail("wait: " + win32::ErrorText(GetLastError()));
    return code;
  }

 private:
  Handle process_;
  Handle thread_;
  bool waited_ = false;
};

// The handles a child inherits, and nothing else of ours.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_ = std::make_unique<unsigned char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
    ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return ok_ ? list_ : nullptr; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<unsigned char[]> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

}  // namespace

bool SameVariableName(std::string_view a, std::string_view b) {
  return ToLowerASCII(a) == ToLowerASCII(b);
}

Environment Environment::OfThisProcess() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return Environment();
  for (const wchar_t* p = block; *p != L'\0';) {
    const std::wstring_view entry(p);
    entries.push_back(Narrow(entry));
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return Environment(std::move(entries));
}

Result<ProcessExit> RunProcess(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const Environment& environment, const OutputWriter& output) {
  auto path = FindProgram(program, environment);
  if (!path) return std::unexpected(path.error());
  std::wstring application;
  auto line = CommandLine(*path, arguments, application);
  if (!line) return std::unexpected(line.error());
  std::wstring block = EnvironmentBlock(environment);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &inheritable, 0)) {
    return Fail("could not create a pipe for " + program + ": " + win32::ErrorText(GetLastError()));
  }
  Handle readEnd(readRaw), writeEnd(writeRaw);
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!input.valid())
    return Fail("could not open NUL for " + program + ": " + win32::ErrorText(GetLastError()));

  const InheritedHandles inherited({input.get(), writeEnd.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = writeEnd.get();
  startup.lpAttributeList = inherited.list();
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT |
                      (startup.lpAttributeList != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), line->data(), nullptr, nullptr, TRUE, flags,
                      block.data(), nullptr, &startup.StartupInfo, &info)) {
    return Fail("fork/exec " + *path + ": " + win32::ErrorText(GetLastError()));
  }
  Child child(info);
  // Only the child holds the write end now, so the pipe ends when the child does.
  writeEnd.Close();
  input.Close();

  char buf[65536];
  DWORD readError = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr)) {
      if (const DWORD err = GetLastError(); err != ERROR_BROKEN_PIPE) readError = err;
      break;
    }
    if (n == 0) break;
    output(std::string_view(buf, n));
  }
  readEnd.Close();
  auto code = child.Wait();
  if (!code) return std::unexpected(code.error());
  if (readError != 0)
    return Fail("could not read the output of " + program + ": " + win32::ErrorText(readError));
  ProcessExit exit;
  exit.code = static_cast<int>(*code);
  return exit;
}

}  // namespace korvel::platform

#include <windows.h>

#include "platform/http.hpp"

#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <new>

#include "core/strings.hpp"
#include "platform/win32.hpp"

// The Windows transport: WinHTTP, the system's own HTTP stack. Certificates are checked against
// the system's trusted roots, connections are direct (no proxy from the environment or from the
// system settings), requests speak HTTP/1.1, and each exchange has one overall limit, the
// request's `timeout`. It performs exactly the request it is given: redirects, cookies and
// authentication challenges are handed back to the caller, never followed, so no Windows login
// is ever offered to a server.

namespace korvel::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxReserve = size_t{4} << 30;

class Internet {
 public:
  explicit Internet(HINTERNET h = nullptr) : h_(h) {}
  ~Internet() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

// WinHTTP's own codes, worded here: not every system carries their texts.
std::string WinHttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be read";
    case ERROR_WINHTTP_INVALID_URL:
      return "the address is not a valid URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported protocol";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate is for another host name";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "the server's certificate is not signed by a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate has been revoked";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return "the server's certificate is not valid";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection could not be set up (certificate or TLS failure)";
    default:
      return platform::win32::ErrorText(code);
  }
}

// "GET \"https://host/x\": could not connect to server"
Error Failure(const HttpRequest& request, DWORD code) {
  return Error(request.method + " " + Quote(request.url) + ": " + WinHttpErrorText(code));
}

std::string QueryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(size / sizeof(wchar_t));
  return platform::win32::Narrow(text);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

void ReadHeaders(HINTERNET request, HttpResponse& response) {
  const std::string raw = QueryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  size_t start = raw.find('\n');  // the status line comes first
  while (start != std::string::npos && start + 1 < raw.size()) {
    const size_t end = raw.find('\n', start + 1);
    const std::string_view line = TrimBlanks(std::string_view(raw).substr(
        start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    start = end;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(TrimBlanks(line.substr(colon + 1))));
  }
}

class WinHttpClient final : public HttpClientImp {
 public:
  WinHttpClient()
      : session_(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0)) {
    if (session_.get() == nullptr) return;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // A system without TLS 1.3 refuses the pair; TLS 1.2 alone is still a sound floor.
    if (!WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                       sizeof protocols);
    }
  }

  Result<HttpResponse> Do(const HttpRequest& request) override {
    if (session_.get() == nullptr) return Fail("could not initialise the HTTP client");
    const auto limit = std::max(request.timeout, std::chrono::milliseconds(1));
    const Clock::time_point deadline = Clock::now() + limit;

    std::wstring url = platform::win32::Wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      return std::unexpected(Failure(request, GetLastError()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return std::unexpected(Failure(request, ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    Internet connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (connection.get() == nullptr) return std::unexpected(Failure(request, GetLastError()));
    const std::wstring method = platform::win32::Wide(request.method);
    // The address goes out exactly as given: it is already encoded.
    const DWORD flags = (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0) |
                        WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    Internet handle(WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(),
                                       L"HTTP/1.1", WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    HINTERNET h = handle.get();
    if (h == nullptr) return std::unexpected(Failure(request, GetLastError()));

    DWORD disabled =
        WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      headers += platform::win32::Wide(name) + L": " + platform::win32::Wide(value) + L"\r\n";
    }
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return std::unexpected(Failure(request, GetLastError()));
    }

    // The one limit covers every step: each blocking call may wait only for what is left of it.
    // A large answer (a first pull) may take longer as a whole: there the limit bounds
    // connecting and each silence, so a transfer that keeps moving is never cut off.
    auto limitLeft = [&]() -> bool {
      const auto left =
          request.largeAnswer
              ? limit.count()
              : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
      if (left <= 0) return false;
      const int ms = static_cast<int>(left);
      return WinHttpSetTimeouts(h, ms, ms, ms, ms) != 0;
    };

    const std::string& body = request.body ? *request.body : kEmpty;
    if (!limitLeft()) return std::unexpected(Failure(request, ERROR_WINHTTP_TIMEOUT));
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(h, nullptr)) {
      return std::unexpected(Failure(request, GetLastError()));
    }

    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return std::unexpected(Failure(request, GetLastError()));
    }
    response.status = static_cast<int>(status);
    response.reason = QueryText(h, WINHTTP_QUERY_STATUS_TEXT);
    ReadHeaders(h, response);
    // A large body (a first pull) is read into one buffer sized up front, not grown by copying.
    std::optional<uint64_t> declared;
    for (const auto& [name, value] : response.headers) {
      if (ToLowerASCII(name) != "content-length") continue;
      size_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc()) declared = length;
      if (ec == std::errc() && length <= kMaxReserve && !request.onBody) {
        try {
          response.body.reserve(length);
        } catch (const std::bad_alloc&) {
          return std::unexpected(AnswerTooLarge(request, length, true));
        }
      }
    }

    if (request.onBody && status >= 200 && status <= 299) {
      return ReadInto(h, request, std::move(response), declared, limitLeft);
    }
    for (;;) {
      if (!limitLeft()) return std::unexpected(Failure(request, ERROR_WINHTTP_TIMEOUT));
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(h, &available))
        return std::unexpected(Failure(request, GetLastError()));
      if (available == 0) break;
      const size_t old = response.body.size();
      try {
        response.body.resize(old + available);
      } catch (const std::bad_alloc&) {
        response.body = std::string();  // give the memory back before anything else
        return std::unexpected(AnswerTooLarge(request, old, false));
      }
      DWORD read = 0;
      if (!WinHttpReadData(h, response.body.data() + old, available, &read)) {
        return std::unexpected(Failure(request, GetLastError()));
      }
      response.body.resize(old + read);
      if (read == 0) break;
      if (request.onBodyProgress) request.onBodyProgress(response.body.size(), declared);
    }
    return response;
  }

 private:
  // The body of a successful answer handed to the request's sink piece by piece.
  template <typename LimitLeft>
  static Result<HttpResponse> ReadInto(HINTERNET h, const HttpRequest& request,
                                       HttpResponse response, std::optional<uint64_t> declared,
                                       LimitLeft& limitLeft) {
    std::string buffer(size_t{1} << 20, '\0');
    size_t received = 0;
    for (;;) {
      if (!limitLeft()) return std::unexpected(Failure(request, ERROR_WINHTTP_TIMEOUT));
      DWORD read = 0;
      if (!WinHttpReadData(h, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
        return std::unexpected(Failure(request, GetLastError()));
      }
      if (read == 0) return response;
      if (auto st = request.onBody(std::string_view(buffer.data(), read)); !st) {
        return std::unexpected(st.error());
      }
      received += read;
      if (request.onBodyProgress) request.onBodyProgress(received, declared);
    }
  }

  static inline const std::string kEmpty;
  Internet session_;
};

}  // namespace

std::unique_ptr<HttpClientImp> NewSystemHttpClient() {
  return std::make_unique<WinHttpClient>();
}

}  // namespace korvel::platform

#include "core/url.hpp"

#include <algorithm>

#include "core/strings.hpp"

namespace korvel {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

Status CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) {
      return Fail("invalid URL escape " + Quote(s.substr(i)));
    }
    if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return Fail("invalid URL escape " + Quote(s.substr(i, 3)));
    }
  }
  return {};
}

}  // namespace

std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const size_t next = in.find('/', 1);
      const size_t len = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, len));
      in.remove_prefix(len);
    }
  }
  return out;
}

std::string URL::ToString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority) out += "//" + authority;
  out += path;
  if (hasQuery) out += "?" + query;
  if (hasFragment) out += "#" + fragment;
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return Fail("invalid control character in URL");
  }
  URL url;
  std::string_view rest = text;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.hasFragment = true;
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.hasQuery = true;
    url.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // A scheme is letters first, then letters, digits, '+', '-' or '.', before the first ':'.
  const size_t colon = rest.find(':');
  const size_t slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    const std::string_view scheme = rest.substr(0, colon);
    const bool valid =
        !scheme.empty() && IsAlpha(scheme[0]) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        });
    if (scheme.empty()) return Fail("missing protocol scheme");
    if (!valid) return Fail("first path segment in URL cannot contain colon");
    url.scheme = ToLowerASCII(scheme);
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = rest.find('/');
    url.hasAuthority = true;
    url.authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    std::string_view hostport = url.authority;
    if (const size_t at = hostport.rfind('@'); at != std::string_view::npos) {
      hostport.remove_prefix(at + 1);
    }
    std::string_view port;
    if (hostport.starts_with("[")) {
      const size_t close = hostport.find(']');
      if (close == std::string_view::npos) return Fail("missing ']' in host");
      url.host = hostport.substr(0, close + 1);
      port = hostport.substr(close + 1);
    } else {
      const size_t c = hostport.rfind(':');
      url.host = hostport.substr(0, c);
      port = c == std::string_view::npos ? std::string_view() : hostport.substr(c);
    }
    if (!port.empty()) {
      const std::string_view digits = port.substr(1);
      if (port[0] != ':' ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return Fail("invalid port " + Quote(port) + " after host");
      }
    }
  }
  url.path = rest;
  if (auto st = CheckEscapes(url.path); !st) return std::unexpected(st.error());
  if (auto st = CheckEscapes(url.authority); !st) return std::unexpected(st.error());
  return url;
}

URL ResolveReference(const URL& base, const URL& ref) {
  URL target;
  if (!ref.scheme.empty()) {
    target = ref;
    target.path = RemoveDotSegments(ref.path);
    return target;
  }
  target.scheme = base.scheme;
  if (ref.hasAuthority) {
    target.hasAuthority = true;
    target.authority = ref.authority;
    target.host = ref.host;
    target.path = RemoveDotSegments(ref.path);
    target.hasQuery = ref.hasQuery;
    target.query = ref.query;
  } else {
    target.hasAuthority = base.hasAuthority;
    target.authority = base.authority;
    target.host = base.host;
    if (ref.path.empty()) {
      target.path = base.path;
      target.hasQuery = ref.hasQuery || base.hasQuery;
      target.query = ref.hasQuery ? ref.query : base.query;
    } else {
      if (ref.path.starts_with("/")) {
        target.path = RemoveDotSegments(ref.path);
      } else if (base.hasAuthority && base.path.empty()) {
        target.path = RemoveDotSegments("/" + ref.path);
      } else {
        const size_t cut = base.path.rfind('/');
        const std::string merged =
            (cut == std::string::npos ? std::string() : base.path.substr(0, cut + 1)) + ref.path;
        target.path = RemoveDotSegments(merged);
      }
      target.hasQuery = ref.hasQuery;
      target.query = ref.query;
    }
  }
  target.hasFragment = ref.hasFragment;
  target.fragment = ref.fragment;
  return target;
}

std::string EffectivePort(const URL& url) {
  std::string_view hostport = url.authority;
  if (const size_t at = hostport.rfind('@'); at != std::string_view::npos)
    hostport.remove_prefix(at + 1);
  hostport.remove_prefix(std::min(url.host.size(), hostport.size()));
  if (hostport.size() > 1 && hostport[0] == ':') return std::string(hostport.substr(1));
  if (url.scheme == "https") return "443";
  if (url.scheme == "http") return "80";
  return "";
}

bool SameOrigin(const URL& a, const URL& b) {
  return a.scheme == b.scheme && ToLowerASCII(a.host) == ToLowerASCII(b.host) &&
         EffectivePort(a) == EffectivePort(b);
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (IsAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += QueryEscape(key) + "=" + QueryEscape(value);
  }
  return out;
}

}  // namespace korvel

#pragma once
// Just enough of RFC 3986 for what the program does with addresses: tell whether one names a
// host, resolve a reference against another, and form-encode a query.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace korvel {

struct URL {
  std::string scheme;
  bool hasAuthority = false;
  std::string authority;  // userinfo@host:port as written
  std::string host;       // without userinfo and port; brackets kept for IPv6
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;

  std::string ToString() const;
};

// Splits an absolute address or a relative reference; refuses control characters, malformed
// percent escapes and a port that is not a number.
Result<URL> ParseURL(std::string_view text);

// RFC 3986 section 5.2: the target of `ref` seen from `base`.
URL ResolveReference(const URL& base, const URL& ref);

// The port an address reaches: the one written, else 80 for http and 443 for https; empty for
// other schemes without one.
std::string EffectivePort(const URL& url);
// Scheme, host (ignoring case) and port are the same.
bool SameOrigin(const URL& a, const URL& b);
// `path` with its "." and ".." segments resolved (RFC 3986 section 5.2.4).
std::string RemoveDotSegments(std::string_view path);

// Form encoding of one query component: unreserved characters kept, blank as '+', the rest %XX.
std::string QueryEscape(std::string_view s);
// "k=v&k=v" with the keys in ascending order.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params);

}  // namespace korvel

#include "layers/xml.hpp"

#include <cstdint>

#include "core/utf8.hpp"

namespace korvel::layers {
namespace {

// Characters XML 1.0 allows.
bool AllowedInXML(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

void AppendEscaped(std::string& out, std::string_view s) {
  while (!s.empty()) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(s, cp);
    if (len == 0) {
      len = 1;
      cp = 0xFFFD;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (!AllowedInXML(cp)) cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    s.remove_prefix(len);
  }
}

void Write(std::string& out, const XmlElement& e, size_t depth) {
  if (depth > 0) out += "\n" + std::string(depth, ' ');
  out += "<" + e.name;
  for (const auto& [name, value] : e.attrs) {
    out += " " + name + "=\"";
    AppendEscaped(out, value);
    out += '"';
  }
  out += '>';
  for (const XmlElement& child : e.children) Write(out, child, depth + 1);
  AppendEscaped(out, e.text);
  if (!e.children.empty()) out += "\n" + std::string(depth, ' ');
  out += "</" + e.name + ">";
}

}  // namespace

std::string WriteXml(const XmlElement& root) {
  std::string out;
  Write(out, root, 0);
  return out;
}

}  // namespace korvel::layers

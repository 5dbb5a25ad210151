#pragma once
// The XML our QGIS styles are written in: a plain element tree and its one text layout (one
// element per line, indented by one space per level, never self-closing), which the QML
// documents in our users' databases already have.

#include <string>
#include <utility>
#include <vector>

namespace korvel::layers {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;  // in writing order
  std::vector<XmlElement> children;
  std::string text;
};

// The element as UTF-8 text without a declaration or a trailing newline. Attribute values and
// text are escaped; characters XML does not allow become U+FFFD.
std::string WriteXml(const XmlElement& root);

}  // namespace korvel::layers

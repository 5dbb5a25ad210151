#include "core/json_document.hpp"

namespace korvel::json {

Result<Document> Document::Parse(std::string_view text) {
  Document doc;
  Reader reader(text);
  auto fail = [](const Error& e) { return Wrapf("invalid JSON: ", e); };
  struct Open {
    Id node;
    Id lastChild;
    size_t start;
  };
  std::vector<Open> open;
  // Adds the value at the cursor under the innermost open container (or as the root), and
  // steps into it when it is a container.
  auto addValue = [&](std::string_view key) -> Status {
    auto kind = reader.PeekKind();
    if (!kind) return std::unexpected(kind.error());
    const auto id = static_cast<Id>(doc.nodes_.size());
    Node node;
    node.key = key;
    if (*kind == Kind::Object || *kind == Kind::Array) {
      node.value.kind = *kind;
      const size_t start = reader.Position();
      if (auto st = *kind == Kind::Object ? reader.EnterObject() : reader.EnterArray(); !st)
        return st;
      doc.nodes_.push_back(node);
      if (!open.empty()) {
        Open& parent = open.back();
        (parent.lastChild == kNone ? doc.nodes_[parent.node].firstChild
                                   : doc.nodes_[parent.lastChild].nextSibling) = id;
        parent.lastChild = id;
      }
      open.push_back({id, kNone, start});
      return {};
    }
    auto value = reader.Skip();
    if (!value) return std::unexpected(value.error());
    node.value = *value;
    doc.nodes_.push_back(node);
    if (!open.empty()) {
      Open& parent = open.back();
      (parent.lastChild == kNone ? doc.nodes_[parent.node].firstChild
                                 : doc.nodes_[parent.lastChild].nextSibling) = id;
      parent.lastChild = id;
    }
    return {};
  };
  if (auto st = addValue({}); !st) return fail(st.error());
  std::string_view key;
  std::string keyBuffer;
  while (!open.empty()) {
    Open& top = open.back();
    const bool isObject = doc.nodes_[top.node].value.kind == Kind::Object;
    Result<bool> more = isObject ? reader.NextMember(key, keyBuffer) : reader.NextElement();
    if (!more) return fail(more.error());
    if (!*more) {
      doc.nodes_[top.node].value.text = text.substr(top.start, reader.Position() - top.start);
      open.pop_back();
      continue;
    }
    std::string_view name;
    if (isObject) {
      name = key;
      if (!keyBuffer.empty() && key.data() == keyBuffer.data()) {
        name = doc.decodedKeys_.emplace_back(keyBuffer);
      }
    }
    if (auto st = addValue(name); !st) return fail(st.error());
  }
  if (auto st = reader.ExpectEnd(); !st) return fail(st.error());
  return doc;
}

std::optional<Document::Id> Document::FindMember(Id object, std::string_view key) const {
  std::optional<Id> found;
  if (nodes_[object].value.kind != Kind::Object) return found;
  for (Id child = nodes_[object].firstChild; child != kNone; child = nodes_[child].nextSibling) {
    if (EqualFold(nodes_[child].key, key)) found = child;
  }
  return found;
}

}  // namespace korvel::json

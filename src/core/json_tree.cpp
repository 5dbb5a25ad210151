#include "core/json_tree.hpp"

#include "core/json_write.hpp"

namespace korvel::json {

namespace {

Status Fill(const Value& value, Node& out) {
  switch (value.kind) {
    case Kind::Null:
      out.value = nullptr;
      return {};
    case Kind::True:
      out.value = true;
      return {};
    case Kind::False:
      out.value = false;
      return {};
    case Kind::Number: {
      auto number = DecodeNumber(value);
      if (!number) return std::unexpected(number.error());
      out.value = *number;
      return {};
    }
    case Kind::String: {
      auto text = DecodeString(value.text);
      if (!text) return std::unexpected(text.error());
      out.value = std::move(*text);
      return {};
    }
    case Kind::Array: {
      Array& array = out.value.emplace<Array>();
      return ForEachElement(
          value, [&](const Value& item) -> Status { return Fill(item, array.emplace_back()); });
    }
    case Kind::Object: {
      Object& object = out.value.emplace<Object>();
      return ForEachMember(value, [&](std::string_view key, const Value& item) -> Status {
        Node& node = object[std::string(key)];  // a later duplicate key wins
        node = Node{};
        return Fill(item, node);
      });
    }
  }
  return {};
}

}  // namespace

Result<Node> FromValue(const Value& value) {
  Node node;
  if (auto st = Fill(value, node); !st) return std::unexpected(st.error());
  return node;
}

void AppendNode(std::string& out, const Node& node) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          AppendJSONNumber(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendJSONString(out, v);
        } else if constexpr (std::is_same_v<T, Array>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            AppendNode(out, v[i]);
          }
          out += ']';
        } else {
          out += '{';
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out += ',';
            first = false;
            AppendJSONString(out, key);
            out += ':';
            AppendNode(out, item);
          }
          out += '}';
        }
      },
      node.value);
}

}  // namespace korvel::json

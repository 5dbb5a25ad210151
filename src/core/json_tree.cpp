#include "core/json_tree.hpp"

#include "core/json_write.hpp"

namespace korvel::json {

Node FromElement(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::NULL_VALUE: return Node{nullptr};
    case element_type::BOOL: return Node{bool(element)};
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return Node{double(element)};
    case element_type::STRING: return Node{std::string(std::string_view(element))};
    case element_type::ARRAY: {
      Array array;
      for (simdjson::dom::element item : simdjson::dom::array(element)) array.push_back(FromElement(item));
      return Node{std::move(array)};
    }
    case element_type::OBJECT: {
      Object object;  // a later duplicate key wins
      for (auto field : simdjson::dom::object(element)) {
        object.insert_or_assign(std::string(field.key), FromElement(field.value));
      }
      return Node{std::move(object)};
    }
  }
  return Node{nullptr};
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

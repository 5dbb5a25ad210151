#pragma once
// Any JSON value held in memory, for parameters passed through to the service: numbers as
// doubles, objects written back with their keys in ascending byte order.

#include <simdjson.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace korvel::json {

struct Node;
using Object = std::map<std::string, Node>;
using Array = std::vector<Node>;

struct Node {
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;
};

Node FromElement(simdjson::dom::element element);
// Compact JSON: keys sorted, numbers in their shortest form, strings escaped as our writer does.
void AppendNode(std::string& out, const Node& node);

}  // namespace korvel::json

#pragma once
// Any JSON value held in memory, for parameters passed through to the service: numbers as
// doubles, objects written back with their keys in ascending byte order.

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json_scan.hpp"

namespace korvel::json {

struct Node;
using Object = std::map<std::string, Node>;
using Array = std::vector<Node>;

struct Node {
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;
};

// The value as a tree: numbers any double can approximate, strings decoded (invalid UTF-8 and
// lone surrogates as U+FFFD), a later duplicate key winning.
Result<Node> FromValue(const Value& value);
// Compact JSON: keys sorted, numbers in their shortest form, strings escaped as our writer does.
void AppendNode(std::string& out, const Node& node);

}  // namespace korvel::json

#pragma once
// The schema scripts compiled into the program, in the order they are applied.

#include <span>
#include <string_view>

namespace korvel::db {

struct SchemaScript {
  std::string_view name;
  std::string_view text;
};

}  // namespace korvel::db

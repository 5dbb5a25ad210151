#pragma once
// The search view Pozi reads: one row per asset with a shape, its record id as display and
// search text, its asset class as category, and a point on the union of its components' shapes.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/layer_sql.hpp"

namespace korvel::layers {

// The quoted name of a view in a schema, as the backend writes it.
std::string QualifiedViewName(const db::LayerSql& sql, std::string_view schema,
                              std::string_view view);

struct AssetSearchView {
  std::string view;
  std::string schema;

  // The view's quoted name (schema, a full stop, view): its key among the managed views.
  std::string String(const db::LayerSql& sql) const;
  // Creates or replaces the view and marks it as managed unless it carries a property already;
  // the refresh logs it.
  Status Create(db::Transaction& tx, const db::LayerSql& sql, int64_t epsg) const;
};

inline const AssetSearchView kPoziSearch{"search", "pozi"};

// Makes sure a schema of the program exists; logs "Created schema" when it had to create it.
Status CreateSchema(db::Transaction& tx, const db::LayerSql& sql, std::string_view schema);

}  // namespace korvel::layers

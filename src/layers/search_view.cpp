#include "layers/search_view.hpp"

#include "core/log.hpp"
#include "layers/refresh.hpp"

namespace korvel::layers {

Status CreateSchema(db::Transaction& tx, const db::LayerSql& sql, std::string_view schema) {
  auto created = tx.Exec(sql.createSchema(schema));
  if (!created) return Fail(created.error());
  if (*created == 1) Log().Info("Created schema", {{"schema", std::string(schema)}});
  return {};
}

std::string QualifiedViewName(const db::LayerSql& sql, std::string_view schema,
                              std::string_view view) {
  if (sql.qualifiedName != nullptr) return sql.qualifiedName(schema, view);
  return sql.quoteName(schema) + "." + sql.quoteName(view);
}

std::string AssetSearchView::String(const db::LayerSql& sql) const {
  return QualifiedViewName(sql, schema, view);
}

Status AssetSearchView::Create(db::Transaction& tx, const db::LayerSql& sql, int64_t epsg) const {
  if (auto st = CreateSchema(tx, sql, schema); !st) {
    return Wrapf("error creating schema: [" + schema + "]. ",
                 Error::Wrap("error creating schema: ", st.error()));
  }
  const std::string qualified = String(sql);
  if (auto r = tx.Exec(sql.createSearchView(qualified, epsg)); !r) {
    return Wrapf("could not create asset search view " + view + ": ", r.error());
  }
  const std::vector<db::Value> mark = {qualified, std::string(kManagedViewProperty),
                                       std::string(kManagedViewValue), schema, view};
  if (auto r = tx.Exec(sql.markViewIfUnmarked, mark); !r) {
    return Wrapf("could not mark view " + view + " as korvel cli managed: ", r.error());
  }
  return {};
}

}  // namespace korvel::layers

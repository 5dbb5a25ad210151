#include "layers/custom_columns.hpp"

#include <set>
#include <string>

#include "layers/slug.hpp"

namespace korvel::layers {
namespace {

std::string Fit(const std::string& name, const std::string& suffix, size_t maxLength) {
  return name.substr(0, maxLength > suffix.size() ? maxLength - suffix.size() : 0) + suffix;
}

}  // namespace

std::vector<db::CustomColumnSql> CustomColumns(const std::vector<customField>& fields,
                                               size_t maxLength) {
  std::set<std::string> used(SourceViewColumns().begin(), SourceViewColumns().end());
  used.insert("asset_config_id");
  std::set<std::string> labels;
  std::vector<db::CustomColumnSql> columns;
  for (const customField& field : fields) {
    if (!labels.insert(field.label).second) continue;
    const std::string base = field.kind + "_" + Slugify(field.label);
    std::string name = Fit(base, "", maxLength);
    for (int n = 2; used.contains(name); ++n) name = Fit(base, "_" + std::to_string(n), maxLength);
    used.insert(name);
    columns.push_back({field.kind, field.label, std::move(name)});
  }
  return columns;
}

}  // namespace korvel::layers

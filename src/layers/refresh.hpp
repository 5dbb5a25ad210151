#pragma once
// The QGIS layer refresh: after every successful publishing run, one view per layer and geometry
// kind in the schema `kr`, their geometry catalogue rows and default styles, the search view, and
// the removal of the managed views no layer needs any more, all in one transaction.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/layer_sql.hpp"

namespace korvel::layers {

inline constexpr std::string_view kLayerSchema = "kr";
// The marker of the views the program owns: only those are ever replaced or dropped.
inline constexpr std::string_view kManagedViewProperty = "korvel_cli_view";
inline constexpr std::string_view kManagedViewValue = "korvel-cli";
inline constexpr std::string_view kStyleOwner = db::kStyleOwner;
inline constexpr std::string_view kStyleDescription =
    "Written by korvel-cli from the layer's attribute forms; replaced on every sync pull and "
    "rebuild";
inline constexpr std::string_view kPlainStyleDescription =
    "Written by korvel-cli: one symbol for the view's geometry; replaced on every sync pull and "
    "rebuild";
inline constexpr std::chrono::seconds kRefreshBudget{300};

struct RefreshOutcome {
  int64_t layerViews = 0;  // layer views in the schema kr after the refresh
  int64_t changed = 0;     // views (the search view too) created, or changed in what they show
  int64_t notRemoved = 0;  // obsolete views that could not be dropped (each warned about)
};

// `epsg` is the configured geometry EPSG; `sql` the backend's description of its statements.
// A view the refresh leaves as it was is logged at debug level only, so a pull that brings
// nothing new does not list every view.
Result<RefreshOutcome> RefreshQGISLayers(db::Database& db, int64_t epsg, const db::LayerSql& sql);

}  // namespace korvel::layers

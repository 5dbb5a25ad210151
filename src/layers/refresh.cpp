#include "layers/refresh.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/duration.hpp"
#include "core/log.hpp"
#include "layers/custom_columns.hpp"
#include "layers/layers.hpp"
#include "layers/search_view.hpp"
#include "layers/style.hpp"

namespace korvel::layers {
namespace {

struct ManagedView {
  std::string schema;
  std::string name;
};

// A column that may hold NULL or a text; anything else is a row we cannot read.
Result<std::optional<std::string>> TextColumn(const db::Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return Fail("unexpected column type");
}

// The single value of a one-row answer as a number (a count, or a flag as 0 or 1).
Result<int64_t> SingleNumber(db::Transaction& tx, const std::string& sql,
                             const std::vector<db::Value>& params) {
  auto rows = tx.Query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  auto numbers = db::ReadRows<int64_t>(**rows, "", "", [](const db::Row& row) -> Result<int64_t> {
    if (row.size() != 1) return Fail("expected one row with one value");
    if (const auto* n = std::get_if<int64_t>(&row[0])) return *n;
    if (const auto* b = std::get_if<bool>(&row[0])) return *b ? 1 : 0;
    return Fail("expected a number");
  });
  if (!numbers) return std::unexpected(numbers.error());
  if (numbers->size() != 1) return Fail("expected one row with one value");
  return numbers->front();
}

// The one text (or NULL) of an answer of at most one row; no row counts as NULL.
Result<std::optional<std::string>> OptionalText(db::Transaction& tx, const std::string& sql,
                                                const std::vector<db::Value>& params) {
  auto rows = tx.Query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  auto texts = db::ReadRows<std::optional<std::string>>(
      **rows, "", "", [](const db::Row& row) -> Result<std::optional<std::string>> {
        if (row.size() != 1) return Fail("expected one value");
        return TextColumn(row[0]);
      });
  if (!texts) return std::unexpected(texts.error());
  if (texts->empty()) return std::nullopt;
  return std::move(texts->back());
}

class Refresh {
 public:
  Refresh(db::Transaction& tx, const db::LayerSql& sql, int64_t epsg)
      : tx_(tx), sql_(sql), epsg_(epsg) {}

  Status Run() {
    Log().Debug("Creating " + std::string(kLayerSchema) + " schema if required");
    if (auto st = CreateSchema(tx_, sql_, kLayerSchema); !st)
      return Wrapf("error creating assets schema: ", st.error());
    for (const std::string& statement : sql_.prepare) {
      if (auto r = tx_.Exec(statement); !r)
        return Wrapf("could not prepare the QGIS layer refresh: ", r.error());
    }
    auto configs = ReadConfigurations();
    if (!configs) return std::unexpected(configs.error());
    auto layers = BuildQGISLayers(std::move(*configs), sql_.maxNameLength);
    if (!layers) return std::unexpected(layers.error());
    if (auto st = Timed("conditions", [&] { return ReadConditions(); }); !st) return st;
    if (auto st = ReadManagedViews(); !st) return st;
    if (auto st = ReadRegisteredViews(); !st) return st;
    auto views = Timed("layer views", [&]() -> Status {
      for (const qgisLayer& layer : *layers) {
        for (const qgisGeometryKind& kind : qgisGeometryKinds) {
          if (auto st = RefreshLayerView(layer, kind); !st) return st;
        }
      }
      return {};
    });
    if (!views) return views;
    if (auto st = Timed("search view", [&] { return RefreshSearchView(); }); !st) return st;
    if (auto st = StorePlainStyles(); !st) return st;
    if (auto st = DropObsoleteViews(); !st) return st;
    return Timed("catalogue", [&] { return WriteCatalogue(); });
  }

  const RefreshOutcome& Outcome() const { return outcome_; }

 private:
  // Runs one step of the refresh and logs how long it took, so a slow refresh shows where.
  template <typename Step>
  Status Timed(std::string_view name, Step step) {
    const auto started = std::chrono::steady_clock::now();
    Status st = step();
    Log().Debug("Layer refresh step",
                {{"step", std::string(name)}, {"milliseconds", MillisecondsSince(started)}});
    return st;
  }

  std::string Qualified(std::string_view schema, std::string_view view) const {
    return QualifiedViewName(sql_, schema, view);
  }

  Result<std::vector<qgisConfig>> ReadConfigurations() {
    auto rows = tx_.Query(sql_.readConfigurations);
    if (!rows)
      return Wrapf("could not korvel classification configurations from database: ", rows.error());
    return db::ReadRows<qgisConfig>(
        **rows, "error while reading rows: ", "error scanning config row: ", &ScanConfiguration);
  }

  static Result<qgisConfig> ScanConfiguration(const db::Row& row) {
    if (row.size() != 8) return Fail("expected 8 columns, got " + std::to_string(row.size()));
    std::optional<std::string> values[8];
    for (size_t i = 0; i < row.size(); ++i) {
      auto text = TextColumn(row[i]);
      if (!text) return std::unexpected(text.error());
      values[i] = std::move(*text);
    }
    if (!values[0] || !values[1]) return Fail("config_id and kind must not be NULL");
    qgisConfig config;
    config.id = std::move(*values[0]);
    config.kind = std::move(*values[1]);
    config.parent = values[2].value_or("");
    for (size_t i = 0; i < 4; ++i) config.classification.labels[i] = std::move(values[3 + i]);
    config.form = std::move(values[7]);
    return config;
  }

  using ConditionKey = std::pair<std::string, std::string>;  // configuration, source suffix

  // The condition labels of every layer view, and the scale they all make, for the styles.
  Status ReadConditions() {
    if (sql_.readConditions.empty()) return {};
    constexpr std::string_view kFailure =
        "could not read the condition labels of the QGIS layers: ";
    auto rows = tx_.Query(sql_.readConditions);
    if (!rows) return Wrapf(kFailure, rows.error());
    auto found = db::ReadRows<std::pair<ConditionKey, ConditionLabel>>(**rows, kFailure, kFailure,
                                                                       &ScanCondition);
    if (!found) return std::unexpected(found.error());
    std::vector<ConditionLabel> all;
    for (auto& [key, condition] : *found) {
      conditions_[key].push_back(condition.label);
      all.push_back(std::move(condition));
    }
    scale_ = ConditionScale(all);
    return {};
  }

  static Result<std::pair<ConditionKey, ConditionLabel>> ScanCondition(const db::Row& row) {
    if (row.size() != 4) return Fail("expected 4 columns, got " + std::to_string(row.size()));
    std::optional<std::string> texts[3];
    for (size_t i = 0; i < 3; ++i) {
      auto text = TextColumn(row[i]);
      if (!text) return std::unexpected(text.error());
      if (!*text) return Fail("a configuration, view or condition label is NULL");
      texts[i] = std::move(*text);
    }
    std::optional<int64_t> raw;
    if (const auto* n = std::get_if<int64_t>(&row[3])) {
      raw = *n;
    } else if (!std::holds_alternative<std::monostate>(row[3])) {
      return Fail("condition_raw is not a number");
    }
    return std::pair(ConditionKey{std::move(*texts[0]), std::move(*texts[1])},
                     ConditionLabel{std::move(*texts[2]), raw});
  }

  static Result<ManagedView> ScanManagedView(const db::Row& row) {
    if (row.size() != 2) return Fail("expected 2 columns, got " + std::to_string(row.size()));
    auto schema = TextColumn(row[0]);
    if (!schema) return std::unexpected(schema.error());
    auto name = TextColumn(row[1]);
    if (!name) return std::unexpected(name.error());
    if (!*schema || !*name) return Fail("a view or schema name is NULL");
    return ManagedView{std::move(**schema), std::move(**name)};
  }

  Status ReadManagedViews() {
    auto rows = tx_.Query(sql_.readManagedViews, {std::string(kManagedViewProperty)});
    if (!rows) return Wrapf("could not read managed QGIS views: ", rows.error());
    auto views = db::ReadRows<ManagedView>(**rows, "could not read managed QGIS views: ",
                                           "could not scan managed QGIS view: ", &ScanManagedView);
    if (!views) return std::unexpected(views.error());
    for (ManagedView& view : *views) {
      std::string key = Qualified(view.schema, view.name);
      managed_.emplace(std::move(key), std::move(view));
    }
    return {};
  }

  // The managed views the geometry catalogue lists before the refresh clears it, so a view whose
  // entry comes back as it was counts as unchanged.
  Status ReadRegisteredViews() {
    if (sql_.readRegisteredViews.empty()) return {};
    auto rows = tx_.Query(sql_.readRegisteredViews, {std::string(kManagedViewProperty)});
    if (!rows) return Wrapf("could not read the geometry catalogue: ", rows.error());
    auto views = db::ReadRows<ManagedView>(
        **rows, "could not read the geometry catalogue: ",
        "could not read the geometry catalogue: ", &Refresh::ScanManagedView);
    if (!views) return std::unexpected(views.error());
    for (const ManagedView& view : *views) registered_.insert(Qualified(view.schema, view.name));
    return {};
  }

  Result<std::optional<std::string>> Definition(const std::string& qualified) {
    auto definition = OptionalText(tx_, sql_.viewDefinition, {qualified});
    if (!definition)
      return Wrapf("could not read the definition of " + qualified + ": ", definition.error());
    return definition;
  }

  // "Created View" at info level when the refresh made or changed the view (its definition,
  // or its geometry catalogue entry), at debug level when it left it as it was.
  Status LogCreatedView(const std::string& qualified, const std::optional<std::string>& before,
                        std::optional<bool> registeredNow, const LogFields& fields) {
    bool unchanged = before.has_value();
    if (unchanged) {
      auto after = Definition(qualified);
      if (!after) return std::unexpected(after.error());
      unchanged = *after == before;
    }
    if (registeredNow && !sql_.readRegisteredViews.empty())
      unchanged = unchanged && registered_.contains(qualified) == *registeredNow;
    if (!unchanged) ++outcome_.changed;
    Log().Log(unchanged ? LogLevel::Debug : LogLevel::Info, "Created View", fields);
    return {};
  }

  // A view to register in the geometry catalogue, where the server keeps one of its own.
  void AddCatalogueEntry(std::string_view schema, std::string_view view,
                         std::string_view geometryType) {
    if (!sql_.addCatalogueEntry.empty())
      catalogue_.push_back({std::string(schema), std::string(view), std::string(geometryType)});
  }

  // The catalogue's rows of the managed views, written last: QGIS reads them to list the
  // layers, and a server without row versioning makes it wait on every row changed here until
  // the refresh commits, so they are changed only in its last moments.
  Status WriteCatalogue() {
    if (!sql_.clearManagedCatalogue.empty()) {
      if (auto r = tx_.Exec(sql_.clearManagedCatalogue, {std::string(kManagedViewProperty)}); !r) {
        return Wrapf("error removing rows from geometry columns table ", r.error());
      }
    }
    for (const CatalogueEntry& entry : catalogue_) {
      auto r =
          tx_.Exec(sql_.addCatalogueEntry, {entry.schema, entry.view, epsg_, entry.geometryType});
      if (!r) {
        return Wrapf(
            "error add adding geometry columns entry " + Qualified(entry.schema, entry.view) + ": ",
            r.error());
      }
    }
    return {};
  }

  Status RefreshLayerView(const qgisLayer& layer, const qgisGeometryKind& kind) {
    const std::string view = layer.name + "_" + kind.suffix;
    const std::string qualified = Qualified(kLayerSchema, view);
    auto exists = SingleNumber(tx_, sql_.objectExists, {qualified});
    if (!exists) return Wrapf("could not check QGIS view " + view + ": ", exists.error());
    const bool managed = managed_.contains(qualified);
    if (*exists != 0 && !managed) {
      return Fail("an unmanaged object already uses the name " + std::string(kLayerSchema) + "." +
                  view +
                  ": korvel-cli replaces only the views it created; rename or remove that object");
    }

    std::optional<std::string> before;
    if (managed) {
      auto definition = Definition(qualified);
      if (!definition) return std::unexpected(definition.error());
      before = std::move(*definition);
    }

    db::LayerViewSql spec;
    spec.schema = kLayerSchema;
    spec.name = view;
    // The polygon source view is the only one whose name is not the kind's suffix.
    spec.source = std::string_view(kind.suffix) == "poly" ? "polygon" : kind.suffix;
    spec.geometryType = kind.geometryType;
    spec.epsg = epsg_;
    spec.sourceColumns = SourceViewColumns();
    spec.customColumns = CustomColumns(layer.customFields, sql_.maxNameLength);
    spec.filterConfigID = layer.filterConfigID;
    if (auto st = AddCustomColumns(spec.customColumns); !st) {
      return Wrapf("could not create QGIS view " + view + ": ", st.error());
    }
    if (auto r = tx_.Exec(sql_.createLayerView(spec)); !r) {
      return Wrapf("could not create QGIS view " + view + ": ", r.error());
    }

    auto rows = SingleNumber(tx_, sql_.countRows(qualified), {});
    if (!rows) return Wrapf("error checking view results " + view + ": ", rows.error());
    LogFields fields = {{"name", qualified}, {"geometry_columns", *rows > 0}};
    if (*rows > 0) {
      AddCatalogueEntry(kLayerSchema, view, kind.geometryType);
    } else {
      fields.emplace_back("no_data", true);
    }
    if (auto st = LogCreatedView(qualified, before, *rows > 0, fields); !st) return st;
    ++outcome_.layerViews;

    if (!managed) {
      const std::vector<db::Value> mark = {std::string(kManagedViewProperty),
                                           std::string(kManagedViewValue),
                                           std::string(kLayerSchema), view};
      if (auto r = tx_.Exec(sql_.markView, mark); !r) {
        return Wrapf("could not mark QGIS view " + view + " as managed: ", r.error());
      }
    }
    const auto labels = conditions_.find({layer.filterConfigID, spec.source});
    std::string qml =
        LayerViewStyle(layer, kind, scale_,
                       labels != conditions_.end() ? labels->second : std::vector<std::string>{});
    const std::vector<db::Value> style = {std::string(kLayerSchema), view, std::string(kStyleOwner),
                                          std::move(qml), std::string(kStyleDescription)};
    if (auto r = tx_.Exec(sql_.replaceStyle, style); !r) {
      return Wrapf("could not store the QGIS style of " + view + ": ", r.error());
    }
    managed_.erase(qualified);
    return {};
  }

  // The custom columns the published tables keep for the views, where the backend does so.
  Status AddCustomColumns(const std::vector<db::CustomColumnSql>& columns) {
    if (sql_.addCustomColumn == nullptr) return {};
    for (const db::CustomColumnSql& column : columns) {
      auto exists = SingleNumber(tx_, sql_.customColumnExists(column), {});
      if (!exists) return std::unexpected(exists.error());
      if (*exists > 0) continue;
      if (auto r = tx_.Exec(sql_.addCustomColumn(column)); !r) return std::unexpected(r.error());
    }
    return {};
  }

  Status RefreshSearchView() {
    const std::string qualified = kPoziSearch.String(sql_);
    auto before = Definition(qualified);
    if (!before) return std::unexpected(before.error());
    if (auto st = kPoziSearch.Create(tx_, sql_, epsg_); !st)
      return Wrapf("error in search view. ", st.error());
    if (auto st = LogCreatedView(qualified, *before, true, {{"name", qualified}}); !st) return st;
    AddCatalogueEntry(kPoziSearch.schema, kPoziSearch.view, "POINT");
    managed_.erase(kPoziSearch.String(sql_));
    return {};
  }

  // The views that belong to no layer get a plain style of their own kind each.
  Status StorePlainStyles() {
    struct Plain {
      std::string schema, view;
      const qgisGeometryKind& kind;
    };
    const Plain plain[] = {
        {sql_.componentViewSchema, "korvel_asset_components_point", qgisGeometryKinds[0]},
        {sql_.componentViewSchema, "korvel_asset_components_line", qgisGeometryKinds[1]},
        {sql_.componentViewSchema, "korvel_asset_components_polygon", qgisGeometryKinds[2]},
        {kPoziSearch.schema, kPoziSearch.view, qgisGeometryKinds[0]},
    };
    for (const Plain& p : plain) {
      const std::string name = p.schema.empty() ? p.view : p.schema + "." + p.view;
      // Coloured by the view's own name, so a component view looks the same on every backend.
      const std::vector<db::Value> style = {p.schema, p.view, std::string(kStyleOwner),
                                            PlainStyle(p.kind, p.view),
                                            std::string(kPlainStyleDescription)};
      if (auto r = tx_.Exec(sql_.replaceStyle, style); !r) {
        return Wrapf("could not store the QGIS style of " + name + ": ", r.error());
      }
    }
    return {};
  }

  // Runs a statement of the description unless the backend has none there.
  Result<int64_t> ExecIfAny(const std::string& sql, const std::vector<db::Value>& params = {}) {
    if (sql.empty()) return 0;
    return tx_.Exec(sql, params);
  }

  // Whatever managed view no layer claimed is obsolete: its metadata goes, then the view. A
  // view that cannot be dropped (another view depends on it, say) stays, with a warning.
  Status DropObsoleteViews() {
    if (managed_.empty()) return {};
    Log().Debug("Dropping old views");
    for (const auto& [key, view] : managed_) {
      auto removed =
          tx_.Exec(sql_.removeViewMetadata, {view.schema, view.name, std::string(kStyleOwner)});
      if (!removed)
        return Wrapf("could not remove obsolete QGIS metadata for " + key + ": ", removed.error());
      if (auto r = ExecIfAny(sql_.beforeDrop); !r)
        return Wrapf("could not remove view " + key + ": ", r.error());
      auto dropped = tx_.Exec(sql_.dropView(key));
      if (dropped) dropped = ExecIfAny(sql_.unmarkView, {view.schema, view.name});
      if (!dropped) {
        // A failure that took the transaction with it ends the refresh: what came before it is
        // gone, and what follows would be committed alone.
        if (auto r = ExecIfAny(sql_.afterFailedDrop); !r) {
          return Wrapf("could not remove view " + key +
                           ", and the layer refresh transaction did not survive it: ",
                       dropped.error());
        }
        Log().Warn("could not remove view " + key + ". " + dropped.error().message());
        ++outcome_.notRemoved;
        continue;
      }
      if (auto r = ExecIfAny(sql_.afterDrop); !r)
        return Wrapf("could not remove view " + key + ": ", r.error());
      Log().Debug("Removed: " + key);
    }
    return {};
  }

  db::Transaction& tx_;
  const db::LayerSql& sql_;
  int64_t epsg_;
  // Keyed by qualified name; what is left after the layers and the search view is obsolete.
  std::map<std::string, ManagedView> managed_;
  // Qualified names of the managed views the catalogue listed before the refresh.
  std::set<std::string> registered_;
  struct CatalogueEntry {
    std::string schema, view, geometryType;
  };
  std::vector<CatalogueEntry> catalogue_;  // written last, by WriteCatalogue
  RefreshOutcome outcome_;
  std::map<ConditionKey, std::vector<std::string>> conditions_;
  ConditionScale scale_;
};

}  // namespace

Result<RefreshOutcome> RefreshQGISLayers(db::Database& db, int64_t epsg, const db::LayerSql& sql) {
  Log().Debug("Refreshing SQL views", {{"schema", std::string(kLayerSchema)}});
  auto tx = db.Begin(db::DeadlineIn(kRefreshBudget));
  if (!tx) return Wrapf("could not start transaction: ", tx.error());
  Refresh refresh(**tx, sql, epsg);
  if (auto st = refresh.Run(); !st) {
    (void)(*tx)->Rollback();
    return std::unexpected(st.error());
  }
  if (auto st = (*tx)->Commit(); !st) {
    if (st.error().Is(db::CommitOutcomeUnknown()))
      return Wrapf("whether the QGIS layers were stored is unknown: ", st.error());
    return Wrapf("could not commit QGIS layers: ", st.error());
  }
  return refresh.Outcome();
}

}  // namespace korvel::layers

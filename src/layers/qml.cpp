// The QML style document of a layer: its fixed and custom fields for QGIS, written in the exact
// layout QGIS projects of our users already hold.

#include <algorithm>
#include <map>
#include <set>

#include "core/strings.hpp"
#include "layers/layers.hpp"
#include "layers/xml.hpp"
#include "records/labels.hpp"

namespace korvel::layers {
namespace {

// A fixed field of the layer views. tableOrder must equal the entry's position in kFields, because
// buildQGISQML passes it as the form index while AddField numbers fields by the order they are
// appended. A uiOrder of -1 hides the field's table column and keeps it off the form.
struct qgisField {
  const char* name;
  int tableOrder;
  int uiOrder;  // -1 when hidden
};

// The columns of every layer view, in table order, with their place on the form.
constexpr qgisField kFields[] = {
    {"fid", 0, -1},
    {"component_record_id", 1, 0},
    {"asset_record_id", 2, 1},
    {"component_config_id", 3, -1},
    {"component_description", 4, 4},
    {"asset_class", 5, 5},
    {"asset_type", 6, 6},
    {"asset_subtype", 7, 7},
    {"asset_group", 8, 8},
    {"component_group", 9, 9},
    {"component_custom_data", 10, -1},
    {"shape_record_id", 11, 2},
    {"published_at", 12, -1},
    {"asset_description", 13, 3},
    {"asset_custom_data", 14, -1},
    {"shape_type", 15, -1},
    {"component_status_code", 16, 10},
    {"condition_label", 17, 11},
    {"condition_raw", 18, 12},
    {"condition_function_id", 19, -1},
    {"condition_factors", 20, -1},
    {"condition_information", 21, -1},
    {"condition_modified_at", 22, 13},
    {"condition_modified_by", 23, -1},
    {"treatment_uid", 24, -1},
    {"treatment_label", 25, 14},
    {"treatment_description", 26, 15},
    {"treatment_cost_units", 27, 16},
    {"treatment_unit_of_measure", 28, 17},
    {"treatment_unit_rate", 29, 18},
    {"treatment_cost_method", 30, -1},
    {"treatment_cost_label", 31, 19},
    {"treatment_default_life", 32, 20},
    {"next_treatment_description", 33, 21},
    {"next_treatment_reason", 34, 22},
    {"next_treatment_fixed_price", 35, -1},
    {"next_treatment_cost_units_override", 36, -1},
    {"next_treatment_cost_unit_factor", 37, -1},
    {"next_treatment_expected_date", 38, 23},
    {"next_treatment_type", 39, -1},
    {"next_treatment_uid", 40, -1},
    {"next_treatment_label", 41, -1},
    {"next_treatment_unit_of_measure", 42, -1},
    {"next_treatment_unit_rate", 43, -1},
    {"next_treatment_cost_units", 44, -1},
    {"next_treatment_type_label", 45, 24},
    {"next_treatment_cost_units_label", 46, 25},
    {"next_treatment_cost_label", 47, 26},
    {"asset_config_id", 48, -1},
};

// "component_record_id" -> "Component Record ID".
std::string Alias(std::string_view name) {
  std::string alias;
  size_t start = 0;
  // The loop runs while start <= size, so the piece after the last underscore is handled once, and
  // an empty name or a trailing underscore yields one empty piece.
  while (start <= name.size()) {
    // The min turns "no more underscores" (npos) into the end of the name. For
    // "component_record_id", the pieces are "component", "record" and "id", giving "Component
    // Record ID".
    const size_t end = std::min(name.find('_', start), name.size());
    std::string piece(name.substr(start, end - start));
    // Only a piece that is exactly lowercase "id" becomes "ID". Any other piece has only its first
    // character upper-cased, and only if it is an ASCII lowercase letter.
    if (piece == "id") {
      piece = "ID";
    } else if (!piece.empty() && piece[0] >= 'a' && piece[0] <= 'z') {
      piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
    }
    // The start > 0 test adds a separator even after an empty first piece, so each underscore
    // becomes one space: "_x" becomes " X".
    if (!alias.empty() || start > 0) alias += ' ';
    alias += piece;
    start = end + 1;
  }
  return alias;
}

// A QGIS string literal: backslashes doubled, apostrophes escaped, in apostrophes.
std::string QuoteQGIS(std::string_view text) {
  // An example: O'Brien becomes 'O\'Brien'. AddCustomField uses this to put a label into a QGIS
  // expression.
  std::string out = "'";
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Gathers the sections of the QML document. Each AddField appends to four sections in step, so the
// i-th child of each refers to the same field. Root moves the sections out, so it is called once,
// after every Add.
class Document {
 public:
  void AddField(const std::string& name, const std::string& alias, bool hidden) {
    // This is the number of fields already added, which is the new field's position in the table.
    // For the fixed fields it equals their tableOrder.
    const size_t index = fieldConfiguration_.children.size();
    fieldConfiguration_.children.push_back({"field",
                                            {{"name", name}, {"configurationFlags", "NoFlag"}},
                                            {{"editWidget", {{"type", "TextEdit"}}, {}, ""}},
                                            ""});
    aliases_.children.push_back(
        {"alias", {{"field", name}, {"index", std::to_string(index)}, {"name", alias}}, {}, ""});
    // Every field is marked as not editable.
    editable_.children.push_back({"field", {{"name", name}, {"editable", "0"}}, {}, ""});
    columns_.children.push_back(
        {"column",
         {{"name", name}, {"type", "field"}, {"width", "-1"}, {"hidden", hidden ? "1" : "0"}},
         {},
         ""});
    // The names are recorded so that AddCustomField can avoid a name already in use.
    used_.insert(name);
  }

  // index must be the field's position as numbered by AddField, not its place on the form.
  void AddFormField(const std::string& name, size_t index) {
    form_.children.push_back(
        {"attributeEditorField",
         {{"name", name}, {"index", std::to_string(index)}, {"showLabel", "1"}},
         {},
         ""});
  }

  void AddCustomField(const customField& field) {
    // Any kind other than "component" is shown as "Asset", but the expression below uses the kind
    // as it is.
    const std::string kindWord = field.kind == "component" ? "Component" : "Asset";
    const std::string base = field.label + " [" + kindWord + "]";
    std::string name = base;
    // If "Depth [Asset]" is taken, the name tries "Depth [Asset] (1)", then "(2)", until it finds
    // a free one.
    for (int n = 1; used_.contains(name); ++n) name = base + " (" + std::to_string(n) + ")";
    // For kind "asset" and label "Depth", this gives
    // to_string(map_get(from_json("asset_custom_data"), 'Depth')), which reads the label's key
    // from the row's JSON column.
    const std::string expression = "to_string(map_get(from_json(\"" + field.kind +
                                   "_custom_data\"), " + QuoteQGIS(field.label) + "))";
    expressionFields_.children.push_back({"field",
                                          {{"name", name},
                                           {"expression", expression},
                                           {"type", "10"},
                                           {"typeName", "text"},
                                           {"subType", "0"},
                                           {"length", "-1"},
                                           {"precision", "0"},
                                           {"comment", ""}},
                                          {},
                                          ""});
    // The index is read before AddField appends the field. After the 49 fixed fields, the first
    // custom field gets index 49.
    const size_t index = fieldConfiguration_.children.size();
    AddField(name, name, false);
    AddFormField(name, index);
  }

  // The whole document; its parts move into it, so it is taken once.
  XmlElement Root() {
    // The actions column is appended here, so it comes after every field column, and it is hidden.
    columns_.children.push_back(
        {"column", {{"type", "actions"}, {"width", "-1"}, {"hidden", "1"}}, {}, ""});
    XmlElement tableConfig{
        "attributetableconfig",
        {{"actionWidgetStyle", "dropDown"}, {"sortExpression", "\"fid\""}, {"sortOrder", "0"}},
        {std::move(columns_)},
        ""};
    // The sections appear in a fixed order. The field sections come before the form and the
    // preview expression.
    XmlElement root{
        "qgis",
        {{"styleCategories", "LayerConfiguration|Fields|Forms|AttributeTable"},
         {"readOnly", "1"},
         {"version", "3.44.12-Solothurn"}},
        {std::move(fieldConfiguration_), std::move(aliases_), std::move(expressionFields_),
         std::move(editable_), std::move(tableConfig),
         XmlElement{"editorlayout", {}, {}, "tablayout"}, std::move(form_),
         XmlElement{"previewExpression", {}, {}, "COALESCE(\"component_description\", '<NULL>')"}},
        ""};
    return root;
  }

 private:
  XmlElement fieldConfiguration_{"fieldConfiguration", {}, {}, ""};
  XmlElement aliases_{"aliases", {}, {}, ""};
  XmlElement expressionFields_{"expressionfields", {}, {}, ""};
  XmlElement editable_{"editable", {}, {}, ""};
  XmlElement columns_{"columns", {}, {}, ""};
  XmlElement form_{"attributeEditorForm", {}, {}, ""};
  std::set<std::string> used_;
};

// Sorts the caller's configs in place, then collects one custom field per distinct (kind, label)
// pair. The first pair met in sorted order is kept. Configurations with no form, or an empty form,
// add nothing.
Result<std::vector<customField>> CollectCustomFields(std::vector<qgisConfig>& configs) {
  sortByClassification(configs);
  std::vector<customField> fields;
  std::set<std::pair<std::string, std::string>> seen;
  for (const qgisConfig& config : configs) {
    if (!config.form || config.form->empty()) continue;
    // The labels come from the same decoding of the form as its attribute list, so a form
    // that yields labels is a valid form.
    auto labels = records::BuildUniqueFormLabels(*config.form);
    // The first form that cannot be decoded fails the whole build, with the configuration's id in
    // front of the error.
    if (!labels) return Wrapf("configuration " + Quote(config.id) + ": ", labels.error());
    for (const std::string& uid : labels->fieldUIDs) {
      const auto label = labels->labels.find(uid);
      // A field uid with no label gets an empty label. All such fields of one kind collapse into a
      // single entry.
      customField field{config.kind, label != labels->labels.end() ? label->second : ""};
      if (seen.emplace(field.kind, field.label).second) fields.push_back(std::move(field));
    }
  }
  return fields;
}

}  // namespace

// The list is built once and reused. It has the same length as kFields: asset_config_id is
// dropped, and "shape" is inserted right after asset_custom_data.
const std::vector<std::string>& SourceViewColumns() {
  // The field table without asset_config_id, with the geometry where the source views have it.
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> names;
    for (const qgisField& f : kFields) {
      if (std::string_view(f.name) == "asset_config_id") continue;
      names.emplace_back(f.name);
      if (std::string_view(f.name) == "asset_custom_data") names.emplace_back("shape");
    }
    return names;
  }();
  return columns;
}

Result<QGISStyle> buildQGISQML(std::vector<qgisConfig> configs) {
  // configs is this function's own copy, so the sorting inside CollectCustomFields does not reach
  // the caller.
  auto custom = CollectCustomFields(configs);
  if (!custom) return std::unexpected(custom.error());

  Document doc;
  // The fixed fields are added in kFields order, so each one's index matches its tableOrder.
  for (const qgisField& f : kFields) doc.AddField(f.name, Alias(f.name), f.uiOrder < 0);
  std::vector<const qgisField*> form;
  for (const qgisField& f : kFields) {
    if (f.uiOrder >= 0) form.push_back(&f);
  }
  // The form lists the visible fields by uiOrder, from 0 to 26, but each one keeps its table
  // index.
  std::sort(form.begin(), form.end(),
            [](const qgisField* a, const qgisField* b) { return a->uiOrder < b->uiOrder; });
  for (const qgisField* f : form) doc.AddFormField(f->name, static_cast<size_t>(f->tableOrder));
  // Custom fields come after the fixed ones, both in the table and at the end of the form.
  for (const customField& field : *custom) doc.AddCustomField(field);
  XmlElement root = doc.Root();
  // The XML is written before root is moved into the result.
  std::string qml = WriteXml(root);
  return QGISStyle{std::move(qml), std::move(*custom), std::move(root)};
}

}  // namespace korvel::layers

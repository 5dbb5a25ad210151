#include "records/config_records.hpp"

#include <optional>

#include "core/json_document.hpp"
#include "core/json_read.hpp"
#include "core/json_scan.hpp"

namespace korvel::records {
namespace {

using json::Field;
using json::FieldType;
using json::Schema;

constexpr bool kOmit = true;

// Each schema is built on first use, after the schemas it nests.
const Schema& Formula() {
  static const Schema s{
      "formula",
      {{"id", FieldType::Text}, {"name", FieldType::Text}, {"expression", FieldType::Text}}};
  return s;
}

const Schema& LayoutElement() {
  static const Schema s{"layout element", {{"type", FieldType::Text}, {"id", FieldType::Text}}};
  return s;
}

const Schema& LayoutGroup() {
  static const Schema s{"layout group",
                        {{"type", FieldType::Text},
                         {"label", FieldType::Text},
                         {"id", FieldType::Text},
                         {"elements", FieldType::List, &LayoutElement()}}};
  return s;
}

const Schema& ComponentLevel() {
  static const Schema s{"component level",
                        {{"component_classification_id", FieldType::Text},
                         {"component_group", FieldType::Text},
                         {"in_use", FieldType::Bool}}};
  return s;
}

const Schema& Implementation() {
  static const Schema s{"implementation",
                        {{"asset_classification_id", FieldType::Text},
                         {"asset_class", FieldType::Text},
                         {"asset_type", FieldType::Text},
                         {"asset_subtype", FieldType::Text},
                         {"asset_group", FieldType::Text},
                         {"in_use", FieldType::Bool},
                         {"component_groups", FieldType::List, &ComponentLevel()}}};
  return s;
}

const Schema& Option() {
  static const Schema s{
      "option",
      {{"value", FieldType::Text}, {"label", FieldType::Text}, {"active", FieldType::Bool}}};
  return s;
}

const Schema& AttributeDef() {
  static const Schema s{"attribute definition",
                        {{"field_uid", FieldType::Text},
                         {"label", FieldType::Text},
                         {"help", FieldType::OptText},
                         {"data_type", FieldType::Text},
                         {"units", FieldType::OptText},
                         {"control", FieldType::OptText},
                         {"default_value", FieldType::OptText},
                         {"required", FieldType::Bool},
                         {"options", FieldType::List, &Option()},
                         {"option_template_id", FieldType::OptText, nullptr, kOmit},
                         {"formula_reference", FieldType::Bool}}};
  return s;
}

// The modification stamp placed beside a record's own keys.
void AddModFields(Schema& s) {
  s.fields.push_back({"edited_on", FieldType::Time});
  s.fields.push_back({"edited_by", FieldType::Text});
}

const Schema& Form() {
  static const Schema s = [] {
    Schema f{"attribute form",
             {{"id", FieldType::Text},
              {"type", FieldType::Text},
              {"form_name", FieldType::Text},
              {"layout", FieldType::List, &LayoutGroup()},
              {"attributes", FieldType::List, &AttributeDef()},
              {"implementations", FieldType::List, &Implementation(), kOmit},
              {"formulas", FieldType::Map, &Formula()},
              {"deactivated", FieldType::Bool},
              {"in_use", FieldType::Bool},
              {"protected", FieldType::Bool}}};
    AddModFields(f);
    return f;
  }();
  return s;
}

const Schema& Register() {
  static const Schema s = [] {
    Schema r{"auxiliary data register",
             {{"id", FieldType::Text},
              {"label", FieldType::Text},
              {"form", FieldType::Record, &Form()},
              {"tag_id", FieldType::OptInt},
              {"tag_label", FieldType::OptText},
              {"location_rule", FieldType::OptText, nullptr, kOmit},
              {"is_pinned", FieldType::Bool},
              {"implementations", FieldType::List, &Implementation(), kOmit},
              {"deactivated", FieldType::Bool},
              {"in_use", FieldType::Bool},
              {"protected", FieldType::Bool}}};
    AddModFields(r);
    return r;
  }();
  return s;
}

const Schema& FactorOption() {
  static const Schema s{
      "factor option",
      {{"id", FieldType::Text}, {"label", FieldType::Text}, {"score", FieldType::Int}}};
  return s;
}

const Schema& Factor() {
  static const Schema s{"factor",
                        {{"id", FieldType::OptText},
                         {"factor", FieldType::Text},
                         {"weight", FieldType::Int},
                         {"factor_options", FieldType::List, &FactorOption()}}};
  return s;
}

const Schema& InformationOption() {
  static const Schema s{"information option",
                        {{"id", FieldType::Text}, {"label", FieldType::Text}}};
  return s;
}

const Schema& InformationElement() {
  static const Schema s{"information element",
                        {{"id", FieldType::OptText},
                         {"information_name", FieldType::Text},
                         {"required", FieldType::Bool},
                         {"answer_options", FieldType::List, &InformationOption()}}};
  return s;
}

const Schema& ModFieldsRecord() {
  static const Schema s = [] {
    Schema m{"modification stamp", {}};
    AddModFields(m);
    return m;
  }();
  return s;
}

const Schema& ConditionFunction() {
  static const Schema s{"condition function",
                        {{"function_name", FieldType::Text},
                         {"id", FieldType::Text},
                         {"function_version_id", FieldType::Int},
                         {"condition_form", FieldType::Record, &Form()},
                         {"description", FieldType::Text},
                         {"factor_weights", FieldType::List, &Factor()},
                         {"ancillary_information", FieldType::List, &InformationElement()},
                         {"deactivated", FieldType::Bool},
                         {"in_use", FieldType::Bool},
                         {"protected", FieldType::Bool},
                         {"implementations", FieldType::List, &Implementation(), kOmit},
                         // Unlike the other records, the stamp is nested under its own key.
                         {"ModFields", FieldType::Record, &ModFieldsRecord()}}};
  return s;
}

const Schema& Treatment() {
  static const Schema s = [] {
    Schema t{"treatment",
             {{"id", FieldType::Text},
              {"treatment", FieldType::Text},
              {"treatment_description", FieldType::Text},
              {"cost_method_id", FieldType::Text},
              {"cost_method_label", FieldType::Text},
              {"cost_rate", FieldType::Number},
              {"unit_of_measure", FieldType::Text},
              {"default_treatment_life", FieldType::Int},
              {"deactivated", FieldType::Bool},
              {"in_use", FieldType::Bool},
              {"protected", FieldType::Bool},
              {"implementations", FieldType::List, &Implementation(), kOmit}}};
    AddModFields(t);
    return t;
  }();
  return s;
}

const Schema& PlanStep() {
  static const Schema s{"treatment plan step",
                        {{"treatment_id", FieldType::Text},
                         {"treatment", FieldType::Text},
                         {"treatment_description", FieldType::Text},
                         {"treatment_sequence", FieldType::Int},
                         {"treatment_life", FieldType::Int}}};
  return s;
}

const Schema& TreatmentPlan() {
  static const Schema s = [] {
    Schema t{"treatment plan",
             {{"id", FieldType::Text},
              {"treatment_plan_name", FieldType::Text},
              {"treatment_plan_content", FieldType::List, &PlanStep()},
              {"deactivated", FieldType::Bool},
              {"in_use", FieldType::Bool},
              {"protected", FieldType::Bool},
              {"implementations", FieldType::List, &Implementation(), kOmit}}};
    AddModFields(t);
    return t;
  }();
  return s;
}

// The leading classification fields shared by asset and component configurations.
std::vector<Field> ClassificationFields() {
  return {{"config_id", FieldType::Text},
          {"kind", FieldType::Text},
          {"id", FieldType::Text},
          {"path", FieldType::Text},
          {"asset_class", FieldType::Text},
          {"asset_type", FieldType::Text},
          {"asset_subtype", FieldType::Text},
          {"asset_group", FieldType::Text}};
}

const Schema& Component() {
  static const Schema s = [] {
    Schema c{"component configuration", ClassificationFields()};
    const std::vector<Field> rest = {
        {"component_group", FieldType::OptText},
        {"asset_prefix", FieldType::Text},
        {"component_prefix", FieldType::OptText},
        {"depreciable", FieldType::OptBool},
        {"valuable", FieldType::OptBool},
        {"conditioned", FieldType::OptBool},
        {"area_fields", FieldType::TextList},
        {"length_fields", FieldType::TextList},
        {"automatic_id", FieldType::OptBool},
        {"cost_units_calculated", FieldType::OptBool},
        {"cost_units_formula", FieldType::OptText},
        {"auxiliary_data_registers", FieldType::List, &Register()},
        {"attribute_form", FieldType::Record, &Form()},
        {"condition_function", FieldType::Record, &ConditionFunction()},
        {"intervention_treatments", FieldType::List, &Treatment()},
        {"treatment_plans", FieldType::List, &TreatmentPlan()},
        {"auxiliary_data_register_ids", FieldType::TextList},
        {"attribute_form_id", FieldType::Text},
        {"condition_function_id", FieldType::Text},
        {"intervention_treatment_ids", FieldType::TextList},
        {"defect_type_ids", FieldType::TextList},
        {"treatment_plan_ids", FieldType::TextList},
        {"deactivated", FieldType::Bool},
        {"in_use", FieldType::Bool},
        {"protected", FieldType::Bool},
        {"associated_ids", FieldType::TextList, nullptr, kOmit},
        {"classification_uid", FieldType::Text},
        {"classification_label", FieldType::Text},
        {"attributes", FieldType::List, &AttributeDef()},
        {"attribute_forms_v2", FieldType::List, &Form()},
        {"condition_functions", FieldType::List, &ConditionFunction()},
    };
    c.fields.insert(c.fields.end(), rest.begin(), rest.end());
    return c;
  }();
  return s;
}

const Schema& Asset() {
  static const Schema s = [] {
    Schema a{"asset configuration", ClassificationFields()};
    const std::vector<Field> rest = {
        {"asset_prefix", FieldType::Text},
        {"automatic_id", FieldType::OptBool},
        {"auxiliary_data_registers", FieldType::List, &Register()},
        {"attribute_form", FieldType::Record, &Form()},
        {"auxiliary_data_register_ids", FieldType::TextList},
        {"attribute_form_id", FieldType::Text},
        {"defect_type_ids", FieldType::TextList},
        {"associated_ids", FieldType::TextList, nullptr, kOmit},
        {"deactivated", FieldType::Bool},
        {"in_use", FieldType::Bool},
        {"protected", FieldType::Bool},
        {"classification_uid", FieldType::Text},
        {"classification_label", FieldType::Text},
        {"attributes", FieldType::List, &AttributeDef()},
        {"attribute_forms_v2", FieldType::List, &Form()},
        {"map_color", FieldType::Text},
        {"components", FieldType::List, &Component()},
    };
    a.fields.insert(a.fields.end(), rest.begin(), rest.end());
    AddModFields(a);
    return a;
  }();
  return s;
}

// A text member of a record already checked against its schema.
std::string TextMember(const json::Document& doc, json::Document::Id record, std::string_view key) {
  const auto member = doc.FindMember(record, key);
  if (!member || doc.Get(*member).kind != json::Kind::String) return "";
  return json::DecodeString(doc.Get(*member).text).value_or("");
}

// One classification from its record; a record that does not fit the schema gives the error
// of the normal form as it stands (the caller words it).
Result<syncPullClassification> Build(const json::Document& doc, json::Document::Id record,
                                     const Schema& schema, std::string kind,
                                     std::string parentConfigID) {
  syncPullClassification c;
  c.sourceConfigID = TextMember(doc, record, "config_id");
  c.classificationID = TextMember(doc, record, "id");
  c.configID = (kind == "component" ? "classification/" : "asset/") + c.sourceConfigID;
  c.kind = std::move(kind);
  c.parentConfigID = std::move(parentConfigID);
  if (auto st = json::Normalize(doc, record, schema, c.recordJSON, &c.recordJSONFields); !st) {
    return std::unexpected(st.error());
  }
  return c;
}

}  // namespace

const json::Schema& AssetConfigSchema() {
  return Asset();
}
const json::Schema& ComponentConfigSchema() {
  return Component();
}
const json::Schema& AttributeFormSchema() {
  return Form();
}

std::string_view syncPullClassification::Field(std::string_view key) const {
  for (const json::FieldSpan& span : recordJSONFields) {
    if (span.key == key) return std::string_view(recordJSON).substr(span.offset, span.length);
  }
  return {};
}

Result<std::vector<syncPullClassification>> parseSyncClassifications(std::string_view body) {
  auto fail = [](const Error& e) { return Wrapf("could not parse sync config response: ", e); };
  auto doc = json::Document::Parse(body);
  if (!doc) return fail(doc.error());
  const json::Document::Id root = doc->Root();
  std::vector<syncPullClassification> out;
  if (doc->Get(root).kind == json::Kind::Null) return out;
  if (doc->Get(root).kind != json::Kind::Array) {
    return fail(Error("expected an array of configurations, found " +
                      std::string(json::KindName(doc->Get(root).kind))));
  }
  // One pass: an asset's normal form covers its components too, so a type error anywhere in
  // the list fails the asset record it lies in, and the list with it.
  size_t index = 0;
  for (auto record = doc->FirstChild(root); record != json::Document::kNone;
       record = doc->NextSibling(record), ++index) {
    auto asset = Build(*doc, record, Asset(), "asset", "");
    if (!asset) return fail(Error("[" + std::to_string(index) + "]." + asset.error().message()));
    const std::string parent = asset->configID;
    out.push_back(std::move(*asset));
    const auto components = doc->FindMember(record, "components");
    if (!components || doc->Get(*components).kind != json::Kind::Array) continue;
    for (auto component = doc->FirstChild(*components); component != json::Document::kNone;
         component = doc->NextSibling(component)) {
      auto c = Build(*doc, component, Component(), "component", parent);
      if (!c)
        return fail(
            Error::Wrap("could not parse component sync configuration fields: ", c.error()));
      out.push_back(std::move(*c));
    }
  }
  return out;
}

}  // namespace korvel::records

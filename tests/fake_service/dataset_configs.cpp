#include "fake_service/dataset_configs.hpp"

#include <set>

#include "core/json_write.hpp"

namespace korvel::testing::dataset {
namespace {

using K = AttributeKind;

// Two attributes labelled Size and one labelled "Size (1)": the second Size becomes "Size (2)";
// an empty label becomes "_" plus the field_uid. Shared by two asset configurations.
const Form kPipeForm{
    "form-pipe",
    "Pipe",
    {{"p-diameter", "Diameter (mm)", K::Number, {}},
     {"p-material",
      "Material",
      K::Choice,
      {{"CI", "Cast iron"},
       {"PVC", "PVC <plastic>"},
       {"AC", "Asbestos & cement"},
       {"DI", "Ductile \"iron\""}}},
     {"p-size-a", "Size", K::Number, {}},
     {"p-size-b", "Size", K::Number, {}},
     {"p-size-c", "Size (1)", K::Number, {}},
     {"p-installed", "", K::Year, {}},
     {"p-rating", "Rating", K::Choice, {{"1", "Poor"}, {"2", "Fair"}, {"3", "Good"}}}}};

// "Status" has an empty option list, so every value it holds is unknown to the form.
const Form kValveForm{
    "form-valve",
    "Valve",
    {{"v-type",
      "Valve type",
      K::Choice,
      {{"GATE", "Gate"}, {"BUTTERFLY", "Butterfly"}, {"SLUICE", "Sluice; 'legacy'"}}},
     {"v-turns", "Turns to close", K::Number, {}},
     {"v-status", "Status", K::Choice, {}},
     {"v-notes", "Notes", K::Text, {}}}};

const Form kRoadForm{
    "form-road",
    "Road",
    {{"r-surface",
      "Surface",
      K::Choice,
      {{"AC", "Asphalt"}, {"SPRAY", "Spray seal"}, {"CONC", "Concrete"}}},
     {"r-width", "Width (m)", K::Number, {}},
     {"r-name", "Name", K::Text, {}},
     {"r-name-local", "Name", K::Text, {}},
     {"r-lanes", "Lanes", K::Choice, {{"1", "One"}, {"2", "Two"}, {"4", "Four"}}}}};

const Form kSignForm{"form-sign",
                     "Sign",
                     {{"s-code", "Sign code", K::Text, {}},
                      {"s-face",
                       "Face",
                       K::Choice,
                       {{"R1-1", "Stop"}, {"R1-2", "Give way"}, {"R4-1", "Speed [km/h]"}}}}};

const Form kTreeForm{
    "form-tree",
    "Tree",
    {{"t-species",
      "Species",
      K::Choice,
      {{"EUC", "Eucalyptus \u00d7 hybrid"}, {"PLANE", "Plane tree"}, {"OAK", "Oak [English]"}}},
     {"t-height", "Height (m)", K::Number, {}},
     {"t-notes", "Notes", K::Text, {}},
     {"t-planted", "Planted", K::Year, {}}}};

const Form kFurnitureForm{"form-furniture",
                          "Furniture",
                          {{"f-material",
                            "Material",
                            K::Choice,
                            {{"TIMBER", "Timber"}, {"RECYCLED", "Recycled plastic"}}},
                           {"f-seats", "Seats", K::Number, {}}}};

// Shared by most component configurations; "Install year" twice.
const Form kComponentForm{"form-component",
                          "Component",
                          {{"c-material",
                            "Material",
                            K::Choice,
                            {{"STEEL", "Steel"}, {"CONC", "Concrete"}, {"TIMBER", "Timber"}}},
                           {"c-year", "Install year", K::Year, {}},
                           {"c-year-est", "Install year", K::Year, {}},
                           {"c-notes", "Notes", K::Text, {}}}};

const Form* const kForms[] = {&kPipeForm, &kValveForm,     &kRoadForm,     &kSignForm,
                              &kTreeForm, &kFurnitureForm, &kComponentForm};

// The modification stamp every record of the list carries.
constexpr const char* kEditedOn = "2024-11-05T09:30:00.25+11:00";

void WriteForm(JSONWriter& w, const Form& form) {
  w.BeginObject()
      .Key("id")
      .String(form.id)
      .Key("type")
      .String("attributes")
      .Key("form_name")
      .String(form.name);
  w.Key("attributes").BeginArray();
  for (const Attribute& a : form.attributes) {
    w.BeginObject().Key("field_uid").String(a.uid).Key("label").String(a.label);
    w.Key("data_type")
        .String(a.kind == K::Text     ? "text"
                : a.kind == K::Choice ? "choice"
                                      : "number");
    w.Key("required").Bool(false).Key("options");
    if (a.kind == K::Choice) {
      w.BeginArray();
      for (const Option& o : a.options) {
        w.BeginObject()
            .Key("value")
            .String(o.value)
            .Key("label")
            .String(o.label)
            .Key("active")
            .Bool(true)
            .EndObject();
      }
      w.EndArray();
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("edited_on").String(kEditedOn).Key("edited_by").String("designer@example.com").EndObject();
}

// The classification levels and form common to both kinds of configuration.
void WriteClassification(JSONWriter& w, const AssetConfig& asset, std::string_view configId,
                         std::string_view id, std::string_view kind, std::string_view path,
                         const Form* form) {
  w.Key("config_id")
      .String(configId)
      .Key("kind")
      .String(kind)
      .Key("id")
      .String(id)
      .Key("path")
      .String(path);
  w.Key("asset_class").String(asset.assetClass).Key("asset_type").String(asset.assetType);
  w.Key("asset_subtype").String(asset.assetSubtype).Key("asset_group").String(asset.assetGroup);
  if (form != nullptr) {
    w.Key("attribute_form");
    WriteForm(w, *form);
    w.Key("attribute_form_id").String(form->id);
  }
}

}  // namespace

const std::vector<AssetConfig>& AssetConfigs() {
  static const std::vector<AssetConfig> configs = {
      {"water-pipe",
       "cls-water-pipe",
       "Water > Pipe",
       "Water",
       "Pipe",
       "Reticulation",
       "",
       &kPipeForm,
       {{"water-pipe-structure", "cls-water-pipe-structure", "Water > Pipe > Structure",
         "Structure", &kComponentForm, "Pipe barrel"},
        {"water-pipe-lining", "cls-water-pipe-lining", "Water > Pipe > Lining", "Lining",
         &kComponentForm, "Lining"}},
       "Water main"},
      {"water-valve",
       "cls-water-valve",
       "Water > Valve",
       "Water",
       "Valve",
       "",
       "",
       &kValveForm,
       {{"water-valve-body", "cls-water-valve-body", "Water > Valve > Body", "Body",
         &kComponentForm, "Valve body"}},
       "Valve"},
      {"road-pavement",
       "cls-road-pavement",
       "Roads > Pavement > Sealed",
       "Roads",
       "Pavement",
       "Sealed",
       "Local",
       &kRoadForm,
       {{"road-pavement-surface", "cls-road-pavement-surface", "Roads > Pavement > Surface",
         "Surface", &kComponentForm, "Wearing course"},
        {"road-pavement-base", "cls-road-pavement-base", "Roads > Pavement > Base", "Base",
         &kComponentForm, "Base course"},
        {"road-pavement-kerb", "cls-road-pavement-kerb", "Roads > Pavement > Kerb", "",
         &kComponentForm, "Kerb"}},
       "Road segment"},
      // No components; a subtype with quotes, brackets, a semicolon and non-ASCII letters.
      {"road-sign",
       "cls-road-sign",
       "Roads > Sign",
       "Roads",
       "Sign",
       "Regulatory 'R1'; [speed] \u2014 \u00fc",
       "",
       &kSignForm,
       {},
       "Sign"},
      {"park-tree",
       "cls-park-tree",
       "Parks > Tree",
       "Parks",
       "Tree",
       "",
       "",
       &kTreeForm,
       {{"park-tree-canopy", "cls-park-tree-canopy", "Parks > Tree > Canopy", "Canopy",
         &kComponentForm, "Canopy"}},
       "Tree"},
      // Its component configuration carries the asset's own config_id.
      {"park-bench",
       "cls-park-bench",
       "Parks > Furniture > Bench",
       "Parks",
       "Furniture",
       "Bench",
       "",
       &kFurnitureForm,
       {{"park-bench", "cls-park-bench-seat", "Parks > Furniture > Bench > Seat", "Seat",
         &kFurnitureForm, "Seat"}},
       "Bench"},
      {"drain-pipe",
       "cls-drain-pipe",
       "Drainage > Pipe",
       "Drainage",
       "Pipe",
       "Stormwater",
       "",
       &kPipeForm,
       {{"drain-pipe-structure", "cls-drain-pipe-structure", "Drainage > Pipe > Structure",
         "Structure", &kComponentForm, "Culvert barrel"}},
       "Stormwater pipe"},
      // Neither the asset nor its component configuration has a form.
      {"building-hall",
       "cls-building-hall",
       "Buildings > Hall",
       "Buildings",
       "Hall",
       "",
       "",
       nullptr,
       {{"building-hall-roof", "cls-building-hall-roof", "Buildings > Hall > Roof", "Roof", nullptr,
         "Roof"}},
       "Hall"},
  };
  return configs;
}

const std::vector<Attribute>& LooseAttributes() {
  static const std::vector<Attribute> attributes = {{"h-floor-area", "", K::Number, {}},
                                                    {"h-storeys", "", K::Number, {}},
                                                    {"h-name", "", K::Text, {}}};
  return attributes;
}

std::string AssetConfigKey(const AssetConfig& config) {
  return "asset/" + std::string(config.configId);
}
std::string ComponentConfigKey(const ComponentConfig& config) {
  return "classification/" + std::string(config.configId);
}

std::string ConfigListBody() {
  JSONWriter w;
  w.BeginArray();
  for (const AssetConfig& a : AssetConfigs()) {
    w.BeginObject();
    WriteClassification(w, a, a.configId, a.id, "asset", a.path, a.form);
    w.Key("asset_prefix").String("A").Key("automatic_id").Bool(true);
    w.Key("deactivated").Bool(false).Key("in_use").Bool(true).Key("protected").Bool(false);
    w.Key("components").BeginArray();
    for (const ComponentConfig& c : a.components) {
      w.BeginObject();
      WriteClassification(w, a, c.configId, c.id, "component", c.path, c.form);
      w.Key("component_group");
      if (c.group.empty()) {
        w.Null();
      } else {
        w.String(c.group);
      }
      w.Key("component_prefix").String("C").Key("conditioned").Bool(true);
      w.EndObject();
    }
    w.EndArray();
    w.Key("edited_on").String(kEditedOn).Key("edited_by").String("designer@example.com");
    w.EndObject();
  }
  w.EndArray();
  return w.str();
}

int CollidingFormCount() {
  int count = 0;
  for (const Form* form : kForms) {
    std::set<std::string_view> labels;
    bool collides = false;
    for (const Attribute& a : form->attributes) {
      if (!a.label.empty() && !labels.insert(a.label).second) collides = true;
    }
    count += collides ? 1 : 0;
  }
  return count;
}

}  // namespace korvel::testing::dataset

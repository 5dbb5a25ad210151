#pragma once
// The configurations of the generated data sets: asset and component classifications with
// their attribute forms. Records are generated against these tables, so every record's
// configuration and attributes exist in the configuration list.

#include <string>
#include <string_view>
#include <vector>

namespace korvel::testing::dataset {

enum class AttributeKind { Number, Year, Text, Choice };

struct Option {
  std::string_view value;
  std::string_view label;
};

struct Attribute {
  std::string_view uid;
  std::string_view label;
  AttributeKind kind;
  // For a choice: its options. `optionsNull` sends "options": null (never mapped); an empty
  // list sends [] (every value is unknown).
  std::vector<Option> options;
  bool optionsNull = false;
};

struct Form {
  std::string_view id;
  std::string_view name;
  std::vector<Attribute> attributes;
};

struct ComponentConfig {
  std::string_view configId;  // as the service sends it
  std::string_view id;
  std::string_view path;
  std::string_view group;  // empty: sent as null
  const Form* form;        // nullptr: no form sent
  std::string_view noun;   // for descriptions
};

struct AssetConfig {
  std::string_view configId;
  std::string_view id;
  std::string_view path;
  std::string_view assetClass, assetType, assetSubtype, assetGroup;
  const Form* form;
  std::vector<ComponentConfig> components;
  std::string_view noun;
};

const std::vector<AssetConfig>& AssetConfigs();

// Attributes that records of a configuration without a form still carry.
const std::vector<Attribute>& LooseAttributes();

// The record's config_id: the stored classification key ("asset/..." or "classification/...").
std::string AssetConfigKey(const AssetConfig& config);
std::string ComponentConfigKey(const ComponentConfig& config);

// The configuration list call's body.
std::string ConfigListBody();

// Forms in the list with colliding labels.
int CollidingFormCount();

}  // namespace korvel::testing::dataset

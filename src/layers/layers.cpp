#include "layers/layers.hpp"

#include <algorithm>
#include <iostream>
#include <map>

#include "core/crypto.hpp"
#include "core/json_write.hpp"
#include "core/strings.hpp"
#include "layers/slug.hpp"

namespace korvel::layers {
namespace {

constexpr const char* kHex = "0123456789abcdef";

// 1 + the longest geometry suffix: the "_" and "point" of a view name.
size_t NameSuffixReserve() {
  size_t longest = 0;
  for (const auto& kind : qgisGeometryKinds)
    longest = std::max(longest, std::string_view(kind.suffix).size());
  return longest + 1;
}

std::string BaseName(const classLabels& c) {
  std::string base;
  for (size_t i = 0; i < c.labels.size(); ++i) {
    std::string part = Slugify(c.labels[i].value_or(""));
    std::replace(part.begin(), part.end(), '-', '_');
    if (part.empty()) part = "none";
    if (i > 0) base += '_';
    base += part;
  }
  return base;
}

struct Candidate {
  std::string base;
  std::string hash;
  size_t hashLength = 0;
};

}  // namespace

Result<std::string> classLabels::Hash() const {
  std::string text = "[";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) text += ',';
    text += "{\"String\":";
    AppendJSONString(text, labels[i].value_or(""));
    text += labels[i] ? ",\"Valid\":true}" : ",\"Valid\":false}";
  }
  text += ']';
  const auto digest = Sha256(text);
  if (!digest) return Fail("could not encode QGIS layer identity: SHA-256 failed");
  std::string hex;
  for (const uint8_t byte : *digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

void sortByClassification(std::vector<qgisConfig>& configs) {
  std::stable_sort(configs.begin(), configs.end(),
                   [](const qgisConfig& a, const qgisConfig& b) { return a.id < b.id; });
}

Status assignQGISLayerNames(std::vector<qgisLayer>& layers, size_t maxLength) {
  const size_t limit = maxLength - NameSuffixReserve();
  std::vector<Candidate> candidates(layers.size());
  std::map<std::string, int> baseCount;
  for (size_t i = 0; i < layers.size(); ++i) {
    candidates[i].base = BaseName(layers[i].classification);
    ++baseCount[candidates[i].base];
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    Candidate& c = candidates[i];
    if (baseCount[c.base] > 1 || c.base.size() > limit) {
      auto hash = layers[i].classification.Hash();
      if (!hash) return std::unexpected(hash.error());
      c.hash = std::move(*hash);
      c.hashLength = 4;
    }
  }
  for (;;) {
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t i = 0; i < layers.size(); ++i) {
      const Candidate& c = candidates[i];
      layers[i].name = c.hashLength == 0 ? c.base
                                         : c.base.substr(0, limit - c.hashLength - 1) + "_" +
                                               c.hash.substr(0, c.hashLength);
      byName[layers[i].name].push_back(i);
    }
    bool collided = false;
    for (const auto& [name, members] : byName) {
      if (members.size() < 2) continue;
      collided = true;
      bool grew = false;
      for (size_t i : members) {
        Candidate& c = candidates[i];
        if (c.hashLength > 0 && c.hashLength < 16) {
          c.hashLength *= 2;
          grew = true;
        }
      }
      if (!grew) {
        return Fail("cannot generate unique QGIS layer name " + Quote(name) +
                    ": collision remains with a 16-character hash");
      }
    }
    if (!collided) return {};
    std::cout << "Naming collision detected, regenerating names with expanded hash lengths...\n";
    if (!std::cout.flush()) return Fail("could not write to standard output");
  }
}

Result<std::vector<qgisLayer>> BuildQGISLayers(std::vector<qgisConfig> configs,
                                               size_t maxViewNameLength) {
  sortByClassification(configs);
  std::map<classLabels, qgisLayer> layersByLabels;
  std::map<std::string, classLabels> assetLabels;
  for (qgisConfig& config : configs) {
    if (config.kind == "asset") {
      qgisLayer layer;
      layer.classification = config.classification;
      layer.filterConfigID = config.id;
      assetLabels[config.id] = config.classification;
      layer.configs.push_back(std::move(config));
      // A later asset configuration with the same labels replaces the earlier one.
      layersByLabels.insert_or_assign(layer.classification, std::move(layer));
    } else if (config.kind == "component") {
      const auto parent = assetLabels.find(config.parent);
      if (parent == assetLabels.end()) {
        return Fail("QGIS component configuration " + Quote(config.id) +
                    " has no asset configuration " + Quote(config.parent));
      }
      layersByLabels.at(parent->second).configs.push_back(std::move(config));
    }
  }
  std::vector<qgisLayer> layers;
  layers.reserve(layersByLabels.size());
  for (auto& [labels, layer] : layersByLabels) layers.push_back(std::move(layer));
  if (auto st = assignQGISLayerNames(layers, maxViewNameLength); !st)
    return std::unexpected(st.error());
  for (qgisLayer& layer : layers) {
    auto style = buildQGISQML(layer.configs);
    if (!style) return Wrapf("could not build QML for " + layer.name + ": ", style.error());
    layer.qml = std::move(style->qml);
    layer.document = std::move(style->document);
    layer.customFields = std::move(style->customFields);
  }
  return layers;
}

}  // namespace korvel::layers

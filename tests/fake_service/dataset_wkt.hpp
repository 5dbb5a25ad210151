#pragma once
// Well-known text of the generated shapes: every geometry kind in 2D, Z or ZM, keywords in either
// letter case and spacing, and bow-tie polygons that only MakeValid turns into valid geometry.

#include <string>

#include "fake_service/dataset_records.hpp"

namespace korvel::testing::dataset {

ShapeKind DrawShapeKind(Rng& rng);

// Appends the WKT of a shape of `kind`; its dimensions, spelling and coordinates come from `rng`.
void AppendWkt(std::string& out, Rng& rng, ShapeKind kind);

}  // namespace korvel::testing::dataset

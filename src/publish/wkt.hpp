#pragma once
// The dimension words of well-known text. The service writes "POINT Z (1 2 3)"; SQL Server
// reads a third ordinate as Z and a fourth as M by themselves and refuses the words, so they
// go, while a measure without elevation ("POINT M") cannot be told apart and is refused. One
// linear pass: a shape's text can run to megabytes, so nothing here may backtrack.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel::publish {

// Removes every dimension word that follows a geometry keyword (POINT, LINESTRING, POLYGON,
// MULTIPOINT, MULTILINESTRING, MULTIPOLYGON, GEOMETRYCOLLECTION; any letter case; a whole
// word, then blanks, then the whole word ZM, Z or M), keeping the keyword as received and
// everything else as it is. Fails when any of those words is M.
Result<std::string> RewriteWKTDimensions(std::string_view wkt);

}  // namespace korvel::publish

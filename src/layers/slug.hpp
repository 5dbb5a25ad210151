#pragma once
// The slug maker behind layer names. Its output must never change between releases, since the
// view names built from it are what users' QGIS projects point at.

#include <string>
#include <string_view>

namespace korvel::layers {

// English rules: trim; "&" -> "and", "@" -> "at"; quotes and apostrophes removed; figure and
// em/en dashes -> "-"; non-ASCII transliterated (or dropped); lower case; anything but letters,
// digits, "-" and "_" -> "-"; runs of "-" collapsed; "-" and "_" trimmed from both ends.
std::string Slugify(std::string_view text);

}  // namespace korvel::layers

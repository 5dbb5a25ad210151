#!/usr/bin/python3
"""Writes a C++ source holding the name and WKT 1 definition of every EPSG projected and
two-dimensional geographic CRS that PROJ's database knows, for a GeoPackage's
gpkg_spatial_ref_sys, and a second one with each system's area of use as a box in its own
coordinates, which a mirror's shapes are checked against on every backend.
Usage: epsg_definitions.py DEFINITIONS_OUTPUT AREAS_OUTPUT"""
import math
import os
import sys
import warnings

import pyproj
from pyproj.database import query_crs_info
from pyproj.exceptions import CRSError, ProjError

warnings.simplefilter("ignore")



def area_box(info, crs):
    """The area of use as (min x, min y, max x, max y) in the system's own coordinates, easting
    (or longitude) first, or None where it cannot be told."""
    area = info.area_of_use
    if area is None:
        return None
    west, south, east, north = area.west, area.south, area.east, area.north
    if info.type.name == "GEOGRAPHIC_2D_CRS":
        if west > east:  # across the antimeridian: any longitude
            west, east = -180.0, 180.0
        return (west, south, east, north)
    # The map projection alone (its own ellipsoid, no datum shift, a few hundred metres at
    # most): building a transformation from WGS 84 for each system would take minutes.
    try:
        proj = crs.to_proj4()
        if not proj:
            return None
        projection = pyproj.Transformer.from_pipeline(proj.replace("+type=crs", ""))
        box = projection.transform_bounds(west, south, east, north, densify_pts=21)
    except (CRSError, ProjError):
        return None
    if not all(math.isfinite(v) for v in box) or box[0] >= box[2] or box[1] >= box[3]:
        return None
    return box


rows = []
areas = []
for info in query_crs_info(auth_name="EPSG"):
    if info.type.name not in ("PROJECTED_CRS", "GEOGRAPHIC_2D_CRS"):
        continue
    try:
        crs = pyproj.CRS.from_epsg(int(info.code))
        wkt = crs.to_wkt("WKT1_GDAL")
    except CRSError:
        continue
    if not wkt:
        continue
    rows.append((int(info.code), info.name, wkt))
    box = area_box(info, crs)
    if box is not None:
        areas.append((int(info.code), info.name, box))
rows.sort()
areas.sort()


def literal(text):
    # No definition holds the delimiter; the check keeps it that way.
    assert ")korvel_srs\"" not in text
    # The sv suffix gives the length without counting it at compile time.
    return 'R"korvel_srs(' + text + ')korvel_srs"sv'


with open(sys.argv[1] + ".tmp", "w", encoding="utf-8") as out:
    out.write("// Generated at build time from PROJ's database by cmake/epsg_definitions.py.\n")
    out.write('#include "db/gpkg/srs.hpp"\n\nnamespace korvel::db::gpkg {\n')
    out.write("namespace {\nusing namespace std::string_view_literals;\n")
    out.write("constexpr SrsDefinition kDefinitions[] = {\n")
    for code, name, wkt in rows:
        out.write("    {%d, %s, %s},\n" % (code, literal(name), literal(wkt)))
    out.write("};\n}  // namespace\n\n")
    out.write("std::span<const SrsDefinition> EpsgDefinitions() { return kDefinitions; }\n\n")
    out.write("}  // namespace korvel::db::gpkg\n")

os.replace(sys.argv[1] + ".tmp", sys.argv[1])

with open(sys.argv[2] + ".tmp", "w", encoding="utf-8") as out:
    out.write("// Generated at build time from PROJ's database by cmake/epsg_definitions.py.\n")
    out.write('#include "db/epsg_area.hpp"\n\nnamespace korvel::db {\n')
    out.write("namespace {\nusing namespace std::string_view_literals;\n")
    out.write("constexpr EpsgArea kAreas[] = {\n")
    for code, name, box in areas:
        out.write("    {%d, %s, %.10g, %.10g, %.10g, %.10g},\n" % ((code, literal(name)) + tuple(box)))
    out.write("};\n}  // namespace\n\n")
    out.write("std::span<const EpsgArea> EpsgAreas() { return kAreas; }\n\n")
    out.write("}  // namespace korvel::db\n")
os.replace(sys.argv[2] + ".tmp", sys.argv[2])

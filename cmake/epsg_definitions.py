#!/usr/bin/python3
"""Writes a C++ source holding the name and WKT 1 definition of every EPSG projected and
two-dimensional geographic CRS that PROJ's database knows, for a GeoPackage's
gpkg_spatial_ref_sys. Usage: epsg_definitions.py OUTPUT"""
import sys
import warnings

import pyproj
from pyproj.database import query_crs_info

warnings.simplefilter("ignore")

rows = []
for info in query_crs_info(auth_name="EPSG"):
    if info.type.name not in ("PROJECTED_CRS", "GEOGRAPHIC_2D_CRS"):
        continue
    try:
        wkt = pyproj.CRS.from_epsg(int(info.code)).to_wkt("WKT1_GDAL")
    except pyproj.exceptions.CRSError:
        continue
    if not wkt:
        continue
    rows.append((int(info.code), info.name, wkt))
rows.sort()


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

import os
os.replace(sys.argv[1] + ".tmp", sys.argv[1])

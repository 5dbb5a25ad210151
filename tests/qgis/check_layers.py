"""Opens the layer views of a mirror in a real, headless QGIS, as a GIS officer adds them.

Usage: check_layers.py EXPECTED.json, with the database in PGHOST, PGPORT, PGDATABASE, PGUSER
and PGPASSWORD. EXPECTED.json lists the layers QGIS must find:
  {"schemas": ["kr", "pozi"],
   "layers": [{"schema", "table", "type", "srid", "count", "styled",
               "values": {"component_record_id": ..., field: text, ...}}]}
For a styled layer the stored default style must be applied on its own: a renderer, the aliases
of the QML and its expression fields, whose values are checked on the feature named by
"component_record_id". Prints one line per layer; exits with 1 and the reasons on any mismatch.
"""

import json
import os
import sys

from qgis.core import (
    QgsApplication,
    QgsDataSourceUri,
    QgsFeatureRequest,
    QgsFields,
    QgsProviderRegistry,
    QgsVectorLayer,
    QgsWkbTypes,
)

ALIASES = {
    "component_record_id": "Component Record ID",
    "asset_record_id": "Asset Record ID",
    "next_treatment_cost_units_label": "Next Treatment Cost Units Label",
}


def uri_for(schema, table):
    uri = QgsDataSourceUri()
    uri.setConnection(os.environ["PGHOST"], os.environ["PGPORT"], os.environ["PGDATABASE"],
                      os.environ["PGUSER"], os.environ["PGPASSWORD"], QgsDataSourceUri.SslDisable)
    if table is not None:
        uri.setDataSource(schema, table, "shape", "", "fid" if schema == "kr" else "display_text")
    return uri


def listed_tables(schemas):
    """The spatial tables QGIS's own PostgreSQL connection offers in the schemas."""
    metadata = QgsProviderRegistry.instance().providerMetadata("postgres")
    connection = metadata.createConnection(uri_for(None, None).uri(False), {})
    found = {}
    for schema in schemas:
        for table in connection.tables(schema):
            for column in table.geometryColumnTypes():
                found[(schema, table.tableName())] = (QgsWkbTypes.displayString(column.wkbType),
                                                      column.crs.postgisSrid())
    return found


def check_layer(expected, problems):
    name = expected["schema"] + "." + expected["table"]
    layer = QgsVectorLayer(uri_for(expected["schema"], expected["table"]).uri(False), expected["table"], "postgres")
    if not layer.isValid():
        problems.append(f"{name}: not valid: {layer.dataProvider().error().summary() if layer.dataProvider() else ''}")
        return
    seen = (QgsWkbTypes.displayString(layer.wkbType()), layer.crs().postgisSrid(), layer.featureCount())
    want = (expected["type"], expected["srid"], expected["count"])
    if seen != want:
        problems.append(f"{name}: type, SRID and features are {seen}, expected {want}")
    if layer.renderer() is None:
        problems.append(f"{name}: no renderer")
    if not expected["styled"]:
        print(f"{name}: {seen[0]} {seen[1]} {seen[2]} features")
        return

    fields = layer.fields()
    for field, alias in ALIASES.items():
        index = fields.indexOf(field)
        if index < 0 or layer.attributeAlias(index) != alias:
            problems.append(f"{name}: field {field} has alias {layer.attributeAlias(index)!r}, expected {alias!r}")
    values = dict(expected.get("values", {}))
    record = values.pop("component_record_id", None)
    for field in values:
        index = fields.indexOf(field)
        if index < 0 or fields.fieldOrigin(index) != QgsFields.OriginExpression:
            problems.append(f"{name}: no expression field {field!r} from the style")
    if record is not None:
        request = QgsFeatureRequest().setFilterExpression(f"\"component_record_id\" = '{record}'")
        features = list(layer.getFeatures(request))
        if len(features) != 1:
            problems.append(f"{name}: {len(features)} features for {record}")
        else:
            for field, value in values.items():
                if fields.indexOf(field) >= 0 and features[0][field] != value:
                    problems.append(f"{name}: {field} of {record} is {features[0][field]!r}, expected {value!r}")
    print(f"{name}: {seen[0]} {seen[1]} {seen[2]} features, styled with {len(fields)} fields")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        expected = json.load(f)
    QgsApplication.setPrefixPath("/usr", True)
    app = QgsApplication([], False)
    app.initQgis()
    problems = []
    try:
        listed = listed_tables(expected["schemas"])
        want = {(l["schema"], l["table"]): (l["type"], l["srid"]) for l in expected["layers"]}
        if listed != want:
            problems.append(f"QGIS lists {sorted(listed.items())}, expected {sorted(want.items())}")
        for layer in expected["layers"]:
            check_layer(layer, problems)
    finally:
        app.exitQgis()
    for problem in problems:
        print("FAIL " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

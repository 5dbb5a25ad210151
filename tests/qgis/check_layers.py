"""Opens the layer views of a mirror in a real, headless QGIS, as a GIS officer adds them.

Usage: check_layers.py EXPECTED.json, with the database in PGHOST, PGPORT, PGDATABASE, PGUSER
and PGPASSWORD, or a GeoPackage named by "gpkg" in EXPECTED.json (its layers "schema.table").
EXPECTED.json lists the layers QGIS must find (those in "schemas" all that it lists there):
  {"schemas": ["kr", "pozi"], "gpkg": optional path,
   "layers": [{"schema" (empty for a GeoPackage layer without one), "table", "type", "srid",
               "count", "styled", "plain" (a style of one symbol, without fields or aliases),
               "fields": {expression field: view column, ...},
               "renderer": {"type": "categorizedSymbol",
                            "categories": [[value, label, "#rrggbb"], ...]}
                        or {"type": "singleSymbol", "colour": "#rrggbb"}}],
   "geopackage": {"path", "layers": [the same, "table" being the GeoPackage layer]},
   "render": {"layers": [[schema, table], ...], "png": path}}
Every feature of every layer is read with its geometry and attributes, as QGIS reads them to
draw the layer and fill its attribute table. For a styled layer the stored default style must
be applied on its own: the renderer with its categories and colours, the same when the layer
is added a second time, the aliases of the QML and its expression fields; each field named in
"fields" must give, on every feature, the value of the view column named with it, and somewhere
a value. The exported GeoPackage's layers must open with their styles the same way. The
"render" layers are drawn to a PNG, which must show the colour of every category that has a few
features. Prints one line per layer; exits with 1 and the reasons on any mismatch.
"""

import json
import os
import sys

from qgis.core import (
    NULL,
    QgsApplication,
    QgsDataSourceUri,
    QgsFields,
    QgsMapRendererSequentialJob,
    QgsMapSettings,
    QgsProviderRegistry,
    QgsRectangle,
    QgsVectorLayer,
    QgsWkbTypes,
)
from qgis.PyQt.QtCore import QSize
from qgis.PyQt.QtGui import QColor, QImage

ALIASES = {
    "component_record_id": "Component Record ID",
    "asset_record_id": "Asset Record ID",
    "next_treatment_cost_units_label": "Next Treatment Cost Units Label",
}


GPKG = None  # the GeoPackage's path, when the layers are read from one


def layer_for(schema, table):
    """The layer as a user adds it: from the database, or from the GeoPackage file."""
    if GPKG is not None:
        return QgsVectorLayer(f"{GPKG}|layername={schema + '.' if schema else ''}{table}", table, "ogr")
    return postgres_layer(schema, table)


def uri_for(schema, table):
    uri = QgsDataSourceUri()
    uri.setConnection(os.environ["PGHOST"], os.environ["PGPORT"], os.environ["PGDATABASE"],
                      os.environ["PGUSER"], os.environ["PGPASSWORD"], QgsDataSourceUri.SslDisable)
    if table is not None:
        uri.setDataSource(schema, table, "shape", "", "fid" if schema == "kr" else "display_text")
    return uri


def listed_tables(schemas):
    """The spatial tables QGIS's own PostgreSQL connection offers in the schemas, or the spatial
    layers of the GeoPackage named schema.table."""
    if GPKG is not None:
        found = {}
        for sublayer in QgsProviderRegistry.instance().querySublayers(GPKG):
            schema, _, table = sublayer.name().partition(".")
            if schema in schemas and table and sublayer.wkbType() != QgsWkbTypes.NoGeometry:
                layer = layer_for(schema, table)
                found[(schema, table)] = (QgsWkbTypes.displayString(sublayer.wkbType()),
                                          layer.crs().postgisSrid())
        return found
    metadata = QgsProviderRegistry.instance().providerMetadata("postgres")
    connection = metadata.createConnection(uri_for(None, None).uri(False), {})
    found = {}
    for schema in schemas:
        for table in connection.tables(schema):
            for column in table.geometryColumnTypes():
                found[(schema, table.tableName())] = (QgsWkbTypes.displayString(column.wkbType),
                                                      column.crs.postgisSrid())
    return found


class Problems(list):
    """Mismatches, each printed as it is found: a crash inside QGIS still leaves them on record."""

    LIMIT = 50

    def append(self, problem):
        super().append(problem)
        if len(self) <= self.LIMIT:
            print("FAIL " + problem, flush=True)
        elif len(self) == self.LIMIT + 1:
            print("FAIL ... and more", flush=True)


def text(value):
    return None if value is None or value == NULL else str(value)


def same(got, want):
    """The style's field reads numbers through from_json, so 94.4 stands for the column's 94.40."""
    if got == want:
        return True
    try:
        return got is not None and want is not None and float(got) == float(want)
    except ValueError:
        return False


def read_features(layer, name, expected, problems):
    """Reads every feature; returns how many, and which expression fields gave a value."""
    fields = expected.get("fields", {})
    valued = set()
    count = 0
    for feature in layer.getFeatures():
        count += 1
        geometry = feature.geometry()
        if geometry.isNull() or QgsWkbTypes.displayString(geometry.wkbType()) != expected["type"]:
            problems.append(f"{name}: feature {feature.id()} has geometry {geometry.asWkt(0)[:60]!r}")
        for field, column in fields.items():
            if layer.fields().indexOf(field) < 0 or layer.fields().indexOf(column) < 0:
                continue
            got, want = text(feature[field]), text(feature[column])
            if not same(got, want):
                problems.append(f"{name}: {field} of feature {feature.id()} is {got!r}; {column} is {want!r}")
            if got is not None:
                valued.add(field)
    return count, valued


def symbology(layer):
    """The renderer as the expectations write it, with the colours QGIS draws."""
    renderer = layer.renderer()
    if renderer is None:
        return None
    if renderer.type() == "categorizedSymbol":
        return {"type": renderer.type(),
                "categories": [[str(c.value()), c.label(), c.symbol().color().name()] for c in renderer.categories()]}
    if renderer.type() == "singleSymbol":
        return {"type": renderer.type(), "colour": renderer.symbol().color().name()}
    return {"type": renderer.type()}


def check_style(layer, name, expected, problems, reopen):
    """The renderer, the same again when the layer is added a second time, and the aliases."""
    got = symbology(layer)
    if "renderer" in expected and got != expected["renderer"]:
        problems.append(f"{name}: renderer {got}, expected {expected['renderer']}")
    again = symbology(reopen())
    if again != got:
        problems.append(f"{name}: added again it draws with {again}, the first time with {got}")
    if expected.get("plain"):
        return  # one symbol and nothing else: no forms, no aliases
    fields = layer.fields()
    for field, alias in ALIASES.items():
        index = fields.indexOf(field)
        if index < 0 or layer.attributeAlias(index) != alias:
            problems.append(f"{name}: field {field} has alias {layer.attributeAlias(index)!r}, expected {alias!r}")


def postgres_layer(schema, table):
    return QgsVectorLayer(uri_for(schema, table).uri(False), table, "postgres")


def check_layer(expected, problems):
    name = expected["schema"] + "." + expected["table"]
    layer = layer_for(expected["schema"], expected["table"])
    if not layer.isValid():
        problems.append(f"{name}: not valid: {layer.dataProvider().error().summary() if layer.dataProvider() else ''}")
        return
    seen = (QgsWkbTypes.displayString(layer.wkbType()), layer.crs().postgisSrid(), layer.featureCount())
    want = (expected["type"], expected["srid"], expected["count"])
    if seen != want:
        problems.append(f"{name}: type, SRID and features are {seen}, expected {want}")
    if layer.renderer() is None:
        problems.append(f"{name}: no renderer")
    read, valued = read_features(layer, name, expected, problems)
    if read != expected["count"]:
        problems.append(f"{name}: {read} features read, expected {expected['count']}")
    if not expected["styled"]:
        print(f"{name}: {seen[0]} {seen[1]} {read} features", flush=True)
        return

    check_style(layer, name, expected, problems, lambda: layer_for(expected["schema"], expected["table"]))
    fields = layer.fields()
    for field, column in expected.get("fields", {}).items():
        index = fields.indexOf(field)
        if index < 0 or fields.fieldOrigin(index) != QgsFields.OriginExpression:
            problems.append(f"{name}: no expression field {field!r} from the style")
        if fields.indexOf(column) < 0:
            problems.append(f"{name}: no column {column!r}")
        if read > 0 and field not in valued:
            problems.append(f"{name}: {field} gives no value on any of {read} features")
    expressions = sum(1 for i in range(len(fields)) if fields.fieldOrigin(i) == QgsFields.OriginExpression)
    print(f"{name}: {seen[0]} {seen[1]} {read} features, styled with {len(fields)} fields, {expressions} from "
          f"expressions", flush=True)


def check_geopackage(expected, problems):
    """The exported file's layers open styled, as the mirror's views do."""
    path = expected["path"]

    def open_layer(table):
        return QgsVectorLayer(f"{path}|layername={table}", table, "ogr")

    for want in expected["layers"]:
        name = "GeoPackage " + want["table"]
        layer = open_layer(want["table"])
        if not layer.isValid():
            problems.append(f"{name}: not valid")
            continue
        seen = (QgsWkbTypes.displayString(layer.wkbType()), layer.crs().postgisSrid(), layer.featureCount())
        if seen != (want["type"], want["srid"], want["count"]):
            problems.append(f"{name}: type, SRID and features are {seen}, expected "
                            f"{(want['type'], want['srid'], want['count'])}")
        check_style(layer, name, want, problems, lambda: open_layer(want["table"]))
        for field in want.get("fields", {}):
            index = layer.fields().indexOf(field)
            if index < 0 or layer.fields().fieldOrigin(index) != QgsFields.OriginExpression:
                problems.append(f"{name}: no expression field {field!r} from the style")
        print(f"{name}: {seen[0]} {seen[1]} {seen[2]} features, {layer.renderer().type()}", flush=True)


def render(expected, problems):
    """Draws the layers, the first on top, to a PNG without antialiasing, so every pixel of a
    symbol has its colour; each category with a few features must show."""
    layers = [postgres_layer(schema, table) for schema, table in expected["layers"]]
    extent = QgsRectangle()
    for layer in layers:
        extent.combineExtentWith(layer.extent())
    settings = QgsMapSettings()
    settings.setLayers(layers)
    settings.setDestinationCrs(layers[0].crs())
    settings.setExtent(extent.buffered(extent.width() / 20))
    settings.setOutputSize(QSize(800, 800))
    settings.setBackgroundColor(QColor("white"))
    settings.setFlag(QgsMapSettings.Antialiasing, False)
    job = QgsMapRendererSequentialJob(settings)
    job.start()
    job.waitForFinished()
    image = job.renderedImage().convertToFormat(QImage.Format_RGB32)
    image.save(expected["png"])

    pixels = image.constBits().asstring(image.sizeInBytes())
    counts = {}
    for i in range(0, len(pixels), 4):
        rgb = (pixels[i + 2], pixels[i + 1], pixels[i])  # BGRA in memory
        counts[rgb] = counts.get(rgb, 0) + 1
    drawn = image.width() * image.height() - counts.get((255, 255, 255), 0)
    if drawn < 1000:
        problems.append(f"render: only {drawn} pixels drawn")
    for layer in layers:
        features = {}
        for feature in layer.getFeatures():
            value = feature["condition_label"]
            key = "" if value is None or value == NULL else str(value)
            features[key] = features.get(key, 0) + 1
        for category in layer.renderer().categories():
            colour = QColor(category.symbol().color())
            shown = counts.get((colour.red(), colour.green(), colour.blue()), 0)
            if features.get(str(category.value()), 0) >= 3 and shown == 0:
                problems.append(f"render: {layer.name()} category {category.label()!r} ({colour.name()}) "
                                f"has {features[str(category.value())]} features but no pixel")
    colours = ", ".join(f"#{r:02x}{g:02x}{b:02x} {n}" for (r, g, b), n in sorted(counts.items(), key=lambda c: -c[1])[:12])
    print(f"render: {drawn} of {image.width() * image.height()} pixels drawn; most used: {colours}", flush=True)


def main():
    global GPKG
    with open(sys.argv[1], encoding="utf-8") as f:
        expected = json.load(f)
    GPKG = expected.get("gpkg")
    QgsApplication.setPrefixPath("/usr", True)
    app = QgsApplication([], False)
    app.initQgis()
    problems = Problems()
    try:
        listed = listed_tables(expected["schemas"])
        want = {(l["schema"], l["table"]): (l["type"], l["srid"]) for l in expected["layers"]
                if l["schema"] in expected["schemas"]}
        if listed != want:
            problems.append(f"QGIS lists {sorted(listed.items())}, expected {sorted(want.items())}")
        for layer in expected["layers"]:
            check_layer(layer, problems)
        if "geopackage" in expected:
            check_geopackage(expected["geopackage"], problems)
        if "render" in expected:
            render(expected["render"], problems)
    finally:
        app.exitQgis()
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

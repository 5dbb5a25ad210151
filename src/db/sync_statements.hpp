#pragma once
// The SQL texts of the sync stages (raw import, rebuild, publishing) for one backend. The
// stages are written once against these and the Database interface; each backend folder fills
// them in its own dialect. Parameters are @p1, @p2, ... on SQL Server and $1, $2, ... on
// PostgreSQL, in the same order on both.

#include <string>
#include <vector>

namespace korvel::db {

// A table that rows are sent to in bulk, with its column list in the order rows carry them.
struct BulkTable {
  std::string table;
  std::vector<std::string> columns;
};

struct SyncStatements {
  // --- One sync at a time: a lock held by the session, so it ends with the process.
  std::string tryLock;  // one row, one boolean: true when this session now holds the lock
  std::string unlock;

  // --- The schema. One row with a geometry EPSG the mirror's stored shapes carry other than the
  // configured one (@p1), or none (or NULL) when they carry only @p1 or the mirror is new.
  std::string storedEpsg;
  // When storedEpsg names another EPSG: every stored shape (published, and in the stored batches
  // a rebuild publishes again) labelled @p1, its coordinates untouched. Empty where the schema
  // scripts relabel by themselves.
  std::string relabelEpsg;

  // --- Raw import.
  std::string checkpoint;  // the largest server_timestamp of the applied batches, or NULL
  BulkTable batchRow;  // batch_id, requested_since, server_timestamp, app_version, payload_json,
                       // geometry_epsg
  // A body longer than the part size is kept here in order; payload_json then says so.
  BulkTable payloadParts;      // batch_id, part_number, part_text
  std::string rawTablePrefix;  // followed by the record type: "dbo._korvel_raw_"
  std::string clearClassifications;
  std::string classificationsTable;
  std::string markApplied;  // @p1: the batch identifier

  // --- Rebuild: empties the published tables and marks every batch pending again.
  std::string resetPublished;

  // --- Publishing: reads.
  std::string pendingBatches;    // batch identifier texts, oldest first
  std::string publishingLookup;  // config_id, asset_class, asset_type, asset_subtype, asset_group,
                                 // component_group, attribute_form_id, attribute_form_json
  // A batch is read a chunk at a time, each chunk in id order from the last id read on (a chunk
  // after the first begins with that row again).
  // One row: the batch's raw asset and component rows, those publishing works through (deleted,
  // or of kind asset or component), and its raw shape rows. @p1 the batch.
  std::string batchSize;
  // @p1 the batch, @p2 is_deleted, @p3 the kind (NULL: any), @p4 the id to read from ('' at
  // first), @p5 at most this many rows: id, is_deleted, kind, parent_id, config_id, description,
  // data, shape_id, then whether the batch deletes the record's shape.
  std::string batchRecords;
  // @p1 the batch, @p2 is_deleted, @p3 the id to read from, @p4 at most this many rows: id,
  // is_deleted, shape_wkt, geometry_epsg.
  std::string batchShapes;

  // --- Publishing: the session's scratch tables that computed rows are loaded into.
  std::string prepareScratch;  // creates them when missing and empties them
  BulkTable shapeScratch;      // ordinal, shape_record_id, wkt, epsg
  BulkTable assetScratch;      // ordinal, then the 8 asset columns
  BulkTable componentScratch;  // ordinal, then the 44 component values (the 12th: shape deleted)
  BulkTable deletedScratch;    // ordinal, record_id

  // --- Publishing: set-based steps over everything loaded into a scratch table, which they
  // empty. Any failure rolls the batch back; the row-by-row forms below then find the record.
  std::string replaceGeometries;  // records the ordinals of repaired shapes
  std::string repairedShapes;     // those ordinals from @p1 on, ascending
  std::string replaceAssets;
  std::string replaceComponents;  // with the missing asset and missing shape checks
  std::string deleteRecords;      // assets and components named in the deleted scratch
  std::string deleteShapes;       // shapes named in the deleted scratch

  // --- Publishing: the same steps one record at a time.
  std::string replaceGeometry;   // @p1 id, @p2 WKT, @p3 EPSG; one row: the repaired flag
  std::string replaceAsset;      // @p1..@p8
  std::string replaceComponent;  // @p1..@p44
  std::string deleteRecord;      // @p1
  std::string deleteShape;       // @p1

  // Inside each batch's transaction, before it is marked: what the server needs done after a
  // batch's changes (PostgreSQL: planner statistics). Empty where nothing is.
  std::string afterBatch;
  std::string markPublished;  // @p1: the batch identifier; affects exactly one row
  // Once per publishing run that published a batch, in a transaction of its own: builds the
  // spatial index of the published shapes when it is missing or no longer covers their extent,
  // and does nothing otherwise. Empty where the server keeps its index itself.
  std::string spatialIndex;

  // --- sync status: read-only queries, each with a small answer. Times are the server's UTC
  // as "YYYY-MM-DDTHH:MM:SS", ages whole seconds by the server's clock; NULL where there is none.
  // One row: 1 when the batch log and the three published tables exist, then 1 when the layer
  // views' marker can be read (statusLayerViews may run).
  std::string statusSchema;
  // One row: the number of batches, then for the last received, applied and published batch its
  // time and age.
  std::string statusBatches;
  // Batches received but not published, oldest first: identifier (lower-case text), received
  // at, seconds waited.
  std::string statusPending;
  std::string statusPublished;  // one row: assets, components
  std::string statusShapes;     // shape type, shapes of that type
  // One row: the managed views in a schema. @p1 the marker's name, @p2 the schema.
  std::string statusLayerViews;
  // One row: the published shapes, then those whose envelope lies wholly outside the box
  // @p1 min x, @p2 min y, @p3 max x, @p4 max y (decimal texts): an EPSG's area of use. Run after
  // publishing and by sync status, so it finds the shapes outside through the spatial index,
  // and counts the shapes only when some lie outside (0 when none do).
  std::string shapesOutsideArea;
};

}  // namespace korvel::db

// What a DBA's or a user's change to a pulled PostgreSQL mirror does to the next runs of the
// built program: another geometry EPSG is carried through by `sync configure` (or refused with
// the way out when a user's view is in the way), and a column removed from a published table
// stops every pull before anything is fetched, naming it, until `sync configure` makes the
// published tables again. No change leaves a mirror that no command of korvel-cli can leave.

#include <gtest/gtest.h>

#include "raw_import/raw_import.hpp"
#include "support/sync_fixture.hpp"

namespace korvel::testing {
namespace {

const std::vector<std::string> kConfigure = {"sync", "configure", "--database", "postgres"};
// Every answer but the EPSG is its default (the password kept masked).
std::string NewEPSG(const std::string& epsg) {
  return "y\n\n\n\n" + epsg + "\n\n\n\n";
}

class SyncSchemaChange : public SyncTest {
 protected:
  // The SRIDs of the published shapes, of every view PostGIS lists (the table's own column is
  // untyped) and of the stored batches.
  std::string SRIDs() {
    return Scalar(
        "SELECT concat_ws(' / ', (SELECT string_agg(DISTINCT ST_SRID(shape)::text, ',') FROM "
        "korvel_geometry), (SELECT string_agg(DISTINCT srid::text, ',') FROM geometry_columns "
        "WHERE "
        "f_table_name <> 'korvel_geometry'), "
        "(SELECT string_agg(DISTINCT geometry_epsg::text, ',') FROM _korvel_sync_batches))");
  }
  std::string LayerViews() {
    return Scalar(
        "SELECT string_agg(table_schema || '.' || table_name, ',' ORDER BY table_schema, "
        "table_name) FROM information_schema.views WHERE table_schema IN ('kr', 'pozi')");
  }
};

// A pulled mirror with layer views gets another EPSG: configure says what that means, relabels
// every stored shape, makes the component and layer views again with it, and pulls and rebuilds
// go on with it.
TEST_F(SyncSchemaChange, AnotherEPSGIsCarriedThroughTheWholeMirror) {
  const Dataset dataset = SmallDataset();
  Serve(dataset);
  RunResult r = cli_->Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string views = LayerViews();
  ASSERT_NE(views.find("kr."), std::string::npos) << views;
  ASSERT_EQ(SRIDs(), "28355 / 28355 / 28355");

  r = cli_->Run(kConfigure, NewEPSG("7844"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("The geometry EPSG of this PostgreSQL mirror changes from 28355 to 7844. "
                       "Coordinates are not transformed"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(SRIDs(), "7844 / 7844 / 7844");
  EXPECT_EQ(LayerViews(), views);  // made again by configure, not left for the next pull

  r = cli_->Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = cli_->Run(SyncCli::kRebuild);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(SRIDs(), "7844 / 7844 / 7844");
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_assets"),
            std::to_string(answers_.secondFacts.publishedAfter.assets));
  EXPECT_EQ(LayerViews(), views);
}

// A user's own view on a component view: the EPSG cannot change without dropping it, so
// configure refuses, names it and says how out; nothing of the mirror changes, and pulls say
// the same until the user takes either way out.
TEST_F(SyncSchemaChange, AUsersViewInTheWayOfAnotherEPSGIsNamedWithTheWayOut) {
  Serve(SmallDataset());
  RunResult r = cli_->Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  Exec(
      "CREATE VIEW public.my_points AS SELECT component_record_id, shape FROM "
      "public.korvel_asset_components_point");
  const std::string views = LayerViews();
  const std::string refusal =
      "could not apply PostgreSQL schema 0020_korvel_asset_components.sql: ERROR:  the geometry "
      "EPSG cannot change from 28355 to 7844: public.my_points depends on the component views, "
      "whose geometry carries the EPSG, and korvel-cli drops only the views it made\\nHINT:  Drop "
      "public.my_points (keep its definition to create it again afterwards); then run "
      "\\\"korvel-cli sync configure --database postgres\\\" again; or configure EPSG 28355 again "
      "to keep the mirror as it is.";

  r = cli_->Run(kConfigure, NewEPSG("7844"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
  EXPECT_EQ(SRIDs(), "28355 / 28355 / 28355");
  EXPECT_EQ(LayerViews(), views);
  r = cli_->Pull();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;

  // One way out: the old EPSG again.
  r = cli_->Run(kConfigure, NewEPSG("28355"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = cli_->Pull();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The other: the view out of the way.
  Exec("DROP VIEW public.my_points");
  r = cli_->Run(kConfigure, NewEPSG("7844"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(SRIDs(), "7844 / 7844 / 7844");
  EXPECT_EQ(LayerViews(), views);
}

// A column removed from a published table (plainly, or with CASCADE, which takes the component
// and layer views with it): every pull stops before it fetches anything, naming the column and
// the remedy; configure makes the published tables again, and the next pull publishes every
// stored batch into them.
TEST_F(SyncSchemaChange, AColumnRemovedFromAPublishedTableIsNamedAndConfigureRepairsIt) {
  const Dataset dataset = SmallDataset();
  Serve(dataset);
  const std::vector<std::string>& uninterrupted = UninterruptedMirrors(dataset);
  struct Case {
    const char* name;
    std::string drop;
    std::string column;
  };
  const Case cases[] = {
      {"plainly", "ALTER TABLE korvel_assets DROP COLUMN asset_subtype",
       "public.korvel_assets.asset_subtype"},
      {"with what depends on it",
       "ALTER TABLE korvel_components DROP COLUMN condition_label CASCADE",
       "public.korvel_components.condition_label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(
        "DROP SCHEMA IF EXISTS kr CASCADE; DROP SCHEMA IF EXISTS pozi CASCADE; DROP TABLE IF "
        "EXISTS korvel_components, korvel_assets, korvel_geometry, korvel_classifications, "
        "_korvel_managed_views, layer_styles CASCADE; DROP TABLE IF EXISTS _korvel_sync_batches "
        "CASCADE");
    for (const raw_import::SyncRawType& type : raw_import::SyncRawTypes())
      Exec("DROP TABLE IF EXISTS _korvel_raw_" + std::string(type.key));
    RunResult r = cli_->Pull();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(MirrorContents(), uninterrupted[0]);
    Exec(c.drop);

    const size_t asked = service_.RequestsTo("GET", PullPath()).size();
    r = cli_->Pull();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("could not apply PostgreSQL schema 0016_korvel_published_columns.sql: "
                         "ERROR:  the published tables lack columns korvel-cli writes (removed "
                         "outside korvel-cli?): " +
                         c.column +
                         "; no batch can be published until they are back\\nHINT:  Run "
                         "\\\"korvel-cli sync configure --database postgres\\\": it makes the "
                         "published tables again, and the next pull publishes every stored batch "
                         "into them."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(service_.RequestsTo("GET", PullPath()).size(), asked);  // nothing fetched, or stored
    EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches"), "1");

    r = cli_->Run(kConfigure, "n\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("The published tables lacked " + c.column +
                         "; they are made again, empty: the next \"korvel-cli sync pull\" "
                         "publishes every stored batch into them."),
              std::string::npos)
        << r.out;
    r = cli_->Pull();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(MirrorContents(), uninterrupted[1]);
  }
}

}  // namespace
}  // namespace korvel::testing

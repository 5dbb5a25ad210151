#pragma once
// A mirror pulled by the built program, as users get one: the service double serves a generated
// data set, and `korvel-cli sync configure --database postgres` and `sync pull` fill a fresh
// database of the throwaway cluster, the database password in the real secret store (run
// through tests/support/with-keyring and with-postgres).
//
// The configuration list is the generated one edited for what makes layer views hard, and it
// can change from one pull to the next:
//   - the water-pipe asset configuration's id carries an apostrophe and double quotes, in the
//     list and in every record that names it, so the view's filter must quote it;
//   - the pipe form (shared by two asset configurations) has a Class label, whose column name
//     is already the view's asset_class; a label with an apostrophe and double quotes; and
//     "Size", "Size", "size", whose columns' slugs coincide;
//   - "Notes" (in two asset forms and the shared component form) has markup characters, a
//     backslash and an apostrophe;
//   - the drain-pipe configuration's labels differ from water-pipe's only in letter case, so
//     the two layer names coincide and both get a hash.
// The later list (LaterConfigurationList) drops the road-sign configuration, renames the tree
// type and relabels an attribute of the valve form.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "support/postgres_fixture.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {

inline constexpr int64_t kMirrorEPSG = 28355;

// The water-pipe configuration as the edited list names it; its records carry "asset/" and it.
inline constexpr const char* kQuotedConfigID = "water-pipe O'Neil \"x\"";

// A layer of a configuration list: the asset configuration it filters on (as stored, with its
// "asset/" prefix) and its name, to which the views add "_point", "_line" and "_poly".
struct MirrorLayer {
  std::string configID;
  std::string name;
};

std::string HardConfigurationList();
const std::vector<MirrorLayer>& HardConfigurationLayers();
std::string LaterConfigurationList();
const std::vector<MirrorLayer>& LaterConfigurationLayers();

// Serves the data set with its records quoted as the hard configuration list has them, and that
// list; only "Bearer <token>" is answered when `token` is set. `editSecondPull`, when given,
// edits the second pull's answer.
DatasetAnswers ServeHardDataset(
    FakeService& service, const DatasetOptions& data, const std::string& token,
    const std::function<void(std::string& body)>& editSecondPull = nullptr);

class PulledMirror {
 public:
  // Serves the data set with the hard configuration list; nothing is configured yet.
  // `editSecondPull`, when given, rewrites the second pull's answer once before it is served.
  explicit PulledMirror(const DatasetOptions& data,
                        const std::function<void(std::string& body)>& editSecondPull = nullptr);

  // Empty when the database is ready; otherwise why it is not.
  const std::string& Problem() const { return db_.Problem(); }
  const TestDatabase& Db() const { return db_; }
  const DatasetAnswers& Answers() const { return answers_; }
  // The configuration list the next pull gets.
  void ServeConfigList(const std::string& list);

  // korvel-cli as a user runs it: its own home and working folders, the double as its service.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "");
  RunResult Configure();
  RunResult Pull() { return Run({"sync", "pull", "--database", "postgres"}); }
  RunResult Rebuild() { return Run({"sync", "rebuild", "--database", "postgres"}); }
  // `cache -o <folder> -database postgres`, the folder under the working folder.
  RunResult Cache(const std::string& folder) {
    return Run({"cache", "-o", folder, "-database", "postgres"});
  }
  std::string WorkPath(const std::string& name) const { return work_ / name; }

  // The views of a schema, in name order, joined by ",".
  std::string Views(const std::string& schema) const;
  // The rows each view of a list's layers should have, by view name: counted in the published
  // tables, not through the views.
  std::map<std::string, int64_t> PublishedRowsByView(const std::vector<MirrorLayer>& layers) const;
  // The rows pozi.search should have: one per asset and class with a shape among its components.
  int64_t PublishedSearchRows() const;
  // The shapes read through each kr view, by view name.
  std::map<std::string, int64_t> ShapesReadByView() const;

 private:
  // Rows of a name and a count, as a map.
  std::map<std::string, int64_t> CountsByName(const std::string& sql) const;

  TestDatabase db_;
  TempDir home_;
  TempDir work_;
  FakeService service_;
  DatasetAnswers answers_;
};

}  // namespace korvel::testing

// A GeoPackage mirror's files as a user meets them: the cache export on a disk that fills, two
// pulls at once beside another account's leftover lock file, paths that cannot hold a
// GeoPackage, and a reader (QGIS) holding the file while pulls write it. The built program,
// real SQLite, GDAL's own tools; a small file system of the test's own where a disk must fill.

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "fake_service/dataset.hpp"
#include "support/geopackage.hpp"
#include "support/gpkg_fixture.hpp"

namespace korvel::testing {
namespace {

class GpkgFiles : public GpkgSyncTest {
 protected:
  // The log's last error, unescaped enough to compare its start.
  std::string LastError() {
    const std::string log = ReadFile(work_.path() + "/korvelcli.log");
    const std::string head = "{\"level\":\"error\",\"error\":\"";
    const size_t last = log.rfind(head);
    if (last == std::string::npos) return "";
    const size_t start = last + head.size();
    return log.substr(start, log.find("\",\"time\"", start) - start);
  }

  static uintmax_t Size(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
  }
};

// A small file system of the test's own (tmpfs) at `folder`, in a mount namespace of this
// thread's own, so the programs it starts see it and nothing else does. Needs the right to
// mount; without it the test that needs a full disk is skipped, saying why.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, uintmax_t bytes) : folder_(folder) {
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

// The earlier export stays exactly as it was, and opens, when the disk fills during a new one;
// the message begins with the cause.
TEST_F(GpkgFiles, AnExportOnADiskThatFillsLeavesTheEarlierExportAsItWas) {
  ServeDataset(service_, Dataset({.records = 1500, .seed = 9, .faults = {}}),
               {.token = kToken, .secondPull = false});
  ASSERT_EQ(Pull().exitCode, 0);
  RunResult r = Run({"cache", "-o", work_.path(), "-name", "earlier", "-database", "gpkg"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string earlier = ReadFile(work_ / "earlier.gpkg");
  ASSERT_GT(earlier.size(), 100000u);

  // Room for the earlier export and half as much again: a new one of the same size cannot fit.
  TempDir disk;
  const uintmax_t room = earlier.size() / 2;
  SmallDisk small(disk.path(), (earlier.size() + room + 4095) / 4096 * 4096);
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  const std::string file = disk / "korvel_cache.gpkg";
  WriteFile(file, earlier);

  r = Run({"cache", "-o", disk.path(), "-database", "gpkg"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(LastError().starts_with("No space left on device in the output folder \\\"" +
                                      disk.path() + "\\\": error running cache script. "))
      << LastError();
  EXPECT_TRUE(ReadFile(file) == earlier) << "the earlier export changed";
  for (const std::string& entry :
       {file + "-wal", file + "-shm", file + "-journal", disk / "korvel_cache.exporting.gpkg"}) {
    EXPECT_FALSE(FileExists(entry)) << entry;
  }
  // Opened as a user checks it: read only, every layer there, and not a byte written.
  const RunResult info = RunProgram("/usr/bin/ogrinfo", {"-ro", "-so", "-al", file}, {});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("Layer name: korvel_asset_components_point"), std::string::npos);
  EXPECT_TRUE(ReadFile(file) == earlier) << "reading the earlier export changed it";
}

// The sync's lock needs nothing beside the GeoPackage: a lock file an earlier release left,
// belonging to another account, neither stops a pull nor lets a second one in while it runs.
TEST_F(GpkgFiles, ASecondPullIsRefusedWhileOneRunsWhateverLiesBesideTheFile) {
  const Dataset dataset({.records = 600, .seed = 4, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  // Another account's file: root's, which this user may only read. Root itself may write any
  // file, so as root both pulls run as "nobody", the mirror and the settings handed to it.
  const std::string leftover = path_ + ".korvel-lock";
  WriteFile(leftover, "");
  std::vector<std::string> as;
  if (::geteuid() == 0) {
    as = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (const std::string& top : {home_.path(), work_.path()}) {
      std::filesystem::permissions(top, std::filesystem::perms::all);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        if (entry.path().string() != leftover) {
          ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
        }
      }
      ASSERT_EQ(::chown(top.c_str(), 65534, 65534), 0);
    }
  }
  ::chmod(leftover.c_str(), 0444);
  auto pull = [&]() {
    std::vector<std::string> args = as;
    args.push_back(KORVEL_CLI_PATH);
    args.insert(args.end(), kPull.begin(), kPull.end());
    return args;
  };

  const std::string answerPath = std::string(FakeService::kApiPrefix) + kSyncPullApiPath;
  service_.SetDelivery("GET", answerPath, Delivery::PausedAfter(answers.firstPull->size() / 2));
  const std::vector<std::string> first = pull();
  RunningProgram running(first.front(), {first.begin() + 1, first.end()}, Options());
  ASSERT_TRUE(service_.WaitForPausedDelivery(std::chrono::seconds(120)));
  service_.SetDelivery("GET", answerPath, {});

  const std::vector<std::string> second = pull();
  RunResult r = RunProgram(second.front(), {second.begin() + 1, second.end()}, Options());
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err)
                .find("another sync pull or rebuild is running against this GeoPackage "
                      "database; try again when it has finished"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(service_.RequestsTo("GET", answerPath).size(), 1u);  // the refused pull asked nothing

  service_.ResumeDeliveries();
  r = running.Wait();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_sync_batches"), 1);
  EXPECT_EQ(Number("SELECT count(*) FROM korvel_assets"), answers.firstFacts.publishedAfter.assets);
}

// `sync configure --database gpkg` checks the path before it saves it: what is wrong and what to
// do, asked again, and a bad path never becomes the next run's default. "~" is the home folder.
// A pull whose file cannot be opened says why, not that the lock could not be taken.
TEST_F(GpkgFiles, PathsThatCannotHoldAGeoPackageAreNamedAndNeverSaved) {
  const std::string settings = home_ / ".korvel-cli/gpkg.json";
  const std::string saved = ReadFile(settings);
  std::filesystem::create_directory(work_ / "a-folder");
  struct Case {
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {
      {work_ / "missing/m.gpkg",
       "the folder \"" + work_ / "missing" +
           "\" does not exist; create it first, or give a file in a folder that exists"},
      {work_ / "a-folder", "\"" + work_ / "a-folder" +
                               "\" is a folder; give the GeoPackage file's path, such as \"" +
                               work_ / "a-folder/korvel.gpkg\""},
  };
  // A folder this user cannot write: root writes wherever permission bits say, but not into the
  // kernel's own.
  std::string readOnly = work_ / "read-only";
  if (::geteuid() == 0) {
    readOnly = "/sys";
  } else {
    std::filesystem::create_directory(readOnly);
    ::chmod(readOnly.c_str(), 0555);
  }
  cases.push_back({readOnly + "/m.gpkg",
                   "the folder \"" + readOnly +
                       "\" cannot be written, and SQLite keeps the GeoPackage's -wal and -shm "
                       "files beside it; choose a folder you can write, or get write access to "
                       "this one"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The answer is refused and asked again; the input ends there.
    const RunResult r = Run({"sync", "configure", "--database", "gpkg"}, "y\n" + c.path + "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(settings), saved);
    EXPECT_FALSE(FileExists(c.path + "-wal"));
  }

  // "~/maps/m.gpkg" is the file in the home folder's maps.
  std::filesystem::create_directory(home_ / "maps");
  RunResult r = Run({"sync", "configure", "--database", "gpkg"}, "y\n~/maps/m.gpkg\n28355\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(ReadFile(settings).find("\"path\": \"" + home_ / "maps/m.gpkg\""), std::string::npos)
      << ReadFile(settings);
  EXPECT_TRUE(FileExists(home_ / "maps/m.gpkg"));

  // The folder went away since: the pull says what failed to open, and why.
  std::filesystem::remove_all(home_ / "maps");
  r = Pull();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(LastError(), "could not open the GeoPackage \\\"" + home_ / "maps/m.gpkg" +
                             "\\\": the folder \\\"" + home_ / "maps" +
                             "\\\" does not exist; create it first, or give a file in a folder "
                             "that exists")
      << LastError();
}

// A reader holding a read transaction (QGIS drawing, a project left open) keeps what the pull
// writes in the write-ahead log; once it lets go, the next pull folds the log into the file and
// cuts it back, though the reader keeps the file open. The log's files stay for other readers.
TEST_F(GpkgFiles, AReaderKeepsTheWriteAheadLogOnlyWhileItHoldsARead) {
  ServeDataset(service_, Dataset({.records = 2000, .seed = 6, .faults = {}}),
               {.token = kToken, .secondPull = false});
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM gpkg_contents;", nullptr, nullptr, nullptr),
      SQLITE_OK);
  RunResult r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const uintmax_t held = Size(path_ + "-wal");
  EXPECT_GT(held, uintmax_t{1} << 20);  // everything the pull wrote waits for the reader
  EXPECT_NE(NewLog().find("Another program holds a read transaction on the GeoPackage"),
            std::string::npos);

  // The reader lets go of its transaction but keeps the file open, as QGIS does.
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_LT(Size(path_ + "-wal"), uintmax_t{1} << 20) << "held before: " << held;
  EXPECT_GT(Size(path_), held / 4);  // the data is in the file itself
  sqlite3_close(reader);
  EXPECT_EQ(Scalar("PRAGMA integrity_check"), "ok");

  // The log and its shared memory stay, emptied: a reader that may not create files in the
  // folder (another account's QGIS) reads the file through them, as it would during a pull,
  // instead of GDAL's fallback that reads it as if nothing wrote it.
  r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(FileExists(path_ + "-wal"));
  EXPECT_TRUE(FileExists(path_ + "-shm"));
  if (::geteuid() == 0) {
    std::filesystem::permissions(
        work_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec);
    const RunResult other =
        RunProgram("/usr/bin/setpriv",
                   {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/ogrinfo",
                    "-ro", "-so", path_, "korvel_asset_components_point"},
                   {});
    EXPECT_EQ(other.exitCode, 0) << other.out << other.err;
    EXPECT_EQ((other.out + other.err).find("IMMUTABLE"), std::string::npos) << other.err;
    EXPECT_NE(other.out.find("Feature Count: "), std::string::npos) << other.out;
  }
}

// A reader (QGIS through GDAL) opening the file while pulls write it always opens it and reads
// it as it is, also as another account that may not create files in the folder: such a reader
// cannot open a file whose log's files are gone, which they were for a moment at each pull's
// end, and GDAL then fell back to reading it as if nothing wrote it (or failed to open it).
TEST_F(GpkgFiles, ReadersOpenTheFileThroughoutPulls) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another account";
  ServeDataset(service_, Dataset({.records = 3000, .seed = 8, .faults = {}}),
               {.token = kToken, .secondPull = true});
  ASSERT_EQ(Pull().exitCode, 0);  // the layers exist
  std::filesystem::permissions(
      work_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
  std::map<std::string, int> failures;
  int opened = 0;
  const auto open = [&] {
    const RunResult r =
        RunProgram("/usr/bin/setpriv",
                   {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/ogrinfo",
                    "-ro", "-so", path_, "korvel_asset_components_point"},
                   {});
    const std::string said = r.out + r.err;
    if (r.exitCode != 0 || said.find("Feature Count: ") == std::string::npos ||
        said.find("IMMUTABLE") != std::string::npos) {
      // The first warning or error GDAL gave, else its whole output.
      size_t at = std::min(said.find("Warning"), said.find("ERROR"));
      if (at == std::string::npos) at = 0;
      ++failures[said.substr(at, said.find('\n', at) - at)];
    } else {
      ++opened;
    }
  };
  std::atomic<bool> stop = false;
  std::mutex counting;
  std::thread reader([&] {
    while (!stop) {
      const std::lock_guard<std::mutex> hold(counting);
      open();
    }
  });
  for (int pull = 0; pull < 4; ++pull) {
    const RunResult r = Pull();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::lock_guard<std::mutex> hold(counting);
    open();  // and between pulls, as QGIS opens a project in the morning
  }
  stop = true;
  reader.join();
  EXPECT_GT(opened, 0);
  for (const auto& [said, count] : failures)
    ADD_FAILURE() << count << " of " << count + opened << " opens said: " << said;
}

}  // namespace
}  // namespace korvel::testing

#pragma once
// `korvel-cli sync` into a GeoPackage as a user runs it: the built program configured with
// `sync configure --database gpkg`, the service double as its API root, and the file read back
// with SQLite, GDAL's tools and its validator.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {

class GpkgSyncTest : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "gpkg-sync-token";
  static inline const std::vector<std::string> kPull = {"sync", "pull", "--database", "gpkg"};

  void SetUp() override;

  // The built program with `args` as this user.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const;
  RunOptions Options(const std::string& input = "") const;
  RunResult Pull() const { return Run(kPull); }
  // `sync configure --database gpkg` for `path` in EPSG 28355.
  RunResult Configure(const std::string& path) const;

  // The single value `sql` selects from the mirror, as text ("" for NULL).
  std::string Scalar(const std::string& sql) const;
  int64_t Number(const std::string& sql) const { return std::stoll(Scalar(sql)); }
  // The log's lines since the last call.
  std::string NewLog();

  // What the published tables hold, without fid and times: the same data gives the same text.
  std::string PublishedContents() const;

  std::string path_;  // the mirror
  TempDir home_;
  TempDir work_;
  FakeService service_;
  size_t logRead_ = 0;
};

// The descendant of `pid` running korvel-cli (a program a test's shell started), or 0.
int KorvelProcess(int pid);

// The single value `sql` selects from the GeoPackage at `path`, as text ("" for NULL).
std::string GpkgValue(const std::string& path, const std::string& sql);

// Counts `what` in `text`.
int64_t Occurrences(const std::string& text, const std::string& what);

// Every layer as `ogrinfo -so -al` lists it: "<layer>:<geometry>:<EPSG code>", in its order.
std::vector<std::string> OgrInfoLayers(const std::string& path);

// GDAL's validator on the file: its findings, empty when it passes.
std::string ValidateGeoPackage(const std::string& path);

}  // namespace korvel::testing

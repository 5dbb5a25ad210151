// Settings files under hostile or careless conditions: whatever stands at the path, a read
// ends at once with a clear error, and writing never leaves a stray file or folder.

#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace korvel::platform {
namespace {

TEST(SettingsFile, OnlySaneRegularFilesAreRead) {
  testing::TempDir dir;
  testing::WriteFile(dir / "ok.json", "{}");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.json").c_str()), 0);
  std::filesystem::create_directory(dir / "folder.json");
  {
    // Sparse: 1 GiB on paper, nothing on disk.
    testing::WriteFile(dir / "huge.json", "");
    ASSERT_EQ(::truncate((dir / "huge.json").c_str(), off_t{1} << 30), 0);
  }
  testing::WriteFile(dir / "limit.json", std::string(kMaxSettingsFileBytes, ' '));

  auto ok = ReadSettingsFile(dir / "ok.json");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(**ok, "{}");
  auto missing = ReadSettingsFile(dir / "missing.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto atLimit = ReadSettingsFile(dir / "limit.json");
  ASSERT_TRUE(atLimit && *atLimit);
  EXPECT_EQ((*atLimit)->size(), kMaxSettingsFileBytes);

  struct Case {
    std::string name;
    std::string why;
  };
  const Case refused[] = {
      {"fifo.json", "not a regular file"},  // would wait for a writer for ever
      {"zero.json", "not a regular file"},  // endless
      {"folder.json", "not a regular file"},
      {"huge.json", "file too large (1073741824 bytes; at most 16777216 are read)"},
  };
  for (const auto& c : refused) {
    int err = -1;
    auto r = ReadSettingsFile(dir / c.name, &err);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), "read " + (dir / c.name) + ": " + c.why);
    EXPECT_EQ(err, 0) << "no system error number of its own: " << c.name;
  }
}

TEST(PrivateDir, LoosePermissionsAreTightenedAndReadOnlyStays) {
  testing::TempDir dir;
  const std::string loose = dir / "loose";
  ASSERT_EQ(::mkdir(loose.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
  ASSERT_TRUE(MakePrivateDir(loose));
  EXPECT_EQ(testing::FileMode(loose), 0700u);

  const std::string readOnly = dir / "readonly";
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0500), 0);
  ASSERT_TRUE(MakePrivateDir(readOnly));
  EXPECT_EQ(testing::FileMode(readOnly), 0500u);  // the owner's own choice is kept

  ASSERT_TRUE(MakePrivateDir(dir / "new/nested"));
  EXPECT_EQ(testing::FileMode(dir / "new/nested"), 0700u);
}

TEST(AtomicWrite, ANameThatFitsCanBeWrittenAndNothingStrayIsLeft) {
  testing::TempDir dir;
  const std::string longest(255, 'n');  // the longest name a folder takes
  ASSERT_TRUE(WriteFileAtomic(dir / longest, "data", 0644));
  EXPECT_EQ(testing::ReadFile(dir / longest), "data");

  const std::string withNul = dir.path() + "/out" + std::string(1, '\0') + "side/x.csv";
  auto made = MakeDirs(dir.path() + "/out" + std::string(1, '\0') + "side", 0755);
  ASSERT_FALSE(made);
  EXPECT_FALSE(WriteFileAtomic(withNul, "data", 0644));
  // Only the file written above: no folder cut short at the NUL, no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace korvel::platform

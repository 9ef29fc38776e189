#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

class UserTempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "mwtmpXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    system_ = root_ + "/sys";
    ASSERT_EQ(::mkdir(system_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(system_.c_str(), 01777), 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Folder(const std::string& name, mode_t mode) {
    std::string dir = root_ + "/" + name;
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
    return dir;
  }
  std::string Fallback() const { return system_ + "/mwservice-tmp-" + std::to_string(::geteuid()); }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }

  std::string root_;
  std::string system_;
};

TEST_F(UserTempFolderTest, TmpdirIsUsedOnlyWhenOursAndClosedToOthers) {
  const std::string own = Folder("own", 0700);
  const std::string readable = Folder("readable", 0755);
  const std::string groupWritable = Folder("group", 0770);
  const std::string worldWritable = Folder("world", 01777);
  const std::string link = root_ + "/link";
  ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
  const std::string plainFile = root_ + "/file";
  ::close(::open(plainFile.c_str(), O_CREAT | O_WRONLY, 0600));

  struct Case {
    std::string tmpdir;
    std::string want;
  };
  const Case cases[] = {
      {own, own},
      {own + "/", own},
      {readable, readable},
      {groupWritable, Fallback()},
      {worldWritable, Fallback()},
      {link, Fallback()},
      {plainFile, Fallback()},
      {root_ + "/missing", Fallback()},
      {"relative/dir", Fallback()},
      {"", Fallback()},
  };
  for (const auto& c : cases) {
    auto got = ChooseUserTempFolder(c.tmpdir, system_);
    ASSERT_TRUE(got) << c.tmpdir << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.tmpdir;
  }
  EXPECT_EQ(ModeOf(Fallback()) & 07777, 0700u);
}

TEST_F(UserTempFolderTest, FallbackIsMadePrivateEvenUnderAWideUmask) {
  mode_t old = ::umask(0777);
  auto got = ChooseUserTempFolder("", system_);
  ::umask(old);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(S_ISDIR(ModeOf(*got)));
  EXPECT_EQ(ModeOf(*got) & 07777, 0700u);
}

TEST_F(UserTempFolderTest, ForeignFallbackIsRefused) {
  // Somebody prepared the name: a link to a folder of theirs, or a folder others may enter.
  const std::string elsewhere = Folder("elsewhere", 0700);
  ASSERT_EQ(::symlink(elsewhere.c_str(), Fallback().c_str()), 0);
  auto got = ChooseUserTempFolder("", system_);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("not a folder"), std::string::npos) << got.error();

  ASSERT_EQ(::unlink(Fallback().c_str()), 0);
  ASSERT_EQ(::mkdir(Fallback().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(Fallback().c_str(), 0755), 0);
  got = ChooseUserTempFolder("", system_);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("mode"), std::string::npos) << got.error();
}

TEST_F(UserTempFolderTest, ProcessFolderFollowsTheEnvironment) {
  const std::string own = Folder("own", 0700);
  const std::string run = Folder("run", 0700);
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  ::setenv("TMPDIR", own.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto got = UserTempFolder();
  // Without a runtime folder the private folders live in the user's temporary folder.
  auto privateInTemp = PrivateFolder("dlg");
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  auto privateInRun = PrivateFolder("dlg");
  for (const auto& s : saved) {
    if (s.value) {
      ::setenv(s.name, s.value->c_str(), 1);
    } else {
      ::unsetenv(s.name);
    }
  }
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, own);
  ASSERT_TRUE(privateInTemp) << privateInTemp.error();
  EXPECT_EQ(*privateInTemp, own + "/dlg");
  EXPECT_EQ(ModeOf(own + "/dlg") & 07777, 0700u);
  ASSERT_TRUE(privateInRun) << privateInRun.error();
  EXPECT_EQ(*privateInRun, run + "/dlg");
}

TEST(PrivateFile, TakenNamesAndLinksDrawANewNumber) {
  std::string tmpl = ::testing::TempDir() + "mwpfXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  const std::string target = dir + "/target";
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/f-1.x").c_str()), 0);
  ::close(::open((dir + "/f-2.x").c_str(), O_CREAT | O_WRONLY, 0644));

  uint32_t next = 1;
  auto got = CreatePrivateFile(dir, "f-", ".x", [&] { return next++; });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->first, dir + "/f-3.x");
  struct stat st {};
  ASSERT_EQ(::fstat(got->second, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::close(got->second);
  EXPECT_FALSE(fs::exists(target));  // the link was not followed
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform

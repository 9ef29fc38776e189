#include "terminal-sdk/files/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "testing/support/test_env.h"

namespace sdk {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(FileNames, StemExtensionFallbackAndPlainNames) {
  struct Case {
    const char* name;
    const char* ext;
    const char* stem;
    const char* fallback;
  };
  const Case cases[] = {
      {"a.b.jpg", "jpg", "a.b", "a.b1.jpg"},
      {"sign.png", "png", "sign", "sign1.png"},
      {"sign", "", "sign", "sign1."},
      {".hidden", "hidden", "", "1.hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExtension(c.name), c.ext) << c.name;
    EXPECT_EQ(FileStem(c.name), c.stem) << c.name;
    EXPECT_EQ(FallbackName(c.name), c.fallback) << c.name;
  }
  for (const char* good : {"sign.png", "签名.xml", "..x", "a b"})
    EXPECT_TRUE(IsPlainFileName(good));
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "/abs/x", "a\\b",
                                                         "a/b", std::string("a\0b", 3)})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

TEST(WorkFolder, MadePrivateUnderTheLocalDataFolder) {
  const std::string home = mw::testing::support::MakeTestDir("sdkhome-");
  mw::testing::support::ScopedEnv xdg("XDG_DATA_HOME", home + "/data");
  const std::string folder = FindWorkFolder();
  EXPECT_EQ(folder, home + "/data/Temp/unit10-demo-dir");
  EXPECT_EQ(Mode(home + "/data/Temp"), 0700);
  EXPECT_EQ(Mode(folder), 0700);
  EXPECT_EQ(FindWorkFolder(), folder);  // a second time finds it

  const std::string saved = SaveToWorkFolder(folder, "temp_01.pdf", "%PDF");
  EXPECT_EQ(saved, folder + "/temp_01.pdf");
  EXPECT_EQ(Read(saved), "%PDF");
  EXPECT_EQ(Mode(saved), 0600);
  // A folder part that does not exist: the path comes back, nothing is written.
  EXPECT_EQ(SaveToWorkFolder(folder, "no/such.pdf", "x"), folder + "/no/such.pdf");
  EXPECT_FALSE(fs::exists(folder + "/no"));
  // A link planted in place of a file is not followed.
  const std::string sentinel = home + "/sentinel";
  { std::ofstream(sentinel) << "keep"; }
  fs::create_symlink(sentinel, folder + "/tmp.jpg");
  EXPECT_EQ(WriteWorkFile(folder + "/tmp.jpg", "x"), -1);
  EXPECT_EQ(Read(sentinel), "keep");
}

TEST(WorkFolder, AFolderThatIsNotPrivateIsNotWrittenTo) {
  const std::string home = mw::testing::support::MakeTestDir("sdkhome-");
  const std::string elsewhere = mw::testing::support::MakeTestDir("sdkother-");
  fs::create_directories(home + "/Temp");
  fs::create_directory_symlink(elsewhere, home + "/Temp/unit10-demo-dir");
  mw::testing::support::ScopedEnv xdg("XDG_DATA_HOME", home);
  const std::string folder = FindWorkFolder();
  EXPECT_EQ(WriteWorkFile(folder + "/DeviceServer.log", "x"), -1);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  ::chmod(elsewhere.c_str(), 0755);
  EXPECT_EQ(WriteWorkFile(elsewhere + "/a", "x"), -1);  // mode 0755 is not private
}

TEST(WorkFolder, MakeDirTree) {
  const std::string dir = mw::testing::support::MakeTestDir("sdktree-");
  EXPECT_TRUE(MakeDirTree(dir + "/a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir + "/a/b/c"));
  EXPECT_TRUE(MakeDirTree(dir + "/a/b/c"));  // all there already
  { std::ofstream(dir + "/file") << "x"; }
  EXPECT_FALSE(MakeDirTree(dir + "/file/sub"));
  EXPECT_FALSE(MakeDirTree(""));
}

TEST(BuildTime, FormattedAsTheVersionText) {
  EXPECT_EQ(BuildTimeTextOf("Apr 24 2024", "15:31:02"), "2024.04.24 15:31:02");
  EXPECT_EQ(BuildTimeTextOf("Apr  4 2024", "05:01:02"), "2024.04.04 05:01:02");
  EXPECT_EQ(BuildTimeTextOf("Foo 24 2024", "15:31:02"), "Foo 24 2024 15:31:02");
  EXPECT_TRUE(std::regex_match(BuildTimeText(), std::regex(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d)")));
}

}  // namespace
}  // namespace sdk

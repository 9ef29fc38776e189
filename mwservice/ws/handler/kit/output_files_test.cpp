// Output files: temporary names, modes, links at the chosen name, and what a failed call leaves.
#include "mwservice/ws/handler/kit/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "testing/support/test_env.h"

namespace mw::ws::handler::kit {
namespace {

namespace fs = std::filesystem;

// Points $TMPDIR at a private folder of the test for the test's length.
class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = mw::testing::support::MakeTestDir("mwout");
    ASSERT_FALSE(tmpl.empty());
    dir_ = tmpl;
    if (const char* t = std::getenv("TMPDIR")) {
      saved_ = t;
      hadTmpdir_ = true;
    }
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    SetTempFileRandomForTesting({});
    if (hadTmpdir_) {
      ::setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }
  static unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static unsigned Umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }

  std::string dir_;
  std::string saved_;
  bool hadTmpdir_ = false;
};

TEST_F(OutputFilesTest, TemporaryNamesFollowThePattern) {
  struct Case {
    std::string pattern;
    std::string name;  // regular expression of the file name
  };
  const Case cases[] = {
      {"", "tempfile-[0-9]+"}, {"tempfile-*", "tempfile-[0-9]+"}, {"sig-*.p7b", "sig-[0-9]+\\.p7b"},
      {"out-*", "out-[0-9]+"}, {"plain", "plain[0-9]+"},          {"a*b*c", "a[0-9]+b"},
  };
  for (const auto& c : cases) {
    auto f = openOutputFileWithPattern("", c.pattern);
    ASSERT_TRUE(f) << c.pattern << ": " << f.error();
    EXPECT_TRUE(f->temporary());
    EXPECT_EQ(fs::path(f->path()).parent_path(), dir_) << f->path();
    EXPECT_TRUE(std::regex_match(fs::path(f->path()).filename().string(), std::regex(c.name)))
        << c.pattern << " gave " << f->path();
    EXPECT_EQ(ModeOf(f->path()), 0600u) << f->path();
    EXPECT_TRUE(f->Finish());
  }
  auto ext = openOutputFileWithExt("", ".pdf");
  ASSERT_TRUE(ext);
  EXPECT_TRUE(std::regex_match(fs::path(ext->path()).filename().string(),
                               std::regex("tempfile-[0-9]+\\.pdf")))
      << ext->path();
}

TEST_F(OutputFilesTest, TemporaryNumbersAreUnpredictableAndTakenNamesAreSkipped) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto f = createTempFile("n-", "");
    ASSERT_TRUE(f) << f.error();
    names.insert(f->path());
  }
  EXPECT_EQ(names.size(), 20u);  // all removed again: none was finished

  // A link somebody placed at the first name is neither followed nor replaced; a plain file
  // at the second stays as it was.
  const std::string outside = dir_ + "/outside";
  ASSERT_EQ(::symlink(outside.c_str(), (dir_ + "/tempfile-7").c_str()), 0);
  std::ofstream(dir_ + "/tempfile-8") << "theirs";
  uint32_t next = 7;
  SetTempFileRandomForTesting([&] { return next++; });
  auto f = openOutputFile("");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->path(), dir_ + "/tempfile-9");
  ASSERT_TRUE(f->Write("mine", 4));
  ASSERT_TRUE(f->Finish());
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/tempfile-7"));
  std::ifstream theirs(dir_ + "/tempfile-8");
  std::string text;
  theirs >> text;
  EXPECT_EQ(text, "theirs");
}

TEST_F(OutputFilesTest, AFailedCallRemovesOnlyTheTemporaryFile) {
  std::string tempPath;
  {
    auto f = openOutputFileWithPattern("", "");
    ASSERT_TRUE(f) << f.error();
    tempPath = f->path();
    ASSERT_TRUE(f->Write("part", 4));
    // The call fails here: the output goes out of scope without Finish.
  }
  EXPECT_FALSE(fs::exists(tempPath));

  const std::string named = dir_ + "/named.bin";
  {
    auto f = openOutputFile(named);
    ASSERT_TRUE(f) << f.error();
    EXPECT_FALSE(f->temporary());
    ASSERT_TRUE(f->Write("part", 4));
  }
  EXPECT_EQ(fs::file_size(named), 4u);

  // A moved-from output owns nothing; the new owner removes the file.
  {
    auto f = createTempFile("moved-", "");
    ASSERT_TRUE(f);
    tempPath = f->path();
    OutputFile other = std::move(*f);
    EXPECT_TRUE(fs::exists(tempPath));
  }
  EXPECT_FALSE(fs::exists(tempPath));
}

TEST_F(OutputFilesTest, NamedOutputsAreTruncatedAndGetTheirFolders) {
  const std::string existing = dir_ + "/old.txt";
  std::ofstream(existing) << "a much longer old content";
  auto f = openOutputFile(existing);
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(f->Write("new", 3));
  ASSERT_TRUE(f->Finish());
  EXPECT_EQ(fs::file_size(existing), 3u);
  EXPECT_EQ(ModeOf(existing), 0666u & ~Umask());

  // openOutputFile wants the folder; the pattern variant makes it, enterable.
  const std::string deep = dir_ + "/a/b/c/out.bin";
  auto missing = openOutputFile(deep);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().What().find("No such file"), std::string::npos)
      << missing.error().What();
  auto made = openOutputFileWithPattern(deep, "ignored-*");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path(), deep);
  ASSERT_TRUE(made->Finish());
  for (const char* sub : {"/a", "/a/b", "/a/b/c"}) {
    EXPECT_EQ(ModeOf(dir_ + sub), 0777u & ~Umask()) << sub;
  }
  EXPECT_EQ(ModeOf(deep), 0666u & ~Umask());

  // A file in the way of a folder is an error, not a silent overwrite.
  auto blocked = openOutputFileWithPattern(existing + "/x.bin", "");
  EXPECT_FALSE(blocked);
}

TEST_F(OutputFilesTest, NamesInTheKernelsTreesAreRefusedWhereverTheyLead) {
  // A regular file open in this process, as the service's log is: its /proc name is a
  // descriptor of it, which a write would truncate.
  const std::string log = dir_ + "/service.log";
  std::ofstream(log) << "kept lines\n";
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string byFd = "/proc/self/fd/" + std::to_string(fd);
  fs::create_symlink(byFd, dir_ + "/link-to-fd");
  fs::create_symlink("/proc/self/fd", dir_ + "/fds");
  fs::create_symlink(dir_ + "/link-to-fd", dir_ + "/link-to-link");
  const std::string shm = "/dev/shm/mwout-" + std::to_string(::getpid());
  for (const std::string& path :
       {byFd, dir_ + "/link-to-fd", dir_ + "/fds/" + std::to_string(fd), dir_ + "/link-to-link",
        std::string("/proc/self/fd/2"), shm, std::string("/sys/kernel/mwout-test")}) {
    EXPECT_FALSE(openOutputFile(path)) << path;
    EXPECT_FALSE(openOutputFileWithPattern(path, "")) << path;
    EXPECT_FALSE(createOutputFile(path)) << path;
  }
  ::close(fd);
  std::ifstream in(log);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "kept lines");
  EXPECT_FALSE(fs::exists(shm));

  // A link to an ordinary file stays an output.
  fs::create_symlink(log, dir_ + "/plain-link");
  auto f = openOutputFile(dir_ + "/plain-link");
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_TRUE(f->Write("new", 3));
  EXPECT_TRUE(f->Finish());
}

}  // namespace
}  // namespace mw::ws::handler::kit

// The built svcinstaller run as a child process from a folder of its own, with the fake key
// driver (testing/fakesvcdriver) copied as "Zavro3000GM.so" where each case puts it.
#include "svcinstaller/installer.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/support/test_env.h"

namespace svcinstaller {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kOk[] = "eb_service -i ok\neb_service -s ok\neb_service -u ok\n";
constexpr char kNoLibrary[] = "can not load library Zavro3000GM.dll";
constexpr char kNoEntry[] = "can not find eb_service func";

struct Outcome {
  std::optional<int> exitCode;
  std::string out;
};

class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest()
      : dir_(mw::testing::support::MakeTestDir("svcinst")),
        bin_(dir_ + "/bin"),
        cwd_(dir_ + "/cwd"),
        libs_(dir_ + "/libs"),
        log_(dir_ + "/calls") {
    for (const auto& d : {bin_, cwd_, libs_}) fs::create_directories(d);
    fs::copy_file(SVCINSTALLER_BINARY, bin_ + "/svcinstaller");
  }

  static void PutDriver(const char* build, const std::string& folder) {
    fs::copy_file(build, folder + "/" + kDriverFile, fs::copy_options::overwrite_existing);
  }

  // The installer started in cwd/, with LD_LIBRARY_PATH as given (none: unset).
  Outcome RunInstaller(const std::optional<std::string>& ldLibraryPath) {
    platform::ProcessSpec spec;
    spec.program = bin_ + "/svcinstaller";
    spec.dir = cwd_;
    spec.closeStdin = true;
    spec.env.emplace();
    for (auto& e : platform::CurrentEnvironment()) {
      if (e.rfind("LD_LIBRARY_PATH=", 0) != 0) spec.env->push_back(e);
    }
    spec.env->push_back("FAKE_SVC_DRIVER_LOG=" + log_);
    if (ldLibraryPath) spec.env->push_back("LD_LIBRARY_PATH=" + *ldLibraryPath);
    Outcome run;
    auto mu = std::make_shared<std::mutex>();
    spec.stdoutSink = {[&run, mu](std::string_view s) {
                         std::lock_guard lk(*mu);
                         run.out += s;
                         return true;
                       },
                       nullptr};
    auto proc = platform::Process::Start(std::move(spec));
    EXPECT_TRUE(proc) << proc.error();
    if (!proc) return run;
    (void)(*proc)->Wait(20s);
    run.exitCode = (*proc)->ExitCode();
    proc->reset();  // the readers are done before the output is read
    return run;
  }

  std::string Calls() {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_, bin_, cwd_, libs_, log_;
};

TEST_F(InstallerTest, CallsTheEntryBesideItThreeTimes) {
  PutDriver(FAKE_SVC_DRIVER, bin_);
  Outcome run = RunInstaller(std::nullopt);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kOk);
  EXPECT_EQ(Calls(), "-i\n-s\n-u\n");
}

TEST_F(InstallerTest, RefusesAMissingLibraryOrEntry) {
  Outcome missing = RunInstaller(std::nullopt);
  EXPECT_EQ(missing.exitCode, 255);
  EXPECT_EQ(missing.out, kNoLibrary);

  PutDriver(FAKE_SVC_DRIVER_NO_ENTRY, bin_);
  Outcome noEntry = RunInstaller(std::nullopt);
  EXPECT_EQ(noEntry.exitCode, 255);
  EXPECT_EQ(noEntry.out, kNoEntry);
  EXPECT_EQ(Calls(), "") << "no call is made";
}

TEST_F(InstallerTest, TheLoaderSearchNeverReachesTheCurrentFolder) {
  PutDriver(FAKE_SVC_DRIVER, cwd_);
  for (std::optional<std::string> path :
       {std::optional<std::string>(), std::optional<std::string>("/nonexistent:"),
        std::optional<std::string>(":/nonexistent"), std::optional<std::string>("/nonexistent::/x"),
        std::optional<std::string>("."), std::optional<std::string>("/nonexistent;libs")}) {
    SCOPED_TRACE(path.value_or("(unset)"));
    Outcome run = RunInstaller(path);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out, kNoLibrary);
  }
  EXPECT_EQ(Calls(), "");
}

TEST_F(InstallerTest, WithNoneBesideItTheLoaderSearchIsUsed) {
  PutDriver(FAKE_SVC_DRIVER, libs_);
  Outcome found = RunInstaller("/nonexistent:" + libs_);
  EXPECT_EQ(found.exitCode, 0);
  EXPECT_EQ(found.out, kOk);
  EXPECT_EQ(Calls(), "-i\n-s\n-u\n");

  // The one beside it comes first, even when the search would find another.
  PutDriver(FAKE_SVC_DRIVER_NO_ENTRY, bin_);
  Outcome beside = RunInstaller(libs_);
  EXPECT_EQ(beside.exitCode, 255);
  EXPECT_EQ(beside.out, kNoEntry);
}

TEST(SearchReachesCurrentFolder, EmptyAndRelativeEntries) {
  struct Case {
    const char* path;
    bool reaches;
  };
  for (const Case& c : {Case{"/usr/lib", false}, Case{"/a:/b;/c", false}, Case{"", true},
                        Case{"/a:", true}, Case{":/a", true}, Case{"/a::/b", true},
                        Case{"lib", true}, Case{"/a;.", true}, Case{"$ORIGIN/x", true}}) {
    EXPECT_EQ(SearchReachesCurrentFolder(c.path), c.reaches) << c.path;
  }
}

}  // namespace
}  // namespace svcinstaller

// The demo folder that scripts/install-demo makes from the test build, and the service
// started from it: a second install or run while it serves changes nothing, and an install
// over a folder replaces its files without rewriting them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "mwservice/main/test_service.h"
#include "platform/process.h"
#include "testing/wsclient/ws_client.h"

namespace mw::testing {
namespace {

std::string Script(const std::string& name) {
  return std::string(std::getenv("MW_SOURCE_DIR")) + "/scripts/" + name;
}

// A demo folder at <tmp>/run/demo: the configuration folder that the service creates two
// levels above its own then lies in the temporary folder too.
struct DemoDir {
  std::string root = MakeTempDir("demo");
  std::string dir = root + "/run/demo";
  ~DemoDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::unique_ptr<Program> InstallDemo(const std::string& dir) {
  return Program::Start({"bash", Script("install-demo"), MW_BUILD_DIR, dir});
}

// Inode, change time and size of every file below dir: what any rewrite changes.
using FileStates = std::map<std::string, std::tuple<ino_t, int64_t, off_t>>;
FileStates FilesBelow(const std::string& dir) {
  FileStates out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (!e.is_regular_file() || ::lstat(e.path().c_str(), &st) != 0) continue;
    out[e.path().string()] = {
        st.st_ino, int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, st.st_size};
  }
  return out;
}

// GetDevices on a new mw connection until the demo key is listed (the service loads its
// drivers in the background after it starts); the last reply, or the failure.
std::string WaitDemoKey() {
  ClientOptions o;
  o.path = "/middleware";
  auto c = WsClient::Connect(18210, o);
  if (!c) return c.error().message;
  std::string devices;
  for (int i = 0; i < 100 && devices.find("-DEMO\"") == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(200ms);
    auto r = (*c)->Call("1|GetDevices|");
    if (!r) return r.error().message;
    devices = *r;
  }
  return devices;
}

TEST(Demo, SecondRunOrInstallWhileTheDemoServesChangesNothing) {
  DemoDir demo;
  auto install = InstallDemo(demo.dir);
  ASSERT_EQ(install->Wait(120s), 0) << install->Output();
  auto service = Program::Start({demo.dir + "/mwservice"}, demo.dir);
  ASSERT_TRUE(WaitPortOpen(18210)) << service->Output();
  ASSERT_TRUE(WaitPortOpen(18215)) << service->Output();
  ASSERT_NE(WaitDemoKey().find("-DEMO\""), std::string::npos) << service->Output();
  const FileStates before = FilesBelow(demo.dir);
  ASSERT_GT(before.size(), 5u);

  auto env = platform::CurrentEnvironment();
  env.push_back("MW_RUN_BUILD_DIR=" + std::string(MW_BUILD_DIR));
  env.push_back("MW_DEMO_DIR=" + demo.dir);
  const std::vector<std::vector<std::string>> again = {
      {"bash", Script("run")}, {"bash", Script("install-demo"), MW_BUILD_DIR, demo.dir}};
  for (const auto& argv : again) {
    SCOPED_TRACE(argv[1]);
    auto p = Program::Start(argv, {}, env);
    EXPECT_EQ(p->Wait(120s), 1) << p->Output();
    EXPECT_NE(p->Output().find("18210 18215 already served"), std::string::npos) << p->Output();
  }
  EXPECT_EQ(FilesBelow(demo.dir), before);
  // The first service still serves and still calls into the key driver it has mapped.
  EXPECT_NE(WaitDemoKey().find("-DEMO\""), std::string::npos) << service->Output();
  EXPECT_FALSE(service->Wait(0ms)) << service->Output();
}

TEST(Demo, InstallOverAFolderRenamesNewFilesOverTheOldOnes) {
  DemoDir demo;
  auto first = InstallDemo(demo.dir);
  ASSERT_EQ(first->Wait(120s), 0) << first->Output();
  const std::string lib = demo.dir + "/skf/softskf/libsoftskf.so";
  const std::string key = demo.dir + "/softskf-store/DEMO/device.json";
  const std::string keyText = ReadFile(key);
  // What a running service has mapped: the old driver, open.
  int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat old {};
  ASSERT_EQ(::fstat(fd, &old), 0);
  const FileStates before = FilesBelow(demo.dir);

  auto second = InstallDemo(demo.dir);
  ASSERT_EQ(second->Wait(120s), 0) << second->Output();
  const FileStates after = FilesBelow(demo.dir);
  for (const char* name :
       {"/mwservice", "/skf/softskf/libsoftskf.so", "/skf/softskf/skf.json",
        "/skf/softskf/softskf.conf", "/wsConfig.json", "/serverPoolsConfig.json"}) {
    SCOPED_TRACE(name);
    const std::string path = demo.dir + name;
    ASSERT_TRUE(before.count(path) && after.count(path));
    EXPECT_NE(std::get<0>(after.at(path)), std::get<0>(before.at(path)));
  }
  // The open driver was left whole, and nothing of the install is left behind.
  struct stat now {};
  ASSERT_EQ(::fstat(fd, &now), 0);
  EXPECT_EQ(now.st_size, old.st_size);
  EXPECT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
  ::close(fd);
  EXPECT_EQ(after.size(), before.size());
  // The demo key is kept as it is, not made again.
  EXPECT_EQ(ReadFile(key), keyText);
  EXPECT_EQ(std::get<0>(after.at(key)), std::get<0>(before.at(key)));
}

}  // namespace
}  // namespace mw::testing

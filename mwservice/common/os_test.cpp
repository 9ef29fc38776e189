#include "mwservice/common/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "mwservice/common/system_cert.h"
#include "platform/executable.h"
#include "platform/special_folders.h"
#include "testing/httpserver/http_server.h"

namespace mw::common {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "mwos-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(GetOsFolder, LocalDataIsCreatedPrivateAndNamesAreExact) {
  TempDir tmp;
  std::string want = tmp.path + "/data/home";
  ::setenv("XDG_DATA_HOME", want.c_str(), 1);
  auto got = GetOsFolder("WINDOWS_LOCAL_DATA");
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, want);
  struct stat st {};
  ASSERT_EQ(::stat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_TRUE(fs::is_directory(GetOsFolder("WINDOWS_SYSTEM").value()));
  EXPECT_TRUE(fs::is_directory(GetOsFolder("WINDOWS_SYSTEMX86").value()));
  for (const char* bad : {"windows_system", "TEMP", ""}) {
    EXPECT_EQ(GetOsFolder(bad).error().message, "系统不支持此文件夹") << bad;
  }
}

TEST(GetClientMac, SkipsLoopbackEmptyVmwareAndDownInterfaces) {
  using platform::NetInterface;
  std::vector<NetInterface> list = {
      {"lo", true, 65536, {0, 0, 0, 0, 0, 0}, {"127.0.0.1"}},
      {"eth0", false, 1500, {0x00, 0x1A, 0x2b, 0xfF, 0x0c, 0x09}, {}},
      {"VMware Network Adapter", false, 1500, {1, 2, 3, 4, 5, 6}, {}},
      {"vmware0", false, 1500, {1, 2, 3, 4, 5, 7}, {}},  // the name test counts letter case
      {"tun0", false, 1500, {}, {}},
      {"down0", false, 0, {9, 9, 9, 9, 9, 9}, {}},
  };
  EXPECT_EQ(ClientMacs(list), (std::vector<std::string>{"00:1a:2b:ff:0c:09", "01:02:03:04:05:07"}));
  std::regex mac("([0-9a-f]{2}:)*[0-9a-f]{2}");
  for (const auto& m : GetClientMac()) EXPECT_TRUE(std::regex_match(m, mac)) << m;
}

TEST(Files, SizeFilePathAndUserDataFolder) {
  TempDir tmp;
  std::string file = tmp.path + "/f.bin";
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite("0123456789", 1, 10, f);
    std::fclose(f);
  }
  int fd = ::open(file.c_str(), O_RDONLY);
  ::lseek(fd, 4, SEEK_SET);
  EXPECT_EQ(GetFileSize(fd).value(), 10);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ::close(fd);
  FILE* f = std::fopen(file.c_str(), "rb");
  EXPECT_EQ(GetFileSize(f).value(), 10);
  EXPECT_EQ(std::fgetc(f), '0');
  std::fclose(f);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  EXPECT_FALSE(GetFileSize(pipefd[0]));
  ::close(pipefd[0]);
  ::close(pipefd[1]);

  platform::SetExecutablePathForTesting("/opt/mw/bin/mwservice");
  EXPECT_EQ(GetFilePath("cert.pem").value(), "/opt/mw/bin/cert.pem");
  EXPECT_EQ(GetFilePath("tls/key.pem").value(), "/opt/mw/bin/tls/key.pem");
  EXPECT_EQ(GetFilePath("/etc/k.pem").value(), "/etc/k.pem");
  EXPECT_EQ(GetMoudleUserDataFolder("middleware").value(), "/opt/mw/bin");
  EXPECT_EQ(GetMoudleUserDataFolder("").value(), "/opt/mw/bin");
  platform::SetExecutablePathForTesting("");
}

TEST(GetSystemCert, ListsEverySubjectOfTheBundle) {
  auto a = testing::httpserver::MakeTestCert("Root A");
  auto b = testing::httpserver::MakeTestCert("中文根");
  std::string bundle = testing::httpserver::WriteTempFile("# comment\n" + a.certPem + b.certPem);
  platform::SetSystemCaBundleForTesting(bundle);
  auto got = GetSystemCert();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<std::string>{"CN=Root A, O=Test Org, Ou=, C=\n",
                                            "CN=中文根, O=Test Org, Ou=, C=\n"}));

  std::string broken = a.certPem;
  broken.replace(broken.find('\n') + 10, 8, "!!!!!!!!");
  std::string badBundle = testing::httpserver::WriteTempFile(b.certPem + broken);
  platform::SetSystemCaBundleForTesting(badBundle);
  EXPECT_FALSE(GetSystemCert());
  platform::SetSystemCaBundleForTesting(bundle + ".missing");
  EXPECT_FALSE(GetSystemCert());
  platform::SetSystemCaBundleForTesting("");
  fs::remove(bundle);
  fs::remove(badBundle);
}

}  // namespace
}  // namespace mw::common

#include "mwservice/pmr3/server/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "mwservice/common/sp/server_pool.h"
#include "mwservice/pmr3/config/config.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/http_limits.h"
#include "testing/support/multipart.h"
#include "testing/support/temp_dirs.h"

namespace mw::pmr3::server {
namespace {

using testing::httpserver::HttpServer;
using testing::support::Hex;
using testing::support::ParseMultipart;
using namespace std::chrono_literals;

testing::httpserver::Response Answer(const std::string& code, std::string body = "",
                                     int status = 200) {
  testing::httpserver::Response r;
  r.status = status;
  r.headers = {{"Result-Code", code}};
  r.body = std::move(body);
  return r;
}

// A server that keeps every request and gives one answer to all.
class Recorder {
 public:
  explicit Recorder(testing::httpserver::Response answer = Answer("0"))
      : answer_(std::move(answer)), server_([this](const testing::httpserver::Request& req) {
          std::lock_guard lk(mu_);
          got_.push_back(req);
          return answer_;
        }) {}

  std::string Url() const { return server_.Url(); }
  std::vector<testing::httpserver::Request> Got() {
    std::lock_guard lk(mu_);
    return got_;
  }
  testing::httpserver::Request Last() {
    std::lock_guard lk(mu_);
    return got_.empty() ? testing::httpserver::Request{} : got_.back();
  }
  void SetAnswer(testing::httpserver::Response answer) {
    std::lock_guard lk(mu_);
    answer_ = std::move(answer);
  }

 private:
  std::mutex mu_;
  testing::httpserver::Response answer_;
  std::vector<testing::httpserver::Request> got_;
  HttpServer server_;
};

// The query of a target as the server decodes it, pair by pair in order.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t q = target.find('?');
  if (q == std::string::npos) return out;
  std::stringstream in(target.substr(q + 1));
  for (std::string pair; std::getline(in, pair, '&');) {
    auto one = testing::httpserver::DecodeForm(pair);
    EXPECT_EQ(one.size(), 1u) << pair;
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

std::string Path(const std::string& target) { return target.substr(0, target.find('?')); }

std::string TempDir() {
  static const std::string dir =
      mw::testing::support::MakeTempDir(::testing::TempDir(), "pmr3_server_");
  return dir;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(PMRServerTest, QueriesCarryTheirParametersInOrderAndDecodeBack) {
  Recorder server;
  const std::string tricky = "a&b=c+d e";
  DeviceRegInfo info{
      "10.0.0.7", "AA-BB", "SN 1", "u+1", "2026-01-02 03:04:05", "2027-01-02 03:04:05",
      tricky,     "名字",  "1.0=1"};
  ASSERT_TRUE(PMRServer(server.Url()).RegDevice(info));
  auto got = server.Last();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(Path(got.target), "/deviceReg");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(QueryPairs(got.target), (Pairs{{"deviceName", "名字"},
                                           {"deviceIp", "10.0.0.7"},
                                           {"deviceMac", "AA-BB"},
                                           {"deviceSn", "SN 1"},
                                           {"deviceVersion", "1.0=1"},
                                           {"certStartTime", "2026-01-02 03:04:05"},
                                           {"certEndTime", "2027-01-02 03:04:05"},
                                           {"certInfo", tricky},
                                           {"certUnique", "u+1"}}));

  // One trailing "/" of the base goes, the base's own path stays.
  server.SetAnswer(Answer("0", R"({"needUpdate":true,"updateUrl":"http://h/a.apk"})"));
  auto version = PMRServer(server.Url() + "/api/").GetVersion({"A1", "2.0"});
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(server.Last().target, "/api/updateApp?deviceName=A1&appVersion=2.0");
  EXPECT_TRUE(version->needUpdate);
  EXPECT_EQ(version->updateUrl, "http://h/a.apk");

  server.SetAnswer(Answer("0", R"({"CERTINFO":"MII="})"));
  auto cert = PMRServer(server.Url()).GetUpdateCert(tricky);
  ASSERT_TRUE(cert) << cert.error();
  EXPECT_EQ(Path(server.Last().target), "/interface/certPost");
  EXPECT_EQ(QueryPairs(server.Last().target), (Pairs{{"certUnique", tricky}}));
  EXPECT_EQ(cert->certInfo, "MII=");

  EXPECT_EQ(PMRServer::getUrl("http://h//", "/p", {}), "http://h//p");
  EXPECT_EQ(PMRServer::getUrl("http://h", "/p", {{"a b", ""}}), "http://h/p?a+b=");
}

TEST(PMRServerTest, ResultCodeAndStatusDecide) {
  struct Case {
    std::optional<std::string> code;  // none: no header
    int status;
    std::string error;  // empty: success
  } cases[] = {
      {std::nullopt, 200, "连接PMR服务器错误：Result-Code为空"},
      {"", 200, "连接PMR服务器错误：Result-Code为空"},
      {"abc", 200, "连接PMR服务器错误：Result-Code为abc"},
      {"+-5", 200, "连接PMR服务器错误：Result-Code为+-5"},
      {"2147483648", 200, "连接PMR服务器错误：Result-Code为2147483648"},
      {"3", 200, "连接PMR服务器错误：Result-Code为3"},
      {"+5", 200, "连接PMR服务器错误：Result-Code为5"},
      {"05", 200, "连接PMR服务器错误：Result-Code为5"},
      {"-7", 200, "连接PMR服务器错误：Result-Code为-7"},
      {"0", 200, ""},
      {"00", 200, ""},
      {"+0", 200, ""},
      {"0", 204, ""},
      {"0", 404, "连接PMR服务器错误：HTTP404"},
      {"0", 302, "连接PMR服务器错误：HTTP302"},
  };
  Recorder server;
  PMRServer client(server.Url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.value_or("(none)") + " " + std::to_string(c.status));
    testing::httpserver::Response r = Answer(c.code.value_or(""), "", c.status);
    if (!c.code) r.headers.clear();
    server.SetAnswer(r);
    auto st = client.RegDevice({});
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
    }
  }

  // A good verdict over a reply that is no record is still a failure.
  server.SetAnswer(Answer("0", R"({"needUpdate":false})"));
  auto version = client.GetVersion({"A1", "2.0"});
  ASSERT_TRUE(version) << version.error();
  EXPECT_FALSE(version->needUpdate);
  EXPECT_EQ(version->updateUrl, "");
  server.SetAnswer(Answer("0", R"({"needUpdate":"no"})"));
  EXPECT_FALSE(client.GetVersion({"A1", "2.0"}));
  server.SetAnswer(Answer("0", "<html>"));
  EXPECT_FALSE(client.GetUpdateCert("u"));
}

TEST(PMRServerTest, UploadIsAMultipartFormOfDeclaredLength) {
  Recorder server;
  // Python's parser reads a CR in a part as a line break: this file has none.
  std::string content = testing::httpserver::StreamBody(300000);
  std::replace(content.begin(), content.end(), '\r', 'r');
  const NormalDocInfo doc{"u&1", "SN 1", "AA-BB", "合同 1.pdf", WriteFile("doc.pdf", content)};
  auto st = PMRServer(server.Url() + "/").UploadNormalDoc(doc);
  ASSERT_TRUE(st) << st.error();
  auto got = server.Last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/interface/uploadDoc");
  EXPECT_FALSE(got.chunked);
  EXPECT_EQ(got.Header("Content-Length"), std::to_string(got.body.size()));
  const std::string type = got.Header("Content-Type");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=([0-9a-f]{60})")))
      << type;
  const std::string boundary = m[1];

  auto parsed = ParseMultipart(TempDir(), type, got.body);
  ASSERT_TRUE(parsed.is_object()) << got.body.substr(0, 400);
  EXPECT_EQ(parsed["boundary"], boundary);
  EXPECT_EQ(parsed["defects"], 0);
  auto text = [](const char* name, const std::string& value) {
    return nlohmann::json{
        {"name", name}, {"filename", nullptr}, {"type", "text/plain"}, {"hex", Hex(value)}};
  };
  EXPECT_EQ(parsed["parts"], nlohmann::json::array({
                                 text("certUnique", "u&1"),
                                 text("deviceSn", "SN 1"),
                                 text("docName", "合同 1.pdf"),
                                 text("pcMac", "AA-BB"),
                                 {{"name", "file"},
                                  {"filename", "file"},
                                  {"type", "application/octet-stream"},
                                  {"hex", Hex(content)}},
                             }));

  // Bytes that look like the body's own lines pass unchanged; each upload has its boundary.
  const std::string raw = std::string("\r\n--x\r\n\0\xff", 9);
  ASSERT_TRUE(PMRServer(server.Url()).UploadNormalDoc({"", "", "", "", WriteFile("raw", raw)}));
  got = server.Last();
  const std::string other = got.Header("Content-Type").substr(type.size() - boundary.size());
  EXPECT_NE(other, boundary);
  EXPECT_EQ(got.Header("Content-Length"), std::to_string(got.body.size()));
  const std::string tail = raw + "\r\n--" + other + "--\r\n";
  ASSERT_GE(got.body.size(), tail.size());
  EXPECT_EQ(got.body.substr(got.body.size() - tail.size()), tail);

  // An empty file is an empty part.
  ASSERT_TRUE(PMRServer(server.Url()).UploadNormalDoc({"", "", "", "", WriteFile("empty", "")}));
  EXPECT_EQ(server.Last().Header("Content-Length"), std::to_string(server.Last().body.size()));
}

TEST(PMRServerTest, AnUnreadableDocumentSendsNothing) {
  Recorder server;
  for (const std::string& path : {TempDir() + "/missing.pdf", TempDir()}) {
    SCOPED_TRACE(path);
    auto st = PMRServer(server.Url()).UploadNormalDoc({"u", "sn", "mac", "d", path});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find(path), std::string::npos) << st.error();
  }
  EXPECT_TRUE(server.Got().empty());
}

TEST(PMRServerTest, DownloadApkTakesOnlyAWholePackage) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {404, "not here", "HTTP 404"},
      {500, "", "HTTP 500"},
      {200, "", "升级包为空"},
      {204, "", "升级包为空"},
      {200, testing::httpserver::StreamBody(600000), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.body.size()));
    // The package goes where the caller will make it; no Result-Code is asked of this server.
    HttpServer server([&](const testing::httpserver::Request&) {
      return testing::httpserver::Response{c.status, {}, c.body};
    });
    auto file = CreateTempFile("zavropmr", ".apk");
    ASSERT_TRUE(file) << file.error();
    auto [path, fd] = *file;
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(name.starts_with("zavropmr") && name.ends_with(".apk")) << path;

    auto got = PMRServer::DownloadApk(server.Url() + "/pkg/a.apk", fd, config::kDefaultMaxApkSize);
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    ::unlink(path.c_str());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(written, c.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(PMRServerTest, AnswersAreBoundedByTheClientsLimits) {
  Recorder server(Answer("0", R"({"needUpdate":false,"updateUrl":"http://h/long/path.apk"})"));
  {
    mw::testing::support::ScopedHttpLimit limit(&common::HttpLimits::managementAnswer, 10);
    auto version = PMRServer(server.Url()).GetVersion({"A1", "2.0"});
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message, common::kBodyTooLarge);
  }
  // A package has its own bound; the general one of downloads holds too when it is smaller.
  for (const bool general : {false, true}) {
    SCOPED_TRACE(general);
    std::optional<mw::testing::support::ScopedHttpLimit> limit;
    if (general) limit.emplace(&common::HttpLimits::download, 10);
    auto file = CreateTempFile("zavropmr", ".apk");
    ASSERT_TRUE(file) << file.error();
    auto st = PMRServer::DownloadApk(server.Url(), file->second,
                                     general ? config::kDefaultMaxApkSize : 10);
    ::close(file->second);
    ::unlink(file->first.c_str());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, common::kBodyTooLarge);
  }
}

// The service's stop ends a download that the server keeps waiting, and every exchange after.
TEST(PMRServerTest, TheStopAbandonsADownloadInProgressAndTheExchangesAfter) {
  std::atomic<bool> asked{false};
  HttpServer silent([&](const testing::httpserver::Request&) {
    asked = true;
    testing::httpserver::Response r;
    r.neverAnswer = true;
    return r;
  });
  auto file = CreateTempFile("zavropmr", ".apk");
  ASSERT_TRUE(file) << file.error();
  auto download = std::async(std::launch::async, [&] {
    return PMRServer::DownloadApk(silent.Url() + "/a.apk", file->second,
                                  config::kDefaultMaxApkSize);
  });
  for (int i = 0; i < 500 && !asked; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(asked);
  AbandonServerExchanges();
  struct Resume {
    ~Resume() { ResumeServerExchangesForTesting(); }
  } resume;
  ASSERT_EQ(download.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(download.get());
  ::close(file->second);
  ::unlink(file->first.c_str());
  Recorder server(Answer("0", R"({"needUpdate":false})"));
  EXPECT_FALSE(PMRServer(server.Url()).GetVersion({"A1", "2.0"}));
}

class PMRServerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::sp::ServerPoolsConfig cfg;
    cfg.pools.push_back({"mixed", {refusing_.Url(), good_.Url() + "/"}, "pmr", {"next", 0}});
    cfg.pools.push_back({"failing", {refusing_.Url(), failing_.Url()}, "pmr", {"next", 0}});
    auto manager = common::sp::NewServerPoolManager(cfg);
    ASSERT_TRUE(manager) << manager.error();
    common::sp::SetCurrentManager(*manager);
  }
  void TearDown() override { common::sp::SetCurrentManager(nullptr); }

  Recorder refusing_{Answer("1")};
  Recorder failing_{Answer("0", "", 503)};
  Recorder good_{Answer("0", R"({"needUpdate":true})")};
};

TEST_F(PMRServerPoolTest, AFailedServerHandsTheRequestToTheNext) {
  // Whichever the pool picks first, the call ends at the good server.
  for (int i = 0; i < 4; ++i) {
    auto version = PMRServer("sp:mixed").GetVersion({"A1", "2.0"});
    ASSERT_TRUE(version) << version.error();
    EXPECT_TRUE(version->needUpdate);
  }
  EXPECT_EQ(good_.Got().size(), 4u);
  EXPECT_EQ(good_.Last().target, "/updateApp?deviceName=A1&appVersion=2.0");

  // Every server of a pool that fails was tried once, each given the whole document.
  const std::string content = testing::httpserver::StreamBody(100000);
  auto st =
      PMRServer("sp:failing").UploadNormalDoc({"u", "sn", "mac", "d", WriteFile("p", content)});
  EXPECT_FALSE(st);
  for (Recorder* r : {&refusing_, &failing_}) {
    auto got = r->Got();
    ASSERT_FALSE(got.empty());
    const auto& last = got.back();
    EXPECT_EQ(last.target, "/interface/uploadDoc");
    EXPECT_EQ(last.Header("Content-Length"), std::to_string(last.body.size()));
    EXPECT_NE(last.body.find(content), std::string::npos);
  }
  EXPECT_EQ(failing_.Got().size(), 1u);
  EXPECT_EQ(PMRServer("sp:none").RegDevice({}).error().message, "ServerPool不存在");
}

}  // namespace
}  // namespace mw::pmr3::server

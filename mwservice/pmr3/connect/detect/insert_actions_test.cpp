// The actions on an arrived terminal and the document archive: a test server in place of the
// terminal server, the fake terminal behind a terminal client of the test's (over HID), the
// notifications recorded.

#include "mwservice/pmr3/connect/detect/insert_actions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "mwservice/common/http_client.h"
#include "mwservice/common/notification/notification.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/detect/arrivals_test_support.h"
#include "mwservice/pmr3/connect/detect/device_detect.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

// A namespace of its own: the unity build puts this file beside detect_test.cpp.
namespace mw::pmr3::connect::detect::insert_actions_test {
namespace {

using channal::testing::LinkRig;
using channal::testing::Pattern;
using mw::testing::pmr3terminal::Reply;
using mw::testing::pmr3terminal::Request;
using namespace std::chrono_literals;
namespace http = mw::testing::httpserver;

struct Notice {
  std::string name, title, text;
  bool operator==(const Notice&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Notice& n) {
  return os << n.name << " / " << n.title << " / " << n.text;
}

class RecordingNotification : public common::notification::NamedNotification {
 public:
  void Message(const std::string& name, const std::string& title,
               const std::string& text) override {
    std::lock_guard l(mu_);
    got_.push_back({name, title, text});
  }
  void MessageWithActions(const std::string& name, const std::string& title,
                          const std::string& text,
                          const std::vector<common::notification::Action>&) override {
    Message(name, title, text);
  }
  std::vector<Notice> Got() {
    std::lock_guard l(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<Notice> got_;
};

http::Response Answer(int status, std::string body, std::string code = "0") {
  http::Response r;
  r.status = status;
  r.headers = {{"Result-Code", code}};
  r.body = std::move(body);
  return r;
}

// The terminal server: answers by path, keeps every request.
class Server {
 public:
  using Route = std::function<http::Response(const http::Request&)>;
  Server()
      : server_([this](const http::Request& req) {
          std::lock_guard l(mu_);
          got_.push_back(req);
          std::string path = req.target.substr(0, req.target.find('?'));
          auto it = routes_.find(path);
          return it == routes_.end() ? Answer(404, "") : it->second(req);
        }) {}
  void On(const std::string& path, Route route) {
    std::lock_guard l(mu_);
    routes_[path] = std::move(route);
  }
  void On(const std::string& path, http::Response answer) {
    On(path, [answer](const http::Request&) { return answer; });
  }
  std::vector<http::Request> Got() {
    std::lock_guard l(mu_);
    return got_;
  }
  std::string Url() const { return server_.Url(); }

 private:
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<http::Request> got_;
  http::HttpServer server_;
};

std::vector<int> OpCodes(const std::vector<Request>& reqs) {
  std::vector<int> out;
  for (const auto& r : reqs) out.push_back(r.opCode);
  return out;
}

// The digest of bytes by the openssl program.
std::string OpensslMd5(const std::string& dir, const std::string& bytes) {
  const std::string path = dir + "/package.apk";
  std::ofstream(path, std::ios::binary) << bytes;
  std::string out;
  if (FILE* p = ::popen(("openssl dgst -md5 -r " + path).c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out.substr(0, out.find(' '));
}

handler::GetDeviceInfoResponse Info() {
  handler::GetDeviceInfoResponse i;
  i.DeviceName = "PMR-300";
  i.DeviceVersion = "3.1.4";
  i.DeviceSn = "SN0042";
  i.CertIdentityId = "CERT-7";
  i.DeviceIp = "192.168.1.9";
  i.DeviceMac = "00:11:22:33:44:55";
  return i;
}

class InsertActions : public ::testing::Test {
 protected:
  InsertActions() {
    WriteConfig(R"({"connect":{"channalType":"hid"}})");
    Renew();
    common::notification::SetCurrentNamedNotification(notices);
  }
  ~InsertActions() override {
    common::notification::SetCurrentNamedNotification(nullptr);
    terminal_.reset();
  }
  // A fresh terminal client over the fake terminal (pmr3Config.json read anew).
  void Renew() {
    TerminalOptions o;
    o.hid = &connector_;
    terminal_ = std::make_shared<Terminal>(o);
  }
  // Installs detect as the terminal client's detector, stopping the one before.
  void Install(std::shared_ptr<DeviceDetect> detect) {
    if (auto old = terminal_->InstallDetect(std::move(detect))) old->Stop();
  }
  void WriteConfig(const std::string& text) {
    std::ofstream(rig.bin + "/pmr3Config.json", std::ios::trunc) << text;
  }
  // The terminal server in the configuration, with the archive on or off.
  void ConfigServer(bool docSave) {
    WriteConfig(R"({"connect":{"channalType":"hid","server":{"url":")" + server.Url() +
                R"(","enableDocSave":)" + (docSave ? "true" : "false") + "}}}");
  }
  // A detector that has seen the fake terminal arrive and read its information.
  void ArriveAndRead() {
    auto info = Info();
    rig.terminal->SetScript([info](const Request& r) {
      if (r.opCode != 22) return Reply::Json({{"OpCode", r.opCode}, {"ErrorCode", 0}});
      return Reply::Json({{"OpCode", 22},
                          {"ErrorCode", 0},
                          {"DeviceSn", info.DeviceSn},
                          {"CertIdentityId", info.CertIdentityId}});
    });
    DetectOptions o;
    o.startDelay = 0ms;
    o.retryPause = 0ms;
    o.handler = [t = terminal_.get()] { return t->Handler(); };
    auto arrivals = std::make_shared<testing::ArrivalsOnDemand>();
    arrivals->Arrive();
    auto detect = std::make_shared<DeviceDetect>(arrivals, o);
    std::promise<void> seen;
    detect->OnDevice(
        [&seen](int, std::shared_ptr<const handler::GetDeviceInfoResponse>) { seen.set_value(); });
    detect->RunWaitRoutine();
    ASSERT_EQ(seen.get_future().wait_for(20s), std::future_status::ready);
    Install(detect);
  }
  // The files left in the private temporary folder.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_))
      out.push_back(e.path().filename().string());
    return out;
  }

  LinkRig rig;
  mw::testing::support::LogCapture log;
  const std::string tmp_ = mw::testing::support::MakeTestDir("insert_tmp_");
  mw::testing::support::ScopedEnv tmpEnv_{"TMPDIR", tmp_};
  mw::testing::support::ScopedEnv hidEnv_{"WYQHID_SOCKET", rig.terminal->HidSocket()};
  channal::hid::vx::HidVxLibrary lib_;
  channal::hid::HidConnector connector_{lib_, WYQHID_SOCKET_LIB};
  std::shared_ptr<Terminal> terminal_;
  std::shared_ptr<RecordingNotification> notices = std::make_shared<RecordingNotification>();
  Server server;
};

TEST_F(InsertActions, AppUpdateSendsTheDownloadedPackageAndRemovesIt) {
  const std::string package = Pattern(300 * 1024 + 17, 3);
  server.On("/updateApp", Answer(200, R"({"needUpdate":true,"updateUrl":")" + server.Url() +
                                          R"(/pkg/app.apk"})"));
  server.On("/pkg/app.apk", Answer(200, package));

  RunCheckAppVersion(*terminal_, server.Url(), Info());

  // The package is sent without a reply to wait for.
  ASSERT_TRUE(rig.terminal->WaitForRequests(1));
  auto reqs = rig.terminal->Requests();
  ASSERT_EQ(OpCodes(reqs), std::vector<int>{24});
  EXPECT_EQ(reqs[0].json["Length"], package.size());
  EXPECT_EQ(reqs[0].json["ApkReader"], nlohmann::json::object());
  ASSERT_EQ(reqs[0].files.size(), 1u);
  EXPECT_EQ(mw::testing::pmr3terminal::Md5Hex(reqs[0].files[0]), OpensslMd5(rig.dir, package));
  auto got = server.Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].target.find("deviceName=PMR-300"), std::string::npos) << got[0].target;
  EXPECT_EQ(notices->Got(),
            (std::vector<Notice>{
                {"pmr3AppUpdateBegin", "PMR升级",
                 "正在升级PMR软件，在此过程中请不要拔出PMR设备，请稍候..."},
                {"pmr3AppUpdateEnd", "PMR升级", "已将升级包发送到PMR设备，请等待升级包安装完成"}}));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(InsertActions, AppUpdateThatCannotStartOrDownloadSendsNothing) {
  struct Case {
    const char* name;
    http::Response version;
    http::Response package;
    std::vector<Notice> notices;
    int64_t maxApk = config::kDefaultMaxApkSize;
  };
  const std::string pkgUrl = server.Url() + "/pkg/app.apk";
  const Notice begin{"pmr3AppUpdateBegin", "PMR升级",
                     "正在升级PMR软件，在此过程中请不要拔出PMR设备，请稍候..."};
  const std::vector<Case> cases = {
      {"no update", Answer(200, R"({"needUpdate":false})"), Answer(200, "x"), {}},
      {"server refuses", Answer(200, "{}", "5"), Answer(200, "x"), {}},
      {"package missing",
       Answer(200, R"({"needUpdate":true,"updateUrl":")" + pkgUrl + "\"}"),
       Answer(404, "not here"),
       {begin, {"pmr3AppUpdateEnd", "PMR升级失败", "下载升级包错误：HTTP 404"}}},
      {"package empty",
       Answer(200, R"({"needUpdate":true,"updateUrl":")" + pkgUrl + "\"}"),
       Answer(200, ""),
       {begin, {"pmr3AppUpdateEnd", "PMR升级失败", "下载升级包错误：升级包为空"}}},
      {"package past its bound",
       Answer(200, R"({"needUpdate":true,"updateUrl":")" + pkgUrl + "\"}"),
       Answer(200, Pattern(5000)),
       {begin,
        {"pmr3AppUpdateEnd", "PMR升级失败",
         std::string("下载升级包错误：") + common::kBodyTooLarge}},
       4096},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.On("/updateApp", c.version);
    server.On("/pkg/app.apk", c.package);
    RunCheckAppVersion(*terminal_, server.Url(), Info(), c.maxApk);
    auto got = notices->Got();
    EXPECT_EQ(std::vector<Notice>(got.begin() + static_cast<long>(before), got.end()), c.notices);
    before = got.size();
    EXPECT_TRUE(TempFiles().empty());
  }
  EXPECT_TRUE(rig.terminal->Requests().empty());
}

TEST_F(InsertActions, AppUpdateTheTerminalDoesNotTakeIsReported) {
  server.On("/updateApp", Answer(200, R"({"needUpdate":true,"updateUrl":")" + server.Url() +
                                          R"(/pkg/app.apk"})"));
  server.On("/pkg/app.apk", Answer(200, Pattern(5000)));
  // No terminal configured: the send fails before anything goes out.
  WriteConfig(R"({"debug":false})");
  Renew();

  RunCheckAppVersion(*terminal_, server.Url(), Info());

  auto got = notices->Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, "pmr3AppUpdateEnd");
  EXPECT_EQ(got[1].title, "PMR升级失败");
  EXPECT_EQ(got[1].text.rfind("发送升级包到PMR设备失败：PMR终端配置加载失败：", 0), 0u)
      << got[1].text;
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(InsertActions, CertificateUpdate) {
  struct Case {
    const char* name;
    http::Response answer;
    bool sent;
  };
  const Case cases[] = {
      {"new certificate", Answer(200, R"({"certInfo":"MIIBnew=="})"), true},
      // An empty answer would blank the terminal's certificate.
      {"empty certificate", Answer(200, R"({"certInfo":""})"), false},
      {"server refuses", Answer(200, R"({"certInfo":"MIIBnew=="})", "3"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.On("/interface/certPost", c.answer);
    size_t before = rig.terminal->Requests().size();
    RunUpdateCert(*terminal_, server.Url(), Info());
    if (c.sent) {
      ASSERT_TRUE(rig.terminal->WaitForRequests(before + 1));
    }
    auto reqs = rig.terminal->Requests();
    ASSERT_EQ(reqs.size(), before + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_EQ(reqs.back().text, R"({"OpCode":26,"CertInfo":"MIIBnew=="})");
      EXPECT_EQ(notices->Got().back(),
                (Notice{"pmr3CertUpdate", "PMR证书更新", "PMR证书更新成功"}));
    }
    EXPECT_NE(server.Got().back().target.find("certUnique=CERT-7"), std::string::npos);
  }
  EXPECT_EQ(notices->Got().size(), 1u);
  EXPECT_TRUE(log.Contains("服务器返回的证书为空，不更新PMR证书"));
}

// Without a terminal in the settings the share cannot start: logged, not noticed; the
// certificate from the server cannot reach the terminal: noticed and logged.
TEST_F(InsertActions, WithoutATerminalTheShareIsLoggedAndTheCertificateNoticed) {
  WriteConfig("{}");
  Renew();
  RunAutoScreenShare(*terminal_);
  EXPECT_TRUE(log.Contains("pmr3 [ERROR] EnableAutoScreenShare ")) << log.Text();
  EXPECT_TRUE(notices->Got().empty());
  server.On("/interface/certPost", Answer(200, R"({"certInfo":"MIIBnew=="})"));
  RunUpdateCert(*terminal_, server.Url(), Info());
  const auto got = notices->Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text.rfind("PMR证书更新失败：PMR终端配置加载失败：", 0), 0u) << got[0];
  EXPECT_TRUE(log.Contains("pmr3 [ERROR] EnableUpdateCert ")) << log.Text();
}

TEST_F(InsertActions, RegistrationCarriesTheDeviceInformation) {
  server.On("/deviceReg", Answer(200, ""));
  RunRegServer(server.Url(), Info());
  auto got = server.Got();
  ASSERT_EQ(got.size(), 1u);
  for (const char* part : {"deviceSn=SN0042", "deviceName=PMR-300", "certUnique=CERT-7"})
    EXPECT_NE(got[0].target.find(part), std::string::npos) << part << " in " << got[0].target;
  EXPECT_TRUE(log.Contains("RegServer ok. deviceSn=SN0042, certUnique=CERT-7"));
}

TEST_F(InsertActions, DocumentArchive) {
  const std::string pdf = "%PDF-1.7\n" + Pattern(40000, 9);
  // Without a server or with the archive off, nothing is sent and all is well.
  for (bool configured : {false, true}) {
    if (configured) ConfigServer(false);
    auto st = SaveDocToServer(*terminal_, pdf, "合同.pdf");
    EXPECT_TRUE(st) << st.error();
  }
  EXPECT_TRUE(server.Got().empty());

  ConfigServer(true);
  // A detector that has not read a terminal yet.
  Install(std::make_shared<DeviceDetect>(std::make_shared<testing::ArrivalsOnDemand>()));
  auto none = SaveDocToServer(*terminal_, pdf, "合同.pdf");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(), kErrNoDevice);

  ArriveAndRead();
  server.On("/interface/uploadDoc", Answer(200, ""));
  auto st = SaveDocToServer(*terminal_, pdf, "合同.pdf");
  ASSERT_TRUE(st) << st.error();
  auto got = server.Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_NE(got[0].body.find(pdf), std::string::npos) << "the document is not in the upload";
  for (const char* part : {"SN0042", "CERT-7", "合同.pdf"})
    EXPECT_NE(got[0].body.find(part), std::string::npos) << part;
  EXPECT_TRUE(TempFiles().empty());

  // A refusal is the caller's error, and the file is gone all the same.
  server.On("/interface/uploadDoc", Answer(200, "", "9"));
  EXPECT_FALSE(SaveDocToServer(*terminal_, pdf, "合同.pdf"));
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
}  // namespace mw::pmr3::connect::detect::insert_actions_test

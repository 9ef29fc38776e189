// The p11 online administration methods over a real websocket connection, on soft keys with
// DEZU_ECC_APP (administrator PIN 87654321), approved or refused by test HTTP servers.
#include "mwservice/ws/handler/p11/online_admin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "mwservice/common/http_client.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/handler/p11/p11_env.h"
#include "mwservice/ws/handler/p11/p11_reply_test_support.h"
#include "testing/httpserver/http_server.h"

namespace mw::ws::handler::p11::testing::online_admin_test {
namespace {

using middleware::testing::kUserPin;
using mw::testing::httpserver::HttpServer;

constexpr char kOk[] = R"({"ret":0})";
constexpr char kAdminPin[] = "87654321";

HttpServer::Handler Answering(std::string body, int status = 200) {
  return [body, status](const mw::testing::httpserver::Request&) {
    mw::testing::httpserver::Response r;
    r.status = status;
    r.body = body;
    return r;
  };
}

// The p11 service on an environment whose p11 part names the allowed approval servers (none:
// every address), started at the first call.
class P11OnlineAdmin : public P11KeyTest {
 protected:
  void TearDown() override {
    page_.reset();
    service_.reset();
    common::SetHttpTimeouts(common::kDefaultConnectTimeout, common::kDefaultIdleTimeout);
    P11KeyTest::TearDown();
  }
  std::string Call(std::string_view name, const json::Value& param) {
    if (!page_) {
      auto env = handler::mwapi::NewEnvironment();
      env->p11 = std::make_shared<P11Env>();
      env->p11->onlineAdminServers = servers_;
      service_.emplace(env);
      page_ = service_->Connect();
    }
    if (!page_) return "transport: no page";
    auto r = page_->Call(name, param.dump());
    return r ? *r : "transport: " + r.error().message;
  }

  middleware::skf::SKFDriver& DriverOf(const std::string& dev) { return *Find(dev)->Driver(); }
  std::vector<std::string> Apps(const std::string& dev) {
    auto device = Find(dev);
    auto apps = device->Driver()->EnumApplication(device->HDev());
    EXPECT_TRUE(apps);
    return apps ? *apps : std::vector<std::string>{};
  }
  // What the key's driver answers on a handle of its own to the application.
  template <class T, class F>
  T OnApp(const std::string& dev, const std::string& app, T fallback, F&& f) {
    auto device = Find(dev);
    auto* driver = device->Driver().get();
    auto h = driver->OpenApplication(device->HDev(), app);
    EXPECT_TRUE(h) << app;
    if (!h) return fallback;
    T out = f(*driver, *h);
    driver->CloseApplication(*h);
    return out;
  }
  std::vector<std::string> ContainersOf(const std::string& dev, const std::string& app) {
    return OnApp(dev, app, std::vector<std::string>{},
                 [](middleware::skf::SKFDriver& d, middleware::skf::HApp h) {
                   auto names = d.EnumContainer(h);
                   return names ? *names : std::vector<std::string>{};
                 });
  }
  // Whether the user PIN opens the application.
  bool UserPinIs(const std::string& dev, const std::string& app, const std::string& pin) {
    return OnApp(dev, app, false, [&](middleware::skf::SKFDriver& d, middleware::skf::HApp h) {
      return static_cast<bool>(d.VerifyPIN(h, USER_TYPE, pin).Err);
    });
  }
  // Whether the administrator PIN unblocks the user PIN (set to kUserPin then).
  bool AdminPinIs(const std::string& dev, const std::string& app, const std::string& pin) {
    return OnApp(dev, app, false, [&](middleware::skf::SKFDriver& d, middleware::skf::HApp h) {
      return static_cast<bool>(d.UnblockPIN(h, pin, kUserPin));
    });
  }
  // The key as the soft key's calls and its applications show it: a format authenticates
  // the device and deletes applications.
  void ExpectUntouched(const std::string& folder, const std::string& dev) {
    const std::string calls = Journal(folder);
    EXPECT_EQ(calls.find("DevAuth"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("DeleteApplication"), std::string::npos) << calls;
    EXPECT_EQ(Apps(dev), std::vector<std::string>{kP11App});
    EXPECT_EQ(ContainersOf(dev, kP11App), std::vector<std::string>{"C0"});
  }

  std::optional<std::vector<std::string>> servers_;

 private:
  std::optional<P11TestService> service_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

// What an answer's lines say, through the unlock of a key: an approval is asked twice and the
// PIN changes; a refusal is asked once and the PIN stays.
TEST_F(P11OnlineAdmin, TheApprovalLinesDecide) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 signer"}});
  Load();
  struct Case {
    std::string body;
    int status;
    std::string reply;  // empty: approved
  };
  const Case cases[] = {
      {"return:1", 200, ""},
      {"return:0\nmessage:denied", 200, PlainErrorReply("denied")},
      {"message:a:b\nreturn:0", 200, PlainErrorReply("")},  // two colons: not a line
      {"return:1\r\n", 200, PlainErrorReply("")},           // "1\r" is no number
      {"nothing to see", 200, PlainErrorReply("")},
      {" return:1", 200, PlainErrorReply("")},
      {"return:0\nmessage:first\nreturn:1", 200, ""},  // the last line of a key wins
      {"message:kept\nreturn:1\nreturn:2\nmessage:last", 200, PlainErrorReply("last")},
      {"return:01", 200, ""},
      {"return:1", 500, ""},  // whatever the status
      {"return:1\n" + std::string(70 << 10, 'x'), 200, PlainErrorReply(common::kBodyTooLarge)},
  };
  std::string pin = kUserPin;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    HttpServer server(Answering(c.body, c.status));
    const std::string next = "2468" + std::to_string(1000 + n++);
    EXPECT_EQ(Call("KLDeviceOnlineUnlockPINByURL", {{"deviceSN", "SN-k1"},
                                                    {"url", server.Url() + "/approve?op=unlock"},
                                                    {"adminPIN", kAdminPin},
                                                    {"userPIN", next}}),
              c.reply.empty() ? kOk : c.reply);
    EXPECT_EQ(server.RequestCount(), c.reply.empty() ? 2 : 1);
    if (c.reply.empty()) pin = next;
    EXPECT_TRUE(UserPinIs("k1", kP11App, pin));
  }
  // Without onlineAdminServers the host asked is in the log.
  EXPECT_EQ(LogLines("approval asked of 127.0.0.1"), std::size(cases));
  EXPECT_EQ(LogLines(kAdminPin), 0u);
}

// No answer, no server, or an address outside onlineAdminServers: the format fails before
// anything reaches the key.
TEST_F(P11OnlineAdmin, AFailedFirstApprovalOrARefusedAddressChangesNothing) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 signer"}});
  Load();
  common::SetHttpTimeouts(std::chrono::milliseconds(1000), std::chrono::seconds(1));
  HttpServer approving(Answering("return:1"));
  servers_ = std::vector<std::string>{approving.Url() + "/ca/"};
  Journal("a");

  std::string gone;
  {
    HttpServer closed(Answering("return:1"));
    gone = closed.Url() + "/ca/format";
  }
  mw::testing::httpserver::Response silent;
  silent.neverAnswer = true;
  HttpServer quiet([&](const mw::testing::httpserver::Request&) { return silent; });
  const auto format = [&](const std::string& url) {
    return Call("OnlineFormatByURL", {{"url", url}, {"adminpin", "99999999"}});
  };

  // Allowed for the failures of the transport, which are its own errors.
  servers_->push_back(quiet.Url() + "/");
  servers_->push_back(gone.substr(0, gone.find("/ca/")) + "/");
  for (const std::string& url : {gone, quiet.Url() + "/ca/format"}) {
    SCOPED_TRACE(url);
    const std::string reply = format(url);
    EXPECT_NE(reply.find(R"("ret":-1,"msg":")"), std::string::npos) << reply;
    EXPECT_EQ(reply.find(R"("msg":"")"), std::string::npos) << reply;
    ExpectUntouched("a", "k1");
  }
  EXPECT_EQ(quiet.RequestCount(), 1);

  // Refused before any request: another port, host, scheme or path than the allowed ones.
  const std::string port = std::to_string(approving.Port());
  for (const std::string& url :
       {"http://localhost:" + port + "/ca/format", "https://127.0.0.1:" + port + "/ca/format",
        "http://127.0.0.1:" + port + "/cat", "http://127.0.0.1:" + port + "/ca/../admin",
        "http://127.0.0.1:" + port + "@127.0.0.2:" + port + "/ca/"}) {
    SCOPED_TRACE(url);
    const std::string reply = format(url);
    EXPECT_NE(reply.find(R"({"ret":-1,"msg":"审批地址不在允许的范围内: )"), std::string::npos)
        << reply;
    ExpectUntouched("a", "k1");
  }
  EXPECT_EQ(approving.RequestCount(), 0);
  EXPECT_EQ(LogLines("approval asked of"), 0u);
  EXPECT_TRUE(dialog_->Calls().empty());
}

// An allowed server that redirects does not hand the approval to the server it names; without
// a list of servers any address decides, so the redirect is followed.
TEST_F(P11OnlineAdmin, AnAllowedServersRedirectIsItsAnswer) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 signer"}});
  Load();
  HttpServer elsewhere(Answering("return:1"));
  HttpServer redirecting([&](const mw::testing::httpserver::Request&) {
    mw::testing::httpserver::Response r;
    r.status = 302;
    r.headers = {{"Location", elsewhere.Url() + "/ok"}};
    return r;
  });
  servers_ = std::vector<std::string>{redirecting.Url() + "/"};
  Journal("a");
  const std::string reply =
      Call("OnlineFormatByURL", {{"url", redirecting.Url() + "/ca/format"}, {"adminpin", "1"}});
  EXPECT_NE(reply.find(R"("ret":-1)"), std::string::npos) << reply;
  ExpectUntouched("a", "k1");
  EXPECT_EQ(redirecting.RequestCount(), 1);
  EXPECT_EQ(elsewhere.RequestCount(), 0);
}

// A format with the key's own administrator PIN: DEZU_ECC_APP with the default user PIN, the
// kept certificates emptied, the kept device kept. The key's administrator PIN then resets
// the user PIN.
TEST_F(P11OnlineAdmin, AFormatEmptiesTheKeptCertificates) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 signer", "", "p11 enc"}});
  Load();
  HttpServer server(Answering("return:1"));
  const std::string url = server.Url() + "/format";
  ASSERT_EQ(Call("SelectSignCert", nullptr).find(R"("ret":0)"), 1u);
  ASSERT_EQ(Call("SelectCryptCert", nullptr).find(R"("ret":0)"), 1u);
  ASSERT_EQ(Call("SelectDevice", nullptr).find(R"("ret":0)"), 1u);

  EXPECT_EQ(Call("OnlineFormatByURL", {{"url", url}, {"adminpin", "99999999"}}), kOk);
  EXPECT_EQ(server.RequestCount(), 2);
  const auto kept = KeptSelectionsForTesting();
  EXPECT_FALSE(kept.sign);
  EXPECT_FALSE(kept.crypt);
  EXPECT_FALSE(kept.current);
  EXPECT_TRUE(kept.device);
  EXPECT_EQ(Apps("k1"), std::vector<std::string>{kP11App});
  EXPECT_TRUE(ContainersOf("k1", kP11App).empty());
  EXPECT_TRUE(UserPinIs("k1", kP11App, middleware::kDefaultUserPin));

  EXPECT_EQ(Call("KLDeviceOnlineResetPinByURL",
                 {{"deviceSN", "SN-k1"}, {"url", url}, {"userPIN", "13572468"}}),
            kOk);
  EXPECT_TRUE(UserPinIs("k1", kP11App, "13572468"));
  EXPECT_FALSE(AdminPinIs("k1", kP11App, "99999999"));
  EXPECT_EQ(server.RequestCount(), 4);
  // No certificate is left for the reset by the current certificate.
  EXPECT_EQ(Call("OnlineResetPinByURL", {{"url", url}, {"userpin", "13572468"}}),
            PlainErrorReply("没有找到证书"));
  EXPECT_EQ(server.RequestCount(), 4);
}

// The Ex format sets the request's administrator PIN, application and label; its second
// approval refuses, which is the reply, though the format is done.
TEST_F(P11OnlineAdmin, AFailingSecondApprovalIsReportedAfterTheFormat) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 signer"}});
  Load();
  std::atomic<int> asked{0};
  HttpServer server([&](const mw::testing::httpserver::Request&) {
    mw::testing::httpserver::Response r;
    r.body = ++asked == 1 ? "return:1" : "return:0\nmessage:second refused";
    return r;
  });
  ASSERT_EQ(Call("SelectSignCert", nullptr).find(R"("ret":0)"), 1u);
  EXPECT_EQ(Call("OnlineFormatByURLEx", {{"url", server.Url() + "/"},
                                         {"adminpin", "11223344"},
                                         {"devicelabel", "Relabelled"},
                                         {"appname", "NEWAPP"},
                                         {"deviceid", "SN-k1"}}),
            PlainErrorReply("second refused"));
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(Apps("k1"), std::vector<std::string>{"NEWAPP"});
  auto info = DriverOf("k1").GetDevInfo(Find("k1")->HDev());
  ASSERT_TRUE(info);
  EXPECT_STREQ(info->Label, "Relabelled");
  EXPECT_FALSE(KeptSelectionsForTesting().sign);
  EXPECT_TRUE(AdminPinIs("k1", "NEWAPP", "11223344"));
  EXPECT_TRUE(UserPinIs("k1", "NEWAPP", kUserPin));
  EXPECT_EQ(LogLines("done on the key, but the second approval failed: second refused"), 1u);

  // The KL twin formats the kept key again into DEZU_ECC_APP; no label, the old one stays.
  asked = 0;
  EXPECT_EQ(Call("KLDeviceOnlineFormatByURLEx",
                 {{"deviceSN", "SN-k1"}, {"url", server.Url() + "/"}, {"adminPIN", "55667788"}}),
            PlainErrorReply("second refused"));
  EXPECT_EQ(Apps("k1"), std::vector<std::string>{kP11App});
  EXPECT_TRUE(AdminPinIs("k1", kP11App, "55667788"));
  info = DriverOf("k1").GetDevInfo(Find("k1")->HDev());
  ASSERT_TRUE(info);
  EXPECT_STREQ(info->Label, "Relabelled");
}

// The unlocks hand the request's administrator PIN to the key, an empty one too; the key's
// refusal ends the method before the second approval.
TEST_F(P11OnlineAdmin, UnlocksPassTheKeysRefusalOn) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 signer"}});
  Load();
  HttpServer server(Answering("return:1"));
  const std::string url = server.Url() + "/unlock";
  EXPECT_EQ(Call("OnlineUnlockPINByURL", {{"url", url}, {"userpin", "24680000"}}),
            PlainErrorReply("设备驱动层返回错误:设备密码长度错误"));
  EXPECT_EQ(server.RequestCount(), 1);
  // The current certificate's application, whose administrator PIN is not the key's own.
  EXPECT_EQ(Call("OnlineResetPinByURL", {{"url", url}, {"userpin", "24680000"}}),
            PlainErrorReply("设备密码错误"));
  EXPECT_EQ(server.RequestCount(), 2);
  EXPECT_EQ(
      Call("OnlineUnlockPINByURL",
           {{"url", url}, {"adminpin", kAdminPin}, {"userpin", "24680000"}, {"deviceid", "SN-k1"}}),
      kOk);
  EXPECT_EQ(server.RequestCount(), 4);
  EXPECT_TRUE(UserPinIs("k1", kP11App, "24680000"));
}

TEST_F(P11OnlineAdmin, ErrorReplies) {
  MakeP11Key("a", "KeyA", "k1", {});
  KeyWith("b", "k2", {});  // no DEZU_ECC_APP
  Load();
  HttpServer server(Answering("return:1"));
  const std::string url = server.Url() + "/";
  struct Case {
    const char* method;
    json::Value param;
    std::string reply;
  };
  const Case cases[] = {
      {"OnlineFormatByURL", {{"adminpin", "1"}}, kParamErrorReply},
      {"OnlineFormatByURL", {{"url", url}, {"adminpin", ""}}, kParamErrorReply},
      {"OnlineFormatByURLEx", {{"url", url}}, kParamErrorReply},
      {"OnlineResetPinByURL", {{"url", url}}, kParamErrorReply},
      {"OnlineUnlockPINByURL", {{"url", url}, {"adminpin", "1"}}, kParamErrorReply},
      {"KLDeviceOnlineFormatByURL", {{"url", url}, {"adminPIN", "1"}}, kParamErrorReply},
      {"KLDeviceOnlineFormatByURLEx", {{"deviceSN", "SN-k1"}, {"url", url}}, kParamErrorReply},
      {"KLDeviceOnlineResetPinByURL", {{"deviceSN", "SN-k1"}, {"userPIN", "1"}}, kParamErrorReply},
      {"KLDeviceOnlineUnlockPINByURL", {{"deviceSN", "SN-k1"}, {"url", url}}, kParamErrorReply},
      {"KLDeviceOnlineFormatByURL",
       {{"deviceSN", "SN-none"}, {"url", url}, {"adminPIN", "1"}},
       PlainErrorReply("没有找到设备")},
      {"OnlineFormatByURLEx",
       {{"deviceid", "SN-none"}, {"url", url}, {"adminpin", "1"}},
       PlainErrorReply("没有找到设备")},
      {"KLDeviceOnlineResetPinByURL",
       {{"deviceSN", "SN-k2"}, {"url", url}, {"userPIN", "1"}},
       PlainErrorReply("找不到指定的应用")},
      {"OnlineUnlockPINByURL",
       {{"deviceid", "SN-k2"}, {"url", url}, {"userpin", "1"}},
       PlainErrorReply("找不到指定的应用")},
      {"KLDeviceOnlineUnlockPINByURL",
       {{"deviceSN", "SN-k2"}, {"url", url}, {"userPIN", "1"}},
       PlainErrorReply("找不到指定的应用")},
      {"OnlineResetPinByURL", {{"url", url}, {"userpin", "1"}}, PlainErrorReply("没有找到证书")},
      {"KLDeviceOnlineFormatByURL",
       {{"deviceSN", "SN-k1"}, {"url", "ftp://127.0.0.1/"}, {"adminPIN", "1"}},
       PlainErrorReply(R"(unsupported protocol scheme \"ftp\")")},
      {"KLDeviceOnlineFormatByURL",
       {{"deviceSN", "SN-k1"}, {"url", "no address"}, {"adminPIN", "1"}},
       PlainErrorReply(R"(parse \"no address\": Bad scheme)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.method, c.param), c.reply) << c.method << " " << c.param.dump();
  }
  EXPECT_EQ(server.RequestCount(), 0);
  EXPECT_EQ(Apps("k1"), std::vector<std::string>{kP11App});
}

// The allowed servers as URL prefixes: scheme, host and port exactly, then the path.
TEST(P11ApprovalAddress, ServersMatchByOriginAndPathPrefix) {
  const std::vector<std::string> servers{"https://ca.example.com:8443/admin",
                                         "http://approve.example.org/"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://ca.example.com:8443/admin", true},
      {"https://ca.example.com:8443/admin/format?op=1", true},
      {"https://CA.Example.COM:8443/admin/x", true},
      {"http://approve.example.org:80/anything", true},
      {"https://ca.example.com:8443/administrator", false},
      {"https://ca.example.com/admin", false},
      {"http://ca.example.com:8443/admin", false},
      {"https://ca.example.com.evil.org:8443/admin", false},
      {"https://ca.example.com:8443@evil.org/admin", false},
      {"https://ca.example.com:8443/admin/../other", false},
      {"https://approve.example.org/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(CheckApprovalAddress(servers, c.url)), c.allowed) << c.url;
  }
  EXPECT_TRUE(CheckApprovalAddress(std::nullopt, "http://anywhere.example/x"));
  EXPECT_FALSE(CheckApprovalAddress(std::nullopt, "file:///etc/passwd"));
  EXPECT_FALSE(CheckApprovalAddress(std::vector<std::string>{}, "http://anywhere.example/x"));
  EXPECT_FALSE(CheckApprovalAddress(servers, "ftp://approve.example.org/"));
}

}  // namespace
}  // namespace mw::ws::handler::p11::testing::online_admin_test

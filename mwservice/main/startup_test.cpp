// The program as a process: command line, start-up failures, the listeners and their ports,
// the log file. Each test runs in a network namespace of its own.

#include <sys/stat.h>

#include <ctime>

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/main/service_test_support.h"
#include "platform/process.h"
#include "softskf/certgen/certgen.h"
#include "testing/httpserver/http_server.h"
#include "testing/svs/fake_svs.h"
#include "testing/wsclient/mw_page.h"
#include "testing/wsclient/ws_client.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

mw::testing::wsclient::ClientOptions At(std::string path, bool tls = false) {
  mw::testing::wsclient::ClientOptions o;
  o.path = std::move(path);
  o.tls = tls;
  return o;
}

TEST(CommandLine, HelpAndUnknownOptions) {
  testing::InstallTree tree;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;
  } cases[] = {
      {{"-h"}, 0, "set ui root"},
      {{"-help"}, 0, "-uiRoot string"},
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"-uiRoot"}, 2, "flag needs an argument: -uiRoot"},
  };
  for (const auto& c : cases) {
    auto p = tree.Start(c.args);
    EXPECT_EQ(p->Wait(), c.code) << c.args[0];
    EXPECT_NE(p->Output().find(c.text), std::string::npos) << p->Output();
    EXPECT_NE(p->Output().find("Usage of"), std::string::npos) << p->Output();
  }
}

TEST(Startup, ConfigurationFailuresEndBeforeAnyListener) {
  struct Case {
    const char* name;
    std::optional<std::string> wsConfig;
    bool pools;
    std::string text;
  } cases[] = {
      {"no wsConfig.json", std::nullopt, true, "Load Config Error:"},
      {"unreadable wsConfig.json", R"({"mw-service":{"port":"x"}})", true, "Load Config Error:"},
      {"wsConfig.json is a folder", "<folder>", true, "Load Config Error:"},
      {"no serverPoolsConfig.json", "{}", false, "Init Server Pool Error:"},
      {"unknown context provider",
       R"({"context":[{"name":"t","type":"timestamp","provider":"local"}]})", true,
       "Init Context Error: 不支持的Context:timestamp Provider类型local"},
      {"unknown mobile-signing version",
       R"({"context":[{"name":"m","type":"mkey","provider":"vqe","vqe":{"version":"v3"}}]})", true,
       "Init Context Error: 不支持的VQE版本:v3"},
  };
  for (const auto& c : cases) {
    testing::InstallTree tree;
    if (c.wsConfig == "<folder>") {
      fs::create_directories(tree.Bin() + "/wsConfig.json");
      tree.Write("serverPoolsConfig.json", R"({"pools":[]})");
    } else if (c.wsConfig) {
      tree.Config(*c.wsConfig, c.pools);
    } else {
      tree.Write("serverPoolsConfig.json", R"({"pools":[]})");
    }
    auto p = tree.Start();
    EXPECT_EQ(p->Wait(), 1) << c.name;
    std::string out = p->Output();
    EXPECT_NE(out.find(c.text), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.find("retry times"), std::string::npos) << c.name << ": " << out;
    EXPECT_FALSE(testing::PortOpen(18210));
  }
}

TEST(Startup, ServerPoolFailureReachesStandardErrorWhenLoggingToFile) {
  testing::InstallTree tree;
  tree.Config(R"({"log":{"logOut":"file"}})", false);
  auto p = tree.Start();
  EXPECT_EQ(p->Wait(), 1);
  EXPECT_NE(p->Output().find("Init Server Pool Error:"), std::string::npos) << p->Output();
}

TEST(Startup, EmptyConfigOpensOnlyTheMwListener) {
  testing::InstallTree tree;
  tree.Config("{}");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  for (uint16_t port : {18211, 18212, 18215, 18310, 18311, 18312, 18315, 17211, 17212, 17213, 17215,
                        17311, 17312, 17313, 17315}) {
    EXPECT_FALSE(testing::PortOpen(port)) << port;
  }
  auto c = mw::testing::wsclient::WsClient::Connect(18210, At("/middleware"));
  ASSERT_TRUE(c) << c.error().message;
  auto answer = (*c)->Call(R"(0|{"name":"t","time":1,"version":2})");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_NE(answer->find(R"("acceptVersion":2)"), std::string::npos) << *answer;
  // Other paths of a listener are not found.
  EXPECT_FALSE(mw::testing::wsclient::WsClient::Connect(18210, At("/")));
}

TEST(Startup, PasswordPolicyOfTheConfigurationIsInstalled) {
  testing::InstallTree tree;
  const std::string policy =
      R"({"mustChangeDefault":true,"newNotEqualOld":false,"rule":{"rule":1,"minLength":4,)"
      R"("maxLength":12,"regexp":"\\d","errorMessage":"e %s","descriptions":["d"]}})";
  tree.Config(R"({"passwordPolicy":)" + policy + "}");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  auto c = mw::testing::wsclient::WsClient::Connect(18210, At("/middleware"));
  ASSERT_TRUE(c) << c.error().message;
  mw::testing::wsclient::MwPage page(std::move(*c));
  EXPECT_EQ(*page.Call("GetPasswordPolicy"), R"({"ret":0,"policy":)" + policy + "}");
}

TEST(Startup, ContextsOfTheConfigurationAnswerThePages) {
  auto ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Context CA"}});
  auto other = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Other CA"}});
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
  ASSERT_TRUE(ca && other && key);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "user"}};
  spec.publicPem = key->publicPem;
  auto user = softskf::certgen::Issue(*ca, spec);
  ASSERT_TRUE(user);
  auto b64 = [](const softskf::certgen::Bytes& der) {
    return common::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  };
  mw::testing::svs::FakeSvs svs(
      mw::testing::svs::Script{{mw::testing::svs::Reply(0, 0, "")}, {}, false});
  json::Value contexts = json::Value::array();
  contexts.push_back(
      {{"name", "mine"},
       {"type", "verify"},
       {"provider", "local"},
       {"local", {{"chains", json::Value::array({json::Value::array({b64(ca->cert.der)})})}}}});
  contexts.push_back(
      {{"name", "others"},
       {"type", "verify"},
       {"provider", "local"},
       {"default", true},
       {"local", {{"chains", json::Value::array({json::Value::array({b64(other->cert.der)})})}}}});
  contexts.push_back(
      {{"name", "svs"}, {"type", "verify"}, {"provider", "svs"}, {"svs", {{"addr", svs.Url()}}}});
  testing::InstallTree tree;
  tree.Config(json::Value{{"context", contexts}}.dump());
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  auto c = mw::testing::wsclient::WsClient::Connect(18210, At("/middleware"));
  ASSERT_TRUE(c) << c.error().message;
  mw::testing::wsclient::MwPage page(std::move(*c));
  const std::string cert = b64(user->der);
  auto verify = [&](const char* context) {
    json::Value params{{"cert", cert}};
    if (*context) params["context"] = context;
    return *page.Call("VerifyCert", params.dump());
  };
  EXPECT_EQ(verify("mine"), R"({"ret":0})");
  EXPECT_EQ(verify(""), R"({"ret":-1,"msg":"用户的证书不是有效CA签发的证书"})");
  EXPECT_EQ(verify("svs"), R"({"ret":0})");
  EXPECT_EQ(svs.Received().size(), 1u);
  EXPECT_EQ(verify("none"), R"({"ret":-1,"msg":"找不到验证环境none"})");
}

// The web-PDF methods work on the seal context webpdf-service names: one of sealConfig.json
// answers from its seals (none here), any other is missing.
TEST(Startup, TheWebPdfMethodsWorkOnTheConfiguredContext) {
  for (const auto& [context, error] :
       {std::pair{"sa", "没有找到印章"}, std::pair{"nope", "初始化签章环境失败"}}) {
    SCOPED_TRACE(context);
    testing::InstallTree tree;
    tree.Write("sealConfig.json", R"({"stand-alone": [{"name": "sa"}]})");
    tree.Config(
        json::Value{{"old-service", {{"webpdf-service", {{"enable", true}, {"context", context}}}}}}
            .dump());
    auto p = tree.Start();
    ASSERT_TRUE(testing::WaitPortOpen(17213)) << p->Output();
    auto c = mw::testing::wsclient::WsClient::Connect(17213, At("/test"));
    ASSERT_TRUE(c) << c.error().message;
    mw::testing::wsclient::MwPage page(std::move(*c));
    EXPECT_EQ(*page.Call("SelectStamp"),
              R"({"success":false,"error":")" + std::string(error) + R"(","stamp":"","isSM2":""})");
  }
}

// A seal configuration that cannot be read is each seal call's answer, not the end of the
// service: the other methods go on, and once the file is there the next seal call builds the
// seal manager from it.
TEST(Startup, ASealConfigurationThatCannotBeReadIsAnsweredAndTriedAgain) {
  testing::InstallTree tree;
  tree.Config(R"({"mw-service":{"seal-enable":true},)"
              R"("old-service":{"webseal-service":{"enable":true,"context":"sa"}}})");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18211) && testing::WaitPortOpen(17211)) << p->Output();
  auto s = mw::testing::wsclient::WsClient::Connect(18211, At("/seal"));
  ASSERT_TRUE(s) << s.error().message;
  mw::testing::wsclient::MwPage seals(std::move(*s));
  auto w = mw::testing::wsclient::WsClient::Connect(17211, At("/test"));
  ASSERT_TRUE(w) << w.error().message;
  mw::testing::wsclient::MwPage webseal(std::move(*w));
  auto m = mw::testing::wsclient::WsClient::Connect(18210, At("/middleware"));
  ASSERT_TRUE(m) << m.error().message;

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    for (auto* page : {&seals, &webseal}) {
      auto reply = page == &seals ? page->Call("GetContexts", "{}") : page->Call("GetSealCount");
      ASSERT_TRUE(reply) << reply.error().message << "\n" << p->Output();
      auto v = json::Value::parse(*reply, nullptr, false);
      EXPECT_EQ(v.value("ret", 0), -1) << *reply;
      EXPECT_NE(v.value("msg", "").find("sealConfig.json"), std::string::npos) << *reply;
    }
    auto devices = (*m)->Call("1|GetDevices|");
    ASSERT_TRUE(devices) << devices.error().message << "\n" << p->Output();
    EXPECT_NE(devices->find(R"("ret":0)"), std::string::npos) << *devices;
  }
  EXPECT_FALSE(p->Wait(0ms).has_value()) << "the service ended:\n" << p->Output();
  EXPECT_TRUE(p->WaitOutput("NewSealManager open ")) << p->Output();

  tree.Write("sealConfig.json", R"({"stand-alone": [{"name": "sa"}]})");
  EXPECT_EQ(*seals.Call("GetContexts", "{}"),
            R"({"ret":0,"contexts":[{"name":"sa","contextType":1}]})");
  EXPECT_EQ(*webseal.Call("GetSealCount"), R"({"ret":0,"count":0})");
}

// The ConnectCom relay answers on its service; without pmr3Config.json the terminal cannot be
// reached and the page is told so.
TEST(Startup, TheConnectComRelayAnswers) {
  testing::InstallTree tree;
  tree.Config(R"({"old-service":{"connect-com":{"enable":true}}})");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(17215)) << p->Output();
  auto c = mw::testing::wsclient::WsClient::Connect(17215, At("/test"));
  ASSERT_TRUE(c) << c.error().message;
  mw::testing::wsclient::MwPage page(std::move(*c));
  auto reply = page.Call("ComTransmitDataSyn", R"({"inDataB64":"5L2g5aW9"})");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->rfind(R"({"ret":-1,"msg":"PMR终端配置加载失败：)", 0), 0u) << *reply;
}

// The web-seal methods work on the context of their section, with its upload bound.
TEST(Startup, TheWebSealServiceTakesItsSection) {
  testing::InstallTree tree;
  tree.Write("sealConfig.json", R"({"stand-alone": [{"name": "sa"}]})");
  tree.Config(
      R"({"old-service":{"webseal-service":{"enable":true,"context":"sa","maxPendingSize":8}}})");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(17211)) << p->Output();
  auto c = mw::testing::wsclient::WsClient::Connect(17211, At("/test"));
  ASSERT_TRUE(c) << c.error().message;
  mw::testing::wsclient::MwPage page(std::move(*c));
  EXPECT_EQ(*page.Call("GetSealCount"), R"({"ret":0,"count":0})");
  EXPECT_EQ(*page.Call("VerifyAndShowSealWithResult",
                       R"({"subPacketCnt":"2","curPacketIndex":"0","content":"eA==","encode":2,)"
                       R"("result":"123456789"})"),
            R"({"ret":-1,"msg":"分包数据超过上限"})");
}

// The bounds of remote answers and the idle limit are the configuration's: a download
// past its bound, headers past theirs and a silent server all fail at what wsConfig.json says.
TEST(Startup, BoundsOfRemoteExchangesComeFromTheConfiguration) {
  mw::testing::httpserver::HttpServer server([](const mw::testing::httpserver::Request& r) {
    mw::testing::httpserver::Response resp{
        200, {}, std::string(r.target == "/long" ? 1001 : 1000, 'a')};
    if (r.target == "/headers") resp.fillerHeaders = 5000;
    resp.neverAnswer = r.target == "/silent";
    return resp;
  });
  testing::InstallTree tree;
  tree.Config(R"({"httpIdleTimeout":1,"httpLimits":{"download":1000,"headers":4096}})");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  auto c = mw::testing::wsclient::WsClient::Connect(18210, At("/middleware"));
  ASSERT_TRUE(c) << c.error().message;
  mw::testing::wsclient::MwPage page(std::move(*c));
  auto download = [&](const std::string& path) {
    auto r = page.Call("DownloadFile", json::Value{{"url", server.Url() + path}}.dump(), 30s);
    EXPECT_TRUE(r) << r.error().message;
    return r ? json::Value::parse(*r) : json::Value();
  };
  EXPECT_EQ(download("/")["ret"], 0);
  const json::Value tooLarge{{"ret", -1}, {"msg", "响应数据过大"}};
  EXPECT_EQ(download("/long"), tooLarge);
  EXPECT_EQ(download("/headers"), tooLarge);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(download("/silent")["ret"], -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Startup, LogFileWhenConfigured) {
  testing::InstallTree tree;
  tree.Config(R"({"log":{"logOut":"file"}})");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[64];
  std::strftime(name, sizeof name, "zavro-midddlware-%Y-%m-%d.log", &tm);
  std::string path = tree.Bin() + "/log/" + name;
  std::string text;
  for (int i = 0; i < 100 && text.find("retry times 0") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    text = testing::ReadFile(path);
  }
  EXPECT_NE(text.find("[zavroMiddleware] "), std::string::npos) << text;
  EXPECT_NE(text.find("zavroMiddleware Start"), std::string::npos) << text;
  EXPECT_NE(text.find("Start Zavro Middleware Service..."), std::string::npos) << text;
  EXPECT_NE(text.find("websocket(mw) on ws://localhost:18210/middleware"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Startup, DebugModeAndTheDriverLibraryPath) {
  testing::InstallTree tree;
  tree.Config(R"({"log":{"debug":true}})");
  auto env = platform::CurrentEnvironment();
  env.push_back("MIDDLEWARE_LIBS=/opt/drivers/lib");
  auto p = tree.Start({}, env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  // The log writer may still hold the lines when the listener opens.
  EXPECT_TRUE(p->WaitOutput("printSystemCert 系统证书池中的证书数量: ", 10s)) << p->Output();
  EXPECT_NE(p->Output().find("Setenv LD_LIBRARY_PATH= /opt/drivers/lib"), std::string::npos)
      << p->Output();
}

TEST(Startup, PortRulesOfTheListeners) {
  testing::InstallTree tree;
  auto cert = mw::testing::httpserver::MakeTestCert();
  tree.Write("tls/cert.pem", cert.certPem);
  tree.Write("tls/key.pem", cert.keyPem);
  auto tls = [](int port) {
    return R"({"port":)" + std::to_string(port) +
           R"(,"certFile":"tls/cert.pem","keyFile":"tls/key.pem"})";
  };
  tree.Config(R"({"mw-service":{"port":28210,"pmr3-enable":true,"pmr3Tls":)" + tls(443) +
              R"(},"old-service":{"p11-service":{"enable":true,"tls":)" + tls(9999) +
              R"(}},"http-service":{"enable":true,"tls":)" + tls(0) + "}}");
  auto p = tree.Start();
  for (uint16_t port : {28210, 18212, 18312, 17212, 17312, 18215, 18315}) {
    EXPECT_TRUE(testing::WaitPortOpen(port)) << port << "\n" << p->Output();
  }
  for (uint16_t port : {18210, 443, 9999, 18211, 18310})
    EXPECT_FALSE(testing::PortOpen(port)) << port;
  // Without pmr3Config.json the terminal client does not start; the listeners do all the same.
  EXPECT_TRUE(p->WaitOutput("pmr3 start Error:", 5s)) << p->Output();
  // The twins speak TLS on the service's path.
  auto pmr3 = mw::testing::wsclient::WsClient::Connect(18312, At("/pmr3", true));
  EXPECT_TRUE(pmr3) << (pmr3 ? "" : pmr3.error().message);
  auto p11 = mw::testing::wsclient::WsClient::Connect(17312, At("/test", true));
  EXPECT_TRUE(p11) << (p11 ? "" : p11.error().message);
  auto https = testing::Curl("https://127.0.0.1:18315/view", {"-k"});
  EXPECT_EQ(https.status, 200);
  EXPECT_EQ(https.body, "缺少文件路径参数");
}

// A port never bound is a start-up failure, whatever the other listeners do: the supervisor
// is to start the service again.
TEST(Startup, BusyPortGivesSixAttemptsThenTheServiceFails) {
  testing::InstallTree tree;
  tree.Config(R"({"http-service":{"enable":true}})");
  auto held = std::make_unique<testing::HeldPort>(18210, true);
  ASSERT_TRUE(held->Ok());
  auto start = std::chrono::steady_clock::now();
  auto p = tree.Start();
  EXPECT_TRUE(testing::WaitPortOpen(18215)) << p->Output();  // the other listener serves meanwhile
  EXPECT_EQ(p->Wait(30s), 1);
  auto took = std::chrono::steady_clock::now() - start;
  held.reset();
  std::string out = p->Output();
  EXPECT_NE(out.find("Listen Error: listen tcp 127.0.0.1:18210: bind: "), std::string::npos) << out;
  for (int n = 0; n < 6; ++n) {
    EXPECT_NE(out.find("127.0.0.1:18210 retry times " + std::to_string(n)), std::string::npos)
        << out;
  }
  EXPECT_EQ(out.find("retry times 6"), std::string::npos);
  EXPECT_NE(out.find("ListenAndServe ERROR:"), std::string::npos);
  EXPECT_NE(out.find("Zavro Middleware Service Stopped"), std::string::npos);
  EXPECT_GE(took, 4500ms);
}

TEST(Startup, TlsTwinWithoutItsCertificateEndsAlone) {
  testing::InstallTree tree;
  tree.Config(R"({"mw-service":{"mwTls":{"certFile":"none.pem","keyFile":"none.pem"}}})");
  auto p = tree.Start();
  ASSERT_TRUE(p->WaitOutput("127.0.0.1:18310 retry times 5", 30s)) << p->Output();
  EXPECT_TRUE(testing::PortOpen(18210));
  EXPECT_FALSE(testing::PortOpen(18310));
  EXPECT_EQ(p->Wait(500ms), std::nullopt);  // the mw listener still serves
}

}  // namespace
}  // namespace mw::main

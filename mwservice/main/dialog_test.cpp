// The dialogs of the running program: mwservice from an install tree whose ui/dialoghost is
// the fake dialog host, asked for a PIN by a page's Sign on a key that is not logged in.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/main/service_test_support.h"
#include "platform/process.h"
#include "testing/support/eventually.h"
#include "testing/vqeserver/vqe_server.h"
#include "testing/wsclient/mw_page.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

using json::Value;

constexpr char kDemoPin[] = "12345678";

// OpenSSL's command line checks an RSA PKCS#1 SHA-256 signature with the certificate's key.
std::string OpensslVerifies(const std::string& dir, const std::string& certB64,
                            const std::string& data, const std::string& sigB64) {
  testing::WriteFile(dir + "/cert.der", *common::Base64Decode(certB64));
  testing::WriteFile(dir + "/sig", *common::Base64Decode(sigB64));
  testing::WriteFile(dir + "/data", data);
  auto key = testing::Program::Start({"openssl", "x509", "-inform", "DER", "-in", dir + "/cert.der",
                                      "-pubkey", "-noout", "-out", dir + "/pub.pem"});
  if (key->Wait(60s) != 0) return key->Output();
  auto verify = testing::Program::Start({"openssl", "dgst", "-sha256", "-verify", dir + "/pub.pem",
                                         "-signature", dir + "/sig", dir + "/data"});
  return verify->Wait(60s) == 0 ? "verified" : verify->Output();
}

// A page's Sign with the demo key's RSA certificate, the key not logged in; the signature
// checked by OpenSSL.
void SignWithTheDemoKey(const testing::InstallTree& tree, testing::Program& service,
                        const std::string& data) {
  mw::testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto page = mw::testing::wsclient::WsClient::Connect(18210, o);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_NE(testing::DevicesWithKey(**page, "DEMO").find("DEMO"), std::string::npos);
  mw::testing::wsclient::MwPage mw(std::move(*page));
  auto listed = mw.Call("GetCerts", R"({"certType":"sign"})");
  ASSERT_TRUE(listed) << listed.error().message;
  const Value certs = Value::parse(*listed, nullptr, false)["certs"];
  std::string sn;
  for (const auto& c : certs) {
    if (c["subject"]["cn"] == "Demo RSA Signer") sn = c["sn"];
  }
  ASSERT_FALSE(sn.empty()) << *listed;

  auto signed_ = mw.Call("Sign", Value{{"sn", sn}, {"data", data}}.dump(), 60s);
  ASSERT_TRUE(signed_) << signed_.error().message;
  auto reply = Value::parse(*signed_, nullptr, false);
  ASSERT_EQ(reply["ret"], 0) << *signed_ << service.Output();
  EXPECT_EQ(reply["result"]["alg"], "SHA256_RSA");
  EXPECT_EQ(
      OpensslVerifies(tree.Root(), reply["result"]["cert"], data, reply["result"]["signature"]),
      "verified");
}

// A page of the mw service, once the service lists the demo key.
std::unique_ptr<mw::testing::wsclient::MwPage> OpenPage() {
  mw::testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto c = mw::testing::wsclient::WsClient::Connect(18210, o);
  if (!c) return nullptr;
  if (testing::DevicesWithKey(**c, "DEMO").find("DEMO") == std::string::npos) return nullptr;
  return std::make_unique<mw::testing::wsclient::MwPage>(std::move(*c));
}

// The sn of the demo key's certificate with that common name.
std::string SnOf(mw::testing::wsclient::MwPage& page, const std::string& cn) {
  auto listed = page.Call("GetCerts", R"({"certType":"all"})");
  if (!listed) return "";
  const Value reply = Value::parse(*listed, nullptr, false);
  for (const auto& c : reply["certs"]) {
    if (c["subject"]["cn"] == cn) return c["sn"];
  }
  return "";
}

bool IsLoggedIn(mw::testing::wsclient::MwPage& page, const std::string& cn) {
  auto listed = page.Call("GetCerts", R"({"certType":"all"})");
  if (!listed) return false;
  const Value reply = Value::parse(*listed, nullptr, false);
  for (const auto& c : reply["certs"]) {
    if (c["subject"]["cn"] == cn) return c["isAppLogined"] == true;
  }
  return false;
}

// The running dialog hosts of the dialog folder: the processes whose arguments name one of
// its request files.
std::set<int> HostsOn(const std::string& folder) {
  std::set<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = testing::ReadFile(e.path() / "cmdline");
    std::string stat = testing::ReadFile(e.path() / "stat");
    const bool zombie = stat.find(") Z ") != std::string::npos;
    if (!zombie && cmdline.find(folder + "/mui-req-") != std::string::npos) {
      out.insert(std::stoi(pid));
    }
  }
  return out;
}

// The names in the dialog folder.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename());
  return out;
}

// Pages that close while their PIN dialog is open: the dialog, shared by two pages that
// asked for the same key at once, stays until both have gone, then its host is ended and
// its files removed; the key stays logged out and the service serves the next page.
TEST(Dialogs, ThePinDialogOfAPageThatClosedEnds) {
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  tree.Config("{}");
  // The person never answers: the dialog stays open until the service ends it.
  const Value steps = Value::array({{{"wait", true}}, {{"dump", "open"}}});
  auto env = testing::RealHostEnv(tree, steps.dump());
  const std::string folder = tree.Root() + "/run/zavro-mw";
  auto service = tree.Start({}, env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();

  auto first = OpenPage(), second = OpenPage();
  ASSERT_TRUE(first && second) << service->Output();
  const std::string sn = SnOf(*first, "Demo RSA Signer");
  ASSERT_FALSE(sn.empty());
  auto triesLeft = [&](mw::testing::wsclient::MwPage& page) {
    auto info = page.Call("GetPasswordInfo", Value{{"sn", sn}}.dump());
    return info ? Value::parse(*info, nullptr, false)["info"]["remainRetryCount"] : Value();
  };
  const Value tries = triesLeft(*first);
  const std::string sign = "1|Sign|" + Value{{"sn", sn}, {"data", "nobody reads this"}}.dump();
  ASSERT_TRUE(first->Client().SendText(sign));
  // The host, once it is seen twice a little apart: a host still starting can read as none
  // while its program is being loaded.
  std::set<int> host;
  ASSERT_TRUE(mw::testing::support::Eventually(
      [&] {
        const std::set<int> seen = HostsOn(folder);
        std::this_thread::sleep_for(100ms);
        if (seen.size() != 1 || HostsOn(folder) != seen) return false;
        host = seen;
        return true;
      },
      30s))
      << service->Output();
  ASSERT_TRUE(second->Client().SendText(sign));
  // The second call waits for the same dialog before the first page goes.
  ASSERT_TRUE(mw::testing::support::Eventually([&] {
    return service->Output().find("the call waits for it") != std::string::npos;
  })) << service->Output();

  first.reset();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(HostsOn(folder), host) << "the second page still waits for the dialog";

  second.reset();
  EXPECT_TRUE(mw::testing::support::Eventually([&] { return HostsOn(folder).empty(); }, 20s))
      << service->Output();
  EXPECT_TRUE(mw::testing::support::Eventually([&] {
    return FilesIn(folder) == std::set<std::string>{"service.lock"};
  })) << service->Output();
  EXPECT_TRUE(service->WaitOutput("the page closed, its dialog ended", 10s)) << service->Output();

  auto next = OpenPage();
  ASSERT_TRUE(next) << service->Output();
  EXPECT_FALSE(IsLoggedIn(*next, "Demo RSA Signer"));
  EXPECT_EQ(triesLeft(*next), tries);
}

// A page that closes while the QR dialog of its mobile login is open: the host is ended, its
// files removed and the order no longer followed; the service serves the next page.
TEST(Dialogs, TheQrDialogOfAPageThatClosedEnds) {
  mw::testing::vqeserver::VqeServer orders;
  testing::InstallTree tree;
  const Value mkey = {
      {"name", "mk1"},
      {"type", "mkey"},
      {"provider", "vqe"},
      {"default", true},
      {"vqe", {{"url", orders.Url()}, {"version", "v2"}, {"appId", "app-7"}, {"name", "云签"}}}};
  tree.Config(Value{{"context", Value::array({mkey})}}.dump());
  const Value steps = Value::array({{{"wait", true}}, {{"dump", "open"}}});
  auto env = testing::RealHostEnv(tree, steps.dump());
  const std::string folder = tree.Root() + "/run/zavro-mw";
  auto service = tree.Start({}, env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();

  mw::testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto connected = mw::testing::wsclient::WsClient::Connect(18210, o);
  ASSERT_TRUE(connected) << connected.error().message;
  auto page = std::make_unique<mw::testing::wsclient::MwPage>(std::move(*connected));
  ASSERT_TRUE(page->Client().SendText("1|MKeyLogin|" + Value{{"data", "challenge"}}.dump()));
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return HostsOn(folder).size() == 1; }, 30s))
      << service->Output();
  ASSERT_TRUE(mw::testing::support::Eventually(
      [&] {
        return testing::ReadFile(testing::DriverOut(tree)).find("\"dump\"") != std::string::npos;
      },
      30s))
      << service->Output();
  EXPECT_NE(testing::ReadFile(testing::DriverOut(tree)).find("登录确认"), std::string::npos)
      << testing::ReadFile(testing::DriverOut(tree));

  page.reset();
  EXPECT_TRUE(mw::testing::support::Eventually([&] { return HostsOn(folder).empty(); }, 20s))
      << service->Output();
  EXPECT_TRUE(mw::testing::support::Eventually([&] {
    return FilesIn(folder) == std::set<std::string>{"service.lock"};
  })) << service->Output();
  const size_t polls = orders.Forms(mw::testing::vqeserver::kPollV2).size();
  std::this_thread::sleep_for(3s);  // longer than the poll interval
  EXPECT_EQ(orders.Forms(mw::testing::vqeserver::kPollV2).size(), polls)
      << "the order is still followed";

  auto next = mw::testing::wsclient::WsClient::Connect(18210, o);
  ASSERT_TRUE(next) << next.error().message;
  mw::testing::wsclient::MwPage other(std::move(*next));
  auto has = other.Call("GetContext", R"({"type":"mkey"})");
  ASSERT_TRUE(has) << has.error().message;
  EXPECT_EQ(Value::parse(*has, nullptr, false)["info"]["hasConfig"], true) << *has;
}

// The demo key and the fake dialog host answering from `script` (its "record" folder is
// added here); the environment for the service, with its own runtime folder.
struct FakeHostTree {
  std::string records, run;
  std::vector<std::string> env;
};
FakeHostTree InstallFakeHost(testing::InstallTree& tree, Value script) {
  tree.Config("{}");
  fs::create_directories(tree.Bin() + "/ui");
  fs::copy_file(FAKE_DIALOG_HOST, tree.Bin() + "/ui/dialoghost");
  FakeHostTree t{tree.Root() + "/records", tree.Root() + "/run", platform::CurrentEnvironment()};
  fs::create_directories(t.records);
  fs::create_directories(t.run);
  script["record"] = t.records;
  testing::WriteFile(tree.Root() + "/script.json", script.dump());
  t.env.push_back("FAKE_DIALOG_HOST_SCRIPT=" + tree.Root() + "/script.json");
  t.env.push_back("XDG_RUNTIME_DIR=" + t.run);
  return t;
}

// A key without tries left is locked: a Sign that needs its PIN is answered so at once, and
// no dialog opens. The wrong PIN that locks it is answered with the key's own text.
TEST(Dialogs, ALockedKeyIsAnsweredWithoutADialog) {
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  const auto host = InstallFakeHost(tree, Value{{"answers", Value::object()}});
  const std::string& records = host.records;
  auto service = tree.Start({}, host.env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();

  auto page = OpenPage();
  ASSERT_TRUE(page) << service->Output();
  const std::string sn = SnOf(*page, "Demo SM2 Signer");
  ASSERT_FALSE(sn.empty());
  auto left = [&] {
    auto info = page->Call("GetPasswordInfo", Value{{"sn", sn}}.dump());
    return info ? Value::parse(*info, nullptr, false)["info"]["remainRetryCount"].get<int>() : -1;
  };
  Value last;
  for (int i = 0; i < 20 && left() > 0; ++i) {
    auto wrong = page->Call("Login", Value{{"sn", sn}, {"password", "00000000"}}.dump());
    ASSERT_TRUE(wrong);
    last = Value::parse(*wrong, nullptr, false);
  }
  ASSERT_EQ(left(), 0);
  EXPECT_EQ(last["msg"], "设备密码错误") << last.dump();

  auto signed_ = page->Call("Sign", Value{{"sn", sn}, {"data", "x"}}.dump(), 30s);
  ASSERT_TRUE(signed_);
  const Value reply = Value::parse(*signed_, nullptr, false);
  EXPECT_EQ(reply["msg"], "设备密码已锁死") << *signed_;
  EXPECT_EQ(reply["ret"], -1) << *signed_;
  EXPECT_TRUE(fs::is_empty(records)) << "a dialog host ran";
}

TEST(Dialogs, SignOnAKeyNotLoggedInAsksTheHostForThePin) {
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  const auto host = InstallFakeHost(
      tree, {{"answers", {{"VerifyPin", {{"response", {{"ret", 0}, {"password", kDemoPin}}}}}}}});
  const std::string &records = host.records, &run = host.run;
  const auto& env = host.env;
  // A file of a run that ended without cleaning up.
  fs::create_directories(run + "/zavro-mw");
  fs::permissions(run + "/zavro-mw", fs::perms(0700));
  testing::WriteFile(run + "/zavro-mw/mui-resp-1.json", R"({"password":"old"})");

  auto service = tree.Start({}, env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();
  ASSERT_NO_FATAL_FAILURE(
      SignWithTheDemoKey(tree, *service, "签名的原文 signed through the fake host's PIN"));
  EXPECT_FALSE(fs::exists(run + "/zavro-mw/mui-resp-1.json"));

  // One host ran, on the PIN request, with files in the private folder, and none of the
  // service's sockets (its listeners among them) reached it.
  std::vector<Value> hosts;
  for (const auto& e : fs::directory_iterator(records)) {
    hosts.push_back(Value::parse(testing::ReadFile(e.path()), nullptr, false));
  }
  ASSERT_EQ(hosts.size(), 1u);
  const std::string request = hosts[0]["request"];
  EXPECT_NE(request.find("\"name\": \"VerifyPin\",\n  \"certName\": \"Demo RSA Signer\""),
            std::string::npos)
      << request;
  EXPECT_EQ(hosts[0]["argv"][1].get<std::string>().rfind(run + "/zavro-mw/mui-req-", 0), 0u);
  ASSERT_FALSE(hosts[0]["fds"].empty());
  for (const auto& fd : hosts[0]["fds"]) {
    EXPECT_EQ(fd.get<std::string>().find("socket:"), std::string::npos) << hosts[0]["fds"];
  }
  for (const auto& e : fs::directory_iterator(run + "/zavro-mw")) {
    EXPECT_EQ(e.path().filename(), "service.lock");
  }
  // The PIN the host gave is not in the log.
  EXPECT_EQ(service->Output().find(kDemoPin), std::string::npos) << service->Output();
}

// The same road with the real dialog host: the person (the test driver) sees the PIN dialog
// for the certificate and types the PIN.
TEST(Dialogs, SignOnAKeyNotLoggedInThePersonTypesThePinIntoTheRealHost) {
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  tree.Config("{}");
  const Value steps = Value::array({{{"wait", true}},
                                    {{"dump", "pin"}},
                                    {{"type", kDemoPin}, {"to", "pinEdit"}},
                                    {{"key", "Enter"}}});
  auto env = testing::RealHostEnv(tree, steps.dump());
  const std::string run = tree.Root() + "/run", out = testing::DriverOut(tree);

  auto service = tree.Start({}, env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();
  ASSERT_NO_FATAL_FAILURE(
      SignWithTheDemoKey(tree, *service, "签名的原文, signed with the PIN typed into the dialog"));

  // What the person saw: the PIN dialog for that certificate.
  Value dump;
  std::istringstream lines(testing::ReadFile(out));
  for (std::string line; std::getline(lines, line);) {
    Value v = Value::parse(line, nullptr, false);
    EXPECT_FALSE(v.contains("error")) << line;
    if (v.contains("dump")) dump = v;
  }
  ASSERT_TRUE(dump.is_object()) << testing::ReadFile(out) << service->Output();
  EXPECT_EQ(dump["window"]["title"], "数字证书登录");
  EXPECT_EQ(dump["widgets"]["nameLabel"]["toolTip"], "Demo RSA Signer");
  EXPECT_EQ(dump["widgets"]["pinEdit"]["text"], "");
  // Only the running service's lock is left in the dialog folder.
  for (const auto& e : fs::directory_iterator(run + "/zavro-mw")) {
    EXPECT_EQ(e.path().filename(), "service.lock");
  }
  EXPECT_EQ(service->Output().find(kDemoPin), std::string::npos) << service->Output();
}

}  // namespace
}  // namespace mw::main

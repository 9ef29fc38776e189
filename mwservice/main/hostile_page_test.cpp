// What a page may send the running service to exhaust it or to spoil its log: nested text,
// whole-file reads side by side, forged log lines, the log's own descriptor as an output;
// nested answers of the service's own peers; and what every method set's log lines show of
// secrets and personal data.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/main/service_test_support.h"
#include "mwservice/ws/handler/connectcom/methods.h"
#include "mwservice/ws/handler/mwapi/methods.h"
#include "mwservice/ws/handler/p11/methods.h"
#include "mwservice/ws/handler/pmr3api/methods.h"
#include "mwservice/ws/handler/sealapi/methods.h"
#include "mwservice/ws/handler/webpdf/methods.h"
#include "mwservice/ws/handler/webseal/methods.h"
#include "mwservice/ws/service/service.h"
#include "platform/process.h"
#include "testing/pmr3terminal/pmr3_terminal.h"
#include "testing/sealserver/fake_seal_server.h"
#include "testing/wsclient/mw_page.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps its shadow beside every byte the service touches, resident as well:
// the service's own rise is about a fifth of what the process shows.
constexpr int64_t kResidentPerByte = 5;
#else
constexpr int64_t kResidentPerByte = 1;
#endif

// The peak resident size of the process, in bytes, as much as the service's own memory counts.
int64_t PeakBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024 / kResidentPerByte;
  }
  return -1;
}

// Sets the peak back to the present size, so that a stretch's rise can be read.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

mw::testing::wsclient::ClientOptions Mw() {
  mw::testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  return o;
}

class HostilePage : public ::testing::Test {
 protected:
  void Start(const std::string& config = "{}") {
    tree_.Config(config);
    proc_ = tree_.Start();
    ASSERT_TRUE(WaitPortOpen(18210)) << proc_->Output();
  }
  std::unique_ptr<mw::testing::wsclient::WsClient> Page() {
    auto c = mw::testing::wsclient::WsClient::Connect(18210, Mw());
    EXPECT_TRUE(c) << c.error().message;
    return c ? std::move(*c) : nullptr;
  }
  // The reply's JSON, after "1|name|".
  static json::Value Body(const std::string& reply) {
    size_t at = reply.find('|', 2);
    auto v = json::Parse(at == std::string::npos ? "" : reply.substr(at + 1));
    return v ? *v : json::Value();
  }

  testing::InstallTree tree_;
  std::unique_ptr<testing::Program> proc_;
};

TEST_F(HostilePage, BracketsAloneCostLittleAndTheServiceGoesOnAnswering) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto page = Page();
  ASSERT_TRUE(page);
  ResetPeak(proc_->Pid());
  const int64_t before = PeakBytes(proc_->Pid());
  auto reply = page->Call("1|ReadFile|" + std::string(32u << 20, '['), 60s);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_NE(Body(*reply).value("ret", 0), 0) << reply->substr(0, 200);
  const int64_t rise = PeakBytes(proc_->Pid()) - before;
  RecordProperty("peak_rise_bytes", std::to_string(rise));
  EXPECT_LT(rise, 64 << 20) << rise;
  auto again = page->Call("1|GetDriverStatus|", 10s);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->rfind("1|GetDriverStatus|{", 0), 0u) << *again;
}

TEST_F(HostilePage, WholeFileReadsStayWithinTheirBound) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string file = tree_.Root() + "/big.bin";
  // Sparse: the service reads 256 MiB of zeros without the disk holding them.
  std::ofstream(file, std::ios::binary).put('x');
  std::filesystem::resize_file(file, 256u << 20);
  const std::string call = R"(1|ReadFile|{"file":")" + file + R"(","dataFormat":"base64"})";
  const size_t frameSize =
      std::string("1|ReadFile|{\"ret\":0,\"data\":\"\"}").size() + (256u << 20) / 3 * 4 + 4;

  // One read alone: the file, its text and the frame are not held side by side.
  auto page = Page();
  ASSERT_TRUE(page);
  ResetPeak(proc_->Pid());
  int64_t before = PeakBytes(proc_->Pid());
  auto reply = page->Call(call, 300s);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->size(), frameSize) << reply->substr(0, 200);
  EXPECT_EQ(reply->rfind(R"(1|ReadFile|{"ret":0,"data":")", 0), 0u) << reply->substr(0, 200);
  reply->clear();
  reply->shrink_to_fit();
  const int64_t alone = PeakBytes(proc_->Pid()) - before;
  RecordProperty("alone_peak_rise_bytes", std::to_string(alone));
  EXPECT_LE(alone, static_cast<int64_t>(frameSize) * 3 / 2) << alone;

  // Three at once: what passes the bound is refused at once, the rest is read whole.
  std::vector<std::unique_ptr<mw::testing::wsclient::WsClient>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(Page());
    ASSERT_TRUE(pages.back());
  }
  ResetPeak(proc_->Pid());
  before = PeakBytes(proc_->Pid());
  std::vector<std::future<std::string>> replies;
  for (auto& p : pages) {
    replies.push_back(std::async(std::launch::async, [&p, &call] {
      auto r = p->Call(call, 300s);
      // The size and the head tell a whole reply; a refusal is short.
      return r ? (r->size() > 4096 ? "whole " + std::to_string(r->size()) : *r)
               : "failed: " + r.error().message;
    }));
  }
  int whole = 0;
  for (auto& f : replies) {
    const std::string r = f.get();
    if (r == "whole " + std::to_string(frameSize)) {
      ++whole;
    } else {
      EXPECT_EQ(r.rfind(R"(1|ReadFile|{"ret":-)", 0), 0u) << r;
    }
  }
  EXPECT_GE(whole, 1);
  const int64_t together = PeakBytes(proc_->Pid()) - before;
  RecordProperty("together_peak_rise_bytes", std::to_string(together));
  RecordProperty("whole_replies", std::to_string(whole));
  EXPECT_LE(together, int64_t{512} << 20) << together;
}

// Answers of the service's peers inside their bounds that are brackets alone: the signing
// terminal's reply (16 MiB) and a seal server's answer (8 MiB). Each costs the service little,
// the page hears its call's error, and the service goes on answering.
TEST(HostilePeer, BracketsAloneCostLittleAndTheServiceGoesOnAnswering) {
  testing::InstallTree tree;
  mw::testing::pmr3terminal::Terminal terminal(tree.Root());
  mw::testing::sealserver::FakeSealServer sealServer;
  fs::create_directories(tree.Bin() + "/pmr3/adb");
  fs::create_symlink(FAKEADB_BIN, tree.Bin() + "/pmr3/adb/adb");
  tree.Config(R"({"mw-service":{"seal-enable":true,"pmr3-enable":true}})");
  tree.Write("sealConfig.json",
             json::Value{{"net", {{{"name", "net"}, {"server-url", sealServer.Url()}}}}}.dump());
  tree.Write("pmr3Config.json", R"({"connect":{"channalType":"adb",)"
                                R"("adbChannal":{"localPortBase":10000,"remotePortBase":20000}}})");
  auto env = platform::CurrentEnvironment();
  env.push_back("FAKEADB_TERMINAL=" + terminal.AdbSocket());
  auto proc = tree.Start({}, env);
  for (uint16_t port : {18210, 18211, 18212})
    ASSERT_TRUE(testing::WaitPortOpen(port)) << proc->Output();
  auto page = [](uint16_t port, const char* path) -> std::optional<mw::testing::wsclient::MwPage> {
    mw::testing::wsclient::ClientOptions o;
    o.path = path;
    auto c = mw::testing::wsclient::WsClient::Connect(port, o);
    EXPECT_TRUE(c) << path << ": " << c.error().message;
    if (!c) return std::nullopt;
    return mw::testing::wsclient::MwPage(std::move(*c));
  };
  // The reply's object; an empty one when there is none.
  auto answer = [](const Result<std::string>& reply) {
    auto v = reply ? json::Value::parse(*reply, nullptr, false) : json::Value();
    return v.is_object() ? v : json::Value::object();
  };
  auto ret = [&](const Result<std::string>& reply) { return answer(reply).value("ret", -100); };
  auto text = [](const Result<std::string>& reply) {
    return reply ? *reply : reply.error().message;
  };

  struct Case {
    const char* peer;
    uint16_t port;
    const char* path;
    const char* method;
    std::string param;
    std::function<void(bool)> hostile;  // the peer answers brackets alone, or soundly again
    std::function<size_t()> asked;      // the requests the peer was sent
  } cases[] = {
      {"terminal", 18212, "/pmr3", "GetDeviceInfo", "",
       [&](bool on) {
         if (!on) {
           terminal.SetScript(nullptr);
           return;
         }
         terminal.SetScript([](const mw::testing::pmr3terminal::Request&) {
           return mw::testing::pmr3terminal::Reply::Text(std::string(16u << 20, '['));
         });
       },
       [&] { return terminal.Requests().size(); }},
      {"seal_server", 18211, "/seal", "VerifyCert", R"({"context":"net","cert":"MIIB"})",
       [&](bool on) {
         sealServer.SetBody(on ? std::optional(std::string(8u << 20, '[')) : std::nullopt);
       },
       [&] { return static_cast<size_t>(sealServer.Count("/interface/verifyCert.do")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    auto p = page(c.port, c.path);
    ASSERT_TRUE(p);
    // Answered soundly first: the channel or the context is in place before the measure.
    auto sound = p->Call(c.method, c.param, 30s);
    ASSERT_EQ(ret(sound), 0) << text(sound) << "\n" << proc->Output();
    const size_t asked = c.asked();
    c.hostile(true);
    ResetPeak(proc->Pid());
    const int64_t before = PeakBytes(proc->Pid());
    auto reply = p->Call(c.method, c.param, 60s);
    const int64_t rise = PeakBytes(proc->Pid()) - before;
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_NE(ret(reply), 0) << *reply;
    // Refused by the reader's nesting bound, not by a size or a broken exchange.
    EXPECT_NE(answer(reply).value("msg", "").find("nesting"), std::string::npos) << *reply;
    EXPECT_EQ(c.asked(), asked + 1);
    RecordProperty(std::string(c.peer) + "_peak_rise_bytes", std::to_string(rise));
    EXPECT_LT(rise, int64_t{64} << 20) << rise;

    auto mw = page(18210, "/middleware");
    ASSERT_TRUE(mw);
    auto devices = mw->Call("GetDevices");
    EXPECT_EQ(ret(devices), 0) << text(devices);
    c.hostile(false);
    auto again = p->Call(c.method, c.param, 30s);
    EXPECT_EQ(ret(again), 0) << text(again) << "\n" << proc->Output();
  }
}

// The log file of the service and the descriptor that writes it.
struct LogFileOf {
  std::string path;
  int fd = -1;
};
LogFileOf FindLogFile(pid_t pid, const std::string& folder) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(folder, 0) == 0 && target.ends_with(".log")) {
      return {target, std::stoi(e.path().filename().string())};
    }
  }
  return {};
}

TEST_F(HostilePage, TheLogKeepsItsLinesAndShowsNoForgedOne) {
  ASSERT_NO_FATAL_FAILURE(Start(R"({"log":{"logOut":"file"}})"));
  auto page = Page();
  ASSERT_TRUE(page);
  // Protocol 2: the reply's fields carry the header before the object.
  auto welcome = page->Call(R"(0|{"name":"t","time":1,"version":2})");
  ASSERT_TRUE(welcome) << welcome.error().message;
  const std::string secret = "the decrypted secret";
  const std::string params =
      R"({"alg":"SM4_CBC","key":"MDEyMzQ1Njc4OWFiY2RlZg==",)"
      R"("iv":"MDEyMzQ1Njc4OWFiY2RlZg==","padding":"pkcs5","dataFormat":"base64",)";
  auto enc = page->Call(R"(1|EncryptSoft|{"id":"e"}|)" + params + R"("data":")" +
                        common::Base64Encode(secret) + R"("})");
  ASSERT_TRUE(enc) << enc.error().message;
  const size_t at = enc->rfind("|{");
  auto encrypted = json::Parse(enc->substr(at + 1));
  ASSERT_TRUE(encrypted && encrypted->value("ret", -1) == 0) << *enc;
  const std::string cipher = encrypted->value("encryptData", "");
  auto dec =
      page->Call(R"(1|DecryptSoft|{"id":"d"}|)" + params + R"("encryptData":")" + cipher + R"("})");
  ASSERT_TRUE(dec) << dec.error().message;
  EXPECT_NE(dec->find(common::Base64Encode(secret)), std::string::npos) << *dec;
  auto bad = page->Call(R"(1|DecryptSoft|{"id":"b"}|{"alg":"SM4_CBC","key":"AA=="})");
  ASSERT_TRUE(bad) << bad.error().message;

  // A frame that would write a line of its own, and bytes below the blank.
  std::string forgedFrame = "1|Forged|\n2026/01/01 00:00:00 forged line\r\x01";
  forgedFrame.push_back('\0');
  forgedFrame += "x";
  auto forged = page->Call(forgedFrame);
  ASSERT_TRUE(forged) << forged.error().message;

  // The log's own descriptor as an output, by its name under /proc and by a link to it.
  const LogFileOf log = FindLogFile(proc_->Pid(), tree_.Bin() + "/log");
  ASSERT_GE(log.fd, 0) << proc_->Output();
  const std::string link = tree_.Root() + "/to-log";
  std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(log.fd), link);
  for (const std::string& out :
       {"/proc/self/fd/" + std::to_string(log.fd), std::string("/proc/self/fd/2"), link}) {
    auto w = page->Call(R"(1|WriteFile|{"id":"w"}|{"file":")" + out +
                        R"(","data":"gone","dataFormat":"text"})");
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_NE(w->find(R"("ret":-)"), std::string::npos) << out << ": " << *w;
  }
  auto last = page->Call(R"(1|GetDriverStatus|{"id":"z"}|)");
  ASSERT_TRUE(last) << last.error().message;

  proc_->Terminate();
  const std::string text = testing::ReadFile(log.path);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  auto lineWith = [&](const std::string& what) {
    for (const auto& l : lines) {
      if (l.find(what) != std::string::npos) return l;
    }
    return std::string();
  };
  // Nothing was cut from the log: its first lines and those of every call are there.
  EXPECT_NE(lineWith("websocket zavroMiddleware Start"), "") << text;
  EXPECT_NE(lineWith("WriteMessage: 1|GetDriverStatus|"), "") << text;
  for (const auto& l : lines) EXPECT_NE(l.rfind("gone", 0), 0u) << l;
  // The decrypted data is masked in the log; ret and msg stay.
  const std::string decrypted = lineWith(R"(WriteMessage: 1|DecryptSoft|{"id":"d"}|)");
  EXPECT_EQ(decrypted.find(common::Base64Encode(secret)), std::string::npos) << decrypted;
  EXPECT_NE(decrypted.find(R"({"data":"**********","ret":0})"), std::string::npos) << text;
  const std::string failed = lineWith(R"(WriteMessage: 1|DecryptSoft|{"id":"b"}|)");
  EXPECT_NE(failed.find(R"("msg":")"), std::string::npos) << failed;
  EXPECT_NE(failed.find(R"("ret":-)"), std::string::npos) << failed;
  // The forged frame is one line, its bytes escaped; no line starts with its date.
  const std::string frame = lineWith("ReadMessage: 1|Forged|");
  EXPECT_NE(frame.find(R"(1|Forged|\n2026/01/01 00:00:00 forged line\r\x01\x00x)"),
            std::string::npos)
      << frame;
  for (const auto& l : lines) EXPECT_NE(l.rfind("2026/01/01 00:00:00 forged", 0), 0u) << l;
}

// Every method set's log lines, with the set's own declarations: the secrets and personal
// data of its requests and replies never show, a secret reply's ret and msg do.
TEST(MethodSetLogs, NoSetLogsItsSecretsOrPersonalData) {
  struct Set {
    ws::service::ServiceId id;
    std::string tag;
    Status (*enter)(ws::handler::HandlerMap&);
  };
  const Set sets[] = {
      {ws::service::ServiceId::Mw, "mw", ws::handler::mwapi::RegisterMethods},
      {ws::service::ServiceId::Seal, "seal", ws::handler::sealapi::RegisterMethods},
      {ws::service::ServiceId::Pmr3, "pmr3", ws::handler::pmr3api::RegisterMethods},
      {ws::service::ServiceId::P11, "p11", ws::handler::p11::RegisterMethods},
      {ws::service::ServiceId::WebSeal, "webseal", ws::handler::webseal::RegisterMethods},
      {ws::service::ServiceId::WebPdf, "webpdf", ws::handler::webpdf::RegisterMethods},
      {ws::service::ServiceId::ConnectCom, "connectCom", ws::handler::connectcom::RegisterMethods},
  };
  struct Case {
    std::string tag;
    std::string method;
    std::string request;  // the frame the page sends
    std::string reply;    // the frame the set answers
    std::vector<std::string> hidden;
    std::vector<std::string> shown;
  };
  const std::string idCard = "110101199003071234", phone = "13800138000";
  const Case cases[] = {
      {"mw",
       "DecryptSoft",
       R"(1|DecryptSoft|{"id":"1"}|{"encryptData":"Y2lwaGVy"})",
       R"(1|DecryptSoft|{"id":"1"}|{"ret":0,"data":"cGxhaW4gdGV4dA=="})",
       {"cGxhaW4gdGV4dA=="},
       {R"("ret":0)", R"(|{"id":"1"}|)"}},
      {"mw",
       "Decrypt",
       "",
       R"(1|Decrypt|{"ret":-9,"msg":"设备未登录","data":"cGxhaW4="})",
       {"cGxhaW4="},
       {R"("ret":-9)", R"("msg":"设备未登录")"}},
      {"mw",
       "GetRandom",
       "",
       R"(1|GetRandom|{"ret":0,"random":"cmFuZG9tIGJ5dGVz"})",
       {"cmFuZG9tIGJ5dGVz"},
       {R"("ret":0)"}},
      {"p11",
       "KLCertDecryptB64",
       "",
       R"(1|KLCertDecryptB64|{"ret":0,"plainDataB64":"cDE="})",
       {"cDE="},
       {R"("ret":0)"}},
      {"p11",
       "KLPKCS7UnEnvelopB64",
       "",
       R"(1|KLPKCS7UnEnvelopB64|{"ret":0,"b64data":"cDI="})",
       {"cDI="},
       {R"("ret":0)"}},
      {"p11", "DecryptB64", "", R"(1|DecryptB64|{"ret":0,"b64decrypted":"cDM="})", {"cDM="}, {}},
      {"p11",
       "UnEnvelopB64",
       "",
       R"(1|UnEnvelopB64|{"ret":0,"b64decrypted":"cDQ="})",
       {"cDQ="},
       {}},
      {"p11",
       "DecryptWithAgreementKey",
       "",
       R"(1|DecryptWithAgreementKey|{"ret":0,"plaintext":"agreed plain"})",
       {"agreed plain"},
       {}},
      {"p11",
       "ReadDataB64",
       "",
       R"(1|ReadDataB64|{"ret":0,"b64data":"cHJpdmF0ZQ=="})",
       {"cHJpdmF0ZQ=="},
       {}},
      {"p11",
       "ReadDataText",
       "",
       R"(1|ReadDataText|{"ret":0,"data":"private object"})",
       {"private object"},
       {}},
      {"p11",
       "KLDeviceReadDataB64",
       "",
       R"(1|KLDeviceReadDataB64|{"ret":0,"dataB64":"cHJpdg=="})",
       {"cHJpdg=="},
       {}},
      {"p11",
       "SymCipherGenKeyB64",
       "",
       R"(1|SymCipherGenKeyB64|{"ret":0,"b64Key":"a2V5Ynl0ZXM="})",
       {"a2V5Ynl0ZXM="},
       {}},
      {"pmr3",
       "ReadIDCard",
       "1|ReadIDCard|",
       R"(1|ReadIDCard|{"ret":0,"info":{"name":"张三","number":")" + idCard +
           R"(","address":"北京市","image":"/9j/4AAQ"}})",
       {"张三", idCard, "北京市", "/9j/4AAQ"},
       {R"("ret":0)"}},
      {"pmr3",
       "CompareManAndIDCard",
       "",
       R"(1|CompareManAndIDCard|{"ret":0,"info":{"number":")" + idCard + R"("},"score":90})",
       {idCard},
       {}},
      {"pmr3", "GetSecret", "", R"(1|GetSecret|{"ret":0,"secret":"s3cr3t"})", {"s3cr3t"}, {}},
      {"seal",
       "MakeAndWriteTxSeals",
       R"(1|MakeAndWriteTxSeals|{"certSn":"01","sealDatas":[{"userName":"u","idCard":")" + idCard +
           R"(","phone":")" + phone + R"("}]})",
       R"(1|MakeAndWriteTxSeals|{"ret":0,"data":{"sealSn":["s1"]}})",
       {idCard, phone},
       {R"("certSn":"01")", R"("sealSn":["s1"])"}},
      // The sets without members of their own still mask the secret keys of every line.
      {"webseal", "Any", R"(1|Any|{"password":"pw-webseal"})", "", {"pw-webseal"}, {}},
      {"webpdf", "Any", R"(1|Any|{"pin":"pin-webpdf"})", "", {"pin-webpdf"}, {}},
      {"connectCom", "Any", R"(1|Any|{"secret":"s-connectcom"})", "", {"s-connectcom"}, {}},
  };
  std::map<std::string, std::unique_ptr<ws::handler::HandlerMap>> tables;
  std::map<std::string, ws::service::ServiceSpec> specs;
  for (const Set& s : sets) {
    auto& table = tables[s.tag] = std::make_unique<ws::handler::HandlerMap>();
    ASSERT_TRUE(s.enter(*table)) << s.tag;
    ws::service::ServiceSpec spec;
    spec.id = s.id;
    spec.tag = s.tag;
    spec.table = table.get();
    specs.emplace(s.tag, spec);
  }
  std::set<std::string> driven;
  for (const Case& c : cases) {
    const auto& spec = specs.at(c.tag);
    driven.insert(c.tag);
    std::string lines;
    if (!c.request.empty()) lines += ws::service::RequestLine(spec, c.request).Text() + "\n";
    if (!c.reply.empty()) lines += ws::service::ReplyLine(spec, c.method, c.reply).Text();
    for (const auto& h : c.hidden)
      EXPECT_EQ(lines.find(h), std::string::npos) << h << "\n" << lines;
    for (const auto& s : c.shown) EXPECT_NE(lines.find(s), std::string::npos) << s << "\n" << lines;
  }
  EXPECT_EQ(driven.size(), std::size(sets));
}

}  // namespace
}  // namespace mw::main

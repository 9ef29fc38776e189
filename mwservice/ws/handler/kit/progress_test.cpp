#include "mwservice/ws/handler/kit/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/service/service.h"
#include "testing/wsclient/mw_page.h"

namespace mw::ws::handler::kit {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct FileReq {
  std::string path;
  bool postError = false;  // another task posts an error while the end frame waits
  int64_t total = 0;       // without a path: work of this size, reported started and ended
  MW_JSON(FileReq, MW_F(path), MW_F(postError), MW_F(total))
};
struct DigestReply {
  int32_t ret = 0;
  std::string digest;
  MW_JSON(DigestReply, MW_F(ret), MW_F(digest))
};

// A file method of the shape the mw file methods have: the reporter made before the first
// byte, the streaming digest reporting through it, the end frame after the last byte. The
// environment's clock stands still unless a test moves it.
class ProgressService : public ::testing::Test {
 protected:
  ProgressService() : table_("mw", {"DigestFile"}) {
    EXPECT_TRUE(table_.Add("DigestFile", [this](RequestContext& ctx) {
      auto reply = Answer(ctx, [&]() -> Result<DigestReply> {
        FileReq req;
        MW_TRY(DecodeParam(ctx, req));
        if (req.path.empty()) {
          MW_TRY_ASSIGN(auto&& p, StartProgress(ctx, req.total));
          MW_TRY(p->OnProgress(req.total / 2));
          MW_TRY(p->OnEnd());
          return DigestReply{0, ""};
        }
        std::ifstream in(req.path, std::ios::binary);
        if (!in) return Fail("open failed");
        MW_TRY_ASSIGN(auto&& p, StartProgressFile(ctx, in));
        MW_TRY_ASSIGN(auto&& d, middleware::DigestStream(1, in, p->Report()));
        std::thread poster;
        if (req.postError) {
          poster = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            p->OnError(Error::Text("upload failed"));
          });
        }
        auto st = p->OnEnd();
        if (poster.joinable()) poster.join();
        MW_TRY(st);
        return DigestReply{0, std::to_string(d.size())};
      });
      results_.push_back(reply);
      ended_.fetch_add(1);
      return reply;
    }));
    env_->clock = [this] { return now_.load(); };
    spec_ = service::Service(service::ServiceId::Mw);
    spec_.checkDevice = false;
    spec_.sessions = nullptr;
    spec_.table = &table_;
    auto s = ws::WsServer::Listen(pool_, {}, {service::MakeRoute(spec_, threads_)});
    EXPECT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
    serve_ = std::thread([this] { (void)server_->Serve(); });
    dir_ = fs::temp_directory_path() / ("progress-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  ~ProgressService() override {
    server_->Stop();
    serve_.join();
    threads_.CloseAll();
    pool_.Stop();
    fs::remove_all(dir_);
  }

  std::string File(size_t size) {
    auto p = dir_ / ("f" + std::to_string(size));
    std::ofstream(p, std::ios::binary) << std::string(size, 'a');
    return p.string();
  }
  std::string Param(const std::string& path) { return json::ToJson(FileReq{path}); }
  std::unique_ptr<testing::wsclient::WsClient> Client() {
    testing::wsclient::ClientOptions o;
    o.path = spec_.path;
    auto c = testing::wsclient::WsClient::Connect(server_->Port(), o);
    EXPECT_TRUE(c) << c.error().message;
    return c ? std::move(*c) : nullptr;
  }
  // Waits until the method has ended, however its connection went.
  bool Ended(int n, std::chrono::milliseconds within = 5s) {
    auto until = std::chrono::steady_clock::now() + within;
    while (ended_.load() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  HandlerMap table_;
  std::atomic<int64_t> now_{1000};
  std::atomic<int> ended_{0};
  std::vector<std::string> results_;  // written by the method, read after Ended
  service::ServiceSpec spec_;
  std::shared_ptr<Environment> env_ = std::make_shared<Environment>();
  ws::IoPool pool_{2};
  service::ConnectionThreads threads_{env_};
  std::unique_ptr<ws::WsServer> server_;
  std::thread serve_;
  fs::path dir_;
};

TEST_F(ProgressService, FramesWithinOneSecondAndAcrossSeconds) {
  testing::wsclient::MwPage page(Client());
  auto r = page.Call("DigestFile", Param(File(5000)));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, R"({"ret":0,"digest":"32"})");
  // Start, the first chunk (the first report always goes out), the end.
  EXPECT_EQ(page.ProgressSeen(),
            (std::vector<std::string>{R"({"allLength":5000,"currentLength":0})",
                                      R"({"allLength":5000,"currentLength":4096})",
                                      R"({"allLength":5000,"currentLength":5000})"}));

  // A clock that moves with every answer gives one frame per chunk; an empty answer and
  // one with cancel false both go on.
  testing::wsclient::MwPage page2(Client());
  int answers = 0;
  page2.OnProgress([&](std::string_view) {
    now_.fetch_add(1);
    return ++answers % 2 ? std::string("{}") : std::string(R"({"cancel":false})");
  });
  r = page2.Call("DigestFile", Param(File(3 * 4096)));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(page2.ProgressSeen(),
            (std::vector<std::string>{R"({"allLength":12288,"currentLength":0})",
                                      R"({"allLength":12288,"currentLength":4096})",
                                      R"({"allLength":12288,"currentLength":8192})",
                                      R"({"allLength":12288,"currentLength":12288})",
                                      R"({"allLength":12288,"currentLength":12288})"}));
}

TEST_F(ProgressService, AnswersThatEndTheMethod) {
  struct Case {
    size_t answerAt;  // the frame (from 0) whose answer is the bad one
    std::string answer;
    std::string reply;
  };
  const Case cases[] = {
      {0, R"({"cancel":true})", R"({"ret":-1,"msg":"用户取消操作"})"},
      {1, R"({"cancel":true})", R"({"ret":-1,"msg":"用户取消操作"})"},
      {2, R"({"cancel":true})", R"({"ret":-1,"msg":"用户取消操作"})"},
      {0, R"({"cancel":"yes"})", ""},
      {1, "not json", ""},
  };
  for (const auto& c : cases) {
    testing::wsclient::MwPage page(Client());
    size_t n = 0;
    page.OnProgress([&](std::string_view) { return n++ == c.answerAt ? c.answer : "{}"; });
    auto r = page.Call("DigestFile", Param(File(5000)));
    ASSERT_TRUE(r) << r.error().message;
    if (!c.reply.empty()) {
      EXPECT_EQ(*r, c.reply) << c.answer << " at " << c.answerAt;
    } else {
      EXPECT_EQ(r->rfind(R"({"ret":-1,"msg":")", 0), 0u) << *r;
    }
    // Nothing is sent after the failing answer.
    EXPECT_EQ(page.ProgressSeen().size(), c.answerAt + 1) << c.answer;
  }
}

TEST_F(ProgressService, MalformedAnswerFrames) {
  auto c = Client();
  std::string path = File(10);
  for (std::string answer : {"3|DigestFile", "3|DigestFile|{}|x", "DigestFile|{}", "x|y|{}"}) {
    ASSERT_TRUE(c->SendText("1|DigestFile|" + Param(path)));
    auto f = c->ReadText();
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(*f, R"(3|DigestFile|{"allLength":10,"currentLength":0})");
    ASSERT_TRUE(c->SendText(answer));
    f = c->ReadText();
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(*f, R"(1|DigestFile|{"ret":-1,"msg":"进度回应数据格式不正确"})") << answer;
  }
}

// Protocol 2: every frame carries the request's header, and the answer must carry its id.
TEST_F(ProgressService, Protocol2Headers) {
  auto c = Client();
  auto w = c->Call(R"(0|{"name":"p","time":5,"version":2})");
  ASSERT_TRUE(w) << w.error().message;
  ASSERT_NE(w->find(R"("acceptVersion":2)"), std::string::npos) << *w;
  std::string path = File(5000);
  std::string call = R"(1|DigestFile|{"id":"r7"}|)" + Param(path);

  ASSERT_TRUE(c->SendText(call));
  for (int i = 0; i < 3; ++i) {
    auto f = c->ReadText();
    ASSERT_TRUE(f) << f.error().message;
    ASSERT_EQ(f->rfind(R"(3|DigestFile|{"id":"r7"}|{"allLength":5000)", 0), 0u) << *f;
    ASSERT_TRUE(c->SendText(R"(3|DigestFile|{"id":"r7"}|{})"));
  }
  auto f = c->ReadText();
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(*f, R"(1|DigestFile|{"id":"r7"}|{"ret":0,"digest":"32"})");

  struct Case {
    std::string answer;
    std::string msg;
  };
  for (const Case& k : {Case{R"(3|DigestFile|{"id":"r8"}|{})", "进度回应数据中Id头不正确"},
                        Case{R"(3|DigestFile|{}|{})", "进度回应数据中Id头不正确"},
                        Case{"3|DigestFile|{}", "进度回应数据格式不正确"}}) {
    ASSERT_TRUE(c->SendText(call));
    ASSERT_TRUE(c->ReadText());
    ASSERT_TRUE(c->SendText(k.answer));
    f = c->ReadText();
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(*f, R"(1|DigestFile|{"id":"r7"}|{"ret":-1,"msg":")" + k.msg + R"("})") << k.answer;
  }
  // A header that is not JSON fails with the reader's error.
  ASSERT_TRUE(c->SendText(call));
  ASSERT_TRUE(c->ReadText());
  ASSERT_TRUE(c->SendText("3|DigestFile|x|{}"));
  f = c->ReadText();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rfind(R"(1|DigestFile|{"id":"r7"}|{"ret":-1,"msg":")", 0), 0u) << *f;
}

// A page that goes away while the method waits for its answer ends the method.
TEST_F(ProgressService, ClosedConnectionEndsTheWait) {
  for (bool closeFrame : {true, false}) {
    auto c = Client();
    ASSERT_TRUE(c->SendText("1|DigestFile|" + Param(File(5000))));
    ASSERT_TRUE(c->ReadText());
    int before = ended_.load();
    if (closeFrame) {
      ASSERT_TRUE(c->SendClose(1000));
    }
    c.reset();
    ASSERT_TRUE(Ended(before + 1)) << "the method still waits";
    EXPECT_EQ(results_.back(), R"({"ret":-1,"msg":"connection is closed"})");
  }
}

// An error posted from another task (the feeder of an upload) ends a pending answer read
// with that error, while the page stays silent.
TEST_F(ProgressService, PostedErrorEndsTheWait) {
  auto c = Client();
  ASSERT_TRUE(c->SendText("1|DigestFile|" + json::ToJson(FileReq{File(10), true})));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(c->ReadText());
    ASSERT_TRUE(c->SendText("3|DigestFile|{}"));
  }
  auto end = c->ReadText();  // the end frame, left unanswered
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(*end, R"(3|DigestFile|{"allLength":10,"currentLength":10})");
  auto f = c->ReadText();
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(*f, R"(1|DigestFile|{"ret":-1,"msg":"upload failed"})");
}

// Counts past 2 GiB (and past 4 GiB) reach the page as they are; an unknown total is -1.
TEST_F(ProgressService, LargeAndUnknownTotals) {
  for (int64_t total : {int64_t{3} << 30, (int64_t{5} << 30) + 7, int64_t{-1}}) {
    testing::wsclient::MwPage page(Client());
    FileReq req;
    req.total = total;
    auto r = page.Call("DigestFile", json::ToJson(req));
    ASSERT_TRUE(r) << r.error().message;
    const std::string all = R"({"allLength":)" + std::to_string(total);
    EXPECT_EQ(
        page.ProgressSeen(),
        (std::vector<std::string>{all + R"(,"currentLength":0})",
                                  all + R"(,"currentLength":)" + std::to_string(total / 2) + "}",
                                  all + R"(,"currentLength":)" + std::to_string(total) + "}"}));
  }
}

// A page that keeps its connection open without answering is given up on after the
// progress limit; the connection stays usable.
TEST_F(ProgressService, SilentPageEndsAtTheLimit) {
  env_->progressTimeout = 300ms;
  auto c = Client();
  ASSERT_TRUE(c->SendText("1|DigestFile|" + Param(File(5000))));
  ASSERT_TRUE(c->ReadText());
  auto start = std::chrono::steady_clock::now();
  auto f = c->ReadText(5s);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(*f, R"(1|DigestFile|{"ret":-1,"msg":"等待进度回应超时"})");
  EXPECT_GE(waited, 250ms);
  testing::wsclient::MwPage page(std::move(c));
  auto r = page.Call("DigestFile", Param(File(10)));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, R"({"ret":0,"digest":"32"})");
}

}  // namespace
}  // namespace mw::ws::handler::kit

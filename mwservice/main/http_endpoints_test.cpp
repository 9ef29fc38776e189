// /view and /get_mw_status of the running program, through curl.

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/main/service_test_support.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

// KiB of the process's peak resident memory.
long PeakKiB(pid_t pid) {
  std::istringstream in(testing::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

class HttpEndpoints : public ::testing::Test {
 protected:
  void Start(const std::string& extra = "") {
    tree_.Config(R"({"http-service":{"enable":true)" + extra + "}" +
                 (origins_.empty() ? "" : R"(,"allowedOrigins":)" + origins_) + "}");
    proc_ = tree_.Start();
    ASSERT_TRUE(WaitPortOpen(18215)) << proc_->Output();
    ASSERT_TRUE(WaitPortOpen(18210)) << proc_->Output();
  }
  std::string View(const std::string& file) { return "http://127.0.0.1:18215/view?file=" + file; }

  testing::InstallTree tree_;
  std::string origins_;
  std::unique_ptr<testing::Program> proc_;
};

TEST_F(HttpEndpoints, ViewWholeFileRangesAndErrors) {
  std::string data;
  for (int i = 0; i < 50; ++i) data.push_back(static_cast<char>('A' + i % 26));
  data[7] = '\0';
  tree_.Write("data 50.bin", data);
  Start();
  auto whole = testing::Curl(View("data%2050.bin"));  // relative to the working folder, URL-decoded
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, data);
  EXPECT_EQ(whole.headers["content-length"], "50");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(whole.headers.count("x-content-type-options"), 0u);
  // Without a list of origins, any page may load files.
  auto fromPage = testing::Curl(View("data%2050.bin"), {"-H", "Referer: http://any.example/", "-H",
                                                        "Sec-Fetch-Site: cross-site"});
  EXPECT_EQ(fromPage.status, 200);
  EXPECT_EQ(fromPage.body, data);

  struct Case {
    std::string range;
    int status;
    std::string contentRange;  // or the start of the error body
    std::string body;
  } cases[] = {
      {"bytes=0-99", 206, "bytes 0-49/50", data},
      {"bytes=10-19", 206, "bytes 10-19/50", data.substr(10, 10)},
      {"bytes=5-5", 206, "bytes 5-5/50", data.substr(5, 1)},
      {"bytes=0-", 206, "bytes 0-49/50", data},
      {"bytes=45-", 206, "bytes 45-49/50", data.substr(45)},
      {"bytes=-5", 206, "bytes 45-49/50", data.substr(45)},
      {"bytes=-500", 206, "bytes 0-49/50", data},
      {"bytes=50-", 416, "bytes */50", ""},
      {"bytes=-0", 416, "bytes */50", ""},
      {"bytes=9-3", 500, "", "分片的起始位置大于或等于结束位置"},
      {"bytes=a-3", 500, "", "错误的分片range格式:"},
      {"bytes=0-1,3-4", 500, "", "错误的分片range格式"},
      {"items=0-1", 500, "", "错误的分片range格式"},
  };
  for (const auto& c : cases) {
    auto r = testing::Curl(View("data%2050.bin"), {"-H", "Range: " + c.range});
    EXPECT_EQ(r.status, c.status) << c.range << ": " << r.body;
    if (c.status == 206) {
      EXPECT_EQ(r.headers["content-range"], c.contentRange) << c.range;
      EXPECT_EQ(r.headers["content-length"], std::to_string(c.body.size())) << c.range;
      EXPECT_EQ(r.body, c.body) << c.range;
    } else if (c.status == 416) {
      EXPECT_EQ(r.headers["content-range"], c.contentRange) << c.range;
    } else {
      EXPECT_EQ(r.body.rfind(c.body, 0), 0u) << c.range << ": " << r.body;
    }
  }

  auto missing = testing::Curl("http://127.0.0.1:18215/view");
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, "缺少文件路径参数");
  auto noFile = testing::Curl(View("/no/such/file"));
  EXPECT_EQ(noFile.status, 500);
  EXPECT_NE(noFile.body.find("/no/such/file"), std::string::npos) << noFile.body;
  auto folder = testing::Curl(View(tree_.Bin()));
  EXPECT_EQ(folder.status, 500);
  EXPECT_EQ(testing::Curl("http://127.0.0.1:18215/").status, 404);
  EXPECT_TRUE(proc_->WaitOutput("FileViewHandler url=/view, method=GET, file=/no/such/file", 10s));
}

TEST_F(HttpEndpoints, OptionsAnswersBothEndpointsWithTheirHeaders) {
  Start();
  for (const char* path : {"/view?file=x", "/get_mw_status"}) {
    auto r = testing::Curl(std::string("http://127.0.0.1:18215") + path, {"-X", "OPTIONS"});
    EXPECT_EQ(r.status, 204) << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
    EXPECT_EQ(r.headers["access-control-expose-headers"],
              "Accept-Ranges,Content-Length,Content-Range");
    EXPECT_EQ(r.headers["access-control-allow-headers"], "Range");
    EXPECT_EQ(r.headers["access-control-allow-credentials"], "true");
    EXPECT_EQ(r.headers["access-control-allow-private-network"], "true");
  }
}

TEST_F(HttpEndpoints, DisableRangeServesTheWholeFile) {
  tree_.Write("f.txt", "0123456789");
  Start(R"(,"disableRange":true)");
  auto r = testing::Curl(View("f.txt"), {"-H", "Range: bytes=2-4"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0123456789");
  EXPECT_EQ(r.headers.count("content-length"), 0u);
  EXPECT_EQ(r.headers.count("accept-ranges"), 0u);
}

TEST_F(HttpEndpoints, LargeFileIsServedWithFlatMemory) {
  std::string path = tree_.Bin() + "/big.bin";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);  // sparse: 1 GiB without the disk
  ::close(fd);
  Start();
  long before = PeakKiB(proc_->Pid());
  auto r = testing::Curl(View(path), {"-o", "/dev/null"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-length"], std::to_string(1ll << 30));
  auto part = testing::Curl(View(path), {"-H", "Range: bytes=100-134217827", "-o", "/dev/null"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers["content-length"], "134217728");
  long after = PeakKiB(proc_->Pid());
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 32 * 1024) << before << " -> " << after;
}

TEST_F(HttpEndpoints, AllowedOriginsRefuseOtherPagesAndNameTheListedOne) {
  origins_ = R"(["http://page.example"])";
  tree_.Write("f.txt", "abc");
  Start();
  auto refused = testing::Curl(View("f.txt"), {"-H", "Origin: http://evil.example"});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body.find("abc"), std::string::npos);
  auto listed = testing::Curl(View("f.txt"), {"-H", "Origin: http://page.example"});
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, "abc");
  EXPECT_EQ(listed.headers["access-control-allow-origin"], "http://page.example");
  auto status =
      testing::Curl("http://127.0.0.1:18215/get_mw_status", {"-H", "Origin: http://evil.example"});
  EXPECT_EQ(status.headers.count("access-control-allow-origin"), 0u);
  // The self-test's own connection carries no Origin and still reaches the mw service.
  EXPECT_TRUE(proc_->WaitOutput("mw ReadMessage: 1|Digest|")) << proc_->Output();
}

TEST_F(HttpEndpoints, AllowedOriginsJudgeLoadsWithoutOriginByRefererAndFetchSite) {
  origins_ = R"(["http://page.example"])";
  tree_.Write("f.txt", "abc");
  Start();
  // What <img> and <script> loads send (no Origin), and what curl sends (nothing).
  struct Case {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{"Referer: http://evil.example/probe.html", "Sec-Fetch-Site: cross-site"}, 403},
      {{"Referer: http://page.example/app/index.html?x=1", "Sec-Fetch-Site: cross-site"}, 200},
      {{"Referer: http://page.example@evil.example/"}, 403},
      {{"Sec-Fetch-Site: same-site"}, 403},
      {{"Sec-Fetch-Site: none"}, 200},
      {{}, 200},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const auto& h : c.headers) args.insert(args.end(), {"-H", h});
    auto r = testing::Curl(View("f.txt"), args);
    std::string what = c.headers.empty() ? "no headers" : c.headers[0];
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.body == "abc", c.status == 200) << what << ": " << r.body;
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << what;
  }
  // A refused page learns nothing of which paths exist.
  for (const char* path : {"/etc/passwd", "/no/such/file", "f.txt"}) {
    auto r = testing::Curl(View(path), {"-H", "Referer: http://evil.example/"});
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body, "Forbidden\n") << path;
  }
  EXPECT_TRUE(
      proc_->WaitOutput("file=f.txt, response error: referer refused: "
                        "http://evil.example/probe.html",
                        10s))
      << proc_->Output();
  EXPECT_TRUE(proc_->WaitOutput("refused, Sec-Fetch-Site: same-site", 10s));
}

TEST_F(HttpEndpoints, MwStatusAnswersTheMwServiceResult) {
  Start();
  auto r = testing::Curl("http://127.0.0.1:18215/get_mw_status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ret":0,"msg":""})");
  EXPECT_TRUE(proc_->WaitOutput(
      R"(mw ReadMessage: 1|Digest|{"alg":"","data":"test data","dataFormat":"","charset":""})"))
      << proc_->Output();
}

TEST(MwStatus, MwServiceThatDoesNotAnswerFailsWithinTheLimit) {
  // The configured mw port is held by a socket of the test, so the service's own mw listener
  // cannot bind it at first: listening but never answering, or bound only (connections
  // refused). Once the self-test has met the holder, the port is let go, so that the mw
  // listener binds it on a later attempt (one that never binds would end the service). The
  // port is one no other case connects to, since their closed connections would keep a plain
  // bind from taking it for a minute.
  struct Case {
    bool listening;
    std::string text;
    std::chrono::milliseconds limit;
  } cases[] = {{true, "", 10s}, {false, "Connection refused", 3s}};
  for (const auto& c : cases) {
    auto held = std::make_unique<testing::HeldPort>(28230, c.listening);
    ASSERT_TRUE(held->Ok());
    testing::InstallTree tree;
    tree.Config(R"({"mw-service":{"port":28230},"http-service":{"enable":true}})");
    auto p = tree.Start();
    ASSERT_TRUE(testing::WaitPortOpen(18215)) << p->Output();
    // The self-test's connection to the listening holder stays open, unanswered, after the
    // holder's listening socket has gone.
    int kept = -1;
    std::thread take;
    if (c.listening) {
      take = std::thread([&] {
        kept = held->Accept();
        held.reset();
      });
    }
    auto start = std::chrono::steady_clock::now();
    auto r = testing::Curl("http://127.0.0.1:18215/get_mw_status");
    auto took = std::chrono::steady_clock::now() - start;
    if (take.joinable()) take.join();
    held.reset();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.rfind(R"({"ret":-1,"msg":")", 0), 0u) << r.body;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << r.body;
    EXPECT_LT(took, c.limit) << r.body;
    EXPECT_TRUE(testing::WaitPortOpen(28230)) << p->Output();  // the mw listener has it now
    p->Terminate();
    if (kept >= 0) ::close(kept);
  }
}

}  // namespace
}  // namespace mw::main

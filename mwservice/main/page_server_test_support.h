#pragma once
// For the tests of the program that drive a real browser: a page of testdata served on
// 127.0.0.1, which reports its outcome by posting it to /result, and a headless Chromium
// with a fresh profile that loads it.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/main/service_test_support.h"
#include "mwservice/ws/http_server.h"
#include "platform/process.h"

namespace mw::main::testing {

// The origin every test page is served from; the configurations list it.
inline constexpr uint16_t kPagePort = 18200;

class PageServer {
 public:
  explicit PageServer(const std::string& testdataFile, uint16_t port = kPagePort) {
    const std::string testdata =
        std::string(std::getenv("MW_SOURCE_DIR")) + "/mwservice/main/testdata/";
    std::string page = ReadFile(testdata + testdataFile);
    // The websocket helpers the pages share.
    std::string script = ReadFile(testdata + "ws_page.js");
    ws::ServerOptions o;
    o.port = port;
    auto s =
        ws::HttpServer::Listen(pool_, o,
                               {{"/",
                                 [page](const ws::HttpRequest&, ws::HttpReply& r) {
                                   r.SetHeader("Content-Type", "text/html; charset=utf-8");
                                   r.Send(200, page);
                                 }},
                                {"/ws_page.js",
                                 [script](const ws::HttpRequest&, ws::HttpReply& r) {
                                   r.SetHeader("Content-Type", "text/javascript; charset=utf-8");
                                   r.Send(200, script);
                                 }},
                                {"/result", [this](const ws::HttpRequest& req, ws::HttpReply& r) {
                                   {
                                     std::lock_guard lk(mu_);
                                     result_ = req.body;
                                   }
                                   cv_.notify_all();
                                   r.Send(200, "");
                                 }}});
    if (!s) {
      error_ = s.error().message;
      return;
    }
    server_ = std::move(*s);
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~PageServer() {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  const std::string& Error() const { return error_; }
  std::optional<std::string> WaitResult(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return result_.has_value(); })) return std::nullopt;
    return result_;
  }

 private:
  ws::IoPool pool_{1};
  std::unique_ptr<ws::HttpServer> server_;
  std::thread thread_;
  std::string error_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> result_;
};

// What the page posted, or none (a failure names what Chromium said). Another port than
// kPagePort serves the page from another origin.
inline std::optional<std::string> RunChromiumPage(const std::string& testdataFile,
                                                  std::chrono::milliseconds limit = 90s,
                                                  uint16_t port = kPagePort) {
  PageServer pages(testdataFile, port);
  EXPECT_EQ(pages.Error(), "");
  std::string profile = MakeTempDir("chromium");
  auto env = platform::CurrentEnvironment();
  env.push_back("HOME=" + profile);
  auto browser = Program::Start(
      {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--user-data-dir=" + profile, "http://127.0.0.1:" + std::to_string(port) + "/"},
      {}, env);
  auto text = pages.WaitResult(limit);
  browser->Terminate();
  std::error_code ec;
  fs::remove_all(profile, ec);
  if (!text) ADD_FAILURE() << "the page reported nothing; chromium said:\n" << browser->Output();
  return text;
}

}  // namespace mw::main::testing

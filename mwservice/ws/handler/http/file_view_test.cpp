// /view over a real HTTP connection: what it refuses to serve, and that a refusal is prompt.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/ws/handler/http/http_handlers.h"
#include "testing/support/test_env.h"
#include "testing/wsclient/ws_client.h"

namespace mw::ws::handler::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileView : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mw::testing::support::MakeTestDir("mwview");
    auto s = ws::HttpServer::Listen(pool_, {}, HttpRoutes({}));
    ASSERT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
    serve_ = std::thread([this] { (void)server_->Serve(); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (serve_.joinable()) serve_.join();
    fs::remove_all(dir_);
  }
  // The whole answer to a GET of /view with the (already escaped) file.
  std::string Get(const std::string& file) {
    auto r = mw::testing::wsclient::RawHttp(server_->Port(), "GET /view?file=" + file +
                                                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                                 "Connection: close\r\n\r\n");
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }

  std::string dir_;
  ws::IoPool pool_{1};
  std::unique_ptr<ws::HttpServer> server_;
  std::thread serve_;
};

TEST_F(FileView, FifosAndNulAreRefusedAtOnceAndFilesStillServed) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(dir_ + "/a") << "served";
  struct Case {
    std::string file;
    std::string body;
  };
  const Case cases[] = {
      // Opening a FIFO for reading waits for a writer that never comes.
      {fifo, "open " + fifo + ": not a regular file"},
      // Cut at the NUL, the name would be the served file "a".
      {dir_ + "/a%00.txt", "参数格式错误"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = Get(c.file);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.file;
    EXPECT_EQ(answer.rfind("HTTP/1.1 500", 0), 0u) << c.file << ": " << answer;
    ASSERT_GE(answer.size(), c.body.size()) << answer;
    EXPECT_EQ(answer.substr(answer.size() - c.body.size()), c.body) << c.file << ": " << answer;
  }
  std::string served = Get(dir_ + "/a");
  EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served;
  EXPECT_EQ(served.substr(served.size() - 6), "served");
}

}  // namespace
}  // namespace mw::ws::handler::http

// Streamed multipart uploads against the test HTTP server, the bodies read back by Python's
// email parser.
#include "mwservice/common/upload.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/httpserver/http_server.h"
#include "testing/support/eventually.h"
#include "testing/support/multipart.h"
#include "testing/support/test_env.h"
#include "testing/support/threads.h"

namespace mw::common {
namespace {

using namespace std::chrono_literals;
using testing::httpserver::HttpServer;
using testing::support::Hex;
using testing::support::ParseMultipart;

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 253) & 0xff);
  return s;
}

// A server that keeps the last request and answers `answer`.
class Upload : public ::testing::Test {
 protected:
  Upload()
      : dir_(mw::testing::support::MakeTestDir("upload")),
        server_([this](const testing::httpserver::Request& req) {
          std::lock_guard lk(mu_);
          got_ = req;
          return answer_;
        }) {}

  HttpClient Client() {
    auto c = GetHttpClientWithUrl(nullptr, server_.Url());
    EXPECT_TRUE(c) << c.error().message;
    return *c;
  }
  // Under the lock the handler reads it with: the server's thread learns of no change through
  // the socket alone.
  void Answer(testing::httpserver::Response r) {
    std::lock_guard lk(mu_);
    answer_ = std::move(r);
  }
  testing::httpserver::Request Got() {
    std::lock_guard lk(mu_);
    return got_;
  }
  nlohmann::json Parts() {
    auto req = Got();
    return ParseMultipart(dir_, req.Header("Content-Type"), req.body);
  }

  std::string dir_;
  std::mutex mu_;
  testing::httpserver::Request got_;
  testing::httpserver::Response answer_{200, {}, "stored"};
  HttpServer server_;
};

// Fields, the file part and the page's headers as another parser reads them; the file far
// longer than the pipe and read in pieces that do not divide it.
TEST_F(Upload, BodyReadsBackWithTheFileExact) {
  // Python's parser takes a CR in a part for a line break: this file has none (the next test
  // checks raw bytes).
  std::string file = Bytes(100000 + 13);
  std::replace(file.begin(), file.end(), '\r', 'r');
  size_t at = 0;
  MultipartUpload up;
  up.url = server_.Url() + "/up?k=1";
  up.headers = {{"X-Trace", "7"}};
  up.fields = {{"b", "2"}, {"a", "x+y"}};
  up.partName = "doc";
  up.fileName = "signed.pdf";
  up.pipeSize = 10240;
  up.writeFile = FileFromReader([&](char* buf, size_t size) -> Result<size_t> {
    size_t n = std::min({size, size_t{777}, file.size() - at});
    std::memcpy(buf, file.data() + at, n);
    at += n;
    return n;
  });
  auto r = UploadMultipart(Client(), up);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "stored");

  auto req = Got();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/up?k=1");
  EXPECT_TRUE(req.chunked);
  EXPECT_EQ(req.Header("X-Trace"), "7");
  EXPECT_EQ(req.Header("Connection"), "keep-alive");
  auto parts = Parts();
  ASSERT_TRUE(parts.is_object()) << req.body.substr(0, 300);
  EXPECT_EQ(parts["defects"], 0);
  EXPECT_EQ(req.Header("Content-Type"),
            "multipart/form-data; charset=utf-8; boundary=" + parts["boundary"].get<std::string>());
  ASSERT_EQ(parts["parts"].size(), 3u) << parts;
  EXPECT_EQ(parts["parts"][0]["name"], "b");
  EXPECT_EQ(parts["parts"][0]["hex"], Hex("2"));
  EXPECT_EQ(parts["parts"][1]["name"], "a");
  EXPECT_EQ(parts["parts"][1]["hex"], Hex("x+y"));
  const auto& f = parts["parts"][2];
  EXPECT_EQ(f["name"], "doc");
  EXPECT_EQ(f["filename"], "signed.pdf");
  EXPECT_EQ(f["type"], "application/octet-stream");
  EXPECT_TRUE(f["hex"] == Hex(file)) << "the file part differs";
}

// The terminal's entry: one part "file" of bytes held in memory, nothing else, byte for byte,
// for empty files as well as ones of many pipes.
TEST_F(Upload, StreamIsTheOnePartFile) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{10240}, size_t{250001}}) {
    const std::string file = Bytes(size);
    auto r = UploadStream(Client(), server_.Url(), "contract.pdf", ReadString(file));
    ASSERT_TRUE(r) << size << r.error().message;
    EXPECT_EQ(*r, "stored");
    auto req = Got();
    const std::string type = req.Header("Content-Type");
    const std::string boundary = type.substr(type.find("boundary=") + 9);
    EXPECT_EQ(boundary.size(), 60u) << type;
    EXPECT_TRUE(req.body == "\r\n--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; "
                                "filename=\"contract.pdf\"\r\nContent-Type: "
                                "application/octet-stream\r\n\r\n" +
                                file + "\r\n--" + boundary + "--\r\n")
        << size;
  }
}

TEST_F(Upload, AnswerOtherThan200Fails) {
  for (int status : {500, 404, 201, 204}) {
    Answer({status, {}, "not taken"});
    auto r = UploadStream(Client(), server_.Url(), "a.pdf", ReadString("bytes"));
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().message, "上传失败,StatusCode:" + std::to_string(status));
  }
  Answer({200, {}, std::string(1000, 'a')});
  MultipartUpload up;
  up.url = server_.Url();
  up.fileName = "a.pdf";
  up.maxAnswer = 999;
  auto r = UploadMultipart(Client(), up);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kBodyTooLarge);
}

// A producer that fails (or throws) ends the exchange with its error, whether the server is
// reading the body or has stopped reading: the call returns and leaves no thread behind.
TEST_F(Upload, ProducerFailureEndsTheExchange) {
  mw::testing::support::StartRuntimeThreads();
  for (bool silent : {false, true}) {
    for (bool throws : {false, true}) {
      const size_t threads = mw::testing::support::ProcessThreads();
      std::optional<HttpServer> server;
      server.emplace([&](const testing::httpserver::Request&) {
        testing::httpserver::Response r;
        r.neverAnswer = true;
        return r;
      });
      // The silent server takes the head only and then reads nothing more.
      server->AnswerAfterHead(silent);
      auto client = GetHttpClientWithUrl(nullptr, server->Url());
      ASSERT_TRUE(client);
      size_t sent = 0;
      auto call = std::async(std::launch::async, [&] {
        return UploadStream(*client, server->Url(), "a.pdf",
                            [&](char* buf, size_t size) -> Result<size_t> {
                              if (sent >= 300000) {
                                if (throws) throw std::runtime_error("disk gone");
                                return Fail("disk gone");
                              }
                              std::memset(buf, 'x', size);
                              sent += size;
                              return size;
                            });
      });
      ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << silent << throws;
      auto r = call.get();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "disk gone") << silent << throws;
      server.reset();
      EXPECT_TRUE(mw::testing::support::Eventually([&] {
        return mw::testing::support::ProcessThreads() == threads;
      })) << mw::testing::support::ProcessThreads()
          << " threads, " << threads << " before";
    }
  }
}

// A server that drops the connection early ends a writer blocked on the full pipe, and its
// failure reaches a writer waiting for something else through onSendFailure.
TEST_F(Upload, EarlyDropEndsTheWriter) {
  server_.AnswerAfterHead(true);
  testing::httpserver::Response drop;
  drop.dropConnection = true;
  Answer(drop);
  for (bool waitsElsewhere : {false, true}) {
    std::promise<std::string> posted;
    auto postedF = posted.get_future();
    MultipartUpload up;
    up.url = server_.Url();
    up.fileName = "a.pdf";
    up.pipeSize = 10240;
    up.writeFile = [&](BytePipe& pipe) -> Status {
      const std::string piece(4096, 'x');
      if (waitsElsewhere) {
        if (!pipe.Write(piece)) return {};
        // As a writer waiting for a page's answer: only the posted failure ends the wait.
        if (postedF.wait_for(20s) != std::future_status::ready) return Fail("never told");
        return Fail("told");
      }
      while (pipe.Write(piece)) {
      }
      return {};
    };
    up.onSendFailure = [&](const Error& e) { posted.set_value(e.message); };
    auto start = std::chrono::steady_clock::now();
    auto r = UploadMultipart(Client(), up);
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The sender's failure is the result, and the one the writer was told.
    ASSERT_EQ(postedF.wait_for(0s), std::future_status::ready) << waitsElsewhere;
    EXPECT_EQ(postedF.get(), r.error().message);
    EXPECT_NE(r.error().message, "told");
  }
}

TEST_F(Upload, StopEndsTheExchange) {
  std::atomic<bool> stop{false};
  MultipartUpload up;
  up.url = server_.Url();
  up.fileName = "a.pdf";
  up.pipeSize = 10240;
  up.stop = [&] { return stop.load(); };
  // A producer that goes on slowly until the pipe closes.
  up.writeFile = FileFromReader([&](char* buf, size_t size) -> Result<size_t> {
    std::this_thread::sleep_for(5ms);
    std::memset(buf, 'y', size);
    return size;
  });
  auto call = std::async(std::launch::async, [&] { return UploadMultipart(Client(), up); });
  std::this_thread::sleep_for(200ms);
  stop = true;
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(call.get());
  EXPECT_EQ(server_.RequestCount(), 0);
}

// Names go into the part headers as they are: one that could end the name is refused before
// anything is sent or read.
TEST_F(Upload, NamesThatCouldEndTheirHeaderAreRefused) {
  struct Case {
    std::string part, file, field;
  } cases[] = {
      {"fi\"le", "a.pdf", "f"}, {"file", "a\r.pdf", "f"}, {"file", "a.pdf", "f\n"},
      {"file", "a\".pdf", "f"}, {"fi\nle", "a.pdf", "f"},
  };
  for (const auto& c : cases) {
    bool read = false;
    MultipartUpload up;
    up.url = server_.Url();
    up.partName = c.part;
    up.fileName = c.file;
    up.fields = {{c.field, "v"}};
    up.writeFile = [&](BytePipe&) -> Status {
      read = true;
      return {};
    };
    EXPECT_FALSE(UploadMultipart(Client(), up)) << c.part << c.file << c.field;
    EXPECT_FALSE(read);
  }
  EXPECT_EQ(server_.RequestCount(), 0);
}

}  // namespace
}  // namespace mw::common

// Downloads and uploads over a real websocket connection to the mw service loop, against the
// test HTTP server on loopback.
#include "mwservice/ws/handler/mwapi/transfer.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mwservice/common/alg.h"
#include "mwservice/common/http_client.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/http_limits.h"
#include "testing/support/multipart.h"
#include "testing/support/peak_memory.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::mwapi {

using namespace testing;  // NOLINT: the folder's test support
namespace {

namespace fs = std::filesystem;
using mw::testing::support::Hex;
using mw::testing::support::ParseMultipart;
using namespace std::chrono_literals;
using mw::testing::httpserver::HttpServer;
using mw::testing::httpserver::StreamBody;
using nlohmann::json;

using handler::mwapi::kParamError;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The service with a private temporary folder and a progress clock that stands still, so
// that a transfer reports its start, its first piece and its end.
class MwTransfer : public ::testing::Test {
 protected:
  MwTransfer()
      : dir_(mw::testing::support::MakeTestDir("mwtransfer")),
        tmp_(dir_ + "/tmp"),
        tmpdir_("TMPDIR", tmp_) {
    fs::create_directory(tmp_);
    fs::permissions(tmp_, fs::perms::owner_all, fs::perm_options::replace);
    svc_.Env().clock = [] { return int64_t{1000}; };
  }
  ~MwTransfer() override { fs::remove_all(dir_); }
  void SetUp() override {
    page_ = svc_.Connect();
    ASSERT_TRUE(page_);
  }
  json Call(const std::string& method, const json& param, std::chrono::milliseconds limit = 10s) {
    auto r = page_->Call(method, param.dump(), limit);
    EXPECT_TRUE(r) << r.error().message;
    return r ? json::parse(*r) : json();
  }
  size_t TempCount() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(tmp_), {}));
  }
  std::string File(const std::string& name, const std::string& content) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  std::string dir_;
  std::string tmp_;
  mw::testing::support::ScopedEnv tmpdir_;
  testing::MwTestService svc_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

// ---- Download ----

TEST_F(MwTransfer, DownloadsWithAndWithoutLength) {
  constexpr size_t kSize = 100000;
  struct Case {
    bool chunked, noLength;
    int64_t allLength;
  };
  for (const Case& c :
       {Case{false, false, int64_t{kSize}}, Case{true, false, -1}, Case{false, true, -1}}) {
    HttpServer server([&](const mw::testing::httpserver::Request&) {
      mw::testing::httpserver::Response r;
      r.streamSize = kSize;
      r.chunked = c.chunked;
      r.noLength = c.noLength;
      return r;
    });
    page_ = svc_.Connect();
    json r = Call("DownloadFile",
                  {{"url", server.Url() + "/doc"}, {"fileExt", ".pdf"}, {"enableProgress", true}});
    ASSERT_EQ(r["ret"], 0) << r;
    std::string path = r["file"];
    EXPECT_EQ(fs::path(path).parent_path(), tmp_);
    EXPECT_TRUE(
        std::regex_match(fs::path(path).filename().string(), std::regex("tempfile-[0-9]+\\.pdf")))
        << path;
    EXPECT_EQ(Slurp(path), StreamBody(kSize));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The start, the first piece (the first report always goes out), the end.
    const auto& seen = page_->ProgressSeen();
    ASSERT_EQ(seen.size(), 3u);
    const std::string all = R"({"allLength":)" + std::to_string(c.allLength);
    EXPECT_EQ(seen[0], all + R"(,"currentLength":0})");
    EXPECT_EQ(seen[1].rfind(all + R"(,"currentLength":)", 0), 0u) << seen[1];
    EXPECT_EQ(seen[2], all + R"(,"currentLength":)" + std::to_string(c.allLength) + "}");
    fs::remove(path);
  }
}

// A target the page names, with the page's headers in canonical form at the server.
TEST_F(MwTransfer, DownloadToNamedFileWithHeaders) {
  mw::testing::httpserver::Request got;
  HttpServer server([&](const mw::testing::httpserver::Request& req) {
    got = req;
    return mw::testing::httpserver::Response{200, {}, "content"};
  });
  std::string target = dir_ + "/named.bin";
  File("named.bin", "older and longer content");
  json r =
      Call("DownloadFile", {{"url", server.Url() + "/x?y=1"},
                            {"FILE", target},
                            {"headers", {{"x-trace-ID", "7"}, {"AUTHORIZATION", "Bearer t"}}}});
  ASSERT_EQ(r, json({{"ret", 0}, {"file", target}}));
  EXPECT_EQ(Slurp(target), "content");
  EXPECT_EQ(got.target, "/x?y=1");
  auto has = [&](const std::string& name, const std::string& value) {
    for (const auto& [k, v] : got.headers) {
      if (k == name) return v == value;
    }
    return false;
  };
  EXPECT_TRUE(has("X-Trace-Id", "7"));
  EXPECT_TRUE(has("Authorization", "Bearer t"));
  EXPECT_EQ(TempCount(), 0u);
}

TEST_F(MwTransfer, DownloadFailures) {
  const std::string named = dir_ + "/partial.bin";
  struct Case {
    std::string what;
    mw::testing::httpserver::Response response;
    std::string file;  // the page's target, empty: a temporary file
    std::string msg;   // the whole message, or empty for any transport error
    size_t namedSize;  // what stays of the named target
  };
  mw::testing::httpserver::Response notFound{404, {}, "no such document"};
  mw::testing::httpserver::Response cut;
  cut.streamSize = 200000;
  cut.cutAfter = 90000;
  mw::testing::httpserver::Response cutChunks = cut;
  cutChunks.chunked = true;
  const Case cases[] = {
      {"404", notFound, "", "HTTP返回错误状态码:404", 0},
      {"404 named", notFound, named, "HTTP返回错误状态码:404", 0},
      {"cut", cut, "", "", 0},
      {"cut chunks", cutChunks, "", "", 0},
      {"cut named", cut, named, "", 90000},
  };
  for (const auto& c : cases) {
    fs::remove(named);
    HttpServer server([&](const mw::testing::httpserver::Request&) { return c.response; });
    json param = {{"url", server.Url()}, {"enableProgress", true}};
    if (!c.file.empty()) param["file"] = c.file;
    json r = Call("DownloadFile", param);
    EXPECT_EQ(r["ret"], -1) << c.what << r;
    if (!c.msg.empty()) {
      EXPECT_EQ(r["msg"], c.msg) << c.what;
    }
    // No file for an answer that is not the file; a cut temporary file is removed, a cut
    // file the page named stays as far as it came.
    EXPECT_EQ(TempCount(), 0u) << c.what;
    EXPECT_EQ(fs::exists(named), c.namedSize > 0) << c.what;
    if (c.namedSize) {
      EXPECT_EQ(Slurp(named), StreamBody(c.namedSize)) << c.what;
    }
  }

  // Parameter faults, and headers that would start a header of the page's making.
  HttpServer server(
      [](const mw::testing::httpserver::Request&) { return mw::testing::httpserver::Response{}; });
  for (const std::string& p : {std::string(""), std::string(R"({"url":""})"),
                               R"({"url":")" + server.Url() + R"(","headers":{"a":1}})"}) {
    auto raw = page_->Call("DownloadFile", p);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, kParamError) << p;
  }
  json r = Call("DownloadFile", {{"url", server.Url()}, {"headers", {{"X-A", "1\r\nX-B: 2"}}}});
  EXPECT_EQ(r["ret"], -1);
  EXPECT_NE(r["msg"].get<std::string>().find("CR, LF or NUL"), std::string::npos) << r;
  EXPECT_EQ(server.RequestCount(), 0);
}

TEST_F(MwTransfer, DownloadOverHttpsWithTheTestCa) {
  auto cert = mw::testing::httpserver::MakeTestCert();
  HttpServer server(
      [](const mw::testing::httpserver::Request&) {
        return mw::testing::httpserver::Response{200, {}, "tls"};
      },
      cert);
  json r = Call("DownloadFile",
                {{"url", server.Url()}, {"http", {{"tls", {{"rootCAs", {cert.certPem}}}}}}});
  ASSERT_EQ(r["ret"], 0) << r;
  EXPECT_EQ(Slurp(r["file"]), "tls");
  // Without the test CA the server is not trusted and nothing is kept.
  r = Call("DownloadFile", {{"url", server.Url()}});
  EXPECT_EQ(r["ret"], -1) << r;
  EXPECT_EQ(TempCount(), 1u);
}

TEST_F(MwTransfer, SilentServerEndsAtTheIdleLimit) {
  common::SetHttpTimeouts(common::kDefaultConnectTimeout, 1s);
  mw::testing::httpserver::Response silent;
  silent.neverAnswer = true;
  HttpServer server([&](const mw::testing::httpserver::Request&) { return silent; });
  auto start = std::chrono::steady_clock::now();
  json r = Call("DownloadFile", {{"url", server.Url()}}, 20s);
  auto took = std::chrono::steady_clock::now() - start;
  common::SetHttpTimeouts(common::kDefaultConnectTimeout, common::kDefaultIdleTimeout);
  EXPECT_EQ(r["ret"], -1) << r;
  EXPECT_LT(took, 10s);
  EXPECT_EQ(TempCount(), 0u);
}

// Were a bound missing, a test with an endless answer fails on the memory or the disk used,
// without the machine running out of either.
using mw::testing::httpserver::Endless;

// The page goes away while the body still comes: the transfer ends, its temporary output
// goes; a file the page named stays as far as it was written.
TEST_F(MwTransfer, DownloadEndsWhenThePageGoes) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "temporary");
    // Longer than the wait below can fetch.
    HttpServer server(
        [](const mw::testing::httpserver::Request&) { return Endless(true, uint64_t{1} << 40); });
    server.RecordRequests(true);
    const std::string target = dir_ + "/endless.bin";
    json param = {{"url", server.Url()}};
    if (named) param["file"] = target;
    auto page = svc_.Connect();
    ASSERT_TRUE(page->Client().SendText("1|DownloadFile|" + param.dump()));
    // Wait until the output holds part of the body.
    auto written = [&] {
      std::error_code ec;
      if (named) return fs::file_size(target, ec) > 0 && !ec;
      for (const auto& e : fs::directory_iterator(tmp_)) {
        if (fs::file_size(e.path(), ec) > 0 && !ec) return true;
      }
      return false;
    };
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!written() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(written());
    page.reset();
    // The server sees the exchange end; nothing is left in the temporary folder.
    EXPECT_EQ(server.Recorded(1, 5s).size(), 1u);
    until = std::chrono::steady_clock::now() + 5s;
    while (TempCount() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(TempCount(), 0u);
    EXPECT_EQ(fs::exists(target), named);
    if (named) {
      // It no longer grows.
      const auto size = fs::file_size(target);
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(fs::file_size(target), size);
      fs::remove(target);
    }
  }
}

TEST_F(MwTransfer, DownloadLimit) {
  constexpr uint64_t kLimit = 100000;
  mw::testing::support::ScopedHttpLimit limit(&common::HttpLimits::download, kLimit);
  const std::string named = dir_ + "/capped.bin";
  struct Case {
    std::string what;
    uint64_t size;
    bool chunked;
    std::string file;
    bool ok;
    bool namedStays;  // the page's file stays (as far as it came)
  };
  const Case cases[] = {
      {"at the limit", kLimit, false, "", true, false},
      {"declared past", kLimit + 1, false, "", false, false},
      {"declared past, named", kLimit + 1, false, named, false, false},
      {"chunks past", kLimit + 1, true, "", false, false},
      {"chunks past, named", 3 * kLimit, true, named, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(named);
    HttpServer server([&](const mw::testing::httpserver::Request&) {
      mw::testing::httpserver::Response r;
      r.streamSize = c.size;
      r.chunked = c.chunked;
      return r;
    });
    json param = {{"url", server.Url()}};
    if (!c.file.empty()) param["file"] = c.file;
    json r = Call("DownloadFile", param);
    if (c.ok) {
      ASSERT_EQ(r["ret"], 0) << r;
      EXPECT_EQ(Slurp(r["file"]), StreamBody(c.size));
      fs::remove(r["file"].get<std::string>());
      continue;
    }
    EXPECT_EQ(r, json({{"ret", -1}, {"msg", "响应数据过大"}}));
    EXPECT_EQ(TempCount(), 0u);
    // A length declared past the limit opens no output at all.
    EXPECT_EQ(fs::exists(named), c.namedStays);
    if (c.namedStays) {
      EXPECT_LE(fs::file_size(named), kLimit);
    }
  }
}

// A disk that takes no more (here the file size limit of the process, which fails the write
// as a full disk does): the transfer ends with the write's error and a temporary output goes.
TEST_F(MwTransfer, DownloadEndsWhenTheDiskIsFull) {
  constexpr rlim_t kRoom = 200000;
  struct Limit {
    rlimit old{};
    void (*oldSignal)(int) = nullptr;
    Limit() {
      ::getrlimit(RLIMIT_FSIZE, &old);
      oldSignal = ::signal(SIGXFSZ, SIG_IGN);
      rlimit room = old;
      room.rlim_cur = kRoom;
      ::setrlimit(RLIMIT_FSIZE, &room);
    }
    ~Limit() {
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, oldSignal);
    }
  };
  const std::string named = dir_ + "/full.bin";
  for (const std::string& file : {std::string(), named}) {
    SCOPED_TRACE(file.empty() ? "temporary" : "named");
    HttpServer server([](const mw::testing::httpserver::Request&) { return Endless(true); });
    json param = {{"url", server.Url()}};
    if (!file.empty()) param["file"] = file;
    json r;
    {
      Limit limit;
      r = Call("DownloadFile", param);
    }
    EXPECT_EQ(r["ret"], -1) << r;
    EXPECT_EQ(r["msg"].get<std::string>().rfind("write ", 0), 0u) << r;
    EXPECT_EQ(TempCount(), 0u);
    if (!file.empty()) {
      EXPECT_EQ(fs::file_size(named), kRoom);
    }
  }
}

// Host and Content-Length are the client's own whatever the page sends; other headers pass.
TEST_F(MwTransfer, PageCannotSetHostOrLength) {
  mw::testing::httpserver::Request got;
  HttpServer server([&](const mw::testing::httpserver::Request& req) {
    got = req;
    return mw::testing::httpserver::Response{200, {}, "ok"};
  });
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const json headers = {{"host", "elsewhere.example"}, {"CONTENT-length", "3"}, {"X-Kept", "1"}};
  const std::string content = StreamBody(5000);
  for (const std::string method : {"DownloadFile", "UploadFile"}) {
    SCOPED_TRACE(method);
    json param = {{"url", server.Url()}, {"headers", headers}};
    if (method == "UploadFile") param["file"] = File("up.bin", content);
    json r = Call(method, param);
    ASSERT_EQ(r["ret"], 0) << r;
    EXPECT_EQ(got.Header("Host"), host);
    EXPECT_EQ(got.Header("X-Kept"), "1");
    size_t hosts = 0, lengths = 0;
    for (const auto& [k, v] : got.headers) {
      hosts += common::EqualFold(k, "Host");
      lengths += common::EqualFold(k, "Content-Length");
    }
    EXPECT_EQ(hosts, 1u);
    if (method == "DownloadFile") {
      EXPECT_EQ(lengths, 0u);
      fs::remove(r["file"].get<std::string>());
    } else {
      // Chunked, as without the page's header, and the whole body came.
      EXPECT_EQ(lengths, 0u);
      EXPECT_TRUE(got.chunked);
      EXPECT_NE(got.body.find(content), std::string::npos);
    }
  }
}

// ---- Upload ----

TEST_F(MwTransfer, UploadBodyReadsBack) {
  mw::testing::httpserver::Request got;
  HttpServer server([&](const mw::testing::httpserver::Request& req) {
    got = req;
    // Not valid UTF-8 at the end: the reply carries U+FFFD in its place.
    return mw::testing::httpserver::Response{200, {}, "stored\xff"};
  });
  // Python's parser takes a CR in a part for a line break: its file has none, the raw body
  // below is checked byte for byte.
  const std::string raw = StreamBody(100000);
  std::string content = raw;
  std::replace(content.begin(), content.end(), '\r', 'r');
  json r = Call("UploadFile", {{"url", server.Url() + "/up"},
                               {"file", File("report.pdf", content)},
                               {"form", {{"title", "a b&c/d"}, {"id", "42"}}}});
  ASSERT_EQ(r, json({{"ret", 0}, {"data", "stored\xef\xbf\xbd"}}));
  EXPECT_EQ(got.method, "POST");
  EXPECT_TRUE(got.chunked);
  EXPECT_EQ(got.Header("Connection"), "keep-alive");
  const std::string type = got.Header("Content-Type");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      type, m, std::regex("multipart/form-data; charset=utf-8; boundary=([0-9a-f]{60})")))
      << type;
  const std::string boundary = m[1];
  EXPECT_EQ(got.body.rfind("\r\n--" + boundary + "\r\n", 0), 0u);
  EXPECT_EQ(got.body.substr(got.body.size() - boundary.size() - 8), "\r\n--" + boundary + "--\r\n");

  json parsed = ParseMultipart(dir_, type, got.body);
  ASSERT_TRUE(parsed.is_object()) << got.body.substr(0, 400);
  EXPECT_EQ(parsed["boundary"], boundary);
  EXPECT_EQ(parsed["defects"], 0);
  // Fields are written in the order of their names.
  json expect = json::array({
      {{"name", "id"}, {"filename", nullptr}, {"type", "text/plain"}, {"hex", Hex("42")}},
      {{"name", "title"},
       {"filename", nullptr},
       {"type", "text/plain"},
       {"hex", Hex("a+b%26c%2Fd")}},
      {{"name", "file"},
       {"filename", "report.pdf"},
       {"type", "application/octet-stream"},
       {"hex", Hex(content)}},
  });
  EXPECT_EQ(parsed["parts"], expect);

  // The file's bytes unchanged, and another boundary for every upload.
  ASSERT_EQ(Call("UploadFile", {{"url", server.Url()}, {"file", File("raw.bin", raw)}})["ret"], 0);
  const std::string other = got.Header("Content-Type").substr(type.size() - boundary.size());
  EXPECT_NE(other, boundary);
  EXPECT_EQ(got.body, "\r\n--" + other +
                          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"raw.bin\""
                          "\r\nContent-Type: application/octet-stream\r\n\r\n" +
                          raw + "\r\n--" + other + "--\r\n");
}

// With a clock that ticks at every report, each piece of 40960 bytes is reported, the last
// one as far as it goes; the file arrives whole though its pieces straddle the pipe's end.
TEST_F(MwTransfer, UploadReportsEveryPiece) {
  mw::testing::httpserver::Request got;
  HttpServer server([&](const mw::testing::httpserver::Request& req) {
    got = req;
    return mw::testing::httpserver::Response{200, {}, "ok"};
  });
  constexpr int64_t kPiece = 40960;
  for (int64_t size : {13 * kPiece, int64_t{800001}}) {
    SCOPED_TRACE(size);
    svc_.Env().clock = [second = int64_t{0}]() mutable { return ++second; };
    page_ = svc_.Connect();
    const std::string content = StreamBody(static_cast<size_t>(size));
    json r = Call("UploadFile",
                  {{"url", server.Url()}, {"file", File("f", content)}, {"enableProgress", true}});
    ASSERT_EQ(r, json({{"ret", 0}, {"data", "ok"}}));
    std::vector<std::string> expect;
    auto frame = [&](int64_t at) {
      expect.push_back(R"({"allLength":)" + std::to_string(size) + R"(,"currentLength":)" +
                       std::to_string(at) + "}");
    };
    for (int64_t at = 0; at < size; at += kPiece) frame(at);
    frame(size);  // the last piece
    frame(size);  // the end
    EXPECT_EQ(page_->ProgressSeen(), expect);
    const size_t start = got.body.find("\r\n\r\n") + 4;
    EXPECT_TRUE(got.body.compare(start, content.size(), content) == 0);
    EXPECT_EQ(got.body.size() - start - content.size(), 68u);  // the end line
  }
}

// Over TLS the server speaks first (session tickets) while the body waits for a slow page:
// the upload still goes on at once when the page answers.
TEST_F(MwTransfer, UploadOverHttpsWithASlowPage) {
  auto cert = mw::testing::httpserver::MakeTestCert();
  uint64_t received = 0;
  HttpServer server(
      [&](const mw::testing::httpserver::Request& req) {
        received = req.bodySize;
        return mw::testing::httpserver::Response{200, {}, "tls"};
      },
      cert);
  page_->OnProgress([](std::string_view) {
    std::this_thread::sleep_for(300ms);
    return std::string("{}");
  });
  const std::string content = StreamBody(500000);
  auto start = std::chrono::steady_clock::now();
  json r = Call("UploadFile", {{"url", server.Url()},
                               {"file", File("f", content)},
                               {"enableProgress", true},
                               {"http", {{"tls", {{"rootCAs", {cert.certPem}}}}}}});
  EXPECT_EQ(r, json({{"ret", 0}, {"data", "tls"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_GT(received, content.size());
  EXPECT_EQ(page_->ProgressSeen().size(), 3u);
}

TEST_F(MwTransfer, UploadNamesAndPageHeaders) {
  mw::testing::httpserver::Request got;
  HttpServer server([&](const mw::testing::httpserver::Request& req) {
    got = req;
    return mw::testing::httpserver::Response{200, {}, "ok"};
  });
  const std::string path = File("data.bin", "bytes");
  json r = Call("UploadFile", {{"url", server.Url()},
                               {"file", path},
                               {"partName", "doc"},
                               {"fileName", "名字.bin"},
                               {"headers", {{"content-type", "text/plain"}, {"X-ID", "9"}}}});
  ASSERT_EQ(r["ret"], 0) << r;
  EXPECT_EQ(got.Header("Content-Type"), "text/plain");
  EXPECT_EQ(got.Header("X-Id"), "9");
  EXPECT_NE(got.body.find("Content-Disposition: form-data; name=\"doc\"; filename=\"名字.bin\""
                          "\r\nContent-Type: application/octet-stream\r\n\r\nbytes\r\n--"),
            std::string::npos)
      << got.body;

  // Names that would end the quoted name, or start a header, are refused before anything
  // is sent; so is a file that cannot be read.
  const std::string quoted = File("a\"b.bin", "x");
  const json refused[] = {
      {{"partName", "a\"b"}},    {{"partName", "a\r\nX: y"}}, {{"fileName", "x\".bin"}},
      {{"fileName", "x\n.bin"}}, {{"form", {{"f\"", "v"}}}},  {{"form", {{"f\r\n", "v"}}}},
      {{"file", quoted}},
  };
  const int before = server.RequestCount();
  for (json p : refused) {
    p["url"] = server.Url();
    if (!p.contains("file")) p["file"] = path;
    r = Call("UploadFile", p);
    EXPECT_EQ(r["ret"], -1) << p;
  }
  r = Call("UploadFile", {{"url", server.Url()}, {"file", dir_ + "/missing"}});
  EXPECT_EQ(r["ret"], -1) << r;
  EXPECT_EQ(server.RequestCount(), before);
  for (const std::string& p : {std::string(""), std::string(R"({"url":"","file":"x"})"),
                               R"({"url":")" + server.Url() + R"(","file":""})"}) {
    auto raw = page_->Call("UploadFile", p);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, kParamError) << p;
  }
}

TEST_F(MwTransfer, UploadRefusedByTheServer) {
  uint64_t received = 0;
  HttpServer server([&](const mw::testing::httpserver::Request& req) {
    received = req.bodySize;
    return mw::testing::httpserver::Response{500, {}, "broken"};
  });
  const std::string content(300000, 'z');
  json r = Call("UploadFile", {{"url", server.Url()}, {"file", File("big", content)}});
  EXPECT_EQ(r, json({{"ret", -1}, {"msg", "上传失败,StatusCode:500"}}));
  EXPECT_GT(received, content.size());  // the whole file went out first
}

// Cancelled once more of the file is read than the upload's pipe holds, so that the server
// has had part of the body: it sees the body end before its end.
TEST_F(MwTransfer, UploadCancelledTruncatesTheBody) {
  HttpServer server(
      [](const mw::testing::httpserver::Request&) { return mw::testing::httpserver::Response{}; });
  server.RecordRequests(true);
  const std::string content = StreamBody(2 << 20);
  svc_.Env().clock = [second = int64_t{0}]() mutable { return ++second; };
  page_ = svc_.Connect();
  page_->OnProgress([&](std::string_view frame) {
    const bool past = json::parse(frame).value("currentLength", 0) > (512 << 10);
    return past ? std::string(R"({"cancel":true})") : std::string("{}");
  });
  json r = Call("UploadFile",
                {{"url", server.Url()}, {"file", File("big", content)}, {"enableProgress", true}});
  EXPECT_EQ(r, json({{"ret", -1}, {"msg", "用户取消操作"}}));
  ASSERT_GE(page_->ProgressSeen().size(), 2u);
  EXPECT_EQ(page_->ProgressSeen()[0], R"({"allLength":2097152,"currentLength":0})");
  auto rec = server.Recorded(1);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_LT(rec[0].size(), content.size());
  EXPECT_EQ(rec[0].find("0\r\n\r\n", rec[0].size() - 5), std::string::npos);
  EXPECT_EQ(server.RequestCount(), 0);  // never a whole request
}

// The server goes away while the page owes an answer: the method ends at once, without
// waiting for the page.
TEST_F(MwTransfer, ServerClosingWhileProgressWaits) {
  std::promise<void> drop;
  auto dropped = drop.get_future().share();
  HttpServer server([&](const mw::testing::httpserver::Request&) {
    dropped.wait();
    mw::testing::httpserver::Response r;
    r.dropConnection = true;
    return r;
  });
  server.AnswerAfterHead(true);
  const std::string path = File("big", StreamBody(1 << 20));
  mw::testing::wsclient::WsClient& c = page_->Client();
  ASSERT_TRUE(
      c.SendText("1|UploadFile|" +
                 json({{"url", server.Url()}, {"file", path}, {"enableProgress", true}}).dump()));
  auto f = c.ReadText();
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->rfind("3|UploadFile|", 0), 0u) << *f;
  ASSERT_TRUE(c.SendText("3|UploadFile|{}"));
  f = c.ReadText();  // the first piece's frame, left unanswered
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->rfind("3|UploadFile|", 0), 0u) << *f;
  auto start = std::chrono::steady_clock::now();
  drop.set_value();
  f = c.ReadText(10s);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(f->rfind(R"(1|UploadFile|{"ret":-1,"msg":")", 0), 0u) << *f;
  EXPECT_EQ(f->find("进度"), std::string::npos) << *f;
}

// A page that never answers a progress frame is given up on at the progress limit.
TEST_F(MwTransfer, SilentPageEndsTheUpload) {
  svc_.Env().progressTimeout = 300ms;
  HttpServer server(
      [](const mw::testing::httpserver::Request&) { return mw::testing::httpserver::Response{}; });
  mw::testing::wsclient::WsClient& c = page_->Client();
  ASSERT_TRUE(c.SendText(
      "1|UploadFile|" +
      json({{"url", server.Url()}, {"file", File("f", "abc")}, {"enableProgress", true}}).dump()));
  auto f = c.ReadText();
  ASSERT_TRUE(f) << f.error().message;
  f = c.ReadText(10s);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(*f, R"(1|UploadFile|{"ret":-1,"msg":"等待进度回应超时"})");
  EXPECT_EQ(server.RequestCount(), 0);
}

// The server's answer is read whole: past its bound the call fails, without the service
// holding more than the bound, and the service goes on.
TEST_F(MwTransfer, UploadAnswerIsBounded) {
  const std::string path = File("small.bin", "abc");
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunks" : "declared");
    HttpServer server([&](const mw::testing::httpserver::Request&) { return Endless(chunked); });
    mw::testing::support::PeakMemory peak;
    json r = Call("UploadFile", {{"url", server.Url()}, {"file", path}}, 60s);
    EXPECT_EQ(r, json({{"ret", -1}, {"msg", "响应数据过大"}}));
    EXPECT_LT(peak.Rise(), int64_t{64} << 20) << "idle " << peak.Idle();
  }

  // The bound is a setting: an answer of its size passes, one byte more does not.
  mw::testing::support::ScopedHttpLimit limit(&common::HttpLimits::uploadAnswer, 1000);
  for (size_t size : {size_t{1000}, size_t{1001}}) {
    HttpServer server([&](const mw::testing::httpserver::Request&) {
      mw::testing::httpserver::Response r{200, {}, std::string(size, 'a')};
      r.chunked = true;
      return r;
    });
    json r = Call("UploadFile", {{"url", server.Url()}, {"file", path}});
    if (size == 1000) {
      EXPECT_EQ(r, json({{"ret", 0}, {"data", std::string(size, 'a')}}));
    } else {
      EXPECT_EQ(r, json({{"ret", -1}, {"msg", "响应数据过大"}}));
    }
  }
}

}  // namespace
}  // namespace mw::ws::handler::mwapi

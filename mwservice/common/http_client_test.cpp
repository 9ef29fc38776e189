#include "mwservice/common/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include "platform/special_folders.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/http_limits.h"
#include "testing/support/log_capture.h"
#include "testing/support/peak_memory.h"

namespace mw::common {
namespace {

using namespace std::chrono_literals;
using testing::httpserver::HttpServer;
using testing::httpserver::MakeTestCert;
using testing::httpserver::Request;
using testing::httpserver::Response;

Response Echo(const Request& r) {
  Response resp;
  resp.body = r.method + " " + r.target + " " + r.body;
  resp.headers = {{"X-Chunked", r.chunked ? "yes" : "no"},
                  {"X-Content-Type", r.Header("Content-Type")},
                  {"X-Host", r.Header("Host")},
                  {"X-Accept", r.Header("Accept")}};
  if (r.target == "/missing") resp.status = 404;
  return resp;
}

// A socket listening on a free loopback port, which it sets; -1 when none could be had.
int ListenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

HttpConfig WithRoots(std::vector<json::Value> roots) {
  HttpConfig c;
  c.tls.emplace();
  c.tls->rootCAs = std::move(roots);
  return c;
}

TEST(HttpClient, PlainRequestsAndStatuses) {
  HttpServer server(Echo);
  auto client = GetHttpClientWithUrl(nullptr, server.Url());
  ASSERT_TRUE(client) << client.error();
  auto got = client->Get(server.Url() + "/a?b=1");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "GET /a?b=1 ");
  EXPECT_EQ(got->contentLength, 11);
  EXPECT_EQ(got->Get("x-accept"), "");  // nothing the caller did not ask for

  // A status other than 200 is a response, not an error.
  auto missing = client->Get(server.Url() + "/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  HttpRequest post;
  post.method = "POST";
  post.url = server.Url() + "/up";
  post.body = "payload";
  post.headers = {{"Content-Type", "multipart/form-data"}, {"content-type", "text/plain"}};
  auto posted = client->Do(post);
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->body, "POST /up payload");
  EXPECT_EQ(posted->Get("X-Content-Type"), "text/plain");  // the later header wins
  EXPECT_EQ(posted->Get("X-Chunked"), "no");
}

TEST(HttpClient, StreamsBodiesBothWays) {
  HttpServer server(Echo);
  auto client = GetHttpClientWithUrl(nullptr, server.Url()).value();

  // A body of unknown length goes out in chunks.
  int calls = 0;
  HttpRequest req;
  req.method = "POST";
  req.url = server.Url() + "/s";
  req.bodyReader = [&](char* buf, size_t size) -> Result<size_t> {
    if (calls++ == 3) return 0;
    EXPECT_GE(size, 3u);
    std::memcpy(buf, "abc", 3);
    return 3;
  };
  int64_t declared = 0;
  int status = 0;
  std::string received;
  ResponseHandler handler;
  handler.onHeaders = [&](const HttpResponse& r) -> Status {
    status = r.status;
    declared = r.contentLength;
    return {};
  };
  handler.onData = [&](std::string_view piece) -> Status {
    received.append(piece);
    return {};
  };
  auto got = client.Do(req, handler);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received, "POST /s abcabcabc");
  EXPECT_EQ(declared, static_cast<int64_t>(received.size()));
  EXPECT_EQ(got->Get("X-Chunked"), "yes");
  EXPECT_TRUE(got->body.empty());

  // The first error of a callback ends the exchange and is its result.
  req.bodyReader = [](char*, size_t) -> Result<size_t> { return Fail("用户取消操作"); };
  EXPECT_EQ(client.Do(req).error().message, "用户取消操作");
  handler.onData = [](std::string_view) -> Status { return Fail("disk full"); };
  EXPECT_EQ(client
                .Do(HttpRequest{.method = "GET",
                                .url = server.Url(),
                                .headers = {},
                                .body = {},
                                .bodyReader = {}},
                    handler)
                .error()
                .message,
            "disk full");
}

TEST(HttpClient, HttpsChecksTheServerAgainstTrustedRoots) {
  auto cert = MakeTestCert();
  HttpServer server(Echo, cert);
  std::string url = server.Url() + "/x";

  // Not trusted by the system roots.
  auto plain = GetHttpClientWithUrl(nullptr, url).value();
  auto refused = plain.Get(url);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("failed to connect: ")) << refused.error();
  EXPECT_EQ(server.RequestCount(), 0);

  // Trusted when the request names the root: as PEM text, as a file, or as an object.
  std::string file = testing::httpserver::WriteTempFile(cert.certPem);
  for (const json::Value& root :
       {json::Value(cert.certPem), json::Value(file), json::Value({{"file", file}}),
        json::Value({{"pem", cert.certPem}})}) {
    auto config = WithRoots({root});
    auto client = GetHttpClientWithUrl(&config, url);
    ASSERT_TRUE(client) << client.error();
    auto got = client->Get(url);
    ASSERT_TRUE(got) << root.dump() << ": " << got.error();
    EXPECT_EQ(got->body, "GET /x ");
  }
  auto badRoot = WithRoots({json::Value(file + ".none")});
  EXPECT_FALSE(GetHttpClientWithUrl(&badRoot, url));

  // Trusted when it is in the system's bundle.
  platform::SetSystemCaBundleForTesting(file);
  auto viaSystem = GetHttpClientWithUrl(nullptr, url).value().Get(url);
  platform::SetSystemCaBundleForTesting("");
  EXPECT_TRUE(viaSystem) << viaSystem.error();
  std::filesystem::remove(file);
}

TEST(HttpClient, ServerNameIsTheNameChecked) {
  auto cert = MakeTestCert();
  HttpServer server(Echo, cert);
  std::string url = server.Url() + "/n";
  auto config = WithRoots({json::Value(cert.certPem)});
  config.tls->serverName = "localhost";
  auto got = GetHttpClientWithUrl(&config, url).value().Get(url);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->Get("X-Host"), "127.0.0.1:" + std::to_string(server.Port()));

  config.tls->serverName = "other.example";
  auto wrong = GetHttpClientWithUrl(&config, url).value().Get(url);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message.starts_with("failed to connect: ")) << wrong.error();
}

TEST(HttpClient, VersionLimitsAndTheDebugSwitch) {
  auto cert = MakeTestCert();
  HttpServer server(Echo, cert);
  testing::support::LogCapture log;
  auto config = WithRoots({json::Value(cert.certPem)});
  config.tlsDebug = true;
  config.tls->maxVersion = "TLSv1.2";
  auto got = GetHttpClientWithUrl(&config, server.Url()).value().Get(server.Url());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(log.Contains("common tls SSL connection using TLSv1.2 /")) << log.Text();

  // The switch is process-wide: the last client made with a config sets it.
  config.tlsDebug = false;
  config.tls->maxVersion.clear();
  auto quiet = GetHttpClientWithUrl(&config, server.Url()).value();
  size_t before = log.Text().size();
  ASSERT_TRUE(quiet.Get(server.Url()));
  EXPECT_EQ(log.Text().size(), before);

  config.tls->minVersion = "TLS1.3";
  config.tls->maxVersion = "TLS1.2";
  EXPECT_FALSE(GetHttpClientWithUrl(&config, server.Url()).value().Get(server.Url()));
}

TEST(HttpClient, TurningChecksOffNeedsTheConfiguration) {
  HttpServer server(Echo, MakeTestCert());
  std::string url = server.Url();
  HttpConfig config;
  config.tls.emplace();
  config.tls->insecureSkipVerify = true;
  auto refused = GetHttpClientWithUrl(&config, url);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("insecureSkipVerify"), std::string::npos);

  SetAllowInsecureTls(true);
  auto client = GetHttpClientWithUrl(&config, url);
  SetAllowInsecureTls(false);
  ASSERT_TRUE(client) << client.error();
  EXPECT_TRUE(client->Get(url)) << "allowed by the configuration";
}

TEST(HttpClient, GmSuitesAreRefusedClearly) {
  std::string url = "https://127.0.0.1:1/";
  auto engine = HttpConfig{};
  engine.tls.emplace();
  engine.tls->engineType = "skf";
  auto versions = HttpConfig{};
  versions.tls.emplace();
  versions.tls->minVersion = "TLCP";
  auto hardware = HttpConfig{};
  hardware.tls.emplace();
  hardware.tls->sdfEngine = json::Value{{"lib", "x.so"}};
  for (const HttpConfig* c : {&engine, &versions, &hardware}) {
    auto got = GetHttpClientWithUrl(c, url);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("TLCP"), std::string::npos) << got.error();
  }
  auto soft = HttpConfig{};
  soft.tls.emplace();
  soft.tls->engineType = "soft";
  soft.tls->maxVersion = "TLS1.2";
  EXPECT_TRUE(GetHttpClientWithUrl(&soft, url));
  soft.tls->maxVersion = "TLS9";
  EXPECT_FALSE(GetHttpClientWithUrl(&soft, url));
}

TEST(HttpClient, OnlyHttpAndHttpsWithoutProxy) {
  EXPECT_EQ(GetHttpClientWithUrl(nullptr, "file:///etc/passwd").error().message,
            "unsupported protocol scheme \"file\"");
  EXPECT_EQ(GetHttpClientWithUrl(nullptr, "FTP://x/").error().message,
            "unsupported protocol scheme \"ftp\"");
  EXPECT_FALSE(GetHttpClientWithUrl(nullptr, "http://[::1/"));
  EXPECT_TRUE(GetHttpClientWithUrl(nullptr, "HTTP://127.0.0.1/"));

  // A redirect may not lead to another scheme.
  HttpServer server([](const Request&) {
    Response r;
    r.status = 302;
    r.headers = {{"Location", "file:///etc/passwd"}};
    return r;
  });
  auto client = GetHttpClientWithUrl(nullptr, server.Url()).value();
  auto got = client.Get(server.Url());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("file"), std::string::npos) << got.error();

  // Proxy settings of the environment are not used.
  HttpServer echo(Echo);
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  auto direct = GetHttpClientWithUrl(nullptr, echo.Url()).value().Get(echo.Url());
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_TRUE(direct) << direct.error();
}

TEST(HttpClient, TimeLimitEndsAHungExchange) {
  HttpServer hung([&](const Request&) {
    hung.WaitForStop(20s);
    return Response{};
  });
  auto client = GetHttpClientWithUrl(nullptr, hung.Url()).value();
  client.SetTimeout(200ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Get(hung.Url()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The connect and idle limits hold for every exchange, without a limit of the caller's.
TEST(HttpClient, ConnectAndIdleLimitsEndSilentServers) {
  struct Restore {
    ~Restore() { SetHttpTimeouts(kDefaultConnectTimeout, kDefaultIdleTimeout); }
  } restore;
  SetHttpTimeouts(300ms, 1s);
  EXPECT_EQ(HttpConnectTimeout(), 300ms);
  EXPECT_EQ(HttpIdleTimeout(), 1s);

  // A server that takes the request and never answers ends at the idle limit.
  HttpServer silent([&](const Request&) {
    silent.WaitForStop(20s);
    return Response{};
  });
  auto client = GetHttpClientWithUrl(nullptr, silent.Url()).value();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Get(silent.Url()));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);

  // A peer that accepts the connection but never starts TLS ends at the connect limit. The
  // idle limit is raised for it: on a busy machine a late wake-up could meet that one first.
  SetHttpTimeouts(300ms, 10s);
  int port = 0;
  int fd = ListenOnLoopback(port);
  ASSERT_GE(fd, 0);
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  start = std::chrono::steady_clock::now();
  auto got = GetHttpClientWithUrl(nullptr, url).value().Get(url);
  took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_FALSE(got);
  // The connect limit ended it, not the idle limit; the time alone cannot tell on a busy machine.
  EXPECT_NE(got.error().message.find("SSL connection timeout"), std::string::npos) << got.error();
  EXPECT_EQ(got.error().message.find("idle limit"), std::string::npos) << got.error();
  EXPECT_LT(took, 5s) << got.error();

  // Zero keeps what is set.
  SetHttpTimeouts(0ms, 0s);
  EXPECT_EQ(HttpConnectTimeout(), 300ms);
  EXPECT_EQ(HttpIdleTimeout(), 10s);
}

TEST(HttpClient, HeadersWithLineBreaksAreRefusedBeforeSending) {
  HttpServer echo(Echo);
  auto client = GetHttpClientWithUrl(nullptr, echo.Url()).value();
  struct Case {
    Header h;
    std::string why;
  };
  for (const Case& c : std::vector<Case>{{{"X-A", "v\r\nX-Injected: 1"}, "CR, LF or NUL"},
                                         {{"X-A\nB", "v"}, "CR, LF or NUL"},
                                         {{"X-A", std::string("v\0w", 3)}, "CR, LF or NUL"},
                                         {{"X-A", "v\r"}, "CR, LF or NUL"},
                                         {{"X-A\rB", "v"}, "CR, LF or NUL"},
                                         {{"X-A: evil", "v"}, "colon"},
                                         {{"X-A:", "v"}, "colon"}}) {
    HttpRequest req;
    req.url = echo.Url();
    req.headers = {c.h};
    auto got = client.Do(req);
    ASSERT_FALSE(got) << c.h.first;
    EXPECT_NE(got.error().message.find(c.why), std::string::npos) << got.error();
  }
  EXPECT_EQ(echo.RequestCount(), 0);
}

// The caller's headers follow a redirect on its own origin only; the method and body go on
// as a browser's would.
TEST(HttpClient, RedirectsToAnotherOriginGetNoneOfTheCallersHeaders) {
  auto seen = [](const Request& r) {
    Response resp;
    resp.body = r.method + " " + r.target + " key=" + r.Header("X-Api-Key") +
                " page=" + r.Header("X-Page") + " body=" + r.body;
    return resp;
  };
  HttpServer other(seen);
  std::string otherUrl = other.Url();
  HttpServer origin([&](const Request& r) {
    Response resp;
    auto to = [&](int status, std::string where) {
      resp.status = status;
      resp.headers = {{"Location", std::move(where)}};
      resp.body = "moved";
    };
    if (r.target == "/same") {
      to(302, "/end");
    } else if (r.target == "/away") {
      to(302, otherUrl + "/end");
    } else if (r.target == "/away-and-back") {
      to(307, otherUrl + "/back");
    } else if (r.target == "/see-other") {
      to(303, "/end");
    } else if (r.target == "/repeat") {
      to(307, "/end");
    } else {
      return seen(r);
    }
    return resp;
  });
  // The other origin, for the way back: another port of the same host.
  struct Case {
    std::string path;
    std::string method;
    std::string want;
    HttpServer* answering;
  };
  const Case cases[] = {
      {"/same", "GET", "GET /end key=k1 page=p1 body=", &origin},
      {"/away", "GET", "GET /end key= page= body=", &other},
      {"/away", "POST", "GET /end key= page= body=", &other},
      {"/see-other", "POST", "GET /end key=k1 page=p1 body=", &origin},
      {"/repeat", "POST", "POST /end key=k1 page=p1 body=data", &origin},
      {"/away-and-back", "POST", "POST /back key= page= body=data", &other},
  };
  auto client = GetHttpClientWithUrl(nullptr, origin.Url()).value();
  for (const Case& c : cases) {
    HttpRequest req;
    req.url = origin.Url() + c.path;
    req.method = c.method;
    if (c.method == "POST") req.body = "data";
    req.headers = {{"X-Api-Key", "k1"}, {"X-Page", "p1"}};
    auto got = client.Do(req);
    ASSERT_TRUE(got) << c.path << ": " << got.error();
    EXPECT_EQ(got->status, 200) << c.path;
    EXPECT_EQ(got->body, c.want) << c.path << " " << c.method;
  }
  // Not followed when the caller says so: the redirect is the answer.
  HttpRequest req;
  req.url = origin.Url() + "/away";
  req.followRedirects = false;
  auto got = client.Do(req);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(got->body, "moved");
}

// A server that keeps the exchange alive with a byte now and then is still ended, at the
// low-speed limit (the idle limit never fires for it).
TEST(HttpClient, ATrickleEndsAtTheLowSpeedLimit) {
  struct Restore {
    ~Restore() { SetHttpLowSpeed(kDefaultLowSpeedLimit, kDefaultLowSpeedTime); }
  } restore;
  SetHttpLowSpeed(1024, 2s);
  EXPECT_EQ(HttpLowSpeedLimit(), 1024u);
  EXPECT_EQ(HttpLowSpeedTime(), 2s);

  int port = 0;
  int fd = ListenOnLoopback(port);
  ASSERT_GE(fd, 0);
  std::atomic<bool> done{false};
  // One byte a second, for as long as the client stays.
  std::thread server([&] {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    (void)::recv(c, buf, sizeof buf, 0);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    bool open = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    for (int i = 0; open && !done && i < 60; ++i) {
      open = ::send(c, "x", 1, MSG_NOSIGNAL) == 1;
      std::this_thread::sleep_for(1s);
    }
    ::close(c);
  });
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto start = std::chrono::steady_clock::now();
  auto got = GetHttpClientWithUrl(nullptr, url).value().Get(url);
  auto took = std::chrono::steady_clock::now() - start;
  done = true;
  ::shutdown(fd, SHUT_RDWR);
  server.join();
  ::close(fd);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("too slow"), std::string::npos) << got.error();
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 30s);
}

// What a caller's callback throws ends the exchange with an error instead of passing through
// curl; so does a stop asked for while the body comes.
TEST(HttpClient, CallbacksThatThrowOrStopEndTheExchange) {
  Response endless;
  endless.streamSize = uint64_t{1} << 40;
  endless.chunked = true;
  HttpServer server([&](const Request&) { return endless; });
  auto client = GetHttpClientWithUrl(nullptr, server.Url());
  ASSERT_TRUE(client);
  HttpRequest req;
  req.url = server.Url();
  ResponseHandler throwing;
  throwing.onData = [](std::string_view) -> Status { throw std::bad_alloc(); };
  auto r = client->Do(req, throwing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "out of memory");

  int asked = 0;
  req.stop = [&] { return ++asked > 3; };
  ResponseHandler quiet;
  quiet.onData = [](std::string_view) -> Status { return {}; };
  r = client->Do(req, quiet);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the exchange was abandoned");
}

// Headers without end, as lines of one answer or as interim answers, fail at the bound of
// the exchange's headers without the client holding more; the bound is a setting.
TEST(HttpClient, ResponseHeadersAreBoundedAsAWhole) {
  struct Case {
    const char* what;
    uint64_t filler;
    bool interim;
    bool passes;
  };
  const auto run = [](const Case& c) {
    SCOPED_TRACE(c.what);
    Response resp{200, {}, "body"};
    resp.fillerHeaders = c.filler;
    resp.interimAnswers = c.interim;
    HttpServer server([&](const Request&) { return resp; });
    auto client = GetHttpClientWithUrl(nullptr, server.Url());
    ASSERT_TRUE(client);
    mw::testing::support::PeakMemory peak;
    auto r = client->Get(server.Url());
    if (c.passes) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->body, "body");
      EXPECT_EQ(r->Get("Connection"), "close");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, kBodyTooLarge);
    }
    EXPECT_LT(peak.Rise(), int64_t{64} << 20) << "idle " << peak.Idle();
  };
  for (const Case& c : {Case{"endless lines", uint64_t{80} << 20, false, false},
                        Case{"endless interim answers", uint64_t{80} << 20, true, false},
                        Case{"lines within the bound", 100 << 10, false, true},
                        Case{"interim answers within the bound", 100 << 10, true, true}}) {
    run(c);
  }
  mw::testing::support::ScopedHttpLimit limit(&HttpLimits::headers, 4096);
  run({"three lines under a bound of 4 KiB", 3000, false, true});
  run({"five lines under a bound of 4 KiB", 5000, false, false});
}

}  // namespace
}  // namespace mw::common

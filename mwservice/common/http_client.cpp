#include "mwservice/common/http_client.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/common/guard.h"
#include "mwservice/common/http_header.h"
#include "mwservice/common/log.h"
#include "platform/special_folders.h"

namespace mw::common {

namespace {

std::atomic<bool> g_allowInsecure{false};
std::atomic<bool> g_tlsDebug{false};
std::atomic<int64_t> g_connectMs{std::chrono::milliseconds(kDefaultConnectTimeout).count()};
std::atomic<int64_t> g_idleS{kDefaultIdleTimeout.count()};
std::atomic<int64_t> g_lowSpeedBytes{kDefaultLowSpeedLimit};
std::atomic<int64_t> g_lowSpeedS{kDefaultLowSpeedTime.count()};
std::mutex g_limitsMu;
HttpLimits g_limits;

constexpr long kUploadBuffer = 256 << 10;  // the most of a bodyReader's body sent at once
constexpr char kNoGm[] = "the GM TLS cipher suites (TLCP) are not supported";
constexpr int kMaxRedirects = 10;

bool IsRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool JsonSet(const json::Value& v) {
  return !(v.is_null() || (v.is_object() && v.empty()) || (v.is_string() && v.empty()));
}

// "TLS1.2", "TLSv1.2", "1.2", "VersionTLS12" -> "12"; GM names -> "GM".
std::string VersionKey(std::string_view text) {
  std::string u = AsciiUpper(text);
  if (u.find("TLCP") != std::string::npos || u.find("GM") != std::string::npos ||
      u.find("NTLS") != std::string::npos)
    return "GM";
  std::string out;
  for (char c : u) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// The curl setting of a minimum (or, with max, a maximum) TLS version; empty: the default.
Result<long> TlsVersion(std::string_view text, bool max) {
  struct Entry {
    const char* key;
    long min, max;
  };
  static constexpr Entry kVersions[] = {
      {"10", CURL_SSLVERSION_TLSv1_0, CURL_SSLVERSION_MAX_TLSv1_0},
      {"11", CURL_SSLVERSION_TLSv1_1, CURL_SSLVERSION_MAX_TLSv1_1},
      {"12", CURL_SSLVERSION_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_2},
      {"13", CURL_SSLVERSION_TLSv1_3, CURL_SSLVERSION_MAX_TLSv1_3},
  };
  if (text.empty()) return max ? long(CURL_SSLVERSION_MAX_DEFAULT) : long(CURL_SSLVERSION_DEFAULT);
  std::string k = VersionKey(text);
  if (k == "GM") return Fail("TLS version " + std::string(text) + ": " + kNoGm);
  for (const auto& e : kVersions) {
    if (k == e.key) return max ? e.max : e.min;
  }
  return Fail("unknown TLS version " + std::string(text));
}

bool IsConnectError(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return true;
    default:
      return false;
  }
}

struct Transfer {
  const HttpRequest* req;
  const ResponseHandler* handler;
  CURL* curl;
  HttpResponse resp{};
  bool headersGiven = false;
  std::optional<Error> failure{};  // a callback's error, which wins over curl's
  bool paused = false;             // sending waits for the body reader
  curl_socket_t sock = CURL_SOCKET_BAD;
  // The idle limit: the last time a byte moved either way.
  std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
  curl_off_t moved = 0;
  std::chrono::seconds idle{0};
  uint64_t received = 0;  // body bytes taken
  uint64_t headerLimit = 0;
  uint64_t headerBytes = 0;  // header bytes taken, every response of the exchange
  // The present answer is a redirect the client follows: its body is nobody's.
  bool redirecting = false;
  std::string location{};  // the present answer's Location

  Status GiveHeaders() {
    if (headersGiven) return {};
    headersGiven = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t len = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    resp.status = static_cast<int>(code);
    resp.contentLength = len;
    if (req->maxBody && len > 0 && static_cast<uint64_t>(len) > req->maxBody)
      return Fail(kBodyTooLarge);
    if (handler && handler->onHeaders) return handler->onHeaders(resp);
    return {};
  }

  // The caller gave the exchange up, or the party it serves is gone.
  bool Abandoned() const {
    return (req->abandon && req->abandon->load()) || (req->stop && req->stop());
  }

  // The callbacks run inside curl: an exception must not pass through it, so that it ends
  // the exchange instead, with `failed` as the callback's answer.
  template <class R, class F>
  R Guarded(R failed, F&& f) {
    auto r = common::Guarded([&]() -> Result<R> { return f(); });
    if (r) return *r;
    failure = std::move(r).error();
    return failed;
  }
};

size_t OnHeaderLine(Transfer* t, char* data, size_t size, size_t n) {
  std::string_view line(data, size * n);
  // curl bounds each line; a server could still send lines without end.
  if (t->headerLimit && line.size() > t->headerLimit - t->headerBytes) {
    t->failure = Error::Text(kBodyTooLarge);
    return 0;
  }
  t->headerBytes += line.size();
  // A new status line (after a redirect or an interim reply) starts the list again.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();
    t->resp.statusLine = std::string(line);
    t->redirecting = false;
    t->location.clear();
    return size * n;
  }
  if (line.empty()) {
    // The end of an answer's head.
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->redirecting = t->req->followRedirects && IsRedirect(code) && !t->location.empty();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (EqualFold(line.substr(0, colon), "Location")) t->location = std::string(value);
  t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  return t->Guarded(size_t{0}, [&] { return OnHeaderLine(t, data, size, n); });
}

size_t OnBody(Transfer* t, char* data, size_t size, size_t n) {
  // A redirect's body is not read: the exchange goes on elsewhere.
  if (t->redirecting) return 0;
  if (auto st = t->GiveHeaders(); !st) {
    t->failure = st.error();
    return 0;
  }
  std::string_view piece(data, size * n);
  if (t->req->maxBody && piece.size() > t->req->maxBody - t->received) {
    t->failure = Error::Text(kBodyTooLarge);
    return 0;
  }
  t->received += piece.size();
  if (t->handler && t->handler->onData) {
    if (auto st = t->handler->onData(piece); !st) {
      t->failure = st.error();
      return 0;
    }
  } else if (!t->handler) {
    t->resp.body.append(piece);
  }
  return size * n;
}

size_t OnWrite(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  return t->Guarded(size_t{0}, [&] { return OnBody(t, data, size, n); });
}

// Whether the server has sent something (or closed) that curl has not read yet.
bool PeerSpoke(const Transfer& t) {
  if (t.sock == CURL_SOCKET_BAD) return false;
  pollfd pfd{static_cast<int>(t.sock), POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0;
}

// Why the server's end of the connection is gone (its close, or a reset), or nothing while it
// is open: a peek at the socket, which leaves what the server sent to curl.
std::optional<std::string> PeerClosed(const Transfer& t) {
  char c;
  ssize_t n = ::recv(static_cast<int>(t.sock), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return std::string("the server closed the connection");
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return std::string(std::strerror(errno));
  }
  return std::nullopt;
}

// The socket of the transfer's connection (the last one made, after a redirect).
int OnSocket(void* p, curl_socket_t sock, curlsocktype) {
  static_cast<Transfer*>(p)->sock = sock;
  return CURL_SOCKOPT_OK;
}

size_t ReadBody(Transfer* t, char* buf, size_t size, size_t n) {
  for (;;) {
    if (t->Abandoned()) {
      t->failure = Error::Text("the exchange was abandoned");
      return CURL_READFUNC_ABORT;
    }
    auto got = t->req->bodyReader(buf, size * n);
    if (!got) {
      t->failure = got.error();
      return CURL_READFUNC_ABORT;
    }
    if (*got != kBodyNotReady) return *got;
    // While the body waits, an answer or a close of the server must still end the exchange.
    // A close ends it here: paused, curl learns of it only by sending, and resumed it comes
    // straight back to this wait. For an answer sending pauses so that curl reads it, and
    // resumes at the next progress call.
    if (PeerSpoke(*t)) {
      if (auto why = PeerClosed(*t)) {
        t->failure = Error::Text(t->req->url + ": " + *why);
        return CURL_READFUNC_ABORT;
      }
      t->paused = true;
      return CURL_READFUNC_PAUSE;
    }
  }
}

size_t OnRead(char* buf, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  return t->Guarded(size_t{CURL_READFUNC_ABORT}, [&] { return ReadBody(t, buf, size, n); });
}

// Progress of the exchange: an abandon from another thread, a paused sending resumed, and the
// idle limit. curl's own low-speed check averages over several seconds, so that a body just
// sent keeps an exchange alive past the idle limit; this counts from the last byte itself.
int Progress(Transfer* t, curl_off_t dlnow, curl_off_t ulnow) {
  if (t->Abandoned()) {
    t->failure = Error::Text("the exchange was abandoned");
    return 1;
  }
  if (t->paused) {
    t->paused = false;
    curl_easy_pause(t->curl, CURLPAUSE_CONT);
  }
  auto now = std::chrono::steady_clock::now();
  if (dlnow + ulnow != t->moved) {
    t->moved = dlnow + ulnow;
    t->lastMove = now;
    return 0;
  }
  if (now - t->lastMove < t->idle) return 0;
  t->failure = Error::Text(t->req->url + ": no data for " + std::to_string(t->idle.count()) +
                           " s (idle limit)");
  return 1;
}

int OnXfer(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(p);
  return t->Guarded(1, [&] { return Progress(t, dlnow, ulnow); });
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type == CURLINFO_TEXT) {
    std::string_view line(data, size);
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    LogInfo("tls", line);
  }
  return 0;
}

std::string Authority(CURLU* u) {
  char* host = nullptr;
  char* port = nullptr;
  std::string out;
  if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) out = host;
  if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out += ':';
    out += port;
  }
  curl_free(host);
  curl_free(port);
  return out;
}

}  // namespace

struct HttpClient::Tls {
  bool verify = true;
  std::string caPem;  // the request's own roots; empty: the system's
  long minVersion = CURL_SSLVERSION_DEFAULT;
  long maxVersion = CURL_SSLVERSION_MAX_DEFAULT;
  std::string serverName;
  bool noSessionCache = false;
};

void SetAllowInsecureTls(bool allow) { g_allowInsecure = allow; }
bool AllowInsecureTls() { return g_allowInsecure; }
void SetTlsDebug(bool on) { g_tlsDebug = on; }

void SetHttpTimeouts(std::chrono::milliseconds connect, std::chrono::seconds idle) {
  if (connect.count() > 0) g_connectMs = connect.count();
  if (idle.count() > 0) g_idleS = idle.count();
}
std::chrono::milliseconds HttpConnectTimeout() { return std::chrono::milliseconds(g_connectMs); }
std::chrono::seconds HttpIdleTimeout() { return std::chrono::seconds(g_idleS); }

void SetHttpLowSpeed(uint32_t bytesPerSecond, std::chrono::seconds time) {
  if (bytesPerSecond > 0) g_lowSpeedBytes = bytesPerSecond;
  if (time.count() > 0) g_lowSpeedS = time.count();
}
uint32_t HttpLowSpeedLimit() { return static_cast<uint32_t>(g_lowSpeedBytes.load()); }
std::chrono::seconds HttpLowSpeedTime() { return std::chrono::seconds(g_lowSpeedS); }

void SetHttpLimits(const HttpLimits& limits) {
  std::lock_guard lk(g_limitsMu);
  g_limits = limits;
}
HttpLimits CurrentHttpLimits() {
  std::lock_guard lk(g_limitsMu);
  return g_limits;
}

std::string HttpResponse::Get(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

namespace {

Result<std::string> RootsPem(const std::vector<json::Value>& roots) {
  std::string pem;
  for (const auto& r : roots) {
    std::string text, file;
    if (r.is_string()) {
      const auto& s = r.get_ref<const std::string&>();
      (s.find("-----BEGIN") != std::string::npos ? text : file) = s;
    } else if (r.is_object()) {
      if (auto* p = json::FindMember(r, "pem"); p && p->is_string()) text = p->get<std::string>();
      if (auto* f = json::FindMember(r, "file"); f && f->is_string()) file = f->get<std::string>();
    }
    if (!file.empty()) {
      std::unique_ptr<FILE, int (*)(FILE*)> fp(std::fopen(file.c_str(), "rb"), std::fclose);
      if (!fp) return Fail("rootCAs: cannot read " + file + ": " + std::strerror(errno));
      char buf[8192];
      size_t got;
      while ((got = std::fread(buf, 1, sizeof buf, fp.get())) > 0) text.append(buf, got);
    }
    if (text.empty()) return Fail("rootCAs: an entry names no certificate");
    pem += text;
    pem += '\n';
  }
  return pem;
}

}  // namespace

namespace {

// One part of a parsed url, empty when it has none.
std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  std::string out;
  if (curl_url_get(u, part, &raw, flags) == CURLUE_OK && raw) out = raw;
  curl_free(raw);
  return out;
}

// The url parsed, and its scheme in lower case: http or https, any other refused.
struct ParsedUrl {
  std::unique_ptr<CURLU, CurlDeleter> u;
  std::string scheme;
};
Result<ParsedUrl> ParseUrl(const std::string& url) {
  GlobalInit();
  ParsedUrl out{std::unique_ptr<CURLU, CurlDeleter>(curl_url()), {}};
  if (!out.u) return Fail("out of memory");
  // Schemes other than http and https are refused below, with their own message.
  CURLUcode uc = curl_url_set(out.u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (uc != CURLUE_OK) return Fail("parse \"" + url + "\": " + curl_url_strerror(uc));
  out.scheme = AsciiLower(UrlPart(out.u.get(), CURLUPART_SCHEME));
  if (out.scheme != "http" && out.scheme != "https")
    return Fail("unsupported protocol scheme \"" + out.scheme + "\"");
  return out;
}

}  // namespace

namespace {

// The address a Location leads to, read against the address just asked.
Result<std::string> RedirectTarget(CURL* c, const std::string& location) {
  char* asked = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &asked);
  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  if (!u || !asked) return Fail("out of memory");
  CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, asked, 0);
  if (uc == CURLUE_OK) {
    uc = curl_url_set(u.get(), CURLUPART_URL, location.c_str(),
                      CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  }
  if (uc != CURLUE_OK) return Fail("redirect to \"" + location + "\": " + curl_url_strerror(uc));
  std::string out = UrlPart(u.get(), CURLUPART_URL);
  if (out.empty()) return Fail("redirect to \"" + location + "\": no address");
  return out;
}

}  // namespace

Result<HttpUrl> ParseHttpUrl(const std::string& url) {
  MW_TRY_ASSIGN(auto&& parsed, ParseUrl(url));
  HttpUrl out;
  out.scheme = parsed.scheme;
  out.host = AsciiLower(UrlPart(parsed.u.get(), CURLUPART_HOST));
  out.port = std::atoi(UrlPart(parsed.u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  out.path = UrlPart(parsed.u.get(), CURLUPART_PATH);
  if (out.path.empty()) out.path = "/";
  return out;
}

Result<HttpClient> GetHttpClientWithUrl(const HttpConfig* config, const std::string& url) {
  MW_TRY_ASSIGN(auto&& parsed, ParseUrl(url));
  CURLU* u = parsed.u.get();
  const std::string& scheme = parsed.scheme;

  HttpClient client;
  if (scheme != "https") return client;

  // The TLS settings of an https client.
  auto tls = std::make_shared<HttpClient::Tls>();
  if (config) SetTlsDebug(config->tlsDebug);
  if (config && config->tls) {
    const TlsSettings& s = *config->tls;
    if (!s.engineType.empty() && !EqualFold(s.engineType, "soft"))
      return Fail("TLS engine " + s.engineType + ": " + kNoGm);
    if (JsonSet(s.sdfEngine) || JsonSet(s.skfEngine) || JsonSet(s.cosignSofEngine) ||
        JsonSet(s.cosignAsClientEngine))
      return Fail(std::string("TLS hardware engines: ") + kNoGm);
    if (s.insecureSkipVerify) {
      if (!AllowInsecureTls())
        return Fail("insecureSkipVerify is not allowed by the service's configuration");
      tls->verify = false;
    }
    MW_TRY_ASSIGN(auto&& minV, TlsVersion(s.minVersion, false));
    MW_TRY_ASSIGN(auto&& maxV, TlsVersion(s.maxVersion, true));
    tls->minVersion = minV;
    tls->maxVersion = maxV;
    MW_TRY_ASSIGN(auto&& roots, RootsPem(s.rootCAs));
    tls->caPem = roots;
    tls->serverName = s.serverName;
    tls->noSessionCache = s.sessionTicketsDisabled;
  }
  client.tls_ = tls;
  // Every connection of this client goes to the host and port of its url.
  client.connectTo_ = "::" + Authority(u);
  return client;
}

Result<HttpResponse> HttpClient::Get(const std::string& url) const {
  HttpRequest req;
  req.url = url;
  return Do(req);
}

Result<HttpResponse> HttpClient::Do(const HttpRequest& req) const {
  return Do(req, ResponseHandler{});
}

Result<HttpResponse> HttpClient::Do(const HttpRequest& req, const ResponseHandler& handler) const {
  // A line break in a header would start a header (or a request) of the caller's making; a
  // colon in a name would make its value part of another header's.
  for (const auto& [k, v] : req.headers) {
    constexpr std::string_view kBreaks("\r\n\0", 3);
    if (k.find_first_of(kBreaks) != std::string::npos ||
        v.find_first_of(kBreaks) != std::string::npos)
      return Fail("invalid header: a name or value holds CR, LF or NUL");
    if (k.find(':') != std::string::npos) return Fail("invalid header name: it holds a colon");
  }
  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail("out of memory");
  CURL* c = curl.get();
  bool streaming = handler.onHeaders || handler.onData;
  Transfer t{&req, streaming ? &handler : nullptr, c};

  std::string url = req.url;
  std::vector<Header> headers;
  if (tls_ && !tls_->serverName.empty()) {
    // The name sent and checked is serverName; the connection still goes to the url's host,
    // and the Host header keeps naming it.
    std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      char* host = nullptr;
      char* port = nullptr;
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
      curl_url_get(u.get(), CURLUPART_PORT, &port, 0);
      std::string hostHeader =
          std::string(host ? host : "") + (port ? std::string(":") + port : "");
      curl_free(host);
      curl_free(port);
      curl_url_set(u.get(), CURLUPART_HOST, tls_->serverName.c_str(), 0);
      char* out = nullptr;
      if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) == CURLUE_OK) url = out;
      curl_free(out);
      headers.emplace_back("Host", hostHeader);
    }
  }

  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, not by curl: it would send the caller's headers (API keys,
  // tokens) on to any host a server names.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (timeout_.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(g_connectMs.load()));
  // A server that keeps the exchange alive with a trickle still ends it.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, long(g_lowSpeedBytes.load()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(g_lowSpeedS.load()));
  // Idle: no byte moving either way for the whole idle time.
  t.idle = std::chrono::seconds(g_idleS.load());
  t.headerLimit = CurrentHttpLimits().headers;
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnXfer);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (req.bodyReader || req.abandon) {
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, OnSocket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &t);
  }
  if (g_tlsDebug) {
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnDebug);
  }

  // TLS: the peer's chain and name are always checked unless explicitly allowed otherwise.
  std::string caBundle = platform::SystemCaBundlePath();
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_CAINFO, caBundle.c_str());
  curl_blob blob{};
  std::unique_ptr<curl_slist, CurlDeleter> connectTo;
  if (tls_) {
    if (!tls_->caPem.empty()) {
      blob.data = const_cast<char*>(tls_->caPem.data());
      blob.len = tls_->caPem.size();
      blob.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (!tls_->verify) {
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(c, CURLOPT_SSLVERSION, tls_->minVersion | tls_->maxVersion);
    if (tls_->noSessionCache) curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    connectTo.reset(curl_slist_append(nullptr, connectTo_.c_str()));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
  }

  // Method and body.
  const bool hasBody = req.body.has_value() || static_cast<bool>(req.bodyReader);
  std::string method = AsciiUpper(req.method.empty() ? std::string_view("GET") : req.method);
  if (hasBody) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    if (req.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    } else {
      curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(c, CURLOPT_READDATA, &t);
      // Larger sends than curl's default of 64 KiB: a body read piece by piece is often a
      // large file, and the sending thread is what bounds its speed.
      curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
      headers.insert(headers.begin(), Header("Transfer-Encoding", "chunked"));
    }
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // Headers: the caller's replace earlier ones of the same name; curl's own defaults are
  // left out unless asked for.
  headers.insert(headers.begin(),
                 {Header("Accept", ""), Header("Content-Type", ""), Header("Expect", "")});
  const size_t own = headers.size();  // ours, and the Host of serverName
  headers.insert(headers.end(), req.headers.begin(), req.headers.end());
  std::unique_ptr<curl_slist, CurlDeleter> list;
  // The header list sent; foreign: to another origin than the caller's, which gets none of the
  // caller's headers and no Host of the caller's server.
  auto setHeaders = [&](bool foreign) {
    std::vector<Header> merged;
    for (size_t i = 0; i < headers.size(); ++i) {
      const Header& h = headers[i];
      if (foreign && (i >= own || EqualFold(h.first, "Host"))) continue;
      bool replaced = false;
      for (auto& m : merged) {
        if (EqualFold(m.first, h.first)) {
          m.second = h.second;
          replaced = true;
          break;
        }
      }
      if (!replaced) merged.push_back(h);
    }
    list.reset();
    for (const auto& [k, v] : merged) {
      // "Name;" sends an empty value, "Name:" removes the header.
      std::string line = v.empty() ? k + ":" : k + ": " + v;
      list.reset(curl_slist_append(list.release(), line.c_str()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  };

  auto originOf = [](const std::string& u) -> std::string {
    auto parsed = ParseHttpUrl(u);
    if (!parsed) return {};
    return parsed->scheme + "://" + parsed->host + ":" + std::to_string(parsed->port);
  };
  const std::string origin = originOf(url);
  std::string hopUrl = url;
  bool foreign = false;
  for (int hop = 0;; ++hop) {
    curl_easy_setopt(c, CURLOPT_URL, hopUrl.c_str());
    setHeaders(foreign);
    t.redirecting = false;
    CURLcode rc = curl_easy_perform(c);
    if (t.failure) return Fail(*t.failure);
    const bool redirected = t.redirecting && (rc == CURLE_OK || rc == CURLE_WRITE_ERROR);
    if (rc != CURLE_OK && !redirected) {
      std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      if (tls_ && IsConnectError(rc)) return Fail("failed to connect: " + text);
      return Fail(method + " \"" + req.url + "\": " + text);
    }
    if (!redirected) break;
    errbuf[0] = 0;
    if (hop == kMaxRedirects) {
      return Fail(method + " \"" + req.url + "\": more than " + std::to_string(kMaxRedirects) +
                  " redirects");
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    MW_TRY_ASSIGN(hopUrl, RedirectTarget(c, t.location));
    // Only http and https, as the first request.
    if (auto parsed = ParseUrl(hopUrl); !parsed) {
      return Fail(method + " \"" + req.url + "\": redirect: " + parsed.error().message);
    }
    foreign = foreign || originOf(hopUrl) != origin;
    // 303, and 301 or 302 after a POST, go on as a GET; 307 and 308 repeat the request.
    const bool toGet =
        (code == 303 && method != "HEAD") || ((code == 301 || code == 302) && method == "POST");
    if (toGet) {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
      method = "GET";
      std::erase_if(headers, [](const Header& h) { return h.first == "Transfer-Encoding"; });
    } else if (req.bodyReader) {
      return Fail(method + " \"" + req.url + "\": redirect " + std::to_string(code) +
                  " asks for the body again");
    }
  }
  MW_TRY(t.GiveHeaders());
  return std::move(t.resp);
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace mw::common

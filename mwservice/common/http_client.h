#pragma once
// The outbound HTTP(S) client through which files are downloaded from and uploaded to remote
// servers. http and https only, never a proxy. Server certificates are checked against the
// system's trusted roots (or the roots a request names) and the url's host.
//
// The GM TLS cipher suites (TLCP) are not available: settings that need them fail with a
// clear error. Settings that turn certificate checks off are refused unless the service's
// configuration allows them (SetAllowInsecureTls).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::common {

// TLS settings as a page sends them. Members that only a GM TLS library could honour
// (hardware engines, TLCP versions) are refused; the others are used where OpenSSL can.
struct TlsSettings {
  std::string type;
  std::vector<json::Value> rootCAs;    // entries: PEM text, a file path, {"pem"} or {"file"}
  std::vector<json::Value> clientCAs;  // a server's setting; unused by a client
  std::string engineType;              // "" or "soft"
  json::Value softEngine;              // software keys: no client certificate is sent
  json::Value sdfEngine;
  json::Value skfEngine;
  json::Value cosignSofEngine;
  json::Value cosignAsClientEngine;
  std::string clientAuth;
  bool insecureSkipVerify = false;
  std::string serverName;
  json::Value certVerify;
  bool sessionTicketsDisabled = false;
  int64_t clientSessionCacheSize = 0;
  std::string minVersion;
  std::string maxVersion;
  bool noGmSupport = false;
  MW_JSON(TlsSettings, MW_F(type), MW_F(rootCAs), MW_F(clientCAs), MW_F(engineType),
          MW_F(softEngine), MW_F(sdfEngine), MW_F(skfEngine), MW_F(cosignSofEngine),
          MW_F(cosignAsClientEngine), MW_F(clientAuth), MW_F(insecureSkipVerify), MW_F(serverName),
          MW_F(certVerify), MW_F(sessionTicketsDisabled), MW_F(clientSessionCacheSize),
          MW_F(minVersion), MW_F(maxVersion), MW_F(noGmSupport))
};

// The member `http` of the download and upload requests.
struct HttpConfig {
  std::optional<TlsSettings> tls;
  bool tlsDebug = false;
  MW_JSON(HttpConfig, MW_F(tls), MW_F(tlsDebug))
};

// Whether page-given TLS settings may turn certificate checks off (process-wide; start-up
// sets it from the configuration; off by default).
void SetAllowInsecureTls(bool allow);
bool AllowInsecureTls();

// The TLS debug switch: transfer details go to the log. Process-wide, last writer wins.
void SetTlsDebug(bool on);

// Limits of every exchange with a remote server (process-wide; start-up sets them from the
// configuration): the time to set up a connection (TLS included), and the longest time
// without a byte moving either way. A zero keeps the current value.
inline constexpr std::chrono::seconds kDefaultConnectTimeout{30};
inline constexpr std::chrono::seconds kDefaultIdleTimeout{120};
void SetHttpTimeouts(std::chrono::milliseconds connect, std::chrono::seconds idle);
std::chrono::milliseconds HttpConnectTimeout();
std::chrono::seconds HttpIdleTimeout();

// The slowest an exchange may go: one that moves fewer bytes a second than the limit for the
// whole time ends with an error, however long a trickle keeps it alive. A zero keeps the
// current value.
inline constexpr uint32_t kDefaultLowSpeedLimit = 1024;
inline constexpr std::chrono::seconds kDefaultLowSpeedTime{60};
void SetHttpLowSpeed(uint32_t bytesPerSecond, std::chrono::seconds time);
uint32_t HttpLowSpeedLimit();
std::chrono::seconds HttpLowSpeedTime();

// Bounds of what the service keeps of a remote server's answer, in bytes, one per kind of
// server (process-wide; start-up sets them from the configuration). The answers are read
// whole; the headers bound covers every header line of one exchange (interim answers and
// redirects included). Past a bound the exchange fails with kBodyTooLarge. Zero sets no
// bound; downloads have none by default. A default-made value holds the defaults.
struct HttpLimits {
  uint64_t timeStampAnswer = 512 << 10;  // a time-stamp authority's
  uint64_t uploadAnswer = 8 << 20;       // the answer to an upload
  uint64_t managementAnswer = 8 << 20;   // the management server's
  uint64_t cloudAnswer = 8 << 20;        // the cloud crypto service's
  uint64_t sealServerAnswer = 8 << 20;   // the seal server's
  uint64_t mobileAnswer = 8 << 20;       // the mobile-signing order servers'
  uint64_t headers = 256 << 10;          // the response headers of one exchange
  uint64_t download = 0;                 // the body of a download, kept in a file
};
void SetHttpLimits(const HttpLimits& limits);
HttpLimits CurrentHttpLimits();

// The error of a body past the bound of its request.
inline constexpr char kBodyTooLarge[] = "响应数据过大";

using Header = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Applied in order; a later header replaces an earlier one of the same name (any case).
  // A name or value holding CR, LF or NUL, or a name holding ':', is refused before anything
  // is sent. They go to the url's origin only: a redirect to another origin gets none.
  std::vector<Header> headers;
  // The whole body, sent with its length.
  std::optional<std::string> body;
  // A body read piece by piece and sent in chunks: fills the buffer, returns the count
  // (0 at the end) or an error that abandons the exchange. A reader that waits for its
  // bytes may return kBodyNotReady after a short while: the client then reads what the
  // server has sent meanwhile (an early answer, or its close) and asks again.
  std::function<Result<size_t>(char* buf, size_t size)> bodyReader;
  // Set from another thread: the exchange ends soon after with an error.
  const std::atomic<bool>* abandon = nullptr;
  // Asked as the exchange goes on (at least about once a second, from the calling thread):
  // true ends it as abandon does. For a party that is gone, such as the page of a transfer.
  std::function<bool()> stop{};
  // The most body bytes taken (zero: no bound). A body declared longer fails before the
  // headers are handed on; one that grows past it fails before the piece that would pass it.
  // Either way the error is kBodyTooLarge.
  uint64_t maxBody = 0;
  // False: a redirect is the answer, not followed (for a request whose server was checked).
  // Followed: at most 10, http and https only; 303 (and 301 or 302 after a POST) go on as
  // a GET, 307 and 308 repeat the request, which a body read piece by piece cannot.
  bool followRedirects = true;
};

inline constexpr size_t kBodyNotReady = static_cast<size_t>(-1);

struct HttpResponse {
  int status = 0;
  std::string statusLine;      // "HTTP/1.1 500 Internal Server Error"
  int64_t contentLength = -1;  // as declared; -1 when the server declares none
  std::vector<Header> headers;
  std::string body;  // with Do only

  // The first header of that name (any case), or empty.
  std::string Get(std::string_view name) const;
};

// Receives a response as it arrives: the status line and headers first, then the body in
// pieces. An error from either stops the exchange and is its result.
struct ResponseHandler {
  std::function<Status(const HttpResponse&)> onHeaders;
  std::function<Status(std::string_view)> onData;
};

class HttpClient {
 public:
  // Sends the request and reads the whole response body.
  Result<HttpResponse> Do(const HttpRequest& req) const;
  // Sends the request and hands the response to the handler as it arrives.
  Result<HttpResponse> Do(const HttpRequest& req, const ResponseHandler& handler) const;
  Result<HttpResponse> Get(const std::string& url) const;

  // No limit on the whole exchange by default (the connect and idle limits above still hold);
  // a limit covers the whole exchange.
  void SetTimeout(std::chrono::milliseconds limit) { timeout_ = limit; }

 private:
  friend Result<HttpClient> GetHttpClientWithUrl(const HttpConfig*, const std::string&);
  struct Tls;
  std::shared_ptr<const Tls> tls_;  // set for https clients
  std::string connectTo_;           // every connection goes to the client's own host
  std::chrono::milliseconds timeout_{0};
};

// An http(s) address as the client reads it: scheme and host in lower case, the port (the
// scheme's own when none is written) and the path ("/" when none). Another scheme, or a text
// that is no address, fails with the error GetHttpClientWithUrl gives it.
struct HttpUrl {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;
};
Result<HttpUrl> ParseHttpUrl(const std::string& url);

// A client for the url: for https with the config's TLS settings, or without them the
// standard suites with the system's roots and the url's host checked.
Result<HttpClient> GetHttpClientWithUrl(const HttpConfig* config, const std::string& url);

}  // namespace mw::common

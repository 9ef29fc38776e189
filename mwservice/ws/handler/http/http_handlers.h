#pragma once
// The local HTTP endpoints: /view hands a local file, whole or one byte range, to a page;
// /get_mw_status runs a digest through the service's own mw listener.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/http_server.h"
#include "mwservice/ws/service/service.h"

namespace mw::ws::handler::http {

using namespace std::chrono_literals;

// The self-test behind /get_mw_status: a digest through the mw listener at `url`, each step
// waiting at most `wait`. It needs the websocket client, which sits above this module, so the
// program hands it in; without it the endpoint answers an error.
using MwSelfTest = Status (*)(const std::string& url, std::chrono::milliseconds wait);

// The endpoints' part of the environment: start-up builds it before the listeners start,
// and every route holds it.
struct HttpSettings {
  bool disableRange = false;
  std::optional<std::vector<std::string>> allowedOrigins;
  int32_t mwPort = 18210;                     // the self-test dials the configured mw port
  std::chrono::milliseconds statusWait = 5s;  // per step of the self-test
  MwSelfTest selfTest = nullptr;
};

HttpSettings HttpSettingsFromConfig(const config::WsConfig& cfg, MwSelfTest selfTest);

void FileViewHandler(const HttpSettings& settings, const ws::HttpRequest& req,
                     ws::HttpReply& reply);
void GetMwStatusHandler(const HttpSettings& settings, const ws::HttpRequest& req,
                        ws::HttpReply& reply);

// One byte range as the Range header gives it; end -1 runs to the end of the file, and a
// suffix range counts `end` bytes back from it.
struct ByteRange {
  int64_t start = 0;
  int64_t end = -1;
  bool suffix = false;
};

// "bytes=N-M", "bytes=N-" or "bytes=-N".
Result<ByteRange> GetRange(const std::string& value);

// The first and last byte of the range in a file of this size; fails when none of it lies
// inside the file.
Result<std::pair<int64_t, int64_t>> ResolveRange(const ByteRange& r, int64_t size);

// "scheme://host[:port]" of a URL as a browser sends it in Referer, or empty when the text
// is no such URL (or names a user, which browsers strip).
std::string UrlOrigin(std::string_view url);

// Whether a /view request comes from a page that may read local files. Loads by <img> or
// <script> carry no Origin, so the Referer stands for it; a browser's request with neither
// still tells with Sec-Fetch-Site that a page made it ("none": the user typed the address).
// Callers that are no browser send none of the three. `why` says what refused it.
struct CallerVerdict {
  bool allowed = true;
  std::string why;
};
CallerVerdict JudgeViewCaller(const std::optional<std::vector<std::string>>& allowedOrigins,
                              std::string_view origin, std::string_view referer,
                              std::string_view fetchSite);

// Sets the CORS headers of both endpoints and answers OPTIONS (204); true when answered.
bool AnswerPreflight(const HttpSettings& settings, const ws::HttpRequest& req, ws::HttpReply& reply,
                     const char* tag);

// The routes of the HTTP listener and its TLS twin.
std::vector<ws::HttpRoute> HttpRoutes(HttpSettings settings);

// StartHttp and StartHttps as the configuration switches them on.
std::vector<service::ListenerSpec> BuildHttpListeners(const config::WsConfig& cfg,
                                                      const HttpSettings& settings);

}  // namespace mw::ws::handler::http

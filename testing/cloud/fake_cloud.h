#pragma once
// A fake cloud crypto service on 127.0.0.1 for tests, plain or over TLS. The token endpoint
// checks the Basic credential and the form and counts its exchanges; the API paths check the
// Bearer token, record the call and answer {code, message, status, data} or what the test
// switched them to (an HTTP error, a redirect, an empty body). Paths are routed with extra
// leading slashes removed, so the service answers under a base URL with a trailing "/" too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "testing/httpserver/http_server.h"

namespace mw::testing::cloud {

struct Call {
  std::string method;
  std::string target;                        // as received
  std::string path;                          // routed path, without the query
  std::map<std::string, std::string> form;   // the POST form, decoded
  std::map<std::string, std::string> query;  // the query, decoded
  std::string rawQuery;
  std::string authorization;
  std::string contentType;
};

struct Answer {
  int64_t code = 0;
  int64_t status = 0;
  std::string message;
  mw::json::Value data;  // null: the key "data" is left out
  int httpStatus = 200;
  std::string location;  // with a 3xx status: where to go
  bool emptyBody = false;

  // Success with a message and data.
  static Answer Ok(std::string message = "", mw::json::Value data = nullptr);
  static Answer Failed(int64_t code, int64_t status, std::string message);
  // An HTTP status with no JSON body (an error) or, for a 3xx, where to go.
  static Answer Http(int status, std::string location = "");
  // A 3xx without a place to go and with the usual JSON body.
  static Answer Status3xx(int status, std::string message);
  static Answer Empty();
};

class FakeCloud {
 public:
  FakeCloud(std::string appId, std::string appKey, bool tls = false);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http(s)://127.0.0.1:<port>"
  std::string Url() const;
  // The PEM file of the server's self-signed certificate (TLS only).
  const std::string& CaFile() const { return caFile_; }

  // What a path answers (default: success without data).
  void SetAnswer(const std::string& path, Answer a);
  // What a path answers to a form whose key has that value (a seal list per certificate);
  // it wins over the path's answer.
  void SetAnswerFor(const std::string& path, const std::string& key, const std::string& value,
                    Answer a);
  // The token reply: its token ("" answers without one) and lifetime.
  void SetToken(std::string token, int64_t expiresIn);
  // Each token exchange waits this long before it answers.
  void SetTokenDelay(std::chrono::milliseconds d) { tokenDelay_ = d.count(); }
  int Exchanges() const { return exchanges_; }
  // The API calls (token exchanges excluded), in order.
  std::vector<Call> Calls() const;
  // Whether some token exchange came with a wrong credential or form.
  bool BadExchange() const { return badExchange_; }

 private:
  httpserver::Response Serve(const httpserver::Request& r);

  std::string appId_, appKey_;
  std::string caFile_;
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::map<std::vector<std::string>, Answer> formAnswers_;  // {path, key, value}
  std::vector<Call> calls_;
  std::string token_ = "tok-1";
  int64_t expiresIn_ = 3600;
  std::atomic<int> exchanges_{0};
  std::atomic<bool> badExchange_{false};
  std::atomic<int64_t> tokenDelay_{0};
  std::unique_ptr<httpserver::HttpServer> server_;
};

}  // namespace mw::testing::cloud

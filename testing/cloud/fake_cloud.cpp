#include "testing/cloud/fake_cloud.h"

#include <thread>

#include "mwservice/common/base64.h"

namespace mw::testing::cloud {

namespace {

httpserver::Response Json(int status, const mw::json::Value& v) {
  httpserver::Response out;
  out.status = status;
  out.headers.emplace_back("Content-Type", "application/json");
  out.body = v.dump();
  return out;
}

}  // namespace

Answer Answer::Ok(std::string message, mw::json::Value data) {
  Answer a;
  a.message = std::move(message);
  a.data = std::move(data);
  return a;
}

Answer Answer::Failed(int64_t code, int64_t status, std::string message) {
  Answer a;
  a.code = code;
  a.status = status;
  a.message = std::move(message);
  return a;
}

Answer Answer::Http(int status, std::string location) {
  Answer a;
  a.httpStatus = status;
  a.location = std::move(location);
  a.emptyBody = true;
  return a;
}

Answer Answer::Status3xx(int status, std::string message) {
  Answer a;
  a.httpStatus = status;
  a.message = std::move(message);
  return a;
}

Answer Answer::Empty() {
  Answer a;
  a.emptyBody = true;
  return a;
}

FakeCloud::FakeCloud(std::string appId, std::string appKey, bool tls)
    : appId_(std::move(appId)), appKey_(std::move(appKey)) {
  std::optional<httpserver::TestCert> cert;
  if (tls) {
    cert = httpserver::MakeTestCert();
    caFile_ = httpserver::WriteTempFile(cert->certPem);
  }
  server_ = std::make_unique<httpserver::HttpServer>(
      [this](const httpserver::Request& r) { return Serve(r); }, cert);
}

FakeCloud::~FakeCloud() { server_->Stop(); }

std::string FakeCloud::Url() const { return server_->Url(); }

void FakeCloud::SetAnswer(const std::string& path, Answer a) {
  std::lock_guard lk(mu_);
  answers_[path] = std::move(a);
}

void FakeCloud::SetAnswerFor(const std::string& path, const std::string& key,
                             const std::string& value, Answer a) {
  std::lock_guard lk(mu_);
  formAnswers_[{path, key, value}] = std::move(a);
}

void FakeCloud::SetToken(std::string token, int64_t expiresIn) {
  std::lock_guard lk(mu_);
  token_ = std::move(token);
  expiresIn_ = expiresIn;
}

std::vector<Call> FakeCloud::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

httpserver::Response FakeCloud::Serve(const httpserver::Request& r) {
  Call call;
  call.method = r.method;
  call.target = r.target;
  call.authorization = r.Header("Authorization");
  call.contentType = r.Header("Content-Type");
  std::string path = r.target;
  if (auto q = path.find('?'); q != std::string::npos) {
    call.rawQuery = path.substr(q + 1);
    call.query = httpserver::DecodeForm(call.rawQuery);
    path.resize(q);
  }
  while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
  call.path = path;
  if (r.method == "POST") call.form = httpserver::DecodeForm(r.body);

  if (path == "/auth/oauth/token") {
    ++exchanges_;
    const std::string basic = "Basic " + mw::common::Base64Encode(appId_ + ":" + appKey_);
    bool good = r.method == "POST" && call.authorization == basic &&
                call.contentType == "application/x-www-form-urlencoded" &&
                call.form == std::map<std::string, std::string>{
                                 {"grant_type", "client_credentials"}, {"scope", "all"}};
    if (!good) {
      badExchange_ = true;
      return Json(401, {{"error", "unauthorized"}});
    }
    if (auto d = tokenDelay_.load(); d > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(d));
    std::lock_guard lk(mu_);
    mw::json::Value reply{{"token_type", "bearer"}, {"expires_in", expiresIn_}, {"scope", "all"}};
    if (!token_.empty()) reply["access_token"] = token_;
    return Json(200, reply);
  }

  Answer a;
  {
    std::lock_guard lk(mu_);
    calls_.push_back(call);
    if (call.authorization != "Bearer " + token_ || token_.empty()) {
      httpserver::Response out;
      out.status = 401;
      return out;
    }
    if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
    for (const auto& [key, value] : call.form) {
      if (auto it = formAnswers_.find({path, key, value}); it != formAnswers_.end()) a = it->second;
    }
  }
  httpserver::Response out;
  out.status = a.httpStatus;
  if (!a.location.empty()) out.headers.emplace_back("Location", a.location);
  if (a.emptyBody || a.httpStatus >= 400) return out;
  mw::json::Value reply{{"code", a.code}, {"message", a.message}, {"status", a.status}};
  if (!a.data.is_null()) reply["data"] = a.data;
  auto j = Json(a.httpStatus, reply);
  j.headers.insert(j.headers.end(), out.headers.begin(), out.headers.end());
  return j;
}

}  // namespace mw::testing::cloud

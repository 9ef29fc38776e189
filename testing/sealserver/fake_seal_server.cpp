#include "testing/sealserver/fake_seal_server.h"

#include <utility>

namespace mw::testing::sealserver {

namespace {

httpserver::Response Ok(const nlohmann::json& body) {
  httpserver::Response r;
  r.headers = {{"Result-Code", "0"}, {"Content-Type", "application/json"}};
  r.body = body.dump();
  return r;
}

}  // namespace

FakeSealServer::FakeSealServer()
    : server_(std::make_unique<httpserver::HttpServer>(
          [this](const httpserver::Request& r) { return Handle(r); })) {}

FakeSealServer::~FakeSealServer() { server_->Stop(); }

void FakeSealServer::AddSeal(const std::string& certB64, const std::string& sn,
                             const std::string& name, const std::string& sealB64) {
  std::lock_guard l(mu_);
  seals_.push_back({certB64, sn, name, sealB64});
}
void FakeSealServer::SetFault(Fault f) {
  std::lock_guard l(mu_);
  fault_ = f;
}
void FakeSealServer::SetBody(std::optional<std::string> body) {
  std::lock_guard l(mu_);
  body_ = std::move(body);
}
void FakeSealServer::SetConfig(nlohmann::json config) {
  std::lock_guard l(mu_);
  config_ = std::move(config);
}
void FakeSealServer::SetServerTime(int64_t seconds) {
  std::lock_guard l(mu_);
  serverTime_ = seconds;
}
void FakeSealServer::SetSealStatus(const std::string& sn, int32_t status) {
  std::lock_guard l(mu_);
  status_[sn] = status;
}
void FakeSealServer::SetVerdict(int32_t code, const std::string& msg) {
  std::lock_guard l(mu_);
  verdictCode_ = code;
  verdictMsg_ = msg;
}

std::vector<httpserver::Request> FakeSealServer::Requests() const {
  std::lock_guard l(mu_);
  return requests_;
}

int FakeSealServer::Count(const std::string& path) const {
  int n = 0;
  for (const auto& r : Requests()) n += r.target.substr(0, r.target.find('?')) == path;
  return n;
}

std::map<std::string, std::string> FakeSealServer::Form(const std::string& body) {
  return httpserver::DecodeForm(body);
}

httpserver::Response FakeSealServer::Handle(const httpserver::Request& req) {
  std::lock_guard l(mu_);
  requests_.push_back(req);
  httpserver::Response r;
  if (body_) {
    r.headers = {{"Result-Code", "0"}};
    r.body = *body_;
    return r;
  }
  switch (fault_) {
    case Fault::None:
      break;
    case Fault::NoResultCode:
      r.body = "{}";
      return r;
    case Fault::LetterCode:
      r.headers = {{"Result-Code", "abc"}};
      return r;
    case Fault::CodeWithMessage:
      r.headers = {{"Result-Code", "5"}};
      r.body = R"({"errorMessage":"服务器忙"})";
      return r;
    case Fault::CodeNotJson:
      r.headers = {{"Result-Code", "5"}};
      r.body = "<html>busy</html>";
      return r;
    case Fault::NotFound:
      r.status = 404;
      r.headers = {{"Result-Code", "0"}};
      return r;
    case Fault::EmptyBody:
      r.headers = {{"Result-Code", "0"}};
      return r;
  }
  const size_t q = req.target.find('?');
  const std::string path = req.target.substr(0, q);
  const auto query = q == std::string::npos ? std::map<std::string, std::string>{}
                                            : httpserver::DecodeForm(req.target.substr(q + 1));
  if (path == "/interface/getConfig.do") return Ok(config_);
  if (path == "/interface/getTime.do") return Ok({{"serverTime", serverTime_}});
  if (path == "/interface/getSealList.do") {
    nlohmann::json list = nlohmann::json::array();
    auto it = query.find("certB64");
    for (const auto& s : seals_) {
      if (it != query.end() && it->second == s.certB64)
        list.push_back({{"sealSN", s.sn}, {"sealName", s.name}, {"sealStatus", 1}});
    }
    return Ok(list);
  }
  if (path == "/interface/getSeal.do") {
    auto sn = query.find("sn");
    for (const auto& s : seals_) {
      if (sn != query.end() && sn->second == s.sn) return Ok({{"sealInfo", s.seal}});
    }
    r.headers = {{"Result-Code", "3"}};
    r.body = R"({"errorMessage":"印章不存在"})";
    return r;
  }
  if (path == "/interface/getSealStatus.do") {
    auto sn = query.find("sn");
    auto st = sn == query.end() ? status_.end() : status_.find(sn->second);
    return Ok({{"status", st == status_.end() ? 1 : st->second}});
  }
  if (path == "/interface/verifySeal.do" || path == "/interface/verifyCert.do") {
    nlohmann::json v = {{"code", verdictCode_}};
    if (!verdictMsg_.empty()) v["msg"] = verdictMsg_;
    return Ok(v);
  }
  r.status = 404;
  return r;
}

}  // namespace mw::testing::sealserver

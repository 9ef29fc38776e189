#include "testing/vqeserver/vqe_server.h"

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"

namespace mw::testing::vqeserver {

VqeServer::VqeServer() : http_([this](const httpserver::Request& r) { return Handle(r); }) {
  std::lock_guard lk(mu_);
  auto ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Phone CA"}});
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
  if (ca && key) {
    key_ = *key;
    softskf::certgen::CertSpec spec;
    spec.subject = {{"CN", "Phone User"}};
    spec.publicPem = key_.publicPem;
    if (auto c = softskf::certgen::Issue(*ca, spec)) cert_ = *c;
  }
  certB64_ = mw::common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(cert_.der.data()), cert_.der.size()));
}

VqeServer::~VqeServer() { http_.Stop(); }

void VqeServer::Script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lk(mu_);
  auto& s = script_[path];
  s.insert(s.end(), replies.begin(), replies.end());
}

std::vector<Form> VqeServer::Forms(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = forms_.find(path);
  return it == forms_.end() ? std::vector<Form>{} : it->second;
}

httpserver::Response VqeServer::Handle(const httpserver::Request& req) {
  std::string path = req.target;
  Form form = httpserver::DecodeForm(req.body);
  Reply r;
  bool create = path == kCreateV1 || path == kCreateV2;
  bool known = create || path == kPollV1 || path == kPollV2;
  if (req.method != "POST" || !known ||
      req.Header("Content-Type") != "application/x-www-form-urlencoded") {
    httpserver::Response nf;
    nf.status = 404;
    nf.body = "not found";
    return nf;
  }
  {
    std::lock_guard lk(mu_);
    forms_[path].push_back(form);
    auto& s = script_[path];
    if (!s.empty()) {
      r = s.front();
      s.erase(s.begin());
    } else {
      r.kind = create ? Reply::Created : Reply::NotFinished;
    }
  }
  httpserver::Response out;
  if (r.kind == Reply::Silent) {
    out.neverAnswer = true;
  } else if (r.kind == Reply::Http) {
    out.status = r.httpStatus;
    out.body = r.body;
  } else {
    out.headers = {{"Content-Type", "application/json"}};
    out.body = Answer(path, form, r);
  }
  return out;
}

std::string VqeServer::Answer(const std::string& path, const Form& form, const Reply& r) {
  using mw::json::Value;
  const bool v1 = path == kCreateV1 || path == kPollV1;
  switch (r.kind) {
    case Reply::Created: {
      std::string no;
      int n;
      {
        std::lock_guard lk(mu_);
        n = ++created_;
        no = ServiceNo(n);
        orders_[no] = form.count("originalB64") ? form.at("originalB64") : "";
      }
      if (v1) {
        Value j = {{"status", 0}, {"msg", "ok"}, {"data", no}};
        if (!r.lifetime.empty()) j["returnJson"] = {{"serviceid", no}, {"qrCodeDiff", r.lifetime}};
        return j.dump();
      }
      return Value{{"status", 0},
                   {"msg", "ok"},
                   {"data",
                    {{"serviceNo", no},
                     {"serviceLimit", r.lifetime},
                     {"modeType", r.modeType},
                     {"content", Content(n)}}}}
          .dump();
    }
    case Reply::NotFinished:
      return Value{{"status", 0}, {"msg", "waiting"}, {"data", {{"status", 0}}}}.dump();
    case Reply::NoData:
      return Value{{"status", 0}, {"msg", "waiting"}}.dump();
    case Reply::Lapsed:
      return Value{{"status", -2}, {"msg", "二维码已失效"}}.dump();
    case Reply::Refused:
      return Value{{"status", 1}, {"msg", r.msg}}.dump();
    case Reply::Finished: {
      std::string original;
      {
        std::lock_guard lk(mu_);
        auto no = form.count("serviceNo") ? form.at("serviceNo") : "";
        if (orders_.count(no)) original = orders_[no];
      }
      auto data = mw::common::Base64Decode(original).value_or("");
      auto sig = softskf::certgen::SignData(
          key_, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "SM3");
      std::string sigB64 = sig ? mw::common::Base64Encode(std::string_view(
                                     reinterpret_cast<const char*>(sig->data()), sig->size()))
                               : "";
      Value d = {{"status", 1},
                 {"signature", sigB64},
                 {"cert", certB64_},
                 {"userId", r.userId},
                 {"originalB64", original}};
      if (!v1) d["servicePassCode"] = r.passCode;
      return Value{{"status", 0}, {"msg", "ok"}, {"data", d}}.dump();
    }
    default:
      return "{}";
  }
}

}  // namespace mw::testing::vqeserver

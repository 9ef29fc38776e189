#include "testing/mgmtserver/mgmt_server.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <regex>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"

namespace mw::testing::mgmtserver {

namespace {

using httpserver::Request;
using httpserver::Response;

std::string Q(const std::string& s) { return mw::json::ToJson(s); }

Response Json(const std::string& body) {
  Response r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body;
  return r;
}

std::string Reply(int ret, const std::string& message, const std::string& data = "") {
  std::string out = "{\"ret\":" + std::to_string(ret) + ",\"message\":" + Q(message);
  if (!data.empty()) out += ",\"data\":" + data;
  return out + "}";
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case hex is not what the encoder writes
}

std::string Unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out.push_back(c);
    } else if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < in.size() && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2])));
      i += 2;
    } else {
      return "bad byte in form value at " + std::to_string(i);
    }
  }
  return "";
}

std::string RandomText() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  return mw::common::Base64Encode(std::string_view(reinterpret_cast<char*>(b), sizeof b));
}

}  // namespace

std::string VerifySm2(const std::string& certDer, const std::string& data, const std::string& sig) {
  const auto* p = reinterpret_cast<const unsigned char*>(certDer.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  if (!x) return "certificate unreadable";
  EVP_PKEY* key = X509_get_pubkey(x);
  X509_free(x);
  if (!key) return "no public key";
  std::string err;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
  static const char kId[] = "1234567812345678";
  if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx, kId, 16) != 1) {
    err = "verifier setup failed";
  } else {
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    if (EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) != 1 ||
        EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
      err = "signature does not verify";
    }
  }
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  EVP_PKEY_free(key);
  return err;
}

std::string DecodeForm(const std::string& body, std::map<std::string, std::string>& out) {
  out.clear();
  if (body.empty()) return "";
  std::string last;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(pos, amp - pos);
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) return "form pair without '='";
    std::string key, value;
    if (auto e = Unescape(pair.substr(0, eq), key); !e.empty()) return e;
    if (auto e = Unescape(pair.substr(eq + 1), value); !e.empty()) return e;
    if (!out.empty() && !(last < key)) return "form keys not in ascending order";
    out[key] = value;
    last = key;
    pos = amp + 1;
  }
  return "";
}

MgmtServer::MgmtServer()
    : http_(std::make_unique<httpserver::HttpServer>(
          [this](const Request& r) { return Handle(r); })) {}

MgmtServer::~MgmtServer() { http_->Stop(); }

void MgmtServer::SetActions(const std::string& certId, std::vector<Action> actions) {
  std::lock_guard lock(mu_);
  actions_[certId] = std::move(actions);
}

void MgmtServer::SetHasActionRet(int ret, std::string message) {
  std::lock_guard lock(mu_);
  hasActionRet_ = ret;
  hasActionMessage_ = std::move(message);
}

void MgmtServer::SetGetActionError(std::string message) {
  std::lock_guard lock(mu_);
  getActionError_ = std::move(message);
}

void MgmtServer::SetNeverAnswer(bool on) {
  std::lock_guard lock(mu_);
  neverAnswer_ = on;
}

std::vector<Posted> MgmtServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Callback> MgmtServer::Callbacks() const {
  std::lock_guard lock(mu_);
  return callbacks_;
}

std::vector<std::string> MgmtServer::Errors() const {
  std::lock_guard lock(mu_);
  return errors_;
}

std::string MgmtServer::Refuse(const std::string& why) {
  errors_.push_back(why);
  return Reply(1, why);
}

Response MgmtServer::Handle(const Request& r) {
  std::unique_lock lock(mu_);
  if (neverAnswer_) {
    Response hang;
    hang.neverAnswer = true;
    return hang;
  }
  if (r.method != "POST") return Json(Refuse("not a POST: " + r.method));
  if (r.Header("Content-Type") != "application/x-www-form-urlencoded") {
    return Json(Refuse("not a form: " + r.Header("Content-Type")));
  }
  Posted posted{r.target, {}};
  if (auto e = DecodeForm(r.body, posted.form); !e.empty()) return Json(Refuse(e));
  requests_.push_back(posted);
  auto& form = posted.form;
  auto field = [&](const char* k) -> const std::string& { return form[k]; };

  if (r.target == "/page/hasAction") {
    static const std::regex kDate(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    if (!std::regex_match(field("startDate"), kDate) ||
        !std::regex_match(field("endDate"), kDate)) {
      return Json(Refuse("bad dates: " + field("startDate") + " / " + field("endDate")));
    }
    if (hasActionRet_ != 0) return Json(Reply(hasActionRet_, hasActionMessage_));
    const std::string& certId = field("certId");
    std::string random = RandomText();
    random_[certId] = random;
    std::string list = "[";
    for (const auto& a : actions_[certId]) {
      if (list.size() > 1) list += ",";
      list += "{\"certId\":" + Q(certId) + ",\"type\":" + std::to_string(a.type) +
              ",\"certSource\":" + std::to_string(a.certSource) +
              ",\"onlineMakeCertUrl\":" + Q(a.onlineMakeCertUrl) + "}";
    }
    list += "]";
    return Json(Reply(0, "", "{\"random\":" + Q(random) + ",\"actions\":" + list + "}"));
  }
  if (r.target == "/page/getAction") {
    const std::string& certId = field("certId");
    auto it = random_.find(certId);
    if (it == random_.end()) return Json(Refuse("no random handed out for " + certId));
    const std::string random = it->second;
    random_.erase(it);
    auto cert = mw::common::Base64Decode(field("certB64"));
    auto sig = mw::common::Base64Decode(field("signature"));
    if (!cert || !sig) return Json(Refuse("bad base64"));
    if (auto e = VerifySm2(*cert, random, *sig); !e.empty()) return Json(Refuse(e));
    if (!getActionError_.empty()) return Json(Reply(1, getActionError_));
    std::string list = "[";
    for (const auto& a : actions_[certId]) {
      if (list.size() > 1) list += ",";
      list += "{\"id\":" + Q(a.id) + ",\"type\":" + std::to_string(a.type) +
              ",\"certId\":" + Q(certId) + ",\"content\":" + Q(a.content) + "}";
    }
    return Json(Reply(0, "", list + "]"));
  }
  if (r.target == "/page/actionCallback") {
    Callback cb{field("id"), 0, 0, field("message")};
    try {
      cb.type = std::stoi(field("type"));
      cb.ret = std::stoi(field("ret"));
    } catch (...) {
      return Json(Refuse("bad callback numbers"));
    }
    callbacks_.push_back(cb);
    // A done action is not offered again.
    if (cb.ret == 1) {
      for (auto& [id, list] : actions_) {
        std::erase_if(list, [&](const Action& a) { return a.id == cb.id; });
      }
    }
    return Json(Reply(0, "ok"));
  }
  Response missing = Json(Refuse("no page " + r.target));
  missing.status = 404;
  return missing;
}

}  // namespace mw::testing::mgmtserver

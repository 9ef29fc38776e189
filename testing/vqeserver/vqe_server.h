#pragma once
// A fake order server of the mobile cloud-signing service, both protocol versions:
// "/interface/v1/createQrCode", "/interface/v1/lunxunGetResult", "/interface/v2/createOrder"
// and "/interface/v2/queryOrder". Each path answers from a script of its own, in order;
// with its script used up, a creation makes an order and a poll answers "not finished".
// Every form is recorded. The "phone" signs an order's originalB64 with a test SM2 key
// (SM3 with SM2, the default id) and answers with its certificate.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "softskf/certgen/certgen.h"
#include "testing/httpserver/http_server.h"

namespace mw::testing::vqeserver {

inline constexpr const char* kCreateV1 = "/interface/v1/createQrCode";
inline constexpr const char* kPollV1 = "/interface/v1/lunxunGetResult";
inline constexpr const char* kCreateV2 = "/interface/v2/createOrder";
inline constexpr const char* kPollV2 = "/interface/v2/queryOrder";

using Form = std::map<std::string, std::string>;

struct Reply {
  enum Kind {
    Created,      // a new order (creations)
    NotFinished,  // status 0, data.status 0 (polls)
    NoData,       // status 0 without data
    Finished,     // the phone has signed (polls)
    Lapsed,       // status -2
    Refused,      // status 1 with msg
    Http,         // the HTTP status code with body as it stands
    Silent,       // never answers
  };
  Kind kind = Created;
  std::string msg{};              // Refused
  int httpStatus = 200;           // Http
  std::string body{};             // Http
  std::string lifetime{};         // Created: qrCodeDiff (v1) or serviceLimit (v2)
  int32_t modeType = 0;           // Created, v2
  std::string passCode{};         // Finished, v2: the servicePassCode returned
  std::string userId = "user-1";  // Finished
};

class VqeServer {
 public:
  VqeServer();
  ~VqeServer();

  std::string Url() const { return http_.Url(); }
  void Script(const std::string& path, std::vector<Reply> replies);
  std::vector<Form> Forms(const std::string& path) const;
  // The certificate of the phone, Base64 DER, and as PEM.
  const std::string& PhoneCertB64() const { return certB64_; }
  std::string PhoneCertPem() const { return cert_.Pem(); }
  // The service number and the QR content of the n-th order created (from 1).
  static std::string ServiceNo(int n) { return "SN" + std::to_string(n); }
  static std::string Content(int n) { return "QR-SN" + std::to_string(n); }
  void Stop() { http_.Stop(); }

 private:
  httpserver::Response Handle(const httpserver::Request& req);
  std::string Answer(const std::string& path, const Form& form, const Reply& r);

  mutable std::mutex mu_;
  std::map<std::string, std::vector<Reply>> script_;
  std::map<std::string, std::vector<Form>> forms_;
  std::map<std::string, std::string> orders_;  // service number -> originalB64
  int created_ = 0;
  softskf::certgen::Key key_;
  softskf::certgen::Cert cert_;
  std::string certB64_;
  httpserver::HttpServer http_;
};

}  // namespace mw::testing::vqeserver

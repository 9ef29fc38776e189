#pragma once
// A fake seal server on 127.0.0.1 for tests: the "/interface/*.do" paths with the
// "Result-Code" header, seals handed out per certificate, a configuration, the server's
// time and the seals' status, and faulty answers on demand. It records every request.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/httpserver/http_server.h"

namespace mw::testing::sealserver {

// How every answer comes (a fault applies to every path).
enum class Fault {
  None,
  NoResultCode,     // 200 without the header
  LetterCode,       // Result-Code "abc"
  CodeWithMessage,  // Result-Code 5 and {"errorMessage": "服务器忙"}
  CodeNotJson,      // Result-Code 5 and a body that is not JSON
  NotFound,         // HTTP 404 (with Result-Code 0)
  EmptyBody,        // Result-Code 0 and no body
};

class FakeSealServer {
 public:
  FakeSealServer();
  ~FakeSealServer();

  std::string Url() const { return server_->Url(); }

  // Seals listed for a certificate (by its base64 text) and handed out by serial.
  void AddSeal(const std::string& certB64, const std::string& sn, const std::string& name,
               const std::string& sealB64);
  void SetFault(Fault f);
  // Every path answers Result-Code 0 and this body; nullopt: the usual answers again.
  void SetBody(std::optional<std::string> body);
  // The configuration object; nlohmann::json::object() by default.
  void SetConfig(nlohmann::json config);
  void SetServerTime(int64_t seconds);
  void SetSealStatus(const std::string& sn, int32_t status);
  // The answer of verifySeal.do and verifyCert.do.
  void SetVerdict(int32_t code, const std::string& msg);

  std::vector<httpserver::Request> Requests() const;
  // Requests of one path ("/interface/getConfig.do"), whatever their query.
  int Count(const std::string& path) const;
  // The form fields of a POST body.
  static std::map<std::string, std::string> Form(const std::string& body);

 private:
  httpserver::Response Handle(const httpserver::Request& req);

  mutable std::mutex mu_;
  Fault fault_ = Fault::None;
  std::optional<std::string> body_;
  nlohmann::json config_ = nlohmann::json::object();
  int64_t serverTime_ = 1700000000;
  std::map<std::string, int32_t> status_;
  int32_t verdictCode_ = 0;
  std::string verdictMsg_;
  struct Seal {
    std::string certB64, sn, name, seal;
  };
  std::vector<Seal> seals_;
  std::vector<httpserver::Request> requests_;
  std::unique_ptr<httpserver::HttpServer> server_;
};

}  // namespace mw::testing::sealserver

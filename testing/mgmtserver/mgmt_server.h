#pragma once
// A management server for tests, on 127.0.0.1. It is as strict as the real one: it reads only
// form-encoded POST bodies whose keys come in ascending order and whose values are escaped,
// answers "/page/hasAction", "/page/getAction" and "/page/actionCallback" from the actions a
// test keeps per certificate id, hands out its actions only for an SM2 signature (SM3, the
// default id) over its latest random text made with the posted certificate's key, and records
// every report; an action reported done is not offered again. A request it refuses is answered with
// ret 1 and recorded as an error.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/httpserver/http_server.h"

namespace mw::testing::mgmtserver {

struct Action {
  std::string id;
  int type = 0;
  std::string content;  // JSON text, handed out by getAction
  // What hasAction tells of it.
  int certSource = 0;
  std::string onlineMakeCertUrl{};
};

struct Posted {
  std::string path;
  std::map<std::string, std::string> form;  // decoded
};

struct Callback {
  std::string id;
  int type = 0;
  int ret = 0;
  std::string message;
  bool operator==(const Callback&) const = default;
};

// Reads a form body strictly: keys ascending, only letters, digits, "-_.~", "+" and %XX with
// upper-case hex; an error text when it breaks a rule.
std::string DecodeForm(const std::string& body, std::map<std::string, std::string>& out);

// Checks an SM2 signature (SM3, the default id) over data with the key of a certificate (DER)
// through OpenSSL; empty when it verifies, else what failed.
std::string VerifySm2(const std::string& certDer, const std::string& data, const std::string& sig);

class MgmtServer {
 public:
  MgmtServer();
  ~MgmtServer();

  std::string Url() const { return http_->Url(); }
  void Stop() { http_->Stop(); }

  void SetActions(const std::string& certId, std::vector<Action> actions);
  // hasAction answers this "ret" and "message" instead (0: normal answers).
  void SetHasActionRet(int ret, std::string message);
  // getAction answers ret 1 with this message (empty: normal answers).
  void SetGetActionError(std::string message);
  // Reads requests and never answers them, until Stop.
  void SetNeverAnswer(bool on);

  std::vector<Posted> Requests() const;
  std::vector<Callback> Callbacks() const;
  std::vector<std::string> Errors() const;

 private:
  httpserver::Response Handle(const httpserver::Request& r);
  std::string Refuse(const std::string& why);

  mutable std::mutex mu_;
  std::map<std::string, std::vector<Action>> actions_;
  std::map<std::string, std::string> random_;  // per certId, used once
  int hasActionRet_ = 0;
  std::string hasActionMessage_;
  std::string getActionError_;
  bool neverAnswer_ = false;
  std::vector<Posted> requests_;
  std::vector<Callback> callbacks_;
  std::vector<std::string> errors_;
  std::unique_ptr<httpserver::HttpServer> http_;
};

}  // namespace mw::testing::mgmtserver

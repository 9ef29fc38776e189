#pragma once
// A fake RFC 3161 time-stamp authority on 127.0.0.1 for tests. It takes POST requests with the
// content type "application/timestamp-query" only (415 otherwise) and answers by its mode: a
// token of its own (RSA with the standard identifiers, or SM2 with the GM/T 0010 ones), the
// answer of `openssl ts -reply` run as a child process, or one of the faulty answers a real
// authority may give. It records every request.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "softskf/certgen/certgen.h"
#include "testing/httpserver/http_server.h"

namespace mw::testing::tsa {

using Bytes = std::vector<uint8_t>;

// A test CA and the authority's certificate (extended key usage timeStamping, critical), with
// their PEM files in a folder of their own. Made once per program.
struct Authority {
  softskf::certgen::Ca ca;
  softskf::certgen::Key key;
  softskf::certgen::Cert cert;
  std::string dir;
  std::string caPemPath;
  std::string certPemPath;
  std::string keyPemPath;
};
const Authority& RsaAuthority();
const Authority& Sm2Authority();

enum class Mode {
  Rsa,          // our own RSA token, SHA-256 with RSA, standard identifiers
  OpenSsl,      // `openssl ts -reply` answers
  Sm2,          // an SM2 token with the GM/T 0010 identifiers
  Rejection,    // status 2 ("rejection") with a valid token beside it
  StatusOnly,   // status 0 without status texts, and a token
  NoCerts,      // a valid RSA token that carries no certificate, whatever was asked
  SevenArcSm3,  // a valid RSA token whose imprint names SM3 as 1.2.156.10197.1.401.1
  Http500,      // HTTP 500 with an HTML page
  Silent,       // never answers
};

// How our own tokens are made from a request.
struct TokenOptions {
  bool sm2 = false;
  int status = 0;
  bool statusText = true;
  std::optional<bool> withCert;  // none: as the request asks
  std::string imprintOid;        // empty: the request's
  std::chrono::system_clock::time_point genTime = std::chrono::system_clock::now();
};
// A whole TimeStampResp for a DER request.
mw::Result<Bytes> MakeResponse(const Bytes& request, const TokenOptions& options);

class FakeTsa {
 public:
  explicit FakeTsa(Mode mode);
  ~FakeTsa();
  FakeTsa(const FakeTsa&) = delete;
  FakeTsa& operator=(const FakeTsa&) = delete;

  std::string Url() const { return server_->Url(); }
  // The bodies of the accepted requests, in order.
  std::vector<Bytes> Requests() const;
  // Every request that arrived, accepted or not.
  int RequestCount() const { return server_->RequestCount(); }
  // The genTime of the tokens of its own from now on (not of `openssl ts`); unset: the time
  // of the request.
  void SetGenTime(std::chrono::system_clock::time_point t);
  void Stop() { server_->Stop(); }

 private:
  httpserver::Response Handle(const httpserver::Request& req);
  mw::Result<Bytes> RunOpenSsl(const Bytes& request);

  Mode mode_;
  mutable std::mutex mu_;
  std::vector<Bytes> requests_;
  std::optional<std::chrono::system_clock::time_point> genTime_;
  std::mutex opensslMu_;  // one child at a time: they share the serial file
  std::string opensslConfig_;
  std::unique_ptr<httpserver::HttpServer> server_;
};

}  // namespace mw::testing::tsa

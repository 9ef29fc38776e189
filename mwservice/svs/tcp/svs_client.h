#pragma once
// The client of a signature-verification server: one TCP connection per request, one XML
// request, one XML reply. Connecting and every wait for the server are bounded by the limits
// of every remote exchange (common/http_client.h: HttpConnectTimeout, HttpIdleTimeout).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mwservice/common/der/time.h"
#include "mwservice/common/error.h"
#include "mwservice/common/provider/provider.h"

namespace mw::svs::tcp {

// A longer reply is cut at this size (and then fails as XML).
inline constexpr size_t kMaxReply = 40960;

// Exchanges one request with the server at "host:port" and returns its reply: complete when
// it ends with "</msg>" in any letter case, or when kMaxReply bytes have arrived.
Result<std::string> Send(const std::string& url, std::string_view request);

class SvsClient {
 public:
  explicit SvsClient(std::string url) : Url(std::move(url)) {}

  Status VerifyCert(std::string_view cert, int64_t crlFlag, int64_t ocspFlag) const;
  Status VerifyCertAtTime(std::string_view cert, const common::der::Time& at) const;
  Status VerifySign(std::span<const uint8_t> data, std::string_view cert,
                    std::string_view signature) const;
  Status VerifyCertSign(std::span<const uint8_t> data, std::string_view cert,
                        std::string_view signature, int64_t crlFlag) const;

  std::string Url;  // host and port
};

// Checks a certificate at a time through the server; the time is written as this machine's
// clock reads it.
class CertVerifySvs final : public common::provider::CertVerifier {
 public:
  explicit CertVerifySvs(SvsClient client) : Client(std::move(client)) {}
  Status Verify(std::string_view certB64, common::provider::Time at) override;

  SvsClient Client;
};

}  // namespace mw::svs::tcp

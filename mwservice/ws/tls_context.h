#pragma once
// The TLS setup that every listener of the process shares. Included by the two server
// sources only, as it brings in Asio.

#include <memory>

#include <boost/asio/ssl.hpp>

#include "mwservice/common/error.h"
#include "mwservice/ws/websocket.h"

namespace mw::ws {

// TLS 1.2 and later from the PEM chain and key; the error names the file that failed.
inline Result<std::unique_ptr<boost::asio::ssl::context>> MakeServerTlsContext(
    const TlsFiles& files) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(files.certFile, ec);
  if (ec) return Fail("open " + files.certFile + ": " + ec.message());
  ctx->use_private_key_file(files.keyFile, ssl::context::pem, ec);
  if (ec) return Fail("open " + files.keyFile + ": " + ec.message());
  return ctx;
}

}  // namespace mw::ws

#include "mwservice/svs/tcp/svs_client.h"

#include <time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>

#include "mwservice/common/alg.h"
#include "mwservice/common/http_client.h"
#include "mwservice/svs/tcp/request/request.h"
#include "mwservice/svs/tcp/response/response.h"

namespace mw::svs::tcp {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Runs the operation that start begins until it completes or the limit passes; on time-out
// the socket is closed and the aborted operation drained. None: timed out.
template <class Start>
std::optional<error_code> RunWithin(asio::io_context& io, std::chrono::milliseconds limit,
                                    tcp::socket& sock, tcp::resolver* resolver, Start&& start) {
  std::optional<error_code> result;
  start([&](error_code ec) { result = ec; });
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!result && io.run_one_until(deadline) > 0) {
  }
  if (result) return result;
  if (resolver) resolver->cancel();
  error_code ignored;
  sock.close(ignored);
  io.restart();
  io.run();
  return std::nullopt;
}

bool EndsWithMarker(std::string_view s) {
  constexpr std::string_view kEnd = "</msg>";
  return s.size() >= kEnd.size() && common::EqualFold(s.substr(s.size() - kEnd.size()), kEnd);
}

Status Exchange(const std::string& url, const Result<std::string>& request,
                response::Response& reply) {
  MW_TRY(request);
  MW_TRY_ASSIGN(auto&& bytes, Send(url, *request));
  MW_TRY(response::ParseResponse(bytes, reply));
  const response::ResponseBody body = reply.msg_body.value_or(response::ResponseBody{});
  return response::CheckError(*reply.msg_head, body.error_no, body.error_msg);
}

Status Call(const std::string& url, const Result<std::string>& request) {
  response::Response reply;
  return Exchange(url, request, reply);
}

}  // namespace

Result<std::string> Send(const std::string& url, std::string_view request) {
  size_t colon = url.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == url.size())
    return Fail("签名验签服务器地址错误：" + url);
  std::string host = url.substr(0, colon);
  std::string port = url.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);

  const auto connectLimit = common::HttpConnectTimeout();
  const auto idleLimit =
      std::chrono::duration_cast<std::chrono::milliseconds>(common::HttpIdleTimeout());
  asio::io_context io;
  tcp::socket sock(io);
  tcp::resolver resolver(io);
  tcp::resolver::results_type endpoints;

  auto deadline = std::chrono::steady_clock::now() + connectLimit;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  auto resolved = RunWithin(io, left(), sock, &resolver, [&](auto done) {
    resolver.async_resolve(host, port, [&, done](error_code ec, tcp::resolver::results_type r) {
      endpoints = std::move(r);
      done(ec);
    });
  });
  if (!resolved) return Fail("连接签名验签服务器超时：" + url);
  if (*resolved) return Fail("签名验签服务器地址解析失败：" + url + ": " + resolved->message());
  auto connected = RunWithin(io, left(), sock, nullptr, [&](auto done) {
    asio::async_connect(sock, endpoints, [done](error_code ec, const tcp::endpoint&) { done(ec); });
  });
  if (!connected) return Fail("连接签名验签服务器超时：" + url);
  if (*connected) return Fail("连接签名验签服务器失败：" + url + ": " + connected->message());

  auto written = RunWithin(io, idleLimit, sock, nullptr, [&](auto done) {
    asio::async_write(sock, asio::buffer(request.data(), request.size()),
                      [done](error_code ec, size_t) { done(ec); });
  });
  if (!written) return Fail("发送签名验签服务器请求超时");
  if (*written) return Fail("发送签名验签服务器请求失败：" + written->message());

  std::string buf(kMaxReply, '\0');
  size_t got = 0;
  while (got < kMaxReply) {
    size_t n = 0;
    auto read = RunWithin(io, idleLimit, sock, nullptr, [&](auto done) {
      sock.async_read_some(asio::buffer(buf.data() + got, kMaxReply - got),
                           [&n, done](error_code ec, size_t k) {
                             n = k;
                             done(ec);
                           });
    });
    if (!read) return Fail("等待签名验签服务器应答超时");
    got += n;
    if (*read) {
      if (*read == asio::error::eof)
        return Fail("读取签名验签服务器应答失败：应答结束前连接已关闭 (EOF)");
      return Fail("读取签名验签服务器应答失败：" + read->message());
    }
    if (EndsWithMarker(std::string_view(buf.data(), got))) break;
  }
  error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
  sock.close(ignored);
  buf.resize(got);
  return buf;
}

Status SvsClient::VerifyCert(std::string_view cert, int64_t crlFlag, int64_t ocspFlag) const {
  return Call(Url, request::CreateVerifyCertRequest(cert, crlFlag, ocspFlag));
}

Status SvsClient::VerifyCertAtTime(std::string_view cert, const common::der::Time& at) const {
  return Call(Url, request::CreateVerifyCertAtTimeRequest(cert, at));
}

Status SvsClient::VerifySign(std::span<const uint8_t> data, std::string_view cert,
                             std::string_view signature) const {
  return Call(Url, request::CreateVerifySignRequest(data, cert, signature));
}

Status SvsClient::VerifyCertSign(std::span<const uint8_t> data, std::string_view cert,
                                 std::string_view signature, int64_t crlFlag) const {
  return Call(Url, request::CreateVerifyCertSignRequest(data, cert, signature, crlFlag));
}

Status CertVerifySvs::Verify(std::string_view certB64, common::provider::Time at) {
  time_t secs = std::chrono::system_clock::to_time_t(at);
  struct tm local {};
  localtime_r(&secs, &local);
  int32_t offsetMinutes = static_cast<int32_t>(local.tm_gmtoff / 60);
  return Client.VerifyCertAtTime(certB64, common::der::Time::FromSystemTime(at, offsetMinutes));
}

}  // namespace mw::svs::tcp

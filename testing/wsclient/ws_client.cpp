#include "testing/wsclient/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace mw::testing::wsclient {
namespace {

using Clock = std::chrono::steady_clock;

Result<int> Dial(const std::string& host, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    return Fail("connect: " + e);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool WaitReadable(int fd, Clock::time_point deadline, bool spin) {
  pollfd p{fd, POLLIN, 0};
  if (spin) {
    do {
      if (::poll(&p, 1, 0) > 0) return true;
    } while (Clock::now() < deadline);
    return false;
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() < 0) left = std::chrono::milliseconds(0);
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

WsClient::~WsClient() {
  if (ssl_) SSL_free(static_cast<SSL*>(ssl_));
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<WsClient>> WsClient::Connect(uint16_t port, ClientOptions o) {
  MW_TRY_ASSIGN(auto&& fd, Dial(o.host, port));
  std::unique_ptr<WsClient> c(new WsClient);
  c->fd_ = fd;
  c->spin_ = o.spin;
  if (o.tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    c->ctx_ = ctx;
    SSL* ssl = SSL_new(ctx);
    c->ssl_ = ssl;
    SSL_set_fd(ssl, c->fd_);
    if (SSL_connect(ssl) != 1) return Fail("tls handshake failed");
  }
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  unsigned char key[32];
  int n = EVP_EncodeBlock(key, nonce, sizeof nonce);
  std::map<std::string, std::string> h = {
      {"Host", o.host + ":" + std::to_string(port)},
      {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},
      {"Sec-WebSocket-Key", std::string(reinterpret_cast<char*>(key), n)},
      {"Sec-WebSocket-Version", "13"},
  };
  if (!o.origin.empty()) h["Origin"] = o.origin;
  for (auto& [k, v] : o.headers) h[k] = v;
  std::string req = "GET " + o.path + " HTTP/1.1\r\n";
  for (auto& [k, v] : h) {
    if (!v.empty()) req += k + ": " + v + "\r\n";
  }
  req += "\r\n";
  MW_TRY(c->WriteAll(req));
  auto deadline = Clock::now() + 5s;
  size_t end;
  while ((end = c->buf_.find("\r\n\r\n")) == std::string::npos) {
    if (auto st = c->Fill(deadline); !st) return Fail("upgrade: " + st.error().message);
  }
  c->response_ = c->buf_.substr(0, end + 4);
  c->buf_.erase(0, end + 4);
  if (c->response_.rfind("HTTP/1.1 101", 0) != 0) {
    return Fail(c->response_.substr(0, c->response_.find("\r\n")));
  }
  std::string want = "Sec-WebSocket-Accept: " + ws::AcceptKey(h["Sec-WebSocket-Key"]);
  if (c->response_.find(want) == std::string::npos) return Fail("wrong Sec-WebSocket-Accept");
  return c;
}

Status WsClient::WriteAll(std::string_view b) {
  while (!b.empty()) {
    ssize_t n;
    if (ssl_) {
      n = SSL_write(static_cast<SSL*>(ssl_), b.data(), static_cast<int>(b.size()));
    } else {
      n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
    }
    if (n <= 0) return Fail(std::string("write: ") + std::strerror(errno));
    b.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status WsClient::Fill(Clock::time_point deadline) {
  if (eof_) return Fail("closed");
  char tmp[65536];
  for (;;) {
    bool pending = ssl_ && SSL_pending(static_cast<SSL*>(ssl_)) > 0;
    if (!pending && !WaitReadable(fd_, deadline, spin_)) return Fail("timeout");
    ssize_t n =
        ssl_ ? SSL_read(static_cast<SSL*>(ssl_), tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
    if (n > 0) {
      buf_.append(tmp, static_cast<size_t>(n));
      return {};
    }
    if (ssl_ && SSL_get_error(static_cast<SSL*>(ssl_), static_cast<int>(n)) == SSL_ERROR_WANT_READ)
      continue;
    eof_ = true;
    return Fail("closed");
  }
}

Status WsClient::SendText(std::string_view t) { return SendFrame(ws::Opcode::Text, t); }
Status WsClient::SendBinary(std::string_view d) { return SendFrame(ws::Opcode::Binary, d); }
Status WsClient::SendFrame(ws::Opcode op, std::string_view p, bool fin) {
  return WriteAll(ws::ClientFrame(op, p, fin));
}
Status WsClient::SendClose(uint16_t code, std::string_view reason) {
  return SendFrame(ws::Opcode::Close, ws::ClosePayload(code, reason));
}
Status WsClient::SendRaw(std::string_view bytes) { return WriteAll(bytes); }

Result<Frame> WsClient::ReadFrame(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (buf_.size() >= 2) {
      auto* h = reinterpret_cast<const uint8_t*>(buf_.data());
      uint64_t len = h[1] & 0x7f;
      size_t pos = 2;
      if (len == 126 && buf_.size() >= 4) {
        len = (uint64_t{h[2]} << 8) | h[3];
        pos = 4;
      } else if (len == 127 && buf_.size() >= 10) {
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | h[2 + i];
        pos = 10;
      } else if (len >= 126) {
        pos = SIZE_MAX;
      }
      if ((h[1] & 0x80) != 0) return Fail("server frame is masked");
      if (pos != SIZE_MAX && buf_.size() >= pos + len) {
        Frame f;
        f.fin = (h[0] & 0x80) != 0;
        f.opcode = static_cast<ws::Opcode>(h[0] & 0x0f);
        f.payload = buf_.substr(pos, len);
        buf_.erase(0, pos + len);
        return f;
      }
    }
    MW_TRY(Fill(deadline));
  }
}

Result<std::string> WsClient::ReadText(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string msg;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    MW_TRY_ASSIGN(auto&& f, ReadFrame(left.count() > 0 ? left : 0ms));
    if (f.opcode == ws::Opcode::Pong || f.opcode == ws::Opcode::Ping) continue;
    if (f.opcode == ws::Opcode::Close) return Fail("close frame " + std::to_string(f.CloseCode()));
    msg += f.payload;
    if (f.fin) return msg;
  }
}

Result<std::string> WsClient::Call(std::string_view frame, std::chrono::milliseconds timeout) {
  MW_TRY(SendText(frame));
  return ReadText(timeout);
}

bool WsClient::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!eof_) {
    buf_.clear();
    if (!Fill(deadline) && !eof_) return false;
  }
  return true;
}

Result<std::string> RawHttp(uint16_t port, std::string_view request,
                            std::chrono::milliseconds timeout) {
  MW_TRY_ASSIGN(auto&& fd, Dial("127.0.0.1", port));
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  auto deadline = Clock::now() + timeout;
  std::string out;
  char tmp[4096];
  while (WaitReadable(fd, deadline, false)) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    out.append(tmp, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<KeptHttp> HttpKeptOpen(uint16_t port, std::string_view request,
                              std::chrono::milliseconds timeout) {
  MW_TRY_ASSIGN(auto&& fd, Dial("127.0.0.1", port));
  KeptHttp out{fd, {}};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  auto deadline = Clock::now() + timeout;
  char tmp[512];
  while (out.head.find("\r\n\r\n") == std::string::npos && WaitReadable(fd, deadline, false)) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    out.head.append(tmp, static_cast<size_t>(n));
  }
  return out;
}

Status MakeTestCertificate(const std::string& certFile, const std::string& keyFile) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return Fail("key generation failed");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  bool ok = X509_sign(x, key, EVP_sha256()) > 0;
  FILE* cf = ok ? std::fopen(certFile.c_str(), "w") : nullptr;
  ok = cf && PEM_write_X509(cf, x);
  if (cf) std::fclose(cf);
  FILE* kf = ok ? std::fopen(keyFile.c_str(), "w") : nullptr;
  ok = kf && PEM_write_PrivateKey(kf, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (kf) std::fclose(kf);
  X509_free(x);
  EVP_PKEY_free(key);
  if (!ok) return Fail("writing the test certificate failed");
  return {};
}

}  // namespace mw::testing::wsclient

#include "testing/httpserver/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testing_http {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

void AddExt(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// One connection's byte stream, plain or TLS.
struct Stream {
  int fd;
  SSL* ssl = nullptr;
  ~Stream() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }
  long Read(char* buf, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      return r > 0 ? r : (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    return ::recv(fd, buf, n, 0);
  }
  bool Write(std::string_view s) {
    while (!s.empty()) {
      long w = ssl ? SSL_write(ssl, s.data(), static_cast<int>(s.size()))
                   : ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (w <= 0) return false;
      s.remove_prefix(static_cast<size_t>(w));
    }
    return true;
  }
};

// Reads until `buf` holds `want` bytes past `from`, or the stream ends.
bool Fill(Stream& s, std::string& buf, size_t need) {
  char tmp[16384];
  while (buf.size() < need) {
    long n = s.Read(tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
  return true;
}

bool ReadUntil(Stream& s, std::string& buf, std::string_view mark, size_t from, size_t& at) {
  char tmp[16384];
  for (;;) {
    at = buf.find(mark, from);
    if (at != std::string::npos) return true;
    if (buf.size() > (1u << 20)) return false;
    long n = s.Read(tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

bool ReadRequest(Stream& s, Request& req) {
  std::string buf;
  size_t end;
  if (!ReadUntil(s, buf, "\r\n\r\n", 0, end)) return false;
  std::string head = buf.substr(0, end);
  size_t pos = head.find("\r\n");
  std::string first = head.substr(0, pos);
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  while (pos != std::string::npos && pos < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line =
        head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    pos = next;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t v = line.find_first_not_of(" \t", colon + 1);
    req.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
  }
  std::string rest = buf.substr(end + 4);
  if (Lower(req.Header("Transfer-Encoding")) == "chunked") {
    req.chunked = true;
    size_t at = 0;
    for (;;) {
      size_t lf;
      if (!ReadUntil(s, rest, "\r\n", at, lf)) return false;
      size_t size = std::strtoul(rest.substr(at, lf - at).c_str(), nullptr, 16);
      if (!Fill(s, rest, lf + 2 + size + 2)) return false;
      req.body.append(rest, lf + 2, size);
      at = lf + 2 + size + 2;
      if (size == 0) return true;
    }
  }
  size_t len = std::strtoul(req.Header("Content-Length").c_str(), nullptr, 10);
  if (!Fill(s, rest, len)) return false;
  req.body = rest.substr(0, len);
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (Lower(k) == Lower(name)) return v;
  }
  return {};
}

TestCert MakeTestCert(const std::string& commonName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("key");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::rand() & 0x7fffffff) + 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 30);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Test Org"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  AddExt(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExt(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  AddExt(cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(cb.get(), cert);
  PEM_write_bio_PrivateKey(kb.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  TestCert out{BioText(cb.get()), BioText(kb.get())};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

std::string WriteTempFile(const std::string& text, const std::string& suffix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/mwtest-XXXXXX" + suffix;
  int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("mkstemps");
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  return tmpl;
}

HttpServer::HttpServer(Handler handler, std::optional<TestCert> tls)
    : handler_(std::move(handler)) {
  // TLS writes to a client that has gone must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    std::unique_ptr<BIO, decltype(&BIO_free)> cb(
        BIO_new_mem_buf(tls->certPem.data(), static_cast<int>(tls->certPem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> kb(
        BIO_new_mem_buf(tls->keyPem.data(), static_cast<int>(tls->keyPem.size())), BIO_free);
    X509* cert = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr);
    if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, key) != 1)
      throw std::runtime_error("test server certificate");
    X509_free(cert);
    EVP_PKEY_free(key);
    ssl_ = ctx;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
  Stop();
  if (ssl_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_));
}

std::string HttpServer::Url() const {
  return std::string(ssl_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

bool HttpServer::WaitForStop(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return stopping_; });
}

void HttpServer::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  char c = 0;
  [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &c, 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard lk(mu_);
    conns.swap(conns_);
  }
  for (auto& t : conns) t.join();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void HttpServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{10, 0};  // a silent client cannot hold a thread for ever
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::lock_guard lk(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    live_.insert(fd);
    conns_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpServer::Serve(int fd) {
  {
    Stream s{fd};
    bool ok = true;
    if (ssl_) {
      s.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_));
      SSL_set_fd(s.ssl, fd);
      if (SSL_accept(s.ssl) != 1) {
        ERR_clear_error();
        ok = false;
      }
    }
    Request req;
    if (ok && ReadRequest(s, req)) {
      ++requests_;
      Response resp = handler_(req);
      if (!resp.dropConnection) {
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) +
                          "\r\nContent-Length: " + std::to_string(resp.body.size()) +
                          "\r\nConnection: close\r\n";
        for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
        out += "\r\n";
        out += resp.body;
        s.Write(out);
      }
    }
    if (s.ssl && !ok) {
      SSL_free(s.ssl);
      s.ssl = nullptr;
    }
  }
  std::lock_guard lk(mu_);
  live_.erase(fd);
  ::close(fd);
}

}  // namespace testing_http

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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace mw::testing::httpserver {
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

constexpr size_t kPiece = 64 * 1024;
constexpr uint64_t kPeriod = 251;

// StreamByte from 0 to kPeriod + kPiece: every piece of a streamed body is a slice of it.
const std::string& Pattern() {
  static const std::string p = [] {
    std::string out(kPeriod + kPiece, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = StreamByte(i);
    return out;
  }();
  return p;
}

// One connection's byte stream, plain or TLS.
struct Stream {
  int fd;
  SSL* ssl = nullptr;
  std::string* record = nullptr;  // every byte read is appended here
  ~Stream() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }
  long Read(char* buf, size_t n) {
    long r;
    if (ssl) {
      int got = SSL_read(ssl, buf, static_cast<int>(n));
      r = got > 0 ? got : (SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    } else {
      r = ::recv(fd, buf, n, 0);
    }
    if (r > 0 && record) record->append(buf, static_cast<size_t>(r));
    return r;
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

// Takes n body bytes that follow rest[at]: kept in the request or only counted.
bool TakeBody(Stream& s, std::string& rest, size_t& at, uint64_t n, bool discard, Request& req) {
  char tmp[16384];
  while (n > 0) {
    if (at == rest.size()) {
      rest.clear();
      at = 0;
      long got = s.Read(tmp, sizeof tmp);
      if (got <= 0) return false;
      rest.append(tmp, static_cast<size_t>(got));
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, rest.size() - at));
    if (!discard) req.body.append(rest, at, take);
    req.bodySize += take;
    at += take;
    n -= take;
  }
  return true;
}

bool ReadRequest(Stream& s, Request& req, bool discard, bool headOnly) {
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
  if (headOnly) return true;
  std::string rest = buf.substr(end + 4);
  size_t at = 0;
  if (Lower(req.Header("Transfer-Encoding")) == "chunked") {
    req.chunked = true;
    for (;;) {
      // What has been taken is dropped, so that a long body does not pile up here.
      rest.erase(0, at);
      at = 0;
      size_t lf;
      if (!ReadUntil(s, rest, "\r\n", 0, lf)) return false;
      uint64_t size = std::strtoull(rest.substr(0, lf).c_str(), nullptr, 16);
      at = lf + 2;
      if (!TakeBody(s, rest, at, size, discard, req)) return false;
      if (!Fill(s, rest, at + 2) || rest.compare(at, 2, "\r\n") != 0) return false;
      at += 2;
      if (size == 0) return true;
    }
  }
  uint64_t len = std::strtoull(req.Header("Content-Length").c_str(), nullptr, 10);
  return TakeBody(s, rest, at, len, discard, req);
}

bool WriteBody(Stream& s, const Response& resp) {
  const uint64_t size = resp.streamSize ? *resp.streamSize : resp.body.size();
  const uint64_t limit = resp.cutAfter ? std::min(*resp.cutAfter, size) : size;
  for (uint64_t off = 0; off < limit;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, limit - off));
    std::string_view piece = resp.streamSize ? std::string_view(Pattern()).substr(off % kPeriod, n)
                                             : std::string_view(resp.body).substr(off, n);
    if (resp.chunked) {
      char len[32];
      std::snprintf(len, sizeof len, "%zx\r\n", n);
      if (!s.Write(len) || !s.Write(piece) || !s.Write("\r\n")) return false;
    } else if (!s.Write(piece)) {
      return false;
    }
    off += n;
  }
  if (resp.chunked && limit == size) return s.Write("0\r\n\r\n");
  return true;
}

// Header bytes ahead of the answer's head; false when the client went away.
bool WriteFillerHeaders(Stream& s, const Response& resp) {
  const std::string line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
  const std::string interim = "HTTP/1.1 103 Early Hints\r\n" + line + "\r\n";
  const std::string& piece = resp.interimAnswers ? interim : line;
  for (uint64_t sent = 0; sent < resp.fillerHeaders;) {
    std::string batch;
    while (batch.size() < kPiece && sent + batch.size() < resp.fillerHeaders) batch += piece;
    if (!s.Write(batch)) return false;
    sent += batch.size();
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

char StreamByte(uint64_t i) { return static_cast<char>(i % kPeriod); }

std::string StreamBody(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = StreamByte(i);
  return out;
}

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

std::vector<std::string> HttpServer::Recorded(size_t n, std::chrono::milliseconds within) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, within, [&] { return recorded_.size() >= n; });
  return recorded_;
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
  std::string record;
  {
    Stream s{fd};
    if (record_) s.record = &record;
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
    if (ok && ReadRequest(s, req, discard_, headOnly_)) {
      ++requests_;
      Response resp = handler_(req);
      if (resp.neverAnswer) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return stopping_; });
      } else if (!resp.dropConnection) {
        const uint64_t size = resp.streamSize ? *resp.streamSize : resp.body.size();
        std::string head =
            "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) + "\r\n";
        if (resp.chunked) {
          head += "Transfer-Encoding: chunked\r\n";
        } else if (!resp.noLength) {
          head += "Content-Length: " + std::to_string(size) + "\r\n";
        }
        head += "Connection: close\r\n";
        for (const auto& [k, v] : resp.headers) head += k + ": " + v + "\r\n";
        bool sent;
        if (resp.fillerHeaders == 0) {
          sent = s.Write(head + "\r\n");
        } else if (resp.interimAnswers) {
          sent = WriteFillerHeaders(s, resp) && s.Write(head + "\r\n");
        } else {
          sent = s.Write(head) && WriteFillerHeaders(s, resp) && s.Write("\r\n");
        }
        if (sent) WriteBody(s, resp);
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
  if (record_) {
    recorded_.push_back(std::move(record));
    cv_.notify_all();
  }
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
               HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> DecodeForm(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    size_t eq = pair.find('=');
    out[Unescape(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace mw::testing::httpserver

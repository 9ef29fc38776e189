#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests, plain or with TLS from a
// certificate that the test makes. One request per connection; each connection has a
// thread of its own; Stop ends them all.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_http {

struct TestCert {
  std::string certPem;
  std::string keyPem;
};

// A self-signed certificate (a CA of its own) for "localhost" and 127.0.0.1.
TestCert MakeTestCert(const std::string& commonName = "localhost");

// Writes text to a new file in the temporary folder and returns its path.
std::string WriteTempFile(const std::string& text, const std::string& suffix = ".pem");

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  std::string Header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool dropConnection = false;  // close without answering
};

class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;

  explicit HttpServer(Handler handler, std::optional<TestCert> tls = std::nullopt);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://...".
  std::string Url() const;
  int RequestCount() const { return requests_; }
  void Stop();

  // For handlers that hang: waits until Stop or the time passes; true when stopped.
  bool WaitForStop(std::chrono::milliseconds limit);

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  void* ssl_ = nullptr;  // SSL_CTX*
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::set<int> live_;
  std::vector<std::thread> conns_;
};

}  // namespace testing_http

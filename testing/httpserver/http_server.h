#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests, plain or with TLS from a
// certificate that the test makes. One request per connection; each connection has a
// thread of its own; Stop ends them all. Answers may be streamed (with a declared length,
// in chunks, or ended by the close), cut off, or never given; the bytes of each request
// may be recorded as they came, whether the request was whole or not.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mw::testing::httpserver {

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
  std::string body;       // empty when the server discards bodies
  uint64_t bodySize = 0;  // the body's length, kept or not
  bool chunked = false;
  std::string Header(std::string_view name) const;
};

// Byte i of a streamed body, and the first n bytes of such a body.
char StreamByte(uint64_t i);
std::string StreamBody(size_t n);

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool dropConnection = false;  // close without answering
  // The body made while it is sent: streamSize bytes of StreamByte, in place of body.
  std::optional<uint64_t> streamSize{};
  bool chunked = false;   // the body in chunks, without a declared length
  bool noLength = false;  // neither length nor chunks: the close ends the body
  // Closes the connection after this many body bytes, whatever the head declared.
  std::optional<uint64_t> cutAfter{};
  bool neverAnswer = false;  // reads the request, then stays silent until Stop
  // Header bytes sent before the answer's own head: lines of about 1 KiB, or with
  // interimAnswers as many "103 Early Hints" answers, each a status line and a header.
  uint64_t fillerHeaders = 0;
  bool interimAnswers = false;
};

// An answer far longer than any bound of the client (and still short of the machine's
// memory), streamed with a declared length or in chunks.
inline Response Endless(bool chunked, uint64_t size = uint64_t{80} << 20) {
  Response r;
  r.streamSize = size;
  r.chunked = chunked;
  return r;
}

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

  // Request bodies are counted, not kept (big uploads).
  void DiscardBodies(bool on) { discard_ = on; }
  // The handler is called once the head is read; the body is left unread (a server that
  // answers or closes early).
  void AnswerAfterHead(bool on) { headOnly_ = on; }
  // Keeps the bytes each connection received, from the first to its end.
  void RecordRequests(bool on) { record_ = on; }
  // The recordings of the connections that have ended, once there are at least n of them
  // (within the time; fewer when it passes).
  std::vector<std::string> Recorded(size_t n,
                                    std::chrono::milliseconds within = std::chrono::seconds(5));

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  void* ssl_ = nullptr;  // SSL_CTX*
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> discard_{false};
  std::atomic<bool> record_{false};
  std::atomic<bool> headOnly_{false};
  std::vector<std::string> recorded_;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::set<int> live_;
  std::vector<std::thread> conns_;
};

// Decodes a form or query text as the fake servers read it: "+" as a blank, %XX as its byte
// (either case), a pair without "=" as an empty value.
std::map<std::string, std::string> DecodeForm(std::string_view text);

}  // namespace mw::testing::httpserver

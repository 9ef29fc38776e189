#include "mwservice/client/websocket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <openssl/rand.h>

#include "mwservice/common/base64.h"
#include "mwservice/common/log.h"
#include "mwservice/ws/rfc6455.h"
#include "platform/clock.h"

namespace mw::client {
namespace {

using Clock = std::chrono::steady_clock;

struct WsUrl {
  std::string host;
  uint16_t port = 80;
  std::string path;
};

Result<WsUrl> ParseUrl(const std::string& url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return Fail("unsupported url: " + url);
  std::string rest = url.substr(kScheme.size());
  size_t slash = rest.find('/');
  WsUrl u;
  u.path = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string hostPort = rest.substr(0, slash);
  size_t colon = hostPort.rfind(':');
  u.host = hostPort.substr(0, colon);
  if (colon != std::string::npos) {
    std::string_view p(hostPort.data() + colon + 1, hostPort.size() - colon - 1);
    unsigned v = 0;
    auto r = std::from_chars(p.data(), p.data() + p.size(), v);
    if (r.ec != std::errc() || r.ptr != p.data() + p.size() || v == 0 || v > 65535) {
      return Fail("bad port in url: " + url);
    }
    u.port = static_cast<uint16_t>(v);
  }
  return u;
}

int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

Status WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, MillisLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("poll: ") + std::strerror(errno));
    if (n == 0) return Fail("i/o timeout");
    return {};
  }
}

Result<int> Dial(const WsUrl& u, Clock::time_point deadline) {
  std::string where = "dial tcp " + u.host + ":" + std::to_string(u.port) + ": ";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(u.port);
  std::string host = u.host == "localhost" ? "127.0.0.1" : u.host;
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return Fail(where + "bad address");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(where + std::strerror(errno));
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int err = rc == 0 ? 0 : errno;
  if (err == EINPROGRESS) {
    auto w = WaitFor(fd, POLLOUT, deadline);
    if (!w) {
      ::close(fd);
      return Fail(where + w.error().message);
    }
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  }
  if (err != 0) {
    ::close(fd);
    return Fail(where + "connect: " + std::strerror(err));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Status SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return Fail(std::string("write: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The upgrade request and its answer; returns the bytes read behind the answer.
Result<std::string> Handshake(int fd, const WsUrl& u, Clock::time_point deadline) {
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  std::string key = common::Base64Encode(std::string_view(reinterpret_cast<char*>(nonce), 16));
  std::string req = "GET " + u.path + " HTTP/1.1\r\nHost: " + u.host + ":" +
                    std::to_string(u.port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                    "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  MW_TRY(SendAll(fd, req));
  std::string in;
  size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > 16 * 1024) return Fail("bad handshake");
    MW_TRY(WaitFor(fd, POLLIN, deadline));
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Fail("bad handshake");
    in.append(buf, static_cast<size_t>(n));
  }
  std::string head = in.substr(0, end);
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) return Fail("bad handshake");
  if (head.find(ws::AcceptKey(key)) == std::string::npos) return Fail("bad handshake");
  return in.substr(end + 4);
}

uint32_t MaskKey() {
  uint32_t k = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&k), sizeof k);
  return k;
}

}  // namespace

WebSocketClient::WebSocketClient(std::string url, bool debug, std::chrono::milliseconds dialTimeout)
    : url_(std::move(url)), debug_(debug), dialTimeout_(dialTimeout) {}

WebSocketClient::~WebSocketClient() { Close(); }

Status WebSocketClient::Connect() {
  std::unique_lock lk(lock_);
  auto fail = [&](const Error& e) -> Status {
    common::LogInfo("WebSocketClient", "[ERROR]",
                    "WebSocket client connected faild(url=" + url_ + ", err=" + e.message + ")");
    return Fail(e);
  };
  auto u = ParseUrl(url_);
  if (!u) return fail(u.error());
  auto deadline = Clock::now() + dialTimeout_;
  auto fd = Dial(*u, deadline);
  if (!fd) return fail(fd.error());
  auto rest = Handshake(*fd, *u, deadline);
  if (!rest) {
    ::close(*fd);
    return fail(rest.error());
  }
  // Reads block from here on; Close wakes them with a shutdown.
  ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = *fd;
  pending_ = std::move(*rest);
  if (debug_) common::LogInfo("WebSocketClient", "WebSocket client connected ok(url=" + url_ + ")");
  return {};
}

Status WebSocketClient::Write(std::string_view bytes) {
  std::lock_guard w(writeMu_);
  int fd;
  {
    std::shared_lock lk(lock_);
    fd = closed_ ? -1 : fd_;
  }
  if (fd < 0) {
    common::LogInfo("WebSocketClient", "[ERROR]", "client conn is nil(url=" + url_ + ")");
    return Fail("websocket连接已断开");
  }
  if (debug_) common::LogDebug("WebSocketClient", "Write Message: ", log::Mask(bytes));
  return SendAll(fd, ws::ClientFrame(ws::Opcode::Text, bytes, true, MaskKey()));
}

void WebSocketClient::SendControl(uint8_t opcode, std::string_view payload) {
  std::lock_guard w(writeMu_);
  std::shared_lock lk(lock_);
  if (fd_ < 0 || closed_) return;
  SendAll(fd_, ws::ClientFrame(static_cast<ws::Opcode>(opcode), payload, true, MaskKey()));
}

void WebSocketClient::OnMessage(std::function<void(std::string)> handler) {
  std::unique_lock lk(lock_);
  readMessageHandler_ = std::move(handler);
  if (!readMessageLoopRunning_ && fd_ >= 0 && !closed_) {
    readMessageLoopRunning_ = true;
    loop_ = std::thread([this] { MessageReadLoop(); });
  }
}

void WebSocketClient::OnEnd(std::function<void()> handler) {
  std::unique_lock lk(lock_);
  endHandler_ = std::move(handler);
}

void WebSocketClient::MessageReadLoop() {
  ws::FrameParser parser(ws::kDefaultMaxMessageSize, false);
  std::vector<ws::WsEvent> events;
  std::string first;
  int fd;
  {
    std::shared_lock lk(lock_);
    first.swap(pending_);
    fd = fd_;
  }
  parser.Feed(first.data(), first.size(), events);
  bool stop = false;
  while (!stop) {
    for (auto& ev : events) {
      if (ev.kind == ws::WsEvent::Message) {
        if (debug_) common::LogDebug("WebSocketClient", "Read Message: ", log::Mask(ev.payload));
        std::function<void(std::string)> h;
        {
          std::shared_lock lk(lock_);
          h = readMessageHandler_;
        }
        if (h) h(std::move(ev.payload));
      } else if (ev.kind == ws::WsEvent::Ping) {
        SendControl(static_cast<uint8_t>(ws::Opcode::Pong), ev.payload);
      } else if (ev.kind == ws::WsEvent::Close || ev.kind == ws::WsEvent::Fail) {
        stop = true;
      }
    }
    events.clear();
    if (stop) break;
    char buf[16 * 1024];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (debug_) {
        common::LogDebug("WebSocketClient", "message read loop is closing.(read error=",
                         n == 0 ? std::string("EOF") : std::string(std::strerror(errno)), ")");
      }
      break;
    }
    parser.Feed(buf, static_cast<size_t>(n), events);
  }
  std::function<void()> end;
  {
    std::unique_lock lk(lock_);
    readMessageLoopRunning_ = false;
    end = endHandler_;
  }
  if (debug_) common::LogDebug("WebSocketClient", "message read loop closed");
  if (end) end();
}

Status WebSocketClient::Close() {
  std::thread loop;
  int fd;
  {
    std::unique_lock lk(lock_);
    closed_ = true;
    fd = fd_;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    loop.swap(loop_);
  }
  if (loop.joinable()) loop.join();
  {
    std::lock_guard w(writeMu_);
    std::unique_lock lk(lock_);
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
      return {};
    }
  }
  if (fd < 0 && debug_)
    common::LogInfo("WebSocketClient", "websocket client closed(url=" + url_ + ")");
  return {};
}

Result<std::unique_ptr<WebSocketClientHelper>> WebSocketClientHelper::New(
    const std::string& url, bool debug, std::chrono::milliseconds replyTimeout) {
  std::unique_ptr<WebSocketClientHelper> h(new WebSocketClientHelper(url, debug, replyTimeout));
  MW_TRY(h->Init());
  return h;
}

WebSocketClientHelper::~WebSocketClientHelper() { Close(); }

Status WebSocketClientHelper::Init() {
  client_ = std::make_unique<WebSocketClient>(url_, debug_, replyTimeout_);
  MW_TRY(client_->Connect());
  {
    std::lock_guard lk(mu_);
    replies_.clear();
    ended_ = false;
    closed_ = false;
  }
  client_->OnEnd([this] {
    std::lock_guard lk(mu_);
    ended_ = true;
    cv_.notify_all();
  });
  client_->OnMessage([this](std::string m) { OnFrame(std::move(m)); });
  return Welcome();
}

void WebSocketClientHelper::OnFrame(std::string frame) {
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    size_t bar = frame.find('|', pos);
    fields.push_back(frame.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  if (fields.size() < 2) return;
  // Event frames: nothing here subscribes to them.
  if (fields[0] == "2") return;
  std::lock_guard lk(mu_);
  if (closed_) return;
  replies_.push_back({fields[1], fields.size() > 2 ? fields[2] : std::string()});
  cv_.notify_all();
}

Result<ResponseMessage> WebSocketClientHelper::NextReply() {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, replyTimeout_, [&] { return !replies_.empty() || ended_ || closed_; })) {
    return Fail("等待应答超时");
  }
  if (replies_.empty()) return Fail("websocket连接已断开");
  ResponseMessage m = std::move(replies_.front());
  replies_.pop_front();
  return m;
}

Status WebSocketClientHelper::Welcome() {
  WelcomeMessage w{
      "welcome",
      std::chrono::duration_cast<std::chrono::seconds>(platform::Now().time_since_epoch()).count()};
  MW_TRY_ASSIGN(auto&& text, json::Marshal(w));
  MW_TRY(client_->Write("0|" + text));
  MW_TRY_ASSIGN(auto&& r, NextReply());
  if (r.Name.rfind("Welcome", 0) != 0) return Fail("消息错误");
  return {};
}

Result<std::string> WebSocketClientHelper::SendText(const std::string& method,
                                                    const std::optional<std::string>& req) {
  std::string frame = "1|" + method;
  if (req) frame += "|" + *req;
  if (auto st = client_->Write(frame); !st) {
    common::LogInfo("WebSocketClientHelper", "send data error: " + st.error().message);
    if (auto rc = ReConnect(); !rc) {
      common::LogInfo("WebSocketClientHelper", "[ERROR]", "reconnect error: " + rc.error().message);
      return Fail(rc.error());
    }
    common::LogInfo("WebSocketClientHelper", "reconnect ok");
    MW_TRY(client_->Write(frame));
  }
  MW_TRY_ASSIGN(auto&& r, NextReply());
  if (r.Name != method) return Fail("消息错误");
  return r.Response;
}

Status WebSocketClientHelper::ReConnect() {
  Close();
  return Init();
}

Status WebSocketClientHelper::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    replies_.clear();
    cv_.notify_all();
  }
  if (client_) return client_->Close();
  return {};
}

}  // namespace mw::client

#include "mwservice/pmr3/connect/channal/adb/channal_adb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "mwservice/common/cancel_signal.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/pause.h"

namespace mw::pmr3::connect::channal::adb {
namespace {

constexpr const char* kWhere = "ChannalAdb";
constexpr const char* kCloseFail = "ChannalAdb Close Fail:";
constexpr const char* kStopped = "终端连接已停止";
constexpr size_t kContentPiece = 16384;
constexpr size_t kFilePiece = 65536;
constexpr int kReadBuffer = 65536;

std::string SysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Error Logged(const char* where, Error e) {
  config::LogError(where, e);
  return e;
}

void LogWrite(const std::string& content) {
  if (!config::DebugEnabled()) return;
  config::LogDebug(kWhere, "writeMessage: " + channal::MaskForLog(content) +
                               ", jsonLen=" + std::to_string(content.size()));
}

}  // namespace

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<TcpConnection>> TcpConnection::Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SysError("socket"));
  auto conn = std::make_shared<TcpConnection>(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    return Fail("dial tcp 127.0.0.1:" + std::to_string(port) +
                ": connect: " + std::strerror(errno));
  }
  return conn;
}

Result<size_t> TcpConnection::Read(std::span<uint8_t> buf) {
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(channal::kErrIdle);
    if (errno != EINTR) return Fail(SysError("read tcp"));
  }
}

Status TcpConnection::Write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(channal::kErrIdle);
      return Fail(SysError("write tcp"));
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Status TcpConnection::SetReadBuffer(int bytes) {
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) < 0) {
    return Fail(SysError("setsockopt"));
  }
  return {};
}

Status TcpConnection::SetIdleLimit(std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) {
    return Fail(SysError("setsockopt"));
  }
  return {};
}

void TcpConnection::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

Result<std::shared_ptr<TcpConnection>> ChannalAdb::Connect(const channal::ChannalParam* param) {
  std::lock_guard lock(lock_);
  int32_t attempts = param ? param->MaxOpenRetryTime : MaxOpenRetryTime;
  if (!param && attempts == 0) attempts = 10;
  const bool forever = attempts == -1;
  if (!forever && attempts < 1) attempts = 1;
  const bool noRestart = param ? param->DisableReStartAdb : DisableReStartAdb;

  if (AdbBeforeConnection) {
    if (auto st = AdbBeforeConnection(); !st) {
      return Fail(
          Logged(kWhere, Error::Text("adbBeforeConnection callback fail: " + st.error().What())));
    }
  }
  Result<std::shared_ptr<TcpConnection>> conn;
  for (int32_t tried = 0;; ++tried) {
    conn = TcpConnection::Dial(LocalPort);
    if (conn) break;
    config::LogError(kWhere, Error::Text("open fail, retry time: " + std::to_string(tried) +
                                         ", err: " + conn.error().What()));
    if (!forever && tried + 1 >= attempts) break;
    if (!channal::PauseUnlessStopped(RetryPause)) return Fail(kStopped);
  }
  if (!conn) {
    if (noRestart || !AdbReStartCallBack) return Fail(std::move(conn).error());
    MW_TRY(AdbReStartCallBack());
    if (!channal::PauseUnlessStopped(RestartPause)) return Fail(kStopped);
    conn = TcpConnection::Dial(LocalPort);
    if (!conn) return Fail(Logged(kWhere, Error::Text("open fail: " + conn.error().What())));
  }
  if (auto st = (*conn)->SetReadBuffer(kReadBuffer)) {
    config::LogDebug(kWhere, "SetReadBuffer to " + std::to_string(kReadBuffer) + " Success");
  } else {
    config::LogDebug(
        kWhere, "SetReadBuffer to " + std::to_string(kReadBuffer) + " Fail: " + st.error().What());
  }
  if (AdbConnectionOpen) {
    if (auto st = AdbConnectionOpen(**conn); !st) {
      // The caller's end of the exchange, or the next Close, closes it.
      return Fail(
          Logged(kWhere, Error::Text("adbConnectionOpen callback fail: " + st.error().What())));
    }
  }
  config::LogDebug(kWhere, "Open Success");
  return conn;
}

Status ChannalAdb::Open(const channal::ChannalParam* param) {
  MW_TRY_ASSIGN(auto conn, Connect(param));
  std::shared_ptr<TcpConnection> old;
  {
    std::lock_guard lock(lock_);
    old = std::exchange(connection_, std::move(conn));
  }
  // A reader still blocked on the connection it replaces wakes up.
  if (old) old->Shutdown();
  return {};
}

Status ChannalAdb::Close() {
  std::shared_ptr<TcpConnection> conn;
  {
    std::lock_guard lock(lock_);
    conn = std::move(connection_);
  }
  if (!conn) return {};
  conn->Shutdown();
  config::LogDebug(kWhere, "Close Success");
  return {};
}

std::shared_ptr<TcpConnection> ChannalAdb::Stored() {
  std::lock_guard lock(lock_);
  return connection_;
}

Status ChannalAdb::WriteMessage(channal::RequestMessage& req) {
  // The content is asked for before the connection, as on an exchange.
  MW_TRY_ASSIGN(auto content, req.GetContent());
  LogWrite(content);
  auto conn = Stored();
  if (!conn) return Fail(kErrNoConnection);
  return WriteOn(*conn, req, content);
}

Status ChannalAdb::ReadMessage(channal::ResponseMessage& resp) {
  auto conn = Stored();
  if (!conn) return Fail(kErrNoConnection);
  return ReadOn(*conn, resp);
}

Status ChannalAdb::SendWithParam(channal::RequestMessage& req, channal::ResponseMessage* resp,
                                 const channal::ChannalParam* param) {
  MW_TRY_ASSIGN(auto conn, Connect(param));
  // A terminal that never answers must not hold the call past its page, nor for ever.
  const auto page = common::CurrentCancel();
  common::CancelHook pageEnd(page, [conn] { conn->Shutdown(); });
  Status st;
  if (IdleLimit.count() > 0) st = conn->SetIdleLimit(IdleLimit);
  if (st) st = WriteContent(*conn, req);
  if (st && resp) st = ReadOn(*conn, *resp);
  conn->Shutdown();
  if (!st && page && page->Cancelled()) return Fail(common::kCancelled);
  return st;
}

namespace {

// The stream's connection is its own: a newer stream of the channel never reaches its users.
class AdbStream : public channal::Stream {
 public:
  explicit AdbStream(std::shared_ptr<TcpConnection> conn) : conn_(std::move(conn)) {}
  ~AdbStream() override { conn_->Shutdown(); }
  Status WriteMessage(channal::RequestMessage& req) override {
    MW_TRY_ASSIGN(auto content, req.GetContent());
    LogWrite(content);
    std::lock_guard lock(writeMu_);
    return ChannalAdb::WriteOn(*conn_, req, content);
  }
  Status ReadMessage(channal::ResponseMessage& resp) override {
    return ChannalAdb::ReadOn(*conn_, resp);
  }
  void Close() override {
    conn_->Shutdown();
    config::LogDebug(kWhere, "Close Success");
  }

 private:
  const std::shared_ptr<TcpConnection> conn_;
  std::mutex writeMu_;
};

}  // namespace

Result<std::shared_ptr<channal::Stream>> ChannalAdb::OpenStream(
    const channal::ChannalParam* param) {
  MW_TRY_ASSIGN(auto conn, Connect(param));
  return std::shared_ptr<channal::Stream>(std::make_shared<AdbStream>(std::move(conn)));
}

Status ChannalAdb::WriteContent(TcpConnection& conn, channal::RequestMessage& req) {
  MW_TRY_ASSIGN(auto content, req.GetContent());
  LogWrite(content);
  return WriteOn(conn, req, content);
}

Status ChannalAdb::WriteOn(TcpConnection& conn, channal::RequestMessage& req,
                           const std::string& content) {
  std::string head = channal::FrameHeader(content.size());
  head += content;
  MW_TRY(conn.Write(crypto::AsBytes(head)));
  MW_TRY_ASSIGN(auto sources, req.GetAttachFiles());
  std::vector<uint8_t> buf(kFilePiece);
  for (size_t i = 0; i < sources.size(); ++i) {
    uint64_t count = 0;
    Status st;
    while (st) {
      auto n = sources[i] ? sources[i]->Read(buf) : Result<size_t>(0);
      if (!n) {
        st = Fail(std::move(n).error());
        break;
      }
      if (*n == 0) break;
      st = conn.Write(std::span<const uint8_t>(buf.data(), *n));
      if (st) count += *n;
    }
    std::string line =
        "Send File index=" + std::to_string(i) + ", writeDataCount=" + std::to_string(count);
    if (!st) {
      config::LogDebug(kWhere, line + ", error=" + st.error().What());
      return st;
    }
    config::LogDebug(kWhere, line);
  }
  return {};
}

Status ChannalAdb::ReadOn(TcpConnection& conn, channal::ResponseMessage& resp) {
  // The header: up to 8 bytes, however the reads come; only an end before 8 is short.
  std::array<uint8_t, 8> head{};
  size_t got = 0;
  while (got < head.size()) {
    auto n = conn.Read(std::span<uint8_t>(head).subspan(got));
    if (!n) return Fail(Logged("ChannalAdb ReadMessage read head", std::move(n).error()));
    if (*n == 0) break;
    got += *n;
  }
  // Nothing at all: the terminal closed without a reply, which the connect handler words
  // for the person; part of a header is a broken reply.
  if (got == 0) return Fail(Logged("ChannalAdb ReadMessage read head", Error::Text("EOF")));
  if (got < head.size()) {
    return Fail(Logged("ChannalAdb ReadMessage head length is not 8", Error::Text(kErrHeader)));
  }
  auto length = channal::ParseFrameHeader(head);
  if (length) {
    if (auto st = channal::CheckContentLength(*length); !st) length = Fail(st.error());
  }
  if (!length) {
    return Fail(Logged("ChannalAdb ReadMessage parse content header", std::move(length).error()));
  }

  std::string content(*length, '\0');
  for (size_t done = 0; done < content.size();) {
    size_t want = std::min(kContentPiece, content.size() - done);
    auto n = conn.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(content.data()) + done, want));
    if (n && *n == 0) n = Fail(kErrConnectionGone);
    if (!n) return Fail(Logged("ChannalAdb ReadMessage reader content", std::move(n).error()));
    done += *n;
    if (config::DebugEnabled()) {
      config::LogDebug(kWhere, "read content contentLen=" + std::to_string(content.size()) +
                                   ", currentBlock=" + std::to_string(*n) +
                                   ", left=" + std::to_string(content.size() - done));
    }
  }
  if (config::DebugEnabled())
    config::LogDebug(kWhere, "ReadMessage content=" + channal::MaskForLog(content));
  if (auto st = resp.SetContent(content); !st) {
    return Fail(Logged("ChannalAdb ReadMessage set content", st.error()));
  }
  auto files = resp.GetAttachFiles();
  if (files) {
    if (auto st = channal::CheckAttachSinks(*files); !st) files = Fail(st.error());
  }
  if (!files) return Fail(Logged("ChannalAdb ReadMessage GetAttachFiles", files.error()));

  std::vector<uint8_t> buf(kFilePiece);
  for (size_t i = 0; i < files->sizes.size(); ++i) {
    crypto::Digester md5(crypto::Hash::MD5);
    auto& sink = files->sinks[i];
    const auto size = static_cast<uint64_t>(files->sizes[i]);
    for (uint64_t done = 0; done < size;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kFilePiece, size - done));
      auto n = conn.Read(std::span<uint8_t>(buf.data(), want));
      if (n && *n == 0) n = Fail(kErrConnectionGone);
      Status st;
      if (n) {
        std::span<const uint8_t> piece(buf.data(), *n);
        md5.Update(piece);
        if (sink) st = sink->Write(piece);
      } else {
        st = Fail(std::move(n).error());
      }
      if (!st) return Fail(Logged("ChannalAdb ReadMessage readFile", st.error()));
      done += *n;
      if (config::DebugEnabled()) {
        config::LogDebug(kWhere, "read File fileLen=" + std::to_string(size) + ", currentBlock=" +
                                     std::to_string(*n) + ", left=" + std::to_string(size - done));
      }
    }
    std::string hex = channal::HexLower(md5.Digest());
    if (!resp.CompleteFile(static_cast<int32_t>(i), hex)) {
      return Fail(Logged("ChannalAdb ReadMessage CompleteFile", Error::Text(channal::kErrMd5)));
    }
    if (config::DebugEnabled()) {
      config::LogDebug(kWhere, "ReadMessage readFile index=" + std::to_string(i) +
                                   ",size=" + std::to_string(size) + ",md5=" + hex);
    }
  }
  return {};
}

}  // namespace mw::pmr3::connect::channal::adb

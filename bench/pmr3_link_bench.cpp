// A 256 MiB reply file over the terminal's adb channel (the frame read, the file streamed in
// 64 KiB pieces into a sink and its MD5 checked) against the floor: a bare loopback TCP read
// of the same reply with MD5 over its bytes. One sender serves both, so the ratio is what the
// channel adds to moving and hashing the bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figure_reporter.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/pmr3/connect/channal/adb/channal_adb.h"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;
constexpr size_t kPiece = 65536;

std::string MakeFile() {
  std::string s(kFileSize, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

const std::string& File() {
  static const std::string f = MakeFile();
  return f;
}

const std::string& Md5Hex() {
  static const std::string m = mw::pmr3::connect::channal::HexLower(
      mw::crypto::Digest(mw::crypto::Hash::MD5, mw::crypto::AsBytes(File())));
  return m;
}

std::string Header(size_t n) { return mw::pmr3::connect::channal::FrameHeader(n); }

// Reads one request frame without files from every connection and answers the reply frame.
class Sender {
 public:
  Sender() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    port_ = ntohs(a.sin_port);
    json_ =
        R"({"OpCode":9,"Length":)" + std::to_string(kFileSize) + R"(,"MD5":")" + Md5Hex() + "\"}";
    thread_ = std::thread([this] { Serve(); });
  }
  ~Sender() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  const std::string& Json() const { return json_; }

 private:
  void Serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char head[8];
      if (::recv(c, head, 8, MSG_WAITALL) == 8) {
        uint32_t n;
        std::memcpy(&n, head + 4, 4);
        std::string body(n, '\0');
        if (n == 0 || ::recv(c, body.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n)) {
          std::string reply = Header(json_.size()) + json_;
          ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
          for (size_t off = 0; off < kFileSize;) {
            ssize_t w = ::send(c, File().data() + off, kFileSize - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<size_t>(w);
          }
        }
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::string json_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Sender& TheSender() {
  static Sender s;
  return s;
}

class Request : public mw::pmr3::connect::channal::RequestMessage {
 public:
  mw::Result<std::vector<std::shared_ptr<mw::pmr3::connect::channal::Source>>> GetAttachFiles()
      override {
    return std::vector<std::shared_ptr<mw::pmr3::connect::channal::Source>>{};
  }
  mw::Result<std::string> GetContent() override { return std::string(R"({"OpCode":9})"); }
};

class Response : public mw::pmr3::connect::channal::ResponseMessage {
 public:
  bool CompleteFile(int32_t, const std::string& md5) override { return md5 == Md5Hex(); }
  mw::Result<mw::pmr3::connect::channal::AttachSinks> GetAttachFiles() override {
    return mw::pmr3::connect::channal::AttachSinks{
        {static_cast<int64_t>(kFileSize)},
        {std::make_shared<mw::pmr3::connect::channal::DiscardSink>()}};
  }
  mw::Status SetContent(std::string_view) override { return {}; }
};

void BM_AdbChannelReplyFile(benchmark::State& state) {
  mw::pmr3::connect::channal::adb::ChannalAdb ch;
  ch.LocalPort = TheSender().Port();
  ch.Url = "127.0.0.1:" + std::to_string(ch.LocalPort);
  for (auto _ : state) {
    Request req;
    Response resp;
    if (auto st = ch.Send(req, &resp); !st) {
      state.SkipWithError(st.error().What().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_BareTcpReadWithMd5(benchmark::State& state) {
  std::vector<uint8_t> buf(kPiece);
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(TheSender().Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      state.SkipWithError("connect");
      return;
    }
    int rcv = 65536;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    std::string req = Header(12) + R"({"OpCode":9})";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string head(8 + TheSender().Json().size(), '\0');
    ::recv(fd, head.data(), head.size(), MSG_WAITALL);
    mw::crypto::Digester md5(mw::crypto::Hash::MD5);
    size_t got = 0;
    while (got < kFileSize) {
      ssize_t n = ::recv(fd, buf.data(), std::min(kPiece, kFileSize - got), 0);
      if (n <= 0) break;
      md5.Update(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != kFileSize || mw::pmr3::connect::channal::HexLower(md5.Digest()) != Md5Hex()) {
      state.SkipWithError("short or wrong reply");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_AdbChannelReplyFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareTcpReadWithMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  (void)File();
  (void)Md5Hex();
  (void)TheSender();
  return mw::bench::RunAndPrint(argc, argv, [](const mw::bench::FigureReporter& f) {
    double channel = f.Seconds("BM_AdbChannelReplyFile");
    double floor = f.Seconds("BM_BareTcpReadWithMd5");
    if (channel > 0 && floor > 0) {
      std::cout << "adb channel, 256 MiB reply file: " << channel * 1e3 << " ms against "
                << floor * 1e3 << " ms for a bare TCP read with MD5; ratio " << channel / floor
                << " (time, lower is better)\n";
    }
  });
}

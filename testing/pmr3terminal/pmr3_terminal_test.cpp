// The stand-in terminal and the fake adb are as strict as the device: these tests drive them
// from outside, over the same sockets and with the same program the service uses.
#include "testing/pmr3terminal/pmr3_terminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/support/eventually.h"
#include "testing/support/temp_dirs.h"

namespace mw::testing::pmr3terminal {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kNoDevice[] = "adb: error: no devices/emulators found\n";

struct Ran {
  int code = -1;
  std::string out, err;
};

std::string Le32Bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

void SetTimeout(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A port nobody listens on now: bound to port 0, then let go.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A connected socket, or -1 with errno from connect.
int ConnectTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  SetTimeout(fd);
  return fd;
}

int ConnectHid(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  SetTimeout(fd);
  return fd;
}

void SendAll(int fd, const std::string& s) {
  ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// Up to n bytes, fewer when the stream ends (or stalls for 5 s).
std::string ReadN(int fd, size_t n) {
  std::string s(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, s.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  s.resize(got);
  return s;
}

// A reply frame whose file sizes the caller knows.
std::string ReadFrame(int fd, const std::vector<size_t>& files = {}) {
  std::string f = ReadN(fd, 8);
  if (f.size() < 8) return f;
  uint32_t n = 0;
  for (int i = 7; i >= 4; --i) n = n << 8 | static_cast<unsigned char>(f[i]);
  f += ReadN(fd, n);
  for (size_t s : files) f += ReadN(fd, s);
  return f;
}

// The peer closed: an orderly end, or a reset when it closed with our bytes unread.
bool AtEnd(int fd) {
  char c;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string Block(const std::string& bytes, char fill = '\0') {
  std::string b = bytes;
  b.resize(kHidBlock, fill);
  return b;
}

std::string Ack(bool taken) { return Block(std::string(1, taken ? '\1' : '\0')); }

// The next HID packet; empty when none comes within the limit.
std::string Packet(int fd, int limitMs = 5000) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, limitMs) <= 0) return {};
  std::string b(2 * kHidBlock, '\0');
  const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
  b.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return b;
}

// Sends a frame in zero-filled blocks and returns byte 0 of each acknowledgement.
std::vector<int> SendBlocks(int fd, const std::string& frame) {
  std::vector<int> acks;
  for (size_t at = 0; at < frame.size(); at += kHidBlock) {
    if (::send(fd, Block(frame.substr(at, kHidBlock)).data(), kHidBlock, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kHidBlock))
      break;
    const std::string a = Packet(fd);
    EXPECT_EQ(a.size(), kHidBlock);
    if (a.size() != kHidBlock) break;
    EXPECT_EQ(a.substr(1), std::string(kHidBlock - 1, '\0'));
    acks.push_back(a[0]);
    if (a[0] != 1) break;
  }
  return acks;
}

// Receives a frame of known length block by block, acknowledging each; the blocks as they came.
std::string ReceiveBlocks(int fd, size_t frameSize) {
  std::string got;
  while (got.size() < frameSize) {
    const std::string b = Packet(fd);
    EXPECT_EQ(b.size(), kHidBlock);
    if (b.size() != kHidBlock) break;
    got += b;
    ::send(fd, Ack(true).data(), kHidBlock, MSG_NOSIGNAL);
  }
  return got;
}

class Pmr3TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = support::MakeTempDir(::testing::TempDir(), "pmr3terminal");
    ASSERT_FALSE(dir_.empty());
    term_ = std::make_unique<Terminal>(dir_);
    socket_ = term_->AdbSocket();
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }
  int Keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  Ran Adb(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    platform::ProcessSpec run;
    run.program = MW_FAKE_ADB;
    run.argv = {"adb"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    if (env.empty()) env = {"FAKEADB_TERMINAL=" + socket_};
    env.push_back("FAKEADB_LOG=" + dir_ + "/adb.log");
    run.env = env;
    run.closeStdin = true;
    auto ran = std::make_shared<Ran>();
    auto mu = std::make_shared<std::mutex>();
    run.stdoutSink.onData = [ran, mu](std::string_view s) {
      std::lock_guard lk(*mu);
      ran->out.append(s);
      return true;
    };
    run.stderrSink.onData = [ran, mu](std::string_view s) {
      std::lock_guard lk(*mu);
      ran->err.append(s);
      return true;
    };
    auto p = platform::Process::Start(run);
    if (!p) {
      ADD_FAILURE() << p.error();
      return {};
    }
    (void)(*p)->Wait(10s);
    std::lock_guard lk(*mu);
    Ran out = *ran;
    out.code = (*p)->ExitCode().value_or(-1);
    return out;
  }

  int Forward(int terminalPort) {
    const int local = FreePort();
    const Ran r =
        Adb({"forward", "tcp:" + std::to_string(local), "tcp:" + std::to_string(terminalPort)});
    EXPECT_EQ(r.code, 0) << r.err;
    return local;
  }

  std::string dir_, socket_;
  std::unique_ptr<Terminal> term_;
  std::vector<int> fds_;
};

TEST(Pmr3Md5, HexAndBase64OfTheDigest) {
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5B64("abc"), "kAFQmDzST7DWlj99KOF/cg==");
  EXPECT_EQ(Md5B64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST_F(Pmr3TerminalTest, ForwardedPortReadsFramesByTheirFileSizes) {
  const std::string reply = "PDF-REPLY";
  term_->SetScript([&](const Request& r) {
    if (r.opCode < 0) return Reply::Nothing();
    if (r.opCode != 1) return Reply::Json({{"OpCode", r.opCode}, {"ErrorCode", 0}});
    return Reply::Json({{"OpCode", 1}, {"ErrorCode", 0}, {"md5", Md5Hex(reply)}}, {reply});
  });
  const int local = Forward(5555);
  const int fd = Keep(ConnectTcp(local));
  ASSERT_GE(fd, 0);
  // In one write: only the sizes in the JSON tell where each frame ends.
  const std::string f1 = Frame(R"({"OpCode":1,"Length":5})", {"hello"});
  const std::string f2 =
      Frame(R"({"OpCode":30,"FileList":[{"pdfLength":3},{"pdfLength":0},{"pdfLength":2}]})",
            {"abc", "", "de"});
  const std::string f3 = Frame("7", {"1234567"});  // a screen-share frame: no reply
  const std::string f4 = Frame(R"({"OpCode":32,"size":4})", {"$$$$"});
  SendAll(fd, f1 + f2 + f3 + f4);

  EXPECT_EQ(ReadFrame(fd, {reply.size()}),
            Frame(json{{"OpCode", 1}, {"ErrorCode", 0}, {"md5", Md5Hex(reply)}}.dump(), {reply}));
  EXPECT_EQ(ReadFrame(fd), Frame(R"({"ErrorCode":0,"OpCode":30})"));
  EXPECT_EQ(ReadFrame(fd), Frame(R"({"ErrorCode":0,"OpCode":32})"));

  ASSERT_TRUE(term_->WaitForRequests(4));
  const auto reqs = term_->Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].transport, "adb");
  EXPECT_EQ(reqs[0].port, 5555);
  EXPECT_EQ(reqs[0].opCode, 1);
  EXPECT_EQ(reqs[0].raw, f1);
  EXPECT_EQ(reqs[1].files, (std::vector<std::string>{"abc", "", "de"}));
  EXPECT_EQ(reqs[1].json["FileList"].size(), 3u);
  EXPECT_EQ(reqs[2].opCode, -1);
  EXPECT_EQ(reqs[2].files, std::vector<std::string>{"1234567"});
  EXPECT_EQ(reqs[3].raw, f4);
  EXPECT_EQ(term_->Connections(5555), 1);
  EXPECT_EQ(term_->Connections(), 1);
  EXPECT_TRUE(term_->Errors().empty());
}

TEST_F(Pmr3TerminalTest, FileSizesCanBeReplaced) {
  term_->SetFileSizes([](const json& j) {
    return j.value("OpCode", 0) == 99 ? std::vector<size_t>{2, 1} : DefaultFileSizes(j);
  });
  const int fd = Keep(ConnectTcp(Forward(5555)));
  SendAll(fd, Frame(R"({"OpCode":99})", {"ab", "c"}));
  EXPECT_EQ(ReadFrame(fd), Frame(R"({"ErrorCode":0,"OpCode":99})"));
  ASSERT_EQ(term_->Requests().size(), 1u);
  EXPECT_EQ(term_->Requests()[0].files, (std::vector<std::string>{"ab", "c"}));
}

TEST_F(Pmr3TerminalTest, AdbCommandsAnswerAsTheDeviceDoes) {
  const std::string l1 = std::to_string(FreePort()), l2 = std::to_string(FreePort());
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  Keep(taken);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string busy = std::to_string(ntohs(a.sin_port));

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;  // the start of standard error; empty: nothing there
  };
  const Case cases[] = {
      {{"forward", "tcp:" + l1, "tcp:5555"}, 0, "", ""},
      {{"forward", "tcp:" + l2, "tcp:6666"}, 0, "", ""},
      {{"forward", "tcp:" + l1, "tcp:7777"}, 0, "", ""},  // replaces, keeps its place
      {{"forward", "tcp:" + busy, "tcp:1"}, 1, "", "adb: error: cannot bind"},
      {{"forward", "tcp:x", "tcp:1"}, 1, "", "adb: error:"},
      {{"forward", "tcp:70000", "tcp:1"}, 1, "", "adb: error:"},
      {{"forward", "--list"},
       0,
       "FAKE0001 tcp:" + l1 + " tcp:7777\nFAKE0001 tcp:" + l2 + " tcp:6666\n",
       ""},
      {{"reverse", "tcp:8000", "tcp:9000"}, 0, "", ""},
      {{"reverse", "tcp:8001", "tcp:9001"}, 0, "", ""},
      {{"reverse", "tcp:8000", "tcp:9002"}, 0, "", ""},
      {{"reverse", "--list"}, 0, "UsbFfs tcp:8000 tcp:9002\nUsbFfs tcp:8001 tcp:9001\n", ""},
      {{"shell", "date", "-s", "20240229.235959"}, 0, "Thu Feb 29 23:59:59 UTC 2024\n", ""},
      {{"shell", "date -s 20240101.000000"}, 0, "Mon Jan  1 00:00:00 UTC 2024\n", ""},
      {{"shell", "date", "-s", "20230229.120000"}, 1, "", "date: invalid date\n"},
      {{"shell", "date", "-s", "20240101.240000"}, 1, "", "date: invalid date\n"},
      {{"shell", "date", "-s", "20240101120000"}, 1, "", "date: invalid date\n"},
      {{"shell", "date", "-s", "2024010.1200000"}, 1, "", "date: invalid date\n"},
      {{"shell", "date", "-s"}, 1, "", "date: invalid date\n"},
      {{"shell", "am", "start", "-n", "com.kel.sign/.MainActivity"},
       0,
       "Starting: Intent { cmp=com.kel.sign/.MainActivity }\n",
       ""},
      {{"shell", "am", "start", "com.kel.sign/.MainActivity"}, 1, "", "adb: usage:"},
      {{"devices"}, 1, "", "adb: usage:"},
      {{"forward", "tcp:1"}, 1, "", "adb: usage:"},
      {{}, 1, "", "adb: usage:"},
  };
  std::vector<std::vector<std::string>> calls;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Ran r = Adb(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.err.empty(), c.err.empty()) << r.err;
    calls.push_back(c.args);
  }
  EXPECT_EQ(term_->AdbCalls(), calls);
  EXPECT_EQ(term_->Clock(), "20240101.000000");
  EXPECT_EQ(term_->Activities(), std::vector<std::string>{"com.kel.sign/.MainActivity"});
  EXPECT_EQ(term_->Forwards(),
            (std::vector<std::pair<int, int>>{{std::stoi(l1), 7777}, {std::stoi(l2), 6666}}));
  EXPECT_EQ(term_->Reverses(), (std::vector<std::pair<int, int>>{{8000, 9002}, {8001, 9001}}));
  // The replaced forward's listener now leads to the new terminal port.
  const int fd = Keep(ConnectTcp(std::stoi(l1)));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(support::Eventually([&] { return term_->Connections(7777) == 1; }));

  EXPECT_EQ(
      Adb({"kill-server"}, {"FAKEADB_TERMINAL=" + socket_, "LD_LIBRARY_PATH=/opt/kel/lib"}).code,
      0);
  std::ifstream log(dir_ + "/adb.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  EXPECT_EQ(lines[0], "forward tcp:" + l1 + " tcp:5555\tLD_LIBRARY_PATH unset");
  EXPECT_EQ(lines[12], "shell date -s 20240101.000000\tLD_LIBRARY_PATH unset");
  EXPECT_EQ(lines.back(), "kill-server\tLD_LIBRARY_PATH=/opt/kel/lib");
}

TEST_F(Pmr3TerminalTest, KillServerDropsListenersAndConnections) {
  const int local = Forward(5555);
  ASSERT_EQ(Adb({"reverse", "tcp:8000", "tcp:9000"}).code, 0);
  const int fd = Keep(ConnectTcp(local));
  ASSERT_GE(fd, 0);
  SendAll(fd, Frame(R"({"OpCode":2})"));
  EXPECT_EQ(ReadFrame(fd), Frame(R"({"ErrorCode":0,"OpCode":2})"));

  const Ran r = Adb({"kill-server"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(AtEnd(fd));
  const int refused = ConnectTcp(local);
  const int error = errno;
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_EQ(Adb({"forward", "--list"}).out, "");
  EXPECT_EQ(Adb({"reverse", "--list"}).out, "");

  // The port is free for the next forward at once.
  ASSERT_EQ(Adb({"forward", "tcp:" + std::to_string(local), "tcp:5555"}).code, 0);
  EXPECT_GE(Keep(ConnectTcp(local)), 0);
  EXPECT_TRUE(support::Eventually([&] { return term_->Connections(5555) == 2; }));
}

TEST_F(Pmr3TerminalTest, NoDeviceWhenOfflineUnsetOrGone) {
  term_->SetAdbOnline(false);
  Ran r = Adb({"forward", "tcp:" + std::to_string(FreePort()), "tcp:5555"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kNoDevice);
  EXPECT_TRUE(term_->Forwards().empty());
  EXPECT_EQ(term_->AdbCalls().size(), 1u);
  term_->SetAdbOnline(true);
  EXPECT_EQ(Adb({"forward", "--list"}).code, 0);

  r = Adb({"forward", "--list"}, {"PATH=/usr/bin"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kNoDevice);

  term_.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_));
  r = Adb({"forward", "--list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kNoDevice);
}

TEST_F(Pmr3TerminalTest, MalformedFramesAreRecordedAndClosed) {
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"wrong marker", "$$$#" + Frame(R"({"OpCode":2})").substr(4), "no marker"},
      {"negative pdfLength", Frame(R"({"OpCode":30,"FileList":[{"pdfLength":-1}]})"),
       "FileList[0].pdfLength is negative"},
      {"Length missing", Frame(R"({"OpCode":1})"), "Length is missing"},
      {"Length as text", Frame(R"({"OpCode":11,"Length":"5"})", {"12345"}),
       "Length is not an integer"},
      {"key of another case", Frame(R"({"OpCode":32,"Size":3})", {"abc"}), "size is missing"},
      {"absurd size", Frame(R"({"OpCode":201,"Length":1000000000000})"), "files of more than"},
      {"negative screen frame", Frame("-3"), "negative"},
      {"huge JSON length", "$$$$" + Le32Bytes(0x7fffffff) + "{", "JSON length"},
      {"JSON that does not parse", Frame("{nope"), "does not parse"},
      {"cut inside a file", Frame(R"({"OpCode":24,"Length":10})", {"abc"}), "inside a file"},
      {"cut inside the header", "$$$$\x05", "inside a header"},
  };
  const int local = Forward(5555);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t errors = term_->Errors().size();
    const int fd = Keep(ConnectTcp(local));
    ASSERT_GE(fd, 0);
    SendAll(fd, c.bytes);
    ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(AtEnd(fd));  // closed without a reply
    ASSERT_TRUE(support::Eventually([&] { return term_->Errors().size() == errors + 1; }));
    EXPECT_NE(term_->Errors().back().find(c.error), std::string::npos) << term_->Errors().back();
  }
  EXPECT_TRUE(term_->Requests().empty());
}

TEST_F(Pmr3TerminalTest, RepliesComeAsTheScriptAsks) {
  const json ok = {{"OpCode", 5}, {"ErrorCode", 0}};
  const std::string frame = Frame(ok.dump());
  const struct {
    const char* name;
    Reply reply;
    std::string bytes;
    bool open;  // the connection reads the next request afterwards
  } cases[] = {
      {"wrong marker", Reply::Of(Reply::Kind::WrongMarker, ok), "$$$#" + frame.substr(4), true},
      {"split header", Reply::Of(Reply::Kind::SplitHeader, ok), frame, true},
      {"nothing", Reply::Nothing(), "", true},
      {"short header", Reply::Of(Reply::Kind::ShortHeaderClose, ok), frame.substr(0, 5), false},
      {"huge length", Reply::Huge(0x7fffffff, "{\"Op"), "$$$$\xff\xff\xff\x7f{\"Op", false},
      {"raw then close", Reply::Bytes("$$$$\x02", true), "$$$$\x02", false},
      {"raw", Reply::Bytes("xyz"), "xyz", true},
      {"close", Reply::CloseNow(), "", false},
  };
  term_->SetScript([&](const Request& r) {
    const int i = r.json.value("case", -1);
    return i < 0 ? Reply::Json(ok) : cases[i].reply;
  });
  const int local = Forward(5555);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const int fd = Keep(ConnectTcp(local));
    ASSERT_GE(fd, 0);
    SendAll(fd, Frame(json{{"OpCode", 5}, {"case", i}}.dump()));
    if (c.reply.kind == Reply::Kind::SplitHeader) {
      std::string first(16, '\0');
      ASSERT_EQ(::recv(fd, first.data(), first.size(), 0), 5);
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(first.substr(0, 5) + ReadN(fd, c.bytes.size() - 5), c.bytes);
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 80ms);
    } else {
      EXPECT_EQ(ReadN(fd, c.bytes.size()), c.bytes);
    }
    if (c.open) {
      SendAll(fd, Frame(R"({"OpCode":5})"));
      EXPECT_EQ(ReadFrame(fd), frame);
    } else {
      EXPECT_TRUE(AtEnd(fd));
    }
  }
}

TEST_F(Pmr3TerminalTest, TwoExchangesRunAtOnce) {
  // The first request is answered only once the second has come on another connection.
  term_->SetScript([&](const Request& r) {
    const bool waited = r.opCode == 1 ? term_->WaitForRequests(2, 5s) : false;
    return Reply::Json({{"OpCode", r.opCode}, {"waited", waited}});
  });
  const int local = Forward(5555);
  const int a = Keep(ConnectTcp(local)), b = Keep(ConnectTcp(local));
  SendAll(a, Frame(R"({"OpCode":1,"Length":0})"));
  ASSERT_TRUE(term_->WaitForRequests(1));
  SendAll(b, Frame(R"({"OpCode":2})"));
  EXPECT_EQ(ReadFrame(b), Frame(R"({"OpCode":2,"waited":false})"));
  EXPECT_EQ(ReadFrame(a), Frame(R"({"OpCode":1,"waited":true})"));
  EXPECT_EQ(term_->Connections(5555), 2);
}

TEST_F(Pmr3TerminalTest, HidExchangesBlocksWithAcknowledgements) {
  const std::string file(2100, 'p'), replyFile(1500, 'r');
  term_->SetScript([&](const Request& r) {
    if (r.opCode != 24) return Reply::Json({{"OpCode", r.opCode}, {"ErrorCode", 0}});
    return Reply::Json({{"OpCode", 24}, {"ErrorCode", 0}, {"md5", Md5B64(replyFile)}}, {replyFile});
  });
  const int fd = Keep(ConnectHid(term_->HidSocket()));
  ASSERT_GE(fd, 0);
  const std::string request = Frame(R"({"OpCode":24,"Length":2100})", {file});
  ASSERT_EQ(SendBlocks(fd, request), (std::vector<int>{1, 1, 1}));

  const std::string expected =
      Frame(json{{"OpCode", 24}, {"ErrorCode", 0}, {"md5", Md5B64(replyFile)}}.dump(), {replyFile});
  const std::string got = ReceiveBlocks(fd, expected.size());
  ASSERT_EQ(got.size(), 2 * kHidBlock);
  EXPECT_EQ(got, Block(expected.substr(0, kHidBlock)) + Block(expected.substr(kHidBlock)));
  EXPECT_TRUE(Packet(fd, 200).empty());  // nothing after the reply's last block

  // A last block filled with something else than zeros is taken, and noted.
  const std::string small = Frame(R"({"OpCode":2})");
  ASSERT_EQ(::send(fd, Block(small, 'x').data(), kHidBlock, MSG_NOSIGNAL), 1024);
  EXPECT_EQ(Packet(fd), Ack(true));
  EXPECT_EQ(ReceiveBlocks(fd, 1), Block(Frame(R"({"ErrorCode":0,"OpCode":2})")));

  ASSERT_TRUE(term_->WaitForRequests(2));
  const auto reqs = term_->Requests();
  EXPECT_EQ(reqs[0].transport, "hid");
  EXPECT_EQ(reqs[0].blocks, 3);
  EXPECT_TRUE(reqs[0].zeroFill);
  EXPECT_EQ(reqs[0].files, std::vector<std::string>{file});
  EXPECT_EQ(reqs[0].raw, Block(request.substr(0, 1024)) + Block(request.substr(1024, 1024)) +
                             Block(request.substr(2048)));
  EXPECT_EQ(reqs[1].blocks, 1);
  EXPECT_FALSE(reqs[1].zeroFill);
  EXPECT_TRUE(support::Eventually([&] { return term_->HidAcks() == std::vector<int>{1, 1, 1}; }));
  EXPECT_TRUE(term_->Errors().empty());
}

TEST_F(Pmr3TerminalTest, HidRefusedBlocksEndTheirFrame) {
  term_->SetScript([&](const Request& r) {
    if (r.opCode != 3) return Reply::Json({{"OpCode", r.opCode}});
    return Reply::Json({{"OpCode", 3}}, {std::string(1500, 'r')});
  });
  const int fd = Keep(ConnectHid(term_->HidSocket()));
  ASSERT_GE(fd, 0);
  const std::string big = Frame(R"({"OpCode":24,"Length":2100})", {std::string(2100, 'p')});

  // A first block without the marker is refused.
  EXPECT_EQ(SendBlocks(fd, big.substr(1)), std::vector<int>{0});
  // The terminal refuses the second block of the next request and drops it.
  term_->RefuseBlock(2);
  EXPECT_EQ(SendBlocks(fd, big), (std::vector<int>{1, 0}));
  // The service refuses the reply's first block: the rest is not sent.
  EXPECT_EQ(SendBlocks(fd, Frame(R"({"OpCode":3})")), std::vector<int>{1});
  EXPECT_EQ(Packet(fd).size(), kHidBlock);
  ASSERT_EQ(::send(fd, Ack(false).data(), kHidBlock, MSG_NOSIGNAL), 1024);
  EXPECT_TRUE(Packet(fd, 300).empty());
  // A whole request afterwards is read from its start.
  EXPECT_EQ(SendBlocks(fd, big), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(ReceiveBlocks(fd, 1), Block(Frame(R"({"OpCode":24})")));

  const auto reqs = term_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].opCode, 3);
  EXPECT_EQ(reqs[1].blocks, 3);
  EXPECT_TRUE(support::Eventually([&] { return term_->HidAcks() == std::vector<int>{0, 1}; }));
  const auto errors = term_->Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("no marker"), std::string::npos);
  EXPECT_NE(errors[1].find("block 2 refused"), std::string::npos);
}

TEST_F(Pmr3TerminalTest, HidPushAndTheNewestConnection) {
  const int first = Keep(ConnectHid(term_->HidSocket()));
  ASSERT_GE(first, 0);
  ASSERT_TRUE(support::Eventually([&] { return term_->HidConnections() == 1; }));
  const std::string frame = Frame(R"({"OpCode":77,"Event":1})", {std::string(1100, 'e')});
  bool pushed = false;
  std::thread push([&] { pushed = term_->Push(frame); });
  EXPECT_EQ(ReceiveBlocks(first, frame.size()),
            Block(frame.substr(0, 1024)) + Block(frame.substr(1024)));
  push.join();
  EXPECT_TRUE(pushed);

  // The device has one user: a new connection ends the old one.
  const int second = Keep(ConnectHid(term_->HidSocket()));
  ASSERT_GE(second, 0);
  EXPECT_TRUE(Packet(first).empty());
  EXPECT_TRUE(AtEnd(first));
  EXPECT_EQ(term_->HidConnections(), 2);
  EXPECT_EQ(SendBlocks(second, Frame(R"({"OpCode":2})")), std::vector<int>{1});
  EXPECT_EQ(ReceiveBlocks(second, 1), Block(Frame(R"({"ErrorCode":0,"OpCode":2})")));
  // A push that nobody acknowledges fails in time.
  EXPECT_FALSE(term_->Push(frame, 300ms));
}

}  // namespace
}  // namespace mw::testing::pmr3terminal

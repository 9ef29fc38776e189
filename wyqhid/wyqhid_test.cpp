// The three builds of libWYQDll.so, each loaded by its path as the service loads it: the
// socket builds against a terminal played here, the hidapi build against a kernel uhid device.
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wyqhid/wyqhid.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Report = std::vector<unsigned char>;

constexpr size_t kReport = WYQ_REPORT_SIZE;
constexpr uint32_t kVendor = 0x2B20;
constexpr uint32_t kProduct = 0x0200;

struct Wyq {
  decltype(&WYQ_Open) open = nullptr;
  decltype(&WYQ_Read) read = nullptr;
  decltype(&WYQ_Write) write = nullptr;
  decltype(&WYQ_Close) close = nullptr;
};

// The library stays loaded for the test program's life, as in the service.
void* Handle(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << dlerror();
  return h;
}

Wyq Load(const char* path) {
  Wyq w;
  void* h = Handle(path);
  if (h == nullptr) return w;
  w.open = reinterpret_cast<decltype(w.open)>(dlsym(h, "WYQ_Open"));
  w.read = reinterpret_cast<decltype(w.read)>(dlsym(h, "WYQ_Read"));
  w.write = reinterpret_cast<decltype(w.write)>(dlsym(h, "WYQ_Write"));
  w.close = reinterpret_cast<decltype(w.close)>(dlsym(h, "WYQ_Close"));
  return w;
}

// A report whose bytes differ from those of every other seed, at every offset.
Report Pattern(unsigned seed, size_t size = kReport) {
  Report r(size);
  for (size_t i = 0; i < size; ++i) r[i] = static_cast<unsigned char>(seed * 37 + i * 7 + i / 256);
  return r;
}

struct Fd {
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  void Reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

bool Readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

size_t OpenFds() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the listing's own
}

// The names a library file offers to the dynamic linker: its defined global symbols.
std::set<std::string> Exports(const char* path) {
  std::ifstream f(path, std::ios::binary);
  const std::string img{std::istreambuf_iterator<char>(f), {}};
  std::set<std::string> names;
  Elf64_Ehdr eh;
  if (img.size() < sizeof eh) return {"<not an ELF file>"};
  std::memcpy(&eh, img.data(), sizeof eh);
  if (eh.e_shoff + size_t{eh.e_shnum} * sizeof(Elf64_Shdr) > img.size()) return {"<bad headers>"};
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), img.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strtab = sections.at(s.sh_link);
    for (size_t off = s.sh_offset; off + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size;
         off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, img.data() + off, sizeof sym);
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (strtab.sh_offset + sym.st_name >= img.size()) return {"<bad symbol name>"};
      names.insert(img.c_str() + strtab.sh_offset + sym.st_name);
    }
  }
  return names;
}

TEST(WyqExports, EachBuildOffersExactlyItsCalls) {
  const std::set<std::string> all{"WYQ_Open", "WYQ_Read", "WYQ_Write", "WYQ_Close"};
  const std::set<std::string> noRead{"WYQ_Open", "WYQ_Write", "WYQ_Close"};
  const struct {
    const char* path;
    const std::set<std::string>& names;
  } cases[] = {{WYQHID_LIB, all}, {WYQHID_LIB_SOCKET, all}, {WYQHID_LIB_NOREAD, noRead}};
  for (const auto& c : cases) EXPECT_EQ(Exports(c.path), c.names) << c.path;
}

// The terminal's end of the socket builds: a seqpacket listener at WYQHID_SOCKET.
class SocketTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wyqhid_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/terminal";
    listener_ = Fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(::bind(listener_.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_.fd, 4), 0);
    ASSERT_EQ(setenv("WYQHID_SOCKET", path_.c_str(), 1), 0);
    lib_ = Load(WYQHID_LIB_SOCKET);
    ASSERT_NE(lib_.read, nullptr);
  }

  void TearDown() override {
    if (lib_.close) lib_.close();
    listener_.Reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    unsetenv("WYQHID_SOCKET");
  }

  // Opens the library and takes its connection.
  Fd Connect() {
    EXPECT_EQ(lib_.open(), 0);
    if (!Readable(listener_.fd, 5s)) {
      ADD_FAILURE() << "the library did not connect";
      return Fd();
    }
    return Fd(accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC));
  }

  // The next packet at the terminal's end, at its full length.
  static Report Receive(const Fd& peer) {
    if (!Readable(peer.fd, 5s)) return {};
    Report r(4 * kReport);
    const ssize_t n = recv(peer.fd, r.data(), r.size(), MSG_TRUNC);
    r.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return r;
  }

  // Whether the terminal's end sees the connection end.
  static bool Ended(const Fd& peer) {
    char c;
    return Readable(peer.fd, 5s) && recv(peer.fd, &c, 1, 0) == 0;
  }

  static void Send(const Fd& peer, const Report& r) {
    ASSERT_EQ(send(peer.fd, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
  }

  std::string dir_, path_;
  Fd listener_;
  Wyq lib_;
};

TEST_F(SocketTerminal, ReportsPassWholeAndInOrderBothWays) {
  const Fd peer = Connect();
  for (unsigned i = 0; i < 3; ++i) {
    Report r = Pattern(i);
    ASSERT_EQ(lib_.write(r.data()), 0);
    EXPECT_EQ(Receive(peer), Pattern(i)) << "report " << i << " to the terminal";
  }
  for (unsigned i = 10; i < 13; ++i) Send(peer, Pattern(i));
  for (unsigned i = 10; i < 13; ++i) {
    Report r(kReport);  // exactly the caller's size: a write past it shows under ASan
    ASSERT_EQ(lib_.read(r.data()), 0);
    EXPECT_EQ(r, Pattern(i)) << "report " << i << " from the terminal";
  }
}

TEST_F(SocketTerminal, PacketOfAnotherSizeFailsAndTheNextReportReads) {
  const Fd peer = Connect();
  for (size_t size : {size_t{1}, kReport - 1, kReport + 1, 3 * kReport}) {
    Send(peer, Pattern(1, size));
    Send(peer, Pattern(2));
    Report r(kReport);
    EXPECT_NE(lib_.read(r.data()), 0) << "a packet of " << size << " bytes";
    ASSERT_EQ(lib_.read(r.data()), 0) << "after a packet of " << size << " bytes";
    EXPECT_EQ(r, Pattern(2));
  }
}

TEST_F(SocketTerminal, TerminalGoneFailsReadAndWrite) {
  Fd peer = Connect();
  peer.Reset();
  Report r = Pattern(0);
  EXPECT_NE(lib_.read(r.data()), 0);
  EXPECT_NE(lib_.write(r.data()), 0);
}

TEST_F(SocketTerminal, CloseWakesABlockedReadAndReleasesTheSocket) {
  const size_t fdsBefore = OpenFds();
  Fd peer = Connect();
  Report r(kReport);
  auto reader = std::async(std::launch::async, [&] {
    const int rc = lib_.read(r.data());
    return std::pair{rc, Clock::now()};
  });
  ASSERT_EQ(reader.wait_for(300ms), std::future_status::timeout) << "Read did not wait";
  const auto closed = Clock::now();
  EXPECT_EQ(lib_.close(), 0);
  if (reader.wait_for(1s) != std::future_status::ready) {
    ADD_FAILURE() << "Close did not wake the read";
    peer.Reset();  // lets the read end
  }
  const auto [rc, woke] = reader.get();
  EXPECT_NE(rc, 0);
  EXPECT_LT(woke - closed, 1s);
  EXPECT_TRUE(Ended(peer)) << "Close should end the connection";
  EXPECT_NE(lib_.read(r.data()), 0);
  EXPECT_NE(lib_.write(r.data()), 0);
  peer.Reset();
  EXPECT_EQ(OpenFds(), fdsBefore) << "the library kept its socket";
}

TEST_F(SocketTerminal, OpenAfterCloseConnectsAgain) {
  Fd first = Connect();
  ASSERT_EQ(lib_.close(), 0);
  EXPECT_TRUE(Ended(first));
  const Fd second = Connect();
  Report r = Pattern(5);
  ASSERT_EQ(lib_.write(r.data()), 0);
  EXPECT_EQ(Receive(second), Pattern(5));
  Send(second, Pattern(6));
  ASSERT_EQ(lib_.read(r.data()), 0);
  EXPECT_EQ(r, Pattern(6));
}

TEST_F(SocketTerminal, FailedOpenLeavesNothingToTalkTo) {
  // Where the variable points at no terminal, also right after a working connection.
  const std::string file = dir_ + "/file";
  std::ofstream(file) << "not a socket";
  const struct {
    const char* what;
    std::optional<std::string> value;
  } cases[] = {
      {"unset", std::nullopt},
      {"empty", ""},
      {"nothing there", dir_ + "/absent"},
      {"a plain file", file},
      {"longer than a socket path", dir_ + "/" + std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("WYQHID_SOCKET", path_.c_str(), 1);
    const Fd peer = Connect();
    if (c.value) {
      setenv("WYQHID_SOCKET", c.value->c_str(), 1);
    } else {
      unsetenv("WYQHID_SOCKET");
    }
    EXPECT_NE(lib_.open(), 0);
    Report r = Pattern(0);
    EXPECT_NE(lib_.write(r.data()), 0);
    EXPECT_NE(lib_.read(r.data()), 0);
    EXPECT_TRUE(Ended(peer)) << "the earlier connection should be gone";
  }
}

TEST_F(SocketTerminal, NoReadBuildLacksOnlyRead) {
  void* h = Handle(WYQHID_LIB_NOREAD);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dlsym(h, "WYQ_Read"), nullptr);
  lib_ = Load(WYQHID_LIB_NOREAD);
  ASSERT_NE(lib_.open, nullptr);
  ASSERT_NE(lib_.write, nullptr);
  ASSERT_NE(lib_.close, nullptr);
  const Fd peer = Connect();
  Report r = Pattern(3);
  ASSERT_EQ(lib_.write(r.data()), 0);
  EXPECT_EQ(Receive(peer), Pattern(3));
}

// The /dev nodes of the hidraw devices with the terminal's ids; with `uniq`, only that one.
std::vector<std::string> TerminalNodes(const std::string& uniq = "") {
  char id[64];
  std::snprintf(id, sizeof id, "HID_ID=%04X:%08X:%08X", BUS_USB, kVendor, kProduct);
  std::vector<std::string> nodes;
  DIR* d = opendir("/sys/class/hidraw");
  if (d == nullptr) return nodes;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/sys/class/hidraw/") + e->d_name + "/device/uevent");
    bool ours = false, named = uniq.empty();
    for (std::string line; std::getline(f, line);) {
      ours = ours || line == id;
      named = named || line == "HID_UNIQ=" + uniq;
    }
    if (ours && named) nodes.push_back(std::string("/dev/") + e->d_name);
  }
  closedir(d);
  return nodes;
}

TEST(WyqHidapi, WithoutATerminalEveryCallFails) {
  if (!TerminalNodes().empty()) GTEST_SKIP() << "a terminal is attached";
  const Wyq lib = Load(WYQHID_LIB);
  ASSERT_NE(lib.read, nullptr);
  EXPECT_NE(lib.open(), 0);
  Report r = Pattern(0);
  EXPECT_NE(lib.read(r.data()), 0);
  EXPECT_NE(lib.write(r.data()), 0);
}

// A terminal made with the kernel's uhid: bus USB, the terminal's ids, one vendor-defined
// 1024-byte input report and one output report, without report IDs.
class UhidTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    uhid_ = Fd(::open("/dev/uhid", O_RDWR | O_CLOEXEC));
    if (uhid_.fd < 0) GTEST_SKIP() << "/dev/uhid is not usable here: " << std::strerror(errno);
    if (!TerminalNodes().empty()) GTEST_SKIP() << "a terminal is attached";
    static const unsigned char kDescriptor[] = {
        0x06, 0x00, 0xFF,  // usage page: vendor-defined
        0x09, 0x01,        // usage 1
        0xA1, 0x01,        // collection: application
        0x15, 0x00,        //   logical minimum 0
        0x26, 0xFF, 0x00,  //   logical maximum 255
        0x75, 0x08,        //   report size 8 bits
        0x96, 0x00, 0x04,  //   report count 1024
        0x09, 0x02,        //   usage 2
        0x81, 0x02,        //   input: data, variable, absolute
        0x09, 0x03,        //   usage 3
        0x91, 0x02,        //   output: data, variable, absolute
        0xC0,              // end collection
    };
    uniq_ = "wyqhid-test-" + std::to_string(getpid());
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name,
                  "wyqhid test terminal");
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.uniq), sizeof ev.u.create2.uniq, "%s",
                  uniq_.c_str());
    ev.u.create2.rd_size = sizeof kDescriptor;
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = kVendor;
    ev.u.create2.product = kProduct;
    std::memcpy(ev.u.create2.rd_data, kDescriptor, sizeof kDescriptor);
    if (::write(uhid_.fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) {
      GTEST_SKIP() << "/dev/uhid is not usable here: creating a device: " << std::strerror(errno);
    }
    created_ = true;
    if (!Next(UHID_START)) GTEST_SKIP() << "/dev/uhid is not usable here: the device did not start";
    // The hidraw node comes a moment after the start.
    std::vector<std::string> nodes;
    for (auto end = Clock::now() + 5s; nodes.empty() && Clock::now() < end;) {
      nodes = TerminalNodes(uniq_);
      if (nodes.empty()) std::this_thread::sleep_for(20ms);
    }
    if (nodes.empty()) GTEST_SKIP() << "/dev/uhid is not usable here: no hidraw device came";
    for (auto end = Clock::now() + 5s; access(nodes[0].c_str(), R_OK | W_OK) != 0;) {
      if (Clock::now() >= end) {
        GTEST_SKIP() << "/dev/uhid is not usable here: " << nodes[0] << ": "
                     << std::strerror(errno);
      }
      std::this_thread::sleep_for(20ms);
    }
    lib_ = Load(WYQHID_LIB);
    ASSERT_NE(lib_.read, nullptr);
  }

  void TearDown() override {
    if (lib_.close) lib_.close();
    if (created_) {
      uhid_event ev{};
      ev.type = UHID_DESTROY;
      EXPECT_EQ(::write(uhid_.fd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    }
  }

  // The next event of the given type; requests for reports the terminal does not have are
  // refused on the way.
  std::optional<uhid_event> Next(uint32_t type) {
    for (auto end = Clock::now() + 5s; Clock::now() < end;) {
      if (!Readable(uhid_.fd, 100ms)) continue;
      uhid_event ev{};
      if (::read(uhid_.fd, &ev, sizeof ev) <= 0) return std::nullopt;
      if (ev.type == type) return ev;
      uhid_event reply{};
      if (ev.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = ev.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
      } else if (ev.type == UHID_SET_REPORT) {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = ev.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
      } else {
        continue;
      }
      EXPECT_EQ(::write(uhid_.fd, &reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
    }
    return std::nullopt;
  }

  void Input(const Report& r) {
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    ev.u.input2.size = static_cast<uint16_t>(r.size());
    std::memcpy(ev.u.input2.data, r.data(), r.size());
    ASSERT_EQ(::write(uhid_.fd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  }

  Fd uhid_;
  bool created_ = false;
  std::string uniq_;
  Wyq lib_;
};

TEST_F(UhidTerminal, OneReportEachWay) {
  ASSERT_EQ(lib_.open(), 0);
  Report r = Pattern(7);
  ASSERT_EQ(lib_.write(r.data()), 0);
  const std::optional<uhid_event> out = Next(UHID_OUTPUT);
  ASSERT_TRUE(out) << "no output report reached the terminal";
  const uint8_t type = out->u.output.rtype;  // copies: the event is a packed struct
  EXPECT_EQ(type, UHID_OUTPUT_REPORT);
  // uhid passes the report ID byte on as written; a transport may drop ID 0.
  const unsigned char* data = out->u.output.data;
  size_t size = out->u.output.size;
  if (size == kReport + 1) {
    EXPECT_EQ(data[0], 0);
    ++data;
    --size;
  }
  EXPECT_EQ(Report(data, data + size), Pattern(7));

  Input(Pattern(8));
  Report in(kReport);
  ASSERT_EQ(lib_.read(in.data()), 0);
  EXPECT_EQ(in, Pattern(8));
}

TEST_F(UhidTerminal, CloseWakesABlockedRead) {
  ASSERT_EQ(lib_.open(), 0);
  Report r(kReport);
  auto reader = std::async(std::launch::async, [&] { return lib_.read(r.data()); });
  ASSERT_EQ(reader.wait_for(300ms), std::future_status::timeout) << "Read did not wait";
  EXPECT_EQ(lib_.close(), 0);
  if (reader.wait_for(1s) != std::future_status::ready) {
    ADD_FAILURE() << "Close did not wake the read";
    Input(Pattern(1));  // lets the read end
  }
  EXPECT_NE(reader.get(), 0);
}

}  // namespace

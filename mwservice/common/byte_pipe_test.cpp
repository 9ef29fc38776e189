#include "mwservice/common/byte_pipe.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/common/http_client.h"

namespace mw::common {
namespace {

using namespace std::chrono_literals;

// Everything the pipe holds now, taken in reads of at most `slice` bytes; stops at the first
// read that gives no bytes.
std::string Drain(BytePipe& pipe, size_t slice = 4096) {
  std::string out;
  std::string buf(slice, '\0');
  for (;;) {
    auto n = pipe.Read(buf.data(), buf.size());
    if (!n || *n == 0 || *n == kBodyNotReady) return out;
    out.append(buf.data(), *n);
  }
}

std::string Bytes(size_t n, size_t seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
  return s;
}

TEST(BytePipe, WriterBlocksAtCapacityUntilTheReaderTakes) {
  BytePipe pipe(16, 10ms);
  ASSERT_TRUE(pipe.Write(Bytes(16)));
  std::atomic<bool> wrote{false};
  auto writer = std::async(std::launch::async, [&] {
    bool ok = pipe.Write("abc");
    wrote = true;
    return ok;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(wrote) << "a write into a full pipe returned";
  char buf[2];
  ASSERT_EQ(pipe.Read(buf, sizeof buf), size_t{2});
  // Room for two of the three bytes: the writer still waits for the last one.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(wrote);
  ASSERT_EQ(pipe.Read(buf, 1), size_t{1});
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(Drain(pipe), Bytes(16).substr(3) + "abc");
}

// Writes and reads of sizes that do not divide the ring keep every byte in order, round
// its end many times.
TEST(BytePipe, BytesComeOutAsTheyWentInRoundTheRing) {
  struct Case {
    size_t capacity, write, read;
  } cases[] = {{7, 3, 5}, {10240, 4000, 1500}, {64, 64, 1}, {5, 1, 64}, {1, 3, 2}};
  for (const auto& c : cases) {
    BytePipe pipe(c.capacity, 1s);
    const std::string data = Bytes(c.capacity * 37 + 11, c.capacity);
    auto writer = std::async(std::launch::async, [&] {
      for (size_t i = 0; i < data.size(); i += c.write) {
        if (!pipe.Write(std::string_view(data).substr(i, c.write))) return false;
      }
      pipe.End();
      return true;
    });
    std::string got;
    std::string buf(c.read, '\0');
    for (;;) {
      auto n = pipe.Read(buf.data(), buf.size());
      ASSERT_TRUE(n) << n.error().message;
      if (*n == kBodyNotReady) continue;
      if (*n == 0) break;
      ASSERT_LE(*n, c.read);
      got.append(buf.data(), *n);
    }
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(got, data) << c.capacity << " " << c.write << " " << c.read;
  }
}

TEST(BytePipe, EndGivesZeroOnceTheBytesAreTaken) {
  BytePipe pipe(8);
  ASSERT_TRUE(pipe.Write("tail"));
  pipe.End();
  char buf[8];
  ASSERT_EQ(pipe.Read(buf, sizeof buf), size_t{4});
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(pipe.Read(buf, sizeof buf), size_t{0});
  EXPECT_EQ(pipe.Read(buf, sizeof buf), size_t{0});
}

TEST(BytePipe, EmptyPipeAnswersNotReadyAfterTheSlice) {
  BytePipe pipe(8, 30ms);
  char buf[8];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe.Read(buf, sizeof buf), kBodyNotReady);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  // Bytes that come during a wait end it at once.
  auto late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(20ms);
    return pipe.Write("x");
  });
  auto n = pipe.Read(buf, sizeof buf);
  while (n && *n == kBodyNotReady) n = pipe.Read(buf, sizeof buf);
  EXPECT_EQ(n, size_t{1});
  EXPECT_TRUE(late.get());
}

// Close ends a writer waiting for room and a reader waiting for bytes, however long its slice.
TEST(BytePipe, CloseWakesBothSides) {
  BytePipe full(4, 1h);
  ASSERT_TRUE(full.Write("full"));
  auto writer = std::async(std::launch::async, [&] { return full.Write("more"); });
  BytePipe empty(4, 1h);
  auto reader = std::async(std::launch::async, [&] {
    char buf[4];
    return empty.Read(buf, sizeof buf);
  });
  std::this_thread::sleep_for(50ms);
  full.Close();
  empty.Close();
  ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(writer.get());
  auto r = reader.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the request body was abandoned");
  // A closed pipe takes nothing more and gives nothing of what it held.
  EXPECT_FALSE(full.Write("x"));
  char buf[4];
  EXPECT_FALSE(full.Read(buf, sizeof buf));
}

// A fill from a reader goes straight into the ring: at most the room in one run, and a pipe
// closed while the reader ran drops what it read.
TEST(BytePipe, FillFromReaderAndFromAFile) {
  BytePipe pipe(10, 1s);
  ASSERT_TRUE(pipe.Write("1234567"));
  char buf[10];
  ASSERT_EQ(pipe.Read(buf, 5), size_t{5});  // head at 5, 2 bytes held: room of 3 to the end
  size_t asked = 0;
  auto n = pipe.FillFrom(
      [&](char* at, size_t size) -> Result<size_t> {
        asked = size;
        std::memset(at, 'r', size);
        return size;
      },
      100);
  ASSERT_TRUE(n && *n);
  EXPECT_EQ(**n, 3u);
  EXPECT_EQ(asked, 3u);
  auto failed = pipe.FillFrom([](char*, size_t) -> Result<size_t> { return Fail("no disk"); }, 4);
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error().message, "no disk");
  auto tooMany = pipe.FillFrom([](char*, size_t size) -> Result<size_t> { return size + 1; }, 4);
  ASSERT_TRUE(tooMany && !*tooMany);
  pipe.End();
  EXPECT_EQ(Drain(pipe, 3), "67rrr");

  BytePipe closing(10, 1s);
  auto dropped = closing.FillFrom(
      [&](char*, size_t size) -> Result<size_t> {
        closing.Close();
        return size;
      },
      4);
  EXPECT_FALSE(dropped);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "file bytes", 10), 10);
  ::close(fds[1]);
  BytePipe fromFile(6, 20ms);
  EXPECT_EQ(fromFile.ReadFrom(fds[0], 100), ssize_t{6});
  std::string got = Drain(fromFile);
  EXPECT_EQ(fromFile.ReadFrom(fds[0], 100), ssize_t{4});
  EXPECT_EQ(fromFile.ReadFrom(fds[0], 100), ssize_t{0});
  ::close(fds[0]);
  fromFile.End();
  EXPECT_EQ(got + Drain(fromFile), "file bytes");
}

}  // namespace
}  // namespace mw::common

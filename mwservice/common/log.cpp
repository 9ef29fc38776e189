#include "mwservice/common/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "mwservice/common/hex.h"
#include "platform/clock.h"
#include "platform/folders.h"

namespace mw::log {
namespace {

// The bytes of queued lines: a buffer that grows, like a string, but leaves the room it adds
// unfilled, since a line is copied into it at once.
class Batch {
 public:
  // n more bytes at the end, to be written by the caller.
  char* Extend(size_t n) {
    if (n > cap_ - size_) Grow(n);
    char* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  void Append(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(Extend(bytes.size()), bytes.data(), bytes.size());
  }
  std::string_view View() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }
  void clear() { size_ = 0; }
  void swap(Batch& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
  }

 private:
  [[gnu::noinline]] void Grow(size_t n) {
    const size_t cap = std::max({size_ + n, 2 * cap_, size_t{4096}});
    auto data = std::make_unique_for_overwrite<char[]>(cap);
    if (size_) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    cap_ = cap;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// Lines for the file, or the console, wait here for the writer thread, so that a line costs
// its caller no system call: the threads of the service write two lines a call. A batch goes
// out with one write; a caller that finds a full queue writes it itself, and Flush writes
// what is queued from the calling thread when the writer is not already at it.
struct Queue {
  std::mutex mu;
  std::condition_variable wake;     // the writer waits for lines
  std::condition_variable written;  // a batch went out
  Batch pending;
  bool writing = false;   // a thread writes a batch taken from pending (outside mu)
  bool asleep = false;    // the writer waits with no time limit: a new line wakes it
  bool writer = false;    // the writer thread runs in this process
  bool stopping = false;  // the writer writes what is queued and ends
  // Callers write their lines themselves: the writer has been ended (the log was closed, or
  // the process ends) and lines come only from threads that outlive the service's stop.
  bool direct = false;
  std::thread thread;       // the writer
  bool registered = false;  // the handlers at exit and fork are in place
  // The buffer of the last batch, kept for the next pending lines so that they grow into
  // room already there.
  Batch spare;
};
// Past this a caller writes the queue itself instead of growing it.
constexpr size_t kQueueLimit = 4 * 1024 * 1024;
// After a batch the writer looks again this much later, so that lines made while it
// waits go out together and their callers wake nobody; once a look finds none it sleeps
// until the next line. A line is in the file within about this time. Each look costs the
// writer a wake of tens of microseconds: looking every 2 ms, a page calling without pause
// paid about 3 % of a small call's CPU for it.
constexpr auto kBatchPause = std::chrono::milliseconds(10);
// The largest batch buffer kept for later lines.
constexpr size_t kSpareLimit = 1024 * 1024;
// Past this a caller wakes the writer from its pause.
constexpr size_t kWakeSize = 256 * 1024;

// Lines are made and queued under the queue's lock, and batches written under the shared lock.
// SetLog and the reset take it exclusively and, once the queue is out, change the file, the
// prefix and the place switch under the queue's lock, so each line goes to the file that was
// current when it was made.
struct State {
  std::shared_mutex mu;
  std::string prefix;
  bool with_location = false;
  std::unique_ptr<LogFile> file;
  Queue queue;
};

State& S() {
  static State* s = new State();  // never destroyed: lines may come from late threads
  return *s;
}

std::atomic<bool> g_debug{false};

// The secret members, lower case. Longest is 15 characters.
constexpr std::array<std::string_view, 24> kSecretKeys = {
    "password", "adminpassword", "oldpassword", "newpassword",     "pin",     "userpin",
    "adminpin", "oldpin",        "newpin",      "authcode",        "key",     "keyb64",
    "b64key",   "b64keys",       "keysb64",     "prikey",          "secret",  "token",
    "appkey",   "ivb64",         "keys",        "servicepasscode", "app-key", "authresponse"};
constexpr size_t kLongestKey = kLongestMaskedKey;

bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Two(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

#if defined(__SSE2__)
__m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The sixteen bytes a text of fewer ends with, after filler that is no control byte, quote or
// backslash: the text's byte j is the block's byte 16 - n + j.
__m128i LoadShort(const char* p, size_t n) {
  char block[16];
  std::memset(block, 'a', sizeof block);
  if (n) std::memcpy(block + 16 - n, p, n);
  return Load16(block);
}

// One bit for each byte of the block that is a control byte.
unsigned ControlBits(__m128i b) {
  const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7f);
  // Unsigned: b >= 0x20 where max(b, 0x20) == b.
  const __m128i printable = _mm_cmpeq_epi8(_mm_max_epu8(b, space), b);
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_andnot_si128(printable, _mm_set1_epi8(-1)), _mm_cmpeq_epi8(b, del))));
}

unsigned BitsOf(__m128i b, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(c))));
}

// Calls each(block, from, at) for the text's blocks of sixteen bytes, the last one ending
// with the text (a short text's filled up in front). The block's byte j is the text's byte
// at + j; its bytes below `from` were passed already, or are filler. Stops when each returns
// false, and returns false then.
template <class Each>
bool ForEachBlock(std::string_view text, Each&& each) {
  const char* p = text.data();
  const size_t n = text.size();
  if (n < 16) return each(LoadShort(p, n), 16 - n, static_cast<ptrdiff_t>(n) - 16);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (!each(Load16(p + i), 0, static_cast<ptrdiff_t>(i))) return false;
  }
  if (i == n) return true;
  return each(Load16(p + n - 16), 16 - (n - i), static_cast<ptrdiff_t>(n) - 16);
}
#endif

// Most keys of a frame are no secret: their length and first letter alone tell.
constexpr auto kSecretFirst = [] {
  std::array<uint32_t, kLongestKey + 1> m{};
  for (auto k : kSecretKeys) m[k.size()] |= 1u << (k[0] - 'a');
  return m;
}();

// Whether a key of a secret key's length and first letter is one, in any letter case; out of
// line, so that SecretKey stays small enough to be inlined.
[[gnu::noinline]] bool ListedSecretKey(std::string_view key) {
  char low[kLongestKey];
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    low[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  std::string_view k(low, key.size());
  for (auto s : kSecretKeys) {
    if (s.size() == k.size() && s == k) return true;
  }
  return false;
}

// IsSecretKey, small enough for the scans to have in line: most keys are done with at the
// first test.
bool SecretKey(std::string_view key) {
  if (key.empty() || key.size() > kLongestKey) return false;
  const unsigned c0 = (static_cast<unsigned char>(key[0]) | 0x20u) - 'a';
  return c0 < 26 && ((kSecretFirst[key.size()] >> c0) & 1u) && ListedSecretKey(key);
}

}  // namespace

bool IsSecretKey(std::string_view key) { return SecretKey(key); }

namespace {

// The key that opens at the quote t[i], its JSON escapes decoded, when it is short enough to
// be a secret one; end is set to its closing quote. A page may write "pass\u0077ord", which
// the parameter reader takes for "password".
bool ShortKey(std::string_view t, size_t i, char (&key)[kLongestKey], size_t& len, size_t& end) {
  len = 0;
  size_t p = i + 1;
  while (p < t.size()) {
    char c = t[p];
    if (c == '"') {
      end = p;
      return true;
    }
    if (len == kLongestKey) return false;
    if (c == '\\') {
      // Only \u escapes of ASCII can spell a letter of a secret key.
      if (p + 5 >= t.size() || t[p + 1] != 'u') return false;
      unsigned cp = 0;
      for (size_t d = p + 2; d < p + 6; ++d) {
        int h = common::HexDigit(t[d]);
        if (h < 0) return false;
        cp = cp * 16 + static_cast<unsigned>(h);
      }
      if (cp >= 0x80) return false;
      c = static_cast<char>(cp);
      p += 6;
    } else {
      ++p;
    }
    key[len++] = c;
  }
  return false;
}

// ShortKey for the key that opens at the quote t[i], q being the next quote after i (npos for
// none): a key without escapes, the usual one, is read in place, with no copy.
bool KeyAt(std::string_view t, size_t i, size_t q, char (&buf)[kLongestKey], std::string_view& key,
           size_t& end) {
  // Past its first kLongestKey + 1 bytes with no escape, a key is too long to be secret.
  const size_t stop = std::min(q == std::string_view::npos ? t.size() : q, i + 2 + kLongestKey);
  if (!std::memchr(t.data() + i + 1, '\\', stop - i - 1)) {
    if (q == std::string_view::npos || q - i - 1 > kLongestKey) return false;
    key = t.substr(i + 1, q - i - 1);
    end = q;
    return true;
  }
  size_t len = 0;
  if (!ShortKey(t, i, buf, len, end)) return false;
  key = std::string_view(buf, len);
  return true;
}

// Where the JSON value that is not a string and starts at t[k] ends: after its closing bracket
// for an array or object (strings inside are skipped whole), else at the first blank, comma or
// closing bracket; the end of the text when it runs there.
size_t NonStringEnd(std::string_view t, size_t k) {
  const size_t n = t.size();
  if (t[k] != '[' && t[k] != '{') {
    size_t v = k;
    while (v < n && !IsBlank(t[v]) && t[v] != ',' && t[v] != '}' && t[v] != ']') ++v;
    return v;
  }
  size_t depth = 0;
  for (size_t v = k; v < n; ++v) {
    const char c = t[v];
    if (c == '"') {
      for (++v; v < n && t[v] != '"'; ++v) {
        if (t[v] == '\\') ++v;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return v + 1;
    }
  }
  return n;
}

}  // namespace

namespace {

bool IsExtraKey(const MaskedKeys* extra, std::string_view key) {
  if (!extra) return false;
  for (const auto& k : *extra) {
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < k.size(); ++i) {
      char c = key[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      char w = k[i];
      if (w >= 'A' && w <= 'Z') w = static_cast<char>(w + 32);
      same = c == w;
    }
    if (same) return true;
  }
  return false;
}

// True when the text has no backslash and no run between two neighbouring quotes is a key to
// mask. With no escape in the text, the loop of AppendMaskEach reads exactly those runs as its
// keys, and finding none to mask it copies the text as it stands.
bool NothingToMask(std::string_view t, const MaskedKeys* extra) {
  const char* p = t.data();
  size_t prev = std::string_view::npos;  // the last quote seen
  auto quoteAt = [&](size_t q) {
    if (prev != std::string_view::npos && q - prev - 1 <= kLongestKey) {
      const std::string_view key(p + prev + 1, q - prev - 1);
      if (SecretKey(key) || IsExtraKey(extra, key)) return false;
    }
    prev = q;
    return true;
  };
#if defined(__SSE2__)
  return ForEachBlock(t, [&](__m128i b, size_t from, ptrdiff_t at) {
    if ((BitsOf(b, '\\') >> from) != 0) return false;
    for (unsigned m = BitsOf(b, '"') >> from << from; m != 0; m &= m - 1) {
      if (!quoteAt(static_cast<size_t>(at + __builtin_ctz(m)))) return false;
    }
    return true;
  });
#else
  for (size_t i = 0; i < t.size(); ++i) {
    if (p[i] == '\\') return false;
    if (p[i] == '"' && !quoteAt(i)) return false;
  }
  return true;
#endif
}

// Masks quote by quote: each quote is tried as the start of a key.
void AppendMaskEach(std::string& out, std::string_view t, const MaskedKeys* extra) {
  size_t n = t.size();
  size_t copied = 0;  // t[0, copied) is already in out
  size_t i = t.find('"');
  while (i != std::string_view::npos && i < n) {
    // The next quote: where a key without escapes ends, and the next one tried.
    const size_t q = t.find('"', i + 1);
    char buf[kLongestKey];
    std::string_view key;
    size_t j = 0;
    if (KeyAt(t, i, q, buf, key, j) && (SecretKey(key) || IsExtraKey(extra, key))) {
      size_t k = j + 1;
      while (k < n && IsBlank(t[k])) ++k;
      if (k < n && t[k] == ':') {
        ++k;
        while (k < n && IsBlank(t[k])) ++k;
        if (k < n && t[k] == '"') {
          size_t v = k + 1;
          while (v < n && t[v] != '"') {
            if (t[v] == '\\' && v + 1 < n && t[v + 1] != '\n') {
              v += 2;
            } else if (t[v] == '\\' && v + 1 == n) {
              v = n;  // cut open inside an escape
            } else if (t[v] == '\n' || t[v] == '\\') {
              break;  // not a JSON string
            } else {
              ++v;
            }
          }
          // A value that runs to the end of the text was cut open (or never closed): what
          // it shows is still secret.
          bool closed = v < n && t[v] == '"';
          if ((closed || v >= n) && v > k + 1) {
            out.append(t.substr(copied, i - copied));
            out.push_back('"');
            out.append(t.substr(i + 1, j - i - 1));
            out.append("\":\"**********\"");
            if (!closed) {
              copied = n;
              break;
            }
            copied = v + 1;
            i = t.find('"', v + 1);
            continue;
          }
        } else if (k < n && t.compare(k, 4, "null") != 0) {
          // A number, a truth value, an array or an object: the whole of it, to its end or to
          // the end of a text cut open.
          size_t v = NonStringEnd(t, k);
          out.append(t.substr(copied, i - copied));
          out.push_back('"');
          out.append(t.substr(i + 1, j - i - 1));
          out.append("\":\"**********\"");
          copied = v;
          if (v >= n) break;
          i = t.find('"', v);
          continue;
        }
      }
    }
    i = q;
  }
  out.append(t.substr(copied));
}

void AppendMaskWith(std::string& out, std::string_view t, const MaskedKeys* extra) {
  if (extra && extra->empty()) extra = nullptr;  // most sets have no keys of their own
  if (NothingToMask(t, extra)) {
    out.append(t);
  } else {
    AppendMaskEach(out, t, extra);
  }
}

void AppendMaskCutWith(std::string& out, std::string_view text, size_t limit,
                       const MaskedKeys* extra) {
  if (text.size() <= limit) return AppendMaskWith(out, text, extra);
  // Back to the start of a UTF-8 character, so that the line shows no broken one.
  size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  AppendMaskWith(out, text.substr(0, cut), extra);
  out += "…(";
  out += std::to_string(text.size());
  out += " bytes)";
}

}  // namespace

void AppendMask(std::string& out, std::string_view t) { AppendMaskWith(out, t, nullptr); }

std::string Mask(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  AppendMask(out, t);
  return out;
}

bool CarriesSecret(std::string_view t) {
  size_t i = t.find('"');
  while (i != std::string_view::npos) {
    const size_t q = t.find('"', i + 1);
    char buf[kLongestKey];
    std::string_view key;
    size_t end = 0;
    if (!KeyAt(t, i, q, buf, key, end)) {
      i = q;
      continue;
    }
    if (SecretKey(key)) {
      size_t k = end + 1;
      while (k < t.size() && IsBlank(t[k])) ++k;
      if (k < t.size() && t[k] == ':') return true;
    }
    i = t.find('"', end + 1);
  }
  return false;
}

void AppendMaskCut(std::string& out, std::string_view text, size_t limit) {
  AppendMaskCutWith(out, text, limit, nullptr);
}

void AppendMaskCut(std::string& out, std::string_view text, size_t limit, const MaskedKeys& extra) {
  AppendMaskCutWith(out, text, limit, &extra);
}

std::string MaskCut(std::string_view text, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  AppendMaskCut(out, text, limit);
  return out;
}

LogFile::LogFile(std::string folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

LogFile::~LogFile() { Close(); }

std::string LogFile::Path() const { return platform::JoinPath(folder_, name_); }

Result<size_t> LogFile::Write(std::string_view bytes) {
  std::shared_lock lk(mu_);
  if (fd_ < 0) {
    lk.unlock();
    MW_TRY(Open());
    lk.lock();
    if (fd_ < 0) return Fail("log file " + Path() + " closed");
  }
  if (!WriteAll(fd_, bytes)) return Fail(std::string("write ") + Path() + ": " + strerror(errno));
  return bytes.size();
}

Status LogFile::Open() {
  std::lock_guard lk(mu_);
  if (fd_ >= 0) return {};
  std::string path = Path();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ >= 0) return {};
  std::string err = std::string("open ") + path + ": " + strerror(errno);
  std::string line = "open log file " + path + " error: " + err + "\n";
  WriteAll(1, line);
  return Fail(err);
}

void LogFile::Close() {
  std::lock_guard lk(mu_);
  if (fd_ >= 0) {
    ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
  }
}

namespace {

// Writes what is queued, or waits while another thread writes it, until the queue is out.
// The caller holds s.mu (shared or exclusive) and lock on the queue.
void Drain(State& s, std::unique_lock<std::mutex>& lock) {
  Queue& q = s.queue;
  while (q.writing || !q.pending.empty()) {
    if (q.writing) {
      q.written.wait(lock);
      continue;
    }
    Batch batch;
    batch.swap(q.pending);
    q.pending.swap(q.spare);
    q.writing = true;
    lock.unlock();
    if (s.file) {
      (void)s.file->Write(batch.View());
    } else {
      WriteAll(2, batch.View());
    }
    batch.clear();
    lock.lock();
    q.writing = false;
    // A batch of the usual size leaves its buffer for the lines after the next one.
    if (batch.capacity() <= kSpareLimit) q.spare.swap(batch);
    q.written.notify_all();
  }
}

void WriterLoop() {
  State& s = S();
  Queue& q = s.queue;
  for (bool last = false; !last;) {
    {
      std::unique_lock lock(q.mu);
      if (!q.wake.wait_for(lock, kBatchPause,
                           [&] { return q.stopping || q.pending.size() >= kWakeSize; }) &&
          q.pending.empty()) {
        // Asleep again after each wake that finds nothing: the line that woke it may have been
        // written by a Flush meanwhile, and the caller that woke it has cleared the flag, so
        // without it the next line would wake nobody.
        while (q.pending.empty() && !q.stopping) {
          q.asleep = true;
          q.wake.wait(lock);
        }
        q.asleep = false;
      }
      last = q.stopping;
    }
    std::shared_lock file(s.mu);
    std::unique_lock lock(q.mu);
    Drain(s, lock);
  }
}

// Ends the writer once it has written what is queued, and joins it; from here on callers
// write their own lines. Called without s.mu: the writer takes it for its last batch.
void StopWriter() {
  Queue& q = S().queue;
  std::thread writer;
  {
    std::lock_guard lock(q.mu);
    q.direct = true;
    q.stopping = true;
    writer = std::move(q.thread);
  }
  q.wake.notify_all();
  if (writer.joinable()) writer.join();
  std::lock_guard lock(q.mu);
  q.writer = false;
  q.stopping = false;
}

// Writes the queue out at the end of the process (exit or a return from main) and joins the
// writer.
void FlushAtExit() {
  StopWriter();
  Flush();
}

// A forked child has the queue but not the writer, and none of the parent's threads in the
// middle of a line or a batch: fork waits for them. The child's locks and conditions are made
// anew (a lock taken by the parent's thread cannot be released by the child's), and the child
// starts its own writer with its first line.
void BeforeFork() {
  S().mu.lock();
  S().queue.mu.lock();
}
void AfterForkInParent() {
  S().queue.mu.unlock();
  S().mu.unlock();
}
void AfterForkInChild() {
  State& s = S();
  Queue& q = s.queue;
  new (&s.mu) std::shared_mutex();
  new (&q.mu) std::mutex();
  new (&q.wake) std::condition_variable();
  new (&q.written) std::condition_variable();
  new (&q.thread) std::thread();  // the parent's writer is not the child's to join
  q.writer = false;
  q.stopping = false;
  q.writing = false;
  q.asleep = false;
}

// The queue's lock is held for the copy of one line: a caller that finds it taken tries
// again for a moment before it sleeps, so that the service's threads, which all log, do not
// put each other to sleep on it.
std::unique_lock<std::mutex> LockQueue(Queue& q) {
  for (int i = 0; i < 100; ++i) {
    if (q.mu.try_lock()) return std::unique_lock<std::mutex>(q.mu, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  return std::unique_lock<std::mutex>(q.mu);
}

// Appends a line to the queue with make(pending), under the queue's lock: the line is made
// where the writer takes it, with no copy of its own.
template <class Make>
void Enqueue(State& s, Make&& make) {
  Queue& q = s.queue;
  auto lock = LockQueue(q);
  if (!q.registered) {
    // Once, with the first line; held under the queue's lock, so a line costs no more than a
    // look at the flag.
    q.registered = true;
    std::atexit(FlushAtExit);
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  }
  if (!q.writer && !q.direct) {
    q.writer = true;
    q.thread = std::thread(WriterLoop);
  }
  make(q.pending);
  if (q.direct || q.pending.size() >= kQueueLimit) {
    // Writing holds the file in place with the shared lock, which comes before the queue's.
    lock.unlock();
    std::shared_lock file(s.mu);
    lock.lock();
    Drain(s, lock);
    return;
  }
  bool wake = q.asleep || q.pending.size() >= kWakeSize;
  q.asleep = false;
  lock.unlock();
  if (wake) q.wake.notify_one();
}

// The queue out; the caller holds s.mu.
void DrainLocked(State& s) {
  std::unique_lock lock(s.queue.mu);
  Drain(s, lock);
}

}  // namespace

void Flush() {
  State& s = S();
  std::shared_lock file(s.mu);
  DrainLocked(s);
}

void SetLog(const std::string& prefix, const std::string& base, const std::string& folder) {
  auto tm = platform::LocalTime(platform::Now());
  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  // A failure shows at the first line.
  (void)platform::MakeFolders(folder, 0700);
  {
    State& s = S();
    std::unique_ptr<LogFile> old;  // closed once the locks are given back
    std::unique_lock lock(s.mu);
    std::unique_lock queue(s.queue.mu);
    Drain(s, queue);
    old = std::move(s.file);
    s.prefix = prefix;
    s.with_location = true;
    s.file = std::make_unique<LogFile>(folder, base + "-" + date + ".log");
    // A log opened again after a close has its writer again from the next line on.
    s.queue.direct = false;
  }
  Output(std::source_location::current(), "");
}

LogFile* CurrentLogFile() {
  State& s = S();
  std::shared_lock lock(s.mu);
  return s.file.get();
}

void CloseLogFile() {
  StopWriter();
  State& s = S();
  std::shared_lock lock(s.mu);
  DrainLocked(s);
  if (s.file) s.file->Close();
}

void SetDebug(bool on) { g_debug.store(on, std::memory_order_relaxed); }
bool DebugEnabled() { return g_debug.load(std::memory_order_relaxed); }

namespace {

// "YYYY/MM/DD HH:MM:SS " of the second t; the local time is looked up once a second per
// thread (localtime_r takes a process-wide lock).
std::string_view StampOf(std::time_t t) {
  thread_local std::time_t second = -1;
  thread_local char stamp[32];
  thread_local size_t size = 0;
  if (t != second) {
    std::tm tm = platform::LocalTime(std::chrono::system_clock::from_time_t(t));
    std::string out;
    out += std::to_string(tm.tm_year + 1900);
    out.push_back('/');
    Two(out, tm.tm_mon + 1);
    out.push_back('/');
    Two(out, tm.tm_mday);
    out.push_back(' ');
    Two(out, tm.tm_hour);
    out.push_back(':');
    Two(out, tm.tm_min);
    out.push_back(':');
    Two(out, tm.tm_sec);
    out.push_back(' ');
    size = std::min(out.size(), sizeof stamp);
    std::memcpy(stamp, out.data(), size);
    second = t;
  }
  return {stamp, size};
}

}  // namespace

namespace {

#if !defined(__SSE2__)
// True when one of the eight bytes is a control byte (below 0x20, or 0x7f).
bool HasControlByte(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t del = w ^ (kOnes * 0x7f);
  return (((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del)) & kHigh;
}
#endif

// How many bytes the text starts with that need no escape. Lines rarely hold a control byte:
// whole blocks without one are passed over at once.
size_t CleanPrefix(std::string_view text) {
#if defined(__SSE2__)
  size_t clean = text.size();
  ForEachBlock(text, [&](__m128i b, size_t from, ptrdiff_t at) {
    const unsigned bad = ControlBits(b) >> from;
    if (bad == 0) return true;
    clean = static_cast<size_t>(at + static_cast<ptrdiff_t>(from + __builtin_ctz(bad)));
    return false;
  });
  return clean;
#else
  size_t clean = 0;
  while (clean + 8 <= text.size()) {
    uint64_t w;
    std::memcpy(&w, text.data() + clean, 8);
    if (HasControlByte(w)) break;
    clean += 8;
  }
  while (clean < text.size()) {
    const auto b = static_cast<unsigned char>(text[clean]);
    if (b < 0x20 || b == 0x7f) break;
    ++clean;
  }
  return clean;
#endif
}

// Appends what follows the text's first `clean` bytes, which need no escape, with its control
// bytes escaped.
void AppendEscaped(Batch& out, std::string_view text, size_t clean) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  size_t start = clean;
  for (size_t i = clean; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != 0x7f) continue;
    out.Append(text.substr(start, i - start));
    if (b == '\n') {
      out.Append("\\n");
    } else if (b == '\r') {
      out.Append("\\r");
    } else {
      const char esc[4] = {'\\', 'x', kHexDigits[b >> 4], kHexDigits[b & 15]};
      out.Append({esc, 4});
    }
    start = i + 1;
  }
  out.Append(text.substr(start));
}

// The last part of a source file's path, as platform::BaseName gives it, without a copy.
std::string_view FileBaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// FileBaseName of a source location's file name. The names are the program's own constants,
// and a call's lines come from a handful of files: the last few are kept for each thread.
std::string_view SourceBaseName(const char* name) {
  struct Entry {
    const char* name = nullptr;
    std::string_view base;
  };
  thread_local std::array<Entry, 4> kept;
  thread_local size_t next = 0;
  for (const Entry& e : kept) {
    if (e.name == name) return e.base;
  }
  Entry& e = kept[next++ % kept.size()];
  e = {name, FileBaseName(name)};
  return e.base;
}

}  // namespace

void Output(const std::source_location& loc, std::string_view text) {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::Now());
  State& s = S();
  std::string_view stamp = StampOf(now);
  // A caller's closing newline ends the line; any other line break or control byte is shown
  // escaped, so that logged text can neither start a line of its own nor carry raw bytes.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::string_view file = SourceBaseName(loc.file_name());
  char digits[16];
  const auto digitCount =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, loc.line()).ptr - digits);
  // Scanned before the queue's lock is taken: most lines need no escape and are then copied
  // in one piece.
  const size_t clean = CleanPrefix(text);
  // Most lines need no escape: they are sized whole, newline and all, at once.
  const bool whole = clean == text.size();
  // To the file, or to the console before SetLog: both through the writer's batches. The
  // prefix and the place switch are read under the queue's lock, where SetLog changes them.
  Enqueue(s, [&](Batch& out) {
    // The head and the text's clean start sized once and copied in place; an escaped rest
    // follows.
    const size_t place = s.with_location ? file.size() + 1 + digitCount + 2 : 0;
    char* p = out.Extend(s.prefix.size() + stamp.size() + place + clean + (whole ? 1 : 0));
    // The parts of the head are views of strings and arrays, never of no data.
    auto put = [&p](std::string_view part) {
      std::memcpy(p, part.data(), part.size());
      p += part.size();
    };
    put(s.prefix);
    put(stamp);
    if (s.with_location) {
      put(file);
      *p++ = ':';
      put({digits, digitCount});
      *p++ = ':';
      *p++ = ' ';
    }
    if (clean) put(text.substr(0, clean));  // an empty text may be a view of no data
    if (whole) {
      *p = '\n';
      return;
    }
    AppendEscaped(out, text, clean);
    out.Append("\n");
  });
}

void ResetForTesting() {
  State& s = S();
  std::unique_ptr<LogFile> old;
  std::unique_lock lock(s.mu);
  std::unique_lock queue(s.queue.mu);
  Drain(s, queue);
  old = std::move(s.file);
  s.prefix.clear();
  s.with_location = false;
  g_debug.store(false);
}

}  // namespace mw::log

#pragma once
// The process-wide logger.
//
// Until SetLog it writes to the standard error stream as "2006/01/02 15:04:05 values";
// afterwards every line goes to the dated file as
// "<prefix>2006/01/02 15:04:05 file.cpp:12: values". Each line is queued whole under one
// lock and the queue goes to the system in whole batches, mostly by a writer thread, so
// lines never interleave. A line is in the file within about 10 ms, or once Flush returns;
// what is still queued when the process crashes is lost (an exit writes it).
//
// Module loggers put their module and tag in front: common::LogInfo("tag", values...) writes
// "common tag <values>", where the values are joined as Sprint joins them (a blank only
// between two neighbours that are both not texts). Every module declares its loggers with
// MW_MODULE_LOGGER from its ModuleStyle.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <ostream>
#include <shared_mutex>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::log {

// ---------------------------------------------------------------------------------------
// Text forms of values

template <class T>
constexpr bool IsText =
    std::is_convertible_v<const T&, std::string_view> || std::is_same_v<T, char>;

template <class T>
void AppendText(std::string& out, const T& v);

template <class T>
void AppendText(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, char>) {
    out.push_back(v);
  } else if constexpr (requires { v.AppendTo(out); }) {
    v.AppendTo(out);  // a value that writes its own text in place
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    char buf[24];
    if constexpr (std::is_enum_v<T>) {
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::underlying_type_t<T>>(v));
      out.append(buf, r.ptr);
    } else {
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, r.ptr);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  } else if constexpr (std::is_same_v<T, Error>) {
    out += v.message;
  } else if constexpr (requires {
                         v.begin();
                         v.end();
                       }) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.push_back(' ');
      first = false;
      AppendText(out, item);
    }
    out.push_back(']');
  } else if constexpr (requires(std::ostream & os) { os << v; }) {
    std::ostringstream os;
    os << v;
    out += os.str();
  } else {
    static_assert(sizeof(T) == 0, "value has no text form");
  }
}

// Appends the values, a blank only between two neighbours that are both not texts;
// append(out, value) writes one value.
template <class Append, class... Ts>
void AppendJoined(std::string& out, Append&& append, const Ts&... v) {
  bool prev_text = true;
  bool first = true;
  auto one = [&](const auto& x) {
    constexpr bool text = IsText<std::decay_t<decltype(x)>>;
    if (!first && !text && !prev_text) out.push_back(' ');
    append(out, x);
    prev_text = text;
    first = false;
  };
  (one(v), ...);
  (void)one;
}

// Joins values, a blank only between two neighbours that are both not texts.
template <class... Ts>
std::string Sprint(const Ts&... v) {
  std::string out;
  AppendJoined(
      out, [](std::string& o, const auto& x) { AppendText(o, x); }, v...);
  return out;
}

// Joins values with single blanks.
template <class... Ts>
std::string Sprintln(const Ts&... v) {
  std::string out;
  bool first = true;
  auto one = [&](const auto& x) {
    if (!first) out.push_back(' ');
    first = false;
    AppendText(out, x);
  };
  (one(v), ...);
  (void)one;
  return out;
}

// ---------------------------------------------------------------------------------------
// Masking of secret members

// Replaces the value of every secret member ("password", "pin", "key", ... in any letter
// case, JSON escapes in the key decoded) that holds a non-empty JSON string by "**********".
// A value that runs to the end of the text without its closing quote is masked too.
// Linear in the text's length.
std::string Mask(std::string_view text);

// The most of one frame or reply that a log line holds.
inline constexpr size_t kLogTextLimit = 4096;

// The text masked; a longer one than limit is cut to its first bytes (a whole UTF-8
// character at the end) followed by "…(N bytes)", N its length. The mask covers the cut:
// a secret value cut open is masked.
std::string MaskCut(std::string_view text, size_t limit = kLogTextLimit);

// Mask and MaskCut appending to out.
void AppendMask(std::string& out, std::string_view text);
void AppendMaskCut(std::string& out, std::string_view text, size_t limit = kLogTextLimit);

// Member keys that one kind of line masks besides the secret ones (a method set's personal
// data), matched without regard to letter case; keys longer than kLongestMaskedKey are never
// matched.
inline constexpr size_t kLongestMaskedKey = 15;
using MaskedKeys = std::vector<std::string>;
// AppendMaskCut masking the extra keys too.
void AppendMaskCut(std::string& out, std::string_view text, size_t limit, const MaskedKeys& extra);

// Appends the values as Sprint joins them, every text value masked and cut past limit.
template <class... Ts>
void AppendSprintMasked(std::string& out, size_t limit, const Ts&... v) {
  AppendJoined(
      out,
      [limit](std::string& o, const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_convertible_v<const X&, std::string_view> &&
                      !std::is_same_v<X, char>) {
          AppendMaskCut(o, std::string_view(x), limit);
        } else {
          AppendText(o, x);
        }
      },
      v...);
}

// True when the key names a secret member (any letter case).
bool IsSecretKey(std::string_view key);

// True when the text has a member whose key names a secret (as Mask reads keys): a
// request whose text is wiped once its call ends.
bool CarriesSecret(std::string_view text);

// A text value masked (and cut past limit), any other value unchanged.
template <class T>
decltype(auto) MaskValue(const T& v, size_t limit = std::string_view::npos) {
  if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, char>) {
    return MaskCut(std::string_view(v), limit);
  } else {
    return (v);
  }
}

// ---------------------------------------------------------------------------------------
// The logger

// The file output of the logger. Opens its file on the first line, folder 0700, file 0600.
class LogFile {
 public:
  LogFile(std::string folder, std::string name);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes the bytes (a line, or the logger's batch of lines) with one system call; they are
  // lost when the file cannot be opened. Writes of several threads go out side by side: the
  // file is opened for appending, so each lands whole.
  Result<size_t> Write(std::string_view bytes);
  // Closes the file once the lines being written are out; a line written later opens it again.
  void Close();

  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  std::string Path() const;

 private:
  Status Open();

  std::string folder_;
  std::string name_;
  std::shared_mutex mu_;  // shared while a line is written, exclusive to open or close
  int fd_ = -1;
};

// Switches the process log to the dated file <folder>/<base>-YYYY-MM-DD.log.
void SetLog(const std::string& prefix, const std::string& base, const std::string& folder);

// The current log file, or nullptr before SetLog.
LogFile* CurrentLogFile();

// Closes the current log file (on the way out of the process), once the lines made before
// are in it. The writer thread ends and is joined; a later line is written by the thread
// that makes it, until SetLog opens a log again.
void CloseLogFile();

// Returns once the lines made before are in the log file (or on the console before SetLog).
// Lines get there a moment after they are made; the end of the process (exit, CloseLogFile)
// writes what waits.
void Flush();

void SetDebug(bool on);
bool DebugEnabled();

// Writes one line made of the given text (by way of the writer thread).
void Output(const std::source_location& loc, std::string_view text);

// Back to the standard error stream with no prefix (tests).
void ResetForTesting();

// One line of values joined by blanks: log::Line("LoadConfig", err).
template <class... Ts>
struct Line {
  explicit Line(const Ts&... v, std::source_location loc = std::source_location::current()) {
    Output(loc, Sprintln(v...));
  }
};
template <class... Ts>
Line(const Ts&...) -> Line<Ts...>;

// ---------------------------------------------------------------------------------------
// Module loggers

// How a module logger writes the values after its tag.
enum class ModuleValues {
  kJoined,        // one part, joined as Sprint joins them
  kJoinedMasked,  // one part, joined so, every text value masked and cut past kLogTextLimit
  kEachMasked,    // each value a part of its own, every text value masked
  kEach,          // each value a part of its own
};

// The shape of a module's lines: "<module> <tag> <values>"; debug lines, only with the debug
// switch on, "<module> <debug mark> <tag> <values>" (no mark when it is empty); error lines
// "<module> [ERROR] <values>", each value a part of its own.
struct ModuleStyle {
  std::string_view module;
  std::string_view debugMark;
  ModuleValues info;
  ModuleValues debug;
};

namespace detail {
// Each thread keeps the buffer of its last module line for its next one, so that a line
// allocates nothing. Plain values, never destroyed, so that a destructor that logs while the
// thread ends still finds them valid; the owner frees the buffer as the thread ends.
inline thread_local std::string* keptLine = nullptr;
inline thread_local bool keptLineGone = false;
struct KeptLineOwner {
  ~KeptLineOwner() {
    delete keptLine;
    keptLine = nullptr;
    keptLineGone = true;
  }
};
inline thread_local KeptLineOwner keptLineOwner;
// A buffer of up to this size is kept (a frame's text and its line).
inline constexpr size_t kKeptLineCapacity = 2 * kLogTextLimit;

// The kept buffer, empty; a line made while another is made (a value whose text logs) finds
// none and starts its own.
inline std::string TakeKeptLine() {
  if (!keptLine) return {};
  std::string line = std::move(*keptLine);
  line.clear();
  return line;
}
inline void KeepLine(std::string&& line) {
  if (line.capacity() > kKeptLineCapacity) return;
  if (keptLine) {
    *keptLine = std::move(line);
  } else if (!keptLineGone) {
    (void)&keptLineOwner;  // constructs the owner, which frees the buffer at the thread's end
    keptLine = new std::string(std::move(line));
  }
}
}  // namespace detail

// Debug lines are written while On() is true: the service's debug switch, or a module's own.
template <const ModuleStyle& S, bool (*On)() = &DebugEnabled>
struct ModuleLog {
  template <class... Ts>
  static void Info(const std::source_location& loc, std::string_view tag, const Ts&... v) {
    Write(loc, {}, tag, S.info, v...);
  }
  template <class... Ts>
  static void Debug(const std::source_location& loc, std::string_view tag, const Ts&... v) {
    if (!On()) return;
    Write(loc, S.debugMark, tag, S.debug, v...);
  }
  template <class... Ts>
  static void Error(const std::source_location& loc, const Ts&... v) {
    Output(loc, Sprintln(S.module, "[ERROR]", v...));
  }

 private:
  template <class T>
  static size_t TextSize(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, char>) {
      return std::min(std::string_view(v).size(), kLogTextLimit + 32);
    } else {
      return 24;
    }
  }

  template <class... Ts>
  static void Write(const std::source_location& loc, std::string_view mark, std::string_view tag,
                    ModuleValues how, const Ts&... v) {
    std::string line = detail::TakeKeptLine();
    line.reserve(24 + S.module.size() + tag.size() + (TextSize(v) + ... + 0));
    line += S.module;
    line.push_back(' ');
    if (!mark.empty()) {
      line += mark;
      line.push_back(' ');
    }
    line += tag;
    switch (how) {
      case ModuleValues::kJoined:
        line.push_back(' ');
        AppendJoined(
            line, [](std::string& o, const auto& x) { AppendText(o, x); }, v...);
        break;
      case ModuleValues::kJoinedMasked:
        line.push_back(' ');
        AppendSprintMasked(line, kLogTextLimit, v...);
        break;
      case ModuleValues::kEachMasked:
        ((line.push_back(' '), AppendText(line, MaskValue(v))), ...);
        break;
      case ModuleValues::kEach:
        ((line.push_back(' '), AppendText(line, v)), ...);
        break;
    }
    Output(loc, line);
    detail::KeepLine(std::move(line));
  }
};

}  // namespace mw::log

// Declares a module's info and debug loggers, Info(tag, values...) and Debug(tag, values...),
// in the current namespace, writing lines of the given ModuleStyle. They are class templates,
// so that each line carries the place of the call. MW_MODULE_LOGGER_ON writes the debug lines
// while on() is true, a switch of the module's own.
#define MW_MODULE_LOGGER(style, info_name, debug_name) \
  MW_MODULE_LOGGER_ON(style, ::mw::log::DebugEnabled, info_name, debug_name)
#define MW_MODULE_LOGGER_ON(style, on, info_name, debug_name)                         \
  template <class... Ts>                                                              \
  struct info_name {                                                                  \
    explicit info_name(std::string_view tag, const Ts&... v,                          \
                       std::source_location loc = std::source_location::current()) {  \
      ::mw::log::ModuleLog<style, on>::Info(loc, tag, v...);                          \
    }                                                                                 \
  };                                                                                  \
  template <class... Ts>                                                              \
  info_name(std::string_view, const Ts&...) -> info_name<Ts...>;                      \
  template <class... Ts>                                                              \
  struct debug_name {                                                                 \
    explicit debug_name(std::string_view tag, const Ts&... v,                         \
                        std::source_location loc = std::source_location::current()) { \
      ::mw::log::ModuleLog<style, on>::Debug(loc, tag, v...);                         \
    }                                                                                 \
  };                                                                                  \
  template <class... Ts>                                                              \
  debug_name(std::string_view, const Ts&...)->debug_name<Ts...>

// Declares a module's error logger, error_name(values...): "<module> [ERROR] <values>".
#define MW_MODULE_ERROR_LOGGER(style, error_name)                                     \
  template <class... Ts>                                                              \
  struct error_name {                                                                 \
    explicit error_name(const Ts&... v,                                               \
                        std::source_location loc = std::source_location::current()) { \
      ::mw::log::ModuleLog<style>::Error(loc, v...);                                  \
    }                                                                                 \
  };                                                                                  \
  template <class... Ts>                                                              \
  error_name(const Ts&...)->error_name<Ts...>

namespace mw::common {

// "common", tag, values; debug lines "common DEBUG tag values".
inline constexpr log::ModuleStyle kLogStyle{"common", "DEBUG", log::ModuleValues::kJoined,
                                            log::ModuleValues::kJoined};
MW_MODULE_LOGGER(kLogStyle, LogInfo, LogDebug);
MW_MODULE_ERROR_LOGGER(kLogStyle, LogError);

}  // namespace mw::common

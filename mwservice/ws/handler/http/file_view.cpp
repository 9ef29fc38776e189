#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "mwservice/ws/handler/http/http_handlers.h"
#include "mwservice/ws/handler/kit/output_files.h"
#include "mwservice/ws/log.h"

namespace mw::ws::handler::http {
namespace {

constexpr const char* kTag = "FileViewHandler";
constexpr size_t kPiece = 256 * 1024;

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t i = s.find(sep, pos);
    out.push_back(s.substr(pos, i == std::string_view::npos ? std::string_view::npos : i - pos));
    if (i == std::string_view::npos) return out;
    pos = i + 1;
  }
}

Result<int64_t> ParseOffset(std::string_view s) {
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v < 0) {
    return Fail("错误的分片range格式: invalid number \"" + std::string(s) + "\"");
  }
  return v;
}

// An open file, closed on every way out.
struct File {
  int fd = -1;
  int64_t size = 0;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

Status OpenFile(const std::string& path, File& f) {
  MW_TRY(kit::CheckPagePath(path));
  // Non-blocking, so that opening a FIFO cannot wait for a writer.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Fail("stat " + path + ": " + std::strerror(errno));
  // Folders, devices and pipes have no size to serve.
  if (!S_ISREG(st.st_mode)) return Fail("open " + path + ": not a regular file");
  int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  f.size = st.st_size;
  return {};
}

// Copies count bytes from offset, or to the end when count < 0, in pieces.
Status CopyBody(const File& f, int64_t offset, int64_t count, ws::HttpReply& reply) {
  std::string buf(kPiece, '\0');
  while (count != 0) {
    size_t want = count < 0 ? kPiece : static_cast<size_t>(std::min<int64_t>(count, kPiece));
    ssize_t n = ::pread(f.fd, buf.data(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("read: ") + std::strerror(errno));
    if (n == 0) {
      if (count < 0) return {};
      return Fail("read: unexpected end of file");
    }
    if (auto st = reply.Write(std::string_view(buf.data(), static_cast<size_t>(n))); !st) {
      return st;
    }
    offset += n;
    if (count > 0) count -= n;
  }
  return {};
}

}  // namespace

Result<ByteRange> GetRange(const std::string& value) {
  auto parts = Split(value, '=');
  if (parts.size() != 2 || parts[0] != "bytes") return Fail("错误的分片range格式");
  auto pos = Split(parts[1], '-');
  if (pos.size() != 2 || (pos[0].empty() && pos[1].empty())) return Fail("错误的分片range格式");
  ByteRange r;
  if (pos[0].empty()) {
    MW_TRY_ASSIGN(auto&& n, ParseOffset(pos[1]));
    r.suffix = true;
    r.end = n;
    return r;
  }
  MW_TRY_ASSIGN(auto&& start, ParseOffset(pos[0]));
  r.start = start;
  if (pos[1].empty()) return r;
  MW_TRY_ASSIGN(auto&& end, ParseOffset(pos[1]));
  if (start > end) return Fail("分片的起始位置大于或等于结束位置");
  r.end = end;
  return r;
}

Result<std::pair<int64_t, int64_t>> ResolveRange(const ByteRange& r, int64_t size) {
  if (r.suffix) {
    if (r.end == 0 || size == 0) return Fail("分片的起始位置超出文件范围");
    return std::pair<int64_t, int64_t>{size - std::min(r.end, size), size - 1};
  }
  if (r.start >= size) return Fail("分片的起始位置超出文件范围");
  int64_t end = r.end < 0 || r.end >= size ? size - 1 : r.end;
  return std::pair<int64_t, int64_t>{r.start, end};
}

std::string UrlOrigin(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) return {};
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 ||
      !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return {};
  }
  for (unsigned char c : url.substr(0, sep)) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  size_t end = url.find_first_of("/?#", sep + 3);
  std::string_view authority =
      url.substr(sep + 3, end == std::string_view::npos ? end : end - sep - 3);
  if (authority.empty() || authority.find_first_of("@\\") != std::string_view::npos) return {};
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return {};
  }
  return std::string(url.substr(0, end));
}

CallerVerdict JudgeViewCaller(const std::optional<std::vector<std::string>>& allowedOrigins,
                              std::string_view origin, std::string_view referer,
                              std::string_view fetchSite) {
  if (!allowedOrigins ||
      std::find(allowedOrigins->begin(), allowedOrigins->end(), "*") != allowedOrigins->end()) {
    return {};
  }
  if (!origin.empty()) {
    if (ws::OriginAllowed(allowedOrigins, origin)) return {};
    return {false, "origin refused: " + std::string(origin)};
  }
  if (!referer.empty()) {
    std::string from = UrlOrigin(referer);
    if (!from.empty() && ws::OriginAllowed(allowedOrigins, from)) return {};
    return {false, "referer refused: " + std::string(referer)};
  }
  if (!fetchSite.empty() && fetchSite != "none") {
    return {false,
            "page without Origin or Referer refused, Sec-Fetch-Site: " + std::string(fetchSite)};
  }
  return {};
}

void FileViewHandler(const HttpSettings& settings, const ws::HttpRequest& req,
                     ws::HttpReply& reply) {
  std::string file = req.QueryValue("file");
  auto logError = [&](const std::string& text) {
    ws::LogError(kTag, "url=" + req.path + ", method=" + req.method + ", file=" + file +
                           ", response error: " + text);
  };
  std::string origin = req.Header("Origin");
  auto verdict = JudgeViewCaller(settings.allowedOrigins, origin, req.Header("Referer"),
                                 req.Header("Sec-Fetch-Site"));
  if (settings.allowedOrigins) {
    // A file sent as a script or style sheet is not run as one when its type is unknown.
    reply.SetHeader("X-Content-Type-Options", "nosniff");
  }
  if (!verdict.allowed) {
    logError(verdict.why);
    reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
    reply.Send(403, "Forbidden\n");
    return;
  }
  if (!settings.allowedOrigins && !origin.empty()) ws::LogInfo(kTag, "origin: ", origin);
  if (AnswerPreflight(settings, req, reply, kTag)) return;
  if (file.empty()) {
    logError("缺少文件路径参数");
    reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
    reply.Send(200, "缺少文件路径参数");
    return;
  }
  auto fail = [&](const Error& e) {
    logError(e.message);
    if (reply.Started()) return reply.Abort();
    reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
    reply.Send(500, e.message);
  };
  File f;
  std::string range = req.Header("Range");
  std::string done = "url=" + req.path + ", method=" + req.method + ", file=" + file;
  if (settings.disableRange) {
    if (auto st = OpenFile(file, f); !st) return fail(st.error());
    reply.Start(200, -1);
    if (auto st = CopyBody(f, 0, -1, reply); !st) return fail(st.error());
    ws::LogDebug(kTag, done + ", response file ok");
    return;
  }
  if (!range.empty()) {
    auto r = GetRange(range);
    if (!r) return fail(r.error());
    if (auto st = OpenFile(file, f); !st) return fail(st.error());
    auto span = ResolveRange(*r, f.size);
    if (!span) {
      logError(span.error().message);
      reply.SetHeader("Content-Range", "bytes */" + std::to_string(f.size));
      reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
      reply.Send(416, span.error().message);
      return;
    }
    auto [start, end] = *span;
    std::string contentRange =
        "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(f.size);
    reply.SetHeader("Accept-Ranges", "bytes");
    reply.SetHeader("Content-Range", contentRange);
    reply.Start(206, end - start + 1);
    if (auto st = CopyBody(f, start, end - start + 1, reply); !st) return fail(st.error());
    ws::LogDebug(kTag, done + ", response file partial content, content-range: " + contentRange);
    return;
  }
  if (auto st = OpenFile(file, f); !st) return fail(st.error());
  reply.SetHeader("Accept-Ranges", "bytes");
  reply.Start(200, f.size);
  if (auto st = CopyBody(f, 0, f.size, reply); !st) return fail(st.error());
  ws::LogDebug(kTag, done + ", response file ok");
}

}  // namespace mw::ws::handler::http

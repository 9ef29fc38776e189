#include "mwservice/ws/handler/mw/transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/common/form.h"
#include "mwservice/common/guard.h"
#include "mwservice/common/http_header.h"
#include "mwservice/common/utf8.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/output_files.h"
#include "mwservice/ws/handler/mw/files.h"
#include "platform/folders.h"

namespace mw::handler::mwapi {

namespace {

using namespace std::chrono_literals;

constexpr size_t kPiece = 40960;  // pieces of the file or the body, as read and reported
// The upload body between the file and the sender: as much as the HTTP client sends at once,
// so that the writer and the sender seldom wait for each other. A pipe smaller than a piece
// made them take turns, each waking the other, at half of curl's own speed.
constexpr size_t kPipeSize = 256 << 10;
constexpr auto kReadSlice = 50ms;  // how long the sender waits for body bytes at a time

// Host and Content-Length are the client's own, as in a browser: a page's value would send
// the request to another site on the same server, or frame its body otherwise than sent.
std::vector<common::Header> PageHeaders(const std::map<std::string, std::string>& headers) {
  std::vector<common::Header> out;
  for (const auto& [k, v] : headers) {
    if (common::EqualFold(k, "Host") || common::EqualFold(k, "Content-Length")) continue;
    out.emplace_back(CanonicalHeaderName(k), v);
  }
  return out;
}

// A transfer ends once its page has gone: nobody is left to take its result.
std::function<bool()> PageGone(const RequestContext& ctx) {
  return [conn = ctx.connection] { return conn && conn->IsClosed(); };
}

Result<common::HttpClient> ClientFor(const std::optional<common::HttpConfig>& http,
                                     const std::string& url) {
  return common::GetHttpClientWithUrl(http ? &*http : nullptr, url);
}

// ---- Download ----

Result<downloadFileResponse> Download(const RequestContext& ctx, const downloadFileRequest& req) {
  MW_TRY_ASSIGN(auto&& client, ClientFor(req.http, req.url));
  common::HttpRequest get;
  get.url = req.url;
  get.headers = PageHeaders(req.headers);
  get.stop = PageGone(ctx);
  get.maxBody = common::CurrentHttpLimits().download;

  std::optional<OutputFile> out;
  std::unique_ptr<WebsocketProgress> progress;
  int64_t count = 0;
  common::ResponseHandler handler;
  handler.onHeaders = [&](const common::HttpResponse& r) -> Status {
    // Nothing is created for an answer that is not the file.
    if (r.status != 200) return Fail("HTTP返回错误状态码:" + std::to_string(r.status));
    MW_TRY_ASSIGN(auto&& o, openOutputFileWithExt(req.file, req.fileExt));
    out.emplace(std::move(o));
    if (req.enableProgress) {
      MW_TRY_ASSIGN(auto&& p, StartProgress(ctx, r.contentLength));
      progress = std::move(p);
    }
    return {};
  };
  handler.onData = [&](std::string_view data) -> Status {
    while (!data.empty()) {
      std::string_view piece = data.substr(0, kPiece);
      data.remove_prefix(piece.size());
      MW_TRY(out->Write(piece.data(), piece.size()));
      count += static_cast<int64_t>(piece.size());
      if (progress) {
        MW_TRY(progress->OnProgress(count));
      }
    }
    return {};
  };
  auto r = client.Do(get, handler);
  // A failed call leaves a file the page named as far as it was written; a temporary one
  // goes with `out`.
  MW_TRY(r);
  if (progress) {
    MW_TRY(progress->OnEnd());
  }
  downloadFileResponse reply;
  reply.file = out->path();
  MW_TRY(out->Finish());
  return reply;
}

// ---- Upload ----

// The request body between the writer and the sender: a bounded byte queue, a ring of
// kPipeSize bytes. Either side may close it, which ends the other's waits.
class BytePipe {
 public:
  BytePipe() : ring_(kPipeSize) {}

  // Waits for room; false once the pipe is closed.
  bool Write(std::string_view data) {
    std::unique_lock lk(mu_);
    while (!data.empty()) {
      auto room = Room(lk, data.size());
      if (!room) return false;
      std::memcpy(room->at, data.data(), room->size);
      data.remove_prefix(room->size);
      Filled(room->size);
    }
    return true;
  }
  // Reads up to max bytes of the file straight into the pipe, once there is room: what
  // read() gave (0 at the file's end, -1 with errno set), nothing once the pipe is closed
  // (before or during the read).
  std::optional<ssize_t> ReadFrom(int fd, size_t max) {
    std::unique_lock lk(mu_);
    auto room = Room(lk, max);
    if (!room) return std::nullopt;
    // The room stays the writer's alone until it is filled in: the sender goes on taking
    // what is there meanwhile.
    lk.unlock();
    ssize_t n;
    do {
      n = ::read(fd, room->at, room->size);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      lk.lock();
      if (closed_) return std::nullopt;
      Filled(static_cast<size_t>(n));
    }
    return n;
  }
  void End() {
    std::lock_guard lk(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // What is there (up to size), 0 at the end, kBodyNotReady when nothing came in the slice.
  Result<size_t> Read(char* out, size_t size) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, kReadSlice, [&] { return closed_ || ended_ || used_ > 0; })) {
      return common::kBodyNotReady;
    }
    if (closed_) return Fail("the request body was abandoned");
    size_t n = 0;
    while (n < size && used_ > 0) {
      size_t k = std::min({size - n, used_, ring_.size() - head_});
      std::memcpy(out + n, ring_.data() + head_, k);
      head_ = (head_ + k) % ring_.size();
      used_ -= k;
      n += k;
    }
    cv_.notify_all();
    return n;
  }

 private:
  struct Span {
    char* at;
    size_t size;
  };
  // Waits for room: where the next bytes go and how many of them (up to max) fit there in
  // one run; nothing once the pipe is closed.
  std::optional<Span> Room(std::unique_lock<std::mutex>& lk, size_t max) {
    cv_.wait(lk, [&] { return closed_ || used_ < ring_.size(); });
    if (closed_) return std::nullopt;
    const size_t tail = (head_ + used_) % ring_.size();
    return Span{ring_.data() + tail, std::min({max, ring_.size() - used_, ring_.size() - tail})};
  }
  void Filled(size_t n) {
    used_ += n;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char> ring_;
  size_t head_ = 0;  // the first byte not yet read
  size_t used_ = 0;  // bytes from head_ on, round the end of the ring
  bool ended_ = false;
  bool closed_ = false;
};

// Names go into the part headers as they are: a quote or a line break would end the name
// and start a header or a part of the page's making.
bool SafePartName(std::string_view name) {
  return name.find_first_of("\"\r\n") == std::string_view::npos;
}

// What the writer, the sender and the request task share.
struct UploadShared {
  BytePipe pipe;
  std::atomic<bool> abandon{false};
  std::mutex mu;
  std::condition_variable cv;
  bool writerDone = false;
  Status writerResult;
  bool senderDone = false;
  Result<std::string> senderResult = Fail("");
  std::optional<Error> senderFailure;  // posted to a reporter made after the sender failed
  WebsocketProgress* reporter = nullptr;

  void SetReporter(WebsocketProgress* p) {
    std::lock_guard lk(mu);
    reporter = p;
    if (p && senderFailure) p->OnError(*senderFailure);
  }
  // Ends a progress wait of the writer with the sender's failure.
  void PostSenderFailure(const Error& e) {
    std::lock_guard lk(mu);
    senderFailure = e;
    if (reporter) reporter->OnError(e);
  }
};

struct UploadJob {
  const RequestContext& ctx;
  const uploadFileRequest& req;
  int fd;
  std::string boundary;
  std::string partName;
  std::string fileName;
};

// Fills the pipe: the form fields, the file part, the end line. A pipe that the request task
// closed ends the writer without a failure of its own.
Status WriteBody(const UploadJob& job, UploadShared& up) {
  const std::string dash = "\r\n--" + job.boundary + "\r\n";
  for (const auto& [name, value] : job.req.form) {
    if (!up.pipe.Write(dash + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                       common::QueryEscape(value)))
      return {};
  }
  if (!up.pipe.Write(dash + "Content-Disposition: form-data; name=\"" + job.partName +
                     "\"; filename=\"" + job.fileName +
                     "\"\r\nContent-Type: application/octet-stream\r\n\r\n"))
    return {};
  std::unique_ptr<WebsocketProgress> progress;
  // Gone from the shared state before the reporter itself goes.
  struct Unregister {
    UploadShared& up;
    ~Unregister() { up.SetReporter(nullptr); }
  } unregister{up};
  if (job.req.enableProgress) {
    struct stat st {};
    if (::fstat(job.fd, &st) != 0) return Fail("无法获取文件大小");
    progress = std::make_unique<WebsocketProgress>(job.ctx, true);
    up.SetReporter(progress.get());
    MW_TRY(progress->OnStart(static_cast<int64_t>(st.st_size)));
  }
  // The file goes into the pipe in pieces of kPiece bytes, each reported once it is in; a
  // piece may take several reads where the pipe has less room.
  int64_t count = 0;
  size_t left = kPiece;  // of the current piece
  for (;;) {
    auto n = up.pipe.ReadFrom(job.fd, left);
    if (!n) return {};
    if (*n < 0) return Fail("read " + job.req.file + ": " + std::strerror(errno));
    count += *n;
    left -= static_cast<size_t>(*n);
    if (left == 0 || (*n == 0 && left < kPiece)) {
      left = kPiece;
      if (progress) {
        MW_TRY(progress->OnProgress(count));
      }
    }
    if (*n == 0) break;
  }
  if (!up.pipe.Write("\r\n--" + job.boundary + "--\r\n")) return {};
  up.pipe.End();
  if (progress) return progress->OnEnd();
  return {};
}

Result<std::string> Send(const common::HttpClient& client, const common::HttpRequest& post) {
  MW_TRY_ASSIGN(auto&& r, client.Do(post));
  if (r.status != 200) return Fail("上传失败,StatusCode:" + std::to_string(r.status));
  return std::move(r.body);
}

// What a thread of the upload does is guarded: an exception that left the thread would end
// the process.
using common::Guarded;

Result<uploadFileResponse> RunUpload(const UploadJob& job, const common::HttpClient& client) {
  UploadShared up;
  common::HttpRequest post;
  post.method = "POST";
  post.url = job.req.url;
  post.headers = {{"Connection", "keep-alive"},
                  {"Content-Type", "multipart/form-data; charset=utf-8; boundary=" + job.boundary}};
  for (auto& h : PageHeaders(job.req.headers)) post.headers.push_back(std::move(h));
  post.bodyReader = [&up](char* buf, size_t size) { return up.pipe.Read(buf, size); };
  post.abandon = &up.abandon;
  post.stop = PageGone(job.ctx);
  post.maxBody = common::CurrentHttpLimits().uploadAnswer;

  auto finish = [&up](bool& done, auto&& store) {
    std::lock_guard lk(up.mu);
    store();
    done = true;
    up.cv.notify_all();
  };
  std::thread writer([&] {
    Status st = Guarded([&] { return WriteBody(job, up); });
    finish(up.writerDone, [&] { up.writerResult = std::move(st); });
  });
  std::thread sender([&] {
    auto r = Guarded([&] { return Send(client, post); });
    finish(up.senderDone, [&] { up.senderResult = std::move(r); });
  });

  std::unique_lock lk(up.mu);
  up.cv.wait(lk, [&] { return up.writerDone || up.senderDone; });
  const bool senderFirst = up.senderDone;
  lk.unlock();
  if (!senderFirst && !up.writerResult) {
    // The sender's result no longer matters: the exchange is given up.
    up.abandon = true;
    up.pipe.Close();
    writer.join();
    sender.join();
    return Fail(up.writerResult.error());
  }
  if (senderFirst) {
    up.pipe.Close();
    if (!up.senderResult) up.PostSenderFailure(up.senderResult.error());
  }
  writer.join();
  sender.join();
  if (!up.senderResult) return Fail(up.senderResult.error());
  if (!up.writerResult) return Fail(up.writerResult.error());
  uploadFileResponse reply;
  reply.data = Utf8Sanitize(*up.senderResult);
  return reply;
}

Result<uploadFileResponse> UploadWith(const RequestContext& ctx, const uploadFileRequest& req) {
  UploadJob job{ctx,
                req,
                -1,
                {},
                req.partName.empty() ? "file" : req.partName,
                req.fileName.empty() ? platform::BaseName(req.file) : req.fileName};
  bool safe = SafePartName(job.partName) && SafePartName(job.fileName);
  for (const auto& [name, value] : req.form) safe = safe && SafePartName(name);
  if (!safe) return Fail("表单字段名或文件名不能含有引号、回车或换行符");
  MW_TRY_ASSIGN(auto&& boundary, common::randomBoundary());
  job.boundary = std::move(boundary);
  MW_TRY_ASSIGN(auto&& client, ClientFor(req.http, req.url));
  // Opened before the exchange starts: a file that cannot be read sends nothing.
  MW_TRY_ASSIGN(auto&& fd, OpenInputFile(req.file));
  job.fd = fd;
  auto r = RunUpload(job, client);
  ::close(job.fd);
  return r;
}

}  // namespace

std::string CanonicalHeaderName(const std::string& name) {
  return common::CanonicalHeaderName(name);
}

std::string DownloadFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<downloadFileResponse> {
    downloadFileRequest req;
    MW_TRY(DecodeParam(ctx, req));
    return Download(ctx, req);
  });
}

std::string UploadFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<uploadFileResponse> {
    uploadFileRequest req;
    MW_TRY(DecodeParam(ctx, req));
    return UploadWith(ctx, req);
  });
}

}  // namespace mw::handler::mwapi

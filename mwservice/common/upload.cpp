#include "mwservice/common/upload.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "mwservice/common/form.h"
#include "mwservice/common/guard.h"

namespace mw::common {

namespace {

// Fills the pipe: the form fields, the file part, the end line. A pipe that the calling
// thread closed ends the writer without a failure of its own.
Status WriteBody(const MultipartUpload& up, const std::string& boundary, BytePipe& pipe) {
  const std::string dash = "\r\n--" + boundary + "\r\n";
  for (const auto& [name, value] : up.fields) {
    if (!pipe.Write(dash + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value))
      return {};
  }
  if (!pipe.Write(dash + "Content-Disposition: form-data; name=\"" + up.partName +
                  "\"; filename=\"" + up.fileName +
                  "\"\r\nContent-Type: application/octet-stream\r\n\r\n"))
    return {};
  if (up.writeFile) {
    MW_TRY(up.writeFile(pipe));
  }
  if (!pipe.Write("\r\n--" + boundary + "--\r\n")) return {};
  pipe.End();
  if (up.afterBody) return up.afterBody();
  return {};
}

Result<std::string> Send(const HttpClient& client, const HttpRequest& post) {
  MW_TRY_ASSIGN(auto&& r, client.Do(post));
  if (r.status != 200) return Fail(UploadStatusError(r.status));
  return std::move(r.body);
}

}  // namespace

std::string UploadStatusError(int status) {
  return "上传失败,StatusCode:" + std::to_string(status);
}

bool SafePartName(std::string_view name) {
  return name.find_first_of("\"\r\n") == std::string_view::npos;
}

Result<std::string> UploadMultipart(const HttpClient& client, const MultipartUpload& up) {
  bool safe = SafePartName(up.partName) && SafePartName(up.fileName);
  for (const auto& [name, value] : up.fields) safe = safe && SafePartName(name);
  if (!safe) return Fail("a part name or file name holds a quote or a line break");
  std::string boundary = up.boundary;
  if (boundary.empty()) {
    MW_TRY_ASSIGN(auto&& b, randomBoundary());
    boundary = std::move(b);
  }

  BytePipe pipe(up.pipeSize);
  std::atomic<bool> abandon{false};
  HttpRequest post;
  post.method = "POST";
  post.url = up.url;
  post.headers = {{"Connection", "keep-alive"},
                  {"Content-Type", "multipart/form-data; charset=utf-8; boundary=" + boundary}};
  post.headers.insert(post.headers.end(), up.headers.begin(), up.headers.end());
  post.bodyReader = [&pipe](char* buf, size_t size) { return pipe.Read(buf, size); };
  post.abandon = &abandon;
  post.stop = up.stop;
  post.maxBody = up.maxAnswer;

  // What a thread of the upload does is guarded: an exception that left the thread would end
  // the process.
  std::mutex mu;
  std::condition_variable cv;
  bool writerDone = false;
  Status writerResult;
  bool senderDone = false;
  Result<std::string> senderResult = Fail("");
  auto finish = [&](bool& done, auto&& store) {
    std::lock_guard lk(mu);
    store();
    done = true;
    cv.notify_all();
  };
  std::thread writer([&] {
    Status st = Guarded([&] { return WriteBody(up, boundary, pipe); });
    finish(writerDone, [&] { writerResult = std::move(st); });
  });
  std::thread sender([&] {
    auto r = Guarded([&] { return Send(client, post); });
    finish(senderDone, [&] { senderResult = std::move(r); });
  });

  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return writerDone || senderDone; });
  const bool senderFirst = senderDone;
  lk.unlock();
  if (!senderFirst && !writerResult) {
    // The sender's result no longer matters: the exchange is given up.
    abandon = true;
    pipe.Close();
    writer.join();
    sender.join();
    return Fail(writerResult.error());
  }
  if (senderFirst) {
    pipe.Close();
    if (!senderResult && up.onSendFailure) up.onSendFailure(senderResult.error());
  }
  writer.join();
  sender.join();
  if (!senderResult) return Fail(senderResult.error());
  if (!writerResult) return Fail(writerResult.error());
  return std::move(*senderResult);
}

std::function<Status(BytePipe&)> FileFromReader(std::function<Result<size_t>(char*, size_t)> read) {
  return [read = std::move(read)](BytePipe& pipe) -> Status {
    for (;;) {
      auto n = pipe.FillFrom(read, pipe.Capacity());
      if (!n) return {};
      MW_TRY_ASSIGN(size_t got, std::move(*n));
      if (got == 0) return {};
    }
  };
}

Result<std::string> UploadStream(const HttpClient& client, const std::string& url,
                                 const std::string& fileName,
                                 std::function<Result<size_t>(char*, size_t)> read, size_t pipeSize,
                                 std::function<bool()> stop) {
  MultipartUpload up;
  up.url = url;
  up.fileName = fileName;
  up.writeFile = FileFromReader(std::move(read));
  up.pipeSize = pipeSize;
  up.stop = std::move(stop);
  up.maxAnswer = CurrentHttpLimits().uploadAnswer;
  return UploadMultipart(client, up);
}

std::function<Result<size_t>(char*, size_t)> ReadString(std::string_view bytes) {
  return [bytes](char* buf, size_t size) mutable -> Result<size_t> {
    size_t n = std::min(size, bytes.size());
    std::memcpy(buf, bytes.data(), n);
    bytes.remove_prefix(n);
    return n;
  };
}

}  // namespace mw::common

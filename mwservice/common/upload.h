#pragma once
// A file posted to a web server as multipart/form-data while it is being read: a writer
// thread puts the body into a bounded pipe and a sender thread streams it out in chunks, so
// that no more than the pipe's bytes of the file are held at once. The call ends when both
// threads have ended.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mwservice/common/byte_pipe.h"
#include "mwservice/common/error.h"
#include "mwservice/common/http_client.h"

namespace mw::common {

// The error of an answer other than 200 ("上传失败,StatusCode:500").
std::string UploadStatusError(int status);

// Whether a part or file name may go into a part's headers as it is: a quote or a line
// break would end the name and start a header or a part of someone else's making.
bool SafePartName(std::string_view name);

struct MultipartUpload {
  std::string url;
  // After the upload's own Connection and Content-Type, which one of the same name replaces.
  std::vector<Header> headers;
  // Parts before the file, in this order; values go into the body as they are.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string partName = "file";
  std::string fileName;
  std::string boundary;  // empty: a new randomBoundary()
  // Puts the file's bytes into the pipe, on the writer thread. A pipe found closed (Write
  // false, FillFrom or ReadFrom nothing) ends it with success: the exchange is ending already.
  std::function<Status(BytePipe&)> writeFile;
  // Once the body's end is in the pipe, on the writer thread (the last progress report).
  std::function<Status()> afterBody;
  // On the calling thread, when the sender ends first with a failure while the writer still
  // runs: for a writer that may be waiting for something other than the pipe.
  std::function<void(const Error&)> onSendFailure;
  size_t pipeSize = 256 << 10;
  // Asked as the exchange goes on (HttpRequest::stop): true ends it with an error.
  std::function<bool()> stop;
  uint64_t maxAnswer = 0;  // the most bytes of the answer taken; 0: no bound
};

// The answer's body, or the writer's failure, the exchange's, or UploadStatusError.
Result<std::string> UploadMultipart(const HttpClient& client, const MultipartUpload& upload);

// writeFile for a reader: read(buf, size) gives a count, 0 at the end, or an error. The
// bytes go straight into the pipe.
std::function<Status(BytePipe&)> FileFromReader(std::function<Result<size_t>(char*, size_t)> read);

// A file of bytes held in a stream posted as the one part "file" (no other fields), through a
// pipe of pipeSize bytes; the answer bounded by the upload answer limit (CurrentHttpLimits).
Result<std::string> UploadStream(const HttpClient& client, const std::string& url,
                                 const std::string& fileName,
                                 std::function<Result<size_t>(char*, size_t)> read,
                                 size_t pipeSize = 10240, std::function<bool()> stop = {});

// A reader over bytes in memory, which must outlive it.
std::function<Result<size_t>(char*, size_t)> ReadString(std::string_view bytes);

}  // namespace mw::common

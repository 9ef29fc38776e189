#pragma once
// Where the terminal methods' files come from and go to: local files the page names, a PDF
// downloaded from an address into memory, and a signed PDF uploaded as a multipart form.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/pmr3/connect/channal/channal.h"
#include "mwservice/ws/handler/kit/output_files.h"

namespace mw::ws::handler::pmr3api {

// An open local file read as an attached file of a command; closed with the last owner.
class FileSource : public pmr3::connect::channal::Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  Result<size_t> Read(std::span<uint8_t> buf) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A received file written straight into an output file; one announced longer than the cap
// (0: none) is refused before a byte of it is read.
class FileSink : public pmr3::connect::channal::Sink {
 public:
  explicit FileSink(kit::OutputFile file, int64_t cap = 0) : file_(std::move(file)), cap_(cap) {}
  Status Expect(int64_t size) override;
  Status Write(std::span<const uint8_t> data) override {
    return file_.Write(data.data(), data.size());
  }
  kit::OutputFile& file() { return file_; }
  bool Refused() const { return refused_; }
  // Removes the file from its path, when the path still names it, and closes it.
  void Remove();

 private:
  kit::OutputFile file_;
  int64_t cap_;
  bool refused_ = false;
};

// A local file opened for reading, with its size. The terminal reads lengths as 32-bit
// numbers, so a longer file is refused.
struct FileIn {
  std::shared_ptr<pmr3::connect::channal::Source> stream;
  int64_t length = 0;
  std::optional<kit::FileId> id;  // which file it is; none for a download
};
Result<FileIn> getFile(const std::string& path);

// The PDF to sign and its document name.
struct PdfFileIn : FileIn {
  std::string name;
};

// A non-empty path wins (named by name, else by the path's last element); else the address
// is fetched whole into memory, at most maxBody bytes (0: no bound besides the terminal's),
// and must answer 2xx; neither is kErrNoPdfInput.
Result<PdfFileIn> getPdfFileFileOrServer(const std::string& path, const std::string& url,
                                         const std::string& name, uint64_t maxBody);

// A non-empty address wins (uploadFile with part name "file"); else the path is created or
// truncated and gets the bytes; neither is kErrNoTarget.
Status writePdfToFileOrServer(std::string_view pdf, const std::string& name,
                              const std::string& path, const std::string& url);

// The pipe between the writer and the sender of an upload.
inline constexpr size_t kUploadPipeSize = size_t{256} << 10;

// The bytes as the one part of a multipart/form-data POST, streamed through a pipe of
// kUploadPipeSize bytes; the answer's body on status 200,
// else kErrUpload and the status. A file or part name that cannot stand in the part's
// header (a quote, CR, LF or NUL) is refused before anything is sent.
Result<std::string> uploadFile(std::string_view bytes, const std::string& fileName,
                               const std::string& url, const std::string& partName);

// Whether a name can stand quoted in a part's header.
bool PartNameUsable(std::string_view name);

// The last element of a path.
std::string LastElement(const std::string& path);

}  // namespace mw::ws::handler::pmr3api

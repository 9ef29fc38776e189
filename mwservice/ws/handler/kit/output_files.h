#pragma once
// The files methods write their results to: a path the page names, or a new file in the
// user's temporary folder. A temporary file is removed again when the call fails.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"

namespace mw::ws::handler::kit {

// An open output file (read-write, at offset 0) and the path it was opened under. Until
// Finish succeeds, the object owns a temporary file it created: destroying it removes that
// file. A file the page named stays, as far as it was written.
class OutputFile {
 public:
  OutputFile(std::string path, int fd, bool temporary);
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool temporary() const { return temporary_; }

  // Writes all bytes at the current position.
  Status Write(const void* data, size_t size);
  // Closes the file and keeps it: the call succeeded. A failed close counts as a failed call.
  Status Finish();

 private:
  void Discard();

  std::string path_;
  int fd_ = -1;
  bool temporary_ = false;
};

// Writes straight through to an output file; the first failure is kept.
class OutputBuf : public std::streambuf {
 public:
  explicit OutputBuf(OutputFile& f) : f_(f) {}
  const Status& status() const { return st_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!st_) return 0;
    st_ = f_.Write(s, static_cast<size_t>(n));
    return st_ ? n : 0;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

 private:
  OutputFile& f_;
  Status st_;
};

// A path the page names: one holding NUL would be cut there by the system, so it is a
// parameter error before any system call sees it.
Status CheckPagePath(std::string_view path);

// A name, or part of one, that the page gives for a file of the temporary folder: besides
// NUL, a "/" would lead out of the folder, so it is a parameter error.
Status CheckPageFileName(std::string_view name);

// Which file an open descriptor is: two paths name one file when these agree.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};
Result<FileId> FileIdOf(int fd, const std::string& path);

// The temporary folder's file prefix + random decimal number + suffix, created new (never an
// existing name, no link followed) with mode 0600; a taken name draws another number. Prefix
// and suffix pass CheckPageFileName.
Result<OutputFile> createTempFile(const std::string& prefix, const std::string& suffix);

// A non-empty path is opened read-write, created when missing (mode 0666 before the umask)
// and truncated; its folder must exist. It is opened without waiting (a FIFO or a device
// would hold the call) and must be a regular file; when it is the call's input (`input`),
// it is a parameter error. Either refusal comes before the file is truncated. An empty path
// is createTempFile("tempfile-", "").
Result<OutputFile> openOutputFile(const std::string& path,
                                  std::optional<FileId> input = std::nullopt);

// Only a new file: the path is created read-write (mode 0666 before the umask) when nothing
// is there, no link followed; anything at the path is "file already exists", left as it is.
Result<OutputFile> createOutputFile(const std::string& path);

// As openOutputFile, with the extension as suffix of a temporary file.
Result<OutputFile> openOutputFileWithExt(const std::string& path, const std::string& ext);

// A non-empty path gets the missing folders of its parent first (mode 0777 before the umask).
// An empty path: the pattern ("tempfile-*" when empty) split at "*" gives prefix and suffix
// of a temporary file; a pattern without "*" is the prefix.
Result<OutputFile> openOutputFileWithPattern(const std::string& path, const std::string& pattern);

// Replaces the source of the numbers in temporary names; an empty function restores the CSPRNG.
void SetTempFileRandomForTesting(std::function<uint32_t()> random);

}  // namespace mw::ws::handler::kit

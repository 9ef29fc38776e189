#pragma once
// The SDK's work folder and the files in it. Paths are texts in the callers' code page
// (GBK), as every text of the SDK is; they become UTF-8 at the file-system call.

#include <string>
#include <string_view>

namespace sdk {

// Files the terminal sends and the log are capped at this size (the log's own cap plus a
// margin): a peer cannot make the SDK hold more than that for one file.
inline constexpr long long kMaxPeerFileSize = 10'240'000 + 1'048'576;

// <local data folder>/Temp/unit10-demo-dir, made with mode 0700 where missing. A folder
// there that is not this user's own private one is left alone (the device refuses to start
// on it).
std::string FindWorkFolder();

// Makes the folder and every missing parent (mode 0700); true when it exists afterwards.
bool MakeDirTree(const std::string& path);

// The text after the last "."; empty when there is none.
std::string FileExtension(std::string_view name);
// The text before the last "."; the whole name when there is none.
std::string FileStem(std::string_view name);
// The name tried when the terminal's own cannot be written: "sign.png" -> "sign1.png",
// "sign" -> "sign1.".
std::string FallbackName(std::string_view name);
// A name the terminal may give a file: a plain base name, not empty, without "/", "\" or
// NUL, not "." or "..".
bool IsPlainFileName(std::string_view name);

// The file-system form of a path.
std::string FsPath(std::string_view path);
// Appends the whole file at path to out; false when it cannot be opened or read.
bool AppendFile(const std::string& path, std::string& out);
// Writes data to the file at path, created (mode 0600) or truncated, when its folder is this
// user's private folder and the file is no link; the bytes written, or -1.
long long WriteWorkFile(const std::string& path, std::string_view data);
// workFolder + "/" + name, written with data; the path is returned whether or not it was.
std::string SaveToWorkFolder(const std::string& workFolder, const std::string& name,
                             std::string_view data);

// The library's build time as "%Y.%m.%d %H:%M:%S".
std::string BuildTimeText();
// The same for a compiler's date ("Apr 24 2024") and time ("15:31:02"); the joined text when
// it does not parse.
std::string BuildTimeTextOf(std::string_view date, std::string_view time);

}  // namespace sdk

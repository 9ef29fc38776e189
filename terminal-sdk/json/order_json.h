#pragma once
// The SDK's JSON layer: the order builder, the readers of reply texts, and the text helpers
// of the two links. Texts are byte texts in the callers' code page (GBK) unless said otherwise;
// the writer passes their bytes through unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

namespace sdk {

class OrderJson {
 public:
  // Records the file's path ("\" turned into "/") and size; false when it cannot be opened.
  bool AddFile(const std::string& path);
  // False for an empty text.
  bool AddString(const std::string& text);
  // False when the name is empty or the value is null.
  bool Set(const std::string& name, const Json::Value& value);
  // A null text is stored as the empty string; false when the name is null.
  bool SetText(const char* name, const char* text);
  // The order text: compact, members in byte order of their names, no final line feed, with
  // "filename" (name and size of each added file) and "stringarray" added to the object.
  std::string ToText();
  void Clear();

  const std::vector<std::string>& FileEntries() const { return fileEntries_; }
  const Json::Value& Root() const { return root_; }

 private:
  Json::Value root_;
  std::vector<std::string> fileEntries_;  // path, size text, path, size text, ...
  std::vector<std::string> stringEntries_;
};

// The parsed text; null for an empty text or one that does not parse.
Json::Value ParseJson(std::string_view text);
// The member of that name when the text parses as an object that has it; null otherwise.
Json::Value JsonMember(std::string_view text, const std::string& name);
// From a string member (its leading decimal digits, as atoi reads them) or a signed 32-bit
// integer member; anything else leaves value as it was.
void JsonInt(std::string_view text, const std::string& name, int32_t& value);
// From a string member or a signed integer member (its decimal form); else unchanged.
void JsonText(std::string_view text, const std::string& name, std::string& value);
// A size in a "filename" list: decimal text or an integer; -1 when it is neither.
long long JsonSize(const Json::Value& value);
// The compact text of a value, without a final line feed.
std::string JsonToText(const Json::Value& value);
// The text without that member, written compactly; unchanged when it does not parse.
std::string RemoveJsonMember(const std::string& text, const std::string& name);
// Every "\" turned into "/".
std::string NormalisePath(std::string path);
// The part of a path after its last "/" or "\" (the whole path when there is none).
std::string PathBaseName(std::string_view path);

// GBK text to UTF-8.
std::string AnsiToUtf8(std::string_view text);
// One byte per two characters, each pair read as strtol reads it in base 16 (its low 8 bits);
// an odd last character is read alone.
std::string HexToBytes(std::string_view hex);
// Swaps the bytes of each whole pair below n: UTF-16 little-endian to big-endian and back.
void SwapBytePairs(void* buffer, size_t n);

}  // namespace sdk

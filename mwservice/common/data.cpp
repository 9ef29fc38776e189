#include "mwservice/common/data.h"

#include <iconv.h>

#include <cerrno>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"

namespace mw::common {
namespace {

constexpr char kBadCharset[] = "不支持的编码格式";

// One iconv conversion state, closed on every way out.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; returns false with errno set at the first fault, with `in`
  // pointing at the offending input.
  bool Convert(const char*& in, size_t& inLeft, std::string& out) {
    char buf[4096];
    while (inLeft > 0) {
      char* o = buf;
      size_t oLeft = sizeof buf;
      size_t r = iconv(cd_, const_cast<char**>(&in), &inLeft, &o, &oLeft);
      out.append(buf, static_cast<size_t>(o - buf));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

bool IsText(std::string_view charset, std::string_view name) {
  return EqualFold(charset.empty() ? std::string_view("utf8") : charset, name);
}

}  // namespace

Result<std::string> Utf8ToGbk(std::string_view text) {
  Iconv cv("GBK", "UTF-8");
  if (!cv.ok()) return Fail("GBK conversion is not available");
  std::string out;
  const char* in = text.data();
  size_t left = text.size();
  if (!cv.Convert(in, left, out)) {
    size_t at = static_cast<size_t>(in - text.data());
    if (errno == EILSEQ || errno == EINVAL)
      return Fail("character at byte " + std::to_string(at) + " cannot be written in GBK");
    return Fail("GBK conversion failed");
  }
  return out;
}

std::string GbkToUtf8(std::string_view bytes) {
  Iconv cv("UTF-8", "GBK");
  std::string out;
  if (!cv.ok()) return out;
  const char* in = bytes.data();
  size_t left = bytes.size();
  while (!cv.Convert(in, left, out)) {
    // Each byte that starts no GBK character reads as one U+FFFD.
    out += "\xEF\xBF\xBD";
    ++in;
    --left;
  }
  return out;
}

Result<std::string> GetData(std::string_view data, std::string_view dataFormat,
                            std::string_view charset) {
  std::string format = AsciiLower(dataFormat.empty() ? std::string_view("text") : dataFormat);
  if (format == "base64") return Base64Decode(data);
  if (format == "ws") {
    DataWs ws;
    if (auto st = json::Unmarshal(data, ws); !st)
      return Fail("解析卫生医疗数据原文失败：" + st.error().message);
    if (ws.data.empty()) return Fail("医疗JSON格式中数据原文data为空");
    return GetData(ws.data, ws.dataFormat, ws.dataCharset);
  }
  if (IsText(charset, "gbk")) return Utf8ToGbk(data);
  if (IsText(charset, "utf8")) return std::string(data);
  return Fail(kBadCharset);
}

Result<std::string> ToData(std::string_view bytes, std::string_view dataFormat,
                           std::string_view charset) {
  std::string format = AsciiLower(dataFormat.empty() ? std::string_view("text") : dataFormat);
  if (format == "base64") return Base64Encode(bytes);
  if (IsText(charset, "gbk")) return GbkToUtf8(bytes);
  if (IsText(charset, "utf8")) return std::string(bytes);
  return Fail(kBadCharset);
}

}  // namespace mw::common

#include "mwservice/common/data.h"

#include <utility>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "platform/codepage.h"

namespace mw::common {
namespace {

constexpr char kBadCharset[] = "不支持的编码格式";

bool IsText(std::string_view charset, std::string_view name) {
  return EqualFold(charset.empty() ? std::string_view("utf8") : charset, name);
}

}  // namespace

Result<std::string> Utf8ToGbk(std::string_view text) {
  auto out = platform::Utf8ToGbk(text);
  if (!out) return Fail(std::move(out).error());
  return *std::move(out);
}

std::string GbkToUtf8(std::string_view bytes) { return platform::GbkToUtf8(bytes); }

std::string getGBKData(std::string_view text) { return platform::Utf8ToGbkLossy(text, "\x1A"); }

std::string toGBKData(std::string_view bytes) { return platform::GbkToUtf8(bytes); }

namespace {

// GetData of data that own, when given, holds and gives up: text in UTF-8 then keeps its buffer
// instead of being copied, and a "ws" record is read in it.
Result<std::string> Get(std::string_view data, std::string* own, std::string_view dataFormat,
                        std::string_view charset) {
  std::string format = AsciiLower(dataFormat.empty() ? std::string_view("text") : dataFormat);
  if (format == "base64") return Base64Decode(data);
  if (format == "ws") {
    DataWs ws;
    Status st = own ? json::UnmarshalTaking(std::move(*own), ws) : json::Unmarshal(data, ws);
    if (own) std::string().swap(*own);
    if (!st) return Fail("解析卫生医疗数据原文失败：" + st.error().message);
    if (ws.data.empty()) return Fail("医疗JSON格式中数据原文data为空");
    return Get(ws.data, &ws.data, ws.dataFormat, ws.dataCharset);
  }
  if (IsText(charset, "gbk")) return Utf8ToGbk(data);
  if (IsText(charset, "utf8")) return own ? std::move(*own) : std::string(data);
  return Fail(kBadCharset);
}

}  // namespace

Result<std::string> GetData(std::string_view data, std::string_view dataFormat,
                            std::string_view charset) {
  return Get(data, nullptr, dataFormat, charset);
}

Result<std::string> GetDataTaking(std::string&& data, std::string_view dataFormat,
                                  std::string_view charset) {
  return Get(data, &data, dataFormat, charset);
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

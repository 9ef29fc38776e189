#include "mwservice/seal/plugin/oes/two_call.h"

#include "mwservice/common/base64.h"

namespace mw::seal::plugin::oes {

Error LengthFault(const std::string& plugin, const char* call, int32_t len) {
  return Error::Text("OES签章插件" + plugin + "的" + call + "返回了无效的长度" +
                     std::to_string(len));
}

Error MissingInput(const std::string& plugin, const char* call) {
  return Error::Text("OES签章插件" + plugin + "的" + call + "缺少参数");
}

Status SizeCells(std::span<Cell> cells, Sizing sizing, const std::string& plugin,
                 const char* call) {
  for (Cell& c : cells) {
    int32_t n = c.len;
    bool bad = n < 0 || n > kMaxReportedLength || (sizing == Sizing::Exact && n == 0);
    if (bad) return Fail(LengthFault(plugin, call, n));
    size_t size = static_cast<size_t>(n);
    switch (sizing) {
      case Sizing::Exact:
        break;
      case Sizing::PlusOne:
        size += 1;
        break;
      case Sizing::OrDefault:
        if (n == 0) size = static_cast<size_t>(c.defaultSize);
        break;
      case Sizing::Plus1024:
        size += 1024;
        c.len = static_cast<int32_t>(size);
        break;
    }
    c.buf.assign(size, 0);
    c.sized = true;
  }
  return {};
}

Status CheckCells(std::span<const Cell> cells, const std::string& plugin, const char* call) {
  for (const Cell& c : cells) {
    if (c.len < 0 || static_cast<size_t>(c.len) > c.buf.size()) {
      return Fail(LengthFault(plugin, call, c.len));
    }
  }
  return {};
}

std::string LengthsText(std::string_view call, std::span<const char* const> names,
                        std::span<const Cell> cells) {
  std::string out = std::string(call) + "(";
  for (size_t i = 0; i < names.size() && i < cells.size(); ++i) {
    if (i != 0) out += ", ";
    out += names[i];
    out += "Len=" + std::to_string(cells[i].len);
  }
  return out + ")";
}

std::string FieldsText(std::string_view call, std::span<const char* const> names,
                       std::span<const std::string> values) {
  std::string out = std::string(call) + "(";
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (i != 0) out += ", ";
    out += names[i];
    out += "=" + values[i];
  }
  return out + ")";
}

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace mw::seal::plugin::oes

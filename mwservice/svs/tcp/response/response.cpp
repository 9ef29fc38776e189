#include "mwservice/svs/tcp/response/response.h"

#include <cerrno>
#include <cstdlib>
#include <pugixml.hpp>
#include <utility>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"

namespace mw::svs::tcp::response {

namespace {

constexpr std::string_view kUtf8Declaration = R"(<?xml version="1.0" encoding="UTF-8" ?>)";
constexpr std::string_view kGbkDeclarations[] = {
    R"(<?xml version="1.0" encoding="gbk"?>)",
    R"(<?xml version="1.0" encoding="GBK"?>)",
    R"(<?xml version="1.0" encoding="gb2312"?>)",
    R"(<?xml version="1.0" encoding="GB2312"?>)",
};

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of the encoding pseudo-attribute of a declaration's text; none when absent.
std::optional<std::string> EncodingOf(std::string_view decl) {
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return std::nullopt;
  pos += 8;
  while (pos < decl.size() && IsBlank(decl[pos])) ++pos;
  if (pos >= decl.size() || decl[pos] != '=') return std::string();
  ++pos;
  while (pos < decl.size() && IsBlank(decl[pos])) ++pos;
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return std::string();
  char quote = decl[pos++];
  size_t end = decl.find(quote, pos);
  if (end == std::string_view::npos) return std::string();
  return std::string(decl.substr(pos, end - pos));
}

// The XML reader takes every text as UTF-8, so a declaration that says otherwise is refused
// rather than read wrongly.
Status CheckDeclarations(std::string_view text) {
  for (size_t pos = text.find("<?xml"); pos != std::string_view::npos;
       pos = text.find("<?xml", pos + 5)) {
    size_t after = pos + 5;
    if (after < text.size() && !IsBlank(text[after]) && text[after] != '?') continue;
    size_t end = text.find("?>", after);
    if (end == std::string_view::npos) return Fail("XML解析失败：XML声明未结束");
    auto enc = EncodingOf(text.substr(after, end - after));
    if (enc && !common::EqualFold(*enc, "UTF-8"))
      return Fail("XML解析失败：不支持的编码 \"" + *enc + "\"");
  }
  return {};
}

Result<int64_t> Integer(pugi::xml_node parent, const char* name) {
  pugi::xml_node n = parent.child(name);
  std::string text = n.child_value();
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  text = text.substr(b, e - b);
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size())
    return Fail(std::string("XML解析失败：") + name + " 不是整数：" + text);
  return static_cast<int64_t>(v);
}

}  // namespace

Status ParseResponse(std::string_view reply, Response& out) {
  std::string text(reply);
  for (std::string_view decl : kGbkDeclarations) ReplaceAll(text, decl, kUtf8Declaration);
  MW_TRY(CheckDeclarations(text));

  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return Fail(std::string("XML解析失败：") + parsed.description());
  pugi::xml_node root = doc.first_child();
  while (root && root.type() != pugi::node_element) root = root.next_sibling();
  if (!root || std::string_view(root.name()) != "msg") return Fail("XML解析失败：根元素不是msg");

  pugi::xml_node head = root.child("msg_head");
  if (!head) return Fail("签名验签服务器应答中没有msg_head");
  request::MsgHead h;
  for (auto [name, field] : {std::pair{"msg_type", &h.msg_type}, std::pair{"msg_id", &h.msg_id},
                             std::pair{"msg_sn", &h.msg_sn}, std::pair{"version", &h.version}}) {
    MW_TRY_ASSIGN(auto&& v, Integer(head, name));
    *field = v;
  }
  out.msg_head = h;
  if (pugi::xml_node body = root.child("msg_body")) {
    ResponseBody b;
    MW_TRY_ASSIGN(auto&& no, Integer(body, "error_no"));
    b.error_no = no;
    b.error_msg = body.child("error_msg").child_value();
    out.msg_body = std::move(b);
  }
  return {};
}

Status CheckError(const request::MsgHead& head, int64_t errorNo, std::string_view errorMsg) {
  if (head.msg_type != 2) return {};
  if (errorMsg.empty()) return Fail("签名验签服务器返回错误：" + std::to_string(errorNo));
  MW_TRY_ASSIGN(auto&& gbk, common::Base64Decode(errorMsg));
  return Fail(common::GbkToUtf8(gbk));
}

}  // namespace mw::svs::tcp::response

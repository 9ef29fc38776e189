#include "mwservice/svs/tcp/request/request.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <pugixml.hpp>
#include <sstream>

#include "mwservice/common/base64.h"

namespace mw::svs::tcp::request {

namespace {

using Body = std::function<void(pugi::xml_node)>;

void Text(pugi::xml_node parent, const char* name, std::string_view value) {
  parent.append_child(name).text().set(std::string(value).c_str());
}

void Int(pugi::xml_node parent, const char* name, int64_t value) {
  parent.append_child(name).text().set(static_cast<long long>(value));
}

Result<std::string> Message(int64_t msgId, const Body& body) {
  try {
    pugi::xml_document doc;
    pugi::xml_node msg = doc.append_child("msg");
    MsgHead h = CreateMsgHead(msgId);
    pugi::xml_node head = msg.append_child("msg_head");
    Int(head, "msg_type", h.msg_type);
    Int(head, "msg_id", h.msg_id);
    Int(head, "msg_sn", h.msg_sn);
    Int(head, "version", h.version);
    body(msg.append_child("msg_body"));
    std::ostringstream out;
    doc.save(out, "",
             pugi::format_raw | pugi::format_no_declaration | pugi::format_no_empty_element_tags,
             pugi::encoding_utf8);
    return out.str();
  } catch (const std::exception& e) {
    return Fail(std::string("XML编码失败：") + e.what());
  }
}

std::string B64(std::span<const uint8_t> data) {
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void SignFields(pugi::xml_node b, std::span<const uint8_t> data, std::string_view cert,
                std::string_view signature) {
  std::string origin = B64(data);
  Int(b, "sign_type", -1);
  Int(b, "origin_data_len", static_cast<int64_t>(origin.size()));
  Text(b, "origin_data", origin);
  Text(b, "b64_cert", cert);
  Text(b, "signed_data", signature);
  Int(b, "sign_stytle", 0);
}

}  // namespace

MsgHead CreateMsgHead(int64_t msgId) { return MsgHead{0, msgId, 0, 1}; }

Result<std::string> CreateVerifyCertRequest(std::string_view cert, int64_t crlFlag,
                                            int64_t ocspFlag) {
  return Message(kMsgVerifyCert, [&](pugi::xml_node b) {
    Text(b, "b64_cert", cert);
    Int(b, "ocsp_flag", ocspFlag);
    Int(b, "crl_flag", crlFlag);
  });
}

Result<std::string> CreateVerifyCertAtTimeRequest(std::string_view cert,
                                                  const common::der::Time& at) {
  char time[64];
  std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", at.year, at.month, at.day,
                at.hour, at.minute, at.second);
  return Message(kMsgVerifyCertAtTime, [&](pugi::xml_node b) {
    Text(b, "b64_cert", cert);
    Text(b, "time", time);
  });
}

Result<std::string> CreateVerifySignRequest(std::span<const uint8_t> data, std::string_view cert,
                                            std::string_view signature) {
  return Message(kMsgVerifySign, [&](pugi::xml_node b) { SignFields(b, data, cert, signature); });
}

Result<std::string> CreateVerifyCertSignRequest(std::span<const uint8_t> data,
                                                std::string_view cert, std::string_view signature,
                                                int64_t crlFlag) {
  return Message(kMsgVerifyCertSign, [&](pugi::xml_node b) {
    SignFields(b, data, cert, signature);
    Int(b, "crl_flag", crlFlag);
  });
}

}  // namespace mw::svs::tcp::request

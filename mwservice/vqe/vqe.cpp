#include "mwservice/vqe/vqe.h"

#include "mwservice/common/form.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/sp/server_pool.h"

namespace mw::vqe {

void LogDebug(std::string_view tag, std::string_view message, std::source_location loc) {
  if (!log::DebugEnabled()) return;
  log::Output(loc, log::Sprintln("vqe", "DEBUG", tag, log::MaskCut(message)));
}

void LogError(std::string_view tag, const Error& error, std::source_location loc) {
  log::Output(loc, log::Sprintln("vqe", "[ERROR]", tag, error.message));
}

std::string getUrl(std::string_view base, std::string_view path) {
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

namespace {

// The form as the debug line shows it: the values of secret keys masked, as in JSON text.
std::string FormForLog(const std::map<std::string, std::string>& form) {
  std::string out;
  for (const auto& [k, v] : form) {
    if (!out.empty()) out.push_back('&');
    out += common::QueryEscape(k);
    out.push_back('=');
    out += !v.empty() && log::IsSecretKey(k) ? "**********" : common::QueryEscape(v);
  }
  return out;
}

Result<std::string> httpPost(const std::string& name, const std::string& url,
                             const std::map<std::string, std::string>& form) {
  LogDebug("VQWServer", "Post " + url + " " + FormForLog(form));
  auto client = common::GetHttpClientWithUrl(nullptr, url);
  if (!client) {
    LogError("VQWServer", client.error());
    return Fail(client.error());
  }
  common::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = common::EncodeForm(form);
  req.maxBody = common::CurrentHttpLimits().mobileAnswer;
  auto resp = client->Do(req);
  if (!resp) {
    LogError("VQWServer", resp.error());
    return Fail(resp.error());
  }
  if (resp->status < 200 || resp->status > 299) {
    Error e = Error::Text("连接" + name + "错误：HTTP Code: " + std::to_string(resp->status));
    LogError("VQWServer", e);
    return tl::unexpected(e);
  }
  LogDebug("VQWServer", "Post Response: " + resp->body);
  return std::move(resp->body);
}

}  // namespace

Result<std::string> PostForm(const std::string& name, const std::string& url, std::string_view path,
                             const std::map<std::string, std::string>& form) {
  std::string body;
  auto st = common::sp::Run(url, [&](const std::string& server) -> Status {
    MW_TRY_ASSIGN(auto&& r, httpPost(name, getUrl(server, path), form));
    body = std::move(r);
    return {};
  });
  if (!st) return Fail("访问手机证书服务端错误: " + st.error().message);
  return body;
}

}  // namespace mw::vqe

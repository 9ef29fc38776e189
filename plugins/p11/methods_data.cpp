// The methods that keep named data objects on a key, make a soft device, generate and import
// keys and certificates, and run the online device administration. Those given a deviceid
// work on that device instead of the one the wrapper would choose.
#include "plugins/p11/kl_operations.h"
#include "plugins/p11/methods.h"
#include "plugins/p11/p11_plugin.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::methods {

void WriteDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string name = params.Text("name");
  const std::string data = params.Text("b64data");
  const int32_t isPrivate = params.Integer("isprivate");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string msg;
  const int32_t rc = sn.empty() ? wrap::WriteDataB64(b, name, data, isPrivate, msg)
                                : kl::DeviceWriteDataB64(b, sn, name, data, isPrivate, msg);
  Answer(reply, rc, msg);
}

void ReadDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string name = params.Text("name");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string data, msg;
  const int32_t rc = sn.empty() ? wrap::ReadDataB64(b, name, data, msg)
                                : kl::DeviceReadDataB64(b, sn, name, data, msg);
  if (Answer(reply, rc, msg)) reply["b64data"] = data;
}

void WriteDataText(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string name = params.Text("name");
  const std::string data = params.Text("data");
  const int32_t isPrivate = params.Integer("isprivate");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string msg;
  const int32_t rc = sn.empty() ? wrap::WriteDataText(b, name, data, isPrivate, msg)
                                : kl::DeviceWriteDataText(b, sn, name, data, isPrivate, msg);
  Answer(reply, rc, msg);
}

void ReadDataText(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string name = params.Text("name");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string data, msg;
  const int32_t rc = sn.empty() ? wrap::ReadDataText(b, name, data, msg)
                                : kl::DeviceReadDataText(b, sn, name, data, msg);
  if (Answer(reply, rc, msg)) reply["data"] = data;
}

void DeleteData(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string name = params.Text("name");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string msg;
  const int32_t rc =
      sn.empty() ? wrap::DeleteData(b, name, msg) : kl::DeviceDeleteData(b, sn, name, msg);
  Answer(reply, rc, msg);
}

void CreateSM2SoftDevice(P11Plugin& plugin, const Params&, Json::Value& reply) {
  std::string sn, msg;
  if (Answer(reply, wrap::CreateSM2SoftDevice(plugin.binding, sn, msg), msg)) {
    reply["deviceid"] = sn;
  }
}

void GenKeyPair(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string cn = params.Text("cn");
  const int32_t rsa = params.Integer("rsaflag");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string key, msg;
  const int32_t rc = sn.empty() ? wrap::GenKeyPair(b, sn, cn, rsa, key, msg)
                                : kl::DeviceGenKeyPair(b, sn, cn, rsa, key, msg);
  if (Answer(reply, rc, msg)) reply["pubkeyb64"] = key;
}

void ImportECCKeyPair(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string keys = params.Text("b64keys");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string msg;
  const int32_t rc = sn.empty() ? wrap::ImportECCKeyPair(b, sn, keys, msg)
                                : kl::DeviceImportECCKeyPair(b, sn, keys, msg);
  Answer(reply, rc, msg);
}

void ImportCert(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string cert = params.Text("b64cert");
  const int32_t sign = params.Integer("signflag");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string msg;
  const int32_t rc = sn.empty() ? wrap::ImportCert(b, sn, cert, sign, msg)
                                : kl::DeviceImportCert(b, sn, cert, sign, msg);
  Answer(reply, rc, msg);
}

void OnlineFormatByURL(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string url = params.Text("url");
  const std::string adminPin = params.Text("adminpin");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string msg;
  const int32_t rc = sn.empty() ? wrap::OnlineFormatByURL(b, sn, url, adminPin, msg)
                                : kl::DeviceOnlineFormatByURL(b, sn, url, adminPin, msg);
  Answer(reply, rc, msg);
}

void OnlineResetPinByURL(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string url = params.Text("url");
  const std::string userPin = params.Text("userpin");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string msg;
  const int32_t rc = sn.empty() ? wrap::OnlineResetPinByURL(b, sn, url, userPin, msg)
                                : kl::DeviceOnlineResetPinByURL(b, sn, url, userPin, msg);
  Answer(reply, rc, msg);
}

void OnlineUnlockPINByURL(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string url = params.Text("url");
  const std::string adminPin = params.Text("adminpin");
  const std::string userPin = params.Text("userpin");
  const std::string sn = params.Text("deviceid");
  P11Control& b = plugin.binding;
  std::string msg;
  const int32_t rc = sn.empty()
                         ? wrap::OnlineUnlockPINByURL(b, sn, url, adminPin, userPin, msg)
                         : kl::DeviceOnlineUnlockPINByURL(b, sn, url, adminPin, userPin, msg);
  Answer(reply, rc, msg);
}

}  // namespace plugins::p11::methods

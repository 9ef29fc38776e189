// The methods that sign, verify, digest, encrypt and decrypt, and make and open PKCS#7
// messages.
#include <cstdlib>
#include <stdexcept>

#include "plugins/p11/methods.h"
#include "plugins/p11/p11_plugin.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::methods {
namespace {

using TextWrapper = int32_t (*)(P11Control&, const std::string&, std::string&, std::string&);

// A wrapper of one text in and one text out: `in` read, `out` answered on success.
void TextToText(P11Plugin& plugin, const Params& params, Json::Value& reply, const char* in,
                TextWrapper wrapper, const char* out) {
  const std::string data = params.Text(in);
  std::string result, msg;
  if (Answer(reply, wrapper(plugin.binding, data, result, msg), msg)) reply[out] = result;
}

// A count given as a text, read as the C library's atoi reads it.
int32_t Atoi(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

void SignText(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  TextToText(plugin, params, reply, "signText", wrap::SignText, "signature");
}

void SignLargeDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string piece = params.Text("dataB64");
  const int32_t count = params.IntegerOr("packNum", -1);
  const int32_t index = params.IntegerOr("curIndex", -1);
  std::string signature, msg;
  if (!Answer(reply, wrap::SignLargeDataB64(plugin.binding, piece, count, index, signature, msg),
              msg)) {
    return;
  }
  reply["packNum"] = count;
  reply["curIndex"] = index;
  if (static_cast<int64_t>(index) >= static_cast<int64_t>(count) - 1) {
    reply["signature"] = signature;
  }
}

void EncryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  TextToText(plugin, params, reply, "b64data", wrap::EncryptB64, "b64encrypted");
}

void DecryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  TextToText(plugin, params, reply, "b64data", wrap::DecryptB64, "b64decrypted");
}

void P7SignB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  TextToText(plugin, params, reply, "b64data", wrap::P7SignB64, "b64data");
}

void P7VerifyB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string p7 = params.Text("b64data");
  int32_t result = 0;
  std::string msg;
  if (Answer(reply, wrap::P7VerifyB64(plugin.binding, p7, result, msg), msg)) {
    reply["result"] = result;
  }
}

void EnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string data = params.Text("b64data");
  const std::vector<std::string> certs = RecipientCerts(params);
  std::string out, msg;
  if (Answer(reply, wrap::EnvelopB64(plugin.binding, data, certs, out, msg), msg)) {
    reply["b64data"] = out;
  }
}

std::vector<std::string> RecipientCerts(const Params& params) {
  std::vector<std::string> certs;
  const Json::Value& list = params.Raw("certs");
  if (!list.isArray()) return certs;
  for (const Json::Value& element : list) {
    if (element.isNull()) {
      certs.emplace_back();
    } else if (element.isObject()) {
      certs.push_back(Params(element).Text("cert"));
    } else {
      throw std::runtime_error("a recipient that is no object");
    }
  }
  return certs;
}

void UnEnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  TextToText(plugin, params, reply, "b64data", wrap::UnEnvelopB64, "b64data");
}

void SignB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  TextToText(plugin, params, reply, "b64data", wrap::SignB64, "signature");
}

void VerifySignatureB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string data = params.Text("b64data");
  const std::string signature = params.Text("signature");
  std::string msg;
  Answer(reply, wrap::VerifySignatureB64(plugin.binding, data, signature, msg), msg);
}

void VerifySignatureB64FromCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string cert = params.Text("certb64");
  const std::string data = params.Text("b64data");
  const std::string signature = params.Text("signature");
  std::string msg;
  Answer(reply, wrap::VerifySignatureB64FromCertB64(plugin.binding, cert, data, signature, msg),
         msg);
}

void Digest(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string certSN = params.Text("certSN");
  const std::string data = params.Text("b64data");
  const std::string name = params.Text("digestalg");
  std::string digest, used, msg;
  const int32_t rc = wrap::Digest(plugin.binding, data, certSN, name, digest, used, msg);
  reply["ret"] = rc;
  reply["msg"] = rc == 0 ? std::string() : msg;
  reply["digest"] = rc == 0 ? digest : std::string();
  reply["digestalg"] = rc == 0 ? used : std::string();
}

void UnUISign(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const int32_t count = Atoi(params.Text("subPacketCnt"));
  const int32_t index = Atoi(params.Text("curPacketIndex"));
  const std::string certSN = params.Text("certSN");
  const std::string data = params.Text("b64data");
  // A first piece starts a new sequence: what an abandoned one left is not signed with it.
  if (index == 0) plugin.pendingSignData.clear();
  plugin.pendingSignData += data;
  if (static_cast<int64_t>(index) < static_cast<int64_t>(count) - 1) {
    reply["ret"] = 0;
    reply["signature"] = "";
    reply["msg"] = "";
    reply["subPacketCnt"] = count;
    reply["curPacketIndex"] = index;
    return;
  }
  const std::string whole = std::move(plugin.pendingSignData);
  plugin.pendingSignData.clear();
  std::string signature, msg;
  const int32_t rc = wrap::UnUISign(plugin.binding, whole, certSN, signature, msg);
  reply["ret"] = rc;
  reply["msg"] = rc == 0 ? std::string() : msg;
  reply["signature"] = rc == 0 ? signature : std::string();
  if (rc == 0) {
    reply["subPacketCnt"] = count;
    reply["curPacketIndex"] = index;
  }
}

}  // namespace plugins::p11::methods

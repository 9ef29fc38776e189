#pragma once
// The methods the dispatcher runs, by family: each reads its keys, runs its wrapper and fills
// the reply. methods_sign.cpp: signing, verification and encryption.

#include "plugins/p11/dispatcher.h"

namespace p11::methods {

void SignText(P11Plugin& plugin, const Params& params, Json::Value& reply);
void SignLargeDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void EncryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void DecryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void P7SignB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void P7VerifyB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void EnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void UnEnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void SignB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void VerifySignatureB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void VerifySignatureB64FromCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void Digest(P11Plugin& plugin, const Params& params, Json::Value& reply);
void UnUISign(P11Plugin& plugin, const Params& params, Json::Value& reply);

}  // namespace p11::methods

#pragma once
// Key pairs generated in a key's containers for a new certificate, and the public keys of all
// containers, in the text forms pages ask for.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct genKeyPairRequest {
  std::string deviceId;
  std::string alg;
  int64_t bitLen = 0;
  std::string app;
  std::string container;
  common::Secret password;
  std::string format;
  std::string caVid;
  MW_JSON(genKeyPairRequest, MW_F(deviceId), MW_F(alg), MW_F(bitLen), MW_F(app), MW_F(container),
          MW_F(password), MW_F(format), MW_F(caVid))
};

struct genKeyPairResponse : Response {
  std::string pubKey;
  MW_JSON_EXTENDS(genKeyPairResponse, Response, MW_F(pubKey))
};

struct getPubKeysRequest {
  std::string deviceId;
  std::string format;
  MW_JSON(getPubKeysRequest, MW_F(deviceId), MW_F(format))
};

struct containerPubKey {
  std::string signPubKey;
  std::string cryptPubKey;
  std::string container;
  std::string app;
  std::string deviceId;
  std::string containerType;
  MW_JSON(containerPubKey, MW_F(signPubKey), MW_F(cryptPubKey), MW_F(container), MW_F(app),
          MW_F(deviceId), MW_F(containerType))
};

struct getPubKeysResponse : Response {
  std::optional<std::vector<containerPubKey>> pubKeys;  // null when no container has a key
  MW_JSON_EXTENDS(getPubKeysResponse, Response, MW_F(pubKeys))
};

// Base64 of a public key in a page's format: SM2 "" or "skf" (the 132-byte SKF record) and
// "gm" (0x04, X, Y); RSA "" or "der" (SubjectPublicKeyInfo) and "skf" (the 268-byte SKF
// record). Any other: "不支持的公钥格式".
Result<std::string> getSkfPubKeyString(const middleware::KeyPairPublicKey& key,
                                       std::string_view format);

// Where a new key pair goes and what it is.
struct KeyPairTarget {
  std::string deviceId;
  std::string alg;
  int64_t bitLen = 0;
  std::string app;
  std::string container;
  const common::Secret* password = nullptr;
  std::string caVid;
};

struct GeneratedKeyPair {
  middleware::ContainerPtr container;
  int kind = 0;  // middleware::KeyKind of the request
  middleware::KeyPairPublicKey publicKey;
};

// Device, application, login, key type and container, then the generation in that container.
// askLogin: without a PIN, the PIN dialog comes before the generation when the application is
// not logged in (the generation asks for one anyway when the key refuses). beforeKeyChange
// runs with the key type once everything else of the request is known, before the container
// is made or a key generated: its error leaves the key as it was.
Result<GeneratedKeyPair> GenerateKeyPairFor(const RequestContext& ctx, const KeyPairTarget& target,
                                            bool askLogin,
                                            const std::function<Status(int kind)>& beforeKeyChange);

std::string GenKeyPair(RequestContext& ctx);
std::string GetPubKeys(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi

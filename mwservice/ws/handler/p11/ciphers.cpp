#include "mwservice/ws/handler/p11/ciphers.h"

#include <fstream>
#include <functional>

#include "mwservice/common/base64.h"
#include "mwservice/crypto/random.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/input_files.h"
#include "mwservice/ws/handler/kit/output_files.h"
#include "mwservice/ws/handler/kit/sym_files.h"
#include "mwservice/ws/handler/p11/conventions.h"
#include "mwservice/ws/handler/p11/key_apps.h"
#include "mwservice/ws/handler/p11/selections.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::Bytes;
using middleware::CertPtr;

Result<std::string> EncryptWith(const Result<CertPtr>& cert, const std::string& b64) {
  MW_TRY(cert);
  MW_TRY_ASSIGN(auto&& plain, common::Base64DecodeBytes(b64));
  MW_TRY_ASSIGN(auto&& cipher, (*cert)->EncryptWithFormat(plain, "asn1"));
  return common::Base64Encode(cipher);
}

Result<std::string> DecryptWith(const Result<CertPtr>& cert, const std::string& b64) {
  MW_TRY(cert);
  MW_TRY_ASSIGN(auto&& cipher, common::Base64DecodeBytes(b64));
  MW_TRY_ASSIGN(auto&& plain, (*cert)->Decrypt(cipher));
  return common::Base64Encode(plain);
}

Result<std::string> RandomB64(size_t n) {
  MW_TRY_ASSIGN(auto&& bytes, crypto::RandomBytes(n));
  return common::Base64Encode(bytes);
}

// What a file method ciphers with: filled after its input has opened.
struct FileCipher {
  bool encrypt = false;
  uint32_t alg = 0;
  kit::KeyBytes key;
  middleware::CipherParam param;
};

// The input opened, then `prepare` (the key and IV decoded) and the cipher's checks of key
// and IV, and only then the output opened by `openOutput` (given which file the input is) and
// the input ciphered into it.
Status CipherFile(const std::string& src, const std::function<Status(FileCipher&)>& prepare,
                  const std::function<Result<kit::OutputFile>(const kit::FileId&)>& openOutput) {
  std::ifstream in;
  MW_TRY_ASSIGN(auto&& id, kit::OpenInputStream(src, in));
  FileCipher c;
  MW_TRY(prepare(c));
  MW_TRY(middleware::CheckSymStreamParam(c.alg, c.key.bytes, c.param));
  MW_TRY_ASSIGN(auto&& out, openOutput(id));
  MW_TRY(kit::SymCryptToFile(c.encrypt, c.alg, c.key.bytes, c.param, in, out, {}));
  return out.Finish();
}

std::string DesFile(RequestContext& ctx, bool encrypt) {
  return AnswerRet<fileCipherRequest>(ctx, [&](const fileCipherRequest& req) {
    auto prepare = [&](FileCipher& c) {
      c.encrypt = encrypt;
      c.alg = middleware::kAlgDesEcb;
      c.param.PaddingType = middleware::kPkcs5Padding;
      return kit::DecodeKey(req.key, c.key);
    };
    return CipherFile(req.src, prepare, [&](const kit::FileId& input) {
      return kit::openOutputFile(req.dst, input);
    });
  });
}

// A 16-byte key K1 K2 becomes the triple-DES key K1 K2 K1.
void ToThreeKeys(kit::KeyBytes& key) {
  kit::KeyBytes two;  // wiped when it goes
  two.bytes.swap(key.bytes);
  key.bytes.reserve(24);
  key.bytes.insert(key.bytes.end(), two.bytes.begin(), two.bytes.end());
  key.bytes.insert(key.bytes.end(), two.bytes.begin(), two.bytes.begin() + 8);
}

Result<std::string> PathOf(const std::string& b64) { return common::Base64Decode(b64); }

}  // namespace

Result<CipherCode> getEncryptAlg(int64_t code) {
  using middleware::kNoPadding;
  using middleware::kPkcs5Padding;
  struct Row {
    uint32_t algId;
    uint32_t padding;
    size_t ivLen;
    size_t keyLen;
  };
  // Codes 0 to 17; 12, 13 and 14 are not used.
  static constexpr Row kRows[] = {
      {middleware::kAlgDesEcb, kNoPadding, 8, 8},
      {middleware::kAlgDesCbc, kNoPadding, 8, 8},
      {middleware::kAlgDesCbc, kPkcs5Padding, 8, 8},
      {middleware::kAlgTdesEcb, kNoPadding, 8, 16},
      {middleware::kAlgTdesCbc, kNoPadding, 8, 16},
      {middleware::kAlgTdesCbc, kPkcs5Padding, 8, 16},
      {middleware::kAlgAesEcb, kNoPadding, 16, 16},
      {middleware::kAlgAesCbc, kNoPadding, 16, 16},
      {middleware::kAlgAesCbc, kPkcs5Padding, 16, 16},
      {0x201, kNoPadding, 16, 16},
      {0x202, kNoPadding, 16, 16},
      {0x202, kPkcs5Padding, 16, 16},
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {middleware::kAlgSm4Ecb, kNoPadding, 16, 16},
      {middleware::kAlgSm4Cbc, kNoPadding, 16, 16},
      {middleware::kAlgSm4Cbc, kPkcs5Padding, 16, 16},
  };
  if (code < 0 || code >= static_cast<int64_t>(std::size(kRows)) || kRows[code].algId == 0) {
    return Fail("unknown algorithm " + std::to_string(code));
  }
  const Row& r = kRows[code];
  return CipherCode{r.algId, r.padding, r.ivLen, r.keyLen, code >= 3 && code <= 5};
}

std::string EncryptB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<b64encryptedResponse> {
    b64dataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cipher, EncryptWith(assertSelectCryptCert(ctx), req.b64data));
    b64encryptedResponse r;
    r.b64encrypted = std::move(cipher);
    return r;
  });
}

std::string DecryptB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<b64decryptedResponse> {
    b64dataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& plain, DecryptWith(assertSelectCryptCert(ctx), req.b64data));
    b64decryptedResponse r;
    r.b64decrypted = std::move(plain);
    return r;
  });
}

std::string KLCertEncryptB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<klCertEncryptResponse> {
    klCertEncryptRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cipher, EncryptWith(getCertBySn(req.certSN), req.plainDataB64));
    klCertEncryptResponse r;
    r.cipherDataB64 = std::move(cipher);
    return r;
  });
}

std::string KLCertDecryptB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<klCertDecryptResponse> {
    klCertDecryptRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& plain, DecryptWith(getCertBySn(req.certSN), req.cipherDataB64));
    klCertDecryptResponse r;
    r.plainDataB64 = std::move(plain);
    return r;
  });
}

std::string GenerateFileKeyB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<fileKeyResponse> {
    MW_TRY_ASSIGN(auto&& key, RandomB64(8));
    fileKeyResponse r;
    r.b64key = std::move(key);
    return r;
  });
}

std::string EncryptFile(RequestContext& ctx) { return DesFile(ctx, true); }
std::string DecryptFile(RequestContext& ctx) { return DesFile(ctx, false); }

std::string SymCipherGenIVB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<symIvResponse> {
    symAlgRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& code, getEncryptAlg(req.alg));
    MW_TRY_ASSIGN(auto&& iv, RandomB64(code.ivLen));
    symIvResponse r;
    r.b64IV = std::move(iv);
    return r;
  });
}

std::string SymCipherGenKeyB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<symKeyResponse> {
    symAlgRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& code, getEncryptAlg(req.alg));
    MW_TRY_ASSIGN(auto&& key, RandomB64(code.keyLen));
    symKeyResponse r;
    r.b64Key = std::move(key);
    return r;
  });
}

std::string SymCipherFile(RequestContext& ctx) {
  return AnswerRet<symCipherFileRequest>(ctx, [&](const symCipherFileRequest& req) -> Status {
    MW_TRY_ASSIGN(auto&& code, getEncryptAlg(req.alg));
    MW_TRY_ASSIGN(auto&& src, PathOf(req.srcFilePathB64));
    MW_TRY_ASSIGN(auto&& dst, PathOf(req.outFilePathB64));
    auto prepare = [&](FileCipher& c) -> Status {
      c.encrypt = req.isEncrypt == 1;
      c.alg = code.algId;
      c.param.PaddingType = code.padding;
      MW_TRY(kit::DecodeKey(req.keyB64, c.key));
      if (code.tripleDes && c.key.bytes.size() == 16) ToThreeKeys(c.key);
      if (!req.ivB64.empty()) {
        MW_TRY_ASSIGN(auto&& iv, common::Base64DecodeBytes(req.ivB64));
        c.param.Iv = std::move(iv);
      }
      return {};
    };
    return CipherFile(src, prepare, [&](const kit::FileId& input) -> Result<kit::OutputFile> {
      if (req.isOverwrite == 1) return kit::openOutputFile(dst, input);
      return kit::createOutputFile(dst);
    });
  });
}

}  // namespace mw::ws::handler::p11

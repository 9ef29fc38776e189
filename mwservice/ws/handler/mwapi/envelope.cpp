#include "mwservice/ws/handler/mwapi/envelope.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/crypto/random.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/cert_envelope.h"
#include "mwservice/middleware/envelope.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/output_files.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/files.h"
#include "mwservice/ws/handler/mwapi/name_tables.h"
#include "mwservice/ws/handler/mwapi/session_keys.h"
#include "mwservice/ws/handler/mwapi/soft_crypto.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::Bytes;
using middleware::CertPtr;

std::string_view Text(const Bytes& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}
// Wipes the bytes of a content key or its record when they go.
template <class Buf>
struct Wiped {
  Buf buf;
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() {
    if (!buf.empty()) explicit_bzero(buf.data(), buf.size());
  }
};

Result<uint32_t> ContentAlg(const std::string& name) {
  return getSymAlgWithDefault(name, middleware::kAlgSm4Cbc);
}

// The envelope of `content` for the request's recipients, in the form it asks for.
Result<Bytes> Envelop(const RequestContext& ctx, middleware::ByteView content,
                      const envelopeOptions& req, uint32_t alg) {
  CertPtr cert;
  if (req.encryptUseDevice) {
    MW_TRY_ASSIGN(auto&& c, kit::getCryptCertBySn(ctx, req.sn));
    cert = c;
  }
  auto* keyCert = static_cast<middleware::KeyCert*>(cert.get());
  return req.compatP11 ? middleware::Pkcs7EnvelopCompat(
                             content, req.certs, alg, req.encryptUseDevice, req.onlyGmSkf, keyCert)
                       : middleware::Pkcs7Envelop(content, req.certs, alg, req.encryptUseDevice,
                                                  req.onlyGmSkf, keyCert);
}

// The plugged certificate an envelope is for, its key logged in: with the password when one
// is given, else through the login hook (the PIN dialog).
Result<CertPtr> LoggedInRecipient(middleware::ByteView envelope, const common::Secret& password) {
  auto cert = middleware::Pkcs7GetRecipientor(envelope);
  MW_TRY(cert);
  if ((*cert)->CheckLogined()) return cert;
  if (!password.view().empty()) {
    auto app = (*cert)->GetApp();
    if (!app) return Fail(middleware::MError(middleware::ErrDevice));
    MW_TRY(middleware::Login(*app, password.view()));
  } else if (auto st = middleware::RunCertLogin(*cert); !st) {
    return Fail(st.error());
  }
  return cert;
}

Result<Bytes> Open(middleware::ByteView envelope, const common::Secret& password,
                   bool encryptUseDevice) {
  MW_TRY_ASSIGN(auto&& cert, LoggedInRecipient(envelope, password));
  return middleware::Pkcs7UnEvelop(envelope, static_cast<middleware::KeyCert*>(cert.get()),
                                   encryptUseDevice);
}

constexpr uint32_t kAlgSm1Cbc = 0x00000102;

// The content ciphers of the big-file form: those the software stream has.
Status CheckStreamAlg(uint32_t alg) {
  switch (alg) {
    case middleware::kAlgSm4Cbc:
    case middleware::kAlgAesCbc:
    case middleware::kAlgDesCbc:
    case middleware::kAlgTdesCbc:
      return {};
    case kAlgSm1Cbc:
      return Fail(middleware::MError(middleware::ErrUnsupportedAlg));
    default:
      return Fail("不支持的算法");
  }
}

// A fresh content key and IV for a CBC cipher of the big-file form, the IV drawn first.
struct KeyAndIv {
  Wiped<Bytes> key;
  Bytes iv;
};

Status GenKeyAndIv(uint32_t alg, KeyAndIv& out) {
  const bool des = alg == middleware::kAlgDesCbc || alg == middleware::kAlgTdesCbc;
  const size_t ivSize = des ? 8 : 16;
  const size_t keySize = alg == middleware::kAlgDesCbc    ? 8
                         : alg == middleware::kAlgTdesCbc ? 24
                                                          : 16;
  MW_TRY_ASSIGN(auto&& iv, crypto::RandomBytes(ivSize));
  MW_TRY_ASSIGN(auto&& key, crypto::RandomBytes(keySize));
  out.iv = std::move(iv);
  out.key.buf = std::move(key);
  return {};
}

}  // namespace

std::string EnvelopeMessage(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<envelopeMessageResponse> {
    envelopeMessageRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (kit::Missing(req.data) || req.certs.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& data, common::GetData(req.data, req.dataFormat, req.charset));
    MW_TRY_ASSIGN(auto&& alg, ContentAlg(req.alg));
    MW_TRY_ASSIGN(auto&& der, Envelop(ctx, crypto::AsBytes(data), req, alg));
    envelopeMessageResponse r;
    r.message = B64(der);
    return r;
  });
}

std::string UnEnvelopeMessage(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptResponse> {
    unEnvelopeMessageRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& der, common::Base64Decode(req.message));
    MW_TRY_ASSIGN(auto&& content, Open(crypto::AsBytes(der), req.password, req.encryptUseDevice));
    MW_TRY_ASSIGN(auto&& text, common::ToData(Text(content), req.dataFormat, req.charset));
    decryptResponse r;
    r.data = std::move(text);
    return r;
  });
}

std::string EnvelopeMessageFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<encryptFileResponse> {
    envelopeMessageFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (kit::Missing(req.file) || req.certs.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& alg, ContentAlg(req.alg));
    // Read before the output is opened: an input that cannot be read creates nothing.
    kit::FileId input;
    ReadBudget::Share held;
    MW_TRY_ASSIGN(auto&& content, ReadInputFile(ctx, req.file, &input, held));
    MW_TRY_ASSIGN(auto&& out, kit::openOutputFile(req.encryptFile, input));
    MW_TRY_ASSIGN(auto&& der, Envelop(ctx, crypto::AsBytes(content), req, alg));
    const std::string text = B64(der);
    MW_TRY(out.Write(text.data(), text.size()));
    MW_TRY(out.Finish());
    encryptFileResponse r;
    r.encryptFile = out.path();
    return r;
  });
}

std::string UnEnvelopeMessageFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptFileResponse> {
    unEnvelopeMessageFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (kit::Missing(req.encryptFile)) return Fail(kit::ParamError());
    kit::FileId input;
    ReadBudget::Share held;
    MW_TRY_ASSIGN(auto&& text, ReadInputFile(ctx, req.encryptFile, &input, held));
    MW_TRY_ASSIGN(auto&& out, kit::openOutputFile(req.file, input));
    // Line breaks in the text are skipped; anything else outside Base64 fails the decoding.
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
        text.end());
    MW_TRY_ASSIGN(auto&& der, common::Base64Decode(text));
    MW_TRY_ASSIGN(auto&& content, Open(crypto::AsBytes(der), req.password, req.encryptUseDevice));
    MW_TRY(out.Write(content.data(), content.size()));
    MW_TRY(out.Finish());
    decryptFileResponse r;
    r.file = out.path();
    return r;
  });
}

std::string EnvelopeMessageBigFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<envelopeMessageBigFileResponse> {
    envelopeMessageFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (kit::Missing(req.file) || req.certs.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& alg, ContentAlg(req.alg));
    // Refused before any key is made or any output touched.
    MW_TRY(CheckStreamAlg(alg));
    KeyAndIv k;
    MW_TRY(GenKeyAndIv(alg, k));
    Wiped<std::string> record;
    {
      envelopeSource src;
      src.key = B64(k.key.buf);
      src.iv = B64(k.iv);
      src.alg = req.alg;
      auto text = json::Marshal(src);
      common::WipeString(src.key);
      MW_TRY(text);
      record.buf = std::move(*text);
    }
    MW_TRY_ASSIGN(auto&& der, Envelop(ctx, crypto::AsBytes(record.buf), req, alg));
    const middleware::CipherParam param{k.iv, middleware::kPkcs5Padding, 0};
    MW_TRY_ASSIGN(auto&& path, SoftCryptFile(ctx, true, alg, k.key.buf, param, req.file,
                                             req.encryptFile, req.enableProgress));
    envelopeMessageBigFileResponse r;
    r.data.encryptFile = std::move(path);
    r.data.message = B64(der);
    return r;
  });
}

std::string UnEnvelopeMessageBigFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptFileResponse> {
    unEnvelopeMessageFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (kit::Missing(req.message) || kit::Missing(req.encryptFile)) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& der, common::Base64Decode(req.message));
    MW_TRY_ASSIGN(auto&& content, Open(crypto::AsBytes(der), req.password, req.encryptUseDevice));
    Wiped<Bytes> plain;
    plain.buf = std::move(content);
    envelopeSource src;
    Status parsed = json::Unmarshal(Text(plain.buf), src);
    Wiped<std::string> recordKey;
    recordKey.buf = std::move(src.key);
    MW_TRY(parsed);
    MW_TRY_ASSIGN(auto&& alg, ContentAlg(src.alg));
    MW_TRY_ASSIGN(auto&& k, Unb64(recordKey.buf));
    Wiped<Bytes> key;
    key.buf = std::move(k);
    MW_TRY_ASSIGN(auto&& iv, Unb64(src.iv));
    const middleware::CipherParam param{std::move(iv), middleware::kPkcs5Padding, 0};
    MW_TRY_ASSIGN(auto&& path, SoftCryptFile(ctx, false, alg, key.buf, param, req.encryptFile,
                                             req.file, req.enableProgress));
    decryptFileResponse r;
    r.file = std::move(path);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi

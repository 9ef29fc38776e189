#include "mwservice/ws/handler/mw/envelope.h"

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
#include "mwservice/ws/handler/mw/conventions.h"
#include "mwservice/ws/handler/mw/files.h"
#include "mwservice/ws/handler/mw/name_tables.h"
#include "mwservice/ws/handler/mw/output_files.h"
#include "mwservice/ws/handler/mw/selection.h"
#include "mwservice/ws/handler/mw/session_keys.h"
#include "mwservice/ws/handler/mw/soft_crypto.h"

namespace mw::handler::mwapi {

namespace {

using middleware::Bytes;
using middleware::CertPtr;

std::string_view Text(const Bytes& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}
std::string B64(const Bytes& b) { return common::Base64Encode(Text(b)); }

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
Result<Bytes> Envelop(middleware::ByteView content, const envelopeOptions& req, uint32_t alg) {
  CertPtr cert;
  if (req.encryptUseDevice) {
    auto c = getCryptCertBySn(req.sn);
    if (!c) return Fail(c.error());
    cert = *c;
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
  if (!cert) return Fail(cert.error());
  if ((*cert)->CheckLogined()) return cert;
  if (!password.view().empty()) {
    auto app = (*cert)->GetApp();
    if (!app) return Fail(middleware::MError(middleware::ErrDevice));
    if (auto st = middleware::Login(*app, password.view()); !st) return Fail(st.error());
  } else if (auto st = middleware::RunCertLogin(*cert); !st) {
    return Fail(st.error());
  }
  return cert;
}

Result<Bytes> Open(middleware::ByteView envelope, const common::Secret& password,
                   bool encryptUseDevice) {
  auto cert = LoggedInRecipient(envelope, password);
  if (!cert) return Fail(cert.error());
  return middleware::Pkcs7UnEvelop(envelope, static_cast<middleware::KeyCert*>(cert->get()),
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
  auto iv = crypto::RandomBytes(ivSize);
  if (!iv) return Fail(iv.error());
  auto key = crypto::RandomBytes(keySize);
  if (!key) return Fail(key.error());
  out.iv = std::move(*iv);
  out.key.buf = std::move(*key);
  return {};
}

Result<Bytes> Unb64(std::string_view text) {
  auto r = common::Base64Decode(text);
  if (!r) return Fail(r.error());
  Bytes out(r->begin(), r->end());
  common::WipeString(*r);
  return out;
}

}  // namespace

std::string EnvelopeMessage(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<envelopeMessageResponse> {
    envelopeMessageRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.data) || req.certs.empty()) return Fail(ParamError());
    auto data = common::GetData(req.data, req.dataFormat, req.charset);
    if (!data) return Fail(data.error());
    auto alg = ContentAlg(req.alg);
    if (!alg) return Fail(alg.error());
    auto der = Envelop(crypto::AsBytes(*data), req, *alg);
    if (!der) return Fail(der.error());
    envelopeMessageResponse r;
    r.message = B64(*der);
    return r;
  });
}

std::string UnEnvelopeMessage(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptResponse> {
    unEnvelopeMessageRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.message)) return Fail(ParamError());
    auto der = common::Base64Decode(req.message);
    if (!der) return Fail(der.error());
    auto content = Open(crypto::AsBytes(*der), req.password, req.encryptUseDevice);
    if (!content) return Fail(content.error());
    auto text = common::ToData(Text(*content), req.dataFormat, req.charset);
    if (!text) return Fail(text.error());
    decryptResponse r;
    r.data = std::move(*text);
    return r;
  });
}

std::string EnvelopeMessageFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<encryptFileResponse> {
    envelopeMessageFileRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.file) || req.certs.empty()) return Fail(ParamError());
    auto alg = ContentAlg(req.alg);
    if (!alg) return Fail(alg.error());
    // Read before the output is opened: an input that cannot be read creates nothing.
    auto content = ReadInputFile(req.file);
    if (!content) return Fail(content.error());
    auto out = openOutputFile(req.encryptFile);
    if (!out) return Fail(out.error());
    auto der = Envelop(crypto::AsBytes(*content), req, *alg);
    if (!der) return Fail(der.error());
    const std::string text = B64(*der);
    if (auto st = out->Write(text.data(), text.size()); !st) return Fail(st.error());
    if (auto st = out->Finish(); !st) return Fail(st.error());
    encryptFileResponse r;
    r.encryptFile = out->path();
    return r;
  });
}

std::string UnEnvelopeMessageFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptFileResponse> {
    unEnvelopeMessageFileRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.encryptFile)) return Fail(ParamError());
    auto text = ReadInputFile(req.encryptFile);
    if (!text) return Fail(text.error());
    auto out = openOutputFile(req.file);
    if (!out) return Fail(out.error());
    // Line breaks in the text are skipped; anything else outside Base64 fails the decoding.
    text->erase(
        std::remove_if(text->begin(), text->end(), [](char c) { return c == '\r' || c == '\n'; }),
        text->end());
    auto der = common::Base64Decode(*text);
    if (!der) return Fail(der.error());
    auto content = Open(crypto::AsBytes(*der), req.password, req.encryptUseDevice);
    if (!content) return Fail(content.error());
    if (auto st = out->Write(content->data(), content->size()); !st) return Fail(st.error());
    if (auto st = out->Finish(); !st) return Fail(st.error());
    decryptFileResponse r;
    r.file = out->path();
    return r;
  });
}

std::string EnvelopeMessageBigFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<envelopeMessageBigFileResponse> {
    envelopeMessageFileRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.file) || req.certs.empty()) return Fail(ParamError());
    auto alg = ContentAlg(req.alg);
    if (!alg) return Fail(alg.error());
    // Refused before any key is made or any output touched.
    if (auto st = CheckStreamAlg(*alg); !st) return Fail(st.error());
    KeyAndIv k;
    if (auto st = GenKeyAndIv(*alg, k); !st) return Fail(st.error());
    Wiped<std::string> record;
    {
      envelopeSource src;
      src.key = B64(k.key.buf);
      src.iv = B64(k.iv);
      src.alg = req.alg;
      auto text = json::Marshal(src);
      common::WipeString(src.key);
      if (!text) return Fail(text.error());
      record.buf = std::move(*text);
    }
    auto der = Envelop(crypto::AsBytes(record.buf), req, *alg);
    if (!der) return Fail(der.error());
    const middleware::CipherParam param{k.iv, middleware::kPkcs5Padding, 0};
    auto path = SoftCryptFile(ctx, true, *alg, k.key.buf, param, req.file, req.encryptFile,
                              req.enableProgress);
    if (!path) return Fail(path.error());
    envelopeMessageBigFileResponse r;
    r.data.encryptFile = std::move(*path);
    r.data.message = B64(*der);
    return r;
  });
}

std::string UnEnvelopeMessageBigFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptFileResponse> {
    unEnvelopeMessageFileRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.message) || Missing(req.encryptFile)) return Fail(ParamError());
    auto der = common::Base64Decode(req.message);
    if (!der) return Fail(der.error());
    auto content = Open(crypto::AsBytes(*der), req.password, req.encryptUseDevice);
    if (!content) return Fail(content.error());
    Wiped<Bytes> plain;
    plain.buf = std::move(*content);
    envelopeSource src;
    Status parsed = json::Unmarshal(Text(plain.buf), src);
    Wiped<std::string> recordKey;
    recordKey.buf = std::move(src.key);
    if (!parsed) return Fail(parsed.error());
    auto alg = ContentAlg(src.alg);
    if (!alg) return Fail(alg.error());
    auto k = Unb64(recordKey.buf);
    if (!k) return Fail(k.error());
    Wiped<Bytes> key;
    key.buf = std::move(*k);
    auto iv = Unb64(src.iv);
    if (!iv) return Fail(iv.error());
    const middleware::CipherParam param{std::move(*iv), middleware::kPkcs5Padding, 0};
    auto path = SoftCryptFile(ctx, false, *alg, key.buf, param, req.encryptFile, req.file,
                              req.enableProgress);
    if (!path) return Fail(path.error());
    decryptFileResponse r;
    r.file = std::move(*path);
    return r;
  });
}

}  // namespace mw::handler::mwapi

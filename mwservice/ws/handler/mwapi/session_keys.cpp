#include "mwservice/ws/handler/mwapi/session_keys.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <streambuf>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/output_files.h"
#include "mwservice/ws/handler/kit/progress.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/caches.h"
#include "mwservice/ws/handler/mwapi/files.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/mwapi/name_tables.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::Bytes;
using middleware::CertPtr;
using middleware::ContainerPtr;
using middleware::SessionKeyPtr;

std::string_view Text(const Bytes& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The encryption certificate by serial, with its container.
struct KeyHome {
  CertPtr cert;
  ContainerPtr container;
};

Result<KeyHome> HomeOf(const RequestContext& ctx, const std::string& sn) {
  MW_TRY_ASSIGN(auto&& cert, kit::getCryptCertBySn(ctx, sn));
  auto c = cert->GetContainer();
  if (!c) return Fail(middleware::RemovedError());
  return KeyHome{cert, c};
}

// The certificate login pattern: the login hook when the key is not logged in.
Status LoggedIn(const CertPtr& cert) {
  if (cert->CheckLogined()) return {};
  return cert->UILogin();
}

Result<keyIdResponse> Stored(KeyCache& keys, const Result<SessionKeyPtr>& key) {
  MW_TRY(key);
  MW_TRY_ASSIGN(auto&& id, keys.AddKey(*key));
  keyIdResponse r;
  r.keyId = std::move(id);
  return r;
}

// The kind and public key a session key is wrapped under for a certificate.
struct Recipient {
  int kind = 0;
  middleware::RecipientKey key;
};

Result<Recipient> RecipientOf(const std::string& certB64) {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(certB64));
  if (cert.IsSM2()) {
    MW_TRY_ASSIGN(auto&& p, cert.GetSM2PublicKey());
    return Recipient{middleware::KeyKindSm2, p};
  }
  MW_TRY_ASSIGN(auto&& rsa, cert.GetRsaPublicKey());
  return Recipient{middleware::KeyKindRsa, rsa};
}

// The key wrapped for each certificate in turn.
Result<std::vector<std::string>> WrapForAll(middleware::SessionKey& key,
                                            const std::vector<std::string>& certs,
                                            const std::string& format) {
  std::vector<std::string> out;
  for (const auto& c : certs) {
    MW_TRY_ASSIGN(auto&& to, RecipientOf(c));
    std::string form;
    if (format.empty() || format == "skf") {
      form = "skf";
    } else if (format == "asn1") {
      form = "asn1";
    } else {
      return Fail("不支持的加密数据格式");
    }
    MW_TRY_ASSIGN(auto&& wrapped, key.Export(to.kind, to.key, form));
    out.push_back(B64(wrapped));
  }
  return out;
}

// Streams a file through the key into the output: the path written, or the error.
Result<std::string> CryptFile(const RequestContext& ctx, bool encrypt,
                              const encryptFileRequest& req) {
  const std::string& input = encrypt ? req.file : req.encryptFile;
  const std::string& output = encrypt ? req.encryptFile : req.file;
  MW_TRY_ASSIGN(auto&& key, Mw(ctx).keys.GetKey(req.keyId));
  MW_TRY_ASSIGN(auto&& param, getCipherParam(req.iv, req.padding));
  // Only a regular file, and the stream reads the very file that was checked.
  MW_TRY_ASSIGN(auto&& fd, kit::OpenInputFile(input));
  auto id = kit::FileIdOf(fd, input);
  std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
  ::close(fd);
  MW_TRY(id);
  if (!in) return Fail("open " + input + ": " + std::strerror(errno));
  MW_TRY_ASSIGN(auto&& out, kit::openOutputFile(output, *id));
  std::unique_ptr<kit::WebsocketProgress> progress;
  if (req.enableProgress) {
    MW_TRY_ASSIGN(auto&& p, kit::StartProgressFile(ctx, in));
    progress = std::move(p);
  }
  middleware::ProgressReport report;
  if (progress) report = progress->Report();
  kit::OutputBuf buf(out);
  std::ostream writer(&buf);
  Status st = encrypt ? key->EncryptStream(param, in, writer, report)
                      : key->DecryptStream(param, in, writer, report);
  if (!buf.status()) return Fail(buf.status().error());
  MW_TRY(st);
  if (progress) {
    MW_TRY(progress->OnEnd());
  }
  MW_TRY(out.Finish());
  return out.path();
}

// A step name checked before anything else.
Status CheckStep(const std::string& step) {
  if (step == "init" || step == "update" || step == "final") return {};
  return Fail("不支持的Step:" + step);
}

// No zero-length update reaches the device.
Status CheckUpdateData(size_t size) {
  if (size == 0) return Fail(WebError(ErrPanic));
  return {};
}

struct StepParam {
  const std::string& step;
  const std::string& keyId;
  const std::string& iv;
  const std::string& padding;
};

// One step of a sequence on the key's handle: "init" gives no bytes, "update" what the device
// returns for the page's bytes (the input text, and the bytes it stands for), "final" the rest.
Result<Bytes> RunStep(KeyCache& keys, bool encrypt, const StepParam& p, const std::string& input,
                      const std::function<Result<std::string>()>& bytesOf) {
  MW_TRY(CheckStep(p.step));
  if (kit::Missing(p.keyId)) return Fail(kit::ParamError());
  MW_TRY_ASSIGN(auto&& key, keys.GetKey(p.keyId));
  auto& k = *key;
  if (p.step == "init") {
    MW_TRY_ASSIGN(auto&& param, getCipherParam(p.iv, p.padding));
    if (auto st = encrypt ? k.EncryptInit(param) : k.DecryptInit(param); !st) {
      return Fail(st.error());
    }
    return Bytes{};
  }
  if (p.step == "final") return encrypt ? k.EncryptFinal() : k.DecryptFinal();
  MW_TRY(CheckUpdateData(input.size()));
  MW_TRY_ASSIGN(auto&& bytes, bytesOf());
  MW_TRY(CheckUpdateData(bytes.size()));
  auto view = crypto::AsBytes(bytes);
  return encrypt ? k.EncryptUpdate(view) : k.DecryptUpdate(view);
}

}  // namespace

std::string GenKey(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<keyIdResponse> {
    genKeyRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& home, HomeOf(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& alg, getSymAlgWithDefault(req.alg, middleware::kAlgSm4Ecb));
    return Stored(Mw(ctx).keys, middleware::GenerateKey(*home.container, alg));
  });
}

std::string SetSymmKey(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<keyIdResponse> {
    setSymmKeyRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& home, HomeOf(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& alg, getSymAlgWithDefault(req.alg, middleware::kAlgSm4Cbc));
    MW_TRY_ASSIGN(auto&& bytes, Unb64(req.key));
    struct Wipe {
      Bytes& b;
      ~Wipe() { explicit_bzero(b.data(), b.size()); }
    } wipe{bytes};
    MW_TRY(LoggedIn(home.cert));
    return Stored(Mw(ctx).keys, middleware::SetSymmKey(*home.container, alg, bytes));
  });
}

std::string ImportWrapperKey(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<keyIdResponse> {
    importWrapperKeyRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& home, HomeOf(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& alg, getSymAlgWithDefault(req.alg, middleware::kAlgSm4Ecb));
    MW_TRY_ASSIGN(auto&& wrapped, Unb64(req.wrapperKey));
    MW_TRY(LoggedIn(home.cert));
    const int kind = req.certAlg == "rsa" ? middleware::KeyKindRsa : middleware::KeyKindSm2;
    return Stored(Mw(ctx).keys, middleware::ImportSessionKey(*home.container, alg, kind, wrapped));
  });
}

std::string GenAndWrapperKey(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<genAndWrapperKeyResponse> {
    genAndWrapperKeyRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.certs.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& home, HomeOf(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& alg, getSymAlgWithDefault(req.alg, middleware::kAlgSm4Ecb));
    genAndWrapperKeyResponse r;
    SessionKeyPtr key;
    if (req.onlyGmSkf) {
      if (req.certs.size() != 1) return Fail("证书个数必须为1");
      MW_TRY_ASSIGN(auto&& to, RecipientOf(req.certs[0]));
      MW_TRY_ASSIGN(auto&& made,
                    middleware::ExportSessionKey(*home.container, alg, to.kind, to.key, "skf"));
      key = made.Key;
      r.keys.wrapperKeys.push_back(B64(made.Wrapped));
    } else {
      MW_TRY_ASSIGN(auto&& made, middleware::GenerateKey(*home.container, alg));
      key = made;
      auto wrapped = WrapForAll(*key, req.certs, "skf");
      if (!wrapped) {
        (void)key->Close();  // never reachable by an id
        return Fail(wrapped.error());
      }
      r.keys.wrapperKeys = std::move(*wrapped);
    }
    MW_TRY_ASSIGN(auto&& id, Mw(ctx).keys.AddKey(key));
    r.keys.keyId = std::move(id);
    return r;
  });
}

std::string WrapperKey(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<wrapperKeyResponse> {
    wrapperKeyRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.certs.empty() || kit::Missing(req.keyId)) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& key, Mw(ctx).keys.GetKey(req.keyId));
    MW_TRY_ASSIGN(auto&& wrapped, WrapForAll(*key, req.certs, req.format));
    wrapperKeyResponse r;
    r.wrapperKeys = std::move(wrapped);
    return r;
  });
}

std::string Encrypt(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<encryptResponse> {
    encryptRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& key, Mw(ctx).keys.GetKey(req.keyId));
    MW_TRY_ASSIGN(auto&& param, getCipherParam(req.iv, req.padding));
    MW_TRY_ASSIGN(auto&& data, common::GetData(req.data, req.dataFormat, req.charset));
    MW_TRY_ASSIGN(auto&& out, key->Encrypt(param, crypto::AsBytes(data)));
    encryptResponse r;
    r.encryptData = B64(out);
    return r;
  });
}

std::string Decrypt(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptResponse> {
    decryptRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& key, Mw(ctx).keys.GetKey(req.keyId));
    MW_TRY_ASSIGN(auto&& param, getCipherParam(req.iv, req.padding));
    MW_TRY_ASSIGN(auto&& cipher, Unb64(req.encryptData));
    MW_TRY_ASSIGN(auto&& out, key->Decrypt(param, cipher));
    MW_TRY_ASSIGN(auto&& text, common::ToData(Text(out), req.dataFormat, req.charset));
    decryptResponse r;
    r.data = std::move(text);
    return r;
  });
}

std::string EncryptFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<encryptFileResponse> {
    encryptFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (kit::Missing(req.keyId) || kit::Missing(req.file)) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& path, CryptFile(ctx, true, req));
    encryptFileResponse r;
    r.encryptFile = std::move(path);
    return r;
  });
}

std::string DecryptFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptFileResponse> {
    encryptFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (kit::Missing(req.keyId) || kit::Missing(req.encryptFile)) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& path, CryptFile(ctx, false, req));
    decryptFileResponse r;
    r.file = std::move(path);
    return r;
  });
}

std::string CloseKey(RequestContext& ctx) {
  closeKeyRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  auto& cache = Mw(ctx).keys;
  auto entry = cache.Find(req.keyId);
  if (!entry) return kit::ErrorReply(ctx, entry.error());
  // A key whose device has gone has no handle left to close.
  if (!entry->binding.Stale()) (void)entry->key->Close();
  cache.RemoveKey(req.keyId);
  return kit::OkReply();
}

std::string EncryptStep(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<encryptResponse> {
    encryptStepRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& out,
                  RunStep(Mw(ctx).keys, true, {req.step, req.keyId, req.iv, req.padding}, req.data,
                          [&] { return common::GetData(req.data, req.dataFormat, req.charset); }));
    encryptResponse r;
    if (!out.empty()) r.encryptData = B64(out);
    return r;
  });
}

std::string DecryptStep(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptResponse> {
    decryptStepRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& out,
                  RunStep(Mw(ctx).keys, false, {req.step, req.keyId, req.iv, req.padding},
                          req.encryptData, [&] { return common::Base64Decode(req.encryptData); }));
    // Each piece on its own: a character split between two pieces is not joined again.
    MW_TRY_ASSIGN(auto&& text, common::ToData(Text(out), req.dataFormat, req.charset));
    decryptResponse r;
    r.data = std::move(text);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi

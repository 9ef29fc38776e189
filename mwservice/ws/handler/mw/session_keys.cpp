#include "mwservice/ws/handler/mw/session_keys.h"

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
#include "mwservice/ws/handler/mw/caches.h"
#include "mwservice/ws/handler/mw/conventions.h"
#include "mwservice/ws/handler/mw/files.h"
#include "mwservice/ws/handler/mw/name_tables.h"
#include "mwservice/ws/handler/mw/output_files.h"
#include "mwservice/ws/handler/mw/progress.h"
#include "mwservice/ws/handler/mw/selection.h"

namespace mw::handler::mwapi {

namespace {

using middleware::Bytes;
using middleware::CertPtr;
using middleware::ContainerPtr;
using middleware::SessionKeyPtr;

std::string_view Text(const Bytes& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string B64(const Bytes& b) { return common::Base64Encode(Text(b)); }

Result<Bytes> Unb64(std::string_view text) {
  auto r = common::Base64Decode(text);
  if (!r) return Fail(r.error());
  Bytes out(r->begin(), r->end());
  common::WipeString(*r);
  return out;
}

// The encryption certificate by serial, with its container.
struct KeyHome {
  CertPtr cert;
  ContainerPtr container;
};

Result<KeyHome> HomeOf(const std::string& sn) {
  auto cert = getCryptCertBySn(sn);
  if (!cert) return Fail(cert.error());
  auto c = (*cert)->GetContainer();
  if (!c) return Fail(middleware::RemovedError());
  return KeyHome{*cert, c};
}

// The certificate login pattern: the login hook when the key is not logged in.
Status LoggedIn(const CertPtr& cert) {
  if (cert->CheckLogined()) return {};
  return cert->UILogin();
}

Result<keyIdResponse> Stored(const Result<SessionKeyPtr>& key) {
  if (!key) return Fail(key.error());
  auto id = KeyCache::Instance().AddKey(*key);
  if (!id) return Fail(id.error());
  keyIdResponse r;
  r.keyId = std::move(*id);
  return r;
}

// The kind and public key a session key is wrapped under for a certificate.
struct Recipient {
  int kind = 0;
  middleware::RecipientKey key;
};

Result<Recipient> RecipientOf(const std::string& certB64) {
  auto cert = middleware::ParseCertificateB64(certB64);
  if (!cert) return Fail(cert.error());
  if (cert->IsSM2()) {
    auto p = cert->GetSM2PublicKey();
    if (!p) return Fail(p.error());
    return Recipient{middleware::KeyKindSm2, *p};
  }
  auto rsa = cert->GetRsaPublicKey();
  if (!rsa) return Fail(rsa.error());
  return Recipient{middleware::KeyKindRsa, *rsa};
}

// The key wrapped for each certificate in turn.
Result<std::vector<std::string>> WrapForAll(middleware::SessionKey& key,
                                            const std::vector<std::string>& certs,
                                            const std::string& format) {
  std::vector<std::string> out;
  for (const auto& c : certs) {
    auto to = RecipientOf(c);
    if (!to) return Fail(to.error());
    std::string form;
    if (format.empty() || format == "skf") {
      form = "skf";
    } else if (format == "asn1") {
      form = "asn1";
    } else {
      return Fail("不支持的加密数据格式");
    }
    auto wrapped = key.Export(to->kind, to->key, form);
    if (!wrapped) return Fail(wrapped.error());
    out.push_back(B64(*wrapped));
  }
  return out;
}

// Streams a file through the key into the output: the path written, or the error.
Result<std::string> CryptFile(const RequestContext& ctx, bool encrypt,
                              const encryptFileRequest& req) {
  const std::string& input = encrypt ? req.file : req.encryptFile;
  const std::string& output = encrypt ? req.encryptFile : req.file;
  auto key = KeyCache::Instance().GetKey(req.keyId);
  if (!key) return Fail(key.error());
  auto param = getCipherParam(req.iv, req.padding);
  if (!param) return Fail(param.error());
  // Only a regular file, and the stream reads the very file that was checked.
  auto fd = OpenInputFile(input);
  if (!fd) return Fail(fd.error());
  std::ifstream in("/proc/self/fd/" + std::to_string(*fd), std::ios::binary);
  ::close(*fd);
  if (!in) return Fail("open " + input + ": " + std::strerror(errno));
  auto out = openOutputFile(output);
  if (!out) return Fail(out.error());
  std::unique_ptr<WebsocketProgress> progress;
  if (req.enableProgress) {
    auto p = StartProgressFile(ctx, in);
    if (!p) return Fail(p.error());
    progress = std::move(*p);
  }
  middleware::ProgressReport report;
  if (progress) report = progress->Report();
  OutputBuf buf(*out);
  std::ostream writer(&buf);
  Status st = encrypt ? (*key)->EncryptStream(*param, in, writer, report)
                      : (*key)->DecryptStream(*param, in, writer, report);
  if (!buf.status()) return Fail(buf.status().error());
  if (!st) return Fail(st.error());
  if (progress) {
    if (auto e = progress->OnEnd(); !e) return Fail(e.error());
  }
  if (auto f = out->Finish(); !f) return Fail(f.error());
  return out->path();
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
Result<Bytes> RunStep(bool encrypt, const StepParam& p, const std::string& input,
                      const std::function<Result<std::string>()>& bytesOf) {
  if (auto st = CheckStep(p.step); !st) return Fail(st.error());
  if (Missing(p.keyId)) return Fail(ParamError());
  auto key = KeyCache::Instance().GetKey(p.keyId);
  if (!key) return Fail(key.error());
  auto& k = **key;
  if (p.step == "init") {
    auto param = getCipherParam(p.iv, p.padding);
    if (!param) return Fail(param.error());
    if (auto st = encrypt ? k.EncryptInit(*param) : k.DecryptInit(*param); !st) {
      return Fail(st.error());
    }
    return Bytes{};
  }
  if (p.step == "final") return encrypt ? k.EncryptFinal() : k.DecryptFinal();
  if (auto st = CheckUpdateData(input.size()); !st) return Fail(st.error());
  auto bytes = bytesOf();
  if (!bytes) return Fail(bytes.error());
  if (auto st = CheckUpdateData(bytes->size()); !st) return Fail(st.error());
  auto view = crypto::AsBytes(*bytes);
  return encrypt ? k.EncryptUpdate(view) : k.DecryptUpdate(view);
}

}  // namespace

std::string GenKey(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<keyIdResponse> {
    genKeyRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    auto home = HomeOf(req.sn);
    if (!home) return Fail(home.error());
    auto alg = getSymAlgWithDefault(req.alg, middleware::kAlgSm4Ecb);
    if (!alg) return Fail(alg.error());
    return Stored(middleware::GenerateKey(*home->container, *alg));
  });
}

std::string SetSymmKey(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<keyIdResponse> {
    setSymmKeyRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.key)) return Fail(ParamError());
    auto home = HomeOf(req.sn);
    if (!home) return Fail(home.error());
    auto alg = getSymAlgWithDefault(req.alg, middleware::kAlgSm4Cbc);
    if (!alg) return Fail(alg.error());
    auto bytes = Unb64(req.key);
    if (!bytes) return Fail(bytes.error());
    struct Wipe {
      Bytes& b;
      ~Wipe() { explicit_bzero(b.data(), b.size()); }
    } wipe{*bytes};
    if (auto st = LoggedIn(home->cert); !st) return Fail(st.error());
    return Stored(middleware::SetSymmKey(*home->container, *alg, *bytes));
  });
}

std::string ImportWrapperKey(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<keyIdResponse> {
    importWrapperKeyRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.wrapperKey)) return Fail(ParamError());
    auto home = HomeOf(req.sn);
    if (!home) return Fail(home.error());
    auto alg = getSymAlgWithDefault(req.alg, middleware::kAlgSm4Ecb);
    if (!alg) return Fail(alg.error());
    auto wrapped = Unb64(req.wrapperKey);
    if (!wrapped) return Fail(wrapped.error());
    if (auto st = LoggedIn(home->cert); !st) return Fail(st.error());
    const int kind = req.certAlg == "rsa" ? middleware::KeyKindRsa : middleware::KeyKindSm2;
    return Stored(middleware::ImportSessionKey(*home->container, *alg, kind, *wrapped));
  });
}

std::string GenAndWrapperKey(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<genAndWrapperKeyResponse> {
    genAndWrapperKeyRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (req.certs.empty()) return Fail(ParamError());
    auto home = HomeOf(req.sn);
    if (!home) return Fail(home.error());
    auto alg = getSymAlgWithDefault(req.alg, middleware::kAlgSm4Ecb);
    if (!alg) return Fail(alg.error());
    genAndWrapperKeyResponse r;
    SessionKeyPtr key;
    if (req.onlyGmSkf) {
      if (req.certs.size() != 1) return Fail("证书个数必须为1");
      auto to = RecipientOf(req.certs[0]);
      if (!to) return Fail(to.error());
      auto made = middleware::ExportSessionKey(*home->container, *alg, to->kind, to->key, "skf");
      if (!made) return Fail(made.error());
      key = made->Key;
      r.keys.wrapperKeys.push_back(B64(made->Wrapped));
    } else {
      auto made = middleware::GenerateKey(*home->container, *alg);
      if (!made) return Fail(made.error());
      key = *made;
      auto wrapped = WrapForAll(*key, req.certs, "skf");
      if (!wrapped) {
        (void)key->Close();  // never reachable by an id
        return Fail(wrapped.error());
      }
      r.keys.wrapperKeys = std::move(*wrapped);
    }
    auto id = KeyCache::Instance().AddKey(key);
    if (!id) return Fail(id.error());
    r.keys.keyId = std::move(*id);
    return r;
  });
}

std::string WrapperKey(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<wrapperKeyResponse> {
    wrapperKeyRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (req.certs.empty() || Missing(req.keyId)) return Fail(ParamError());
    auto key = KeyCache::Instance().GetKey(req.keyId);
    if (!key) return Fail(key.error());
    auto wrapped = WrapForAll(**key, req.certs, req.format);
    if (!wrapped) return Fail(wrapped.error());
    wrapperKeyResponse r;
    r.wrapperKeys = std::move(*wrapped);
    return r;
  });
}

std::string Encrypt(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<encryptResponse> {
    encryptRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.keyId) || Missing(req.data)) return Fail(ParamError());
    auto key = KeyCache::Instance().GetKey(req.keyId);
    if (!key) return Fail(key.error());
    auto param = getCipherParam(req.iv, req.padding);
    if (!param) return Fail(param.error());
    auto data = common::GetData(req.data, req.dataFormat, req.charset);
    if (!data) return Fail(data.error());
    auto out = (*key)->Encrypt(*param, crypto::AsBytes(*data));
    if (!out) return Fail(out.error());
    encryptResponse r;
    r.encryptData = B64(*out);
    return r;
  });
}

std::string Decrypt(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptResponse> {
    decryptRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.keyId) || Missing(req.encryptData)) return Fail(ParamError());
    auto key = KeyCache::Instance().GetKey(req.keyId);
    if (!key) return Fail(key.error());
    auto param = getCipherParam(req.iv, req.padding);
    if (!param) return Fail(param.error());
    auto cipher = Unb64(req.encryptData);
    if (!cipher) return Fail(cipher.error());
    auto out = (*key)->Decrypt(*param, *cipher);
    if (!out) return Fail(out.error());
    auto text = common::ToData(Text(*out), req.dataFormat, req.charset);
    if (!text) return Fail(text.error());
    decryptResponse r;
    r.data = std::move(*text);
    return r;
  });
}

std::string EncryptFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<encryptFileResponse> {
    encryptFileRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.keyId) || Missing(req.file)) return Fail(ParamError());
    auto path = CryptFile(ctx, true, req);
    if (!path) return Fail(path.error());
    encryptFileResponse r;
    r.encryptFile = std::move(*path);
    return r;
  });
}

std::string DecryptFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptFileResponse> {
    encryptFileRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.keyId) || Missing(req.encryptFile)) return Fail(ParamError());
    auto path = CryptFile(ctx, false, req);
    if (!path) return Fail(path.error());
    decryptFileResponse r;
    r.file = std::move(*path);
    return r;
  });
}

std::string CloseKey(RequestContext& ctx) {
  closeKeyRequest req;
  if (auto st = DecodeParam(ctx, req); !st) return ErrorReply(ctx, st.error());
  if (Missing(req.keyId)) return ErrorReply(ctx, ParamError());
  auto& cache = KeyCache::Instance();
  auto entry = cache.Find(req.keyId);
  if (!entry) return ErrorReply(ctx, entry.error());
  // A key whose device has gone has no handle left to close.
  if (!entry->binding.Stale()) (void)entry->key->Close();
  cache.RemoveKey(req.keyId);
  return OkReply();
}

std::string EncryptStep(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<encryptResponse> {
    encryptStepRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    auto out = RunStep(true, {req.step, req.keyId, req.iv, req.padding}, req.data,
                       [&] { return common::GetData(req.data, req.dataFormat, req.charset); });
    if (!out) return Fail(out.error());
    encryptResponse r;
    if (!out->empty()) r.encryptData = B64(*out);
    return r;
  });
}

std::string DecryptStep(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptResponse> {
    decryptStepRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    auto out = RunStep(false, {req.step, req.keyId, req.iv, req.padding}, req.encryptData,
                       [&] { return common::Base64Decode(req.encryptData); });
    if (!out) return Fail(out.error());
    // Each piece on its own: a character split between two pieces is not joined again.
    auto text = common::ToData(Text(*out), req.dataFormat, req.charset);
    if (!text) return Fail(text.error());
    decryptResponse r;
    r.data = std::move(*text);
    return r;
  });
}

}  // namespace mw::handler::mwapi

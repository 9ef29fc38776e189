#include "mwservice/ws/handler/mwapi/soft_crypto.h"

#include <fstream>
#include <memory>
#include <mutex>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/output_files.h"
#include "mwservice/ws/handler/kit/progress.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/kit/sym_files.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/caches.h"
#include "mwservice/ws/handler/mwapi/digest.h"
#include "mwservice/ws/handler/mwapi/files.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/mwapi/name_tables.h"
#include "mwservice/ws/handler/mwapi/session_keys.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::Bytes;

Result<common::DigestAlg> DigestAlgOf(const std::string& name) {
  return getDigestAlg(name.empty() ? "SM3" : name);
}

// The reporter when asked (started on `in`), and the report that feeds it.
struct FileProgress {
  std::unique_ptr<kit::WebsocketProgress> progress;
  middleware::ProgressReport report;

  Status Start(const RequestContext& ctx, bool enable, std::istream& in) {
    if (!enable) return {};
    MW_TRY_ASSIGN(auto&& p, kit::StartProgressFile(ctx, in));
    progress = std::move(p);
    report = progress->Report();
    return {};
  }
  Status End() { return progress ? progress->OnEnd() : Status{}; }
};

// Digest or HMAC of a file, read and reported as middleware::ReadInSteps does.
template <class F>
Result<std::string> OfFile(const RequestContext& ctx, const std::string& path, bool enableProgress,
                           F&& run) {
  std::ifstream in;
  MW_TRY(kit::OpenInputStream(path, in));
  FileProgress fp;
  MW_TRY(fp.Start(ctx, enableProgress, in));
  Result<Bytes> d = run(in, fp.report);
  MW_TRY(d);
  MW_TRY(fp.End());
  return B64(*d);
}

// A digest context of DigestStep. Pages may feed one context from several connections, so
// each use holds its lock.
struct StepDigest {
  std::mutex mu;
  middleware::Digester digester;
  explicit StepDigest(middleware::Digester d) : digester(std::move(d)) {}
};

}  // namespace

Result<std::string> SoftCryptFile(const RequestContext& ctx, bool encrypt, uint32_t alg,
                                  middleware::ByteView key, const middleware::CipherParam& param,
                                  const std::string& input, const std::string& output,
                                  bool enableProgress) {
  std::ifstream in;
  MW_TRY_ASSIGN(auto&& id, kit::OpenInputStream(input, in));
  MW_TRY_ASSIGN(auto&& out, kit::openOutputFile(output, id));
  FileProgress fp;
  MW_TRY(fp.Start(ctx, enableProgress, in));
  MW_TRY(kit::SymCryptToFile(encrypt, alg, key, param, in, out, fp.report));
  MW_TRY(fp.End());
  MW_TRY(out.Finish());
  return out.path();
}

std::string EncryptSoft(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<encryptResponse> {
    encryptSoftRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& param, getCipherParam(req.iv, req.padding));
    MW_TRY_ASSIGN(auto&& data, common::GetData(req.data, req.dataFormat, req.charset));
    MW_TRY_ASSIGN(auto&& alg, getSymAlg(req.alg));
    kit::KeyBytes key;
    MW_TRY(kit::DecodeKey(req.key, key));
    MW_TRY_ASSIGN(auto&& out, middleware::SymEncypt(alg, key.bytes, param, crypto::AsBytes(data)));
    encryptResponse r;
    r.encryptData = B64(out);
    return r;
  });
}

std::string DecryptSoft(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptResponse> {
    decryptSoftRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& alg, getSymAlg(req.alg));
    kit::KeyBytes key;
    MW_TRY(kit::DecodeKey(req.key, key));
    MW_TRY_ASSIGN(auto&& param, getCipherParam(req.iv, req.padding));
    MW_TRY_ASSIGN(auto&& cipher, common::Base64Decode(req.encryptData));
    MW_TRY_ASSIGN(auto&& plain,
                  middleware::SymDecypt(alg, key.bytes, param, crypto::AsBytes(cipher)));
    MW_TRY_ASSIGN(
        auto&& text,
        common::ToData(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()),
                       req.dataFormat, req.charset));
    decryptResponse r;
    r.data = std::move(text);
    return r;
  });
}

namespace {

Result<std::string> SoftFile(RequestContext& ctx, bool encrypt) {
  softFileRequest req;
  MW_TRY(kit::DecodeParam(ctx, req));
  const std::string& input = encrypt ? req.file : req.encryptFile;
  const std::string& output = encrypt ? req.encryptFile : req.file;
  if (kit::Missing(req.key.view()) || kit::Missing(input)) return Fail(kit::ParamError());
  MW_TRY_ASSIGN(auto&& alg, getSymAlg(req.alg));
  kit::KeyBytes key;
  MW_TRY(kit::DecodeKey(req.key, key));
  MW_TRY_ASSIGN(auto&& param, getCipherParam(req.iv, req.padding));
  return SoftCryptFile(ctx, encrypt, alg, key.bytes, param, input, output, req.enableProgress);
}

}  // namespace

std::string EncryptSoftFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<encryptFileResponse> {
    MW_TRY_ASSIGN(auto&& path, SoftFile(ctx, true));
    encryptFileResponse r;
    r.encryptFile = std::move(path);
    return r;
  });
}

std::string DecryptSoftFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptFileResponse> {
    MW_TRY_ASSIGN(auto&& path, SoftFile(ctx, false));
    decryptFileResponse r;
    r.file = std::move(path);
    return r;
  });
}

std::string DigestFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<digestResponse> {
    digestFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& alg, DigestAlgOf(req.alg));
    MW_TRY_ASSIGN(auto&& d, OfFile(ctx, req.file, req.enableProgress,
                                   [&](std::istream& in, const middleware::ProgressReport& report) {
                                     return middleware::DigestStream(alg, in, report);
                                   }));
    digestResponse r;
    r.digest = std::move(d);
    return r;
  });
}

std::string DigestStep(RequestContext& ctx) {
  digestStepRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  auto& cache = Mw(ctx).objects;
  if (req.step == "init") {
    return kit::Answer(ctx, [&]() -> Result<digestStepResponse> {
      MW_TRY_ASSIGN(auto&& alg, DigestAlgOf(req.alg));
      MW_TRY_ASSIGN(auto&& d, middleware::CreateDigester(alg));
      MW_TRY_ASSIGN(auto&& id, cache.Add(std::make_shared<StepDigest>(std::move(d))));
      digestStepResponse r;
      r.digestId = std::move(id);
      return r;
    });
  }
  if (req.step == "update") {
    return kit::Answer(ctx, [&]() -> Result<digestStepResponse> {
      if (kit::Missing(req.data) || kit::Missing(req.digestId)) return Fail(kit::ParamError());
      MW_TRY_ASSIGN(auto&& bytes, common::GetData(req.data, req.dataFormat, req.charset));
      MW_TRY_ASSIGN(auto&& d, cache.Get<StepDigest>(req.digestId));
      std::lock_guard lk(d->mu);
      d->digester.Update(crypto::AsBytes(bytes));
      return digestStepResponse{};
    });
  }
  // Any other step ends: the digest of everything fed so far; the context goes on.
  return kit::Answer(ctx, [&]() -> Result<digestResponse> {
    if (kit::Missing(req.digestId)) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& d, cache.Get<StepDigest>(req.digestId));
    std::lock_guard lk(d->mu);
    digestResponse r;
    r.digest = B64(d->digester.GetDigest());
    return r;
  });
}

std::string HMac(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<hmacResponse> {
    hmacRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& alg, DigestAlgOf(req.alg));
    kit::KeyBytes key;
    MW_TRY(kit::DecodeKey(req.key, key));
    MW_TRY_ASSIGN(auto&& data, common::GetData(req.data, req.dataFormat, req.charset));
    MW_TRY_ASSIGN(auto&& mac, middleware::HMac(alg, key.bytes, crypto::AsBytes(data)));
    hmacResponse r;
    r.hmac = B64(mac);
    return r;
  });
}

std::string HMacFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<hmacResponse> {
    hmacFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& alg, DigestAlgOf(req.alg));
    kit::KeyBytes key;
    MW_TRY(kit::DecodeKey(req.key, key));
    MW_TRY_ASSIGN(auto&& mac,
                  OfFile(ctx, req.file, req.enableProgress,
                         [&](std::istream& in, const middleware::ProgressReport& report) {
                           return middleware::HMacStream(alg, key.bytes, in, report);
                         }));
    hmacResponse r;
    r.hmac = std::move(mac);
    return r;
  });
}

std::string EncodeData(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptResponse> {
    encodeDataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& bytes, common::GetData(req.data, req.fromDataFormat, req.fromCharset));
    MW_TRY_ASSIGN(auto&& text, common::ToData(bytes, req.toDataFormat, req.toCharset));
    decryptResponse r;
    r.data = std::move(text);
    return r;
  });
}

std::string GetRandom(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<randomResponse> {
    getRandomRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    // Nothing is reserved for a length beyond the bound.
    if (req.randomLength == 0 || req.randomLength > kMaxRandomLength)
      return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& dev, kit::getDeviceByDeviceId(ctx, req.deviceId));
    MW_TRY_ASSIGN(auto&& bytes,
                  dev->Driver()->GenRandom(dev->HDev(), static_cast<int>(req.randomLength)));
    randomResponse r;
    r.random = B64(bytes);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi

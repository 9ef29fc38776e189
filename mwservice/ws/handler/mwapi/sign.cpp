#include "mwservice/ws/handler/mwapi/sign.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/context/verify/local_verify_context.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/files.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/mwapi/name_tables.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::Bytes;
using middleware::Certificate;
using middleware::CertPtr;
using CheckerPtr = std::shared_ptr<context::VerifyContext>;

constexpr const char* kNotSm2 = "证书不是SM2算法证书，不能执行SM2预处理";

// A non-empty name from the table; otherwise the certificate's own kind of signature.
Result<common::SignAlg> ChooseSignAlg(const std::string& alg, const Certificate& cert) {
  if (!alg.empty()) return getSignAlg(alg);
  return cert.IsSM2() ? common::kSignSM3_SM2 : common::kSignSHA256_RSA;
}

// The certificate, its login with the page's PIN, and the algorithm: what every signing
// method settles before it signs.
struct Signer {
  CertPtr cert;
  common::SignAlg alg = 0;

  signResult Result(const Bytes& signature) const {
    return {B64(cert->Der()), B64(signature), std::string(common::SignAlgName(alg))};
  }
};

Result<Signer> PrepareSigner(const RequestContext& ctx, const std::string& sn,
                             std::string_view password, const std::string& alg) {
  MW_TRY_ASSIGN(auto&& cert, kit::getSignCertBySn(ctx, sn));
  if (!password.empty()) {
    auto app = cert->GetApp();
    if (!app) return Fail(middleware::RemovedError());
    MW_TRY(middleware::Login(*app, password));
  }
  MW_TRY_ASSIGN(auto&& a, ChooseSignAlg(alg, *cert));
  return Signer{cert, a};
}

Result<signResponse> Signed(const Signer& s, const Result<Bytes>& sig) {
  MW_TRY(sig);
  signResponse r;
  r.result = s.Result(*sig);
  return r;
}

Result<Bytes> SignData(const Signer& s, const std::string& data, const std::string& dataFormat,
                       const std::string& charset) {
  MW_TRY_ASSIGN(auto&& bytes, common::GetData(data, dataFormat, charset));
  return s.cert->Sign(crypto::AsBytes(bytes), s.alg);
}

Result<Bytes> SignB64Hash(const Signer& s, const std::string& hash) {
  MW_TRY_ASSIGN(auto&& value, common::Base64Decode(hash));
  return s.cert->SignHash(crypto::AsBytes(value), s.alg);
}

// A named verification context, or a fresh local check that looks at the signature only;
// the configured default is not used here.
Result<CheckerPtr> ChooseChecker(const RequestContext& ctx, const std::string& name) {
  if (name.empty()) return std::make_shared<context::verify::LocalVerifyContext>("local");
  return Mw(ctx).contexts->GetVerify(name);
}

// The value a file's signature covers: the SM2 pre-hash with the default identity, or the
// SHA-1 or SHA-256 digest; with progress, the page hears of the start, the running count
// and the end, and may cancel at each.
Result<Bytes> FileValue(const RequestContext& ctx, const std::string& path, bool enableProgress,
                        const Certificate& cert, common::SignAlg alg) {
  // Only a regular file: a FIFO or a device would hold the call, and its table, for good.
  // The stream reads the very file that was checked.
  MW_TRY_ASSIGN(auto&& fd, kit::OpenInputFile(path));
  std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
  ::close(fd);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  std::unique_ptr<kit::WebsocketProgress> progress;
  if (enableProgress) {
    MW_TRY_ASSIGN(auto&& p, kit::StartProgressFile(ctx, in));
    progress = std::move(p);
  }
  middleware::ProgressReport report;
  if (progress) report = progress->Report();
  Result<Bytes> value = Fail("");
  if (alg == common::kSignSM3_SM2) {
    if (!cert.IsSM2()) return Fail(kNotSm2);
    value = cert.Sm2PreHashStream(in, {}, report);
  } else {
    value = middleware::DigestStream(
        alg == common::kSignSHA1_RSA ? common::kDigestSHA1 : common::kDigestSHA256, in, report);
  }
  MW_TRY(value);
  if (progress) {
    MW_TRY(progress->OnEnd());
  }
  return value;
}

// The certificate a batch element is checked against, with its algorithm.
struct CertAlg {
  std::string cert;
  common::SignAlg alg = 0;
};

Result<common::SignAlg> AlgOfCertText(const std::string& alg, const std::string& certB64) {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(certB64));
  return ChooseSignAlg(alg, cert);
}

}  // namespace

std::string Sign(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signResponse> {
    signRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (kit::Missing(req.data) && kit::Missing(req.hash)) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& signer, PrepareSigner(ctx, req.sn, req.password, req.alg));
    return Signed(signer, !req.data.empty()
                              ? SignData(signer, req.data, req.dataFormat, req.charset)
                              : SignB64Hash(signer, req.hash));
  });
}

std::string SignBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signBatchResponse> {
    signBatchRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.data.empty() && req.hash.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& signer, PrepareSigner(ctx, req.sn, req.password, req.alg));
    signBatchResponse r;
    const bool byData = !req.data.empty();
    for (const auto& item : byData ? req.data : req.hash) {
      MW_TRY_ASSIGN(auto&& sig, byData ? SignData(signer, item, req.dataFormat, req.charset)
                                       : SignB64Hash(signer, item));
      r.result.push_back(signer.Result(sig));
    }
    return r;
  });
}

std::string SignFile(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signResponse> {
    signFileRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& signer, PrepareSigner(ctx, req.sn, req.password, req.alg));
    MW_TRY_ASSIGN(auto&& value,
                  FileValue(ctx, req.file, req.enableProgress, *signer.cert, signer.alg));
    return Signed(signer, signer.cert->SignHash(value, signer.alg));
  });
}

std::string SignPreHash(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signPreHashResponse> {
    signPreHashRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& data, common::GetData(req.data, req.dataFormat, req.charset));
    MW_TRY_ASSIGN(auto&& alg, getSignAlg(req.alg));
    Result<Bytes> value = Fail("");
    if (alg == common::kSignSM3_SM2) {
      MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(req.cert));
      if (!cert.IsSM2()) return Fail(kNotSm2);
      std::string userId;
      if (!req.userId.empty()) {
        MW_TRY_ASSIGN(auto&& id, common::Base64Decode(req.userId));
        userId = std::move(id);
      }
      value = cert.Sm2PreHash(crypto::AsBytes(data), crypto::AsBytes(userId));
    } else {
      value = middleware::Digest(
          alg == common::kSignSHA1_RSA ? common::kDigestSHA1 : common::kDigestSHA256,
          crypto::AsBytes(data));
    }
    MW_TRY(value);
    signPreHashResponse r;
    r.hash = B64(*value);
    return r;
  });
}

std::string VerifySign(RequestContext& ctx) {
  verifySignRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  if ((kit::Missing(req.data) && kit::Missing(req.hash)) || kit::Missing(req.cert) ||
      kit::Missing(req.signature)) {
    return kit::ErrorReply(ctx, kit::ParamError());
  }
  auto checker = ChooseChecker(ctx, req.context);
  if (!checker) return kit::ErrorReply(ctx, checker.error());
  auto alg = AlgOfCertText(req.alg, req.cert);
  if (!alg) return kit::ErrorReply(ctx, alg.error());
  Status st;
  if (!req.data.empty()) {
    auto data = common::GetData(req.data, req.dataFormat, req.charset);
    if (!data) return kit::ErrorReply(ctx, data.error());
    st = (*checker)->VerifySign(crypto::AsBytes(*data), req.cert, req.signature, *alg);
  } else {
    auto hash = common::Base64Decode(req.hash);
    if (!hash) return kit::ErrorReply(ctx, hash.error());
    st = (*checker)->VerifySignHash(crypto::AsBytes(*hash), req.cert, req.signature, *alg);
  }
  if (!st) return kit::ErrorReply(ctx, st.error());
  return kit::OkReply();
}

std::string VerifySignBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<verifySignBatchResponse> {
    verifySignBatchRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if ((req.data.empty() && req.hash.empty()) || req.signature.empty()) {
      return Fail(kit::ParamError());
    }
    MW_TRY_ASSIGN(auto&& checker, ChooseChecker(ctx, req.context));
    std::optional<common::SignAlg> shared;
    if (!req.cert.empty()) {
      MW_TRY_ASSIGN(auto&& alg, AlgOfCertText(req.alg, req.cert));
      shared = alg;
    }
    const bool byData = !req.data.empty();
    const auto& items = byData ? req.data : req.hash;
    // Without one certificate for all, every element needs its own; the hash form is held
    // to that as well, where an element would otherwise have no certificate to be read.
    if (req.signature.size() != items.size()) return Fail(kit::ParamError());
    if (!shared && req.certs.size() < items.size()) return Fail(kit::ParamError());
    auto certOf = [&](size_t i) -> Result<CertAlg> {
      if (shared) return CertAlg{req.cert, *shared};
      MW_TRY_ASSIGN(auto&& alg, AlgOfCertText(req.alg, req.certs[i]));
      return CertAlg{req.certs[i], alg};
    };
    verifySignBatchResponse r;
    for (size_t i = 0; i < items.size(); ++i) {
      Status st;
      if (byData) {
        MW_TRY_ASSIGN(auto&& data, common::GetData(items[i], req.dataFormat, req.charset));
        MW_TRY_ASSIGN(auto&& c, certOf(i));
        st = checker->VerifySign(crypto::AsBytes(data), c.cert, req.signature[i], c.alg);
      } else {
        MW_TRY_ASSIGN(auto&& hash, common::Base64Decode(items[i]));
        MW_TRY_ASSIGN(auto&& c, certOf(i));
        st = checker->VerifySignHash(crypto::AsBytes(hash), c.cert, req.signature[i], c.alg);
      }
      r.result.push_back(kit::VerifyResultOf(st));
    }
    return r;
  });
}

std::string VerifySignFile(RequestContext& ctx) {
  verifySignFileRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  auto checker = ChooseChecker(ctx, req.context);
  if (!checker) return kit::ErrorReply(ctx, checker.error());
  auto cert = middleware::ParseCertificateB64(req.cert);
  if (!cert) return kit::ErrorReply(ctx, cert.error());
  auto alg = ChooseSignAlg(req.alg, *cert);
  if (!alg) return kit::ErrorReply(ctx, alg.error());
  auto value = FileValue(ctx, req.file, req.enableProgress, *cert, *alg);
  if (!value) return kit::ErrorReply(ctx, value.error());
  if (auto st = (*checker)->VerifySignHash(*value, req.cert, req.signature, *alg); !st) {
    return kit::ErrorReply(ctx, st.error());
  }
  return kit::OkReply();
}

}  // namespace mw::ws::handler::mwapi

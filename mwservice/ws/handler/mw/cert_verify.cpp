#include "mwservice/ws/handler/mw/cert_verify.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mw/mw_env.h"
#include "platform/clock.h"

namespace mw::handler::mwapi {

namespace {

constexpr std::string_view kTimeLayout = "yyyy-MM-dd HH:mm:ss";

// A non-empty name: that verification context; an empty one: the configured default. There
// is no local fallback: a page that asks for a certificate check must get a real one.
Result<std::shared_ptr<context::VerifyContext>> ChooseVerifyContext(const RequestContext& ctx,
                                                                    std::string_view name) {
  return Mw(ctx).contexts->GetVerify(name);
}

int VerifyTypeOf(int32_t asked) { return asked == 0 ? 1 : asked; }

std::string_view AsText(const middleware::Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

Result<int64_t> ParseLocalTime(std::string_view text) {
  const std::string quoted = "parsing time \"" + std::string(text) + "\"";
  // The layout's elements: numbers of a fixed width between literal separators.
  struct Element {
    std::string_view name;
    int digits;  // 0: a literal
  };
  static constexpr Element kElements[] = {{"yyyy", 4}, {"-", 0}, {"MM", 2}, {"-", 0},
                                          {"dd", 2},   {" ", 0}, {"HH", 2}, {":", 0},
                                          {"mm", 2},   {":", 0}, {"ss", 2}};
  int fields[6] = {};
  int* field = fields;
  std::string_view rest = text;
  for (const auto& e : kElements) {
    bool ok = true;
    if (e.digits == 0) {
      ok = rest.substr(0, e.name.size()) == e.name;
      if (ok) rest.remove_prefix(e.name.size());
    } else {
      int v = 0;
      for (int i = 0; ok && i < e.digits; ++i) {
        ok = i < static_cast<int>(rest.size()) && rest[i] >= '0' && rest[i] <= '9';
        if (ok) v = v * 10 + (rest[i] - '0');
      }
      if (ok) {
        rest.remove_prefix(e.digits);
        *field++ = v;
      }
    }
    if (!ok) {
      return Fail(quoted + " as \"" + std::string(kTimeLayout) + "\": cannot parse \"" +
                  std::string(rest) + "\" as \"" + std::string(e.name) + "\"");
    }
  }
  if (!rest.empty()) return Fail(quoted + ": extra text: \"" + std::string(rest) + "\"");
  const auto [year, month, day, hour, minute, second] = fields;
  const char* range = nullptr;
  if (month < 1 || month > 12) {
    range = "month";
  } else if (day < 1 || day > 31) {
    range = "day";
  } else if (hour > 23) {
    range = "hour";
  } else if (minute > 59) {
    range = "minute";
  } else if (second > 59) {
    range = "second";
  } else if (day > DaysIn(month, year)) {
    range = "day";
  }
  if (range) return Fail(quoted + ": " + range + " out of range");

  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // the zone's rule for that day decides
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) {
    return Fail(quoted + ": out of the local time zone's range");
  }
  return static_cast<int64_t>(t);
}

std::string VerifyCert(RequestContext& ctx) {
  verifyCertRequest req;
  if (auto st = DecodeParam(ctx, req); !st) return ErrorReply(ctx, st.error());
  auto vc = ChooseVerifyContext(ctx, req.context);
  if (!vc) return ErrorReply(ctx, vc.error());
  if (auto st = (*vc)->VerifyCert(req.cert, VerifyTypeOf(req.verifyType)); !st) {
    return ErrorReply(ctx, st.error());
  }
  return OkReply();
}

std::string VerifyCertAtTime(RequestContext& ctx) {
  verifyCertAtTimeRequest req;
  if (auto st = DecodeParam(ctx, req); !st) return ErrorReply(ctx, st.error());
  int64_t at = std::chrono::system_clock::to_time_t(platform::Now());
  if (!req.time.empty()) {
    auto t = ParseLocalTime(req.time);
    if (!t) return ErrorReply(ctx, t.error());
    at = *t;
  }
  auto vc = ChooseVerifyContext(ctx, req.context);
  if (!vc) return ErrorReply(ctx, vc.error());
  if (auto st = (*vc)->VerifyCertAtTime(req.cert, at); !st) return ErrorReply(ctx, st.error());
  return OkReply();
}

std::string VerifyCertSign(RequestContext& ctx) {
  verifyCertSignRequest req;
  if (auto st = DecodeParam(ctx, req); !st) return ErrorReply(ctx, st.error());
  auto data = common::GetData(req.data, req.dataFormat, req.charset);
  if (!data) return ErrorReply(ctx, data.error());
  auto vc = ChooseVerifyContext(ctx, req.context);
  if (!vc) return ErrorReply(ctx, vc.error());
  // The request names no algorithm: the certificate's key decides.
  auto cert = middleware::ParseCertificateB64(req.cert);
  if (!cert) return ErrorReply(ctx, cert.error());
  const int signAlg = cert->IsSM2() ? common::kSignSM3_SM2 : common::kSignSHA256_RSA;
  if (auto st = (*vc)->VerifyCertSign(crypto::AsBytes(*data), req.cert, req.signature, signAlg,
                                      VerifyTypeOf(req.verifyType));
      !st) {
    return ErrorReply(ctx, st.error());
  }
  return OkReply();
}

std::string CertEncrypt(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<certEncryptResponse> {
    certEncryptRequest req;
    MW_TRY(DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& data, common::GetData(req.data, req.dataFormat, req.charset));
    MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(req.cert));
    MW_TRY_ASSIGN(auto&& cipher,
                  cert.EncryptWithFormat(crypto::AsBytes(data),
                                         req.cipherFormat.empty() ? "asn1" : req.cipherFormat));
    certEncryptResponse r;
    r.encryptData = common::Base64Encode(AsText(cipher));
    return r;
  });
}

std::string CertDecrypt(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<certDecryptResponse> {
    certDecryptRequest req;
    MW_TRY(DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cert, getCryptCertBySn(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& cipher, common::Base64Decode(req.encryptData));
    if (!req.password.empty()) {
      auto app = cert->GetApp();
      if (!app) return Fail(middleware::MError(middleware::ErrDevice));
      MW_TRY(middleware::Login(*app, req.password));
    }
    MW_TRY_ASSIGN(auto&& plain, cert->Decrypt(crypto::AsBytes(cipher)));
    MW_TRY_ASSIGN(auto&& text, common::ToData(AsText(plain), req.dataFormat, req.charset));
    certDecryptResponse r;
    r.data = std::move(text);
    return r;
  });
}

}  // namespace mw::handler::mwapi

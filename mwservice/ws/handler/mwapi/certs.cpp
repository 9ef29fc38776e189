#include "mwservice/ws/handler/mwapi/certs.h"

#include <algorithm>
#include <cstdint>

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::CertPtr;

// Longer serial texts are refused unread; real serials have at most 20 bytes.
constexpr size_t kMaxSnText = 4096;

Result<int> kindOf(const std::string& certType) {
  if (certType.empty() || certType == "sign") return middleware::CertKindSign;
  if (certType == "crypt") return middleware::CertKindCrypt;
  if (certType == "all") return middleware::CertKindAll;
  return Fail(kit::ParamError());
}

std::string issuerCn(const CertPtr& c) { return c->GetIssuerItem(0).value_or(""); }
std::string deviceNameOf(const CertPtr& c) {
  auto d = c->GetDevice();
  return d ? d->Driver()->DeviceName : "";
}
const std::string& snOf(const CertPtr& c) { return c->Parsed().serialDecimal; }

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Appends the certificates that match, unless one of the same serial is listed already.
template <class Match>
void addCerts(std::vector<CertPtr>& out, const std::vector<CertPtr>& from, Match match) {
  for (const auto& c : from) {
    if (!match(c)) continue;
    bool listed =
        std::any_of(out.begin(), out.end(), [&](const CertPtr& o) { return snOf(o) == snOf(c); });
    if (!listed) out.push_back(c);
  }
}

// Drops every certificate whose serial is that of one that matches.
template <class Match>
void remove(std::vector<CertPtr>& certs, Match match) {
  std::vector<std::string> serials;
  for (const auto& c : certs) {
    if (match(c)) serials.push_back(snOf(c));
  }
  std::erase_if(certs, [&](const CertPtr& c) { return contains(serials, snOf(c)); });
}

// ---- Serial numbers of any length ----

// A non-negative integer in 32-bit limbs, least significant first.
struct BigUint {
  std::vector<uint32_t> limbs;

  void MulAdd(uint32_t mul, uint32_t add) {
    uint64_t carry = add;
    for (auto& l : limbs) {
      uint64_t v = static_cast<uint64_t>(l) * mul + carry;
      l = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) limbs.push_back(static_cast<uint32_t>(carry));
  }
  uint32_t DivMod(uint32_t div) {
    uint64_t rem = 0;
    for (size_t i = limbs.size(); i-- > 0;) {
      uint64_t v = (rem << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(v / div);
      rem = v % div;
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    return static_cast<uint32_t>(rem);
  }
  bool Zero() const { return limbs.empty(); }
};

int digitValue(char ch, int base) {
  int v = -1;
  if (ch >= '0' && ch <= '9') v = ch - '0';
  if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
  return v < base ? v : -1;
}

// Digits taken at once: the largest power of the base that fits in 32 bits.
int chunkDigits(int base) { return base == 10 ? 9 : 7; }

uint32_t power(int base, int n) {
  uint32_t p = 1;
  for (int i = 0; i < n; ++i) p *= static_cast<uint32_t>(base);
  return p;
}

}  // namespace

std::vector<CertPtr> filterCerts(std::vector<CertPtr> certs,
                                 const std::optional<CertFilter>& filter,
                                 const std::optional<CertFilter>& excludeFilter) {
  if (filter && (filter->issuer || filter->deviceName || filter->sn)) {
    std::vector<CertPtr> picked;
    if (filter->issuer) {
      addCerts(picked, certs,
               [&](const CertPtr& c) { return contains(*filter->issuer, issuerCn(c)); });
    }
    if (filter->deviceName) {
      addCerts(picked, certs,
               [&](const CertPtr& c) { return contains(*filter->deviceName, deviceNameOf(c)); });
    }
    if (filter->sn) {
      addCerts(picked, certs, [&](const CertPtr& c) { return contains(*filter->sn, snOf(c)); });
    }
    certs = std::move(picked);
  }
  if (excludeFilter) {
    if (excludeFilter->issuer) {
      remove(certs,
             [&](const CertPtr& c) { return contains(*excludeFilter->issuer, issuerCn(c)); });
    }
    if (excludeFilter->deviceName) {
      remove(certs, [&](const CertPtr& c) {
        return contains(*excludeFilter->deviceName, deviceNameOf(c));
      });
    }
    if (excludeFilter->sn) {
      remove(certs, [&](const CertPtr& c) { return contains(*excludeFilter->sn, snOf(c)); });
    }
  }
  return certs;
}

Result<std::string> ConvertBase(std::string_view text, int from, int to) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return Fail("解析SN错误");
  BigUint n;
  const int step = chunkDigits(from);
  for (size_t i = 0; i < text.size();) {
    size_t take = std::min(text.size() - i, static_cast<size_t>(step));
    uint32_t chunk = 0;
    for (size_t j = 0; j < take; ++j) {
      int d = digitValue(text[i + j], from);
      if (d < 0) return Fail("解析SN错误");
      chunk = chunk * static_cast<uint32_t>(from) + static_cast<uint32_t>(d);
    }
    n.MulAdd(power(from, static_cast<int>(take)), chunk);
    i += take;
  }
  if (n.Zero()) return std::string("0");
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const int outStep = chunkDigits(to);
  const uint32_t outDiv = power(to, outStep);
  std::string reversed;
  while (!n.Zero()) {
    uint32_t chunk = n.DivMod(outDiv);
    for (int j = 0; j < outStep && (chunk || !n.Zero()); ++j) {
      reversed.push_back(kDigits[chunk % static_cast<uint32_t>(to)]);
      chunk /= static_cast<uint32_t>(to);
    }
  }
  if (negative) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string GetCerts(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getCertsResponse> {
    getCertsRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& kind, kindOf(req.certType));
    getCertsResponse r;
    for (const auto& c : middleware::GetCerts(kind)) {
      r.certs.push_back(certToResponseItem(Mw(ctx).certIdPolicies, c, req.subjectOids, req.extOids,
                                           req.pubKeyFormat));
    }
    return r;
  });
}

std::string GetCertInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<certResponse> {
    getCertInfoRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    certResponse r;
    if (!req.sn.empty()) {
      middleware::SnCertSelector bySn(req.sn);
      auto cert = bySn.Select(middleware::GetCerts(middleware::CertKindAll));
      if (!cert) return Fail(WebError(ErrCertNotFound));
      r.cert = certToResponseItem(Mw(ctx).certIdPolicies, *cert, req.subjectOids, req.extOids,
                                  req.pubKeyFormat);
      return r;
    }
    if (kit::Missing(req.cert)) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& parsed, middleware::ParseCertificateB64(req.cert));
    r.cert = certificateToResponseItem(Mw(ctx).certIdPolicies, parsed, req.subjectOids, req.extOids,
                                       req.pubKeyFormat);
    return r;
  });
}

std::string SelectCert(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<certResponse> {
    selectCertRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& kind, kindOf(req.certType));
    auto certs = filterCerts(middleware::GetCerts(kind), req.filter, req.excludeFilter);
    if (certs.empty()) return Fail(WebError(ErrCertNotFound));
    CertPtr chosen = certs.front();
    if (certs.size() > 1) {
      auto hook = kit::KeyEnv(ctx).certSelector.Get();
      if (!hook) return Fail(middleware::MError(middleware::ErrNoUi));
      MW_TRY_ASSIGN(auto&& picked, hook->Select(certs));
      chosen = picked;
    }
    certResponse r;
    r.cert = certToResponseItem(Mw(ctx).certIdPolicies, chosen, {}, {}, "");
    return r;
  });
}

std::string ConvertSn(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<convertSnResponse> {
    convertSnRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    int from = req.from == 0 ? 10 : req.from;
    if (from != 10 && from != 16) return Fail("不支持的from进制");
    int to = req.to == 0 ? 16 : req.to;
    if (to != 10 && to != 16) return Fail("不支持的to进制");
    // The conversion takes time quadratic in the length, under the shared table lock.
    if (req.sn.size() > kMaxSnText) return Fail("解析SN错误");
    MW_TRY_ASSIGN(auto&& sn, ConvertBase(req.sn, from, to));
    convertSnResponse r;
    r.sn = std::move(sn);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi

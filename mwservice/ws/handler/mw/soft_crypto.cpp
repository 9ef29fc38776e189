#include "mwservice/ws/handler/mw/soft_crypto.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/ws/handler/mw/caches.h"
#include "mwservice/ws/handler/mw/conventions.h"
#include "mwservice/ws/handler/mw/digest.h"
#include "mwservice/ws/handler/mw/files.h"
#include "mwservice/ws/handler/mw/name_tables.h"
#include "mwservice/ws/handler/mw/output_files.h"
#include "mwservice/ws/handler/mw/progress.h"
#include "mwservice/ws/handler/mw/selection.h"
#include "mwservice/ws/handler/mw/session_keys.h"

namespace mw::handler::mwapi {

namespace {

using middleware::Bytes;

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Key bytes from Base64, wiped when they go.
class KeyBytes {
 public:
  Bytes bytes;
  KeyBytes() = default;
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  ~KeyBytes() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
};

Status DecodeKey(const common::Secret& text, KeyBytes& out) {
  auto r = common::Base64Decode(text.view());
  if (!r) return Fail(r.error());
  out.bytes.assign(r->begin(), r->end());
  common::WipeString(*r);
  return {};
}

Result<common::DigestAlg> DigestAlgOf(const std::string& name) {
  return getDigestAlg(name.empty() ? "SM3" : name);
}

// Only a regular file, and the stream reads the very file that was checked.
Status OpenInput(const std::string& path, std::ifstream& in) {
  auto fd = OpenInputFile(path);
  if (!fd) return Fail(fd.error());
  in.open("/proc/self/fd/" + std::to_string(*fd), std::ios::binary);
  ::close(*fd);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  return {};
}

// The reporter when asked (started on `in`), and the report that feeds it.
struct FileProgress {
  std::unique_ptr<WebsocketProgress> progress;
  middleware::ProgressReport report;

  Status Start(const RequestContext& ctx, bool enable, std::istream& in) {
    if (!enable) return {};
    auto p = StartProgressFile(ctx, in);
    if (!p) return Fail(p.error());
    progress = std::move(*p);
    report = progress->Report();
    return {};
  }
  Status End() { return progress ? progress->OnEnd() : Status{}; }
};

// Digest or HMAC of a file, 4096 bytes at a time.
template <class F>
Result<std::string> OfFile(const RequestContext& ctx, const std::string& path, bool enableProgress,
                           F&& run) {
  std::ifstream in;
  if (auto st = OpenInput(path, in); !st) return Fail(st.error());
  FileProgress fp;
  if (auto st = fp.Start(ctx, enableProgress, in); !st) return Fail(st.error());
  Result<Bytes> d = run(in, fp.report);
  if (!d) return Fail(d.error());
  if (auto st = fp.End(); !st) return Fail(st.error());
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
  if (auto st = OpenInput(input, in); !st) return Fail(st.error());
  auto out = openOutputFile(output);
  if (!out) return Fail(out.error());
  FileProgress fp;
  if (auto st = fp.Start(ctx, enableProgress, in); !st) return Fail(st.error());
  OutputBuf buf(*out);
  std::ostream writer(&buf);
  Status st = encrypt ? middleware::SymEncryptStream(alg, key, param, in, writer, fp.report)
                      : middleware::SymDecryptStream(alg, key, param, in, writer, fp.report);
  if (!buf.status()) return Fail(buf.status().error());
  if (!st) return Fail(st.error());
  if (auto e = fp.End(); !e) return Fail(e.error());
  if (auto f = out->Finish(); !f) return Fail(f.error());
  return out->path();
}

std::string EncryptSoft(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<encryptResponse> {
    encryptSoftRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.data) || Missing(req.key.view())) return Fail(ParamError());
    auto param = getCipherParam(req.iv, req.padding);
    if (!param) return Fail(param.error());
    auto data = common::GetData(req.data, req.dataFormat, req.charset);
    if (!data) return Fail(data.error());
    auto alg = getSymAlg(req.alg);
    if (!alg) return Fail(alg.error());
    KeyBytes key;
    if (auto st = DecodeKey(req.key, key); !st) return Fail(st.error());
    auto out = middleware::SymEncypt(*alg, key.bytes, *param, crypto::AsBytes(*data));
    if (!out) return Fail(out.error());
    encryptResponse r;
    r.encryptData = B64(*out);
    return r;
  });
}

std::string DecryptSoft(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptResponse> {
    decryptSoftRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.key.view()) || Missing(req.encryptData)) return Fail(ParamError());
    auto alg = getSymAlg(req.alg);
    if (!alg) return Fail(alg.error());
    KeyBytes key;
    if (auto st = DecodeKey(req.key, key); !st) return Fail(st.error());
    auto param = getCipherParam(req.iv, req.padding);
    if (!param) return Fail(param.error());
    auto cipher = common::Base64Decode(req.encryptData);
    if (!cipher) return Fail(cipher.error());
    auto plain = middleware::SymDecypt(*alg, key.bytes, *param, crypto::AsBytes(*cipher));
    if (!plain) return Fail(plain.error());
    auto text = common::ToData(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()),
        req.dataFormat, req.charset);
    if (!text) return Fail(text.error());
    decryptResponse r;
    r.data = std::move(*text);
    return r;
  });
}

namespace {

Result<std::string> SoftFile(RequestContext& ctx, bool encrypt) {
  softFileRequest req;
  if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
  const std::string& input = encrypt ? req.file : req.encryptFile;
  const std::string& output = encrypt ? req.encryptFile : req.file;
  if (Missing(req.key.view()) || Missing(input)) return Fail(ParamError());
  auto alg = getSymAlg(req.alg);
  if (!alg) return Fail(alg.error());
  KeyBytes key;
  if (auto st = DecodeKey(req.key, key); !st) return Fail(st.error());
  auto param = getCipherParam(req.iv, req.padding);
  if (!param) return Fail(param.error());
  return SoftCryptFile(ctx, encrypt, *alg, key.bytes, *param, input, output, req.enableProgress);
}

}  // namespace

std::string EncryptSoftFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<encryptFileResponse> {
    auto path = SoftFile(ctx, true);
    if (!path) return Fail(path.error());
    encryptFileResponse r;
    r.encryptFile = std::move(*path);
    return r;
  });
}

std::string DecryptSoftFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptFileResponse> {
    auto path = SoftFile(ctx, false);
    if (!path) return Fail(path.error());
    decryptFileResponse r;
    r.file = std::move(*path);
    return r;
  });
}

std::string DigestFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<digestResponse> {
    digestFileRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.file)) return Fail(ParamError());
    auto alg = DigestAlgOf(req.alg);
    if (!alg) return Fail(alg.error());
    auto d = OfFile(ctx, req.file, req.enableProgress,
                    [&](std::istream& in, const middleware::ProgressReport& report) {
                      return middleware::DigestStream(*alg, in, report);
                    });
    if (!d) return Fail(d.error());
    digestResponse r;
    r.digest = std::move(*d);
    return r;
  });
}

std::string DigestStep(RequestContext& ctx) {
  digestStepRequest req;
  if (auto st = DecodeParam(ctx, req); !st) return ErrorReply(ctx, st.error());
  if (Missing(req.step)) return ErrorReply(ctx, ParamError());
  auto& cache = ObjectCache::Instance();
  if (req.step == "init") {
    return Answer(ctx, [&]() -> Result<digestStepResponse> {
      auto alg = DigestAlgOf(req.alg);
      if (!alg) return Fail(alg.error());
      auto d = middleware::CreateDigester(*alg);
      if (!d) return Fail(d.error());
      auto id = cache.Add(std::make_shared<StepDigest>(std::move(*d)));
      if (!id) return Fail(id.error());
      digestStepResponse r;
      r.digestId = std::move(*id);
      return r;
    });
  }
  if (req.step == "update") {
    return Answer(ctx, [&]() -> Result<digestStepResponse> {
      if (Missing(req.data) || Missing(req.digestId)) return Fail(ParamError());
      auto bytes = common::GetData(req.data, req.dataFormat, req.charset);
      if (!bytes) return Fail(bytes.error());
      auto d = cache.Get<StepDigest>(req.digestId);
      if (!d) return Fail(d.error());
      std::lock_guard lk((*d)->mu);
      (*d)->digester.Update(crypto::AsBytes(*bytes));
      return digestStepResponse{};
    });
  }
  // Any other step ends: the digest of everything fed so far; the context goes on.
  return Answer(ctx, [&]() -> Result<digestResponse> {
    if (Missing(req.digestId)) return Fail(ParamError());
    auto d = cache.Get<StepDigest>(req.digestId);
    if (!d) return Fail(d.error());
    std::lock_guard lk((*d)->mu);
    digestResponse r;
    r.digest = B64((*d)->digester.GetDigest());
    return r;
  });
}

std::string HMac(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<hmacResponse> {
    hmacRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.key.view()) || Missing(req.data)) return Fail(ParamError());
    auto alg = DigestAlgOf(req.alg);
    if (!alg) return Fail(alg.error());
    KeyBytes key;
    if (auto st = DecodeKey(req.key, key); !st) return Fail(st.error());
    auto data = common::GetData(req.data, req.dataFormat, req.charset);
    if (!data) return Fail(data.error());
    auto mac = middleware::HMac(*alg, key.bytes, crypto::AsBytes(*data));
    if (!mac) return Fail(mac.error());
    hmacResponse r;
    r.hmac = B64(*mac);
    return r;
  });
}

std::string HMacFile(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<hmacResponse> {
    hmacFileRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.key.view()) || Missing(req.file)) return Fail(ParamError());
    auto alg = DigestAlgOf(req.alg);
    if (!alg) return Fail(alg.error());
    KeyBytes key;
    if (auto st = DecodeKey(req.key, key); !st) return Fail(st.error());
    auto mac = OfFile(ctx, req.file, req.enableProgress,
                      [&](std::istream& in, const middleware::ProgressReport& report) {
                        return middleware::HMacStream(*alg, key.bytes, in, report);
                      });
    if (!mac) return Fail(mac.error());
    hmacResponse r;
    r.hmac = std::move(*mac);
    return r;
  });
}

std::string EncodeData(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptResponse> {
    encodeDataRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.data)) return Fail(ParamError());
    auto bytes = common::GetData(req.data, req.fromDataFormat, req.fromCharset);
    if (!bytes) return Fail(bytes.error());
    auto text = common::ToData(*bytes, req.toDataFormat, req.toCharset);
    if (!text) return Fail(text.error());
    decryptResponse r;
    r.data = std::move(*text);
    return r;
  });
}

std::string GetRandom(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<randomResponse> {
    getRandomRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    // Nothing is reserved for a length beyond the bound.
    if (req.randomLength == 0 || req.randomLength > kMaxRandomLength) return Fail(ParamError());
    auto dev = getDeviceByDeviceId(req.deviceId);
    if (!dev) return Fail(dev.error());
    auto bytes = (*dev)->Driver()->GenRandom((*dev)->HDev(), static_cast<int>(req.randomLength));
    if (!bytes) return Fail(bytes.error());
    randomResponse r;
    r.random = B64(*bytes);
    return r;
  });
}

}  // namespace mw::handler::mwapi

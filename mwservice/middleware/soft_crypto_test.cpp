#include "mwservice/middleware/soft_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/stream_test_support.h"
#include "testing/support/temp_dirs.h"

namespace mw::middleware {
namespace {

using testing::Reports;
using testing::ShortReads;
using testing::Str;

Bytes Hex(std::string_view h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

const Error kUnsupported = MError(ErrUnsupportedAlg);
const Error kParam = MError(ErrParam);

TEST(SoftDigest, NumbersVectorsAndRefusals) {
  struct Case {
    int alg;
    std::string want;
  } cases[] = {
      {1, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {2, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {4, "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : cases) EXPECT_EQ(*Digest(c.alg, crypto::AsBytes("abc")), Hex(c.want));
  for (int bad : {0, 5, -1}) {
    EXPECT_EQ(Digest(bad, {}).error(), kUnsupported);
    EXPECT_EQ(HMac(bad, {}, {}).error(), kUnsupported);
    EXPECT_FALSE(CreateDigester(bad));
  }
  // RFC 4231 and the empty key.
  EXPECT_EQ(*HMac(3, crypto::AsBytes("Jefe"), crypto::AsBytes("what do ya want for nothing?")),
            Hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  EXPECT_EQ(*HMac(3, {}, {}),
            Hex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(SoftDigest, DigesterContinuesAfterReadingItsDigest) {
  auto d = CreateDigester(1);
  ASSERT_TRUE(d);
  d->Update(crypto::AsBytes("ab"));
  d->Update(crypto::AsBytes("c"));
  EXPECT_EQ(d->GetDigest(), *Digest(1, crypto::AsBytes("abc")));
  d->Update(crypto::AsBytes("def"));
  EXPECT_EQ(d->GetDigest(), *Digest(1, crypto::AsBytes("abcdef")));
}

TEST(SoftDigest, StreamsFillChunksReportEachAndStopOnErrors) {
  const Bytes data = Counting(2 * 4096 + 1);
  ShortReads buf(data, 100);
  std::istream in(&buf);
  Reports r;
  EXPECT_EQ(*DigestStream(3, in, r.Fn()), *Digest(3, data));
  EXPECT_EQ(r.totals, (std::vector<int64_t>{4096, 8192, 8193}));

  ShortReads buf2(data, 333);
  std::istream in2(&buf2);
  EXPECT_EQ(*HMacStream(2, crypto::AsBytes("k"), in2, nullptr),
            *HMac(2, crypto::AsBytes("k"), data));

  ShortReads broken(data, 100, 5000);
  std::istream in3(&broken);
  Reports r3;
  EXPECT_EQ(DigestStream(1, in3, r3.Fn()), Fail("读取数据失败"));
  EXPECT_TRUE(r3.totals.empty());  // the failure falls in the first read

  std::istringstream in4(std::string(5000, 'x'));
  auto cancel = [](int64_t) -> Status { return Fail("用户取消操作"); };
  EXPECT_EQ(HMacStream(1, {}, in4, cancel), Fail("用户取消操作"));

  std::istringstream empty;
  Reports r5;
  EXPECT_EQ(*DigestStream(4, empty, r5.Fn()), *Digest(4, {}));
  EXPECT_TRUE(r5.totals.empty());
}

// Input is read a mebibyte at a time but reported every 4096 bytes: below, on and past the
// border of a read, from short reads and from a file, the counts and the digest are those of
// 4096-byte reads; a read that fails in the second mebibyte leaves the reports of the first.
TEST(SoftDigest, MebibyteReadsKeepTheReportSteps) {
  const size_t m = kDigestReadSize;
  const std::string dir = mw::testing::support::MakeTempDir(::testing::TempDir(), "mw_digest_");
  ASSERT_FALSE(dir.empty());
  auto steps = [](size_t upTo) {  // 4096, 8192, ... up to upTo
    std::vector<int64_t> want;
    for (size_t t = kProgressStep; t <= upTo; t += kProgressStep) want.push_back(int64_t(t));
    return want;
  };
  for (size_t size : {m - 1, m, m + 1, 2 * m + 4097}) {
    const Bytes data = Counting(size);
    auto want = steps(size - 1);
    want.push_back(static_cast<int64_t>(size));

    ShortReads buf(data, 100003);
    std::istream in(&buf);
    Reports r;
    EXPECT_EQ(*DigestStream(1, in, r.Fn()), *Digest(1, data)) << size;
    EXPECT_EQ(r.totals, want) << size;

    // The file as the file methods open it: measured by seeking first.
    const std::string path = dir + "/f" + std::to_string(size);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    std::ifstream file(path, std::ios::binary);
    file.seekg(0, std::ios::end);
    file.seekg(0, std::ios::beg);
    Reports rf;
    EXPECT_EQ(*DigestStream(1, file, rf.Fn()), *Digest(1, data)) << size;
    EXPECT_EQ(rf.totals, want) << size;

    ShortReads quiet(data, 100003);
    std::istream in2(&quiet);
    EXPECT_EQ(*DigestStream(1, in2, nullptr), *Digest(1, data)) << size;
  }

  ShortReads broken(Counting(2 * m), 100003, m + 5000);
  std::istream in(&broken);
  Reports r;
  EXPECT_EQ(DigestStream(1, in, r.Fn()), Fail("读取数据失败"));
  EXPECT_EQ(r.totals, steps(m));
}

TEST(Padding, Pkcs5RulesAndBounds) {
  auto pkcs5 = *NewPadding(1);
  EXPECT_EQ(pkcs5->Pad(Bytes(16, 1), 16), [] {
    Bytes b(32, 16);
    std::fill_n(b.begin(), 16, 1);
    return b;
  }());
  EXPECT_EQ(pkcs5->Pad(Bytes(5, 1), 8), (Bytes{1, 1, 1, 1, 1, 3, 3, 3}));
  EXPECT_EQ(*pkcs5->UnPad(Bytes{9, 2, 2}, 8), (Bytes{9}));
  EXPECT_EQ(*pkcs5->UnPad(Bytes{3, 3, 3}, 8), Bytes{});
  EXPECT_EQ(*pkcs5->UnPad(Bytes(16, 16), 16), Bytes{});
  // Only n bytes of value n, 1 <= n <= block, are padding: what a wrong key gives is refused
  // (a zero count, bytes that differ, a count past the block or the data).
  for (const Bytes& bad : {Bytes{9, 9, 0}, Bytes{9, 7, 2}, Bytes{1, 200}, Bytes(9, 9), Bytes{}}) {
    EXPECT_FALSE(pkcs5->UnPad(bad, 8)) << bad.size();
  }
  EXPECT_EQ(*(*NewPadding(0))->UnPad(Bytes{1, 200}, 8), (Bytes{1, 200}));
  EXPECT_EQ(NewPadding(2).error(), kParam);
}

struct Alg {
  uint32_t id;
  size_t block;
  size_t key;
  bool cbc;
};
const Alg kAlgs[] = {
    {kAlgSm4Ecb, 16, 16, false}, {kAlgSm4Cbc, 16, 16, true}, {kAlgAesEcb, 16, 24, false},
    {kAlgAesCbc, 16, 32, true},  {kAlgDesEcb, 8, 8, false},  {kAlgDesCbc, 8, 8, true},
    {kAlgTdesEcb, 8, 24, false}, {kAlgTdesCbc, 8, 24, true},
};

CipherParam Param(const Alg& a, uint32_t padding) {
  return CipherParam{a.cbc ? Counting(a.block) : Bytes{}, padding, 0};
}

TEST(SoftCipher, EveryIdRoundTripsUnderTheBlockIvAndPaddingRules) {
  for (const Alg& a : kAlgs) {
    SCOPED_TRACE(a.id);
    const Bytes key = Counting(a.key);
    const Bytes whole = Counting(3 * a.block);
    const Bytes part = Counting(3 * a.block - 1);
    for (uint32_t padding : {0u, 1u}) {
      auto enc = SymEncypt(a.id, key, Param(a, padding), whole);
      ASSERT_TRUE(enc) << enc.error();
      EXPECT_EQ(enc->size(), whole.size() + (padding == 1 ? a.block : 0));
      EXPECT_EQ(*SymDecypt(a.id, key, Param(a, padding), *enc), whole);
    }
    // ECB takes whole blocks only; CBC pads any length, but never leaves a partial block.
    if (a.cbc) {
      auto enc = SymEncypt(a.id, key, Param(a, 1), part);
      EXPECT_EQ(enc->size(), whole.size());
      EXPECT_EQ(*SymDecypt(a.id, key, Param(a, 1), *enc), part);
      CipherParam badIv = Param(a, 1);
      badIv.Iv = Counting(a.block == 16 ? 8 : 16);
      EXPECT_EQ(SymEncypt(a.id, key, badIv, whole), Fail("iv和分组加密块大小不一致"));
      EXPECT_EQ(SymDecypt(a.id, key, badIv, whole), Fail("iv和分组加密块大小不一致"));
    } else {
      EXPECT_EQ(SymEncypt(a.id, key, Param(a, 1), part), Fail("数据必须为分组长度整数倍"));
    }
    EXPECT_EQ(SymEncypt(a.id, key, Param(a, 0), part), Fail("数据必须为分组长度整数倍"));
    EXPECT_EQ(SymDecypt(a.id, key, Param(a, 1), part), Fail("数据必须为分组长度整数倍"));
    EXPECT_EQ(SymEncypt(a.id, key, Param(a, 2), whole).error(), kParam);
    auto badKey = SymEncypt(a.id, Counting(a.key + 1), Param(a, 1), whole);
    ASSERT_FALSE(badKey);
    EXPECT_NE(badKey.error().What().find("invalid key size"), std::string::npos);
  }
  for (uint32_t id : {0x101u, 0x102u, 0x201u, 0x202u, 0x403u, 0x10000103u}) {
    EXPECT_EQ(SymEncypt(id, Bytes(16), {}, Bytes(16)).error(), kUnsupported) << id;
  }
}

TEST(SoftCipher, PaddingBlockIsTheEncryptionOfSixteenSixteens) {
  const Bytes key = Counting(16);
  auto enc = SymEncypt(kAlgSm4Ecb, key, {{}, 1, 0}, Bytes(16, 0xAB));
  ASSERT_EQ(enc->size(), 32u);
  auto pad = SymEncypt(kAlgSm4Ecb, key, {{}, 0, 0}, Bytes(16, 16));
  EXPECT_EQ(Bytes(enc->begin() + 16, enc->end()), *pad);
  // One block of CBC with PKCS#5 from 15 bytes.
  EXPECT_EQ(SymEncypt(kAlgSm4Cbc, key, {Bytes(16), 1, 0}, Bytes(15))->size(), 16u);
  EXPECT_EQ(SymEncypt(kAlgTdesCbc, Counting(24), {Bytes(16), 1, 0}, Bytes(8)),
            Fail("iv和分组加密块大小不一致"));
}

Status EncryptStream(const Alg& a, const Bytes& key, uint32_t padding, const Bytes& in, Bytes& out,
                     Reports& r, size_t step = 100) {
  ShortReads buf(in, step);
  std::istream is(&buf);
  std::ostringstream os;
  auto ok = SymEncryptStream(a.id, key, Param(a, padding), is, os, r.Fn());
  out = Str(os);
  return ok;
}

TEST(SoftCipher, StreamsRoundTripAtChunkBordersWithShortReads) {
  for (const Alg& a : kAlgs) {
    SCOPED_TRACE(a.id);
    const size_t chunk = a.cbc ? 4096 : 128 * a.block;
    const Bytes key = Counting(a.key);
    for (size_t len : {size_t{0}, size_t{1}, chunk, chunk + 1, 2 * chunk + 3}) {
      SCOPED_TRACE(len);
      const Bytes data = Counting(len);
      Bytes enc;
      Reports r;
      ASSERT_TRUE(EncryptStream(a, key, 1, data, enc, r));
      // Progress once per full chunk; the padded last piece is not reported.
      EXPECT_EQ(r.totals.size(), len / chunk);
      EXPECT_EQ(enc.size(), (len / a.block + 1) * a.block);
      if (a.cbc) {
        EXPECT_EQ(enc, *SymEncypt(a.id, key, Param(a, 1), data));
      }

      ShortReads buf(enc, 77);
      std::istream is(&buf);
      std::ostringstream os;
      Reports rd;
      ASSERT_TRUE(SymDecryptStream(a.id, key, Param(a, 1), is, os, rd.Fn()));
      EXPECT_EQ(Str(os), data);
    }
  }
}

TEST(SoftCipher, EcbStreamEdgesAndRefusals) {
  const Alg& sm4 = kAlgs[0];
  const Bytes key = Counting(16);
  Bytes out;
  Reports r;
  ASSERT_TRUE(EncryptStream(sm4, key, 1, {}, out, r));
  EXPECT_EQ(out.size(), 16u);
  EXPECT_TRUE(r.totals.empty());
  ASSERT_TRUE(EncryptStream(sm4, key, 0, {}, out, r));
  EXPECT_TRUE(out.empty());

  Reports r2;
  ASSERT_TRUE(EncryptStream(sm4, key, 1, Counting(2048), out, r2, 2048));
  EXPECT_EQ(out.size(), 2048u + 16);
  EXPECT_EQ(r2.totals, std::vector<int64_t>{2048});
  Reports r3;
  ASSERT_TRUE(EncryptStream(sm4, key, 1, Counting(2049), out, r3));
  EXPECT_EQ(out.size(), 2048u + 16);
  EXPECT_EQ(r3.totals, std::vector<int64_t>{2048});

  // Without padding a partial last block is refused, in ECB and CBC alike.
  EXPECT_EQ(EncryptStream(sm4, key, 0, Counting(2049), out, r3), Fail("数据必须为分组长度整数倍"));
  EXPECT_EQ(EncryptStream(kAlgs[1], key, 0, Counting(17), out, r3),
            Fail("数据必须为分组长度整数倍"));

  // A read error is an error, not the end of the input.
  ShortReads broken(Counting(5000), 100, 3000);
  std::istream is(&broken);
  std::ostringstream os;
  EXPECT_EQ(SymEncryptStream(kAlgSm4Ecb, key, {{}, 1, 0}, is, os, nullptr), Fail("读取数据失败"));

  // A cancelled report stops at once with its error.
  std::istringstream big(std::string(10000, 'x'));
  int calls = 0;
  auto cancel = [&](int64_t) -> Status {
    ++calls;
    return Fail("用户取消操作");
  };
  EXPECT_EQ(SymEncryptStream(kAlgSm4Cbc, key, {Bytes(16), 1, 0}, big, os, cancel),
            Fail("用户取消操作"));
  EXPECT_EQ(calls, 1);

  // Decrypting with the wrong key gives a padding count beyond the data or garbage, never a
  // read out of bounds.
  ASSERT_TRUE(EncryptStream(sm4, key, 1, Counting(40), out, r));
  std::istringstream enc(std::string(out.begin(), out.end()));
  std::ostringstream dec;
  auto wrong = SymDecryptStream(kAlgSm4Ecb, Bytes(16, 0x55), {{}, 1, 0}, enc, dec, nullptr);
  if (wrong) {
    EXPECT_NE(Str(dec), Counting(40));
  }
}

}  // namespace
}  // namespace mw::middleware

// The codec against an independent implementation: OpenSSL's encoder, its certificate and CMS
// parsers, and its command line.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "base/crypto/ossl.h"
#include "mwservice/common/der/der.h"
#include "mwservice/common/der/der_test_support.h"

namespace mw::common::der {
namespace {

using testing::H;
using testing::Hex;

using base::crypto::BioPtr;
using base::crypto::X509Ptr;
using KeyPtr = base::crypto::PKey;
using CmsPtr = base::crypto::Owner<CMS_ContentInfo, CMS_ContentInfo_free>;

// A self-signed certificate with a large serial whose top bit is set, a name mixing string
// types and a multi-valued RDN, validity from UTCTime into GeneralizedTime, and an extension.
struct TestCert {
  KeyPtr key;
  X509Ptr cert;
  Bytes der;
};

TestCert MakeCert() {
  TestCert t;
  t.key.reset(EVP_EC_gen("P-256"));
  t.cert.reset(X509_new());
  X509* x = t.cert.get();
  X509_set_version(x, 2);
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, "80112233445566778899AABBCCDDEEFF");
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_time_adj_ex(X509_getm_notAfter(x), 365 * 40, 0, nullptr);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, (const unsigned char*)"CN", -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char*)"测试机构", -1, -1, 0);
  const unsigned char bmp[] = {0x4E, 0x2D, 0x00, 0x41};
  X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_BMPSTRING, bmp, 4, -1, 0);
  X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, (const unsigned char*)"Unit", -1, -1, -1);
  X509_set_issuer_name(x, name);
  X509_EXTENSION* ext =
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_set_pubkey(x, t.key.get());
  X509_sign(x, t.key.get(), EVP_sha256());
  unsigned char* p = nullptr;
  int n = i2d_X509(x, &p);
  t.der.assign(p, p + n);
  OPENSSL_free(p);
  return t;
}

// Re-encodes DER as BER: every constructed element with an indefinite length, every OCTET STRING
// and BIT STRING longer than two bytes as a constructed string of two segments.
Bytes ToBer(ByteView der) {
  Bytes out;
  Reader r(der);
  while (!r.AtEnd()) {
    Element e = r.Next().value();
    if (e.tag.constructed) {
      AppendTag(out, e.tag);
      out.push_back(0x80);
      Bytes inner = ToBer(e.content);
      out.insert(out.end(), inner.begin(), inner.end());
      out.insert(out.end(), {0, 0});
    } else if ((e.tag == Tag::Univ(kOctetString) || e.tag == Tag::Univ(kBitString)) &&
               e.content.size() > 2) {
      const bool bits = e.tag.number == kBitString;
      ByteView data = bits ? e.content.subspan(1) : e.content;
      size_t half = data.size() / 2;
      AppendTag(out, Tag::Univ(e.tag.number, true));
      out.push_back(0x80);
      for (int part = 0; part < 2; ++part) {
        Bytes seg;
        if (bits) seg.push_back(part == 0 ? 0 : e.content[0]);
        ByteView piece = part == 0 ? data.first(half) : data.subspan(half);
        seg.insert(seg.end(), piece.begin(), piece.end());
        AppendTag(out, e.tag);
        // Long-form lengths longer than needed, which BER allows.
        out.insert(
            out.end(),
            {0x84, static_cast<uint8_t>(seg.size() >> 24), static_cast<uint8_t>(seg.size() >> 16),
             static_cast<uint8_t>(seg.size() >> 8), static_cast<uint8_t>(seg.size())});
        out.insert(out.end(), seg.begin(), seg.end());
      }
      out.insert(out.end(), {0, 0});
    } else {
      out.insert(out.end(), e.raw.begin(), e.raw.end());
    }
  }
  return out;
}

X509Ptr ParseCert(ByteView der) {
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x && p != der.data() + der.size()) x.reset();
  return x;
}

int64_t OpenSslSeconds(const ASN1_TIME* t) {
  std::tm tm{};
  ASN1_TIME_to_tm(t, &tm);
  return timegm(&tm);
}

TEST(DerOpenSsl, CertificateReadAndWrittenBackUnchanged) {
  TestCert t = MakeCert();
  auto der = ToDer(t.der);
  ASSERT_TRUE(der) << der.error();
  EXPECT_EQ(*der, t.der);

  Reader top(*der);
  auto cert = top.Sequence();
  ASSERT_TRUE(cert);
  Element tbs = cert->Next(kSequenceTag).value();
  Element alg = cert->Next(kSequenceTag).value();
  BitString sig = cert->ReadBitString().value();
  EXPECT_TRUE(cert->ExpectEnd());

  auto tr = cert->Into(tbs).value();
  auto version = tr.Explicit(0);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->ReadInt64().value(), 2);
  Integer serial = tr.ReadInteger().value();
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(t.cert.get()), nullptr);
  Bytes magnitude(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, magnitude.data());
  BN_free(bn);
  EXPECT_EQ(serial, Integer::FromUnsigned(magnitude));
  EXPECT_EQ(serial.Content().size(), 17u);
  tr.Next(kSequenceTag).value();
  Element issuer = tr.Next(kSequenceTag).value();
  auto validity = tr.Sequence().value();
  Time from = validity.ReadTime().value();
  Time until = validity.ReadTime().value();
  EXPECT_EQ(from.ToUnixSeconds(), OpenSslSeconds(X509_get0_notBefore(t.cert.get())));
  EXPECT_EQ(until.ToUnixSeconds(), OpenSslSeconds(X509_get0_notAfter(t.cert.get())));
  EXPECT_GE(until.year, 2050);

  // The issuer name: every RDN and its texts as OpenSSL reads them.
  auto names = tr.Into(issuer).value();
  std::vector<std::string> texts;
  while (!names.AtEnd()) {
    auto rdn = names.Set().value();
    while (!rdn.AtEnd()) {
      auto atv = rdn.Sequence().value();
      std::string oid = atv.ReadOid().value().ToText();
      texts.push_back(oid + "=" + atv.ReadText().value());
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"2.5.4.6=CN", "2.5.4.10=测试机构", "2.5.4.3=中A",
                                             "2.5.4.11=Unit"}));

  // Written back from its parts: OpenSSL parses it and its signature still verifies.
  Writer w;
  w.Sequence([&](Writer& s) {
    s.WriteRaw(tbs.raw);
    s.WriteRaw(alg.raw);
    s.WriteBitString(sig.bytes, sig.unused_bits);
  });
  Bytes again = std::move(w).Finish().value();
  EXPECT_EQ(again, t.der);
  X509Ptr parsed = ParseCert(again);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(X509_verify(parsed.get(), t.key.get()), 1);
}

TEST(DerOpenSsl, BerFormOfACertificateNormalisesToItsDer) {
  TestCert t = MakeCert();
  Bytes ber = ToBer(t.der);
  ASSERT_NE(ber, t.der);
  EXPECT_FALSE(ParseCert(ber) && ber == t.der);
  auto der = ToDer(ber);
  ASSERT_TRUE(der) << der.error();
  EXPECT_EQ(Hex(*der), Hex(t.der));
  X509Ptr parsed = ParseCert(*der);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(X509_verify(parsed.get(), t.key.get()), 1);
}

// OpenSSL's streaming CMS output is BER with indefinite lengths and the content cut into a
// constructed OCTET STRING; its DER form parses and verifies in OpenSSL, and the content reads.
TEST(DerOpenSsl, StreamedCmsSignatureNormalises) {
  TestCert t = MakeCert();
  std::string content(20000, 'x');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const int flags = CMS_BINARY | CMS_STREAM;
  BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  CmsPtr cms(CMS_sign(t.cert.get(), t.key.get(), nullptr, in.get(), flags));
  ASSERT_TRUE(cms);
  BioPtr out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(i2d_CMS_bio_stream(out.get(), cms.get(), in.get(), flags), 1);
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  Bytes ber(data, data + n);
  ASSERT_GT(ber.size(), 2u);
  ASSERT_EQ(ber[1], 0x80);  // really indefinite

  auto der = ToDer(ber);
  ASSERT_TRUE(der) << der.error();
  EXPECT_LT(der->size(), ber.size());

  BioPtr derbio(BIO_new_mem_buf(der->data(), static_cast<int>(der->size())));
  CmsPtr back(d2i_CMS_bio(derbio.get(), nullptr));
  ASSERT_TRUE(back);
  BioPtr verified(BIO_new(BIO_s_mem()));
  EXPECT_EQ(CMS_verify(back.get(), nullptr, nullptr, nullptr, verified.get(),
                       CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY),
            1);
  char* vdata = nullptr;
  long vn = BIO_get_mem_data(verified.get(), &vdata);
  EXPECT_EQ(std::string(vdata, static_cast<size_t>(vn)), content);

  // ContentInfo { signedData, [0] { SignedData { version, digests, encap { data, [0] content }}}}
  Reader top(*der);
  auto ci = top.Sequence().value();
  EXPECT_EQ(ci.ReadOid().value().ToText(), "1.2.840.113549.1.7.2");
  auto sd = ci.Explicit(0).value().Sequence().value();
  sd.ReadInt64().value();
  sd.Set().value();
  auto encap = sd.Sequence().value();
  EXPECT_EQ(encap.ReadOid().value().ToText(), "1.2.840.113549.1.7.1");
  Bytes got = encap.Explicit(0).value().ReadOctetString().value();
  EXPECT_EQ(std::string(got.begin(), got.end()), content);
}

// Runs the openssl command line; its exit status and what it printed.
std::pair<int, std::string> RunCommand(const std::string& cmd) {
  std::string text;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/mw_der_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }
  Bytes Read() const {
    std::ifstream f(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  void Write(ByteView b) const {
    std::ofstream f(path_, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

 private:
  std::string path_;
};

Bytes Written(const std::function<void(Writer&)>& body) {
  Writer w;
  body(w);
  return std::move(w).Finish().value();
}

TEST(DerOpenSsl, WriterMatchesOpenSslEncoder) {
  // A magnitude with its top bit set, wider than 64 bits.
  static const std::string kWide = "FF" + std::string(30, '0') + "01";
  struct {
    std::string genstr;
    std::function<void(Writer&)> body;
  } cases[] = {
      {"INTEGER:-129", [](Writer& w) { w.WriteInteger(-129); }},
      {"INTEGER:0x80", [](Writer& w) { w.WriteInteger(128); }},
      {"INTEGER:0", [](Writer& w) { w.WriteInteger(0); }},
      {"INTEGER:-9223372036854775808", [](Writer& w) { w.WriteInteger(INT64_MIN); }},
      {"INTEGER:0x" + kWide, [](Writer& w) { w.WriteInteger(Integer::FromUnsigned(H(kWide))); }},
      {"INTEGER:-0x" + kWide,
       [](Writer& w) {
         // -kWide in two's complement: invert 00 kWide and add one.
         Bytes neg = H("FF 00" + kWide);
         for (auto& b : neg) b = static_cast<uint8_t>(~b);
         for (size_t i = neg.size(); i-- > 0;)
           if (++neg[i] != 0) break;
         w.WriteInteger(Integer::FromContent(ByteView(neg).subspan(1)).value());
       }},
      {"BOOLEAN:TRUE", [](Writer& w) { w.WriteBoolean(true); }},
      {"NULL", [](Writer& w) { w.WriteNull(); }},
      {"OID:2.999.3", [](Writer& w) { w.WriteOid(Oid::Literal("2.999.3")); }},
      {"OID:1.2.156.10197.1.401.1",
       [](Writer& w) { w.WriteOid(Oid::Literal("1.2.156.10197.1.401.1")); }},
      {"FORMAT:HEX,BITSTRING:0A3B5F291CD0",
       [](Writer& w) { w.WriteBitString(H("0A 3B 5F 29 1C D0")); }},
      {"FORMAT:HEX,OCTETSTRING:010203", [](Writer& w) { w.WriteOctetString(H("01 02 03")); }},
      {"FORMAT:UTF8,UTF8:中文", [](Writer& w) { w.WriteText(kUtf8String, "中文"); }},
      {"FORMAT:UTF8,BMPSTRING:中A", [](Writer& w) { w.WriteText(kBmpString, "中A"); }},
      {"PRINTABLESTRING:Test CA 1", [](Writer& w) { w.WriteText("Test CA 1"); }},
      {"IA5STRING:a@b", [](Writer& w) { w.WriteText(kIa5String, "a@b"); }},
      {"UTCTIME:261215034923Z",
       [](Writer& w) {
         w.WriteTime(Time{2026, 12, 15, 3, 49, 23});
       }},
      {"GENTIME:20500101000000Z",
       [](Writer& w) {
         w.WriteTime(Time{2050, 1, 1});
       }},
      {"IMPLICIT:1,IA5STRING:ab",
       [](Writer& w) { w.WriteText(kIa5String, "ab", Tag::Context(1, false)); }},
      {"EXPLICIT:0,NULL", [](Writer& w) { w.Explicit(0, [](Writer& e) { e.WriteNull(); }); }},
      {"FORMAT:HEX,OCTETSTRING:" + std::string(600, 'A'),
       [](Writer& w) { w.WriteOctetString(Bytes(300, 0xAA)); }},
  };
  for (const auto& c : cases) {
    TempFile f;
    auto [rc, text] =
        RunCommand("openssl asn1parse -genstr '" + c.genstr + "' -noout -out " + f.Path());
    ASSERT_EQ(rc, 0) << c.genstr << ": " << text;
    EXPECT_EQ(Hex(Written(c.body)), Hex(f.Read())) << c.genstr;
  }
}

TEST(DerOpenSsl, SetOfSortedAsOpenSslSortsIt) {
  TempFile conf;
  const std::string text =
      "asn1=SEQUENCE:seq\n[seq]\na=INTEGER:1\nb=SET:set\nc=EXPLICIT:2,SEQUENCE:inner\n"
      "[set]\nx=INTEGER:2\ny=OCTETSTRING:zz\nz=INTEGER:128\nw=INTEGER:1\nv=UTF8:b\nu=BOOLEAN:TRUE\n"
      "[inner]\nm=OID:1.2.840.113549.1.9.3\n";
  conf.Write(Bytes(text.begin(), text.end()));
  TempFile out;
  auto [rc, msg] =
      RunCommand("openssl asn1parse -genconf " + conf.Path() + " -noout -out " + out.Path());
  ASSERT_EQ(rc, 0) << msg;
  Bytes ours = Written([](Writer& w) {
    w.Sequence([](Writer& s) {
      s.WriteInteger(1);
      s.SetOf([](Writer& set) {
        set.WriteInteger(2);
        set.WriteOctetString(Bytes{'z', 'z'});
        set.WriteInteger(128);
        set.WriteInteger(1);
        set.WriteText(kUtf8String, "b");
        set.WriteBoolean(true);
      });
      s.Explicit(2, [](Writer& e) {
        e.Sequence([](Writer& in) { in.WriteOid(Oid::Literal("1.2.840.113549.1.9.3")); });
      });
    });
  });
  EXPECT_EQ(Hex(ours), Hex(out.Read()));

  // And asn1parse reads what the writer wrote, with the sorted order.
  auto [prc, parsed] = RunCommand("openssl asn1parse -inform DER -in " + out.Path());
  out.Write(ours);
  auto [orc, again] = RunCommand("openssl asn1parse -inform DER -in " + out.Path());
  EXPECT_EQ(orc, 0) << again;
  EXPECT_EQ(again, parsed);
  EXPECT_LT(again.find("BOOLEAN"), again.find(":02"));
}

}  // namespace
}  // namespace mw::common::der

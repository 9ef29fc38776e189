// The p11 key-pair and import methods over a real websocket connection, on soft keys with
// DEZU_ECC_APP. What the key holds afterwards is read through its SKF driver directly; the
// enveloped key pairs and certificates are made here with OpenSSL.
#include "mwservice/ws/handler/p11/key_pairs.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/skf/sm2_fixture.h"
#include "mwservice/ws/handler/p11/p11_reply_test_support.h"
#include "softskf/certgen/certgen.h"

namespace mw::ws::handler::p11::testing::key_pairs_test {
namespace {

using middleware::testing::kUserPin;
using Bytes = std::vector<uint8_t>;

constexpr char kOk[] = R"({"ret":0})";

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
Bytes UnB64(const std::string& text) {
  auto s = common::Base64Decode(text);
  EXPECT_TRUE(s) << text;
  return s ? Bytes(s->begin(), s->end()) : Bytes();
}
void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A big-endian number right-aligned in a field of that width.
void PutField(Bytes& out, const Bytes& value, size_t width) {
  ASSERT_LE(value.size(), width);
  out.insert(out.end(), width - value.size(), 0);
  out.insert(out.end(), value.begin(), value.end());
}

// 0x04, X, Y of a 132-byte SKF public-key record.
Bytes PointOf(const Bytes& blob) {
  EXPECT_EQ(blob.size(), 132u);
  if (blob.size() != 132) return {};
  Bytes point{0x04};
  point.insert(point.end(), blob.begin() + 36, blob.begin() + 68);
  point.insert(point.end(), blob.begin() + 100, blob.begin() + 132);
  return point;
}
// The SKF public-key record of an uncompressed point.
Bytes BlobOf(const Bytes& point) {
  Bytes blob;
  PutU32(blob, 256);
  PutField(blob, Bytes(point.begin() + 1, point.begin() + 33), 64);
  PutField(blob, Bytes(point.begin() + 33, point.end()), 64);
  return blob;
}

// OpenSSL's SM2 encryption to a point, as an SKF cipher record (X, Y, hash, length, cipher).
Bytes EncryptTo(const Bytes& point, const Bytes& plain) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* pub = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(make), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(make, &pub, EVP_PKEY_PUBLIC_KEY, params), 1);
  EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_encrypt_init(enc), 1);
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_encrypt(enc, nullptr, &len, plain.data(), plain.size()), 1);
  Bytes der(len);
  EXPECT_EQ(EVP_PKEY_encrypt(enc, der.data(), &len, plain.data(), plain.size()), 1);
  der.resize(len);
  EVP_PKEY_CTX_free(enc);
  EVP_PKEY_free(pub);
  EVP_PKEY_CTX_free(make);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);

  // SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }
  const unsigned char* p = der.data();
  STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_TRUE(seq != nullptr && sk_ASN1_TYPE_num(seq) == 4);
  Bytes parts[4];
  for (int i = 0; seq != nullptr && i < 4; ++i) {
    const ASN1_STRING* s = sk_ASN1_TYPE_value(seq, i)->value.asn1_string;
    parts[i].assign(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  Bytes out;
  PutField(out, parts[0], 64);
  PutField(out, parts[1], 64);
  out.insert(out.end(), parts[2].begin(), parts[2].end());
  PutU32(out, static_cast<uint32_t>(parts[3].size()));
  out.insert(out.end(), parts[3].begin(), parts[3].end());
  return out;
}

Bytes Sm4EcbEncrypt(const Bytes& key, const Bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(plain.size() + 16);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &tail), 1);
  out.resize(static_cast<size_t>(n + tail));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes RandomBytes(size_t n) {
  Bytes b(n);
  EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
  return b;
}

// The enveloped key pair of a key that the authority made, sealed to the sign key's point:
// the scalar under SM4-ECB with a fresh key, that key SM2-encrypted to the sign key.
Bytes EnvelopeFor(const middleware::skf::testing::Sm2Key& pair, const Bytes& signPoint) {
  const Bytes symKey = RandomBytes(16);
  Bytes env;
  PutU32(env, 1);
  PutU32(env, 0x401);  // SM4-ECB
  PutU32(env, 256);
  PutField(env, Sm4EcbEncrypt(symKey, pair.Private()), 64);
  const Bytes pub = BlobOf(pair.Public());
  env.insert(env.end(), pub.begin(), pub.end());
  const Bytes wrapped = EncryptTo(signPoint, symKey);
  env.insert(env.end(), wrapped.begin(), wrapped.end());
  return env;
}

// A sign or encryption certificate (by its key usage) for the point, issued by a CA of the
// test's own.
Bytes CertFor(const Bytes& point, const std::string& cn, bool sign) {
  static const auto ca =
      softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Import Test CA"}});
  EXPECT_TRUE(ca);
  auto pem = softskf::certgen::Sm2PublicPemFromPoint(point);
  EXPECT_TRUE(pem);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", cn}};
  spec.publicPem = *pem;
  spec.keyUsage = sign ? softskf::certgen::kDigitalSignature | softskf::certgen::kContentCommitment
                       : softskf::certgen::kKeyEncipherment | softskf::certgen::kDataEncipherment;
  auto cert = softskf::certgen::Issue(*ca, spec);
  EXPECT_TRUE(cert);
  return cert ? cert->der : Bytes();
}

int64_t RetOf(const std::string& reply) {
  auto v = json::Value::parse(reply, nullptr, false);
  return v.is_object() ? v.value("ret", int64_t{-2}) : -2;
}

std::string Member(const std::string& reply, const char* key) {
  auto v = json::Value::parse(reply, nullptr, false);
  EXPECT_TRUE(v.is_object() && v.value("ret", -2) == 0) << reply;
  return v.is_object() ? v.value(key, std::string()) : std::string();
}

class P11KeyPairs : public P11PageTest {
 protected:
  // What the key's driver says, on its own handles to DEZU_ECC_APP and the container.
  struct OnKey {
    middleware::skf::SKFDriver* driver = nullptr;
    middleware::skf::HContainer container = 0;
  };
  template <class F>
  void WithContainer(const std::string& dev, const std::string& name, F&& f) {
    auto device = Find(dev);
    ASSERT_TRUE(device);
    auto* driver = device->Driver().get();
    auto app = driver->OpenApplication(device->HDev(), kP11App);
    ASSERT_TRUE(app);
    auto c = driver->OpenContainer(*app, name);
    ASSERT_TRUE(c) << name;
    f(OnKey{driver, *c});
    driver->CloseContainer(*c);
    driver->CloseApplication(*app);
  }
  // The container's sign or encryption public key or certificate, as the driver exports it.
  Bytes Exported(const std::string& dev, const std::string& name, bool sign, bool certificate) {
    Bytes out;
    WithContainer(dev, name, [&](OnKey k) {
      auto got = certificate ? k.driver->ExportCertificate(k.container, sign)
                             : k.driver->ExportPublicKey(k.container, sign);
      ASSERT_TRUE(got) << got.error().message;
      out = *got;
    });
    return out;
  }
  Bytes PublicKey(const std::string& dev, const std::string& name, bool sign) {
    return Exported(dev, name, sign, false);
  }
  Bytes Certificate(const std::string& dev, const std::string& name, bool sign) {
    return Exported(dev, name, sign, true);
  }
  std::vector<std::string> Containers(const std::string& dev) {
    auto device = Find(dev);
    auto* driver = device->Driver().get();
    auto app = driver->OpenApplication(device->HDev(), kP11App);
    EXPECT_TRUE(app);
    if (!app) return {};
    auto names = driver->EnumContainer(*app);
    driver->CloseApplication(*app);
    return names ? *names : std::vector<std::string>{};
  }
  std::string LoginK1() {
    return Call("KLDeviceLogin", std::string(R"({"deviceSN":"SN-k1","pin":")") + kUserPin + "\"}");
  }
};

// On a key without certificates the pair goes into DEZU_ECC, made for it; the PIN dialog
// comes first, once. The blob is the sign key the key's driver exports, coordinates in
// 64-byte fields; each generation replaces the sign key.
TEST_F(P11KeyPairs, GenKeyPairMakesDezuEccAndAnswersTheKeysOwnPublicKey) {
  MakeP11Key("a", "KeyA", "k1", {});
  Load();
  dialog_->Answer("LoginDevice", kUserPin);
  const std::string first = Member(Call("GenKeyPair", R"({"certCN":"ignored"})"), "pubkeyb64");
  EXPECT_EQ(first.size(), 176u);
  const Bytes blob = UnB64(first);
  ASSERT_EQ(blob.size(), 132u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Bytes(blob.begin() + 4, blob.begin() + 36), Bytes(32, 0));
  EXPECT_EQ(Bytes(blob.begin() + 68, blob.begin() + 100), Bytes(32, 0));
  EXPECT_EQ(Containers("k1"), std::vector<std::string>{"DEZU_ECC"});
  EXPECT_EQ(blob, PublicKey("k1", "DEZU_ECC", true));

  const std::string second =
      Member(Call("KLDeviceGenKeyPair", R"({"deviceSN":"SN-k1","rsaFlag":0})"), "pubKeyB64");
  EXPECT_NE(second, first);
  EXPECT_EQ(UnB64(second), PublicKey("k1", "DEZU_ECC", true));
  EXPECT_EQ(dialog_->Calls().size(), 1u);
  EXPECT_EQ(dialog_->Pending(), 0u);
}

// The RSA refusal comes after the login and the container, which stay done.
TEST_F(P11KeyPairs, RsaIsRefusedAfterTheLoginAndTheContainer) {
  MakeP11Key("a", "KeyA", "k1", {});
  MakeP11Key("b", "KeyB", "k2", {});
  Load();
  // Two keys without certificates: the device chooser picks k1.
  const auto devices = middleware::GetDevices();
  const int k1 = devices[0]->SkfDevName() == "k1" ? 0 : 1;
  dialog_->Answer("SelectDevice", k1);
  dialog_->Answer("LoginDevice", kUserPin);
  EXPECT_EQ(Call("GenKeyPair", R"({"rsaflag":1})"), PlainErrorReply("不支持RSA算法"));
  dialog_->Answer("LoginDevice", kUserPin);
  EXPECT_EQ(Call("KLDeviceGenKeyPair", R"({"deviceSN":"SN-k2","rsaFlag":1})"),
            PlainErrorReply("不支持RSA算法"));
  EXPECT_EQ(dialog_->Calls().size(), 3u);
  EXPECT_EQ(dialog_->Pending(), 0u);
  for (const char* dev : {"k1", "k2"}) {
    EXPECT_EQ(Containers(dev), std::vector<std::string>{"DEZU_ECC"}) << dev;
    EXPECT_TRUE((*Find(dev)->GetApp(kP11App))->IsLogined()) << dev;
  }
}

// With a certificate the pair goes into its container, whatever its name.
TEST_F(P11KeyPairs, GenKeyPairUsesTheCurrentCertificatesContainer) {
  MakeP11Key("a", "KeyA", "k1", {{"C7", "p11 holder"}});
  Load();
  const Bytes before = PublicKey("k1", "C7", true);
  dialog_->Answer("LoginDevice", kUserPin);
  const Bytes blob = UnB64(Member(Call("GenKeyPair", "{}"), "pubkeyb64"));
  EXPECT_NE(blob, before);
  EXPECT_EQ(blob, PublicKey("k1", "C7", true));
  EXPECT_EQ(Containers("k1"), std::vector<std::string>{"C7"});
}

// An authority's key pair sealed to the sign key: both methods import the first "|" part;
// the key then decrypts what OpenSSL encrypts to the pair's public key. No login is tried
// first: the key's own refusal is the answer.
TEST_F(P11KeyPairs, ImportECCKeyPairOpensAnEnvelopeMadeByOpenSsl) {
  MakeP11Key("a", "KeyA", "k1", {{"DEZU_ECC", "p11 ecc"}});
  Load();
  const Bytes signPoint = PointOf(PublicKey("k1", "DEZU_ECC", true));
  middleware::skf::testing::Sm2Key first;
  const std::string keys = B64(EnvelopeFor(first, signPoint)) + "|not read";
  EXPECT_EQ(Call("ImportECCKeyPair", R"({"b64keys":")" + keys + "\"}"),
            PlainErrorReply("设备还没有登录"));
  EXPECT_TRUE(dialog_->Calls().empty());

  ASSERT_EQ(LoginK1(), kOk);
  EXPECT_EQ(Call("ImportECCKeyPair", R"({"b64keys":")" + keys + "\"}"), kOk);
  EXPECT_EQ(PublicKey("k1", "DEZU_ECC", false), BlobOf(first.Public()));
  const Bytes secret = RandomBytes(32);
  WithContainer("k1", "DEZU_ECC", [&](OnKey k) {
    auto plain = k.driver->PrvKeyDecrypt(k.container, 1, EncryptTo(first.Public(), secret), 64);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*plain, secret);
  });
  EXPECT_EQ(PublicKey("k1", "DEZU_ECC", true), BlobOf(signPoint));

  middleware::skf::testing::Sm2Key second;
  EXPECT_EQ(Call("KLDeviceImportECCKeyPair", R"({"deviceSN":"SN-k1","keysB64":")" +
                                                 B64(EnvelopeFor(second, signPoint)) + "\"}"),
            kOk);
  EXPECT_EQ(PublicKey("k1", "DEZU_ECC", false), BlobOf(second.Public()));
}

// Certificates go into the container as the flag says, are read back as given, and the kept
// certificates are chosen anew after each import; a login the key asks for runs the dialog.
TEST_F(P11KeyPairs, ImportedCertificatesAreReadBackAndTheKeptOnesReset) {
  MakeP11Key("a", "KeyA", "k1", {{"DEZU_ECC", "p11 ecc"}});
  Load();
  const Bytes signPoint = PointOf(PublicKey("k1", "DEZU_ECC", true));
  const Bytes encCert = CertFor(signPoint, "imported enc", false);
  const Bytes signCert = CertFor(signPoint, "imported sign", true);
  ASSERT_EQ(RetOf(Call("GetSignCert", R"({"index":0})")), 0);
  ASSERT_TRUE(KeptSelectionsForTesting().sign);

  dialog_->Answer("LoginDevice", kUserPin);
  EXPECT_EQ(Call("ImportCert", R"({"b64cert":")" + B64(encCert) + R"(","signflag":2})"), kOk);
  EXPECT_EQ(dialog_->Calls().size(), 1u);
  EXPECT_EQ(Certificate("k1", "DEZU_ECC", false), encCert);

  EXPECT_FALSE(KeptSelectionsForTesting().sign);
  EXPECT_FALSE(KeptSelectionsForTesting().current);

  ASSERT_EQ(RetOf(Call("GetSignCert", R"({"index":0})")), 0);
  EXPECT_EQ(Call("KLDeviceImportCert",
                 R"({"deviceSN":"SN-k1","certB64":")" + B64(signCert) + R"(","signFlag":1})"),
            kOk);
  EXPECT_EQ(Certificate("k1", "DEZU_ECC", true), signCert);
  EXPECT_EQ(Certificate("k1", "DEZU_ECC", false), encCert);
  EXPECT_FALSE(KeptSelectionsForTesting().sign);
  EXPECT_EQ(Member(Call("GetCertList"), "certlist"), B64(signCert));
  EXPECT_EQ(Member(Call("GetCertList"), "certcnlist"), "imported sign");
}

TEST_F(P11KeyPairs, ErrorReplies) {
  MakeP11Key("a", "KeyA", "k1", {});                         // no container, no certificate
  MakeP11Key("b", "KeyB", "k2", {{"DEZU_ECC", "p11 ecc"}});  // logged in below
  KeyWith("c", "k3", {});                                    // no DEZU_ECC_APP
  Load();
  ASSERT_TRUE(middleware::Login(*(*Find("k2")->GetApp(kP11App)), kUserPin));
  struct Case {
    const char* method;
    std::string param;
    std::string reply;
  };
  const Case cases[] = {
      {"GenKeyPair", "not json", kParamErrorReply},
      {"KLDeviceGenKeyPair", R"({"certCN":"x"})", kParamErrorReply},
      {"ImportECCKeyPair", R"({"b64keys":""})", kParamErrorReply},
      {"KLDeviceImportECCKeyPair", R"({"deviceSN":"SN-k2"})", kParamErrorReply},
      {"KLDeviceImportECCKeyPair", R"({"keysB64":"AAAA"})", kParamErrorReply},
      {"ImportCert", R"({"signflag":1})", kParamErrorReply},
      {"KLDeviceImportCert", R"({"deviceSN":"","certB64":"AAAA"})", kParamErrorReply},
      {"KLDeviceGenKeyPair", R"({"deviceSN":"SN-none"})", PlainErrorReply("没有找到设备")},
      {"KLDeviceImportCert", R"({"deviceSN":"SN-k3","certB64":"AAAA"})",
       PlainErrorReply("找不到指定的应用")},
      // No container is made for an import.
      {"KLDeviceImportECCKeyPair", R"({"deviceSN":"SN-k1","keysB64":"AAAA"})",
       PlainErrorReply("找不到指定的容器")},
      {"KLDeviceImportCert", R"({"deviceSN":"SN-k1","certB64":"AAAA"})",
       PlainErrorReply("找不到指定的容器")},
      {"KLDeviceImportECCKeyPair", R"({"deviceSN":"SN-k2","keysB64":"|AAAA"})",
       PlainErrorReply("数据长度错误")},
      {"KLDeviceImportECCKeyPair", R"({"deviceSN":"SN-k2","keysB64":"AAAA"})",
       PlainErrorReply("数据长度错误")},
      {"KLDeviceImportECCKeyPair", R"({"deviceSN":"SN-k2","keysB64":"A*A="})",
       PlainErrorReply("illegal base64 data at input byte 1")},
      {"KLDeviceImportCert", R"({"deviceSN":"SN-k2","certB64":"A*A="})",
       PlainErrorReply("illegal base64 data at input byte 1")},
      {"KLDeviceImportCert", R"({"deviceSN":"SN-k2","certB64":"AAAA"})",
       PlainErrorReply("设备驱动层返回错误:输入数据错误")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.method, c.param), c.reply) << c.method << " " << c.param;
  }
  EXPECT_TRUE(Containers("k1").empty());
  EXPECT_TRUE(dialog_->Calls().empty());
}

}  // namespace
}  // namespace mw::ws::handler::p11::testing::key_pairs_test

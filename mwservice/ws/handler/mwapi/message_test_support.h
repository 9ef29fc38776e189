#pragma once
// A checker of signed messages for the message tests, apart from the service's own PKCS#7 code:
// a few lines that walk the DER, and libcrypto for digests and signatures.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::ws::handler::mwapi::testing {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One DER element: its tag byte, the whole encoding and the content octets.
struct Tlv {
  uint8_t tag = 0;
  ByteView whole;
  ByteView content;
};

// The elements one after another in the bytes; definite lengths only, as DER has them.
inline Result<std::vector<Tlv>> Elements(ByteView in) {
  std::vector<Tlv> out;
  size_t i = 0;
  while (i < in.size()) {
    const size_t start = i;
    if (in.size() - i < 2) return Fail("short element");
    const uint8_t tag = in[i++];
    size_t len = in[i++];
    if (len & 0x80) {
      const size_t n = len & 0x7f;
      if (n == 0 || n > 4 || in.size() - i < n) return Fail("bad length");
      len = 0;
      for (size_t k = 0; k < n; ++k) len = (len << 8) | in[i++];
    }
    if (in.size() - i < len) return Fail("element overruns its parent");
    out.push_back({tag, in.subspan(start, i + len - start), in.subspan(i, len)});
    i += len;
  }
  return out;
}

// DER of one element with that tag and content.
inline Bytes Encode(uint8_t tag, ByteView content) {
  Bytes out = {tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x10000) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline std::string OidText(const Tlv& t) {
  if (t.tag != 0x06) return "not an OID";
  const unsigned char* p = t.whole.data();
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> o(
      d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(t.whole.size())), ASN1_OBJECT_free);
  if (!o) return "bad OID";
  char buf[128];
  OBJ_obj2txt(buf, sizeof buf, o.get(), 1);
  return buf;
}

inline Bytes Digest(const char* name, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_get_digestbyname(name), nullptr);
  out.resize(n);
  return out;
}

// A signature checked with the certificate's public key over the digest named so (null: SM3
// for an SM2 key, else SHA-1); SM2 with the default id, RSA with PKCS#1 v1.5.
inline Status CheckSignatureWith(const char* digest, ByteView certDer, ByteView signedBytes,
                                 ByteView signature) {
  const unsigned char* p = certDer.data();
  std::unique_ptr<X509, decltype(&X509_free)> x(
      d2i_X509(nullptr, &p, static_cast<long>(certDer.size())), X509_free);
  if (!x) return Fail("certificate does not parse");
  EVP_PKEY* key = X509_get0_pubkey(x.get());
  if (!key) return Fail("no public key");
  const bool sm2 = EVP_PKEY_is_a(key, "SM2") || EVP_PKEY_is_a(key, "EC");
  if (!digest) digest = sm2 ? "SM3" : "SHA1";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit_ex(md.get(), &pctx, digest, nullptr, nullptr, key, nullptr) != 1) {
    return Fail("verify init");
  }
  static const char kId[] = "1234567812345678";
  if (sm2 && EVP_PKEY_CTX_set1_id(pctx, kId, sizeof kId - 1) != 1) return Fail("sm2 id");
  if (EVP_DigestVerify(md.get(), signature.data(), signature.size(), signedBytes.data(),
                       signedBytes.size()) != 1) {
    return Fail("signature does not verify");
  }
  return {};
}

// SM2 with SM3 and the default id, or RSA PKCS#1 v1.5 with SHA-1.
inline Status CheckSignature(ByteView certDer, ByteView signedBytes, ByteView signature) {
  return CheckSignatureWith(nullptr, certDer, signedBytes, signature);
}

// What the checker found in a message whose signature verified.
struct CheckedMessage {
  std::string contentType;       // of the outer ContentInfo
  std::optional<Bytes> content;  // none when detached
  Bytes cert;                    // the only certificate
  std::string digestAlgorithm;   // of the signer
  std::string signatureAlgorithm;
  bool signedAttributes = false;
  std::map<std::string, Bytes> attributes;  // OID → the DER of its one value
};

// Walks ContentInfo → SignedData → the one SignerInfo and checks the signature; detached is the
// content when the message does not carry it. With signed attributes the message digest must be
// the digest of the content alone (SM3 or SHA-1, no Z value).
inline Result<CheckedMessage> CheckSignedData(ByteView der, ByteView detached = {}) {
  CheckedMessage m;
  auto top = Elements(der);
  if (!top || top->size() != 1 || (*top)[0].tag != 0x30) return Fail("no ContentInfo");
  auto ci = Elements((*top)[0].content);
  if (!ci || ci->size() != 2 || (*ci)[1].tag != 0xA0) return Fail("bad ContentInfo");
  m.contentType = OidText((*ci)[0]);
  auto sdWrap = Elements((*ci)[1].content);
  if (!sdWrap || sdWrap->size() != 1) return Fail("bad [0]");
  auto sd = Elements((*sdWrap)[0].content);
  if (!sd || sd->size() != 5) return Fail("SignedData without exactly one certificate set");
  const Tlv& encap = (*sd)[2];
  const Tlv& certs = (*sd)[3];
  const Tlv& signers = (*sd)[4];
  if (certs.tag != 0xA0 || signers.tag != 0x31) return Fail("bad SignedData");

  auto enc = Elements(encap.content);
  if (!enc || enc->empty()) return Fail("bad encapsulated content");
  if (enc->size() == 2) {
    auto octets = Elements((*enc)[1].content);
    if (!octets || octets->size() != 1 || (*octets)[0].tag != 0x04) return Fail("bad content");
    m.content = Bytes((*octets)[0].content.begin(), (*octets)[0].content.end());
  }
  auto certList = Elements(certs.content);
  if (!certList || certList->size() != 1) return Fail("not one certificate");
  m.cert = Bytes((*certList)[0].whole.begin(), (*certList)[0].whole.end());

  auto signerList = Elements(signers.content);
  if (!signerList || signerList->size() != 1) return Fail("not one signer");
  auto si = Elements((*signerList)[0].content);
  if (!si || si->size() < 5) return Fail("bad SignerInfo");
  auto digestAlg = Elements((*si)[2].content);
  if (!digestAlg || digestAlg->empty()) return Fail("bad digest algorithm");
  m.digestAlgorithm = OidText((*digestAlg)[0]);
  size_t next = 3;
  Bytes signedBytes;
  ByteView content = m.content ? ByteView(*m.content) : detached;
  if ((*si)[next].tag == 0xA0) {
    m.signedAttributes = true;
    // Signed as a universal SET, not under its implicit tag.
    signedBytes.assign((*si)[next].whole.begin(), (*si)[next].whole.end());
    signedBytes[0] = 0x31;
    MW_TRY_ASSIGN(auto&& attrs, Elements((*si)[next].content));
    for (const Tlv& a : attrs) {
      auto parts = Elements(a.content);
      if (!parts || parts->size() != 2) return Fail("bad attribute");
      auto values = Elements((*parts)[1].content);
      if (!values || values->size() != 1) return Fail("attribute without one value");
      m.attributes[OidText((*parts)[0])] =
          Bytes((*values)[0].whole.begin(), (*values)[0].whole.end());
    }
    const bool sm3 = m.digestAlgorithm == "1.2.156.10197.1.401";
    if (m.attributes["1.2.840.113549.1.9.4"] !=
        Encode(0x04, Digest(sm3 ? "SM3" : "SHA1", content))) {
      return Fail("message digest mismatch");
    }
    ++next;
  } else {
    signedBytes.assign(content.begin(), content.end());
  }
  if (si->size() != next + 2) return Fail("bad SignerInfo tail");
  auto sigAlg = Elements((*si)[next].content);
  if (!sigAlg || sigAlg->empty()) return Fail("bad signature algorithm");
  m.signatureAlgorithm = OidText((*sigAlg)[0]);
  if ((*si)[next + 1].tag != 0x04) return Fail("signature is no OCTET STRING");
  if (auto st = CheckSignature(m.cert, signedBytes, (*si)[next + 1].content); !st) {
    return Fail(st.error());
  }
  return m;
}

}  // namespace mw::ws::handler::mwapi::testing

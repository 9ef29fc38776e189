#include "mwservice/common/system_cert.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "platform/special_folders.h"

namespace mw::common {
namespace {

std::string Values(X509_NAME* name, int nid) {
  std::string out;
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, nid, i)) {
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, s);
    if (len < 0) continue;
    if (!out.empty()) out += ';';
    out.append(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
  }
  return out;
}

std::string FirstValue(X509_NAME* name, int nid) {
  int i = X509_NAME_get_index_by_NID(name, nid, -1);
  if (i < 0) return {};
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, s);
  if (len < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

Result<std::vector<std::string>> GetSystemCert() {
  std::string path = platform::SystemCaBundlePath();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) {
    ERR_clear_error();
    return Fail("system certificate pool " + path + " cannot be read");
  }
  std::vector<std::string> out;
  for (;;) {
    X509* raw = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!raw) {
      unsigned long e = ERR_peek_last_error();
      if (ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;  // end of the bundle
      }
      return Fail("x509: " + OpenSslError());
    }
    std::unique_ptr<X509, decltype(&X509_free)> cert(raw, X509_free);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    out.push_back("CN=" + FirstValue(subject, NID_commonName) +
                  ", O=" + Values(subject, NID_organizationName) +
                  ", Ou=" + Values(subject, NID_organizationalUnitName) +
                  ", C=" + Values(subject, NID_countryName) + "\n");
  }
  return out;
}

}  // namespace mw::common

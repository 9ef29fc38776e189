#pragma once
// The floor of any digest of a file: SM3 through OpenSSL's EVP over read(2)s of 1 MiB into one
// buffer.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace mw::bench {

// The file's SM3 into md; false when the file or the digest failed.
inline bool Sm3OfFile(const std::string& path, unsigned char (&md)[EVP_MAX_MD_SIZE]) {
  static thread_local std::vector<unsigned char> buf(1 << 20);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ctx && EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) == 1;
  ssize_t n = 0;
  while (ok && (n = ::read(fd, buf.data(), buf.size())) > 0) {
    ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) == 1;
  }
  unsigned int mdLen = 0;
  ok = ok && n == 0 && EVP_DigestFinal_ex(ctx.get(), md, &mdLen) == 1;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace mw::bench

#pragma once
// A multipart body as another parser reads it back: Python's email module, for the uploads'
// tests.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mw::testing::support {

// The parts of a multipart body as Python's email parser reads them back: the boundary, the
// parser's defects and for each part its name, file name, content type and bytes as
// hexadecimal. The input and the script are written into dir.
inline nlohmann::json ParseMultipart(const std::string& dir, const std::string& contentType,
                                     const std::string& body) {
  const std::string input = dir + "/body.eml";
  std::ofstream(input, std::ios::binary) << "Content-Type: " << contentType << "\r\n\r\n" << body;
  const std::string script = dir + "/parts.py";
  std::ofstream(script) << R"(import email, email.policy, json, sys
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.HTTP)
assert msg.is_multipart(), 'not multipart'
print(json.dumps({'boundary': msg.get_boundary(), 'defects': len(msg.defects), 'parts': [
    {'name': p.get_param('name', header='content-disposition'), 'filename': p.get_filename(),
     'type': p.get_content_type(), 'hex': p.get_payload(decode=True).hex()}
    for p in msg.iter_parts()]}))
)";
  std::string out;
  if (FILE* f = ::popen(("python3 " + script + " " + input).c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(f), 0) << out;
  }
  return nlohmann::json::parse(out, nullptr, false);
}

// Bytes as lower-case hexadecimal, the form ParseMultipart gives a part's bytes in.
inline std::string Hex(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace mw::testing::support

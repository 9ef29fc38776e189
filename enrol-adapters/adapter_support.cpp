#include "enrol-adapters/adapter_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace enrol {
namespace {
std::atomic<MessageBoxHook> g_hook{nullptr};
}

void Trace(const std::string& line) {
  if (std::getenv("MW_ENROL_TRACE")) std::fprintf(stderr, "%s", line.c_str());
}

void SetMessageBoxHook(MessageBoxHook hook) { g_hook.store(hook); }

void ShowMessageBox(const std::string& text, const std::string& caption) {
  if (MessageBoxHook hook = g_hook.load()) {
    hook(text.c_str(), caption.c_str());
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

uint8_t* CopyToBuffer(const std::vector<uint8_t>& bytes) {
  auto* p = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (p && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

void ReleaseBuffer(void* buffer) { std::free(buffer); }

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0, pads = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++pads; continue; }
    else return std::nullopt;
    if (pads) return std::nullopt;  // data after padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  // A lone sixth of a byte left over, or more than two pads, is no Base64.
  if (bits >= 6 || pads > 2) return std::nullopt;
  return out;
}

}  // namespace enrol

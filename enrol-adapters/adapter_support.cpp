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

}  // namespace enrol

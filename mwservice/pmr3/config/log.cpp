#include "mwservice/pmr3/config/log.h"

#include <atomic>

namespace mw::pmr3::config {
namespace {

std::atomic<bool> g_debug{false};

}  // namespace

void SetDebug(bool on) { g_debug.store(on, std::memory_order_relaxed); }
bool DebugEnabled() { return g_debug.load(std::memory_order_relaxed); }

}  // namespace mw::pmr3::config

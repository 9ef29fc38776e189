#include "terminal-sdk/export_frame.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace sdk {
namespace {

// One start at a time. Once started, the device and its dispatcher are read without the lock:
// a host calls exports from inside a reply's callback, which runs under the device's handler
// lock, and that lock is taken under this one while the dispatcher is made.
std::mutex g_mu;
std::atomic<TerminalDevice*> g_device{nullptr};
std::atomic<ReplyDispatcher*> g_replies{nullptr};

}  // namespace

TerminalDevice* EnsureTerminalDevice() {
  if (TerminalDevice* started = g_device.load(std::memory_order_acquire)) return started;
  std::lock_guard lk(g_mu);
  if (TerminalDevice* started = g_device.load(std::memory_order_acquire)) return started;
  try {
    TerminalDevice& device = TerminalDevice::Instance();
    // Made after the device, so destroyed before it when the library unloads: the dispatcher
    // lets go of the device's replies first, then the device stops its receive thread.
    static const std::unique_ptr<ReplyDispatcher> replies =
        std::make_unique<ReplyDispatcher>(device);
    g_replies.store(replies.get(), std::memory_order_release);
    g_device.store(&device, std::memory_order_release);
  } catch (const std::exception&) {
    return nullptr;
  }
  return g_device.load(std::memory_order_acquire);
}

ReplyDispatcher* ProcessReplies() { return g_replies.load(std::memory_order_acquire); }

int RunOrderExport(TerminalDevice* device, std::initializer_list<ExportCallback> callbacks,
                   const std::function<int(TerminalDevice&)>& body) {
  if (!device) return -1;
  if (int r = device->DeviceOnline(); r != 0) return r;
  for (const auto& c : callbacks) device->callbacks[c.slot].store(c.callback);
  return body(*device);
}

int SendOrderMessage(TerminalDevice& device, const OrderMessage& message) {
  const auto& files = message.Files();
  return files.empty() ? device.SendOrder(message.Text(), 1, "")
                       : device.SendOrder(message.Text(), 2, files.front());
}

}  // namespace sdk

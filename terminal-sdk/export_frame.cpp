#include "terminal-sdk/export_frame.h"

#include <exception>
#include <memory>

namespace sdk {
namespace {

std::mutex g_mu;
TerminalDevice* g_device = nullptr;
ReplyDispatcher* g_replies = nullptr;

}  // namespace

TerminalDevice* EnsureTerminalDevice() {
  std::lock_guard lk(g_mu);
  if (g_device) return g_device;
  try {
    TerminalDevice& device = TerminalDevice::Instance();
    // Made after the device, so destroyed before it when the library unloads: the dispatcher
    // lets go of the device's replies first, then the device stops its receive thread.
    static const std::unique_ptr<ReplyDispatcher> replies =
        std::make_unique<ReplyDispatcher>(device);
    g_replies = replies.get();
    g_device = &device;
  } catch (const std::exception&) {
    return nullptr;
  }
  return g_device;
}

ReplyDispatcher* ProcessReplies() {
  std::lock_guard lk(g_mu);
  return g_replies;
}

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

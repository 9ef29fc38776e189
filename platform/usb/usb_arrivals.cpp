#include "platform/usb/usb_arrivals.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace platform::usb {
namespace {

std::optional<unsigned> Hex16(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

std::string_view Or(const char* s) { return s ? std::string_view(s) : std::string_view(); }

std::string Failed(const char* what, int err) { return std::string(what) + ": " + strerror(err); }

// The device's id text: the sysattrs, the properties udev's rules add, then PRODUCT, which
// the kernel always sends.
std::string IdText(udev_device* dev) {
  std::string t = UsbIdText(Or(udev_device_get_sysattr_value(dev, "idVendor")),
                            Or(udev_device_get_sysattr_value(dev, "idProduct")));
  if (t.empty()) {
    t = UsbIdText(Or(udev_device_get_property_value(dev, "ID_VENDOR_ID")),
                  Or(udev_device_get_property_value(dev, "ID_MODEL_ID")));
  }
  if (t.empty()) t = UsbIdTextFromProduct(Or(udev_device_get_property_value(dev, "PRODUCT")));
  return t;
}

}  // namespace

std::string UsbIdText(std::string_view vendor, std::string_view product) {
  auto v = Hex16(vendor), p = Hex16(product);
  if (!v || !p) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "VID_%04X&PID_%04X", *v, *p);
  return buf;
}

std::string UsbIdTextFromProduct(std::string_view product) {
  auto a = product.find('/');
  if (a == std::string_view::npos) return {};
  auto rest = product.substr(a + 1);
  auto b = rest.find('/');
  if (b == std::string_view::npos) return {};
  return UsbIdText(product.substr(0, a), rest.substr(0, b));
}

struct UsbArrivals::Monitor {
  udev* u = nullptr;
  udev_monitor* mon = nullptr;
  ~Monitor() {
    if (mon) udev_monitor_unref(mon);
    if (u) udev_unref(u);
  }
};

UsbArrivals::UsbArrivals() = default;
UsbArrivals::~UsbArrivals() { Stop(); }

tl::expected<void, std::string> UsbArrivals::Start(Callback cb) {
  if (thread_.joinable()) return tl::unexpected(std::string("usb monitor runs already"));
  auto m = std::make_unique<Monitor>();
  errno = 0;
  m->u = udev_new();
  if (!m->u) return tl::unexpected(Failed("udev_new", errno ? errno : ENOMEM));
  m->mon = udev_monitor_new_from_netlink(m->u, "udev");
  if (!m->mon) return tl::unexpected(Failed("udev monitor", errno ? errno : EINVAL));
  if (int r = udev_monitor_filter_add_match_subsystem_devtype(m->mon, "usb", "usb_device"); r < 0)
    return tl::unexpected(Failed("udev monitor filter", -r));
  if (int r = udev_monitor_enable_receiving(m->mon); r < 0)
    return tl::unexpected(Failed("udev monitor start", -r));
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return tl::unexpected(Failed("eventfd", errno));
  monitor_ = std::move(m);
  cb_ = std::move(cb);
  wake_ = wake;
  try {
    thread_ = std::thread([this] { Watch(); });
  } catch (const std::system_error& e) {
    ::close(wake_);
    wake_ = -1;
    monitor_.reset();
    return tl::unexpected(std::string("usb monitor thread: ") + e.what());
  }
  return {};
}

void UsbArrivals::Stop() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(wake_);
  wake_ = -1;
  monitor_.reset();
  cb_ = nullptr;
}

void UsbArrivals::Watch() {
  pollfd fds[2] = {{udev_monitor_get_fd(monitor_->mon), POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    udev_device* dev = udev_monitor_receive_device(monitor_->mon);
    if (!dev) continue;
    if (Or(udev_device_get_action(dev)) == "add" &&
        Or(udev_device_get_devtype(dev)) == "usb_device") {
      std::string text = IdText(dev);
      if (!text.empty()) {
        try {
          cb_(text);
        } catch (...) {
          // The watcher outlives a failing receiver.
        }
      }
    }
    udev_device_unref(dev);
  }
}

}  // namespace platform::usb

// The stand-in terminal's hidapi. As strict as the calls it stands for: reports of another
// size than 513 bytes or without the report id 0 are refused, a closed handle is freed.

#include "testing/sdkterminal/fake_hidapi.h"

#include <hidapi.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

struct hid_device_ {
  int serial = 0;
  uint32_t key = 0;
  uint64_t generation = 0;
  std::string frame;  // the frame being written
  size_t frameLength = 0;
  bool inFrame = false;
};

namespace mw::testing::sdkterminal::fakehid {
namespace {

using Clock = std::chrono::steady_clock;

struct Queued {
  Clock::time_point ready;
  std::string body;
};

struct Device {
  bool plugged = false;
  uint64_t generation = 0;
  std::deque<Queued> reads;
  bool taken = true;  // the reader came back after the last script's bodies were read
};

struct State {
  std::mutex mu;
  std::map<uint32_t, Device> devices;
  std::map<int, std::pair<std::string, int>> scripts;
  std::vector<Written> record;
  int openHandles = 0;
  int nextSerial = 1;
  int writeResult = INT32_MIN;
};

State& S() {
  static State* s = new State();  // outlives the statics of the SDK that calls it at exit
  return *s;
}

uint32_t Key(uint16_t v, uint16_t p) { return static_cast<uint32_t>(v) << 16 | p; }

std::string PathOf(uint32_t key) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/dev/hidraw-fake-%04x-%04x", key >> 16, key & 0xFFFF);
  return buf;
}

void QueueBodies(Device& d, const std::string& bodies, Clock::time_point ready) {
  for (size_t at = 0; at < bodies.size(); at += 512) {
    std::string body = bodies.substr(at, 512);
    body.resize(512, '\0');
    d.reads.push_back({ready, body});
  }
}

bool Alive(State& s, const hid_device_* h) {
  auto it = s.devices.find(h->key);
  return it != s.devices.end() && it->second.plugged && it->second.generation == h->generation;
}

int OrderOf(const std::string& text) {
  size_t at = text.find("\"order\":");
  if (at == std::string::npos) return -1;
  at += 8;
  if (at < text.size() && text[at] == '"') ++at;
  return std::atoi(text.c_str() + at);
}

}  // namespace

void Reset() {
  State& s = S();
  std::lock_guard lk(s.mu);
  for (auto& [key, d] : s.devices) {
    d.plugged = false;
    d.reads.clear();
  }
  s.scripts.clear();
  s.record.clear();
  s.writeResult = INT32_MIN;
}

void Plug(uint16_t v, uint16_t p) {
  State& s = S();
  std::lock_guard lk(s.mu);
  Device& d = s.devices[Key(v, p)];
  if (!d.plugged) ++d.generation;
  d.plugged = true;
}

void Unplug(uint16_t v, uint16_t p) {
  State& s = S();
  std::lock_guard lk(s.mu);
  Device& d = s.devices[Key(v, p)];
  d.plugged = false;
  d.reads.clear();
}

void Push(uint16_t v, uint16_t p, const std::string& bodies) {
  State& s = S();
  std::lock_guard lk(s.mu);
  QueueBodies(s.devices[Key(v, p)], bodies, Clock::now());
}

void Script(int order, const std::string& bodies, int delay_ms) {
  State& s = S();
  std::lock_guard lk(s.mu);
  s.scripts[order] = {bodies, delay_ms};
}

void SetWriteResult(int result) {
  State& s = S();
  std::lock_guard lk(s.mu);
  s.writeResult = result;
}

bool ScriptedBodiesTaken(uint16_t v, uint16_t p) {
  State& s = S();
  std::lock_guard lk(s.mu);
  return s.devices[Key(v, p)].taken;
}

std::vector<Written> Record() {
  State& s = S();
  std::lock_guard lk(s.mu);
  return s.record;
}

void ClearRecord() {
  State& s = S();
  std::lock_guard lk(s.mu);
  s.record.clear();
}

int OpenHandles() {
  State& s = S();
  std::lock_guard lk(s.mu);
  return s.openHandles;
}

std::string FrameBodies(uint8_t type, const std::string& payload) {
  std::string f{static_cast<char>(0xA4), static_cast<char>(type)};
  uint8_t check = type;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto b = static_cast<uint8_t>(payload.size() >> shift);
    f.push_back(static_cast<char>(b));
    check ^= b;
  }
  f.push_back(static_cast<char>(check));
  f.push_back(static_cast<char>(0xB5));
  return FileBodies(f + payload);
}

std::string FileBodies(const std::string& bytes) {
  std::string out = bytes;
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

std::string ReplyWithFiles(const std::string& key, int order,
                           const std::vector<std::pair<std::string, std::string>>& files) {
  std::string list, bodies;
  for (const auto& [name, bytes] : files) {
    list += (list.empty() ? "\"" : ",\"") + name + "\",\"" + std::to_string(bytes.size()) + "\"";
    bodies += FileBodies(bytes);
  }
  return FrameBodies(0x11, "{\"" + key + "\":\"0\",\"filename\":[" + list +
                               "],\"order\":" + std::to_string(order) + ",\"type\":\"2\"}") +
         bodies;
}

std::string TinyBmp() {
  std::string f = "BM";
  const auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(static_cast<char>(v >> (8 * i)));
  };
  le(70, 4), le(0, 4), le(54, 4);                      // file size, reserved, pixel offset
  le(40, 4), le(2, 4), le(2, 4), le(1, 2), le(24, 2);  // header, 2 x 2, one plane, 24 bits
  le(0, 4), le(16, 4), le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
  for (int row = 0; row < 2; ++row) f += std::string("\x10\x20\x30\xF0\xE0\xD0\0\0", 8);
  return f;
}

}  // namespace mw::testing::sdkterminal::fakehid

using namespace mw::testing::sdkterminal::fakehid;

extern "C" {

int hid_init(void) { return 0; }
int hid_exit(void) { return 0; }

hid_device_info* hid_enumerate(unsigned short vendor, unsigned short product) {
  State& s = S();
  std::lock_guard lk(s.mu);
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (auto& [key, d] : s.devices) {
    if (!d.plugged) continue;
    if (vendor && (key >> 16) != vendor) continue;
    if (product && (key & 0xFFFF) != product) continue;
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = ::strdup(PathOf(key).c_str());
    info->vendor_id = static_cast<unsigned short>(key >> 16);
    info->product_id = static_cast<unsigned short>(key & 0xFFFF);
    *tail = info;
    tail = &info->next;
  }
  return head;
}

void hid_free_enumeration(hid_device_info* devs) {
  while (devs) {
    hid_device_info* next = devs->next;
    std::free(devs->path);
    std::free(devs);
    devs = next;
  }
}

hid_device* hid_open_path(const char* path) {
  State& s = S();
  std::lock_guard lk(s.mu);
  for (auto& [key, d] : s.devices) {
    if (d.plugged && PathOf(key) == path) {
      ++s.openHandles;
      auto* h = new hid_device_();
      h->serial = s.nextSerial++;
      h->key = key;
      h->generation = d.generation;
      return h;
    }
  }
  return nullptr;
}

// Not called by the SDK; there so that the library's callers find hidapi's whole surface.
hid_device* hid_open(unsigned short vendor, unsigned short product, const wchar_t*) {
  return hid_open_path(PathOf(Key(vendor, product)).c_str());
}

int hid_set_nonblocking(hid_device* dev, int) { return dev ? 0 : -1; }

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  State& s = S();
  std::lock_guard lk(s.mu);
  if (!dev || !Alive(s, dev)) return -1;
  if (length != 513 || data[0] != 0) return -1;
  if (s.writeResult != INT32_MIN) return s.writeResult;
  std::string report(reinterpret_cast<const char*>(data), length);
  s.record.push_back({dev->serial, report});
  const std::string body = report.substr(1);
  if (!dev->inFrame && static_cast<unsigned char>(body[0]) == 0xA4) {
    dev->inFrame = true;
    dev->frameLength = static_cast<size_t>(static_cast<unsigned char>(body[2])) << 24 |
                       static_cast<size_t>(static_cast<unsigned char>(body[3])) << 16 |
                       static_cast<size_t>(static_cast<unsigned char>(body[4])) << 8 |
                       static_cast<unsigned char>(body[5]);
    dev->frame = body.substr(8);
  } else if (dev->inFrame) {
    dev->frame += body;
  } else {
    return static_cast<int>(length);  // a block of a file
  }
  if (dev->frame.size() >= dev->frameLength) {
    dev->frame.resize(dev->frameLength);
    dev->inFrame = false;
    auto it = s.scripts.find(OrderOf(dev->frame));
    if (it != s.scripts.end()) {
      Device& d = s.devices[dev->key];
      QueueBodies(d, it->second.first, Clock::now() + std::chrono::milliseconds(it->second.second));
      d.taken = false;
    }
  }
  return static_cast<int>(length);
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) {
  State& s = S();
  std::lock_guard lk(s.mu);
  if (!dev || !Alive(s, dev)) return -1;
  Device& d = s.devices[dev->key];
  auto& reads = d.reads;
  if (reads.empty()) d.taken = true;
  if (reads.empty() || reads.front().ready > Clock::now()) return 0;
  size_t n = std::min(length, reads.front().body.size());
  std::memcpy(data, reads.front().body.data(), n);
  reads.pop_front();
  return static_cast<int>(n);
}

void hid_close(hid_device* dev) {
  if (!dev) return;
  State& s = S();
  std::lock_guard lk(s.mu);
  --s.openHandles;
  delete dev;
}

const wchar_t* hid_error(hid_device*) { return L"stand-in terminal error"; }

}  // extern "C"

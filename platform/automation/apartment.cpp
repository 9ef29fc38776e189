#include "platform/automation/apartment.h"

#include <limits>
#include <list>

namespace platform::automation {
namespace {

struct ThreadState {
  int initialised = 0;
  std::optional<std::u16string> error;
  std::shared_ptr<MessageQueue> queue;
};

// The states live in one list of the library, and a thread keeps a plain pointer to its
// own: a thread-local object with a destructor would keep a plug-in from being unloaded.
// The list is freed by the library's last finaliser, after every other one (a plug-in's own
// finaliser ends its threads, which still use their states) and after the static
// destructors, which run first when the process exits.
std::mutex g_mu;
std::list<ThreadState>* g_states = nullptr;
thread_local ThreadState* t_state = nullptr;

__attribute__((destructor(101))) void FreeStates() {
  std::lock_guard lock(g_mu);
  delete g_states;
  g_states = nullptr;
}

ThreadState& State() {
  if (!t_state) {
    std::lock_guard lock(g_mu);
    if (!g_states) g_states = new std::list<ThreadState>;
    t_state = &g_states->emplace_back();
  }
  return *t_state;
}

void Forget() {
  if (!t_state) return;
  std::lock_guard lock(g_mu);
  for (auto it = g_states->begin(); it != g_states->end(); ++it) {
    if (&*it == t_state) {
      g_states->erase(it);
      break;
    }
  }
  t_state = nullptr;
}

class LayerHost final : public Host {
 public:
  void SetErrorInfo(std::u16string description) override {
    automation::SetErrorInfo(std::move(description));
  }
  std::shared_ptr<MessageQueue> CurrentQueue() override { return CurrentThreadQueue(); }
};

}  // namespace

HRESULT CoInitialize() {
  ThreadState& s = State();
  // Callers that initialise on every call and never undo it stay at the top.
  if (s.initialised == std::numeric_limits<int>::max()) return S_FALSE;
  return s.initialised++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (!t_state || t_state->initialised == 0) return;
  if (--t_state->initialised == 0) Forget();
}

bool IsInitialized() { return t_state && t_state->initialised > 0; }

void SetErrorInfo(std::u16string description) { State().error = std::move(description); }

std::optional<std::u16string> TakeErrorInfo() {
  if (!t_state) return std::nullopt;
  return std::exchange(t_state->error, std::nullopt);
}

void MessageQueue::Post(Message m) {
  {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(m));
  }
  cv_.notify_one();
}

bool MessageQueue::Get(Message* m) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !messages_.empty(); });
  *m = std::move(messages_.front());
  messages_.pop_front();
  return m->id != WM_QUIT;
}

void DispatchMessage(const Message& m) {
  if (m.task) m.task();
}

std::shared_ptr<MessageQueue> CurrentThreadQueue() {
  ThreadState& s = State();
  if (!s.queue) s.queue = std::make_shared<MessageQueue>();
  return s.queue;
}

void SetCurrentThreadQueue(std::shared_ptr<MessageQueue> queue) {
  State().queue = std::move(queue);
}

Host& ThisHost() {
  static LayerHost host;
  return host;
}

}  // namespace platform::automation

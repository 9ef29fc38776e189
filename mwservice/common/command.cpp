#include "mwservice/common/command.h"

#include "mwservice/common/log.h"

namespace mw::common {
namespace {

// A line longer than this is handed on in pieces rather than held whole.
constexpr size_t kMaxLine = 1 << 20;

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += v[i];
  }
  return out;
}

// The first entry "<name>=..." of env, or end.
std::vector<std::string>::iterator FindEntry(std::vector<std::string>& env, std::string_view name) {
  for (auto it = env.begin(); it != env.end(); ++it) {
    if (it->size() > name.size() && it->compare(0, name.size(), name) == 0 &&
        (*it)[name.size()] == '=')
      return it;
  }
  return env.end();
}

platform::OutputSink LogLines(const std::string& tag, bool closingLine) {
  auto splitter =
      std::make_shared<LineSplitter>([tag](std::string_view line) { LogInfo(tag, line); });
  platform::OutputSink sink;
  sink.onData = [splitter](std::string_view chunk) {
    splitter->Feed(chunk);
    return true;
  };
  sink.onEnd = [splitter, tag, closingLine](bool normal) {
    splitter->Finish();
    if (normal && closingLine) LogInfo(tag, tag == "[subtask]: " ? " stopped." : "stopped.");
  };
  return sink;
}

}  // namespace

void LineSplitter::Feed(std::string_view chunk) {
  while (!chunk.empty()) {
    size_t lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      pending_.append(chunk);
      if (pending_.size() >= kMaxLine) {
        onLine_(pending_);
        pending_.clear();
      }
      return;
    }
    if (pending_.empty()) {
      onLine_(chunk.substr(0, lf));
    } else {
      pending_.append(chunk.substr(0, lf));
      onLine_(pending_);
      pending_.clear();
    }
    chunk.remove_prefix(lf + 1);
  }
}

void LineSplitter::Finish() {
  if (!pending_.empty()) onLine_(pending_);
  pending_.clear();
}

std::vector<std::string> JoinEnv(std::vector<std::string> env,
                                 const std::vector<std::string>& edits) {
  for (const auto& e : edits) {
    if (!e.empty() && e[0] == '+') {
      env.push_back(e.substr(1));
      LogDebug("JoinEnv", "add env ", e.substr(1));
      continue;
    }
    if (!e.empty() && e[0] == '-') {
      std::string name = e.substr(1);
      if (auto it = FindEntry(env, name); it != env.end()) env.erase(it);
      LogDebug("JoinEnv", "delete env ", name);
      continue;
    }
    size_t eq = e.find('=');
    if (eq == std::string::npos || e.find('=', eq + 1) != std::string::npos) continue;
    std::string name = e.substr(0, eq);
    if (auto it = FindEntry(env, name); it != env.end()) {
      LogDebug("JoinEnv", "update env " + name + " from " + *it + " to " + e);
      *it = e;
    }
  }
  return env;
}

std::vector<std::string> JoinEnv(const std::vector<std::string>& edits) {
  return JoinEnv(platform::CurrentEnvironment(), edits);
}

void AttachCommand(Command& cmd, bool attach, const std::string& name) {
  if (!attach) return;
  std::string tag = name.empty() ? "[subtask]: " : "[task-" + name + "]: ";
  std::string errTag = name.empty() ? "[subtask-stderr]: " : "[task-" + name + "-stderr]: ";
  cmd.stdoutSink = LogLines(tag, true);
  cmd.stderrSink = LogLines(errTag, false);
  cmd.closeStdin = true;
}

Result<std::unique_ptr<Process>> StartCommand(const std::string& program,
                                              const CommandOptions& options,
                                              const std::vector<std::string>& args) {
  LogInfo("StartCommand", program + " " + Join(args));
  Command cmd;
  cmd.program = program;
  cmd.argv.push_back(program);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  if (options.HideWindow || !options.CmdLine.empty() || !options.Dir.empty()) {
    if (options.HideWindow) LogDebug("StartCommand", "HideWindow = true");
    if (!options.CmdLine.empty()) {
      LogDebug("StartCommand", "CmdLine = ", options.CmdLine);
      cmd.argv = platform::SplitCommandLine(options.CmdLine);
      if (cmd.argv.empty()) cmd.argv.push_back(program);
    }
    if (!options.Dir.empty()) {
      LogDebug("StartCommand", "Current Dir " + options.Dir);
      cmd.dir = options.Dir;
    }
  }
  if (!options.Env.empty()) {
    cmd.env = JoinEnv(options.Env);
    LogDebug("StartCommand", "Env = ", Join(*cmd.env));
  }
  AttachCommand(cmd, options.Attach, options.Name);
  if (options.StdOut) {
    // The writer takes the output in place of the log.
    auto writer = options.StdOut;
    cmd.stdoutSink.onData = [writer](std::string_view chunk) {
      if (auto st = writer(chunk); !st) {
        LogInfo("StartCommand", "StdOut: ", st.error());
        return false;
      }
      return true;
    };
    cmd.stdoutSink.onEnd = nullptr;
  }
  auto proc = Process::Start(std::move(cmd));
  if (!proc) {
    LogError("StartCommand", proc.error());
    return Fail(proc.error());
  }
  return std::move(*proc);
}

}  // namespace mw::common

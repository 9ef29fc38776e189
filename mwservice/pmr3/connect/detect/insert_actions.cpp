#include "mwservice/pmr3/connect/detect/insert_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "mwservice/common/notification/notification.h"
#include "mwservice/common/os.h"
#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/detect/device_detect.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "mwservice/pmr3/server/server.h"

namespace mw::pmr3::connect::detect {
namespace {

void Notify(const char* name, const std::string& title, const std::string& text) {
  if (auto sink = common::notification::CurrentNamedNotification())
    sink->Message(name, title, text);
}

std::string SysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A file's bytes from its descriptor, which the source owns.
class FdSource : public channal::Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ~FdSource() override { ::close(fd_); }
  Result<size_t> Read(std::span<uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Fail(SysError("read"));
    }
  }

 private:
  int fd_;
};

// The server address the actions use, from the configuration start-up loaded.
std::string ServerUrl(const config::PmrConfig& cfg) {
  return cfg.connect && cfg.connect->server ? cfg.connect->server->url : std::string();
}

// Removes a temporary file on every way out.
struct RemoveFile {
  std::string path;
  ~RemoveFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

template <class Register>
Status WithDetector(Terminal& terminal, Register reg) {
  auto detect = terminal.Detect();
  if (!detect) return Fail(std::move(detect).error());
  (*detect)->OnDevice(reg);
  return {};
}

}  // namespace

void RunAutoScreenShare(Terminal& terminal) {
  if (auto st = terminal.Handler()->StartScreenShare(); !st) {
    config::LogError("EnableAutoScreenShare", st.error());
    return;
  }
  Notify("pmr3ScreenShare", "PMR自动同屏", "PMR设备已打开了自动同屏");
}

void RunCheckAppVersion(Terminal& terminal, const std::string& serverUrl,
                        const handler::GetDeviceInfoResponse& info, int64_t maxApk) {
  std::lock_guard lock(terminal.AppUpdateLock());
  server::PMRServer server(serverUrl);
  auto version = server.GetVersion({info.DeviceName, info.DeviceVersion});
  if (!version) {
    config::LogError("EnableCheckAppVersion GetVersion", version.error());
    return;
  }
  if (!version->needUpdate) {
    config::LogInfo("EnableCheckAppVersion", "NeedUpdate==false, exit");
    return;
  }
  config::LogInfo("EnableCheckAppVersion", "NeedUpdate==true, url=" + version->updateUrl);
  Notify("pmr3AppUpdateBegin", "PMR升级",
         "正在升级PMR软件，在此过程中请不要拔出PMR设备，请稍候...");
  const char* kFailed = "PMR升级失败";

  // The package goes to a private file of its own, gone again after the action.
  auto file = server::CreateTempFile("zavropmr", ".apk");
  Status downloaded = file ? server::PMRServer::DownloadApk(version->updateUrl, file->second,
                                                            static_cast<uint64_t>(maxApk))
                           : Status(Fail(file.error()));
  RemoveFile remove{file ? file->first : std::string()};
  if (file) ::close(file->second);
  if (!downloaded) {
    Notify("pmr3AppUpdateEnd", kFailed, "下载升级包错误：" + downloaded.error().What());
    config::LogError("EnableCheckAppVersion DownloadApk", downloaded.error());
    return;
  }
  config::LogInfo("EnableCheckAppVersion", "download apk to " + file->first + " ok");

  int fd = ::open(file->first.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    Error e = Error::Text(SysError("open"));
    Notify("pmr3AppUpdateEnd", kFailed, "打开升级包错误：" + e.What());
    config::LogError("EnableCheckAppVersion OpenApk", e);
    return;
  }
  auto source = std::make_shared<FdSource>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error e = Error::Text(SysError("stat"));
    Notify("pmr3AppUpdateEnd", kFailed, e.What());
    config::LogError("EnableCheckAppVersion OpenApk", e);
    return;
  }
  handler::SendApkRequest req;
  req.Length = static_cast<int32_t>(st.st_size);
  req.ApkReader = source;
  if (auto sent = terminal.Handler()->SendApk(req); !sent) {
    Notify("pmr3AppUpdateEnd", kFailed, "发送升级包到PMR设备失败：" + sent.error().What());
    config::LogError("EnableCheckAppVersion SendApk", sent.error());
    return;
  }
  Notify("pmr3AppUpdateEnd", "PMR升级", "已将升级包发送到PMR设备，请等待升级包安装完成");
  config::LogInfo("EnableCheckAppVersion", "升级成功");
}

void RunUpdateCert(Terminal& terminal, const std::string& serverUrl,
                   const handler::GetDeviceInfoResponse& info) {
  auto cert = server::PMRServer(serverUrl).GetUpdateCert(info.CertIdentityId);
  if (!cert) {
    config::LogError("EnableUpdateCert", cert.error());
    return;
  }
  // An empty answer would blank the terminal's certificate.
  if (cert->certInfo.empty()) {
    config::LogError("EnableUpdateCert", Error::Text("服务器返回的证书为空，不更新PMR证书"));
    return;
  }
  handler::CertUpdateRequest req;
  req.CertInfo = cert->certInfo;
  if (auto st = terminal.Handler()->CertUpdate(req); !st) {
    Notify("pmr3CertUpdate", "PMR证书更新", "PMR证书更新失败：" + st.error().What());
    config::LogError("EnableUpdateCert", st.error());
    return;
  }
  Notify("pmr3CertUpdate", "PMR证书更新", "PMR证书更新成功");
  config::LogInfo("EnableUpdateCert", "Update cert success");
}

void RunRegServer(const std::string& serverUrl, const handler::GetDeviceInfoResponse& info) {
  server::DeviceRegInfo reg{info.DeviceIp,       info.DeviceMac,     info.DeviceSn,
                            info.CertIdentityId, info.CertStartTime, info.CertEndTime,
                            info.CertInfo,       info.DeviceName,    info.DeviceVersion};
  if (auto st = server::PMRServer(serverUrl).RegDevice(reg); !st) {
    config::LogError("EnableRegServer", st.error());
    return;
  }
  config::LogInfo("EnableRegServer", "RegServer ok. deviceSn=" + info.DeviceSn +
                                         ", certUnique=" + info.CertIdentityId);
}

Status EnableAutoScreenShare(Terminal& terminal) {
  return WithDetector(terminal,
                      [&terminal](int, std::shared_ptr<const handler::GetDeviceInfoResponse>) {
                        RunAutoScreenShare(terminal);
                      });
}

Status EnableCheckAppVersion(Terminal& terminal, const config::PmrConfig& cfg) {
  return WithDetector(
      terminal, [&terminal, url = ServerUrl(cfg),
                 maxApk = cfg.connect && cfg.connect->server ? cfg.connect->server->MaxApkSize()
                                                             : config::kDefaultMaxApkSize](
                    int, std::shared_ptr<const handler::GetDeviceInfoResponse> info) {
        RunCheckAppVersion(terminal, url, *info, maxApk);
      });
}

Status EnableUpdateCert(Terminal& terminal, const config::PmrConfig& cfg) {
  return WithDetector(terminal,
                      [&terminal, url = ServerUrl(cfg)](
                          int, std::shared_ptr<const handler::GetDeviceInfoResponse> info) {
                        RunUpdateCert(terminal, url, *info);
                      });
}

void EnableRegServer(Terminal& terminal, const config::PmrConfig& cfg) {
  (void)WithDetector(
      terminal,
      [url = ServerUrl(cfg)](int, std::shared_ptr<const handler::GetDeviceInfoResponse> info) {
        RunRegServer(url, *info);
      });
}

Status SaveDocToServer(Terminal& terminal, std::string_view pdf, const std::string& docName) {
  auto cfg = config::LoadConfig();
  if (!cfg) {
    config::LogError("SaveDocToServer", cfg.error());
    return Fail(std::move(cfg).error());
  }
  if (!cfg->connect || !cfg->connect->server || cfg->connect->server->url.empty() ||
      !cfg->connect->server->enableDocSave) {
    return {};
  }
  auto detect = terminal.Detect();
  if (!detect) {
    config::LogError("SaveDocToServer", detect.error());
    return Fail(std::move(detect).error());
  }
  auto info = (*detect)->DeviceInfo();
  if (!info) {
    config::LogError("SaveDocToServer", Error::Text(kErrNoDevice));
    return Fail(kErrNoDevice);
  }
  MW_TRY_ASSIGN(auto file, server::CreateTempFile("pmr3", ".pdf"));
  RemoveFile remove{file.first};
  Status written;
  for (size_t done = 0; done < pdf.size() && written;) {
    ssize_t n = ::write(file.second, pdf.data() + done, pdf.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      written = Fail(SysError("write"));
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (::close(file.second) != 0 && written) written = Fail(SysError("close"));
  MW_TRY(written);
  auto macs = common::GetClientMac();
  server::NormalDocInfo doc{info->CertIdentityId, info->DeviceSn,
                            macs.empty() ? std::string() : macs[0], docName, file.first};
  return server::PMRServer(cfg->connect->server->url).UploadNormalDoc(doc);
}

}  // namespace mw::pmr3::connect::detect

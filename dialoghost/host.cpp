#include "dialoghost/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QTranslator>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "dialoghost/dialog_calls.h"
#include "dialoghost/wlog_manager.h"

namespace dialoghost {
namespace {

void Print(const QString& text, bool lineEnd) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  if (lineEnd) std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Request values are read leniently: a missing key or another JSON type gives the empty text
// or 0, and so does a number that is not a whole 32-bit one.
QString Text(const QJsonObject& request, const char* key) {
  const QJsonValue value = request.value(QLatin1String(key));
  return value.isString() ? value.toString() : QString();
}

int Number(const QJsonObject& request, const char* key) {
  const QJsonValue value = request.value(QLatin1String(key));
  if (!value.isDouble()) return 0;
  const double d = value.toDouble();
  if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int>::min() ||
      d > std::numeric_limits<int>::max()) {
    return 0;
  }
  return static_cast<int>(d);
}

// The request as a document, or the parser's error. A root that is not an object reads as
// an empty object; a lone null is refused like invalid JSON.
bool ParseRequest(const QByteArray& bytes, QJsonObject* request, QString* error) {
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error == QJsonParseError::NoError) {
    *request = doc.isObject() ? doc.object() : QJsonObject();
    return true;
  }
  // The parser takes objects and arrays alone at the top; a lone scalar is still JSON.
  QJsonParseError wrappedError{};
  const QJsonDocument wrapped = QJsonDocument::fromJson("[" + bytes + "]", &wrappedError);
  if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1) {
    if (wrapped.array().at(0).isNull()) {
      *error = QStringLiteral("json document is null");
      return false;
    }
    *request = QJsonObject();
    return true;
  }
  *error = parseError.errorString();
  return false;
}

QJsonObject PinResponse(int result, const QString& pin) {
  if (result <= 0) {
    return {{"ret", -1}, {"message", QStringLiteral("取消操作")}};
  }
  return {{"ret", 0}, {"password", pin}};
}

using PinCall = int (*)(const QString&, QString&, int, int, int, int);

QJsonObject VerifyPin(const QJsonObject& r, const char* nameKey, PinCall call) {
  const QString name = Text(r, nameKey);
  QString pin;
  const int result = call(name, pin, Number(r, "maxRetryCount"), Number(r, "retryCount"),
                          Number(r, "minPinLen"), Number(r, "maxPinLen"));
  return PinResponse(result, pin);
}

QJsonObject ChangePin(const QJsonObject& r) {
  const QString deviceName = Text(r, "deviceName");
  const int maxRetryCount = Number(r, "maxRetryCount");
  const int retryCount = Number(r, "retryCount");
  const int minPinLen = Number(r, "minPinLen");
  const int maxPinLen = Number(r, "maxPinLen");
  const int rule = Number(r, "rule");
  const int newNotEqualOld = Number(r, "newNotEqualOld");
  const int reason = Number(r, "reason");
  const QString regexp = Text(r, "regexp");
  const QString errorMessage = Text(r, "errorMessage");
  QString oldPin, newPin;
  const int result = RunChangePin(deviceName, oldPin, newPin, maxRetryCount, retryCount, minPinLen,
                                  maxPinLen, rule, newNotEqualOld, reason, regexp, errorMessage);
  if (result <= 0) return {{"ret", -1}, {"message", QStringLiteral("取消操作")}};
  return {{"ret", 0}, {"oldPassword", oldPin}, {"newPassword", newPin}};
}

QJsonObject Select(const QJsonObject& r, const char* listKey, int (*call)(const QString&)) {
  return {{"ret", 0}, {"select", call(Text(r, listKey))}};
}

QJsonObject FileName(const QString& path) { return {{"ret", 0}, {"fileName", path}}; }

QJsonObject CommonLogin(const QJsonObject& r) {
  CommonLoginParams params;
  params.id = Text(r, "id");
  params.title = Text(r, "title");
  params.transType = Number(r, "transType");
  params.qrCodeMessage = Text(r, "qrCodeMessage");
  params.pushMessage = Text(r, "pushMessage");
  params.qrCode = Text(r, "qrCode");
  params.qrCodeTimeOut = Number(r, "qrCodeTimeOut");
  params.app = Text(r, "app");
  params.defaultType = Text(r, "defaultType");
  params.certList = Text(r, "certList");
  CommonLoginChoice choice;
  const int result = RunCommonLogin(params, choice);
  if (result != 0) return {{"ret", result}};
  return {{"ret", 0},
          {"type", choice.type},
          {"password", choice.password},
          {"selectCert", choice.selectCert}};
}

struct Handler {
  const char* name;
  std::function<QJsonObject(const QJsonObject&)> run;
};

// The requests in the order they are matched.
const Handler kHandlers[] = {
    {"MessageBox",
     [](const QJsonObject& r) {
       const QString title = Text(r, "title");
       RunMessageBox(title, Text(r, "message"));
       return QJsonObject{{"ret", 0}};
     }},
    {"Confirm",
     [](const QJsonObject& r) {
       const int result = RunConfirm(Text(r, "title"), Text(r, "message"), Text(r, "button0"),
                                     Text(r, "button1"), Text(r, "button2"));
       return QJsonObject{{"ret", 0}, {"result", result}};
     }},
    {"Progress",
     [](const QJsonObject& r) {
       RunProgress(Text(r, "title"), Text(r, "message"));
       return QJsonObject{{"ret", 0}};
     }},
    {"Notification",
     [](const QJsonObject& r) {
       const int b =
           RunNotification(Text(r, "title"), Text(r, "message"), Text(r, "actions").toUtf8(),
                           Number(r, "width"), Number(r, "height"), Number(r, "baseHeight"));
       return QJsonObject{{"ret", 0}, {"buttonClicked", b}};
     }},
    {"ImageNotification",
     [](const QJsonObject& r) {
       Print(QStringLiteral("\n1"), true);
       const int b =
           RunImageNotification(Text(r, "title"), Text(r, "imagePath"), Number(r, "imageWidth"),
                                Number(r, "imageHeight"), Number(r, "height"),
                                Number(r, "baseHeight"), Text(r, "actions").toUtf8());
       Print(QStringLiteral("2"), true);
       return QJsonObject{{"ret", 0}, {"buttonClicked", b}};
     }},
    {"VerifyPin", [](const QJsonObject& r) { return VerifyPin(r, "certName", RunVerifyPin); }},
    {"VerifyDevicePin",
     [](const QJsonObject& r) { return VerifyPin(r, "deviceName", RunVerifyDevicePin); }},
    {"VerifySealPin",
     [](const QJsonObject& r) { return VerifyPin(r, "sealName", RunVerifySealPin); }},
    {"ChangePin", ChangePin},
    {"SelectCert", [](const QJsonObject& r) { return Select(r, "certNameList", RunSelectCert); }},
    {"SelectDevice",
     [](const QJsonObject& r) { return Select(r, "deviceNameList", RunSelectDevice); }},
    {"SelectSeal", [](const QJsonObject& r) { return Select(r, "sealNameList", RunSelectSeal); }},
    {"GetOpenFileName",
     [](const QJsonObject& r) {
       return FileName(RunGetOpenFileName(Text(r, "title"), Text(r, "dir"), Text(r, "filter")));
     }},
    {"GetOpenFileNames",
     [](const QJsonObject& r) {
       const QStringList paths =
           RunGetOpenFileNames(Text(r, "title"), Text(r, "dir"), Text(r, "filter"));
       return QJsonObject{{"ret", 0}, {"fileNames", QJsonArray::fromStringList(paths)}};
     }},
    {"GetSaveFileName",
     [](const QJsonObject& r) {
       return FileName(RunGetSaveFileName(Text(r, "title"), Text(r, "dir"), Text(r, "filter"),
                                          Text(r, "selectName")));
     }},
    {"ShowVQEConfirm",
     [](const QJsonObject& r) {
       const int result = RunVQEConfirm(Text(r, "id"), Text(r, "title"), Number(r, "transType"),
                                        Text(r, "qrCodeMessage"), Text(r, "pushMessage"),
                                        Text(r, "qrCode"), Number(r, "qrCodeTimeOut"));
       return QJsonObject{{"ret", result}};
     }},
    {"ShowCommonLoginConfirm", CommonLogin},
};

}  // namespace

int WriteResponse(const QJsonObject& response, const QByteArray& path) {
  const QByteArray bytes = QJsonDocument(response).toJson(QJsonDocument::Indented);
  const int fd =
      ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const char* data = bytes.constData();
  size_t left = static_cast<size_t>(bytes.size());
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  return 0;
}

int WriteOkResponse(const QByteArray& path) { return WriteResponse({{"ret", 0}}, path); }

int WriteErrorResponse(int code, const QString& message, const QByteArray& path) {
  return WriteResponse({{"ret", code}, {"message", message}}, path);
}

int RunHost(int argc, char** argv) {
  QApplication app(argc, argv);
  // The dialogs are Chinese; so are the numbers and dates the standard ones write.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/logo/res/logo.png")));
  // Kept to the end of the process: it translates the standard dialogs' texts.
  static QTranslator translator;
  (void)translator.load(QStringLiteral(":/qt_zh_CN.qm"));
  QApplication::installTranslator(&translator);
  WLogManager::Instance()->LoadSettings();

  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  qDebug() << arguments;
  if (argc != 3) {
    Print(QStringLiteral("command param count not 2"), false);
    return -1;
  }
  Print(QStringLiteral("input file:") + arguments[1], true);
  Print(QStringLiteral("output file:") + arguments[2], true);
  const QString requestPath = arguments[1];
  const QString responsePath = arguments[2];
  // The files are opened by the bytes given: the dialogs switch the locale's codec to UTF-8,
  // which would turn a path decoded in another code page into another path.
  const QByteArray responseFile(argv[2]);

  // Kept open to the end of the run.
  QFile requestFile;
  const int requestFd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (requestFd < 0 ||
      !requestFile.open(requestFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (requestFd >= 0) ::close(requestFd);
    Print(QStringLiteral("read request json file failed:") + requestPath, false);
    return -1;
  }
  QJsonObject request;
  QString error;
  if (!ParseRequest(requestFile.readAll(), &request, &error)) {
    Print(error, false);
    return -1;
  }

  const QString name = Text(request, "name");
  if (name.isEmpty()) {
    Print(
        QStringLiteral("无法获取UI名称:") + name + QStringLiteral(" in json file:") + responsePath,
        false);
    return WriteErrorResponse(-1, QStringLiteral("无法获取UI名称"), responseFile);
  }
  Print(QStringLiteral("requstFile:") + requestPath + QStringLiteral(",response file:") +
            responsePath + QStringLiteral(",name:") + name,
        true);
  for (const Handler& handler : kHandlers) {
    if (name == QLatin1String(handler.name)) {
      // A response file that cannot be written leaves the status at 0.
      (void)WriteResponse(handler.run(request), responseFile);
      return 0;
    }
  }
  Print(QStringLiteral("unsupport request name\n"), false);
  return 0;
}

}  // namespace dialoghost

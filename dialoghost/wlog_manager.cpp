#include "dialoghost/wlog_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringList>
#include <QTextCodec>
#include <QTextStream>

namespace dialoghost {
namespace {

const char* TypeName(int type) {
  switch (type) {
    case QtDebugMsg:
      return "Debug";
    case QtWarningMsg:
      return "Warning";
    case QtCriticalMsg:
      return "Critical";
    case QtFatalMsg:
      return "Fatal";
    case QtInfoMsg:
      return "Info";
    default:
      return "Unkwon";
  }
}

// True unless empty, 0 or false in any letter case.
bool TruthOf(const QVariant& value) {
  const QString text = value.toString().trimmed();
  return !(text.isEmpty() || text == QLatin1String("0") ||
           text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// Creates the folder and its missing parents, each readable by the user only.
void MakePath(const QString& dir) {
  const QStringList parts = QDir::cleanPath(dir).split('/');
  QString path;
  for (int i = 0; i < parts.size(); ++i) {
    path += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
    if (!path.isEmpty()) ::mkdir(QFile::encodeName(path).constData(), 0700);
  }
}

}  // namespace

WLogManager* WLogManager::active_ = nullptr;

WLogManager* WLogManager::Instance() {
  // Deliberately never destroyed: messages may come until the very end of the process.
  static WLogManager* instance = new WLogManager();
  return instance;
}

WLogManager::WLogManager() = default;

WLogManager::~WLogManager() { dayFile_.close(); }

void WLogManager::LoadSettings() { LoadSettings(QCoreApplication::applicationDirPath()); }

void WLogManager::LoadSettings(const QString& exeDir) {
  settings_ = std::make_unique<QSettings>(exeDir + "/WLog.ini", QSettings::IniFormat);
  settings_->setIniCodec("utf-8");
  settings_->beginGroup(QStringLiteral("SETTINGS"));
  isOutput_ = TruthOf(settings_->value(QStringLiteral("IsOutput"), false));
  if (!isOutput_) return;
  const QString methods = settings_->value(QStringLiteral("OutputMethod")).toStringList().join(';');
  openMode_ = settings_->value(QStringLiteral("OpenMode"), QStringLiteral("app")).toString();
  if (methods.contains(QLatin1String("file"))) {
    QString dir = settings_->value(QStringLiteral("OutputDir")).toString();
    if (dir.isEmpty()) dir = exeDir + "/log";
    dir.replace(QLatin1String("$(exedir)"), exeDir);
    outputDir_ = dir;
    MakePath(outputDir_);
    level_ = settings_->value(QStringLiteral("Level"), 0).toInt();
    active_ = this;
    previousHandler_ = qInstallMessageHandler(&WLogManager::MessageHandler);
  }
  if (methods.contains(QLatin1String("console"))) consoleEcho_ = true;
  if (methods.contains(QLatin1String("net"))) {
    // Read for completeness; the host has no network output.
    (void)settings_->value(QStringLiteral("Ip"));
    (void)settings_->value(QStringLiteral("Port"));
    (void)settings_->value(QStringLiteral("LogName"));
  }
}

void WLogManager::MessageHandler(QtMsgType type, const QMessageLogContext& context,
                                 const QString& text) {
  active_->WriteMessage(type, context, text);
}

void WLogManager::WriteMessage(QtMsgType type, const QMessageLogContext& context,
                               const QString& text) {
  if (static_cast<int>(type) < level_) return;
  if (!consoleEcho_ && outputDir_.isEmpty()) return;
  QMutexLocker lock(&mutex_);
  const QDateTime now = clock_();
  const QString file =
      context.file ? QFileInfo(QString::fromUtf8(context.file)).fileName() : QString();
  const QString line =
      QStringLiteral("[%1][%2][%3:%4][tid:%5]")
          .arg(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz")),
               QString::fromLatin1(TypeName(type)), file, QString::number(context.line),
               QString::number(static_cast<long>(::syscall(SYS_gettid)))) +
      text;

  if (!outputDir_.isEmpty()) {
    const QString name =
        outputDir_ + "/" + now.date().toString(QStringLiteral("yyyy_MM_dd")) + ".log";
    if (dayName_ != name) {
      if (dayFile_.isOpen()) dayFile_.close();
      dayName_ = name;
    }
    if (!dayFile_.isOpen()) {
      // Readable by the user only; "write" empties the file when it is opened.
      const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC |
                        (openMode_ == QLatin1String("write") ? O_TRUNC : 0);
      const int fd = ::open(QFile::encodeName(dayName_).constData(), flags, 0600);
      if (fd >= 0 && !dayFile_.open(fd, QIODevice::WriteOnly | QIODevice::Append,
                                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
      }
    }
    if (dayFile_.isOpen()) {
      QTextStream out(&dayFile_);
      out.setCodec(QTextCodec::codecForLocale());
      out << line << '\n';
      out.flush();
    }
  }
  if (consoleEcho_ && previousHandler_ != nullptr) {
    previousHandler_(type, context, line.size() > 256 ? line.left(256) : line);
  }
}

}  // namespace dialoghost

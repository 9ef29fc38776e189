#pragma once
// The host's log: WLog.ini beside the program decides whether messages also go to one file
// per day ("yyyy_MM_dd.log" in the output folder). When it does, every message of the process
// becomes one line there and is passed on, cut to 256 characters, to the handler in place
// before.

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <functional>
#include <memory>

namespace dialoghost {

class WLogManager : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;

  static WLogManager* Instance();

  // Reads WLog.ini beside the program (or in exeDir) and installs the handler when the
  // file output is configured.
  void LoadSettings();
  void LoadSettings(const QString& exeDir);
  void WriteMessage(QtMsgType type, const QMessageLogContext& context, const QString& text);
  // The installed handler; writes through the manager that installed it.
  static void MessageHandler(QtMsgType type, const QMessageLogContext& context,
                             const QString& text);

  // The local time the lines and day files are named by.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  WLogManager();
  ~WLogManager() override;

 private:
  static WLogManager* active_;  // the one whose handler is installed

  std::unique_ptr<QSettings> settings_;
  bool isOutput_ = false;
  bool consoleEcho_ = true;
  QString outputDir_;
  QMutex mutex_;
  int level_ = 0;
  QtMessageHandler previousHandler_ = nullptr;
  QString openMode_;
  QFile dayFile_;
  QString dayName_;  // the day file's path
  Clock clock_ = [] { return QDateTime::currentDateTime(); };
};

}  // namespace dialoghost

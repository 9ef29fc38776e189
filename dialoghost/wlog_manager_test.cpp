#include "dialoghost/wlog_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextCodec>
#include <vector>

namespace dialoghost {
namespace {

std::vector<QString> echoed;

void Capture(QtMsgType, const QMessageLogContext&, const QString& text) { echoed.push_back(text); }

class WLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    ASSERT_TRUE(dir_.isValid());
    echoed.clear();
    qInstallMessageHandler(Capture);
    log_.SetClock([this] { return now_; });
  }
  void TearDown() override { qInstallMessageHandler(nullptr); }

  void Ini(const QString& settings) {
    QFile ini(dir_.path() + "/WLog.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Of another size each time: QSettings takes a file it has read, unchanged, from its cache.
    ini.write(("[SETTINGS]\n" + settings + "; " + QString(++writes_, 'x') + "\n").toUtf8());
  }
  QString Read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<none>";
    return QString::fromUtf8(f.readAll());
  }
  static int Mode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
  }
  void Write(QtMsgType type, const QString& text) {
    log_.WriteMessage(type, QMessageLogContext(), text);
  }
  QtMessageHandler Installed() {
    QtMessageHandler h = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(h);
    return h;
  }

  QTemporaryDir dir_;
  int writes_ = 0;
  WLogManager log_;
  QDateTime now_{QDate(2024, 3, 5), QTime(10, 11, 12, 13)};
};

TEST_F(WLogTest, FileOutputOnlyWhenSwitchedOnAndNamed) {
  struct Case {
    const char* settings;
    bool handler;
  };
  const Case cases[] = {
      {"IsOutput=true\nOutputMethod=console\n", false},
      {"IsOutput=false\nOutputMethod=file\n", false},
      {"IsOutput=0\nOutputMethod=file\n", false},
      {"IsOutput=FALSE\nOutputMethod=file\n", false},
      {"IsOutput=\nOutputMethod=file\n", false},
      {"OutputMethod=file\n", false},
      {"IsOutput=1\nOutputMethod=file\n", true},
      {"IsOutput=yes\nOutputMethod=\"console,file\"\n", true},
      {"IsOutput=true\nOutputMethod=console, file\n", true},
      // A word that merely contains "file" switches it on too.
      {"IsOutput=true\nOutputMethod=profile\n", true},
  };
  for (const Case& c : cases) {
    qInstallMessageHandler(Capture);
    QDir(dir_.path() + "/log").removeRecursively();
    Ini(c.settings);
    WLogManager log;
    log.LoadSettings(dir_.path());
    EXPECT_EQ(Installed() != &Capture, c.handler) << c.settings;
    EXPECT_EQ(QDir(dir_.path() + "/log").exists(), c.handler) << c.settings;
    qInstallMessageHandler(Capture);
  }
}

TEST_F(WLogTest, DayFileBesideTheProgramByDefault) {
  Ini("IsOutput=true\nOutputMethod=file\n");
  log_.LoadSettings(dir_.path());
  ASSERT_NE(Installed(), &Capture);
  qDebug("through the handler");
  Write(QtWarningMsg, QStringLiteral("警告 text"));
  const QString path = dir_.path() + "/log/2024_03_05.log";
  const QStringList lines = Read(path).split('\n');
  ASSERT_EQ(lines.size(), 3) << Read(path).toStdString();
  const QString tid = lines[0].section("[tid:", 1).section(']', 0, 0);
  EXPECT_GT(tid.toLong(), 0);
  EXPECT_EQ(lines[1], "[2024-03-05 10:11:12:013][Warning][:0][tid:" + tid + "]警告 text");
  // Messages of a release build carry no source location.
  EXPECT_EQ(lines[0], "[2024-03-05 10:11:12:013][Debug][:0][tid:" + tid + "]through the handler");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(Mode(dir_.path() + "/log"), 0700);
  EXPECT_EQ(Mode(path), 0600);
  // The echo goes on to the handler that was there before.
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(echoed[1], lines[1]);
}

TEST_F(WLogTest, OutputDirBelowTheProgramsFolder) {
  Ini("IsOutput=true\nOutputMethod=file\nOutputDir=$(exedir)/logs/host\n");
  log_.LoadSettings(dir_.path());
  Write(QtInfoMsg, "x");
  EXPECT_NE(Read(dir_.path() + "/logs/host/2024_03_05.log"), "<none>");
}

TEST_F(WLogTest, LevelDropsLowerTypes) {
  const struct {
    int level;
    const char* kept;
  } cases[] = {{0, "DWCFI"}, {1, "WCFI"}, {4, "I"}, {5, ""}};
  const std::pair<QtMsgType, char> types[] = {{QtDebugMsg, 'D'},
                                              {QtWarningMsg, 'W'},
                                              {QtCriticalMsg, 'C'},
                                              {QtFatalMsg, 'F'},
                                              {QtInfoMsg, 'I'}};
  for (const auto& c : cases) {
    QFile::remove(dir_.path() + "/log/2024_03_05.log");
    Ini(QStringLiteral("IsOutput=true\nOutputMethod=file\nLevel=%1\n").arg(c.level));
    WLogManager log;
    log.SetClock([this] { return now_; });
    log.LoadSettings(dir_.path());
    for (const auto& [type, letter] : types) {
      log.WriteMessage(type, QMessageLogContext(), QString(QChar(letter)));
    }
    QString kept;
    for (const QString& line : Read(dir_.path() + "/log/2024_03_05.log").split('\n')) {
      if (!line.isEmpty() && line != "<none>") kept += line.right(1);
    }
    EXPECT_EQ(kept.toStdString(), c.kept) << c.level;
    qInstallMessageHandler(Capture);
  }
}

TEST_F(WLogTest, LongMessageWholeInTheFileCutInTheEcho) {
  Ini("IsOutput=true\nOutputMethod=file\n");
  log_.LoadSettings(dir_.path());
  const QString text(300, QChar('x'));
  Write(QtDebugMsg, text);
  EXPECT_TRUE(Read(dir_.path() + "/log/2024_03_05.log").endsWith(text + "\n"));
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0].size(), 256);
}

TEST_F(WLogTest, MidnightStartsTheNextDaysFile) {
  Ini("IsOutput=true\nOutputMethod=file\n");
  log_.LoadSettings(dir_.path());
  now_ = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999));
  Write(QtDebugMsg, "last of the year");
  now_ = QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 0));
  Write(QtDebugMsg, "first of the year");
  const QString before = Read(dir_.path() + "/log/2024_12_31.log");
  const QString after = Read(dir_.path() + "/log/2025_01_01.log");
  EXPECT_TRUE(before.startsWith("[2024-12-31 23:59:59:999]")) << before.toStdString();
  EXPECT_TRUE(before.endsWith("]last of the year\n"));
  EXPECT_TRUE(after.startsWith("[2025-01-01 00:00:00:000]")) << after.toStdString();
  EXPECT_TRUE(after.endsWith("]first of the year\n"));
}

TEST_F(WLogTest, OpenModeWriteEmptiesTheFileOnceAProcess) {
  for (const char* mode : {"write", "Write", "app"}) {
    QDir().mkpath(dir_.path() + "/log");
    QFile old(dir_.path() + "/log/2024_03_05.log");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("earlier run\n");
    old.close();
    Ini(QStringLiteral("IsOutput=true\nOutputMethod=file\nOpenMode=%1\n").arg(mode));
    WLogManager log;
    log.SetClock([this] { return now_; });
    log.LoadSettings(dir_.path());
    log.WriteMessage(QtDebugMsg, QMessageLogContext(), "one");
    log.WriteMessage(QtDebugMsg, QMessageLogContext(), "two");
    const QStringList lines = Read(old.fileName()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), QString(mode) == "write" ? 2 : 3) << mode;
    EXPECT_TRUE(lines.last().endsWith("]two"));
    qInstallMessageHandler(Capture);
  }
}

TEST_F(WLogTest, UnknownTypeName) {
  Ini("IsOutput=true\nOutputMethod=file\n");
  log_.LoadSettings(dir_.path());
  Write(static_cast<QtMsgType>(7), "odd");
  EXPECT_TRUE(Read(dir_.path() + "/log/2024_03_05.log").contains("][Unkwon][:0]"));
}

}  // namespace
}  // namespace dialoghost

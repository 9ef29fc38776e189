#include "dialoghost/dialog_calls.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QTextCodec>
#include <cstdio>
#include <memory>

#include "dialoghost/branding.h"
#include "dialoghost/change_pin_dialog.h"
#include "dialoghost/dialog_parts.h"
#include "dialoghost/input_pin_dialog.h"
#include "dialoghost/notification_dialog.h"
#include "dialoghost/select_dialog.h"
#include "dialoghost/standard_dialogs.h"

namespace dialoghost {
namespace {

const QString kLogoIco = QStringLiteral(":/logo/res/logo.ico");

void UseUtf8Locale() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8")); }

int VerifyPin(int kind, const QString& name, QString& pin, int maxRetryCount, int retryCount,
              int minPinLen, int maxPinLen) {
  InputPINDialog dialog(kind, maxRetryCount, retryCount, minPinLen, maxPinLen);
  dialog.SetMaxPinLen(ClampMaxPinLen(maxPinLen));
  dialog.SetName(name);
  dialog.RunModal();
  QString entered;
  const int result = dialog.GetPin(entered);
  if (result > 0) pin = entered;
  return result;
}

struct SelectTexts {
  const char* title;
  const char* kind;
  const char* caption;
};

int Select(const QStringList& names, const SelectTexts& texts) {
  SelectDialog dialog(names);
  dialog.setWindowTitle(QString::fromUtf8(texts.title));
  dialog.SetHeadingText(HeadingText(QString::fromUtf8(texts.kind)));
  dialog.SetCaptionText(QString::fromUtf8(texts.caption));
  dialog.RunModal();
  return dialog.GetSelectIndex();
}

}  // namespace

int RunMessageBox(const QString& title, const QString& message) {
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/logo/res/logo.ico")));
  UseUtf8Locale();
  InformationBoxWithTexts(nullptr, title, message, QStringLiteral("确定"), QString(), QString(), 0,
                          -1);
  return 0;
}

int RunConfirm(const QString& title, const QString& message, const QString& button0,
               const QString& button1, const QString& button2) {
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/logo/res/logo.ico")));
  UseUtf8Locale();
  return QuestionBoxWithTexts(nullptr, title, message, button0, button1, button2, 0, -1);
}

int RunProgress(const QString& title, const QString& message) {
  UseUtf8Locale();
  WKProgressDialog dialog(nullptr);
  dialog.setObjectName(QStringLiteral("progressDialog"));
  dialog.setRange(0, 0);
  if (auto* bar = dialog.findChild<QProgressBar*>())
    bar->setObjectName(QStringLiteral("progressBar"));
  dialog.setWindowTitle(title);
  dialog.setLabel(MakeLabel(&dialog, "messageLabel", QString(), Qt::AlignCenter));
  dialog.setLabelText(message);
  dialog.setModal(true);
  dialog.setCancelButtonText(QString());
  dialog.setWindowIcon(QIcon(kLogoIco));
  dialog.setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                        Qt::WindowStaysOnTopHint);
  dialog.exec();
  return 0;
}

int ClampMaxPinLen(int maxPinLen) { return maxPinLen >= 1 && maxPinLen <= 32 ? maxPinLen : 8; }

int RunNotification(const QString& title, const QString& message, const QByteArray& actions,
                    int width, int height, int baseHeight) {
  NotificationDialog dialog(title, message, actions, width, height, baseHeight);
  dialog.ShowAtCorner();
  return dialog.GetButtonClicked();
}

int RunVQEConfirm(const QString& id, const QString& title, int transType,
                  const QString& qrCodeMessage, const QString& pushMessage, const QString& qrCode,
                  int qrCodeTimeOut) {
  VQEConfirmDialog dialog(id, title, transType, qrCodeMessage, pushMessage, qrCode, qrCodeTimeOut);
  dialog.RunModal();
  return dialog.GetResult();
}

int RunCommonLogin(const CommonLoginParams& params, CommonLoginChoice& choice) {
  CommonLoginDialog dialog(params);
  dialog.RunModal();
  const int result = dialog.GetResult();
  if (result == 0) choice = dialog.GetChoice();
  return result;
}

int RunImageNotification(const QString& title, const QString& imagePath, int imageWidth,
                         int imageHeight, int height, int baseHeight, const QByteArray& actions) {
  ImageNotificationDialog dialog(title, imagePath, imageWidth, imageHeight, height, baseHeight,
                                 actions);
  dialog.ShowAtCorner();
  return dialog.GetButtonClicked();
}

int RunVerifyPin(const QString& name, QString& pin, int maxRetryCount, int retryCount,
                 int minPinLen, int maxPinLen) {
  return VerifyPin(1, name, pin, maxRetryCount, retryCount, minPinLen, maxPinLen);
}

int RunVerifyDevicePin(const QString& name, QString& pin, int maxRetryCount, int retryCount,
                       int minPinLen, int maxPinLen) {
  return VerifyPin(kDevicePin, name, pin, maxRetryCount, retryCount, minPinLen, maxPinLen);
}

int RunVerifySealPin(const QString& name, QString& pin, int maxRetryCount, int retryCount,
                     int minPinLen, int maxPinLen) {
  return VerifyPin(kSealPin, name, pin, maxRetryCount, retryCount, minPinLen, maxPinLen);
}

int RunChangePin(const QString& deviceName, QString& oldPin, QString& newPin, int maxRetryCount,
                 int retryCount, int minPinLen, int maxPinLen, int rule, int newNotEqualOld,
                 int reason, const QString& regexp, const QString& errorMessage) {
  ChangePINDialog dialog(1, maxRetryCount, retryCount, minPinLen, maxPinLen, rule, newNotEqualOld,
                         reason, regexp, errorMessage);
  dialog.SetMaxPinLen(ClampMaxPinLen(maxPinLen));
  dialog.SetDeviceName(deviceName);
  dialog.RunModal();
  QString oldEntered, newEntered;
  const int result = dialog.GetPins(oldEntered, newEntered);
  if (result > 0) {
    oldPin = oldEntered;
    newPin = newEntered;
  }
  return result;
}

QStringList SplitNameList(const QString& list) {
  const QStringList names = list.split(QLatin1Char(';'), Qt::KeepEmptyParts);
  std::printf("%d", static_cast<int>(names.size()));
  std::fflush(stdout);
  return names;
}

int SelectCertFromList(const QStringList& names) {
  return Select(names, {"选择证书", "数字证书", "证书列表"});
}

int SelectDeviceFromList(const QStringList& names) {
  return Select(names, {"选择设备", "数字证书设备", "设备列表"});
}

int SelectSealFromList(const QStringList& names) {
  return Select(names, {"选择印章", "数字证书", "印章列表"});
}

int RunSelectCert(const QString& list) { return SelectCertFromList(SplitNameList(list)); }

int RunSelectDevice(const QString& list) { return SelectDeviceFromList(SplitNameList(list)); }

int RunSelectSeal(const QString& list) { return SelectSealFromList(SplitNameList(list)); }

QString RunGetOpenFileName(const QString& title, const QString& dir, const QString& filter) {
  return ChooseOpenFile(nullptr, title, dir, filter, nullptr, QFileDialog::Options());
}

QStringList RunGetOpenFileNames(const QString& title, const QString& dir, const QString& filter) {
  return ChooseOpenFiles(nullptr, title, dir, filter, nullptr, QFileDialog::Options());
}

QString RunGetSaveFileName(const QString& title, const QString& dir, const QString& filter,
                           const QString& selectName) {
  return ChooseSaveFile(nullptr, title, dir, filter, selectName, nullptr, QFileDialog::Options());
}

}  // namespace dialoghost

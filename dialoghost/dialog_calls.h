#pragma once
// One operation per dialog: each builds its dialog from plain values, runs it modally and
// hands back its result once it has closed. PINs come back as text, whole, whatever their
// length in UTF-8.

#include <QString>
#include <QStringList>

#include "dialoghost/confirm_dialogs.h"

namespace dialoghost {

int RunMessageBox(const QString& title, const QString& message);
int RunConfirm(const QString& title, const QString& message, const QString& button0,
               const QString& button1, const QString& button2);
int RunProgress(const QString& title, const QString& message);

// Above 0 when a PIN was entered (pin set), 0 after a cancel (pin untouched).
int RunVerifyPin(const QString& name, QString& pin, int maxRetryCount, int retryCount,
                 int minPinLen, int maxPinLen);
int RunVerifyDevicePin(const QString& name, QString& pin, int maxRetryCount, int retryCount,
                       int minPinLen, int maxPinLen);
int RunVerifySealPin(const QString& name, QString& pin, int maxRetryCount, int retryCount,
                     int minPinLen, int maxPinLen);
int RunChangePin(const QString& deviceName, QString& oldPin, QString& newPin, int maxRetryCount,
                 int retryCount, int minPinLen, int maxPinLen, int rule, int newNotEqualOld,
                 int reason, const QString& regexp, const QString& errorMessage);

// The notification windows: the code of the button that closed them (-1: none).
int RunNotification(const QString& title, const QString& message, const QByteArray& actions,
                    int width, int height, int baseHeight);
int RunImageNotification(const QString& title, const QString& imagePath, int imageWidth,
                         int imageHeight, int height, int baseHeight, const QByteArray& actions);

// The mobile-signing windows: the dialog's result (0 after the login's OK, -1 otherwise);
// the login fills choice only for 0.
int RunVQEConfirm(const QString& id, const QString& title, int transType,
                  const QString& qrCodeMessage, const QString& pushMessage, const QString& qrCode,
                  int qrCodeTimeOut);
int RunCommonLogin(const CommonLoginParams& params, CommonLoginChoice& choice);

// The longest PIN a PIN field takes: maxPinLen within 1..32, else 8.
int ClampMaxPinLen(int maxPinLen);

// The pieces between ";" in order; an empty piece stays as an empty entry.
QStringList SplitNameList(const QString& list);

// The chosen row counted from 0, or -1.
int RunSelectCert(const QString& list);
int RunSelectDevice(const QString& list);
int RunSelectSeal(const QString& list);
int SelectCertFromList(const QStringList& names);
int SelectDeviceFromList(const QStringList& names);
int SelectSealFromList(const QStringList& names);

// The chosen path(s), empty when cancelled.
QString RunGetOpenFileName(const QString& title, const QString& dir, const QString& filter);
QStringList RunGetOpenFileNames(const QString& title, const QString& dir, const QString& filter);
QString RunGetSaveFileName(const QString& title, const QString& dir, const QString& filter,
                           const QString& selectName);

}  // namespace dialoghost

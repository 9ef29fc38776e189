#pragma once
// PIN entry for a certificate (kind 1), a key (kind 2) or a seal (kind 4): whose PIN is asked,
// the tries left and a masked field; OK only once the PIN is long enough.

#include <QString>

#include "dialoghost/base_dialog.h"

class QLineEdit;
class QPushButton;

namespace dialoghost {

class NameLabel;

inline constexpr int kDevicePin = 2;
inline constexpr int kSealPin = 4;

// The tries-left text: plain above 2 tries (the count taken as unsigned), else the warning.
QString RetryText(int retryCount);
bool RetryIsWarning(int retryCount);

class InputPINDialog : public BaseDialog {
  Q_OBJECT

 public:
  InputPINDialog(int kind, int maxRetryCount, int retryCount, int minPinLen, int maxPinLen);

  void SetName(const QString& name);
  void SetMaxPinLen(int length);
  void RunModal();
  // 0 and pin untouched when no PIN was entered; else the PIN and its length in UTF-16 units.
  int GetPin(QString& pin) const;

 private slots:
  void InputChanged();
  void ButtonOKClicked();
  void ButtonCancelClicked();

 private:
  int kind_;
  QString pin_;
  NameLabel* name_;
  QLineEdit* edit_;
  QPushButton* ok_;
  int minPinLen_;
};

}  // namespace dialoghost

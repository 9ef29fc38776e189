#pragma once
// PIN change of a key: the current PIN, the new PIN twice, checked against the password rule
// of the request while the person types; OK only when every check passes.

#include <QString>

#include "dialoghost/base_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialoghost {

class NameLabel;

// The rule (0 to 6) and the pattern that a new PIN must pass. False with the hint to show.
// The pattern must match the whole PIN, case-sensitive; an invalid one matches nothing.
bool CheckPinRule(int rule, const QString& regexp, const QString& errorMessage, const QString& pin,
                  QString* message);

class ChangePINDialog : public BaseDialog {
  Q_OBJECT

 public:
  ChangePINDialog(int kind, int maxRetryCount, int retryCount, int minPinLen, int maxPinLen,
                  int rule, int newNotEqualOld, int reason, const QString& regexp,
                  const QString& errorMessage);

  void SetDeviceName(const QString& name);
  // The longest new PIN (and confirmation); the current PIN's field keeps its own limit.
  void SetMaxPinLen(int length);
  int RunModal();
  // 0 and both untouched when no current PIN was entered; else the old PIN's length.
  int GetPins(QString& oldPin, QString& newPin) const;
  bool CheckRule(const QString& pin);

 private slots:
  void InputChanged();
  void ButtonOKClicked();
  void ButtonCancelClicked();

 private:
  void Fail(const QString& message);

  int kind_;
  QString oldPin_, newPin_, confirmPin_;
  NameLabel* deviceName_;
  QLineEdit* oldEdit_;
  QLineEdit* newEdit_;
  QLineEdit* confirmEdit_;
  QLabel* hint_;
  QPushButton* ok_;
  int minPinLen_;
  int rule_;
  int newNotEqualOld_;
  QString regexp_;
  QString errorMessage_;
};

}  // namespace dialoghost

#include "dialoghost/change_pin_dialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCodec>
#include <QVBoxLayout>
#include <iterator>

#include "dialoghost/branding.h"
#include "dialoghost/dialog_parts.h"
#include "dialoghost/input_pin_dialog.h"

namespace dialoghost {
namespace {

constexpr const char* kRed = "color:#ff0000;";
constexpr const char* kGreen = "color:#22b14c;";

struct Classes {
  bool digit = false, upper = false, lower = false, special = false;
};

enum class Allowed { Any, Digits, DigitsAndLetters };

struct RuleRow {
  Allowed allowed;
  bool needDigit, needLetter, needUpper, needLower, needSpecial;
  const char* notAllowed;
  const char* missing;
};

// Rules 0 to 6.
const RuleRow kRules[] = {
    {Allowed::Any, false, false, false, false, false, "", ""},
    {Allowed::Digits, false, false, false, false, false, "提示:新密码仅能包含0-9数字", ""},
    {Allowed::DigitsAndLetters, false, false, false, false, false, "提示:新密码仅能包含数字和字母",
     ""},
    {Allowed::DigitsAndLetters, true, true, false, false, false, "提示:新密码仅能包含数字和字母",
     "提示:新密码必须包含数字和字母"},
    {Allowed::Any, true, true, false, false, true, "", "提示:新密码必须包含数字、字母和特殊字符"},
    {Allowed::DigitsAndLetters, true, false, true, true, false,
     "提示:新密码仅能包含数字和大小写字母", "提示:新密码必须包含数字、大写字母和小写字母"},
    {Allowed::Any, true, false, true, true, true, "",
     "提示:新密码必须包含数字、大写字母、小写字母和特殊字符"},
};

}  // namespace

bool CheckPinRule(int rule, const QString& regexp, const QString& errorMessage, const QString& pin,
                  QString* message) {
  if (rule < 0 || rule >= static_cast<int>(std::size(kRules))) {
    *message = QStringLiteral("提示:不支持的密码规则");
    return false;
  }
  const RuleRow& row = kRules[rule];
  Classes seen;
  for (const QChar c : pin) {
    const ushort u = c.unicode();
    const bool digit = u >= '0' && u <= '9';
    const bool upper = u >= 'A' && u <= 'Z';
    const bool lower = u >= 'a' && u <= 'z';
    const bool special = !digit && !upper && !lower;
    const bool allowed = row.allowed == Allowed::Any || (row.allowed == Allowed::Digits && digit) ||
                         (row.allowed == Allowed::DigitsAndLetters && !special);
    if (!allowed) {
      *message = QString::fromUtf8(row.notAllowed);
      return false;
    }
    seen.digit |= digit;
    seen.upper |= upper;
    seen.lower |= lower;
    seen.special |= special;
  }
  if ((row.needDigit && !seen.digit) || (row.needLetter && !seen.upper && !seen.lower) ||
      (row.needUpper && !seen.upper) || (row.needLower && !seen.lower) ||
      (row.needSpecial && !seen.special)) {
    *message = QString::fromUtf8(row.missing);
    return false;
  }
  if (regexp.isEmpty()) return true;
  // The engine the service checks with (PCRE2); \A and \z hold the match to the whole PIN.
  const QRegularExpression re(QStringLiteral("\\A(?:") + regexp + QStringLiteral(")\\z"));
  if (re.isValid() && re.match(pin).hasMatch()) return true;
  if (errorMessage.isEmpty()) {
    *message = QStringLiteral("提示:新密码为简单密码，不满足密码安全要求，请更换其它密码");
  } else {
    QString text = errorMessage;
    const int at = text.indexOf(QStringLiteral("%s"));
    if (at >= 0) text.replace(at, 2, QStringLiteral("新密码"));
    *message = text;
  }
  return false;
}

ChangePINDialog::ChangePINDialog(int kind, int /*maxRetryCount*/, int retryCount, int minPinLen,
                                 int maxPinLen, int rule, int newNotEqualOld, int reason,
                                 const QString& regexp, const QString& errorMessage)
    : kind_(kind),
      minPinLen_(minPinLen),
      rule_(rule),
      newNotEqualOld_(newNotEqualOld),
      regexp_(Translate("ChangePINDialog", regexp)),
      errorMessage_(Translate("ChangePINDialog", errorMessage)) {
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  setObjectName(QStringLiteral("changePinDialog"));
  setFixedSize(Scaled(380), Scaled(420));
  setWindowIcon(QIcon(QStringLiteral(":/logo/res/logo.ico")));

  QLabel* logo = MakeLogo(this, QSize(Scaled(65), Scaled(38)));
  QLabel* heading =
      MakeLabel(this, "headingLabel", HeadingText(QStringLiteral("数字证书")), Qt::AlignCenter);
  QLabel* deviceCaption =
      MakeLabel(this, "deviceCaptionLabel", QStringLiteral("设备名称:"), Qt::AlignCenter);
  deviceName_ = new NameLabel(this, "deviceNameLabel", Qt::AlignCenter);
  QLabel* notice = MakeLabel(this, "noticeLabel", QString(), Qt::AlignCenter);
  if (reason == 1) {
    notice->setText(QStringLiteral("您设备当前为默认密码，请先修改密码"));
    notice->setStyleSheet(QString::fromLatin1(kRed));
  } else {
    notice->setText(RetryText(retryCount));
    if (RetryIsWarning(retryCount)) notice->setStyleSheet(QString::fromLatin1(kRed));
  }

  // A limit below 1 would make the current PIN's field take no input at all.
  const int oldMax = maxPinLen < 1 ? 8 : maxPinLen;
  struct Field {
    const char* caption;
    const char* captionName;
    const char* editName;
    QLineEdit** edit;
    int maxLength;
  };
  const Field fields[] = {
      {"旧口令:", "oldPinCaptionLabel", "oldPinEdit", &oldEdit_, oldMax},
      {"新口令:", "newPinCaptionLabel", "newPinEdit", &newEdit_, maxPinLen},
      {"新口令确认:", "confirmPinCaptionLabel", "confirmPinEdit", &confirmEdit_, maxPinLen},
  };
  QLabel* captions[3];
  for (int i = 0; i < 3; ++i) {
    captions[i] = MakeLabel(this, fields[i].captionName, QString::fromUtf8(fields[i].caption),
                            Qt::AlignLeft | Qt::AlignVCenter);
    captions[i]->setFixedWidth(Scaled(100));
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(fields[i].editName));
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(fields[i].maxLength);
    captions[i]->setBuddy(edit);
    *fields[i].edit = edit;
  }

  hint_ = MakeLabel(this, "hintLabel", QStringLiteral("提示:请输入旧口令"), Qt::AlignCenter);
  hint_->setStyleSheet(QString::fromLatin1(kRed));
  hint_->setWordWrap(true);
  hint_->setFixedWidth(Scaled(350));
  ok_ = MakeButton(this, "okButton", QStringLiteral("确 定"), true);
  ok_->setEnabled(false);
  QPushButton* cancel = MakeButton(this, "cancelButton", QStringLiteral("取 消"), false);
  for (QLineEdit* edit : {oldEdit_, newEdit_, confirmEdit_}) {
    connect(edit, &QLineEdit::textChanged, this, &ChangePINDialog::InputChanged);
  }
  connect(ok_, &QPushButton::clicked, this, &ChangePINDialog::ButtonOKClicked);
  connect(cancel, &QPushButton::clicked, this, &ChangePINDialog::ButtonCancelClicked);

  const int margin = Scaled(8);
  auto* layout = new QVBoxLayout(this);
  Row(layout, margin)->addWidget(logo, 0, Qt::AlignHCenter);
  Row(layout, margin)->addWidget(heading);
  QHBoxLayout* deviceRow = Row(layout, margin);
  deviceRow->setAlignment(Qt::AlignCenter);
  deviceRow->addWidget(deviceCaption);
  deviceRow->addWidget(deviceName_);
  QHBoxLayout* noticeRow = Row(layout, margin);
  noticeRow->setAlignment(Qt::AlignCenter);
  noticeRow->addWidget(notice);
  QLineEdit* edits[] = {oldEdit_, newEdit_, confirmEdit_};
  for (int i = 0; i < 3; ++i) {
    QHBoxLayout* row = Row(layout, margin);
    row->addWidget(captions[i]);
    row->addWidget(edits[i]);
  }
  auto* hintRow = new QHBoxLayout();
  hintRow->setAlignment(Qt::AlignCenter);
  hintRow->addWidget(hint_);
  layout->addLayout(hintRow);
  ButtonRow(layout, margin, ok_, cancel);

  setWindowTitle(QStringLiteral("修改口令"));
  setFixedHeight(sizeHint().height());
}

void ChangePINDialog::SetDeviceName(const QString& name) {
  deviceName_->SetName(Translate("ChangePINDialog", name));
}

void ChangePINDialog::SetMaxPinLen(int length) {
  newEdit_->setMaxLength(length);
  confirmEdit_->setMaxLength(length);
}

int ChangePINDialog::RunModal() {
  setModal(true);
  activateWindow();
  MoveToCenter();
  exec();
  return 0;
}

int ChangePINDialog::GetPins(QString& oldPin, QString& newPin) const {
  if (oldPin_.isEmpty()) return 0;
  oldPin = oldPin_;
  newPin = newPin_;
  return oldPin_.size();
}

void ChangePINDialog::Fail(const QString& message) {
  hint_->setText(message);
  hint_->setStyleSheet(QString::fromLatin1(kRed));
  ok_->setEnabled(false);
}

bool ChangePINDialog::CheckRule(const QString& pin) {
  QString message;
  if (CheckPinRule(rule_, regexp_, errorMessage_, pin, &message)) return true;
  Fail(message);
  return false;
}

void ChangePINDialog::InputChanged() {
  const auto shorter = [this](const QLineEdit* edit) {
    return static_cast<unsigned>(edit->text().size()) < static_cast<unsigned>(minPinLen_);
  };
  const QString oldPin = oldEdit_->text();
  const QString newPin = newEdit_->text();
  if (shorter(oldEdit_)) return Fail(QStringLiteral("提示:请输入旧口令"));
  if (shorter(newEdit_)) return Fail(QStringLiteral("提示:请输入新口令"));
  if (shorter(confirmEdit_)) return Fail(QStringLiteral("提示:请再次输入新口令"));
  if (newPin != confirmEdit_->text()) return Fail(QStringLiteral("提示:两次输入的新口令不一致"));
  if (newNotEqualOld_ == 1 && oldPin == newPin) {
    return Fail(QStringLiteral("提示:新密码不能等于旧密码"));
  }
  if (!CheckRule(newPin)) return;
  hint_->setText(QStringLiteral("输入合法，请点击确定修改口令"));
  hint_->setStyleSheet(QString::fromLatin1(kGreen));
  ok_->setEnabled(true);
}

void ChangePINDialog::ButtonOKClicked() {
  oldPin_ = oldEdit_->text();
  newPin_ = newEdit_->text();
  confirmPin_ = confirmEdit_->text();
  close();
}

void ChangePINDialog::ButtonCancelClicked() { close(); }

}  // namespace dialoghost

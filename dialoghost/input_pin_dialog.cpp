#include "dialoghost/input_pin_dialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCodec>
#include <QVBoxLayout>
#include <clocale>

#include "dialoghost/branding.h"
#include "dialoghost/dialog_parts.h"

namespace dialoghost {

bool RetryIsWarning(int retryCount) { return static_cast<unsigned>(retryCount) <= 2; }

QString RetryText(int retryCount) {
  if (!RetryIsWarning(retryCount)) {
    return QStringLiteral("剩余尝试次数:") + QString::number(retryCount) + QStringLiteral("次");
  }
  return QStringLiteral("剩余尝试次数:仅剩") + QString::number(retryCount) +
         QStringLiteral("次，请谨慎操作");
}

namespace {
struct KindTexts {
  const char* title;
  const char* caption;
};

KindTexts TextsOf(int kind) {
  if (kind == kDevicePin) return {"数字证书设备登录", "设备名称:"};
  if (kind == kSealPin) return {"电子签章登录", "电子签章:"};
  return {"数字证书登录", "数字证书:"};
}
}  // namespace

InputPINDialog::InputPINDialog(int kind, int /*maxRetryCount*/, int retryCount, int minPinLen,
                               int maxPinLen)
    : kind_(kind), minPinLen_(minPinLen) {
  std::setlocale(LC_ALL, "");
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  setObjectName(QStringLiteral("inputPinDialog"));
  setFixedSize(Scaled(380), Scaled(420));
  setWindowIcon(QIcon(QStringLiteral(":/logo/res/logo.ico")));
  const KindTexts texts = TextsOf(kind_);

  QLabel* logo = MakeLogo(this, QSize(Scaled(65), Scaled(38)));
  QLabel* heading =
      MakeLabel(this, "headingLabel", HeadingText(QStringLiteral("数字证书")), Qt::AlignCenter);
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
  QLabel* caption = MakeLabel(this, "captionLabel", QString::fromUtf8(texts.caption), left);
  name_ = new NameLabel(this, "nameLabel", left);
  QLabel* retry = MakeLabel(this, "retryLabel", RetryText(retryCount), left);
  if (RetryIsWarning(retryCount)) retry->setStyleSheet(QStringLiteral("color:#ff0000;"));

  QLabel* pinCaption = MakeLabel(this, "pinCaptionLabel", QStringLiteral("口令:"), left);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("pinEdit"));
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setMaxLength(maxPinLen);
  pinCaption->setBuddy(edit_);

  ok_ = MakeButton(this, "okButton", QStringLiteral("确 定"), true);
  ok_->setEnabled(false);
  QPushButton* cancel = MakeButton(this, "cancelButton", QStringLiteral("取 消"), false);
  connect(edit_, &QLineEdit::textChanged, this, &InputPINDialog::InputChanged);
  connect(ok_, &QPushButton::clicked, this, &InputPINDialog::ButtonOKClicked);
  connect(cancel, &QPushButton::clicked, this, &InputPINDialog::ButtonCancelClicked);

  const int margin = Scaled(8);
  auto* layout = new QVBoxLayout(this);
  Row(layout, margin)->addWidget(logo, 0, Qt::AlignHCenter);
  Row(layout, margin)->addWidget(heading);
  QHBoxLayout* nameRow = Row(layout, margin);
  nameRow->setAlignment(left);
  nameRow->addWidget(caption);
  nameRow->addWidget(name_, 1);
  QHBoxLayout* retryRow = Row(layout, margin);
  retryRow->setAlignment(left);
  retryRow->addWidget(retry);
  QHBoxLayout* pinRow = Row(layout, margin);
  pinRow->addWidget(pinCaption);
  pinRow->addWidget(edit_);
  ButtonRow(layout, margin, ok_, cancel);

  setWindowTitle(QString::fromUtf8(texts.title));
  setFixedHeight(sizeHint().height());
}

void InputPINDialog::SetName(const QString& name) {
  name_->SetName(Translate("InputPINDialog", name));
}

void InputPINDialog::SetMaxPinLen(int length) { edit_->setMaxLength(length); }

void InputPINDialog::RunModal() {
  MoveToCenter();
  exec();
}

int InputPINDialog::GetPin(QString& pin) const {
  if (pin_.isEmpty()) return 0;
  pin = pin_;
  return pin_.size();
}

void InputPINDialog::InputChanged() {
  ok_->setEnabled(static_cast<unsigned>(edit_->text().size()) >= static_cast<unsigned>(minPinLen_));
}

void InputPINDialog::ButtonOKClicked() {
  pin_ = edit_->text();
  close();
}

void InputPINDialog::ButtonCancelClicked() { close(); }

}  // namespace dialoghost

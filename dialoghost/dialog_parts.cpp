#include "dialoghost/dialog_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace dialoghost {

QLabel* MakeLogo(QWidget* parent, const QSize& size) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("logoLabel"));
  label->setFixedSize(size);
  label->setAlignment(Qt::AlignCenter);
  const QPixmap logo(QStringLiteral(":/logo/res/logo.bmp"));
  if (!logo.isNull()) {
    label->setPixmap(logo.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  return label;
}

QLabel* MakeLabel(QWidget* parent, const char* objectName, const QString& text,
                  Qt::Alignment alignment) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(alignment);
  label->setText(text);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* objectName, const QString& text,
                        bool isDefault) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setDefault(isDefault);
  button->setAutoDefault(isDefault);
  return button;
}

QHBoxLayout* Row(QBoxLayout* layout, int margin) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(margin, margin, margin, margin);
  layout->addLayout(row);
  return row;
}

void ButtonRow(QBoxLayout* layout, int margin, QPushButton* ok, QPushButton* cancel) {
  QHBoxLayout* row = Row(layout, margin);
  row->addStretch();
  row->addWidget(ok);
  row->addStretch();
  row->addWidget(cancel);
  row->addStretch();
}

}  // namespace dialoghost

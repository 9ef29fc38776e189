#include "dialoghost/select_dialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTextCodec>
#include <QVBoxLayout>

#include "dialoghost/branding.h"
#include "dialoghost/dialog_parts.h"

namespace dialoghost {

SelectDialog::SelectDialog(const QStringList& names) {
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  setObjectName(QStringLiteral("selectDialog"));
  setFixedSize(Scaled(380), Scaled(420));
  setWindowIcon(QIcon(QStringLiteral(":/logo/res/logo.ico")));

  logo_ = MakeLogo(this, QSize(Scaled(25), Scaled(25)));
  heading_ = MakeLabel(this, "headingLabel", BrandingLine(), Qt::AlignCenter);
  caption_ =
      MakeLabel(this, "captionLabel", QStringLiteral("选择列表"), Qt::AlignLeft | Qt::AlignVCenter);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("nameList"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  FitRowsToWidth(list_);
  for (const QString& name : names) list_->addItem(Translate("SelectDialog", name));
  if (list_->count() > 0) {
    // Current as well as selected, so that OK at once answers the first entry.
    list_->setCurrentRow(0);
    list_->item(0)->setSelected(true);
  }

  ok_ = MakeButton(this, "okButton", QStringLiteral("确 定"), true);
  cancel_ = MakeButton(this, "cancelButton", QStringLiteral("取 消"), false);
  connect(list_, &QListWidget::itemDoubleClicked, this, &SelectDialog::ItemDoubleClicked);
  connect(ok_, &QPushButton::clicked, this, &SelectDialog::ButtonOKClicked);
  connect(cancel_, &QPushButton::clicked, this, &SelectDialog::ButtonCancelClicked);

  const int margin = Scaled(8);
  auto* layout = new QVBoxLayout(this);
  auto* logoRow = Row(layout, margin);
  logoRow->addWidget(logo_, 0, Qt::AlignHCenter);
  Row(layout, margin)->addWidget(heading_);
  auto* listColumn = new QVBoxLayout();
  listColumn->addWidget(caption_);
  listColumn->addWidget(list_);
  layout->addLayout(listColumn);
  ButtonRow(layout, margin, ok_, cancel_);

  setWindowTitle(QStringLiteral("请选择"));
  setFixedHeight(sizeHint().height());
}

void SelectDialog::SetHeadingText(const QString& text) { heading_->setText(text); }

void SelectDialog::SetCaptionText(const QString& text) { caption_->setText(text); }

void SelectDialog::RunModal() {
  MoveToCenter();
  exec();
}

void SelectDialog::ButtonOKClicked() {
  index_ = list_->currentRow();
  close();
}

void SelectDialog::ButtonCancelClicked() {
  index_ = -1;
  close();
}

void SelectDialog::ItemDoubleClicked(QListWidgetItem* item) {
  item->setSelected(true);
  index_ = list_->row(item);
  close();
}

}  // namespace dialoghost

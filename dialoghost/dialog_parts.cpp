#include "dialoghost/dialog_parts.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QPaintEvent>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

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

NameLabel::NameLabel(QWidget* parent, const char* objectName, Qt::Alignment alignment)
    : QLabel(parent) {
  setObjectName(QString::fromLatin1(objectName));
  setTextFormat(Qt::PlainText);
  setAlignment(alignment);
}

void NameLabel::SetName(const QString& name) {
  name_ = name;
  setToolTip(name);
  Elide();
  updateGeometry();
}

QSize NameLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(name_) + m.left() + m.right() + 2 * margin(),
          QLabel::sizeHint().height()};
}

QSize NameLabel::minimumSizeHint() const {
  // Room for the ellipsis and a character or two; the layout gives it the rest it has.
  return {fontMetrics().horizontalAdvance(QStringLiteral("…MM")),
          QLabel::minimumSizeHint().height()};
}

void NameLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void NameLabel::Elide() {
  const int room = contentsRect().width() - 2 * margin();
  // Measured as sizeHint measures: the eliding itself rounds differently and would cut a name
  // in a label laid out to its exact width.
  if (fontMetrics().horizontalAdvance(name_) <= room) {
    setText(name_);
  } else {
    setText(fontMetrics().elidedText(name_, Qt::ElideRight, std::max(room, 0)));
  }
}

namespace {

// Rows no wider than the view, so that the view's elision applies instead of a scroll bar.
class FitDelegate : public QStyledItemDelegate {
 public:
  explicit FitDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(std::min(size.width(), view_->viewport()->width()));
    return size;
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() == QEvent::ToolTip && index.isValid() &&
        !index.data(Qt::ToolTipRole).isValid()) {
      QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view,
                         view->visualRect(index));
      return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }

 private:
  QAbstractItemView* view_;
};

}  // namespace

void FitRowsToWidth(QAbstractItemView* view) {
  view->setTextElideMode(Qt::ElideMiddle);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Laid out again at every change of width, so that the rows follow the view's.
  if (auto* list = qobject_cast<QListView*>(view)) list->setResizeMode(QListView::Adjust);
  view->setItemDelegate(new FitDelegate(view));
}

NameComboBox::NameComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { setToolTip(text); });
  connect(model(), &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex& /*parent*/, int first, int last) {
            for (int i = first; i <= last; ++i) setItemData(i, itemText(i), Qt::ToolTipRole);
          });
}

void NameComboBox::paintEvent(QPaintEvent* /*event*/) {
  // As the box paints itself, with the label's text cut to its field.
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  int room = field.width() - 2;
  if (!option.currentIcon.isNull()) room -= option.iconSize.width() + 4;
  option.currentText =
      fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(room, 0));
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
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

#pragma once
// Pieces that the host's dialogs build alike. Every widget gets an object name. Labels take
// their text as plain text: many show request data (certificate subjects any page may import),
// which a label would otherwise render as markup.

#include <QComboBox>
#include <QLabel>
#include <QSize>
#include <QString>

class QAbstractItemView;
class QBoxLayout;
class QHBoxLayout;
class QPaintEvent;
class QPushButton;
class QResizeEvent;
class QWidget;

namespace dialoghost {

// The logo picture ":/logo/res/logo.bmp" on a label of that fixed size, centred.
QLabel* MakeLogo(QWidget* parent, const QSize& size);
QLabel* MakeLabel(QWidget* parent, const char* objectName, const QString& text,
                  Qt::Alignment alignment);
QPushButton* MakeButton(QWidget* parent, const char* objectName, const QString& text,
                        bool isDefault);
// A certificate, key or seal name of any length: whole while it fits, else cut with "…" at
// the label's width, never wider than the dialog; the whole name is its tooltip.
class NameLabel : public QLabel {
 public:
  NameLabel(QWidget* parent, const char* objectName, Qt::Alignment alignment);

  void SetName(const QString& name);
  const QString& Name() const { return name_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();

  QString name_;
};

// Rows of a list that are wider than the list are cut with "…" in their middle (the end of
// a row often tells it from its neighbours), not scrolled; a row without a tooltip of its
// own shows its whole text as one.
void FitRowsToWidth(QAbstractItemView* view);
// A combo box of names: its current name cut with "…" where the box is too narrow for it,
// the whole name as the box's tooltip and each row's as the row's.
class NameComboBox : public QComboBox {
 public:
  explicit NameComboBox(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A new row with that margin at the end of the layout.
QHBoxLayout* Row(QBoxLayout* layout, int margin);
// The row of stretch, OK, stretch, Cancel, stretch.
void ButtonRow(QBoxLayout* layout, int margin, QPushButton* ok, QPushButton* cancel);

}  // namespace dialoghost

#pragma once
// Choice of one name from a list (certificates, keys, seals): the 0-based position of the
// chosen name in the list as received, or -1 when the person gives up.

#include <QStringList>

#include "dialoghost/base_dialog.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace dialoghost {

class SelectDialog : public BaseDialog {
  Q_OBJECT

 public:
  explicit SelectDialog(const QStringList& names);

  void SetHeadingText(const QString& text);
  void SetCaptionText(const QString& text);
  void RunModal();
  int GetSelectIndex() const { return index_; }

 private slots:
  void ButtonOKClicked();
  void ButtonCancelClicked();
  void ItemDoubleClicked(QListWidgetItem* item);

 private:
  QLabel* logo_;
  QLabel* heading_;
  QLabel* caption_;
  QListWidget* list_;
  QPushButton* ok_;
  QPushButton* cancel_;
  int index_ = -1;
};

}  // namespace dialoghost

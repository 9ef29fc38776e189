#pragma once
// Pieces that the host's dialogs build alike. Every widget gets an object name. Labels take
// their text as plain text: many show request data (certificate subjects any page may import),
// which a label would otherwise render as markup.

#include <QSize>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace dialoghost {

// The logo picture ":/logo/res/logo.bmp" on a label of that fixed size, centred.
QLabel* MakeLogo(QWidget* parent, const QSize& size);
QLabel* MakeLabel(QWidget* parent, const char* objectName, const QString& text,
                  Qt::Alignment alignment);
QPushButton* MakeButton(QWidget* parent, const char* objectName, const QString& text,
                        bool isDefault);
// A new row with that margin at the end of the layout.
QHBoxLayout* Row(QBoxLayout* layout, int margin);
// The row of stretch, OK, stretch, Cancel, stretch.
void ButtonRow(QBoxLayout* layout, int margin, QPushButton* ok, QPushButton* cancel);

}  // namespace dialoghost

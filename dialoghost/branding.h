#pragma once
// The branding line of a build: the issuing organisation's name above the dialogs' headings,
// empty in the unbranded build. The program's main sets it before any dialog is built.

#include <QString>

namespace dialoghost {

void SetBrandingLine(const QString& line);
QString BrandingLine();

// The heading of a dialog: the branding line, a line break and the kind word; the kind word
// alone without branding.
QString HeadingText(const QString& kind);

}  // namespace dialoghost

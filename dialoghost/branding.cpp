#include "dialoghost/branding.h"

namespace dialoghost {
namespace {
QString& Line() {
  static QString line;
  return line;
}
}  // namespace

void SetBrandingLine(const QString& line) { Line() = line; }

QString BrandingLine() { return Line(); }

QString HeadingText(const QString& kind) {
  if (Line().isEmpty()) return kind;
  return Line() + "\n" + kind;
}

}  // namespace dialoghost

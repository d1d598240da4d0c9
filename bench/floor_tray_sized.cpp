// The tray floor that does Form1's Load's job: floor_tray (one icon in the system tray, with
// floor_holder beside it), and at start a hidden window whose menu bar with the resident's two
// Japanese titles is sized and its outer size read, as the resident's Load does to centre its
// hidden window on its outer size while the bar is still shown. The window is never shown.
// tamseltray is measured against it in the same run, on a display of its own after floor_tray's.

#include <fontconfig/fontconfig.h>

#include <QMenuBar>
#include <QProxyStyle>
#include <QWidget>

#include "floor_tray.h"

namespace {

// fontconfig's first proportional face with Japanese for sans-serif, the face the resident's
// windows add to the default font. The same face, so that both map the same font file: a file's
// pages count as a program's own only while nothing else maps them, from none to 2 MB of the
// face by how much of it the machine has read, and a floor in another face would carry that alone.
QString japaneseFace() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  QString family;
  for (int i = 0; sorted && i < sorted->nfont && family.isEmpty(); ++i) {
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(sorted->fonts[i], FC_SPACING, 0, &spacing);
    FcLangSet* langs = nullptr;
    FcChar8* name = nullptr;
    if (spacing == FC_PROPORTIONAL &&
        FcPatternGetLangSet(sorted->fonts[i], FC_LANG, 0, &langs) == FcResultMatch &&
        FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual &&
        FcPatternGetString(sorted->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
      family = QString::fromUtf8(reinterpret_cast<const char*>(name));
  }
  if (sorted) FcFontSetDestroy(sorted);
  FcPatternDestroy(pattern);
  return family;
}

// The bar's extension buttons would load their icons, and with them Qt's image plugins, when
// the bar is made; the resident puts that off until a bar overflows, so the floor never loads them.
class NoExtensionIcons : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
      return QIcon();
    return QProxyStyle::standardIcon(which, option, widget);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Started first, as tamseltray starts its holder.
  if (!startFloorHolder()) return 1;

  // The bar stays in its window, as the resident's does; without this a menu bar asks the
  // session bus for a global menu service.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(new NoExtensionIcons);
  // As the resident: the face added only when there is one and the font lacks it.
  QFont font = QApplication::font();
  const QString japanese = japaneseFace();
  if (!japanese.isEmpty() && !font.families().contains(japanese)) {
    QStringList families = font.families().isEmpty() ? QStringList{font.family()} : font.families();
    families << japanese;
    font.setFamilies(families);
    QApplication::setFont(font);
  }

  // Form1's client area, 3090 x 1935 twips at 96 DPI, with its bar above it.
  QWidget window;
  auto* bar = new QMenuBar(&window);
  bar->addMenu(QStringLiteral("右クリック"));
  bar->addMenu(QStringLiteral("左ダブルクリック"));
  window.resize(206, 129 + bar->sizeHint().height());
  // The outer size the resident centres on.
  [[maybe_unused]] const QRect outer = window.frameGeometry();

  return runWithTrayIcon();
}

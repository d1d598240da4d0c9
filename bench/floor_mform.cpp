// The floor of the settings window's start-up on Linux: the settings window built by hand with
// bare Qt Widgets, as a program written for it alone would: the record read from its key file,
// a white window with its icon, banner and menu bar (access keys, F-key shortcuts), the label,
// the text box with its limit and the two buttons, the focus in the box. tamsel, built from its
// description by the generic builder, is measured against it in the same run.

#include <glib.h>

#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

namespace {

QString storedText() {
  const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/tasmel_nadro.ini");
  GKeyFile* file = g_key_file_new();
  QString text = QStringLiteral("Tamsel");
  if (g_key_file_load_from_file(file, path.toUtf8().constData(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* value = g_key_file_get_string(file, "Text", "Data", nullptr)) {
      text = QString::fromUtf8(value);
      g_free(value);
    }
  }
  g_key_file_free(file);
  return text;
}

int pixels(int twips, double dpi) {
  return static_cast<int>(twips * dpi / 1440.0 + 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  QApplication application(argc, argv);
  const QString text = storedText();
  const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();

  QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  window.setWindowTitle(QStringLiteral("MainForm（設定画面）"));
  QIcon icon;
  icon.addPixmap(QPixmap(QStringLiteral(":/floor/tamsel-32.png"), "png"));
  icon.addPixmap(QPixmap(QStringLiteral(":/floor/tamsel-16.png"), "png"));
  window.setWindowIcon(icon);

  QMenuBar bar(&window);
  QMenu* file = bar.addMenu(QStringLiteral("ファイル(&F)"));
  file->addAction(QStringLiteral("設定保存(&S)"))->setShortcut(QKeySequence(Qt::Key_F4));
  file->addSeparator();
  file->addAction(QStringLiteral("終了(&E)"), &application, &QApplication::quit)
      ->setShortcut(QKeySequence(Qt::Key_F6));
  QMenu* help = bar.addMenu(QStringLiteral("ヘルプ(&H)"));
  help->addAction(QStringLiteral("ヘルプの表示(&V)"))->setShortcut(QKeySequence(Qt::Key_F1));
  help->addSeparator();
  help->addAction(QStringLiteral("バージョン(&A)"))->setShortcut(QKeySequence(Qt::Key_F2));
  const int barHeight = bar.sizeHint().height();
  const QSize client(pixels(3060, dpi), pixels(1470, dpi));
  bar.setGeometry(0, 0, client.width(), barHeight);

  QWidget area(&window);
  area.setGeometry(0, barHeight, client.width(), client.height());
  QPalette palette = area.palette();
  palette.setColor(QPalette::Window, Qt::white);
  area.setPalette(palette);
  area.setAutoFillBackground(true);
  QLabel banner(&area);
  banner.setPixmap(QPixmap(QStringLiteral(":/floor/banner.png"), "png"));
  banner.move(0, 0);
  banner.adjustSize();
  QLabel label(QStringLiteral("コピーする文字（最大５０文字）"), &area);
  label.setGeometry(pixels(120, dpi), pixels(480, dpi), pixels(2415, dpi), pixels(255, dpi));
  QLineEdit box(text, &area);
  box.setMaxLength(50);
  box.setGeometry(pixels(120, dpi), pixels(720, dpi), pixels(2775, dpi), pixels(270, dpi));
  QPushButton save(QStringLiteral("設定更新"), &area);
  save.setGeometry(pixels(480, dpi), pixels(1080, dpi), pixels(1065, dpi), pixels(255, dpi));
  QPushButton close(QStringLiteral("閉じる"), &area);
  close.setGeometry(pixels(1680, dpi), pixels(1080, dpi), pixels(1065, dpi), pixels(255, dpi));
  QObject::connect(&close, &QPushButton::clicked, &application, &QApplication::quit);

  window.setFixedSize(client.width(), client.height() + barHeight);
  window.move(QGuiApplication::primaryScreen()->geometry().center() -
              QPoint(window.width() / 2, window.height() / 2));
  window.show();
  window.activateWindow();
  box.setFocus();
  return application.exec();
}

// Test tool: a viewer for web pages that the end-to-end tests make the
// desktop's default for the help. It shows the file it is given in Qt's own
// rich-text browser, titled with the page's <title>, without a frame or
// scroll bars, so that a screenshot of it holds the page's text only.
//   helpview FILE

#include <QApplication>
#include <QTextBrowser>
#include <QUrl>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) return 2;
  QTextBrowser view;
  view.setFrameShape(QFrame::NoFrame);
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  view.setWindowTitle(view.documentTitle());
  view.resize(800, 600);
  view.show();
  return QApplication::exec();
}

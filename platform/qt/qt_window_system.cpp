#include "platform/qt/qt_window_system.h"

#include <fontconfig/fontconfig.h>
#include <xcb/xcb.h>

#include <QEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/qdrawutil.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forms/failure.h"
#include "forms/twips.h"
#include "platform/qt/qt_text.h"
#include "platform/x11/x11_atoms.h"

namespace tamsel::qt {

namespace {

[[noreturn]] void unsupported(const forms::FormDesc& form, const std::string& what) {
  throw PlatformError("Qt window builder: " + form.name + ": " + what + " is not supported yet");
}

// The family fontconfig picks for a face that may not be installed (MS P
// Gothic rarely is), asking for Japanese coverage where the font's character
// set is the Japanese one, so Japanese text never shows as boxes.
QString fontconfigMatch(const QString& face, int charset) {
  FcPattern* pattern = FcPatternCreate();
  const QByteArray utf8 = face.toUtf8();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.constData()));
  if (charset == forms::kJapaneseCharset)
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  QString family;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    family = QString::fromUtf8(reinterpret_cast<const char*>(name));
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

QFont toQFont(const forms::Font& desc) {
  QFont font;
  const QString face = toQString(desc.face);
  QStringList families{face};
  const QString fallback = fontconfigMatch(face, desc.charset);
  if (!fallback.isEmpty() && fallback != face) families << fallback;
  font.setFamilies(families);
  font.setPointSizeF(desc.points);
  // QFont's weights are the same 100..900 scale (400 regular, 700 bold).
  font.setWeight(static_cast<QFont::Weight>(std::clamp(desc.weight, 100, 900)));
  return font;
}

QRect toPixels(const forms::TwipRect& rect, double dpi) {
  return QRect(forms::twipsToPixels(rect.left, dpi), forms::twipsToPixels(rect.top, dpi),
               forms::twipsToPixels(rect.width, dpi), forms::twipsToPixels(rect.height, dpi));
}

// Leaves the window out of taskbars and pagers. Qt has no flag for it on a
// normal window; it keeps states already set on an unmapped window when it
// writes its own at show time.
void skipTaskbar(QWidget& window) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) throw PlatformError("Qt window builder: not running on X11");
  xcb_connection_t* c = x11->connection();
  const std::vector<xcb_atom_t> atoms =
      x11::internAtoms(c, {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
  if (std::find(atoms.begin(), atoms.end(), xcb_atom_t{XCB_ATOM_NONE}) != atoms.end())
    throw PlatformError("Qt window builder: the X server did not answer");
  const auto id = static_cast<xcb_window_t>(window.winId());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atoms[0], XCB_ATOM_ATOM, 32, 2, &atoms[1]);
  xcb_flush(c);
}

QIcon iconNamed(const forms::FormDesc& form) {
  const QString base = QStringLiteral(":/icons/") + QString::fromStdString(form.icon);
  QIcon icon;
  for (const char* size : {"-32.png", "-16.png"}) {
    const QString path = base + QLatin1String(size);
    if (QFile::exists(path)) icon.addFile(path);
  }
  if (icon.availableSizes().isEmpty()) unsupported(form, "the icon \"" + form.icon + "\" (no such resource)");
  return icon;
}

void checkSupported(const forms::FormDesc& form) {
  if (!form.caption.empty() || form.controlBox || form.minButton || form.maxButton)
    unsupported(form, "a window with a title bar");
  if (form.border != forms::Border::FixedDialog && form.border != forms::Border::None)
    unsupported(form, "a resizable or single-line border");
  if (!form.menus.empty()) unsupported(form, "a menu");
  if (form.background) unsupported(form, "a background colour");
  if (!form.picture.empty()) unsupported(form, "a background picture");
  for (const forms::ControlDesc& control : form.controls) {
    const std::string what = "control " + control.name + ": ";
    if (control.kind == forms::ControlKind::TextBox || control.kind == forms::ControlKind::Image)
      unsupported(form, what + "this kind of control");
    if (control.bordered) unsupported(form, what + "a border");
    if (control.align != forms::Align::Left) unsupported(form, what + "centred text");
    if (control.isDefault) unsupported(form, what + "a default button");
    if (!control.picture.empty() || control.maxLength != 0) unsupported(form, what + "a picture or length limit");
    if (control.kind == forms::ControlKind::Timer && control.intervalMs <= 0)
      unsupported(form, what + "a timer without interval");
  }
  for (const forms::Binding& binding : form.bindings) {
    const bool onForm = binding.source == form.name;
    const forms::ControlDesc* control = nullptr;
    for (const forms::ControlDesc& c : form.controls)
      if (c.name == binding.source) control = &c;
    const bool fits = (onForm && binding.kind == forms::EventKind::Load) ||
                      (control && control->kind == forms::ControlKind::Button &&
                       binding.kind == forms::EventKind::Click) ||
                      (control && control->kind == forms::ControlKind::Timer &&
                       binding.kind == forms::EventKind::Timer);
    if (!fits) unsupported(form, "the event binding on " + binding.source);
  }
}

// The window manager (or a session ending) closed the window: no handler
// runs, and with its only window gone the program ends.
class EndOnClose : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) QCoreApplication::exit(0);
    return QObject::eventFilter(watched, event);
  }
};

// The dialog frame a window without a title bar still has: a raised 3D edge
// around the client area, outside it, so the notice stands off whatever lies
// behind it.
class DialogFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    qDrawWinPanel(&painter, rect(), palette(), false);
  }
};

// The dialog frame is 45 twips wide (3 pixels at 96 DPI).
constexpr int kDialogFrameTwips = 45;

}  // namespace

QtWindowSystem::QtWindowSystem(const char* programPath, QString title) : title_(std::move(title)) {
  // The clipboard holder speaks X11; under Wayland this runs through XWayland.
  qputenv("QT_QPA_PLATFORM", "xcb");
  argv_[0] = const_cast<char*>(programPath);
  argv_[1] = nullptr;
  app_ = std::make_unique<QApplication>(argc_, argv_);
  QApplication::setQuitOnLastWindowClosed(false);
}

QtWindowSystem::~QtWindowSystem() = default;

double QtWindowSystem::dotsPerInch() const {
  return QGuiApplication::primaryScreen()->logicalDotsPerInch();
}

std::unique_ptr<QWidget> QtWindowSystem::build(const forms::FormDesc& form) {
  checkSupported(form);
  const double dpi = dotsPerInch();
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  const bool framed = form.border == forms::Border::FixedDialog;
  auto window = framed ? std::make_unique<DialogFrame>(nullptr, flags) : std::make_unique<QWidget>(nullptr, flags);
  window->setObjectName(QString::fromStdString(form.name));
  window->setWindowTitle(toQString(form.caption));
  const QSize clientSize(forms::twipsToPixels(form.clientWidth, dpi),
                         forms::twipsToPixels(form.clientHeight, dpi));
  const int frame = framed ? forms::twipsToPixels(kDialogFrameTwips, dpi) : 0;
  window->setFixedSize(clientSize + QSize(2 * frame, 2 * frame));
  // Controls are placed in twips from the client area's corner.
  auto* client = new QWidget(window.get());
  client->setObjectName(QStringLiteral("client"));
  client->setGeometry(QRect(QPoint(frame, frame), clientSize));
  if (!form.icon.empty()) window->setWindowIcon(iconNamed(form));
  window->installEventFilter(new EndOnClose(window.get()));

  QWidget* focus = nullptr;
  int focusIndex = 0;
  for (const forms::ControlDesc& control : form.controls) {
    const forms::Binding* click = form.find(control.name, forms::EventKind::Click);
    switch (control.kind) {
      case forms::ControlKind::Label: {
        auto* label = new QLabel(toQString(control.caption), client);
        label->setObjectName(QString::fromStdString(control.name));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(toPixels(control.rect, dpi));
        if (control.font) label->setFont(toQFont(*control.font));
        // A QLabel paints no background unless asked to; opaque labels fill.
        label->setAutoFillBackground(!control.transparent);
        label->setFocusPolicy(Qt::NoFocus);
        break;
      }
      case forms::ControlKind::Button: {
        auto* button = new QPushButton(toQString(control.caption), client);
        button->setObjectName(QString::fromStdString(control.name));
        button->setGeometry(toPixels(control.rect, dpi));
        if (control.font) button->setFont(toQFont(*control.font));
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(control.tabIndex >= 0 ? Qt::StrongFocus : Qt::NoFocus);
        if (control.tabIndex >= 0 && (!focus || control.tabIndex < focusIndex)) {
          focus = button;
          focusIndex = control.tabIndex;
        }
        if (click) {
          QObject::connect(button, &QPushButton::clicked, window.get(),
                           [this, handler = click->handler] { fire(handler); });
        }
        break;
      }
      case forms::ControlKind::Timer: {
        // Counting from creation, as the window's own timer.
        auto* timer = new QTimer(window.get());
        timer->setObjectName(QString::fromStdString(control.name));
        // Precise: a coarse timer may fire up to 5 % early, and the interval
        // is a promise to the user (copy stamps 5 s after it starts, not 4.75).
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(control.intervalMs);
        if (const forms::Binding* tick = form.find(control.name, forms::EventKind::Timer)) {
          QObject::connect(timer, &QTimer::timeout, window.get(),
                           [this, handler = tick->handler] { fire(handler); });
        }
        if (control.enabled) timer->start();
        break;
      }
      default:
        unsupported(form, "control " + control.name);
    }
  }
  if (focus) window->setFocusProxy(focus);
  if (!form.showInTaskbar) skipTaskbar(*window);
  if (form.centred) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window->move(screen.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  std::erase_if(built_, [](const QPointer<QWidget>& gone) { return gone.isNull(); });
  built_.emplace_back(window.get());
  return window;
}

void QtWindowSystem::fire(const forms::Handler& handler) {
  if (!silent_) forms::dispatch(*this, handler);
}

void QtWindowSystem::silence() {
  silent_ = true;
  for (const QPointer<QWidget>& window : built_)
    if (window)
      for (QTimer* timer : window->findChildren<QTimer*>()) timer->stop();
}

int QtWindowSystem::run(const forms::FormDesc& startup) {
  std::unique_ptr<QWidget> window = build(startup);
  if (const forms::Binding* load = startup.find(startup.name, forms::EventKind::Load)) fire(load->handler);
  window->show();
  // Window managers do not focus a new window kept out of the taskbar on
  // their own (openbox does not); the start-up window asks for it.
  window->activateWindow();
  if (QWidget* focus = window->focusProxy()) focus->setFocus(Qt::OtherFocusReason);
  return QApplication::exec();
}

void QtWindowSystem::endNow() {
  // Nothing of the program runs afterwards: no event, no destructor, no
  // Unload. The clipboard holder sees its channel close and keeps the text.
  std::_Exit(0);
}

void QtWindowSystem::reportFailureAndEnd(const std::string& description) {
  // The message box runs its own event loop: no timer or click may reach a
  // handler meanwhile (a copier's tick would stamp and end the program).
  silence();
  QMessageBox::critical(nullptr, title_, QString::fromStdString(description));
  std::_Exit(1);
}

}  // namespace tamsel::qt

#include "platform/qt/qt_window_system.h"

#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QValidator>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/qdrawutil.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "forms/failure.h"
#include "forms/text_box.h"
#include "forms/twips.h"
#include "platform/qt/qt_text.h"
#include "platform/x11/x11_atoms.h"

namespace tamsel::qt {

namespace {

[[noreturn]] void unsupported(const forms::FormDesc& form, const std::string& what) {
  throw PlatformError("Qt window builder: " + form.name + ": " + what + " is not supported yet");
}

// The family fontconfig ranks first for a face that may not be installed
// (MS P Gothic rarely is), or empty. Where the font's character set is the
// Japanese one, only a face with Japanese in it will do, so Japanese text
// never shows as boxes; where the face is a proportional one, only a
// proportional face will do: fontconfig's own pick for Japanese is often
// fixed-pitch (IPAGothic), and Qt's fallback for kana and kanji takes the
// first Japanese face, so a label laid out for a proportional Windows face
// would run wider and wrap.
QString fontconfigSort(const QString& face, int charset, bool proportional) {
  const bool japanese = charset == forms::kJapaneseCharset;
  FcPattern* pattern = FcPatternCreate();
  const QByteArray utf8 = face.toUtf8();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.constData()));
  if (japanese) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  QString family;
  for (int i = 0; sorted && i < sorted->nfont && family.isEmpty(); ++i) {
    FcPattern* font = sorted->fonts[i];
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(font, FC_SPACING, 0, &spacing);  // absent: proportional
    FcLangSet* langs = nullptr;
    FcChar8* name = nullptr;
    if ((!proportional || spacing == FC_PROPORTIONAL) &&
        (!japanese || (FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch &&
                       FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual)) &&
        FcPatternGetString(font, FC_FAMILY, 0, &name) == FcResultMatch)
      family = QString::fromUtf8(reinterpret_cast<const char*>(name));
  }
  if (sorted) FcFontSetDestroy(sorted);
  FcPatternDestroy(pattern);
  return family;
}

// The same, asked once per face: a sort costs about a millisecond, and the
// controls of a window mostly share one face.
QString fontconfigMatch(const QString& face, int charset, bool proportional) {
  static std::map<std::tuple<QString, int, bool>, QString> matched;
  const auto key = std::make_tuple(face, charset, proportional);
  auto found = matched.find(key);
  if (found == matched.end()) found = matched.emplace(key, fontconfigSort(face, charset, proportional)).first;
  return found->second;
}

// Windows' proportional Japanese faces are the "P" ones: ＭＳ Ｐゴシック,
// MS PMincho (their fixed-pitch twins are ＭＳ ゴシック, MS Mincho).
bool isProportionalFace(const QString& face) {
  return face.normalized(QString::NormalizationForm_KC).startsWith(QLatin1String("MS P"), Qt::CaseInsensitive);
}

QFont toQFont(const forms::Font& desc) {
  QFont font;
  const QString face = toQString(desc.face);
  QStringList families{face};
  const QString fallback = fontconfigMatch(face, desc.charset, isProportionalFace(face));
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

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom), as the window
// manager last set them; nothing when it has not, or when they make a frame
// wider or taller than `screen`: no manager draws one, and placed by, the
// window would land off the screen.
std::optional<QMargins> frameExtents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t extents,
                                     const xcb_screen_t& screen) {
  const XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr),
      &std::free);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return std::nullopt;
  std::uint32_t value[4];
  std::memcpy(value, xcb_get_property_value(reply.get()), sizeof value);
  if (std::uint64_t{value[0]} + value[1] >= screen.width_in_pixels ||
      std::uint64_t{value[2]} + value[3] >= screen.height_in_pixels)
    return std::nullopt;
  return QMargins(static_cast<int>(value[0]), static_cast<int>(value[2]), static_cast<int>(value[1]),
                  static_cast<int>(value[3]));
}

// Whether a window manager runs that says it answers _NET_REQUEST_FRAME_EXTENTS:
// its check window names itself, as the EWMH asks, so a property left by a
// manager that has ended does not count.
bool managerAnswersFrameRequests(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check,
                                 xcb_atom_t supported, xcb_atom_t request) {
  const auto checkWindow = [c, check](xcb_window_t on) -> xcb_window_t {
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, on, check, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
      return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  };
  const xcb_window_t manager = checkWindow(root);
  if (manager == XCB_WINDOW_NONE || checkWindow(manager) != manager) return false;
  const XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr),
      &std::free);
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, atoms + count, request) != atoms + count;
}

// The screen Qt runs on: the one $DISPLAY names, as Qt was given no display
// of its own; nullptr when there is no such screen.
const xcb_screen_t* qtScreen(xcb_connection_t* c) {
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  if (!xcb_parse_display(nullptr, &host, &display, &screen)) return nullptr;
  std::free(host);
  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
       xcb_screen_next(&it), --screen)
    if (screen == 0) return it.data;
  return nullptr;
}

// How long a window manager that says it answers frame requests is given to
// answer one before the window is placed without its frame.
constexpr std::chrono::milliseconds kFrameAnswerBound{1000};

// The frame the window manager puts around the window, in the window's own
// (device-independent) pixels. Qt learns it only once the window is shown, so
// before that the manager is asked (_NET_REQUEST_FRAME_EXTENTS), on a
// connection of our own that sees the answer arrive, without running any of
// Qt's events meanwhile. Nothing when no manager answers such requests, or
// when it has not answered within kFrameAnswerBound.
std::optional<QMarginsF> managerFrame(QWidget& window) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return std::nullopt;
  xcb_connection_t* c = x11->connection();
  const std::vector<xcb_atom_t> atoms = x11::internAtoms(
      c, {"_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS", "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED"});
  if (std::find(atoms.begin(), atoms.end(), xcb_atom_t{XCB_ATOM_NONE}) != atoms.end()) return std::nullopt;
  const xcb_screen_t* screen = qtScreen(c);
  if (!screen || !managerAnswersFrameRequests(c, screen->root, atoms[2], atoms[3], atoms[1]))
    return std::nullopt;
  // Only now the native window, if it does not exist yet: the manager's answer comes on it.
  const auto id = static_cast<xcb_window_t>(window.winId());
  const qreal ratio = window.devicePixelRatioF();
  const auto inWindowPixels = [ratio](const QMargins& m) {
    return QMarginsF(m.left() / ratio, m.top() / ratio, m.right() / ratio, m.bottom() / ratio);
  };
  // Asked before (or shown before): the manager's answer is on the window.
  if (const std::optional<QMargins> known = frameExtents(c, id, atoms[0], *screen))
    return inWindowPixels(*known);

  // The same server Qt talks to: it was given no display either.
  xcb_connection_t* own = xcb_connect(nullptr, nullptr);
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> closing(own, &xcb_disconnect);
  if (xcb_connection_has_error(own)) return std::nullopt;
  // Selected before the request goes, so the answer's PropertyNotify cannot pass us by.
  const std::uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(own, id, XCB_CW_EVENT_MASK, &propertyChanges);
  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = id;
  request.type = atoms[1];
  xcb_send_event(own, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&request));
  xcb_flush(own);
  const auto deadline = std::chrono::steady_clock::now() + kFrameAnswerBound;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(own)) {
      const XcbReply<xcb_generic_event_t> owned(event, &std::free);
      if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
      const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (changed->window != id || changed->atom != atoms[0]) continue;
      if (const std::optional<QMargins> answer = frameExtents(own, id, atoms[0], *screen))
        return inWindowPixels(*answer);
    }
    if (xcb_connection_has_error(own)) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return std::nullopt;
    pollfd fd{xcb_get_file_descriptor(own), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

// Puts the window's client area at `corner` plus the frame's top left edges,
// rounded to whole pixels; the manager draws its frame around it there.
void placeInsideFrame(QWidget& window, QPointF corner, const QMarginsF& frame) {
  const QPoint client(static_cast<int>(std::lround(corner.x() + frame.left())),
                      static_cast<int>(std::lround(corner.y() + frame.top())));
  // setGeometry places the client area itself (move() would count Qt's idea
  // of the frame, none before the first show). Set on the native window too:
  // a hidden widget passes its geometry on only when shown, and not at all
  // when the native window's is the same already, which Qt then takes for a
  // position left to the manager (no program-specified position in the
  // size hints).
  const QRect geometry(client, window.size());
  window.setGeometry(geometry);
  if (QWindow* native = window.windowHandle()) native->setGeometry(geometry);
}

QIcon iconNamed(const forms::FormDesc& form) {
  QIcon icon = iconResource(form.icon);
  if (icon.isNull()) unsupported(form, "the icon \"" + form.icon + "\" (no such resource)");
  return icon;
}

// A label shows each CR (13) as a line break, as Windows labels do; Qt
// breaks lines at LF only.
QString labelDisplay(const QString& text) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

// The text a label was given, kept beside what it shows.
constexpr char kLabelText[] = "tamselText";

void setLabelText(QLabel& label, const QString& text) {
  label.setProperty(kLabelText, text);
  label.setText(labelDisplay(text));
}

bool hasTitleBar(const forms::FormDesc& form) {
  return !form.caption.empty() || form.controlBox || form.minButton || form.maxButton;
}

bool isSeparator(const forms::MenuDesc& item) { return item.caption == u"-"; }

// The menu item of that name, at any depth, or null.
const forms::MenuDesc* findMenuItem(const std::vector<forms::MenuDesc>& menus, const std::string& name) {
  for (const forms::MenuDesc& menu : menus) {
    if (menu.name == name) return &menu;
    if (const forms::MenuDesc* found = findMenuItem(menu.items, name)) return found;
  }
  return nullptr;
}

QKeySequence keyOf(forms::Key key) {
  switch (key) {
    case forms::Key::None: break;
    case forms::Key::F1: return QKeySequence(Qt::Key_F1);
    case forms::Key::F2: return QKeySequence(Qt::Key_F2);
    case forms::Key::F4: return QKeySequence(Qt::Key_F4);
    case forms::Key::F6: return QKeySequence(Qt::Key_F6);
  }
  return QKeySequence();
}

void checkMenus(const forms::FormDesc& form) {
  for (const forms::MenuDesc& menu : form.menus) {
    const std::string what = "menu " + menu.name + ": ";
    if (menu.shortcut != forms::Key::None) unsupported(form, what + "a shortcut on a menu title");
    for (const forms::MenuDesc& item : menu.items) {
      if (!item.items.empty()) unsupported(form, what + "a submenu");
      if (!item.visible) unsupported(form, what + "a hidden item");
      if (isSeparator(item) && item.shortcut != forms::Key::None) unsupported(form, what + "a shortcut on a separator");
    }
  }
}

void checkSupported(const forms::FormDesc& form) {
  if (hasTitleBar(form)) {
    if (form.border == forms::Border::None) unsupported(form, "a title bar without a border");
    if (form.minButton || form.maxButton) unsupported(form, "minimize or maximize buttons");
    if (!form.controlBox) unsupported(form, "a title bar without a close box");
  } else if (form.border != forms::Border::FixedDialog && form.border != forms::Border::None) {
    unsupported(form, "a resizable or single-line border without a title bar");
  }
  if (!form.menus.empty() && !hasTitleBar(form)) unsupported(form, "a menu bar without a title bar");
  checkMenus(form);
  for (const forms::ControlDesc& control : form.controls) {
    const std::string what = "control " + control.name + ": ";
    if (control.kind == forms::ControlKind::Image && (control.picture.empty() || !control.caption.empty()))
      unsupported(form, what + "an image without a picture, or with a caption");
    if (control.bordered && control.kind != forms::ControlKind::Label) unsupported(form, what + "a border");
    if (control.align != forms::Align::Left && control.kind != forms::ControlKind::Label)
      unsupported(form, what + "centred text");
    if (control.isDefault && control.kind != forms::ControlKind::Button) unsupported(form, what + "a default " + forms::kindName(control.kind));
    if (!control.picture.empty() && control.kind != forms::ControlKind::Image) unsupported(form, what + "a picture");
    if (control.maxLength != 0 && control.kind != forms::ControlKind::TextBox)
      unsupported(form, what + "a length limit");
    if (control.kind == forms::ControlKind::Timer && control.intervalMs <= 0)
      unsupported(form, what + "a timer without interval");
    if (control.tabIndex >= 0 && control.kind != forms::ControlKind::Button &&
        control.kind != forms::ControlKind::TextBox)
      unsupported(form, what + "focus on a " + forms::kindName(control.kind));
    if (control.transparent && control.kind != forms::ControlKind::Label)
      unsupported(form, what + "a transparent " + forms::kindName(control.kind));
  }
  for (const forms::Binding& binding : form.bindings) {
    const bool onForm = binding.source == form.name;
    const forms::ControlDesc* control = nullptr;
    for (const forms::ControlDesc& c : form.controls)
      if (c.name == binding.source) control = &c;
    const forms::MenuDesc* item = control || onForm ? nullptr : findMenuItem(form.menus, binding.source);
    const bool fits = (onForm && (binding.kind == forms::EventKind::Load || binding.kind == forms::EventKind::Unload ||
                                  binding.kind == forms::EventKind::MouseMove)) ||
                      (item && item->items.empty() && !isSeparator(*item) &&
                       binding.kind == forms::EventKind::Click) ||
                      (control && control->kind == forms::ControlKind::Button &&
                       binding.kind == forms::EventKind::Click) ||
                      (control && control->kind == forms::ControlKind::Timer &&
                       binding.kind == forms::EventKind::Timer);
    if (!fits) unsupported(form, "the event binding on " + binding.source);
  }
}

// The window manager (or a session ending) closed the window: its Unload
// runs, and with its only window gone the program ends. The pointer moving
// over the window (over no control) is its MouseMove.
class WindowEvents : public QObject {
 public:
  // A secondary window (endsProgram false) only unloads when it closes.
  WindowEvents(QWidget* window, std::function<void()> closed, std::function<void(QPoint)> moved,
               bool endsProgram = true)
      : QObject(window), closed_(std::move(closed)), moved_(std::move(moved)), endsProgram_(endsProgram) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && watched == parent()) {
      closed_();
      if (endsProgram_) QCoreApplication::exit(0);
    } else if (event->type() == QEvent::MouseMove) {
      auto* widget = static_cast<QWidget*>(watched);
      moved_(widget->mapTo(static_cast<QWidget*>(parent()), static_cast<QMouseEvent*>(event)->position().toPoint()));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> closed_;
  std::function<void(QPoint)> moved_;
  bool endsProgram_;
};

// Enter that no control took presses the window's default button, as a
// Windows dialog's does; the focused default button takes it itself.
class DefaultButtonKeys : public QObject {
 public:
  DefaultButtonKeys(QWidget* window, QPushButton* button) : QObject(window), button_(button) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !button_ || !button_->isEnabled()) return false;
    button_->click();
    return true;
  }

 private:
  QPointer<QPushButton> button_;
};

// Shows the menu bar while any of its top-level menus is visible. The window
// keeps its size, as a Windows window does when its menu bar goes: the client
// area takes or gives the bar's height.
void arrangeMenuBar(QWidget& window) {
  auto* bar = window.findChild<QMenuBar*>(QStringLiteral("menuBar"), Qt::FindDirectChildrenOnly);
  auto* client = window.findChild<QWidget*>(QStringLiteral("client"), Qt::FindDirectChildrenOnly);
  if (!bar || !client) return;
  bool any = false;
  for (QAction* action : bar->actions()) any = any || action->isVisible();
  // The client area sits below the bar while the bar counts.
  const int frame = client->x();
  const bool counted = client->y() > frame;
  bar->setVisible(any);
  if (any == counted) return;
  const int change = any ? bar->height() : -bar->height();
  client->setGeometry(frame, client->y() + change, client->width(), client->height() - change);
}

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

// The client area: the window's background colour, then its picture drawn
// once at the top left, one device pixel per picture pixel at 96 DPI and in
// whole multiples above, without smoothing, so it stays crisp. Qt on a 144
// DPI desktop (Xft.dpi) scales every window by 1.5: the picture is drawn in
// device pixels, not in Qt's scaled ones.
class Client : public QWidget {
 public:
  Client(QWidget* parent, QPixmap picture) : QWidget(parent), picture_(std::move(picture)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (picture_.isNull()) return;
    const qreal ratio = devicePixelRatioF();
    const int scale = std::max(1, static_cast<int>(std::floor(logicalDpiX() * ratio / 96.0 + 1e-9)));
    QPixmap shown = picture_;
    shown.setDevicePixelRatio(ratio / scale);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPixmap(QPointF(0, 0), shown);
  }

 private:
  QPixmap picture_;
};

// Gives the line edit the Windows one-line box's limit: typed and pasted
// text is cut to fit (see forms::fitInsertion), while a text the program
// sets is kept whole. QLineEdit::setMaxLength would cut that too.
class TextBoxLimit : public QValidator {
 public:
  TextBoxLimit(QLineEdit* box, int maxLength) : QValidator(box), box_(box), maxLength_(maxLength) {
    QObject::connect(box, &QLineEdit::textChanged, this, [this](const QString& text) { accepted_ = text; });
  }

  void setWholeText(const QString& text) {
    wholeText_ = true;
    box_->setText(text);
    wholeText_ = false;
    accepted_ = text;
  }

  State validate(QString& input, int& pos) const override {
    if (wholeText_ || input == accepted_) return Acceptable;
    // An edit replaces a stretch before the cursor; what follows the cursor
    // was there before.
    const qsizetype tail = input.size() - pos;
    if (pos < 0 || tail < 0 || tail > accepted_.size() || accepted_.right(tail) != input.right(tail))
      return input.size() <= maxLength_ || input.size() <= accepted_.size() ? Acceptable : Invalid;
    qsizetype head = 0;
    const qsizetype headMax = std::min<qsizetype>(pos, accepted_.size() - tail);
    while (head < headMax && input[head] == accepted_[head]) ++head;
    // A pair replaced by one with the same first half still counts as
    // replaced whole: kept apart, its first half would stay if nothing fits.
    if (head > 0 && head < accepted_.size() && accepted_[head - 1].isHighSurrogate() &&
        accepted_[head].isLowSurrogate())
      --head;
    const QString inserted = input.mid(head, pos - head);
    const QString fitted =
        toQString(forms::fitInsertion(fromQString(inserted), maxLength_ - static_cast<int>(head + tail)));
    if (fitted == inserted) return Acceptable;
    input = input.left(head) + fitted + input.right(tail);
    pos = static_cast<int>(head + fitted.size());
    return Acceptable;
  }

 private:
  QLineEdit* box_;
  int maxLength_;
  QString accepted_;
  bool wholeText_ = false;
};

// One of the program's own PNG resources. Told the format, the reader builds
// Qt's own PNG reader at once; left to guess, it first loads and asks every
// image-format plugin (a dlopen each, libjpeg among them) at each start-up.
QPixmap pngResource(const QString& path) {
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

// The icon of a menu bar's extension button, loaded from the style only when
// first drawn. The style's own loading probes every image-format plugin
// (dlopen of each, a libjpeg among them) in each menu bar's constructor, at
// start-up, for a button that shows only when the menus do not fit.
class DeferredStyleIcon : public QIconEngine {
 public:
  DeferredStyleIcon(const QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  QIconEngine* clone() const override { return new DeferredStyleIcon(style_, which_); }

 private:
  const QIcon& icon() {
    if (!loaded_) {
      // Another application style set since deletes this one (and Qt gives
      // the button no new icon): then the style in use draws it.
      if (style_)
        icon_ = style_->standardIcon(which_);
      else if (qApp)
        icon_ = QApplication::style()->standardIcon(which_);
      loaded_ = true;
    }
    return icon_;
  }

  QPointer<const QStyle> style_;  // the base style of the proxy that made this
  QStyle::StandardPixmap which_;
  QIcon icon_;
  bool loaded_ = false;
};

// The platform's own style, with the extension buttons' icons deferred.
class StartupStyle : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
      return QIcon(new DeferredStyleIcon(baseStyle(), which));
    return QProxyStyle::standardIcon(which, option, widget);
  }
};

QPixmap pictureNamed(const forms::FormDesc& form) {
  if (form.picture.empty()) return QPixmap();
  const QString path = QStringLiteral(":/pictures/") + QString::fromStdString(form.picture) + QStringLiteral(".png");
  QPixmap picture = pngResource(path);
  if (picture.isNull()) unsupported(form, "the picture \"" + form.picture + "\" (no such resource)");
  return picture;
}

}  // namespace

QIcon iconResource(const std::string& name) {
  const QString base = QStringLiteral(":/icons/") + QString::fromStdString(name);
  QIcon icon;
  for (const char* size : {"-32.png", "-16.png"}) {
    const QString path = base + QLatin1String(size);
    if (QFile::exists(path)) icon.addPixmap(pngResource(path));
  }
  return icon.availableSizes().isEmpty() ? QIcon() : icon;
}

QtWindowSystem::QtWindowSystem(const char* programPath, QString title) : title_(std::move(title)) {
  // The clipboard holder speaks X11; under Wayland this runs through XWayland.
  qputenv("QT_QPA_PLATFORM", "xcb");
  argv_[0] = const_cast<char*>(programPath);
  argv_[1] = nullptr;
  // Menu bars stay in their windows (see buildMenuBar). Said before any
  // exists, so no menu bar asks the session bus for a global menu service,
  // a blocking round trip at start-up.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  app_ = std::make_unique<QApplication>(argc_, argv_);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(new StartupStyle);  // the application owns it
  // The platform's default font for windows, its Japanese in a proportional
  // face, as a Japanese Windows shows it.
  QFont font = QApplication::font();
  const QString japanese = fontconfigMatch(QStringLiteral("sans-serif"), forms::kJapaneseCharset, true);
  if (!japanese.isEmpty() && !font.families().contains(japanese)) {
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    families << japanese;
    font.setFamilies(families);
    QApplication::setFont(font);
  }
}

QtWindowSystem::~QtWindowSystem() = default;

double QtWindowSystem::dotsPerInch() const {
  return QGuiApplication::primaryScreen()->logicalDotsPerInch();
}

std::unique_ptr<QWidget> QtWindowSystem::build(const forms::FormDesc& form) { return buildWindow(form, false); }

std::unique_ptr<QWidget> QtWindowSystem::buildWindow(const forms::FormDesc& form, bool secondary) {
  checkSupported(form);
  const double dpi = dotsPerInch();
  const bool titleBar = hasTitleBar(form);
  // A title bar from the window manager with only a close button; no title
  // bar: no frame from it at all.
  // A fixed dialog border with a title bar: a dialog to the window manager
  // (no minimize or maximize); without a parent Qt makes it transient for the
  // program's group, the nearest to "no owner named".
  Qt::WindowFlags flags = titleBar && form.border == forms::Border::FixedDialog ? Qt::Dialog : Qt::Window;
  if (titleBar)
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  else
    flags |= Qt::FramelessWindowHint;
  const bool framed = !titleBar && form.border == forms::Border::FixedDialog;
  auto window = framed ? std::make_unique<DialogFrame>(nullptr, flags) : std::make_unique<QWidget>(nullptr, flags);
  window->setObjectName(QString::fromStdString(form.name));
  window->setWindowTitle(toQString(form.caption));
  const QSize clientSize(forms::twipsToPixels(form.clientWidth, dpi), forms::twipsToPixels(form.clientHeight, dpi));
  const int frame = framed ? forms::twipsToPixels(kDialogFrameTwips, dpi) : 0;
  const int menuHeight = buildMenuBar(form, *window);
  const QSize outer = clientSize + QSize(2 * frame, 2 * frame + menuHeight);
  if (form.border == forms::Border::Sizable)
    window->resize(outer);
  else
    window->setFixedSize(outer);
  // Controls are placed in twips from the client area's corner.
  auto* client = new Client(window.get(), pictureNamed(form));
  client->setObjectName(QStringLiteral("client"));
  client->setGeometry(QRect(QPoint(frame, frame + menuHeight), clientSize));
  if (form.background) {
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, QColor(form.background->red, form.background->green, form.background->blue));
    client->setPalette(palette);
    client->setAutoFillBackground(true);
  }
  if (!form.icon.empty()) window->setWindowIcon(iconNamed(form));
  const forms::Binding* unload = form.find(form.name, forms::EventKind::Unload);
  const forms::Binding* mouseMove = form.find(form.name, forms::EventKind::MouseMove);
  auto* events = new WindowEvents(
      window.get(),
      [this, secondary, name = form.name, handler = unload ? unload->handler : forms::Handler()] {
        if (secondary) {
          // The close box unloads a secondary window; the program goes on.
          if (handler) fire(handler);
          markUnloaded(name);
          return;
        }
        // Once: nothing of the program runs after its Unload.
        if (handler) fire(handler);
        silence();
      },
      [this, client, dpi, handler = mouseMove ? mouseMove->handler : forms::Handler()](QPoint where) {
        if (!handler) return;
        const QPoint inClient = where - client->pos();
        const double twips = forms::twipsPerPixel(dpi);
        forms::EventArgs args;
        args.x = static_cast<float>(inClient.x() * twips);
        args.y = static_cast<float>(inClient.y() * twips);
        fire(handler, args);
      },
      !secondary);
  window->installEventFilter(events);
  if (mouseMove) {
    window->setMouseTracking(true);
    client->setMouseTracking(true);
    client->installEventFilter(events);
  }

  std::vector<std::pair<int, QWidget*>> tabOrder;
  for (const forms::ControlDesc& control : form.controls) {
    const forms::Binding* click = form.find(control.name, forms::EventKind::Click);
    switch (control.kind) {
      case forms::ControlKind::Label: {
        auto* label = new QLabel(client);
        label->setObjectName(QString::fromStdString(control.name));
        label->setTextFormat(Qt::PlainText);
        setLabelText(*label, toQString(control.caption));
        label->setWordWrap(true);
        label->setAlignment((control.align == forms::Align::Center ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        if (control.bordered) {
          label->setFrameStyle(QFrame::Box | QFrame::Plain);
          label->setLineWidth(1);
          // A framed QLabel indents its text from the aligned edge, the top
          // one here, by half an "x"; a bordered Windows label starts at the border.
          label->setIndent(0);
        }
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
        button->setDefault(control.isDefault);
        if (control.isDefault) window->installEventFilter(new DefaultButtonKeys(window.get(), button));
        button->setFocusPolicy(control.tabIndex >= 0 ? Qt::StrongFocus : Qt::NoFocus);
        if (control.tabIndex >= 0) tabOrder.emplace_back(control.tabIndex, button);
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
      case forms::ControlKind::TextBox: {
        auto* box = new QLineEdit(toQString(control.caption), client);
        box->setObjectName(QString::fromStdString(control.name));
        box->setGeometry(toPixels(control.rect, dpi));
        if (control.font) box->setFont(toQFont(*control.font));
        // QLineEdit cuts every text at 32767 by default: a longer record set by
        // the program must show whole and save back whole. Typing is held to
        // the description's limit by the validator alone.
        box->setMaxLength(std::numeric_limits<int>::max());
        if (control.maxLength > 0) box->setValidator(new TextBoxLimit(box, control.maxLength));
        box->setFocusPolicy(control.tabIndex >= 0 ? Qt::StrongFocus : Qt::NoFocus);
        if (control.tabIndex >= 0) tabOrder.emplace_back(control.tabIndex, box);
        break;
      }
      case forms::ControlKind::Image: {
        // The icon resource at its own 32 x 32, from the top left of the box.
        const QPixmap picture = iconResource(control.picture).pixmap(QSize(32, 32));
        if (picture.isNull()) unsupported(form, "the picture \"" + control.picture + "\" of " + control.name);
        auto* image = new QLabel(client);
        image->setObjectName(QString::fromStdString(control.name));
        image->setPixmap(picture);
        image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        image->setGeometry(toPixels(control.rect, dpi));
        image->setFocusPolicy(Qt::NoFocus);
        break;
      }
      default:
        unsupported(form, "control " + control.name);
    }
  }
  // Tab moves in tab-index order; the lowest index holds the focus at start.
  std::stable_sort(tabOrder.begin(), tabOrder.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabOrder.size(); ++i) QWidget::setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
  if (!tabOrder.empty()) window->setFocusProxy(tabOrder.front().second);
  if (!form.showInTaskbar) skipTaskbar(*window);
  arrangeMenuBar(*window);
  if (form.centred) {
    // The whole frame centred, as the manager will draw it; without an answer
    // from it, the window as Qt knows it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (const std::optional<QMarginsF> managed = managerFrame(*window)) {
      const QSizeF whole = QSizeF(window->size()).grownBy(*managed);
      placeInsideFrame(*window,
                       QPointF(screen.x() + (screen.width() - whole.width()) / 2.0,
                               screen.y() + (screen.height() - whole.height()) / 2.0),
                       *managed);
    } else {
      window->move(screen.center() - QPoint(window->width() / 2, window->height() / 2));
    }
  }
  std::erase_if(built_, [](const QPointer<QWidget>& gone) { return gone.isNull(); });
  built_.emplace_back(window.get());
  return window;
}

int QtWindowSystem::buildMenuBar(const forms::FormDesc& form, QWidget& window) {
  if (form.menus.empty()) return 0;
  auto* bar = new QMenuBar(&window);
  bar->setObjectName(QStringLiteral("menuBar"));
  // In the window, as on Windows, never in a desktop's global menu.
  bar->setNativeMenuBar(false);
  for (const forms::MenuDesc& menu : form.menus) {
    // Each menu is a QMenu of its own, so it can also open as a pop-up.
    QMenu* shown = bar->addMenu(toQString(menu.caption));
    shown->setObjectName(QString::fromStdString(menu.name));
    shown->menuAction()->setObjectName(QString::fromStdString(menu.name));
    shown->menuAction()->setVisible(menu.visible);
    for (const forms::MenuDesc& item : menu.items) {
      if (isSeparator(item)) {
        shown->addSeparator()->setObjectName(QString::fromStdString(item.name));
        continue;
      }
      QAction* action = shown->addAction(toQString(item.caption));
      action->setObjectName(QString::fromStdString(item.name));
      // Acts wherever the focus is in the window, the text box included.
      action->setShortcut(keyOf(item.shortcut));
      action->setShortcutContext(Qt::WindowShortcut);
      if (const forms::Binding* click = form.find(item.name, forms::EventKind::Click)) {
        QObject::connect(action, &QAction::triggered, &window,
                         [this, handler = click->handler] { fire(handler); });
      }
    }
  }
  const int height = bar->sizeHint().height();
  bar->setGeometry(0, 0, forms::twipsToPixels(form.clientWidth, dotsPerInch()), height);
  // Built with every menu hidden, the window has no bar to count.
  const bool any = std::any_of(form.menus.begin(), form.menus.end(), [](const forms::MenuDesc& m) { return m.visible; });
  bar->setVisible(any);
  return any ? height : 0;
}

QWidget& QtWindowSystem::control(const std::string& name) const {
  QWidget* found = current_ ? current_->findChild<QWidget*>(QString::fromStdString(name)) : nullptr;
  if (!found || !(qobject_cast<QLineEdit*>(found) || qobject_cast<QLabel*>(found) || qobject_cast<QPushButton*>(found)))
    throw PlatformError("Qt window builder: no control " + name + " with a text");
  return *found;
}

Text QtWindowSystem::controlText(const std::string& name) {
  QWidget& found = control(name);
  if (auto* box = qobject_cast<QLineEdit*>(&found)) return fromQString(box->text());
  if (auto* label = qobject_cast<QLabel*>(&found)) return fromQString(label->property(kLabelText).toString());
  return fromQString(static_cast<QPushButton&>(found).text());
}

void QtWindowSystem::setControlText(const std::string& name, const Text& text) {
  QWidget& found = control(name);
  const QString value = toQString(text);
  if (auto* box = qobject_cast<QLineEdit*>(&found)) {
    // The builder's own validator, a child of the box (no Q_OBJECT: no qobject_cast).
    if (auto* limit = dynamic_cast<TextBoxLimit*>(const_cast<QValidator*>(box->validator())))
      limit->setWholeText(value);
    else
      box->setText(value);
  } else if (auto* label = qobject_cast<QLabel*>(&found)) {
    setLabelText(*label, value);
  } else {
    static_cast<QPushButton&>(found).setText(value);
  }
}

void QtWindowSystem::showMessage(const std::string& text, MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Warning, title_,
                  QString::fromStdString(text), QMessageBox::Ok, current_);
  box.exec();
}

void QtWindowSystem::fire(const forms::Handler& handler, const forms::EventArgs& args) {
  if (!silent_) forms::dispatch(*this, handler, args);
}

QWidget& QtWindowSystem::running(const std::string& form) const {
  if (!current_ || !currentDesc_ || (!form.empty() && form != currentDesc_->name))
    throw PlatformError("Qt window builder: no window " + form + " is running");
  return *current_;
}

TwipSize QtWindowSystem::outerSize(const std::string& form) {
  QWidget& window = running(form);
  // Qt knows the window manager's frame once the window has been shown;
  // before, the manager is asked for it.
  QSizeF pixels = window.frameGeometry().size();
  if (!window.isVisible())
    if (const std::optional<QMarginsF> frame = managerFrame(window))
      pixels = QSizeF(window.size()).grownBy(*frame);
  const double twips = forms::twipsPerPixel(dotsPerInch());
  return TwipSize{static_cast<float>(pixels.width() * twips), static_cast<float>(pixels.height() * twips)};
}

void QtWindowSystem::moveTo(const std::string& form, float left, float top) {
  QWidget& window = running(form);
  const double twips = forms::twipsPerPixel(dotsPerInch());
  // The left and top are the frame's outer corner.
  if (!window.isVisible()) {
    if (const std::optional<QMarginsF> frame = managerFrame(window)) {
      placeInsideFrame(window, QPointF(left / twips, top / twips), *frame);
      return;
    }
  }
  // move() counts the frame Qt knows, once the window has been shown.
  window.move(static_cast<int>(std::lround(left / twips)), static_cast<int>(std::lround(top / twips)));
}

void QtWindowSystem::setVisible(const std::string& form, const std::string& item, bool visible) {
  QWidget& window = running(form);
  if (item.empty() || item == currentDesc_->name) {
    currentVisible_ = visible;
    window.setVisible(visible);
    if (visible) {
      window.raise();
      window.activateWindow();
    }
    return;
  }
  const QString name = QString::fromStdString(item);
  if (auto* bar = window.findChild<QMenuBar*>(QStringLiteral("menuBar"))) {
    for (QAction* action : bar->actions()) {
      if (action->objectName() != name) continue;
      action->setVisible(visible);
      arrangeMenuBar(window);
      return;
    }
  }
  auto* client = window.findChild<QWidget*>(QStringLiteral("client"), Qt::FindDirectChildrenOnly);
  if (QWidget* control = client ? client->findChild<QWidget*>(name) : nullptr) {
    control->setVisible(visible);
    return;
  }
  throw PlatformError("Qt window builder: " + currentDesc_->name + " has nothing named " + item + " to show or hide");
}

void QtWindowSystem::setCaption(const std::string& form, const std::string& control, const Text& caption) {
  if (Loaded* entry = loaded(form)) {
    QWidget* found = entry->window->findChild<QWidget*>(QString::fromStdString(control));
    if (auto* label = qobject_cast<QLabel*>(found)) {
      setLabelText(*label, toQString(caption));
    } else if (auto* button = qobject_cast<QPushButton*>(found)) {
      button->setText(toQString(caption));
    } else {
      throw PlatformError("Qt window builder: " + form + " has no control " + control + " with a caption");
    }
    return;
  }
  running(form);
  setControlText(control, caption);
}

QtWindowSystem::Loaded* QtWindowSystem::loaded(const std::string& form) {
  for (const auto& entry : loaded_)
    if (!entry->gone && entry->desc->name == form) return entry.get();
  return nullptr;
}

void QtWindowSystem::markUnloaded(const std::string& form) {
  Loaded* entry = loaded(form);
  if (!entry) return;
  entry->gone = true;
  entry->window->hide();
  if (entry->loop) entry->loop->quit();
}

void QtWindowSystem::sweep() {
  // Deleted later: a handler of the window may still be on the stack.
  for (auto& entry : loaded_)
    if (entry->gone && !entry->loop) entry->window.release()->deleteLater();
  std::erase_if(loaded_, [](const std::unique_ptr<Loaded>& entry) { return !entry->window; });
}

void QtWindowSystem::load(const forms::FormDesc& form) {
  sweep();
  if (loaded(form.name)) throw PlatformError("Qt window builder: " + form.name + " is loaded already");
  auto entry = std::make_unique<Loaded>();
  entry->desc = std::make_unique<forms::FormDesc>(form);
  entry->window = buildWindow(*entry->desc, true);
  const forms::FormDesc& desc = *entry->desc;
  loaded_.push_back(std::move(entry));
  if (const forms::Binding* onLoad = desc.find(desc.name, forms::EventKind::Load)) fire(onLoad->handler);
}

void QtWindowSystem::showModal(const std::string& form) {
  Loaded* entry = loaded(form);
  if (!entry) throw PlatformError("Qt window builder: no window " + form + " is loaded");
  QWidget& window = *entry->window;
  // No owner named: every other window of the program takes no input, its
  // shortcuts included, until this one is gone.
  window.setWindowModality(Qt::ApplicationModal);
  window.show();
  window.raise();
  window.activateWindow();
  if (QWidget* focus = window.focusProxy()) focus->setFocus(Qt::OtherFocusReason);
  QEventLoop loop;
  entry->loop = &loop;
  loop.exec();
  entry->loop = nullptr;
  if (!entry->gone) markUnloaded(form);
  sweep();
  if (current_ && current_->isVisible()) current_->activateWindow();
}

void QtWindowSystem::unload(const std::string& form) {
  if (!loaded(form)) throw PlatformError("Qt window builder: no window " + form + " is loaded");
  markUnloaded(form);
}

std::uint32_t QtWindowSystem::windowHandle(const std::string& form) {
  QWidget& window = loaded(form) ? *loaded(form)->window : running(form);
  return static_cast<std::uint32_t>(window.winId());
}

void QtWindowSystem::letEventsRun() {
  QCoreApplication::processEvents();
}

void QtWindowSystem::popUpMenu(const std::string& form, const std::string& menu) {
  auto* bar = running(form).findChild<QMenuBar*>(QStringLiteral("menuBar"));
  QMenu* popup = bar ? bar->findChild<QMenu*>(QString::fromStdString(menu)) : nullptr;
  if (!popup) throw PlatformError("Qt window builder: " + form + " has no menu " + menu);
  // Already open: a second request while its loop runs would nest another
  // loop on the same menu, and the first call would never return.
  if (popup->isVisible()) return;
  // The chosen item's Click runs from inside exec, before this returns.
  popup->exec(QCursor::pos());
}

void QtWindowSystem::deliver(const std::string& source, forms::EventKind kind, const forms::EventArgs& args) {
  if (!current_ || !currentDesc_) return;
  if (const forms::Binding* binding = currentDesc_->find(source, kind)) fire(binding->handler, args);
}

void QtWindowSystem::silence() {
  silent_ = true;
  for (const QPointer<QWidget>& window : built_)
    if (window)
      for (QTimer* timer : window->findChildren<QTimer*>()) timer->stop();
}

int QtWindowSystem::run(const forms::FormDesc& startup) {
  std::unique_ptr<QWidget> window = build(startup);
  current_ = window.get();
  currentDesc_ = &startup;
  if (const forms::Binding* load = startup.find(startup.name, forms::EventKind::Load))
    fire(load->handler);
  if (!currentVisible_) return QApplication::exec();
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

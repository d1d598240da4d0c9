#pragma once

// The one window builder of the Qt build: any forms::FormDesc becomes a
// QWidget with its controls, events go to the bindings through
// forms::dispatch.
//
// Supports: windows without title bar (no caption, no control box) or with
// one (fixed single, fixed dialog or sizable border, close box only), taskbar entry or
// none, centred placement (the window manager's frame included, asked of it
// before the first show), window icon, background colour and picture; menu
// bars (access keys, separators, F-key shortcuts, hidden top-level menus, any
// of them opened as a pop-up menu); labels (font, transparent, centred,
// single-line border, CR as a line break), buttons (font, Space, a default
// button for Enter), images (an icon resource at 32 x 32), one-line
// text boxes (length limit), focus in tab order; timers; Load, Unload (the
// close box), MouseMove (the window), Click (buttons, menu items) and Timer
// events; secondary windows loaded, shown application-modal and unloaded.
// Anything else fails with PlatformError when the window is built.

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "forms/desktop.h"
#include "forms/platform.h"

class QIcon;
class QEventLoop;

namespace tamsel::qt {

// The icon resource of that name (its 32 and 16 pixel images); a null icon
// when there is none.
QIcon iconResource(const std::string& name);

class QtWindowSystem : public WindowSystem, public WindowOperations {
 public:
  // Starts the application on X11 (xcb): the clipboard is X11's. The command
  // line is not passed on: the programs read none.
  QtWindowSystem(const char* programPath, QString title);
  ~QtWindowSystem() override;

  int run(const forms::FormDesc& startup) override;
  [[noreturn]] void endNow() override;
  [[noreturn]] void reportFailureAndEnd(const std::string& description) override;
  Text controlText(const std::string& control) override;
  void setControlText(const std::string& control, const Text& text) override;
  void showMessage(const std::string& text, MessageIcon icon) override;
  void load(const forms::FormDesc& form) override;
  void showModal(const std::string& form) override;
  void unload(const std::string& form) override;
  std::uint32_t windowHandle(const std::string& form) override;

  TwipSize outerSize(const std::string& form) override;
  void moveTo(const std::string& form, float left, float top) override;
  void setVisible(const std::string& form, const std::string& item, bool visible) override;
  void setCaption(const std::string& form, const std::string& control, const Text& caption) override;
  void letEventsRun() override;
  void popUpMenu(const std::string& form, const std::string& menu) override;

  // An event from outside the window, such as the notification icon's, to
  // the running window's binding; nothing before run() or after the end.
  void deliver(const std::string& source, forms::EventKind kind, const forms::EventArgs& args);

  // Builds the native window without showing it; throws PlatformError for a
  // description this builder cannot show faithfully.
  std::unique_ptr<QWidget> build(const forms::FormDesc& form);

  double dotsPerInch() const;

  // Every window built so far stops its timers, and no binding runs any
  // more: for the last message before the end.
  void silence();

 private:
  // The menu bar at the top of the window; its height in pixels (0: none).
  int buildMenuBar(const forms::FormDesc& form, QWidget& window);
  QWidget& control(const std::string& name) const;
  QWidget& running(const std::string& form) const;

  // The start-up window (secondary false) or a loaded one, whose closing ends nothing.
  std::unique_ptr<QWidget> buildWindow(const forms::FormDesc& form, bool secondary);

  struct Loaded {
    std::unique_ptr<forms::FormDesc> desc;  // the window's handlers keep references into it
    std::unique_ptr<QWidget> window;
    bool gone = false;  // unloaded; deleted once no handler of it runs
    QEventLoop* loop = nullptr;  // its modal show, while it runs
  };
  Loaded* loaded(const std::string& form);
  void markUnloaded(const std::string& form);
  void sweep();
  std::vector<std::unique_ptr<Loaded>> loaded_;

  QWidget* current_ = nullptr;  // the running window, once built
  const forms::FormDesc* currentDesc_ = nullptr;
  bool currentVisible_ = true;  // as Load leaves it

  void fire(const forms::Handler& handler, const forms::EventArgs& args = {});

  int argc_ = 1;
  char* argv_[2];
  QString title_;
  std::unique_ptr<QApplication> app_;
  std::vector<QPointer<QWidget>> built_;
  bool silent_ = false;
};

}  // namespace tamsel::qt

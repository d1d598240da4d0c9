/*
 * Runs forms without a screen: a description is kept, and its events go to their handlers through
 * forms::dispatch, which is given this same window system to act on. run() has to come first for
 * the start-up window and load() for any other, since later calls look windows and controls up in
 * what those two stored. Time is a counter that moves only in elapse(), and a modal show lasts as
 * long as the whileModal callback. The settings, clipboard and help fakes hold values in memory
 * and throw PlatformError when a test has set them to fail.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <iterator>

#include "forms/failure.h"
#include "forms/text_box.h"

namespace tamsel::fake {

namespace {

bool isSeparator(const forms::MenuDesc& item) { return item.caption == u"-"; }

// Searches depth first and returns the first match, titles included. The pointer leads into the
// vector passed in, so it is good only while that vector is unchanged.
const forms::MenuDesc* findMenuItem(const std::vector<forms::MenuDesc>& menus, const std::string& name) {
  for (const forms::MenuDesc& menu : menus) {
    if (menu.name == name) return &menu;
    if (const forms::MenuDesc* found = findMenuItem(menu.items, name)) return found;
  }
  return nullptr;
}

// What either real builder refuses (the Qt one refuses all the Win32 one
// does, and more), so a description the unit tests accept builds on both.
void checkBuildable(const forms::FormDesc& form) {
  const auto refuse = [&](const std::string& what) {
    throw PlatformError("fake: " + form.name + ": " + what + " is not supported");
  };
  // Any one of these four gives the form a title bar. The checks below then accept only one with a
  // close box and neither of the other buttons, so a caption on its own is refused.
  const bool titleBar = !form.caption.empty() || form.controlBox || form.minButton || form.maxButton;
  if (titleBar) {
    if (form.border != forms::Border::FixedSingle && form.border != forms::Border::Sizable)
      refuse("a title bar without a fixed single or sizable border");
    if (form.minButton || form.maxButton) refuse("a minimize or maximize button");
    if (!form.controlBox) refuse("a title bar without a close box");
  } else if (form.border != forms::Border::FixedDialog && form.border != forms::Border::None) {
    refuse("a resizable or single-line border without a title bar");
  }
  if (!form.menus.empty() && !titleBar) refuse("a menu bar without a title bar");
  for (const forms::MenuDesc& menu : form.menus) {
    if (menu.shortcut != forms::Key::None) refuse(menu.name + ": a shortcut on a menu title");
    // One level is enough, because an item with items of its own is refused. A hidden item is
    // refused as well, but a hidden top-level menu passes.
    for (const forms::MenuDesc& item : menu.items) {
      if (!item.items.empty()) refuse(item.name + ": a submenu");
      if (!item.visible) refuse(item.name + ": a hidden menu item");
      if (isSeparator(item) && item.shortcut != forms::Key::None) refuse(item.name + ": a shortcut on a separator");
    }
  }
  for (const forms::ControlDesc& control : form.controls) {
    const std::string what = control.name + ": ";
    const std::string kind = forms::kindName(control.kind);
    const bool label = control.kind == forms::ControlKind::Label;
    if (control.kind == forms::ControlKind::Image && (control.picture.empty() || !control.caption.empty()))
      refuse(what + "an image without a picture, or with a caption");
    if (control.bordered && !label) refuse(what + "a bordered " + kind);
    if (control.align != forms::Align::Left && !label) refuse(what + "centred text in a " + kind);
    if (control.isDefault && control.kind != forms::ControlKind::Button) refuse(what + "a default " + kind);
    if (!control.picture.empty() && control.kind != forms::ControlKind::Image) refuse(what + "a picture");
    if (control.maxLength != 0 && control.kind != forms::ControlKind::TextBox) refuse(what + "a length limit");
    if (control.kind == forms::ControlKind::Timer && control.intervalMs <= 0) refuse(what + "a timer without interval");
    // A negative tabIndex means the control takes no focus, which is what labels, images and
    // timers must have here.
    if (control.tabIndex >= 0 && control.kind != forms::ControlKind::Button &&
        control.kind != forms::ControlKind::TextBox)
      refuse(what + "focus on a " + kind);
    if (control.transparent && !label) refuse(what + "a transparent " + kind);
  }
  for (const forms::Binding& binding : form.bindings) {
    const auto control = std::find_if(form.controls.begin(), form.controls.end(),
                                      [&](const forms::ControlDesc& c) { return c.name == binding.source; });
    const bool isControl = control != form.controls.end();
    // Menus are searched only when no control has the name, so a control takes precedence over a
    // menu item called the same.
    const forms::MenuDesc* item = isControl ? nullptr : findMenuItem(form.menus, binding.source);
    // Each source has its own permitted events: Click on a button passes, Click on a label is
    // refused. A menu entry must be a leaf and no separator, so a title that opens a list cannot
    // have a Click.
    const bool fits =
        (binding.source == form.name && (binding.kind == forms::EventKind::Load ||
                                         binding.kind == forms::EventKind::Unload ||
                                         binding.kind == forms::EventKind::MouseMove)) ||
        (item && item->items.empty() && !isSeparator(*item) && binding.kind == forms::EventKind::Click) ||
        (isControl && control->kind == forms::ControlKind::Button && binding.kind == forms::EventKind::Click) ||
        (isControl && control->kind == forms::ControlKind::Timer && binding.kind == forms::EventKind::Timer);
    if (!fits) refuse("the event " + binding.source + "." + forms::eventName(binding.kind));
  }
}

}  // namespace

std::optional<Text> FakeSettingsStore::read(const RecordName& name) {
  ++reads;
  auto it = entries_.find({name.application, name.section, name.key});
  // A missing entry gives nullopt even while `unreadable` is set; only an entry that exists can
  // fail to be read.
  if (it == entries_.end()) return std::nullopt;
  if (unreadable) throw PlatformError("fake: the record cannot be read");
  return it->second;
}

void FakeSettingsStore::write(const RecordName& name, const Text& value) {
  ++writes;
  // The attempt is counted already, and the entry keeps its earlier value.
  if (unwritable) throw PlatformError("fake: the record cannot be written");
  entries_[{name.application, name.section, name.key}] = value;
}

Clipboard::Result FakeClipboard::replaceText(const Text& text) {
  ++attempts;
  if (broken) throw PlatformError("fake: the clipboard failed");
  // Set to 2, it gives Busy, Busy and then Done; a negative value is never counted up or down, so
  // it stays Busy. The content is left alone meanwhile.
  if (busyAttempts != 0) {
    if (busyAttempts > 0) --busyAttempts;
    return Result::Busy;
  }
  content = text;
  return Result::Done;
}

int FakeWindowSystem::run(const forms::FormDesc& startup) {
  // Comes before any assignment, so a refused form leaves the earlier state as it was.
  checkBuildable(startup);
  shown = startup;
  now_ = 0;
  texts.clear();
  for (const auto& control : startup.controls)
    if (control.kind != forms::ControlKind::Timer && control.kind != forms::ControlKind::Image)
      texts[control.name] = control.caption;
  // Fired last because the Load handler may already read or change the texts filled in above.
  // There is no event loop: run() returns straight after it, and the test delivers further events
  // itself.
  fire(startup.name, forms::EventKind::Load);
  return 0;
}

// Control returns to the caller as usual; the flag is what stops fire() and fireOn() from
// delivering anything more.
void FakeWindowSystem::endNow() { ended = true; }

void FakeWindowSystem::reportFailureAndEnd(const std::string& description) {
  failureReports.push_back(description);
  ended = true;
}

Text FakeWindowSystem::controlText(const std::string& control) {
  auto it = texts.find(control);
  // Timers and images got no entry in run(), so asking for their text fails just like an unknown
  // name.
  if (it == texts.end()) throw PlatformError("fake: no control " + control + " with a text");
  return it->second;
}

void FakeWindowSystem::setControlText(const std::string& control, const Text& text) {
  auto it = texts.find(control);
  if (it == texts.end()) throw PlatformError("fake: no control " + control + " with a text");
  it->second = text;
}

void FakeWindowSystem::showMessage(const std::string& text, MessageIcon icon) {
  messages.push_back({text, icon});
}

void FakeWindowSystem::load(const forms::FormDesc& form) {
  windowLog.push_back("load " + form.name);
  if (loaded.count(form.name)) throw PlatformError("fake: " + form.name + " is loaded already");
  Loaded& entry = loaded[form.name];
  entry.desc = form;
  // Text boxes are left out, so setCaption() on a text box of a loaded window throws.
  for (const auto& control : form.controls)
    if (control.kind == forms::ControlKind::Label || control.kind == forms::ControlKind::Button)
      entry.texts[control.name] = control.caption;
  // The entry is complete by now, so the handler can set captions on the window or even unload it;
  // `entry` must not be used after this call.
  fireOn(form.name, form.name, forms::EventKind::Load);
}

void FakeWindowSystem::showModal(const std::string& form) {
  windowLog.push_back("showModal " + form);
  auto it = loaded.find(form);
  if (it == loaded.end()) throw PlatformError("fake: no window " + form + " is loaded");
  it->second.modal = true;
  // A counter rather than a flag, so that when one modal window opens another, the start-up window
  // stays blocked until the outer show is over too.
  ++modal_;
  if (whileModal) whileModal(form);
  --modal_;
  // The callback has to have unloaded the window by now; with no callback set, this throws unless
  // something else did.
  if (loaded.count(form)) throw PlatformError("fake: " + form + " was never unloaded; the show would not return");
  windowLog.push_back("returned " + form);
}

void FakeWindowSystem::unload(const std::string& form) {
  windowLog.push_back("unload " + form);
  // erase() returns 0 for a name that is not loaded. No Unload event is fired from here.
  if (!loaded.erase(form)) throw PlatformError("fake: no window " + form + " is loaded");
}

void FakeWindowSystem::setCaption(const std::string& form, const std::string& control, const Text& caption) {
  auto window = loaded.find(form);
  std::map<std::string, Text>* captions = nullptr;
  // A loaded window is preferred over the start-up window if both have the same name.
  if (window != loaded.end())
    captions = &window->second.texts;
  else if (shown && shown->name == form)
    captions = &texts;
  if (!captions) throw PlatformError("fake: no window " + form);
  auto it = captions->find(control);
  if (it == captions->end()) throw PlatformError("fake: " + form + " has no control " + control + " with a caption");
  it->second = caption;
}

std::uint32_t FakeWindowSystem::windowHandle(const std::string& form) {
  if (!handleFailure.empty()) throw PlatformError(handleFailure);
  if (shown && shown->name == form) return startupHandle;
  auto it = loaded.find(form);
  if (it == loaded.end()) throw PlatformError("fake: no window " + form + " is built");
  // Numbered by position in the name-sorted map: a lone "frmAbout" gets 0x00010011 by default, and
  // loading a window whose name sorts earlier moves it to 0x00010012. A handle is therefore stable
  // only while the set of loaded windows is.
  return startupHandle + 1 + static_cast<std::uint32_t>(std::distance(loaded.begin(), it));
}

void FakeWindowSystem::fireOn(const std::string& form, const std::string& source, forms::EventKind kind,
                              const forms::EventArgs& args) {
  // Unlike fire(), this does not look at modal_, so the window shown modally can still get its
  // events.
  if (ended) return;
  auto it = loaded.find(form);
  if (it == loaded.end()) return;
  // A copy: the handler may unload the window it runs on.
  const forms::FormDesc desc = it->second.desc;
  const forms::Binding* binding = desc.find(source, kind);
  if (!binding) return;
  // Logged before the handler runs, so events it sets off appear after their cause. An event
  // without a binding is not logged.
  delivered.push_back(form + "." + source + "." + forms::eventName(kind));
  forms::dispatch(*this, binding->handler, args);
}

void FakeWindowSystem::fire(const std::string& source, forms::EventKind kind,
                            const forms::EventArgs& args) {
  if (ended || !shown || modal_ > 0) return;
  const forms::Binding* binding = shown->find(source, kind);
  if (!binding) return;
  delivered.push_back(source + "." + forms::eventName(kind));
  forms::dispatch(*this, binding->handler, args);
}

void FakeWindowSystem::insert(const std::string& control, const Text& text, bool overWholeText) {
  const forms::ControlDesc* box = nullptr;
  if (shown)
    for (const forms::ControlDesc& c : shown->controls)
      if (c.name == control && c.kind == forms::ControlKind::TextBox) box = &c;
  if (!box || ended) throw PlatformError("fake: no text box " + control);
  Text& content = texts.at(control);
  // Emptied before the room is measured. With a limit of 10 and 7 units in the box, typing at the
  // end has room for 3, while replacing the whole text has room for 10. Without a limit the room
  // is the length of the new text.
  if (overWholeText) content.clear();
  const int room = box->maxLength > 0 ? box->maxLength - static_cast<int>(content.size())
                                      : static_cast<int>(text.size());
  content += forms::fitInsertion(text, room);
}

void FakeWindowSystem::press(forms::Key key) {
  // Items without a shortcut hold Key::None too, so without this test the first of them would be
  // clicked.
  if (!shown || key == forms::Key::None) return;
  for (const forms::MenuDesc& menu : shown->menus)
    for (const forms::MenuDesc& item : menu.items)
      if (item.shortcut == key) return fire(item.name, forms::EventKind::Click);
}

ProgramVersion FakeProgram::version() { return numbers; }

void FakeHelp::showContents(std::uint32_t window) {
  // A refused request is not added to `shownFor`.
  if (!failure.empty()) throw PlatformError(failure);
  shownFor.push_back(window);
}

void FakeWindowSystem::elapse(int milliseconds) {
  if (!shown) return;
  // The search below starts from until + 1, so a tick that falls exactly on the end still counts.
  const int until = now_ + milliseconds;
  for (;;) {
    // The next tick of any enabled timer that falls within the window.
    int next = until + 1;
    const forms::ControlDesc* due = nullptr;
    for (const auto& control : shown->controls) {
      if (control.kind != forms::ControlKind::Timer || !control.enabled || control.intervalMs <= 0)
        continue;
      // Ticks lie on multiples of the interval, counted from run(): with 400 ms and now_ at 1000
      // the next is 1200. The time left over from one call therefore carries into the next: at
      // 1000 ms, elapse(2500) ticks at 1000 and 2000, and a further elapse(500) ticks at 3000.
      const int tick = (now_ / control.intervalMs + 1) * control.intervalMs;
      if (tick < next) {
        next = tick;
        due = &control;
      }
    }
    if (!due) break;
    // Moved before the handler runs; otherwise the next round would find this same tick again and
    // the loop would not end.
    now_ = next;
    // While a modal window is open, fire() drops the tick, and it is not made up for later.
    fire(due->name, forms::EventKind::Timer);
  }
  now_ = until;
}

}  // namespace tamsel::fake

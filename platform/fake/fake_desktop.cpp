/*
 * Plays the desktop in memory: most calls first add a line to the shared log and then test their
 * failure switch, so a refused call is logged too. The icon keeps the record that is wanted apart
 * from the records the shell shows. When the shell refuses the wanted one, the back-off gives the
 * wait for another try, which happens only when a test lets it pass. The window operations look
 * names up in the descriptions handed to build(), which therefore has to run first.
 */
#include "platform/fake/fake_desktop.h"

#include <algorithm>

#include "forms/failure.h"

namespace tamsel::fake {

namespace {

std::uint32_t idOf(const NotifyIconRecord& record) {
  return notify_icon::read32(record, notify_icon::kId);
}

}  // namespace

std::uint32_t FakeNotifyIcon::windowHandle() {
  calls_.push_back("icon.windowHandle");
  return window;
}

std::uint32_t FakeNotifyIcon::iconHandle(const std::string& resource) {
  calls_.push_back("icon.iconHandle " + resource);
  if (!resources.count(resource)) throw PlatformError("fake: no icon resource " + resource);
  // The handle is a base plus the name's position in the sorted set: "tamseltray" alone gets
  // 0x00020000, and adding a name that sorts before it moves it to 0x00020001.
  return 0x00020000u + static_cast<std::uint32_t>(std::distance(resources.begin(), resources.find(resource)));
}

std::string FakeNotifyIcon::toSystemCodePage(const Text& text) {
  std::string bytes;
  for (char16_t c : text) bytes += c < 0x80 ? static_cast<char>(c) : '?';
  return bytes;
}

bool FakeNotifyIcon::shellTakes(const NotifyIconRecord& record) {
  // A stopped shell or an id already shown refuses without using up one of `refusals`. With
  // `refusals` at 2, two tries fail and the third stores the record.
  if (!shellRunning || shown.count(idOf(record))) return false;
  if (refusals > 0) {
    --refusals;
    return false;
  }
  shown[idOf(record)] = record;
  return true;
}

bool FakeNotifyIcon::add(const NotifyIconRecord& record) {
  calls_.push_back("icon.add");
  // Thrown before any state changes, so an icon wanted earlier keeps its record and its pending
  // retry.
  if (unbound) throw PlatformError("fake: Shell_NotifyIconA cannot be bound");
  added.push_back(record);
  wanted_ = record;
  retries_.reset();
  due_.reset();
  const bool taken = shellTakes(record);
  if (!taken) due_ = retries_.next();
  return taken;
}

bool FakeNotifyIcon::remove(const NotifyIconRecord& record) {
  calls_.push_back("icon.remove");
  if (unbound) throw PlatformError("fake: Shell_NotifyIconA cannot be bound");
  ++removes;
  // Forgotten even if the shell was not showing it; otherwise a later retry or shell start would
  // bring a removed icon back.
  wanted_.reset();
  due_.reset();
  return shown.erase(idOf(record)) > 0;
}

void FakeNotifyIcon::showAgain() {
  if (!wanted_) return;
  // An id that is already shown counts as success, and the shell is not asked a second time.
  if (shown.count(idOf(*wanted_)) || shellTakes(*wanted_)) {
    retries_.reset();
    due_.reset();
    return;
  }
  // The schedule is not reset here, so repeated refusals move along it instead of repeating the
  // first wait.
  due_ = retries_.next();
}

void FakeNotifyIcon::runDueRetry() {
  if (!due_) return;
  calls_.push_back("icon.retry");
  due_.reset();
  showAgain();
}

void FakeNotifyIcon::askedToShow() {
  calls_.push_back("icon.askedToShow");
  retries_.reset();
  due_.reset();
  showAgain();
}

// The record stays wanted and no retry is set up here; askedToShow() or shellStarts() can bring
// the icon back.
void FakeNotifyIcon::shellLoses() {
  if (wanted_) shown.erase(idOf(*wanted_));
}

bool FakeNotifyIcon::bringToForeground() {
  calls_.push_back("icon.bringToForeground");
  if (unbound) throw PlatformError("fake: SetForegroundWindow cannot be bound");
  ++foregroundRequests;
  return true;
}

void FakeNotifyIcon::listen(Listener listener) {
  listener_ = std::move(listener);
}

void FakeNotifyIcon::notify(int mouseMessage) {
  if (listener_) listener_(mouseMessage);
}

void FakeNotifyIcon::shellStops() {
  shellRunning = false;
  shown.clear();
}

void FakeNotifyIcon::shellStarts() {
  shellRunning = true;
  // As the real ones do on the shell's "taskbar created" broadcast: a fresh schedule of tries.
  retries_.reset();
  due_.reset();
  showAgain();
}

FakeSingleInstance::~FakeSingleInstance() {
  // Only the holder frees the session; an instance that was told another one runs must leave it
  // held.
  if (session_ && session_->holder == this) session_->holder = nullptr;
}

bool FakeSingleInstance::anotherRuns() {
  calls_.push_back("instance.anotherRuns");
  if (broken) throw PlatformError("fake: cannot tell whether another instance runs");
  if (!session_) return othersRunning;
  if (session_->holder && session_->holder != this) return true;
  // The first instance to ask becomes the holder and keeps getting false; a second one sharing the
  // session gets true until the holder is destroyed.
  session_->holder = this;
  return false;
}

void FakeSingleInstance::askRunningToShowIcon() {
  calls_.push_back("instance.askRunningToShowIcon");
  if (!session_ || !session_->holder || session_->holder == this) return;
  ++session_->showIconRequests;
  if (session_->showIconRequest) session_->showIconRequest();
}

void FakeSounds::play(Sound sound) {
  calls_.push_back(sound == Sound::Beep ? "sound.beep" : "sound.error");
  // A sound that fails is in the call log but not in `played`.
  if (broken) throw PlatformError("fake: no sound");
  played.push_back(sound);
}

ScreenMetrics FakeScreen::metrics() {
  calls_.push_back("screen.metrics");
  if (broken) throw PlatformError("fake: no screen");
  return value;
}

void FakeWindowOperations::build(const forms::FormDesc& form) { built_[form.name] = form; }

void FakeWindowOperations::check(const std::string& name) {
  // Matches the whole name: "Form1" in `unknown` does not make "Form1.Label1" fail.
  if (unknown.count(name)) throw PlatformError("fake: no window or item " + name);
}

void FakeWindowOperations::checkHas(const std::string& form, const std::string& item, bool menus,
                                    bool controls) {
  auto built = built_.find(form);
  if (built == built_.end()) throw PlatformError("fake: no window " + form);
  if (item.empty()) return;
  for (const forms::MenuDesc& menu : built->second.menus)
    if (menus && menu.name == item) return;
  for (const forms::ControlDesc& control : built->second.controls)
    if (controls && control.name == item && control.kind != forms::ControlKind::Image &&
        control.kind != forms::ControlKind::Timer)
      return;
  throw PlatformError("fake: " + form + " has nothing named " + item + " for that");
}

TwipSize FakeWindowOperations::outerSize(const std::string& form) {
  calls_.push_back("forms.outerSize " + form);
  check(form);
  checkHas(form, "", false, false);
  const forms::FormDesc& desc = built_.at(form);
  // One menu not hidden is enough for the bar. With the default sizes, a client area of 3000 x
  // 2000 gives 3120 x 2765, or 3120 x 2465 once all its menus are hidden.
  const bool menuBar = std::any_of(desc.menus.begin(), desc.menus.end(),
                                   [&](const forms::MenuDesc& m) { return visible(form, m.name); });
  return TwipSize{static_cast<float>(desc.clientWidth) + frameWidth,
                  static_cast<float>(desc.clientHeight) + frameHeight + (menuBar ? menuBarHeight : 0)};
}

void FakeWindowOperations::moveTo(const std::string& form, float l, float t) {
  calls_.push_back("forms.moveTo " + form);
  check(form);
  checkHas(form, "", false, false);
  left[form] = l;
  top[form] = t;
}

void FakeWindowOperations::setVisible(const std::string& form, const std::string& item, bool visibleNow) {
  const std::string name = item.empty() ? form : form + "." + item;
  calls_.push_back((visibleNow ? "forms.show " : "forms.hide ") + name);
  check(name);
  checkHas(form, item, true, true);
  if (visibleNow) {
    hidden_.erase(name);
  } else {
    hidden_.insert(name);
  }
}

bool FakeWindowOperations::visible(const std::string& form, const std::string& item) const {
  // Only hidden names are stored, so a name that was never hidden counts as visible, even if no
  // such window was built.
  return !hidden_.count(item.empty() ? form : form + "." + item);
}

void FakeWindowOperations::setCaption(const std::string& form, const std::string& control,
                                      const Text& caption) {
  calls_.push_back("forms.setCaption " + form + "." + control);
  check(form + "." + control);
  checkHas(form, control, false, true);
  captions[form + "." + control] = caption;
}

void FakeWindowOperations::letEventsRun() {
  calls_.push_back("forms.letEventsRun");
}

void FakeWindowOperations::popUpMenu(const std::string& form, const std::string& menu) {
  calls_.push_back("forms.popUpMenu " + form + "." + menu);
  check(form + "." + menu);
  checkHas(form, menu, true, false);
  // Runs before this call returns, so whatever the callback logs comes between this call and the
  // caller's next one.
  if (onPopUp) onPopUp();
}

}  // namespace tamsel::fake

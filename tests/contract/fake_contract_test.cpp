/*
 * Runs the shared contract suites against the in-memory fakes. Each environment class owns its
 * fakes and plays the outside world by setting their state directly, where a real platform would
 * need another program, a shell or a user. The suites reach an environment through a factory
 * function given as the test parameter, and their fixtures call it in SetUp(), so no state passes
 * from one test to the next. Nothing here waits: pending work is run on the spot or is already
 * done.
 */
#include "clipboard_contract.h"
#include "desktop_contract.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "settings_store_contract.h"
#include "window_builder_contract.h"

namespace tamsel::contract {
namespace {

// Every "program" opens a view of the same in-memory store.
class SharedStore : public SettingsStore {
 public:
  // Holds only a reference, so the environment's store must outlive every view opened on it.
  explicit SharedStore(fake::FakeSettingsStore& shared) : shared_(shared) {}
  std::optional<Text> read(const RecordName& name) override { return shared_.read(name); }
  void write(const RecordName& name, const Text& value) override { shared_.write(name, value); }

 private:
  fake::FakeSettingsStore& shared_;
};

class FakeStoreEnvironment : public StoreEnvironment {
 public:
  std::unique_ptr<SettingsStore> open() override { return std::make_unique<SharedStore>(store_); }
  void writeFromOutside(const RecordName& name, const Text& value) override { store_.write(name, value); }
  // The record is written before the flag is set, so it does exist: a read that fails cannot be
  // mistaken for a missing record, which would give the fallback instead.
  void makeUnreadable(const RecordName& name) override {
    store_.write(name, u"x");
    store_.unreadable = true;
  }

 private:
  fake::FakeSettingsStore store_;
};

class FakeClipboardEnvironment : public ClipboardEnvironment {
 public:
  Clipboard& clipboard() override { return clipboard_; }
  // An unset optional means no text at all, while a set but empty one is the empty text; the
  // contract tells these apart.
  std::optional<Text> paste() override { return clipboard_.content; }
  void copyFromOutside(const Text& text) override { clipboard_.content = text; }
  void clearFromOutside() override { clipboard_.content.reset(); }
  bool holdFromOutside() override {
    // -1 is no count of attempts to use up: the hold lasts until releaseHold() sets 0.
    clipboard_.busyAttempts = -1;
    return true;
  }
  void releaseHold() override { clipboard_.busyAttempts = 0; }

 private:
  fake::FakeClipboard clipboard_;
};

std::unique_ptr<StoreEnvironment> makeFakeStore() {
  return std::make_unique<FakeStoreEnvironment>();
}
std::unique_ptr<ClipboardEnvironment> makeFakeClipboard() {
  return std::make_unique<FakeClipboardEnvironment>();
}

class FakeNotifyIconEnvironment : public NotifyIconEnvironment {
 public:
  NotifyIcon& icon() override { return icon_; }
  std::uint32_t someIcon() override { return icon_.iconHandle("tamseltray"); }
  bool shown(const NotifyIconRecord& record) override {
    // The fake keeps shown icons by id, so the id is read out of the record's raw fields to look
    // it up.
    return icon_.shown.count(notify_icon::read32(record, notify_icon::kId)) > 0;
  }
  void restartShell(const NotifyIconRecord&) override {
    icon_.shellStops();
    icon_.shellStarts();
  }
  void sendFromShell(const NotifyIconRecord&, int mouseMessage) override { icon_.notify(mouseMessage); }
  // There is no event queue to drain, so one look at the condition is enough.
  bool settle(const std::function<bool()>& done) override { return done(); }
  void refuseNextAdd(const NotifyIconRecord&) override { icon_.refusals = 1; }
  void stopRefusing(const NotifyIconRecord&) override { icon_.refusals = 0; }
  // Runs due retries at once instead of sleeping, and stops when the condition holds or no retry
  // is left, so a condition that never comes true still ends the loop.
  bool waitFor(const std::function<bool()>& done) override {
    while (!done() && icon_.dueRetry()) icon_.runDueRetry();
    return done();
  }

 private:
  // Must stay declared before icon_, which is constructed with a reference to it; members are
  // initialised in declaration order.
  fake::CallLog calls_;
  fake::FakeNotifyIcon icon_{calls_};
};

class FakeSingleInstanceEnvironment : public SingleInstanceEnvironment {
 public:
  std::unique_ptr<SingleInstance> open() override {
    // Every instance gets the same session, which is how a second one can find the first.
    return std::make_unique<fake::FakeSingleInstance>(calls_, &session_);
  }

 private:
  fake::CallLog calls_;
  fake::FakeSession session_;
};

std::unique_ptr<NotifyIconEnvironment> makeFakeNotifyIcon() {
  return std::make_unique<FakeNotifyIconEnvironment>();
}
std::unique_ptr<SingleInstanceEnvironment> makeFakeSingleInstance() {
  return std::make_unique<FakeSingleInstanceEnvironment>();
}

// The fake's own entry points stand for the user: insert() for what is typed
// (a character at a time), pasted or committed, press() for a key.
class FakeWindowBuilderEnvironment : public WindowBuilderEnvironment {
 public:
  // The form counts as shown only while the callback runs; resetting `shown` afterwards makes
  // anyWindow() false again.
  void run(const forms::FormDesc& form, const std::function<void()>& whileShown) override {
    windows_.run(form);
    operations_.build(form);
    whileShown();
    windows_.shown.reset();
  }
  WindowSystem& windows() override { return windows_; }
  WindowOperations& operations() override { return operations_; }
  bool anyWindow() override { return windows_.shown.has_value(); }
  // Only the first character may replace the box's content; the rest are inserted after it, or
  // each would wipe out the one before.
  void type(const std::string& box, const Text& text, At at) override {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A high surrogate goes in together with the unit after it, as one character. For "a",
      // U+1F4CE, "b" the four units make three inserts of 1, 2 and 1 units. A high surrogate at
      // the very end goes in alone.
      const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF;
      windows_.insert(box, text.substr(i, pair ? 2 : 1), at == At::OverAll && i == 0);
      if (pair) ++i;
    }
  }
  // The whole text arrives in one insert, unlike type(), so a length limit meets it as a single
  // piece.
  void paste(const std::string& box, const Text& text, At at) override {
    windows_.insert(box, text, at == At::OverAll);
  }
  void commit(const std::string& box, const Text& text, At at) override {
    windows_.insert(box, text, at == At::OverAll);
  }
  void press(forms::Key key) override { windows_.press(key); }
  // Needs a shown form, so call it from within run()'s callback. Captions keep the order of the
  // form's menus, with hidden ones left out.
  std::vector<Text> menuBar() override {
    std::vector<Text> shown;
    for (const forms::MenuDesc& menu : windows_.shown->menus)
      if (operations_.visible(windows_.shown->name, menu.name)) shown.push_back(menu.caption);
    return shown;
  }

 private:
  fake::CallLog calls_;
  fake::FakeWindowSystem windows_;
  // Takes calls_ on construction, so it has to come after it.
  fake::FakeWindowOperations operations_{calls_};
};

std::unique_ptr<WindowBuilderEnvironment> makeFakeBuilder() {
  return std::make_unique<FakeWindowBuilderEnvironment>();
}

INSTANTIATE_TEST_SUITE_P(Fake, WindowBuilderContract, ::testing::Values(&makeFakeBuilder));
INSTANTIATE_TEST_SUITE_P(Fake, NotifyIconContract, ::testing::Values(&makeFakeNotifyIcon));
INSTANTIATE_TEST_SUITE_P(Fake, SingleInstanceContract, ::testing::Values(&makeFakeSingleInstance));
INSTANTIATE_TEST_SUITE_P(Fake, SettingsStoreContract, ::testing::Values(&makeFakeStore));
INSTANTIATE_TEST_SUITE_P(Fake, ClipboardContract, ::testing::Values(&makeFakeClipboard));

}  // namespace
}  // namespace tamsel::contract

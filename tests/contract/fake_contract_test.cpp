#include "clipboard_contract.h"
#include "platform/fake/fake_platform.h"
#include "settings_store_contract.h"

namespace tamsel::contract {
namespace {

// Every "program" opens a view of the same in-memory store.
class SharedStore : public SettingsStore {
 public:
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
  std::optional<Text> paste() override { return clipboard_.content; }
  void copyFromOutside(const Text& text) override { clipboard_.content = text; }
  void clearFromOutside() override { clipboard_.content.reset(); }
  bool holdFromOutside() override {
    clipboard_.busyAttempts = -1;
    return true;
  }
  void releaseHold() override { clipboard_.busyAttempts = 0; }

 private:
  fake::FakeClipboard clipboard_;
};

std::unique_ptr<StoreEnvironment> makeFakeStore() { return std::make_unique<FakeStoreEnvironment>(); }
std::unique_ptr<ClipboardEnvironment> makeFakeClipboard() {
  return std::make_unique<FakeClipboardEnvironment>();
}

INSTANTIATE_TEST_SUITE_P(Fake, SettingsStoreContract, ::testing::Values(&makeFakeStore));
INSTANTIATE_TEST_SUITE_P(Fake, ClipboardContract, ::testing::Values(&makeFakeClipboard));

}  // namespace
}  // namespace tamsel::contract

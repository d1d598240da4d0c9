// The contract suites on the Qt build's real store (INI files under a private
// XDG_CONFIG_HOME) and the real X11 clipboard, checked with xclip.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "clipboard_contract.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/qt/qt_text.h"
#include "platform/x11/x11_atoms.h"
#include "platform/x11/x11_clipboard.h"
#include "settings_store_contract.h"

namespace tamsel::contract {
namespace {

// Forked in main(), before GoogleTest or Qt start any thread.
x11::X11Clipboard* theClipboard = nullptr;

std::string utf8(const Text& text) { return qt::toQString(text).toUtf8().toStdString(); }
Text fromUtf8(const std::string& bytes) {
  return qt::fromQString(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

class QtStoreEnvironment : public StoreEnvironment {
 public:
  QtStoreEnvironment() {
    EXPECT_TRUE(dir_.isValid());
    setenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()).constData(), 1);
  }
  std::unique_ptr<SettingsStore> open() override { return std::make_unique<qt::QtSettingsStore>(); }

  // As another program writes an INI file: quoted, with C-style escapes, UTF-8.
  void writeFromOutside(const RecordName& name, const Text& value) override {
    std::string quoted = "\"";
    for (char c : utf8(value)) {
      if (c == '\\' || c == '"') quoted += '\\';
      if (c == '\n') {
        quoted += "\\n";
        continue;
      }
      if (c == '\t') {
        quoted += "\\t";
        continue;
      }
      quoted += c;
    }
    quoted += '"';
    QFile file(qt::QtSettingsStore::filePath(name.application));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const std::string content = "[" + utf8(name.section) + "]\n" + utf8(name.key) + "=" + quoted + "\n";
    ASSERT_EQ(file.write(content.data(), static_cast<qint64>(content.size())), static_cast<qint64>(content.size()));
  }

  // A directory where the file should be: no program can read it, root included.
  void makeUnreadable(const RecordName& name) override {
    ASSERT_TRUE(QDir().mkpath(qt::QtSettingsStore::filePath(name.application)));
  }

 private:
  QTemporaryDir dir_;
};

std::string runReading(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buffer[65536];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  *status = pclose(pipe);
  return out;
}

class X11ClipboardEnvironment : public ClipboardEnvironment {
 public:
  Clipboard& clipboard() override { return *theClipboard; }

  // xclip fails when CLIPBOARD has no owner or the owner has no UTF8_STRING,
  // and succeeds with no output for the empty text.
  std::optional<Text> paste() override {
    int status = 0;
    const std::string out =
        runReading("xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null", &status);
    if (status != 0) return std::nullopt;
    return fromUtf8(out);
  }

  void copyFromOutside(const Text& text) override {
    FILE* pipe = popen("xclip -i -selection clipboard", "w");
    ASSERT_NE(pipe, nullptr);
    const std::string bytes = utf8(text);
    fwrite(bytes.data(), 1, bytes.size(), pipe);
    ASSERT_EQ(pclose(pipe), 0);
    // xclip serves from a background process: wait until it answers.
    for (int i = 0; i < 100 && paste() != std::optional<Text>(text); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(paste(), std::optional<Text>(text));
  }

  // A window of ours takes CLIPBOARD and is destroyed: the selection then has
  // no owner, and the server has settled that before the owner query answers.
  void clearFromOutside() override {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t clipboard = x11::internAtoms(connection, {"CLIPBOARD"}).at(0);
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
    xcb_destroy_window(connection, window);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr);
    const bool none = owner && owner->owner == XCB_NONE;
    free(owner);
    xcb_disconnect(connection);
    ASSERT_TRUE(none) << "CLIPBOARD still has an owner";
  }

  // An X selection has no "held open" state: a new owner simply takes it.
  bool holdFromOutside() override { return false; }
  void releaseHold() override {}
};

std::unique_ptr<StoreEnvironment> makeQtStore() { return std::make_unique<QtStoreEnvironment>(); }
std::unique_ptr<ClipboardEnvironment> makeX11Clipboard() { return std::make_unique<X11ClipboardEnvironment>(); }

INSTANTIATE_TEST_SUITE_P(Qt, SettingsStoreContract, ::testing::Values(&makeQtStore));
INSTANTIATE_TEST_SUITE_P(X11, ClipboardContract, ::testing::Values(&makeX11Clipboard));

// Beyond the shared suite: each read sees the file as it is now.
TEST(QtSettingsStore, ReadSeesAnOutsideChangeBetweenTwoReads) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  qt::QtSettingsStore store;
  env.writeFromOutside(name, u"before");
  EXPECT_EQ(store.read(name), std::optional<Text>(u"before"));
  env.writeFromOutside(name, u"after, changed");
  EXPECT_EQ(store.read(name), std::optional<Text>(u"after, changed"));
}

TEST(QtSettingsStore, UnquotedCommasWrittenByHandReadAsOneText) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  QFile file(qt::QtSettingsStore::filePath(name.application));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[Text]\nData=a,b,c\n");
  file.close();
  EXPECT_EQ(qt::QtSettingsStore().read(name), std::optional<Text>(u"a,b,c"));
}

TEST(QtSettingsStore, WriteIntoAnUnwritablePlaceFails) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  env.makeUnreadable(name);
  EXPECT_THROW(qt::QtSettingsStore().write(name, u"x"), PlatformError);
}

}  // namespace
}  // namespace tamsel::contract

int main(int argc, char** argv) {
  std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
  tamsel::contract::theClipboard = clipboard.get();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The contract suites on the Qt build's real store (key files under a private
// XDG_CONFIG_HOME) and the real X11 clipboard, checked with xclip.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

// Both helpers go through QString, so the tests compare UTF-16 Text with the UTF-8 bytes that key
// files and xclip carry.
std::string utf8(const Text& text) { return qt::toQString(text).toUtf8().toStdString(); }
// The length is passed explicitly, so a NUL inside the bytes does not cut the text short.
// Malformed bytes become U+FFFD instead of an error, so a bad paste shows up as a mismatch.
Text fromUtf8(const std::string& bytes) {
  return qt::fromQString(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Each environment points the process-wide XDG_CONFIG_HOME at its own temporary folder. It must
// therefore be constructed before the store calls it is meant to contain, and when two are made,
// the later one decides the path.
class QtStoreEnvironment : public StoreEnvironment {
 public:
  QtStoreEnvironment() {
    // A constructor returns nothing, but it still cannot hold a fatal ASSERT, so an unusable
    // folder is recorded as a failure and construction goes on.
    EXPECT_TRUE(dir_.isValid());
    // setenv copies the bytes, so the temporary from encodeName may end with this statement.
    setenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()).constData(), 1);
  }
  std::unique_ptr<SettingsStore> open() override { return std::make_unique<qt::QtSettingsStore>(); }

  // As another program writes a key file: UTF-8, with the format's escapes.
  void writeFromOutside(const RecordName& name, const Text& value) override {
    std::string escaped;
    // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and never match the ASCII cases below.
    for (char c : utf8(value)) {
      switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        // Only a space that comes first needs the escape, since a reader skips blanks after "=".
        // For example " a b" becomes "\sa b", and two leading spaces become "\s" and a plain
        // space.
        case ' ': escaped += escaped.empty() ? "\\s" : " "; break;
        default: escaped += c;
      }
    }
    // The whole file is replaced by one group with one key, so records written earlier for the
    // same application are gone.
    writeFile(name, "[" + utf8(name.section) + "]\n" + utf8(name.key) + "=" + escaped + "\n");
  }

  // The file's bytes exactly as given, as an editor would save them.
  static void writeFile(const RecordName& name, const std::string& content) {
    // The path is asked for at each call, so it follows XDG_CONFIG_HOME as it stands then.
    QFile file(qt::QtSettingsStore::filePath(name.application));
    // A failed ASSERT returns from this helper only; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const auto size = static_cast<qint64>(content.size());
    ASSERT_EQ(file.write(content.data(), size), size);
  }

  // Returns the raw bytes, unparsed, for checks on what a save left in place. ASSERT needs a void
  // function, so a failed open is recorded by EXPECT and an empty string comes back.
  static std::string readFile(const RecordName& name) {
    QFile file(qt::QtSettingsStore::filePath(name.application));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
  }

  // A directory where the file should be: no program can read it, root included.
  void makeUnreadable(const RecordName& name) override {
    ASSERT_TRUE(QDir().mkpath(qt::QtSettingsStore::filePath(name.application)));
  }

  QString path() const { return dir_.path(); }

 private:
  // Removes the folder and what the tests put in it when the environment is destroyed.
  QTemporaryDir dir_;
};

// Runs a shell command and collects its standard output. The status is the raw one from pclose, so
// 0 means a normal exit with code 0, and -1 also stands for a pipe that could not be opened.
// Output read before a failure is still returned.
std::string runReading(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  // The output is taken in pieces of up to 64 KiB and appended by count, so its length is
  // unbounded and NUL bytes survive.
  char buffer[65536];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  *status = pclose(pipe);
  return out;
}

// The clipboard under test is the one main() started, shared by all the environments made here;
// xclip and a separate X connection play the other programs.
class X11ClipboardEnvironment : public ClipboardEnvironment {
 public:
  Clipboard& clipboard() override { return *theClipboard; }

  // xclip fails when CLIPBOARD has no owner or the owner has no UTF8_STRING,
  // and succeeds with no output for the empty text.
  std::optional<Text> paste() override {
    int status = 0;
    const std::string out =
        runReading("xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null", &status);
    // The exit status, not the output, tells "no text" from the empty text: both give no bytes,
    // but only the first gives nullopt.
    if (status != 0) return std::nullopt;
    return fromUtf8(out);
  }

  void copyFromOutside(const Text& text) override {
    FILE* pipe = popen("xclip -i -selection clipboard", "w");
    ASSERT_NE(pipe, nullptr);
    const std::string bytes = utf8(text);
    fwrite(bytes.data(), 1, bytes.size(), pipe);
    // pclose ends xclip's input and waits for the started command, so it must come before the
    // polling below. That polling gives up after 100 waits of 50 ms, about 5 seconds.
    ASSERT_EQ(pclose(pipe), 0);
    // xclip serves from a background process: wait until it answers.
    for (int i = 0; i < 100 && paste() != std::optional<Text>(text); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above may also end by running out of tries, so the outcome is checked once more.
    ASSERT_EQ(paste(), std::optional<Text>(text));
  }

  // A window of ours takes CLIPBOARD and is destroyed: the selection then has
  // no owner, and the server has settled that before the owner query answers.
  void clearFromOutside() override {
    // A connection of its own makes this a different X client from the clipboard under test.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t clipboard = x11::internAtoms(connection, {"CLIPBOARD"}).at(0);
    const xcb_window_t window = xcb_generate_id(connection);
    // An unmapped input-only window of 1 by 1 pixel is enough, as it exists just to be named as
    // the selection's owner.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
    // When an owner window is destroyed, the X server resets the selection's owner to None. Taking
    // the selection first is what pushes out the previous owner, whoever it was.
    xcb_destroy_window(connection, window);
    // The server handles one connection's requests in order, so waiting for this reply also
    // flushes and completes the three requests before it.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr);
    // A missing reply counts as failure, not as "no owner".
    const bool none = owner && owner->owner == XCB_NONE;
    free(owner);
    xcb_disconnect(connection);
    // Asserted after the reply is freed and the connection closed, so a failure here leaks
    // neither.
    ASSERT_TRUE(none) << "CLIPBOARD still has an owner";
  }

  // An X selection has no "held open" state: a new owner simply takes it.
  bool holdFromOutside() override { return false; }
  // Has nothing to undo, because holdFromOutside never takes a hold.
  void releaseHold() override {}
};

// The suites take the addresses of these factories as parameters, so no environment is built, and
// theClipboard is not touched, until a factory is called.
std::unique_ptr<StoreEnvironment> makeQtStore() { return std::make_unique<QtStoreEnvironment>(); }
std::unique_ptr<ClipboardEnvironment> makeX11Clipboard() { return std::make_unique<X11ClipboardEnvironment>(); }

INSTANTIATE_TEST_SUITE_P(Qt, SettingsStoreContract, ::testing::Values(&makeQtStore));
INSTANTIATE_TEST_SUITE_P(X11, ClipboardContract, ::testing::Values(&makeX11Clipboard));

// Beyond the shared suite: each read sees the file as it is now.
TEST(QtSettingsStore, ReadSeesAnOutsideChangeBetweenTwoReads) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  // One store object does both reads, so a copy kept from the first would show up as "before" in
  // the second.
  qt::QtSettingsStore store;
  env.writeFromOutside(name, u"before");
  EXPECT_EQ(store.read(name), std::optional<Text>(u"before"));
  env.writeFromOutside(name, u"after, changed");
  EXPECT_EQ(store.read(name), std::optional<Text>(u"after, changed"));
}

// Decoding must neither fail nor drop anything. In the first case E6 97 A5 is 日 and the cut-off E6
// 97 gives two U+FFFD; in the last, a leading byte-order mark stays as U+FEFF. The literal "\xFF"
// "b" is split because a hex escape would otherwise take in the "b".
TEST(QtText, BadUtf8BecomesReplacementCharactersWhereverItIs) {
  const struct {
    std::string bytes;
    Text text;
  } cases[] = {
      {"\xE6\x97\xA5\xE6\x97", u"日\uFFFD\uFFFD"},  // cut off at the end: one for each byte
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xEF\xBB\xBFx", u"\uFEFFx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qt::fromQString(qt::fromUtf8Text(QByteArrayView(c.bytes.data(), static_cast<qsizetype>(c.bytes.size())))),
              c.text)
        << c.bytes;
}

// Lines as a person or another program writes them by hand, and what they read as.
struct HandWritten {
  // Names the row in failure messages.
  const char* what;
  std::string content;
  std::optional<Text> text;  // nullopt: no record
  // When true, reading must throw and text is ignored. It has a default so that readable rows can
  // leave it out.
  bool unreadable = false;
};

// There are three outcomes: a text, no record, or a file that cannot be read. In content, "\n"
// ends a line of the file while "\\n" is the two-character escape the store must decode. One bad
// line spoils the whole file, even when it lies in a group nobody asked for, as the Shift_JIS row
// under [Other] shows.
const HandWritten handWritten[] = {
    {"comma and space", "[Text]\nData=Hello, world\n", u"Hello, world"},
    {"semicolon", "[Text]\nData=a;b\n", u"a;b"},
    {"at signs", "[Text]\nData=me@x, @home\n", u"me@x, @home"},
    {"UTF-8 Japanese", "[Text]\nData=こんにちは\n", u"こんにちは"},
    {"escaped leading space", "[Text]\nData=\\sx\n", u" x"},
    {"escapes", "[Text]\nData=one\\ntwo\\tthree\\rback\\\\slash\n", u"one\ntwo\tthree\rback\\slash"},
    {"spaces around = are not the value's", "[Text]\nData = x\n", u"x"},
    {"trailing spaces are", "[Text]\nData=x  \n", u"x  "},
    {"empty value", "[Text]\nData=\n", u""},
    {"CRLF lines", "[Text]\r\nData=x\r\n", u"x"},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF[Text]\nData=x\n", u"x"},
    {"among comments and other groups",
     "# mine\n[Other]\nData=not this\n\n[Text]\n# the text\nBefore=1\nData=this\n", u"this"},
    {"empty file", "", std::nullopt},
    {"other key only", "[Text]\nOther=x\n", std::nullopt},
    {"other group only", "[Other]\nData=x\n", std::nullopt},
    // こんにちは in Shift_JIS.
    {"Shift_JIS value", "[Text]\nData=\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\n", std::nullopt, true},
    {"Shift_JIS elsewhere in the file", "[Other]\nName=\x82\xb1\n[Text]\nData=x\n", std::nullopt, true},
    {"not a key line", "[Text]\nData\n", std::nullopt, true},
    {"key before any group", "Data=x\n", std::nullopt, true},
    {"unclosed group", "[Text\nData=x\n", std::nullopt, true},
    // GLib gives these as "ab" and "a\qb", with an error beside.
    {"backslash at the end", "[Text]\nData=ab\\\n", std::nullopt, true},
    {"no such escape", "[Text]\nData=a\\qb\n", std::nullopt, true},
};

TEST(QtSettingsStore, HandWrittenRecordsReadAsWritten) {
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  for (const HandWritten& c : handWritten) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each row, so nothing is left over from the row before.
    QtStoreEnvironment env;
    QtStoreEnvironment::writeFile(name, c.content);
    if (c.unreadable) {
      EXPECT_THROW(qt::QtSettingsStore().read(name), PlatformError);
    } else {
      // A missing record is an ordinary result, not an error: the nullopt rows must return nullopt
      // without throwing.
      EXPECT_EQ(qt::QtSettingsStore().read(name), c.text);
    }
  }
}

TEST(QtSettingsStore, UnreadableFileNamesItsFaultAndASaveLeavesItAsItWas) {
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  for (const HandWritten& c : handWritten) {
    if (!c.unreadable) continue;
    SCOPED_TRACE(c.what);
    QtStoreEnvironment env;
    QtStoreEnvironment::writeFile(name, c.content);
    // Caught by hand instead of with EXPECT_THROW, because the message is examined too: it must
    // name the file.
    try {
      qt::QtSettingsStore().read(name);
      ADD_FAILURE() << "read did not fail";
    } catch (const PlatformError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("tamsel_contract.ini"), std::string::npos) << what;
    }
    // A save has to keep the file's other lines, so it must refuse a file it cannot read; the next
    // check compares the bytes one for one.
    EXPECT_THROW(qt::QtSettingsStore().write(name, u"new"), PlatformError);
    EXPECT_EQ(QtStoreEnvironment::readFile(name), c.content);
  }
}

TEST(QtSettingsStore, SaveKeepsOtherGroupsKeysAndComments) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  QtStoreEnvironment::writeFile(name,
                                "# top comment\n[Other]\nKey=a, b; c\nName[ja]=名前\n\n"
                                "[Text]\n# about Data\nBefore=1\nData=old\nAfter=2\n");
  qt::QtSettingsStore().write(name, u"new text");
  // Opens a new store for each lookup, so the answers come from the saved file and not from the
  // object that wrote it.
  const auto valueOf = [](const char16_t* section, const char16_t* key) {
    return qt::QtSettingsStore().read(RecordName{u"tamsel_contract", section, key});
  };
  EXPECT_EQ(valueOf(u"Text", u"Data"), std::optional<Text>(u"new text"));
  EXPECT_EQ(valueOf(u"Other", u"Key"), std::optional<Text>(u"a, b; c"));
  EXPECT_EQ(valueOf(u"Text", u"Before"), std::optional<Text>(u"1"));
  EXPECT_EQ(valueOf(u"Text", u"After"), std::optional<Text>(u"2"));
  const std::string content = QtStoreEnvironment::readFile(name);
  // Comments and the localized Name[ja] line are looked for in the raw bytes. This checks that
  // each line is there, not where it stands.
  for (const char* line : {"# top comment\n", "Name[ja]=名前\n", "# about Data\n", "Data=new text\n"})
    EXPECT_NE(content.find(line), std::string::npos) << line << " missing from:\n" << content;
}

TEST(QtSettingsStore, SaveReplacesTheFileInOneStep) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  QtStoreEnvironment::writeFile(name, "[Text]\nData=old\n");
  const QString path = qt::QtSettingsStore::filePath(name.application);
  // A second name for the old file: written in place, it would change too.
  const QString oldLink = path + QStringLiteral(".old");
  // A hard link gives the old file's inode a second name. A save that renames a new file into
  // place leaves that inode alone, so the link still reads "old", and the folder ends up with
  // exactly these two names.
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(oldLink).constData()), 0);
  qt::QtSettingsStore().write(name, u"new");
  QFile old(oldLink);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll().toStdString(), "[Text]\nData=old\n");
  EXPECT_EQ(QtStoreEnvironment::readFile(name), "[Text]\nData=new\n");
  // Nothing of the save is left beside it.
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(QtSettingsStore, SaveCreatesTheConfigFolder) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  const QByteArray folder = QFile::encodeName(env.path() + QStringLiteral("/not/yet/config"));
  // Overrides the folder set by env's constructor, so it must come after it. The three missing
  // levels lie inside env's folder and are removed with it.
  setenv("XDG_CONFIG_HOME", folder.constData(), 1);
  qt::QtSettingsStore().write(name, u"x");
  EXPECT_EQ(qt::QtSettingsStore().read(name), std::optional<Text>(u"x"));
  // Created for this user only, as the base directory specification asks.
  const QFileDevice::Permissions others = QFile::ReadGroup | QFile::ReadOther;
  EXPECT_EQ((QFileInfo(QFile::decodeName(folder)).permissions() & others).toInt(), 0);
}

TEST(QtSettingsStore, TextTheFormatCannotHoldIsRefusedAndTheRecordStays) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  qt::QtSettingsStore().write(name, u"earlier");
  // A high surrogate with no low one after it, and a low one with no high one before it, have no
  // UTF-8 form. The count 10 in the NUL case covers 3 + 1 + 6 units; without it the text would end
  // at "nul", which can be stored.
  const Text refused[] = {Text(u"lone high ") + char16_t(0xD83D), Text(1, char16_t(0xDCCE)) + u" lone low",
                          Text(u"nul\0inside", 10),
                          // a reader drops it at the start, and only space and tab have escapes
                          u"\fform feed first"};
  for (const Text& text : refused) {
    EXPECT_THROW(qt::QtSettingsStore().write(name, text), PlatformError);
    // Read back after each refusal: the text must be rejected before the file is touched.
    EXPECT_EQ(qt::QtSettingsStore().read(name), std::optional<Text>(u"earlier"));
  }
}

TEST(QtSettingsStore, ARecordWithAByteOrderMarkIsSavedWithItsOtherLines) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  QtStoreEnvironment::writeFile(name, "\xEF\xBB\xBF# mine\n[Text]\nData=old\n");
  qt::QtSettingsStore().write(name, u"new");
  EXPECT_EQ(qt::QtSettingsStore().read(name), std::optional<Text>(u"new"));
  // The search is for a substring, so it holds whether or not the save keeps the mark in front of
  // the comment.
  EXPECT_NE(QtStoreEnvironment::readFile(name).find("# mine\n"), std::string::npos);
}

// What sits at the record's path when it is not a record: reading it must
// neither block nor run on, and a save must not replace it.
TEST(QtSettingsStore, OnlyARegularFileOfARecordsSizeIsTaken) {
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  const struct {
    const char* what;
    // Puts the object at the given path and returns false if that fails, which stops the test
    // before the store is tried.
    std::function<bool(const QByteArray&)> make;
  } cases[] = {
      {"a key file past 16 MB",
       [](const QByteArray& path) {
         QFile file(QFile::decodeName(path));
         // 16,777,216 letters plus 13 bytes around them, so just over 16 MB. The content is
         // otherwise well formed, which leaves its size as the one reason to refuse it.
         const std::string content = "[Text]\nData=" + std::string(16 * 1024 * 1024, 'a') + "\n";
         return file.open(QIODevice::WriteOnly) &&
                file.write(content.data(), static_cast<qint64>(content.size())) ==
                    static_cast<qint64>(content.size());
       }},
      {"a FIFO", [](const QByteArray& path) { return mkfifo(path.constData(), 0600) == 0; }},
      {"a link to /dev/zero", [](const QByteArray& path) { return symlink("/dev/zero", path.constData()) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QtStoreEnvironment env;
    const QString path = qt::QtSettingsStore::filePath(name.application);
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_TRUE(c.make(encoded));
    struct stat before {};
    // lstat describes the link itself; stat would follow it to /dev/zero and miss a link that had
    // been replaced.
    ASSERT_EQ(lstat(encoded.constData(), &before), 0);
    // A plain open of a FIFO waits until a writer appears, and /dev/zero never reaches an end, so
    // a store that skipped the check would hang the test here.
    EXPECT_THROW(qt::QtSettingsStore().read(name), PlatformError);
    EXPECT_THROW(qt::QtSettingsStore().write(name, u"new"), PlatformError);
    struct stat after {};
    ASSERT_EQ(lstat(encoded.constData(), &after), 0);
    // A file renamed over the path would have a new inode, and st_mode carries the file type as
    // well as the permissions.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// A relative XDG_CONFIG_HOME is invalid by the base-directory rules: each
// program started from another folder would keep another record.
TEST(QtSettingsStore, ARelativeOrEmptyConfigFolderIsIgnoredForTheHomesConfig) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  // Copied into a string because the pointer from getenv may not outlive the setenv below.
  const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  const QString home = env.path() + QStringLiteral("/home");
  const QString started = env.path() + QStringLiteral("/started-here");
  // The "config" folder really exists under the starting folder, so a store that accepted the
  // relative path could save there and be caught.
  ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(started + QStringLiteral("/config")));
  const QString previous = QDir::currentPath();
  // Relative paths resolve against the working folder, so this is what gives "config" and
  // "./config" a real target.
  ASSERT_TRUE(QDir::setCurrent(started));
  setenv("HOME", QFile::encodeName(home).constData(), 1);
  for (const char* value : {"config", "./config", ""}) {
    SCOPED_TRACE(value);
    setenv("XDG_CONFIG_HOME", value, 1);
    EXPECT_EQ(qt::QtSettingsStore::filePath(name.application).toStdString(),
              (home + QStringLiteral("/.config/tamsel_contract.ini")).toStdString());
    qt::QtSettingsStore().write(name, u"x");
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/.config/tamsel_contract.ini")));
    EXPECT_TRUE(QDir(started + QStringLiteral("/config"))
                    .isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden))
        << "saved under the folder the program started in";
  }
  setenv("HOME", savedHome.c_str(), 1);
  // The working folder belongs to the whole process, and env deletes this one when the test ends,
  // so later tests must not be left in it.
  ASSERT_TRUE(QDir::setCurrent(previous));
}

// A record may be a link into a folder of dotfiles, or private to its user:
// a save keeps both.
TEST(QtSettingsStore, SaveWritesThroughALinkAndKeepsTheFilesMode) {
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  // With this mask a file created as 0666 would come out as 0644, so the 0600 expected of a new
  // file has to come from the store itself. It also makes the result independent of the caller's
  // mask.
  const mode_t previousMask = umask(022);
  const struct {
    const char* what;
    bool link;
    // Permissions given to the existing record before the save.
    std::optional<mode_t> mode;  // none: no file yet
    mode_t expected;
  } cases[] = {
      {"a private file", false, 0600, 0600},
      {"a group-readable file", false, 0640, 0640},
      {"a link to a private file", true, 0600, 0600},
      {"a new file", false, std::nullopt, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QtStoreEnvironment env;
    const QString path = qt::QtSettingsStore::filePath(name.application);
    const QString real = env.path() + QStringLiteral("/dotfiles/record.ini");
    // The file that holds the bytes: the link's target when there is a link, otherwise the
    // record's own path.
    const QString file = c.link ? real : path;
    ASSERT_TRUE(QDir().mkpath(env.path() + QStringLiteral("/dotfiles")));
    if (c.mode) {
      QFile record(file);
      ASSERT_TRUE(record.open(QIODevice::WriteOnly));
      ASSERT_GT(record.write("[Text]\nData=old\n"), 0);
      // Closing flushes QFile's buffer, so the store finds the complete record.
      record.close();
      // chmod is not subject to the umask, so the file starts with exactly the mode in the table.
      ASSERT_EQ(chmod(QFile::encodeName(file).constData(), *c.mode), 0);
    }
    if (c.link) {
      // A relative target is resolved from the link's own folder, not from the working folder, so
      // it reaches the same file as real.
      ASSERT_EQ(symlink("dotfiles/record.ini", QFile::encodeName(path).constData()), 0);  // relative
    }
    qt::QtSettingsStore().write(name, u"new");
    EXPECT_EQ(qt::QtSettingsStore().read(name), std::optional<Text>(u"new"));
    struct stat status {};
    // lstat checks the record's path itself: a link must still be a link, and a plain file must
    // not have become one.
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(S_ISLNK(status.st_mode), c.link);
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &status), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    // The message prints in octal to match the table.
    EXPECT_EQ(status.st_mode & 07777, c.expected) << std::oct << (status.st_mode & 07777);
  }
  umask(previousMask);
}

TEST(QtSettingsStore, WriteIntoAnUnwritablePlaceFails) {
  QtStoreEnvironment env;
  const RecordName name{u"tamsel_contract", u"Text", u"Data"};
  // A directory at the record's path can neither be opened for writing nor be replaced by renaming
  // a file onto it. Unlike permission bits, this also stops root.
  env.makeUnreadable(name);
  EXPECT_THROW(qt::QtSettingsStore().write(name, u"x"), PlatformError);
}

}  // namespace
}  // namespace tamsel::contract

int main(int argc, char** argv) {
  // A forked child keeps just the thread that called fork, and a lock held by another thread would
  // stay locked in it, so this must stay the first statement.
  std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
  // A borrowed pointer: the unique_ptr above owns the clipboard until main returns, which is after
  // the last test has run.
  tamsel::contract::theClipboard = clipboard.get();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The in-process cost of one real stamp on the Linux build: the key-file record
// read with GKeyFile plus the X11 clipboard set through the holder, against two
// floors measured in the same rounds: a bare X round trip (GetInputFocus) on the
// same display, and the same work by hand: the record's bytes read and parsed
// with GKeyFile's bare calls, the text sent to a bare holder process that takes
// a selection on its own connection and answers once the server's XFIXES notice
// confirms it (the least a stamp does whose text outlives the program, told
// honestly whether the selection was taken).
// Needs DISPLAY; bench/run gives it a private Xvfb.

#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/mean_time.h"
#include "platform/qt/qt_settings_store.h"
#include "platform/x11/x11_clipboard.h"
#include "stored_text/record.h"
#include "stored_text/stamp.h"

namespace {

bool readAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The bare holder, in a child forked before any thread: for each text (a length, then UTF-8
// bytes) it takes FLOOR_STAMP and answers one byte, 1 once the server's notice names its window.
[[noreturn]] void bareHolder(int channel) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) _exit(1);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const char name[] = "FLOOR_STAMP";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!atom || !xfixes || !xfixes->present) _exit(1);
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  xcb_xfixes_select_selection_input(c, window, selection,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  const std::uint8_t notifyType =
      static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
  std::string text;
  for (;;) {
    std::uint32_t length = 0;
    if (!readAll(channel, &length, sizeof length)) _exit(0);
    text.resize(length);
    if (!readAll(channel, text.data(), length)) _exit(0);
    const unsigned int request = xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME).sequence;
    xcb_flush(c);
    char answer = 0;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
      const bool ours = event->full_sequence == request &&
                        (event->response_type == 0 || event->response_type == notifyType);
      if (ours && event->response_type == notifyType)
        answer = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event)->owner == window;
      std::free(event);
      if (ours) break;
    }
    if (write(channel, &answer, 1) != 1) _exit(0);
  }
}

// The record read and stamped by hand; false when the holder did not take it.
bool stampByHand(const std::string& path, int holder) {
  char buffer[4096];
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t size = 0;
  for (ssize_t got; (got = read(fd, buffer + size, sizeof buffer - size)) > 0;)
    size += static_cast<std::size_t>(got);
  close(fd);
  if (size == 0 || size == sizeof buffer) return false;  // none, or more than a record
  GKeyFile* file = g_key_file_new();
  gchar* value = nullptr;
  if (g_key_file_load_from_data(file, buffer, size, G_KEY_FILE_NONE, nullptr))
    value = g_key_file_get_string(file, "Text", "Data", nullptr);
  g_key_file_free(file);
  if (!value) return false;
  std::string message(sizeof(std::uint32_t), '\0');
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(value));
  std::memcpy(message.data(), &length, sizeof length);
  message.append(value, length);
  g_free(value);
  char answer = 0;
  return send(holder, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size()) &&
         readAll(holder, &answer, 1) && answer == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "stamp_bench: no DISPLAY (bench/run starts a private one)\n");
    return 1;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 1;
  const pid_t bare = fork();
  if (bare == 0) {
    close(ends[0]);
    bareHolder(ends[1]);
  }
  close(ends[1]);
  // The holder next, as the programs start it.
  std::unique_ptr<tamsel::x11::X11Clipboard> clipboard = tamsel::x11::X11Clipboard::start();
  const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
  QTemporaryDir config;
  setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  tamsel::qt::QtSettingsStore store;
  tamsel::stored_text::writeRecord(store, u"クリップボードのテキスト");
  const std::string recordPath =
      tamsel::qt::QtSettingsStore::filePath(tamsel::stored_text::kRecord.application).toStdString();
  if (!stampByHand(recordPath, ends[0])) {
    std::fprintf(stderr, "stamp_bench: the stamp by hand failed\n");
    return 1;
  }

  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "stamp_bench: cannot open the display\n");
    return 1;
  }
  bool byHandFailed = false;
  const std::vector<double> means = meanMicroseconds(
      runs,
      {[&] { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); },
       [&] { byHandFailed |= !stampByHand(recordPath, ends[0]); },
       [&] { tamsel::stored_text::readRecord(store, u""); },
       [&] { clipboard->replaceText(u"クリップボードのテキスト"); },
       [&] { tamsel::stored_text::stamp(store, *clipboard); }});
  const double roundTrip = means[0], byHand = means[1], read = means[2], set = means[3], stamp = means[4];
  xcb_disconnect(connection);
  close(ends[0]);
  waitpid(bare, nullptr, 0);
  if (byHandFailed) {
    std::fprintf(stderr, "stamp_bench: a stamp by hand failed\n");
    return 1;
  }

  // One figure a line, "name value", for bench/run's table.
  std::printf("runs %d\n", runs);
  std::printf("stamp_us %.2f\n", stamp);
  std::printf("record_read_us %.2f\n", read);
  std::printf("clipboard_set_us %.2f\n", set);
  std::printf("floor_round_trip_us %.2f\n", roundTrip);
  std::printf("floor_by_hand_us %.2f\n", byHand);
  return 0;
}

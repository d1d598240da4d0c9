// The clipboard holder: a forked child with its own X connection (plain xcb,
// one thread). It owns CLIPBOARD for the program, serves the text to other
// clients, and when the program ends hands the text to the clipboard manager
// or keeps serving it until another client copies.

#include "platform/x11/x11_holder.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_atoms.h"

#ifdef TAMSEL_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

namespace tamsel::x11 {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const std::string>;

// How long a clipboard manager may take to answer SAVE_TARGETS, and how long a
// requestor may leave an INCR transfer idle before it is dropped.
constexpr auto kHandoverBound = std::chrono::seconds(5);
constexpr auto kIncrIdleBound = std::chrono::seconds(5);
// How long the server may take to answer one round trip; a request from the
// program is bounded by its own deadline instead.
constexpr auto kRoundTripBound = std::chrono::seconds(1);
// A MULTIPLE request converts at most this many pairs; a longer one is
// refused whole. Real clients ask for a handful.
constexpr std::uint32_t kMultiplePairsBound = 64;
// INCR transfers in progress at once, so that requestors which never take
// their pieces cannot make us hold texts (and bookkeeping) without end, and
// of them, how many one client may have. A request beyond either bound takes
// the place of a transfer that never took its first piece or has stood idle
// for kIncrEvictableIdle (a reader takes its pieces within milliseconds), and
// within its own client's bound only that client's; with no such transfer it
// is refused. A reader that keeps taking its pieces is never cut off, and a
// client that opens many and reads none only pushes out its own. The
// transfers to a window go when it does: a client that has gone leaves none
// to the next one, which the server gives its resource ids.
constexpr std::size_t kTransfersBound = 64;
constexpr std::size_t kTransfersPerClientBound = 16;
constexpr auto kIncrEvictableIdle = kIncrIdleBound / 2;

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// X timestamps are 32-bit milliseconds that wrap every 49.7 days: compare
// them as serial numbers.
bool notBefore(xcb_timestamp_t a, xcb_timestamp_t b) {
  return static_cast<std::int32_t>(a - b) >= 0;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-8 for the UTF-8 targets and Latin-1 for STRING, in one pass. A lone
// surrogate becomes U+FFFD; a character beyond Latin-1 becomes '?' in STRING.
void encode(const std::u16string& text, std::string& utf8, std::string& latin1) {
  utf8.clear();
  latin1.clear();
  utf8.reserve(text.size() * 3);
  latin1.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(utf8, c);
    latin1 += c <= 0xFF ? static_cast<char>(c) : '?';
  }
}

void reply(int fd, std::uint32_t serial, std::uint32_t status, const std::string& message) {
  const ReplyHeader header{serial, status, static_cast<std::uint32_t>(message.size())};
  std::string out(sizeof header + message.size(), '\0');
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + sizeof header, message.data(), message.size());
  const char* bytes = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t sent = send(fd, bytes, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the program is gone; its end is seen on the next read
    bytes += sent;
    left -= static_cast<std::size_t>(sent);
  }
}

// Leaves nothing of the program behind in the holder: its own session, no
// terminal, no working directory, no inherited descriptors or signal setup.
void detach(int& channel) {
  setsid();
  if (chdir("/") != 0) {
  }
  for (int sig = 1; sig < NSIG; ++sig) {
#ifdef TAMSEL_SANITIZE
    // AddressSanitizer's own handlers write the report of a crash.
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT) continue;
#endif
    signal(sig, SIG_DFL);
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The channel goes to fd 3 first, so that /dev/null cannot be opened as 3
  // and then copied over 0-2: the holder's stderr (an abort message, a
  // sanitizer report) would land in the reply stream.
  if (channel != 3) {
    dup2(channel, 3);
    close(channel);
    channel = 3;
  }
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; null >= 0 && fd <= 2; ++fd)
    if (fd != null) dup2(null, fd);
  if (null > 2) close(null);
  fcntl(channel, F_SETFD, FD_CLOEXEC);
  if (close_range(4, ~0U, 0) != 0) {  // a kernel before 5.9
    for (int fd = 4, last = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < last; ++fd) close(fd);
  }
}

// Events any client can send (the send-event bit set) carry whatever it
// likes: a property change or a time from one proves nothing.
bool synthetic(const xcb_generic_event_t* event) {
  return (event->response_type & 0x80) != 0;
}

struct Transfer {  // one INCR transfer in progress, kept by requestor window and property
  xcb_atom_t type;
  Bytes data;
  std::size_t offset;
  bool finished;  // the closing zero-length piece has been written
  bool started;   // the first piece has been written
  Clock::time_point lastActivity;
};

using TransferKey = std::pair<xcb_window_t, xcb_atom_t>;  // requestor window, property
using Transfers = std::map<TransferKey, Transfer>;

class Holder {
 public:
  explicit Holder(int channel) : channel_(channel) {}

  [[noreturn]] void run() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) serveWithoutDisplay();
    setUp();
    bool xReadable = true;
    for (;;) {
      handlePendingEvents(xReadable);
      if (xcb_connection_has_error(connection_)) end();
      expireTransfers();  // before the flush: an expired window's event mask goes out now
      xcb_flush(connection_);
      if (ending_ && transfers_.empty()) {
        // The server may drop what a client sent just before it hung up:
        // a round trip first, so that the last piece of a paste is written.
        awaitReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_).sequence,
                                                Clock::now() + kRoundTripBound);
        end();
      }
      if (handingOver_ && Clock::now() > handoverDeadline_) handingOver_ = false;  // keep holding
      // Writing, xcb also reads what has come meanwhile into its queue, where
      // no poll of the socket would show it.
      if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(connection_)) {
        deferred_.emplace_back(queued);
        xReadable = false;
        continue;
      }

      pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {channel_, POLLIN, 0}};
      const nfds_t count = channel_ >= 0 ? 2 : 1;
      const int ready = poll(fds, count, pollTimeoutMs());
      if (ready < 0 && errno != EINTR) end();
      if (fds[0].revents & (POLLERR | POLLHUP)) end();
      // A wake for the channel alone leaves the X socket unread: what came on it
      // meanwhile is queued already, or wakes the next poll.
      xReadable = ready <= 0 || (fds[0].revents & POLLIN);
      if (count == 2 && fds[1].revents) handleChannel();
    }
  }

 private:
  [[noreturn]] void end() {
    // Only the kernel's clean-up: nothing of the program runs in here.
#ifdef TAMSEL_SANITIZE
    __lsan_do_leak_check();  // which _Exit skips, as it skips every exit handler
#endif
    std::_Exit(0);
  }

  // The readers in the middle of a paste get the rest of it (or time out, see
  // kIncrIdleBound) first; nothing new is served meanwhile.
  void endAfterTransfers() {
    ending_ = true;
    handingOver_ = false;
  }

  [[noreturn]] void serveWithoutDisplay() {
    // Answer each request with the failure, so the program learns why.
    for (;;) {
      pollfd fd{channel_, POLLIN, 0};
      if (poll(&fd, 1, -1) < 0 && errno != EINTR) end();
      if (!pullChannel()) end();
      RequestHeader header;
      std::u16string text;
      while (nextRequest(header, text))
        reply(channel_, header.serial, kReplyFailed, "cannot open the X display");
    }
  }

  void setUp() {
    xcb_prefetch_extension_data(connection_, &xcb_xfixes_id);  // in the atoms' round trip
    const std::vector<xcb_atom_t> atoms =
        internAtoms(connection_, {"CLIPBOARD", "CLIPBOARD_MANAGER", "SAVE_TARGETS", "TARGETS", "TIMESTAMP",
                                  "MULTIPLE", "ATOM_PAIR", "UTF8_STRING", "text/plain;charset=utf-8", "TEXT",
                                  "INCR", "_TAMSEL_TIME", "_TAMSEL_SAVE"});
    clipboard_ = atoms[0];
    manager_ = atoms[1];
    saveTargets_ = atoms[2];
    targets_ = atoms[3];
    timestamp_ = atoms[4];
    multiple_ = atoms[5];
    atomPair_ = atoms[6];
    utf8String_ = atoms[7];
    textPlainUtf8_ = atoms[8];
    text_ = atoms[9];
    incr_ = atoms[10];
    timeProperty_ = atoms[11];
    saveProperty_ = atoms[12];

    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    // The core request limit, not the BIG-REQUESTS one: every requestor can
    // take pieces of this size, and larger texts go by INCR.
    chunk_ = static_cast<std::size_t>(setup->maximum_request_length) * 4 - 64;
    resourceIdMask_ = setup->resource_id_mask;

    window_ = xcb_generate_id(connection_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // XFIXES tells us of each new CLIPBOARD owner, our own taking included.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
      const Owned<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
          connection_,
          xcb_xfixes_query_version(connection_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
          nullptr));
      if (version && version->major_version >= 1) {
        xcb_xfixes_select_selection_input(connection_, window_, clipboard_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        selectionEvent_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
      }
    }
    xcb_flush(connection_);
  }

  int pollTimeoutMs() const {
    auto soonest = Clock::time_point::max();
    for (const auto& [key, t] : transfers_) soonest = std::min(soonest, t.lastActivity + kIncrIdleBound);
    if (handingOver_) soonest = std::min(soonest, handoverDeadline_);
    if (soonest == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
  }

  // Takes what the program has sent so far, without waiting: a request is
  // handled once it is whole, so the holder never waits on the program.
  // False once the program has closed its end.
  bool pullChannel() {
    char buffer[65536];
    for (;;) {
      const ssize_t got = recv(channel_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        inbox_.append(buffer, static_cast<std::size_t>(got));
        // A short read took all there was: what comes later wakes the poll.
        if (static_cast<std::size_t>(got) < sizeof buffer) return true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  bool nextRequest(RequestHeader& header, std::u16string& text) {
    if (inbox_.size() < sizeof header) return false;
    std::memcpy(&header, inbox_.data(), sizeof header);
    const std::size_t bytes = std::size_t{header.units} * sizeof(char16_t);
    if (inbox_.size() - sizeof header < bytes) return false;
    text.resize(header.units);
    std::memcpy(text.data(), inbox_.data() + sizeof header, bytes);
    inbox_.erase(0, sizeof header + bytes);
    return true;
  }

  void handleChannel() {
    if (!pullChannel()) {
      programEnded();  // what it sent last has nobody waiting for the answer
      return;
    }
    RequestHeader header;
    std::u16string text;
    while (nextRequest(header, text)) {
      const Clock::time_point answerBy = Clock::time_point(Clock::duration(header.deadline)) - kAnswerMargin;
      const std::string failure = take(text, answerBy);
      reply(channel_, header.serial, failure.empty() ? kReplyDone : kReplyFailed, failure);
    }
  }

  // Takes CLIPBOARD for the text; an empty string when done, else why not.
  // Nothing changes unless the selection is confirmed held by answerBy, and
  // a request the program has given up on is not even started. (Only a server
  // that confirms too late can leave CLIPBOARD taken after a failure; when we
  // held it already, it then still serves the earlier text.)
  std::string take(const std::u16string& text, Clock::time_point answerBy) {
    if (Clock::now() >= answerBy) return "the clipboard holder was too late";
    // Encoded before the selection is taken: once it is confirmed, only the
    // swap is left, however long the text.
    std::string utf8, latin1;
    encode(text, utf8, latin1);
    if (Clock::now() >= answerBy) return "the clipboard holder was too late";
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    if (std::string failure = takeSelection(answerBy, time); !failure.empty()) return failure;
    utf8_ = std::make_shared<const std::string>(std::move(utf8));
    latin1_ = std::make_shared<const std::string>(std::move(latin1));
    owning_ = true;
    ownedSince_ = time;
    return "";
  }

  // Takes CLIPBOARD and confirms it held, with the time the server recorded
  // for the ownership; an empty string when done, else why not. The server
  // stamps the ownership with its own time and tells every watcher of the
  // selection, us included, as it processes the request: one round trip gives
  // both the confirmation and the exact time.
  std::string takeSelection(Clock::time_point answerBy, xcb_timestamp_t& time) {
    // X.Org's servers do not run without XFIXES.
    if (selectionEvent_ == 0) return "the X server has no XFIXES extension";
    const unsigned int request =
        xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME).sequence;
    const Owned<xcb_generic_event_t> event = awaitEvent(answerBy, [&](const xcb_generic_event_t* e) {
      if (e->full_sequence != request) return false;
      if (e->response_type == 0) return true;  // an error: the window is gone
      if (e->response_type != selectionEvent_) return false;
      return reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e)->selection == clipboard_;
    });
    if (!event) return "the X server did not answer";
    const auto* notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event.get());
    if (event->response_type == 0 || notice->owner != window_)
      return "could not take the CLIPBOARD selection";
    time = notice->selection_timestamp;
    return "";
  }

  void programEnded() {
    close(channel_);
    channel_ = -1;
    inbox_.clear();
    if (!owning_) {
      endAfterTransfers();
      return;
    }
    const std::optional<xcb_window_t> manager = selectionOwner(manager_, Clock::now() + kRoundTripBound);
    if (!manager || *manager == XCB_WINDOW_NONE) return;  // keep owning until another client copies
    // The targets worth saving; the manager's answer names this property on
    // success and None on refusal, when we keep the text ourselves.
    const xcb_atom_t saved[] = {utf8String_, textPlainUtf8_, XCB_ATOM_STRING};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, saveProperty_, XCB_ATOM_ATOM, 32, 3,
                        saved);
    const xcb_timestamp_t time = serverTime(Clock::now() + kRoundTripBound);
    xcb_convert_selection(connection_, window_, manager_, saveTargets_, saveProperty_,
                          time == XCB_CURRENT_TIME ? ownedSince_ : time);
    xcb_flush(connection_);
    handingOver_ = true;
    handoverDeadline_ = Clock::now() + kHandoverBound;
  }

  // A real server time, from the PropertyNotify of an empty append to our own
  // window; CURRENT_TIME when the server does not answer by the deadline.
  xcb_timestamp_t serverTime(Clock::time_point deadline) {
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, timeProperty_, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    const Owned<xcb_generic_event_t> event = awaitEvent(deadline, [&](const xcb_generic_event_t* e) {
      if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY || synthetic(e)) return false;
      const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
      return p->window == window_ && p->atom == timeProperty_;
    });
    return event ? reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time : XCB_CURRENT_TIME;
  }

  // The first event (or error) that `wanted` picks, or null when none has
  // come by the deadline. Other events wait, in order, for the main loop.
  template <typename Wanted>
  Owned<xcb_generic_event_t> awaitEvent(Clock::time_point deadline, const Wanted& wanted) {
    xcb_flush(connection_);
    // The answer to what was just sent is not there yet: the queue first,
    // the socket only once the poll says it has something.
    bool readable = false;
    for (;;) {
      while (xcb_generic_event_t* event = nextEvent(readable)) {
        Owned<xcb_generic_event_t> owned(event);
        if (wanted(event)) return owned;
        deferred_.push_back(std::move(owned));
      }
      if (xcb_connection_has_error(connection_)) end();
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
      readable = true;
    }
  }

  // The reply to one request, or null when it has not come by the deadline
  // (it is then dropped on arrival) or the request failed.
  template <typename Reply>
  Owned<Reply> awaitReply(unsigned int sequence, Clock::time_point deadline) {
    xcb_flush(connection_);
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
        std::free(error);
        return Owned<Reply>(static_cast<Reply*>(reply));
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        xcb_discard_reply(connection_, sequence);
        return nullptr;
      }
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  std::optional<xcb_window_t> selectionOwner(xcb_atom_t selection, Clock::time_point deadline) {
    const auto r = awaitReply<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(connection_, selection).sequence, deadline);
    if (!r) return std::nullopt;
    return r->owner;
  }

  // The next event xcb has, reading the socket for it only when told it has something.
  xcb_generic_event_t* nextEvent(bool readSocket) {
    return readSocket ? xcb_poll_for_event(connection_) : xcb_poll_for_queued_event(connection_);
  }

  void handlePendingEvents(bool readSocket) {
    while (!deferred_.empty()) {
      const Owned<xcb_generic_event_t> event = std::move(deferred_.front());
      deferred_.pop_front();
      handle(event.get());
    }
    while (xcb_generic_event_t* event = nextEvent(readSocket)) {
      const Owned<xcb_generic_event_t> owned(event);
      handle(event);
    }
  }

  void handle(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
      case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        if (e->selection != clipboard_ || !owning_) break;
        // Any client can send a SelectionClear (the send-event bit marks
        // one), and a real one can be about an ownership we have taken
        // back since: what counts is whom the server names now.
        const std::optional<xcb_window_t> owner = selectionOwner(clipboard_, Clock::now() + kRoundTripBound);
        if (owner ? *owner == window_ : synthetic(event)) break;
        owning_ = false;  // another client copied
        if (channel_ < 0) endAfterTransfers();
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        // The manager's answer is sent by a client too, so any client can
        // fake one: take only the answer to what we asked.
        auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (!handingOver_ || e->requestor != window_ || e->selection != manager_ || e->target != saveTargets_)
          break;
        if (e->property == XCB_ATOM_NONE) {
          handingOver_ = false;  // refused: keep holding
        } else if (e->property == saveProperty_) {
          endAfterTransfers();  // the manager keeps the text now
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        // A requestor's window is gone (its client too, perhaps, whose
        // resource ids the next client gets): its transfers with it.
        if (synthetic(event)) break;
        const xcb_window_t window = reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window;
        for (auto it = transfers_.lower_bound(TransferKey{window, 0});
             it != transfers_.end() && it->first.first == window;)
          it = transfers_.erase(it);
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (!synthetic(event) && e->state == XCB_PROPERTY_DELETE) continueTransfer(e->window, e->atom);
        break;
      }
      default:
        break;  // errors about requestors that went away, and anything else
    }
  }

  void serve(const xcb_selection_request_event_t& e) {
    xcb_atom_t property = e.property == XCB_ATOM_NONE ? e.target : e.property;  // old clients
    // Never onto our own window: its properties and event mask are the
    // holder's own (the server time comes from them).
    const bool ours = e.selection == clipboard_ && owning_ && !ending_ && e.requestor != window_ &&
                      (e.time == XCB_CURRENT_TIME || notBefore(e.time, ownedSince_));
    bool done = false;
    if (ours && e.target == multiple_) {
      done = e.property != XCB_ATOM_NONE && serveMultiple(e.requestor, e.property);
    } else if (ours) {
      done = convert(e.requestor, e.target, property);
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = e.time;
    notify.requestor = e.requestor;
    notify.selection = e.selection;
    notify.target = e.target;
    notify.property = done ? property : xcb_atom_t{XCB_ATOM_NONE};
    sendEvent(e.requestor, notify);
    xcb_flush(connection_);
  }

  // xcb_send_event always sends 32 bytes, and the event structs are shorter:
  // the rest must be zeros, not our stack.
  template <typename Event>
  void sendEvent(xcb_window_t destination, const Event& event) {
    static_assert(sizeof(Event) <= 32);
    char wire[32] = {};
    std::memcpy(wire, &event, sizeof event);
    xcb_send_event(connection_, 0, destination, XCB_EVENT_MASK_NO_EVENT, wire);
  }

  bool serveMultiple(xcb_window_t requestor, xcb_atom_t property) {
    // Asked for as ATOM_PAIR, the reply names the actual type and carries no
    // value when it differs; bytes beyond the bound are left unread.
    const auto r = awaitReply<xcb_get_property_reply_t>(
        xcb_get_property(connection_, 0, requestor, property, atomPair_, 0, 2 * kMultiplePairsBound).sequence,
        Clock::now() + kRoundTripBound);
    if (!r || r->type != atomPair_ || r->format != 32 || r->bytes_after != 0) return false;
    const auto* raw = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    std::vector<xcb_atom_t> pairs(raw, raw + (xcb_get_property_value_length(r.get()) / 4));
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i] == multiple_ || pairs[i + 1] == XCB_ATOM_NONE ||
          !convert(requestor, pairs[i], pairs[i + 1]))
        pairs[i + 1] = XCB_ATOM_NONE;
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atomPair_, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
  }

  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    if (target == targets_) {
      const xcb_atom_t list[] = {targets_,       timestamp_,      multiple_, utf8String_,
                                 textPlainUtf8_, XCB_ATOM_STRING, text_};
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          sizeof list / sizeof list[0], list);
      return true;
    }
    if (target == timestamp_) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &ownedSince_);
      return true;
    }
    if (target == utf8String_ || target == text_) return put(requestor, property, utf8String_, utf8_);
    if (target == textPlainUtf8_) return put(requestor, property, textPlainUtf8_, utf8_);
    if (target == XCB_ATOM_STRING) return put(requestor, property, XCB_ATOM_STRING, latin1_);
    return false;
  }

  bool put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const Bytes& data) {
    if (!data) return false;
    if (data->size() <= chunk_) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
      return true;
    }
    // INCR: announce the size, then one piece each time the requestor deletes
    // the property. Watch its property changes, and its end, before announcing. A new
    // request on the same property replaces the transfer in progress there.
    if (requestor == window_) return false;  // our own event mask is not a requestor's (see serve)
    const TransferKey key{requestor, property};
    if (transfers_.count(key) == 0 && !makeRoomFor(requestor)) return false;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<std::uint32_t>(data->size());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    transfers_.insert_or_assign(key, Transfer{type, data, 0, false, false, Clock::now()});
    return true;
  }

  void continueTransfer(xcb_window_t window, xcb_atom_t property) {
    const auto it = transfers_.find(TransferKey{window, property});
    if (it == transfers_.end()) return;
    Transfer& t = it->second;
    if (t.finished) {
      finishTransfer(it);
      return;
    }
    const std::size_t piece = std::min(chunk_, t.data->size() - t.offset);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, t.type, 8,
                        static_cast<std::uint32_t>(piece), t.data->data() + t.offset);
    t.offset += piece;
    t.started = true;
    t.finished = piece == 0;  // the zero-length piece closes the transfer
    t.lastActivity = Clock::now();
    if (t.finished) finishTransfer(it);
    xcb_flush(connection_);
  }

  // The client a window belongs to: its resource-id base.
  xcb_window_t clientOf(xcb_window_t window) const {
    return window & ~resourceIdMask_;
  }

  // Room for one more transfer to the requestor, within both bounds; false
  // when only transfers in progress are there to drop (see kTransfersBound).
  bool makeRoomFor(xcb_window_t requestor) {
    const xcb_window_t client = clientOf(requestor);
    std::size_t own = 0;
    for (const auto& [key, t] : transfers_) own += clientOf(key.first) == client;
    const bool ownOnly = own >= kTransfersPerClientBound;
    if (!ownOnly && transfers_.size() < kTransfersBound) return true;
    const auto now = Clock::now();
    auto victim = transfers_.end();
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      const Transfer& t = it->second;
      if (ownOnly && clientOf(it->first.first) != client) continue;
      if (t.started && now - t.lastActivity < kIncrEvictableIdle) continue;
      if (victim == transfers_.end() || t.lastActivity < victim->second.lastActivity) victim = it;
    }
    if (victim == transfers_.end()) return false;
    finishTransfer(victim);
    return true;
  }

  // Drops the transfer; the one after it, for iterating.
  Transfers::iterator finishTransfer(Transfers::iterator it) {
    const xcb_window_t window = it->first.first;
    it = transfers_.erase(it);
    // Transfers are ordered by window first: another to this window, if any,
    // sits right beside.
    const auto next = transfers_.lower_bound(TransferKey{window, 0});
    const bool more = next != transfers_.end() && next->first.first == window;
    if (!more && window != window_) {
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &none);
    }
    return it;
  }

  void expireTransfers() {
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();)
      it = now - it->second.lastActivity > kIncrIdleBound ? finishTransfer(it) : std::next(it);
  }

  int channel_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_{}, manager_{}, saveTargets_{}, targets_{}, timestamp_{}, multiple_{}, atomPair_{},
      utf8String_{}, textPlainUtf8_{}, text_{}, incr_{}, timeProperty_{}, saveProperty_{};
  std::size_t chunk_ = 0;
  std::uint8_t selectionEvent_ = 0;  // XFIXES SelectionNotify; 0 without the extension
  std::uint32_t resourceIdMask_ = 0;
  Bytes utf8_, latin1_;
  bool owning_ = false;
  xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
  bool handingOver_ = false;
  bool ending_ = false;  // nothing more to serve: ends once the transfers under way are done
  Clock::time_point handoverDeadline_;
  Transfers transfers_;
  std::deque<Owned<xcb_generic_event_t>> deferred_;  // set aside while waiting for a server time
  std::string inbox_;                                // the start of a request not yet whole
};

}  // namespace

void runHolder(int channel) {
  detach(channel);
  Holder(channel).run();
}

}  // namespace tamsel::x11

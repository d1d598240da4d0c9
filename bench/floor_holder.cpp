// The clipboard holder of the tray benchmark's floor: the least an X client does to keep a text
// it owns for others to take, as tamseltray's holder does for the clipboard. floor_tray starts
// it beside itself. It owns a selection of its own (not CLIPBOARD, which the measured resident's
// stamps take over), answers TARGETS and UTF8_STRING, and ends when it loses the selection, when
// the display goes or when floor_tray ends.

#include <sys/prctl.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) std::exit(1);
  const xcb_atom_t result = reply->atom;
  std::free(reply);
  return result;
}

}  // namespace

int main() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t selection = atom(c, "FLOOR_HOLDER");
  const xcb_atom_t targets = atom(c, "TARGETS");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  const std::string text = "床";
  xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
  xcb_flush(c);
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const int type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_CLEAR) return 0;
    if (type == XCB_SELECTION_REQUEST) {
      const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
      xcb_atom_t property = request->property ? request->property : request->target;
      if (request->target == targets) {
        const xcb_atom_t offered[] = {targets, utf8};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32, 2,
                            offered);
      } else if (request->target == utf8) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, utf8, 8,
                            static_cast<std::uint32_t>(text.size()), text.data());
      } else {
        property = XCB_NONE;
      }
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = request->time;
      notify.requestor = request->requestor;
      notify.selection = request->selection;
      notify.target = request->target;
      notify.property = property;
      xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&notify));
      xcb_flush(c);
    }
    std::free(event);
  }
  return 0;  // the display went
}

/*
 * Looks up X atoms by name, sending every request before it waits for the first reply.
 */
#include "platform/x11/x11_atoms.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tamsel::x11 {

std::vector<xcb_atom_t> internAtoms(xcb_connection_t* connection, std::initializer_list<const char*> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  // The 0 lets the server create a name it does not know yet.
  for (const char* name : names)
    cookies.push_back(xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (xcb_intern_atom_cookie_t cookie : cookies) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    // A failed lookup still takes its place, so results match names by position.
    atoms.push_back(reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
    std::free(reply);
  }
  return atoms;
}

}  // namespace tamsel::x11

// mapwait: start a program, wait until its first top-level window is mapped, then stop it.
//
//   mapwait [--timeout SECONDS] [--record FILE] PROGRAM [ARG...]
//   mapwait --input [--timeout SECONDS] COMMAND [ARG...]
//
// Meant for a display without a window manager, where top-level windows are children of the
// root window and their MapNotify reaches a client that selected SubstructureNotify on the root.
// Exit status 0 once a window was mapped; 1 if the program ended first or the bound passed.
// --record appends the start-to-mapped time in milliseconds (one line; "error: ..." when it
// fails), measured here from just
// before the program is started to the arrival of the MapNotify, so that stopping the program
// and reaping it are not in the figure.
//
// The program runs in its own process group and this process is a child subreaper, so helpers
// it forks are stopped and reaped too: nothing is left behind.
//
// --input: COMMAND is input to a program already running (xdotool clicking its tray icon); the
// time from just before it starts to the first map of a top-level window (the program's answer:
// a pop-up menu, a window shown), then the window's id. The command is waited for, not stopped,
// and the program answering is left running.

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const char* recordPath = nullptr;

// Failures go to the record as well: a benchmark runner usually discards the program's output.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "mapwait: %s\n", message.c_str());
  if (recordPath) {
    if (std::FILE* record = std::fopen(recordPath, "a")) {
      std::fprintf(record, "error: %s\n", message.c_str());
      std::fclose(record);
    }
  }
  std::exit(1);
}

// Children of this process, including orphans re-parented to it as subreaper.
std::vector<pid_t> ownChildren() {
  std::vector<pid_t> pids;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return pids;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream file(std::string("/proc/self/task/") + task->d_name + "/children");
    pid_t pid = 0;
    while (file >> pid) pids.push_back(pid);
  }
  closedir(tasks);
  return pids;
}

// Stop the program and everything it started; bounded, and every child is reaped. Helpers that
// left the program's process group come back to this process as orphans, so they are asked too.
void stopAll(pid_t child) {
  kill(-child, SIGTERM);
  std::set<pid_t> asked;
  const double deadline = nowSeconds() + 2.0;
  for (;;) {
    int status = 0;
    pid_t reaped = waitpid(-1, &status, WNOHANG);
    if (reaped < 0 && errno == ECHILD) return;  // nothing left
    if (reaped > 0) continue;
    if (nowSeconds() > deadline) break;
    for (pid_t pid : ownChildren()) {
      if (asked.insert(pid).second) kill(pid, SIGTERM);
    }
    usleep(1000);
  }
  // Still running after the polite request: kill whatever is left, group or not.
  kill(-child, SIGKILL);
  for (pid_t pid : ownChildren()) kill(pid, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  double timeout = 20.0;
  bool input = false;
  int first = 1;
  while (first < argc && argv[first][0] == '-') {
    std::string option = argv[first];
    if (option == "--timeout" && first + 1 < argc) {
      timeout = std::atof(argv[first + 1]);
      first += 2;
    } else if (option == "--record" && first + 1 < argc) {
      recordPath = argv[first + 1];
      first += 2;
    } else if (option == "--input") {
      input = true;
      ++first;
    } else if (option == "--") {
      ++first;
      break;
    } else {
      fail("unknown option " + option);
    }
  }
  if (first >= argc || timeout <= 0) {
    std::fprintf(stderr, "usage: mapwait [--timeout SECONDS] [--record FILE] PROGRAM [ARG...]\n");
    return 2;
  }

  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection)) fail("cannot open the display");
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;

  // Select before the program starts, and make sure the server took it, so no map is missed.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_generic_error_t* error =
      xcb_request_check(connection, xcb_change_window_attributes_checked(
                                        connection, root, XCB_CW_EVENT_MASK, &mask));
  if (error) {
    std::free(error);
    fail("cannot watch the root window");
  }

  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail("cannot become a subreaper");

  const double start = nowSeconds();
  const pid_t child = fork();
  if (child < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "mapwait: cannot start %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  setpgid(child, child);  // both sides, so the group exists whichever runs first

  const int fd = xcb_get_file_descriptor(connection);
  const double deadline = start + timeout;
  double mappedAt = 0;
  std::string problem;
  xcb_window_t mapped = XCB_NONE;
  bool commandEnded = false;
  while (mappedAt == 0 && problem.empty()) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (map->event == root) {
          mappedAt = nowSeconds();
          mapped = map->window;
        }
      }
      std::free(event);
      if (mappedAt != 0) break;
    }
    if (mappedAt != 0) break;
    if (xcb_connection_has_error(connection)) {
      problem = "lost the display";
      break;
    }
    int status = 0;
    if (input && !commandEnded && waitpid(child, &status, WNOHANG) == child) {
      // Input given: the answer may come after the command has gone.
      commandEnded = true;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) problem = "the input command failed";
    } else if (!input && waitpid(child, &status, WNOHANG) == child) {
      problem = "the program ended before it mapped a window (" +
                (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                   : "signal " + std::to_string(WTERMSIG(status))) +
                ")";
      break;
    }
    const double left = deadline - nowSeconds();
    if (left <= 0) {
      problem = "no window was mapped within " + std::to_string(timeout) + " s";
      break;
    }
    // Wake for X events, and at least every 10 ms to notice the program's end.
    pollfd watch{fd, POLLIN, 0};
    poll(&watch, 1, left < 0.01 ? static_cast<int>(left * 1000) + 1 : 10);
  }

  if (input) {
    if (!commandEnded) waitpid(child, nullptr, 0);
  } else {
    stopAll(child);
  }
  xcb_disconnect(connection);

  if (!problem.empty()) fail(problem);
  const double milliseconds = (mappedAt - start) * 1000.0;
  if (recordPath) {
    std::FILE* record = std::fopen(recordPath, "a");
    if (!record) fail(std::string("cannot write ") + recordPath);
    std::fprintf(record, "%.3f\n", milliseconds);
    std::fclose(record);
  }
  if (input)
    std::printf("%.3f ms 0x%x\n", milliseconds, mapped);
  else
    std::printf("%.3f ms\n", milliseconds);
  return 0;
}

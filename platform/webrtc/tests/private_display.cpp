/*
 * Starts an Xvfb child, learns its display number through a pipe, and connects to it as an
 * ordinary X client. Only a fully successful start leaves connection_ set, which is what running()
 * reports; fill and movePointer use the connection unchecked, so they need that to be true first.
 * The destructor also cleans up after a start that failed halfway.
 */
#include "platform/webrtc/tests/private_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace quvo::webrtc::testing {

PrivateDisplay::PrivateDisplay(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    // Xvfb writes its display number to fd 3 once it accepts connections.
    dup2(fds[1], 3);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-br", static_cast<char *>(nullptr));
    // Reached only if exec failed; _exit ends the child without running the exit handlers it
    // inherited from the test process.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early gives end of file at once instead
  // of using up the 10 s.
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string number;
  // The number may arrive in pieces, so the newline marks its end. A failed fork skips the loop.
  while (pid_ > 0 && number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    char buffer[16];
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
      break;
    }
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    number.append(buffer, std::size_t(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    return;
  }
  // Output of "99\n" becomes ":99".
  name_ = ":" + number.substr(0, number.find('\n'));
  connection_ = xcb_connect(name_.c_str(), nullptr);
  if (xcb_connection_has_error(connection_) != 0) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return;
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  gc_ = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc_, root_, 0, nullptr);
}

PrivateDisplay::~PrivateDisplay() {
  if (connection_ != nullptr) {
    xcb_disconnect(connection_);
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Reaps the child so that no zombie stays behind.
    waitpid(pid_, nullptr, 0);
  }
}

void PrivateDisplay::fill(int x, int y, int width, int height, std::uint32_t rgb) {
  xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
  const xcb_rectangle_t rect{std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                             std::uint16_t(height)};
  xcb_poly_fill_rectangle(connection_, root_, gc_, 1, &rect);
  // The server handles one client's requests in order, so the reply to this otherwise unneeded
  // query proves that the fill before it was carried out. Waiting for it also flushes the buffered
  // requests.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void PrivateDisplay::movePointer(int x, int y) {
  xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace quvo::webrtc::testing

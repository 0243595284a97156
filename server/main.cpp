// quvo-server: the stand-in Quvo server on loopback.
#include "server/quvo_server.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
  // Everything the server writes (database, key file, mail) is for its own account only.
  umask(077);
  std::string error;
  auto options = quvo::server::ServerOptions::parse(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "quvo-server: %s\n%s", error.c_str(), quvo::server::ServerOptions::usage());
    return 2;
  }

  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  try {
    quvo::server::QuvoServer server(*options);
    const int port = server.start();
    const bool v6 = options->host.find(':') != std::string::npos;
    // Tests and scripts read this line to learn the port.
    std::printf("listening on http://%s%s%s:%d\n", v6 ? "[" : "", options->host.c_str(), v6 ? "]" : "", port);
    std::fflush(stdout);
    g_message("%s", server.mailDescription().c_str());
    if (options->testHooks) g_message("test hooks are enabled");

    auto quit = [](gpointer data) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop *>(data));
      return G_SOURCE_CONTINUE;  // both sources are removed below
    };
    const guint sigint = g_unix_signal_add(SIGINT, quit, loop);
    const guint sigterm = g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(sigint);
    g_source_remove(sigterm);
    server.stop();
    // Let the close frames go out before the process ends.
    GMainContext *context = g_main_context_default();
    const gint64 deadline = g_get_monotonic_time() + 200'000;
    while (g_get_monotonic_time() < deadline && g_main_context_iteration(context, FALSE)) {
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "quvo-server: %s\n", e.what());
    status = 1;
  }
  g_main_loop_unref(loop);
  return status;
}

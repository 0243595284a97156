/*
 * Opens web addresses in the desktop's default application on request from a method channel.
 * canLaunch only checks the form of the address; launch makes the same check, starts the launch
 * and replies later from onLaunched.
 */
#include "host/plugins/url_launcher_plugin.hpp"

#include <gio/gio.h>

#include "platform/engine/method_channel.hpp"
#include "platform/async/gerror_ptr.hpp"

namespace quvo::host {

namespace {

// Owns the reply and must delete it after answering. A failed launch is logged and answered with
// false.
void onLaunched(GObject *, GAsyncResult *result, gpointer data) {
  auto *reply = static_cast<engine::MethodReply *>(data);
  quvo::GErrorPtr error;
  bool launched = g_app_info_launch_default_for_uri_finish(result, quvo::out(error));
  if (error) {
    g_message("quvo: browser: %s", error->message);
  }
  reply->success(launched);
  delete reply;
}

}  // namespace

void UrlLauncherPlugin::RegisterWithRegistrar(engine::PluginRegistry::Registrar &registrar) {
  registrar.keep(std::make_unique<UrlLauncherPlugin>(registrar.messenger()));
}

bool UrlLauncherPlugin::IsWebAddress(const std::string &url) {
  GUri *uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) {
    return false;
  }
  const char *scheme = g_uri_get_scheme(uri);
  const char *host = g_uri_get_host(uri);
  bool web = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                   g_ascii_strcasecmp(scheme, "https") == 0) &&
             host != nullptr && host[0] != '\0';
  g_uri_unref(uri);
  return web;
}

UrlLauncherPlugin::UrlLauncherPlugin(engine::BinaryMessenger &messenger)
    : channel_(std::make_unique<engine::MethodChannel>(messenger, kChannel)) {
  channel_->setMethodCallHandler([](engine::MethodCall call, engine::MethodReply reply) {
    std::string url = call.argument("url").stringOr("");
    if (call.method == "canLaunch") {
      reply.success(IsWebAddress(url));
    } else if (call.method == "launch") {
      if (!IsWebAddress(url)) {
        reply.success(false);
        return;
      }
      // The handler returns before the launch ends, so the reply moves to the heap and travels as
      // the callback's data.
      g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, onLaunched,
                                              new engine::MethodReply(std::move(reply)));
    } else {
      reply.notImplemented();
    }
  });
}

UrlLauncherPlugin::~UrlLauncherPlugin() { channel_->setMethodCallHandler({}); }

}  // namespace quvo::host

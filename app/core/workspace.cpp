/*
 * Holds the account, workspace and device state of the app and keeps it in step with the server,
 * the preferences and the keyring. Start-up with a saved token and a finished sign-in both go
 * through restoreWorkspace, which applies a profile, refreshes the lists and then enrols this
 * computer; switching workspaces repeats those last three steps. Preference and keyring keys are
 * built from the current server address, so the address must be set before a key is made and
 * changed only after the old server's sign-out. Methods suspend at their requests while others may
 * change the same fields, so several compare user, workspace or key again before they write.
 */
#include "app/core/workspace.hpp"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/core/json_fields.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/core_messages.hpp"
#include "app/core/device_thumbnail_store.hpp"
#include "app/core/l10n.hpp"
#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/state_messages.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "platform/async/ops.hpp"
#include "platform/prefs/preferences.hpp"
#include "platform/text/random.hpp"
#include "platform/text/utf16.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {

using quvo::text::trimmed;

namespace {

using wire::isTrue;
using wire::textOf;

using nlohmann::json;
using quvo::async::Task;

// Compared byte for byte with the workspace name from the server; teamName shows a translated text
// in its place.
constexpr std::string_view kDefaultWorkspaceName = "Your workspace";
constexpr std::string_view kUnexpectedResponse = "The server returned an unexpected response.";
constexpr std::string_view kBadServerAddress =
    "Use a secure HTTPS address, or localhost for development, without credentials or a query.";
constexpr std::string_view kNoSwitching = "This server does not support switching workspaces.";
// Counted in UTF-16 units on the text before trimming, so blanks around the address use up the
// limit too.
constexpr std::size_t kMaxServerAddress = 250;

// Marked noreturn so that callers can use a checked optional or iterator right after the call
// without a return of their own.
[[noreturn]] void unexpectedResponse() { throw ApiException(std::string(kUnexpectedResponse), 502); }

// Changes ASCII letters only and ignores the locale, so schemes, host names and language codes
// compare the same under any system language. Bytes of multi-byte characters pass through
// unchanged.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(g_ascii_tolower(static_cast<char>(c)));
  });
  return text;
}

// unique_ptr does not call its deleter on null, so a failed parse needs no check here.
struct UriDeleter {
  void operator()(GUri *uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Gives null for text that is not an absolute URI. A non-null result has a scheme, which is why
// callers read the scheme without a null check.
UriPtr parseUri(const std::string &text) {
  return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
}

// Whether the server address a user typed is acceptable: http or https with a host, no user
// information, query or fragment, at most 250 characters as typed, and plain http only to
// this computer.
bool validServerAddress(const std::string &typed) {
  if (quvo::text::utf16Length(typed) > kMaxServerAddress) {
    return false;
  }
  UriPtr uri = parseUri(trimmed(typed));
  if (!uri) {
    return false;
  }
  const std::string scheme = lower(g_uri_get_scheme(uri.get()));
  const char *host = g_uri_get_host(uri.get());
  // User information, query and fragment are tested for presence, not content, so an address that
  // merely ends in "?" is refused as well.
  if ((scheme != "http" && scheme != "https") || host == nullptr || *host == '\0' ||
      g_uri_get_userinfo(uri.get()) != nullptr || g_uri_get_query(uri.get()) != nullptr ||
      g_uri_get_fragment(uri.get()) != nullptr) {
    return false;
  }
  // Only these three spellings count as this computer. GLib returns an IPv6 host without its
  // brackets, hence "::1" and not "[::1]".
  if (scheme == "http") {
    const std::string name = lower(host);
    return name == "localhost" || name == "127.0.0.1" || name == "::1";
  }
  return true;
}

// Two origins are equal only when scheme, host and port all match, so originOf must bring each
// part into one form first.
struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  friend bool operator==(const Origin &, const Origin &) = default;
};

// Lower-cases scheme and host and fills in the default port, so an https address without a port
// and the same host in capitals with port 443 both end as the same host with port 443. Schemes
// other than http and https have no origin here.
std::optional<Origin> originOf(GUri *uri) {
  const std::string scheme = lower(g_uri_get_scheme(uri));
  const char *host = g_uri_get_host(uri);
  if ((scheme != "http" && scheme != "https") || host == nullptr || *host == '\0') {
    return std::nullopt;
  }
  int port = g_uri_get_port(uri);
  // GLib reports -1 when the address names no port.
  if (port < 0) {
    port = scheme == "https" ? 443 : 80;
  }
  return Origin{scheme, lower(host), port};
}

// Decodes one UTF-8 sequence at `i`; an invalid byte stands for itself (as U+FFFD marker -1).
std::int32_t nextCodePoint(std::string_view text, std::size_t &i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  // The leading bits of the first byte give the length. For 0xD9 0xA3, 0xD9 >> 5 is 6, so the
  // length is 2. A continuation byte at the start matches no pattern and gives 0.
  int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  // A bad first byte or a sequence cut off by the end of the text consumes one byte, so the
  // caller's loop always moves forward.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return -1;
  }
  // The mask drops the length bits: for length 2 it is 0xFF >> 3 = 0x1F, so 0xD9 leaves 0x19.
  // Adding six bits from 0xA3 gives 0x19 << 6 | 0x23 = 0x663, an Arabic-Indic three.
  std::int32_t cp = length == 1 ? byte : byte & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    // Only the first byte is given up when a later one does not fit, so that later byte is read
    // again as a start of its own. After 0xD9 followed by "A", the "A" is still found.
    if ((next & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  i += length;
  return cp;
}

// A fixed set of code points, independent of the locale. It includes the no-break spaces and
// U+FEFF, which can come along when a code is pasted.
bool isWhiteSpace(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// Takes the completer by value so that the coroutine frame owns a copy while it is suspended;
// initialize keeps another copy in its waiter list and completes that one.
Task<void> awaitCompleter(quvo::async::Completer<void> completer) { co_await completer; }

// The pair that names a provider sign-in to the server.
json pollBody(const json &request) {
  // A field absent from the request is sent as null. A request that is not a JSON object makes
  // value() throw, so callers must pass an object.
  return json::object({{"pollId", request.value("pollId", json())},
                       {"pollSecret", request.value("pollSecret", json())}});
}

}  // namespace

// Turns Arabic-Indic and Persian digits into ASCII digits and drops white space, so U+0661,
// U+0662, a space and "3" become "123". Everything else is kept, including letters, hyphens and
// malformed bytes; length and content are not checked.
std::string normalizeCode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::int32_t cp = nextCodePoint(text, i);
    if (cp >= 0x0660 && cp <= 0x0669) {
      out.push_back(static_cast<char>('0' + (cp - 0x0660)));
    } else if (cp >= 0x06F0 && cp <= 0x06F9) {
      out.push_back(static_cast<char>('0' + (cp - 0x06F0)));
    } else if (cp >= 0 && isWhiteSpace(cp)) {
      continue;
    } else {
      // Copies the original bytes from start to i instead of encoding the code point again, which
      // also carries bytes that decoded to -1 through unchanged.
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// presence_ receives references to this object and to *api_, so api_ has to be declared before
// presence_ in the class: members are built in declaration order, not in the order of this list.
// The Api object must also stay the same one, which is why a new server goes through setBase and
// not through a new Api.
Workspace::Workspace(Services services)
    : preferences_(services.preferences),
      vault_(services.vault),
      random_(services.random),
      wakeOnLan_(services.wakeOnLan),
      timers_(services.timers),
      hostName_(std::move(services.hostName)),
      systemLanguage_(std::move(services.systemLanguage)),
      api_(std::make_unique<Api>(defaultServerAddress(), services.timers)),
      presence_(*this, *api_, services.connector, services.timers, services.random) {}

Workspace::~Workspace() = default;

// ---- derived ----

bool Workspace::systemArabic() const {
  // A language function passed in by the services takes precedence over GLib's list, of which only
  // the first, most preferred entry is used.
  std::string language;
  if (systemLanguage_) {
    language = systemLanguage_();
  } else {
    const gchar *const *names = g_get_language_names();
    language = names && names[0] ? names[0] : "";
  }
  // Cuts at the territory, encoding or modifier: "ar_EG.UTF-8" becomes "ar". Without a separator
  // find_first_of returns npos and substr keeps the whole text.
  const std::size_t end = language.find_first_of("_.@-");
  return lower(language.substr(0, end)) == "ar";
}

// Derives the team name shown from the workspace name: the default name becomes a translated text,
// and "Sam's workspace" loses its 12-character suffix and gives "Sam". Any other name is returned
// as it is.
std::string Workspace::teamName() const {
  static constexpr std::string_view kSuffix = "'s workspace";
  if (workspaceName_ == kDefaultWorkspaceName) {
    return std::string(l10nFor(arabic_).text(msg::kYourTeam));
  }
  if (workspaceName_.ends_with(kSuffix)) {
    return workspaceName_.substr(0, workspaceName_.size() - kSuffix.size());
  }
  return workspaceName_;
}

// Falls back to a translated generic name when there is no host name function, no host name, only
// blanks, or "localhost" in any case, since none of these would tell one computer from another.
// enroll sends the result as the name of a new device.
std::string Workspace::defaultDeviceName() const {
  std::optional<std::string> name = hostName_ ? hostName_() : std::nullopt;
  if (name) {
    std::string clean = trimmed(*name);
    if (!clean.empty() && lower(clean) != "localhost") {
      return clean;
    }
  }
  return std::string(l10nFor(arabic_).text(msg::kLinuxComputer));
}

// Sends the onboarding answers, then takes over the user and workspace name from the reply. Parts
// absent from the reply leave the present values alone.
Task<void> Workspace::completeOnboarding(std::string deviceName, std::string name,
                                         std::string teamName) {
  json body = json::object();
  body["name"] = name;
  // The team name is used only for an owner; for other roles the argument is ignored.
  if (role() == "owner") {
    body["workspace"] = teamName;
  }
  body["deviceName"] = deviceName;
  if (deviceId_) {
    body["deviceId"] = *deviceId_;
  }
  body["purpose"] = "both";
  body["locale"] = locale();
  json reply = co_await api_->request("PATCH", "/api/onboarding", std::move(body));
  if (reply.contains("user") && reply["user"].is_object()) {
    user_ = reply["user"];
  }
  if (reply.contains("workspace") && reply["workspace"].is_object()) {
    if (auto workspaceName = textOf(reply["workspace"], "name")) {
      workspaceName_ = *workspaceName;
    }
  }
  co_await refresh();
  // refresh returns early, without notifying, when there is no token or the user or workspace
  // changed meanwhile, so the new user and name are announced here in either case.
  notifyListeners();
}

// Only a numeric zero asks for onboarding. A missing, null or boolean field counts as nothing to
// do.
bool Workspace::needsOnboarding() const {
  if (!user_.is_object()) {
    return false;
  }
  auto it = user_.find("onboarding_complete");
  return it != user_.end() && it->is_number() && it->get<double>() == 0.0;
}

// Accepts a numeric id as well as a text one: 42 becomes "42". The result is part of preference
// keys and is compared before and after requests, so its form must stay stable.
std::optional<std::string> Workspace::currentUserId() const {
  if (!user_.is_object()) {
    return std::nullopt;
  }
  auto it = user_.find("id");
  if (it == user_.end() || it->is_null()) {
    return std::nullopt;
  }
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A missing role reads as an empty string, which matches none of the role names compared against.
std::string Workspace::role() const { return textOf(user_, "role").value_or(""); }

// Gives a key only for a device that the signed-in user owns in the current list, other than this
// computer. Viewers get none, and neither does anyone while a workspace switch is running.
std::optional<std::string> Workspace::thumbnailKey(const std::string &deviceId) const {
  const std::optional<std::string> userId = textOf(user_, "id");
  if (!userId || !workspaceId_ || switching_ || role() == "viewer" || deviceId_ == deviceId) {
    return std::nullopt;
  }
  const bool owned = std::any_of(devices_.begin(), devices_.end(), [&](const json &d) {
    return textOf(d, "id") == deviceId && textOf(d, "owner") == userId;
  });
  if (!owned) {
    return std::nullopt;
  }
  // Serialised as a JSON array so that the quoting keeps the four parts apart; plain joining could
  // make two different sets of ids collide. The server and workspace are included so that equal
  // device ids elsewhere do not share a picture.
  return json::array({api_->base(), *workspaceId_, *userId, deviceId}).dump();
}

// Null means no key for this device or no thumbnail store; otherwise it is whatever the store
// returns for the key.
const DeviceThumbnail *Workspace::deviceThumbnail(const std::string &deviceId) const {
  const std::optional<std::string> key = thumbnailKey(deviceId);
  return key && thumbnails_ ? thumbnails_->get(*key) : nullptr;
}

// The key is used as given, with no second look at ownership or the current workspace; without a
// store the picture is dropped silently.
void Workspace::saveDeviceThumbnail(const std::string &key, DeviceThumbnail thumbnail) {
  if (!thumbnails_) {
    return;
  }
  thumbnails_->save(key, std::move(thumbnail));
  notifyListeners();
}

// Uses userId_, not the live user object, so restoreWorkspace has to set userId_ before it asks
// for this key.
std::string Workspace::workspacePreference() const {
  return prefkeys::workspaceKey(api_->base(), userId_.value_or(""));
}

// Depends on deviceId_, so the key changes when a switch or sign-out resets the device. The wake
// setters compare it to notice that.
std::string Workspace::wakeKey() const {
  return prefkeys::wakeKey(api_->base(), deviceId_.value_or(""));
}

// ---- start-up ----

Task<void> Workspace::initialize() {
  // Callers that arrive during start-up share one run and wait for it; callers after it return at
  // once.
  if (initializeDone_) {
    co_return;
  }
  quvo::async::Completer<void> waiter;
  // Queued before the run starts, so that even a run that finishes without suspending finds this
  // waiter and completes it.
  initializeWaiters_.push_back(waiter);
  if (!initializing_) {
    initializing_ = true;
    // The object is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, while the captures of this temporary lambda would be gone after the statement.
    quvo::async::spawn([](Workspace &self) -> Task<void> {
      // Start-up never fails: every server or keyring problem leaves the user signed out.
      co_await self.initializeOnce();
      // Set before the waiters are woken, so one that calls initialize again returns immediately.
      self.initializeDone_ = true;
      // The list is moved out first, so a waiter that resumes inside complete() cannot alter the
      // vector being walked.
      for (auto &done : std::exchange(self.initializeWaiters_, {})) {
        done.complete();
      }
    }(*this));
  }
  co_await awaitCompleter(waiter);
}

// Loads local settings first, then the server address, then the token stored for that address, and
// only then talks to the server. A failed restore ends signed out, not in an error.
Task<void> Workspace::initializeOnce() {
  arabic_ = systemArabic();
  if (thumbnails_) {
    thumbnails_->load(preferences_);
  }
  touchpadMode_ = preferences_.getBool(prefkeys::kSessionTouchpad, false);
  // Read without a default, so "never chosen" stays distinct from an explicit false.
  fillLandscape_ = preferences_.getBool(prefkeys::kSessionFillLandscape);
  fillPortrait_ = preferences_.getBool(prefkeys::kSessionFillPortrait);
  autoRemoteKeyboard_ = preferences_.getBool(prefkeys::kSessionKeyboardAuto, true);
  if (std::optional<std::string> dock = preferences_.getString(prefkeys::kSessionDock)) {
    // Parsing with exceptions turned off yields a discarded value for damaged text, which fails
    // the array test and leaves the dock as it was. A height of 1.7 is clamped to 1.0.
    json parsed = json::parse(*dock, nullptr, false);
    if (parsed.is_array() && parsed.size() == 2 && parsed[0].is_boolean() &&
        parsed[1].is_number()) {
      dockRight_ = parsed[0].get<bool>();
      dockHeight_ = std::clamp(parsed[1].get<double>(), 0.0, 1.0);
    }
  }
  // Must come before the token lookup, because the signed-out mark and the keyring key are both
  // made from the base address.
  if (std::optional<std::string> server = preferences_.getString(prefkeys::kServer)) {
    api_->setBase(*server);
  }
  // The mere presence of the key means a fixed theme was chosen; its value matters only then. That
  // is why settings removes the key to follow the system again.
  followSystem_ = !preferences_.contains(prefkeys::kDark);
  dark_ = preferences_.getBool(prefkeys::kDark, false);
  arabic_ = preferences_.getBool(prefkeys::kArabic).value_or(systemArabic());

  // A server signed out here is not looked up in the keyring at all.
  if (!preferences_.getBool(prefkeys::signedOutKey(api_->base()), false)) {
    std::optional<std::string> token;
    try {
      token = co_await vault_.read(prefkeys::tokenVaultKey(api_->base()));
    } catch (const std::exception &e) {
      g_debug("sign-in token not read from the keyring: %s", e.what());
      token.reset();
    }
    api_->setToken(std::move(token));
  }

  if (api_->token()) {
    bool restored = true;
    try {
      co_await restoreWorkspace();
    } catch (const std::exception &e) {
      g_debug("workspace not restored: %s", e.what());
      restored = false;
    }
    if (!restored) {
      // Signed out for this run only: the keyring entry stays for the next start.
      api_->setToken(std::nullopt);
      // restoreWorkspace may have set the user before a later step failed, so it is cleared here
      // along with the token.
      user_ = nullptr;
    }
  }

  initialized_ = true;
  notifyListeners();
  // Not awaited, so start-up finishes without waiting for the sign-in options.
  loadAuthOptionsInBackground();
}

Task<void> Workspace::restoreWorkspace() {
  // The profile is first requested with no workspace selected, and the workspace that answers is
  // remembered as the home workspace.
  api_->setWorkspaceId(std::nullopt);
  applyWorkspace(co_await api_->request("GET", "/api/me"));
  homeWorkspaceId_ = workspaceId_;
  // Has to precede workspacePreference(), which builds its key from userId_.
  userId_ = currentUserId();

  std::optional<std::string> preferred =
      userId_ ? preferences_.getString(workspacePreference()) : std::nullopt;
  if (preferred && homeWorkspaceId_ && *preferred != *homeWorkspaceId_) {
    bool forget = false;
    try {
      json answer = co_await api_->workspaceProfile(*preferred);
      const json *workspace =
          answer.is_object() && answer.contains("workspace") ? &answer["workspace"] : nullptr;
      // The answer counts only if it names the workspace asked for. Otherwise the home workspace
      // stays applied and the API keeps no workspace id, so the two cannot disagree.
      if (workspace && textOf(*workspace, "id") == preferred) {
        applyWorkspace(answer);
        api_->setWorkspaceId(*preferred);
      }
    } catch (const ApiException &e) {
      // Only 403 and 404 drop the saved choice. Other statuses, such as a 500, are passed on and
      // leave the preference for a later try.
      if (e.status() != 403 && e.status() != 404) {
        throw;
      }
      forget = true;
    }
    if (forget) {
      // The user left that workspace or it is gone: stay in the home workspace from now on.
      (void)preferences_.remove(workspacePreference());
    }
  }
  // The lists must be loaded before enrolment, because enroll looks for the stored device id in
  // devices_.
  co_await refresh();
  co_await enroll();
}

// Checks the profile, its workspace and the workspace name before it writes a field, so a
// malformed answer throws and leaves the previous state whole.
void Workspace::applyWorkspace(const json &profile) {
  if (!profile.is_object()) {
    unexpectedResponse();
  }
  auto workspace = profile.find("workspace");
  if (workspace == profile.end() || !workspace->is_object()) {
    unexpectedResponse();
  }
  std::optional<std::string> name = textOf(*workspace, "name");
  if (!name) {
    unexpectedResponse();
  }
  auto user = profile.find("user");
  // An absent user becomes null instead of keeping the previous one, so the role of an earlier
  // profile cannot carry over.
  user_ = user != profile.end() && user->is_object() ? *user : json(nullptr);
  workspaceName_ = *name;
  workspaceId_ = textOf(*workspace, "id");
  // Emptied even when the answer has no permissions list, so the rights of the previous workspace
  // do not remain.
  permissions_.clear();
  auto permissions = profile.find("permissions");
  if (permissions != profile.end() && permissions->is_array()) {
    for (const json &entry : *permissions) {
      if (entry.is_string()) {
        permissions_.insert(entry.get<std::string>());
      }
    }
  }
}

// ---- lists ----

Task<void> Workspace::refresh() {
  if (!api_->token()) {
    co_return;
  }
  // User and workspace are noted before the first request and compared after the awaits. If either
  // changed meanwhile, the answers belong to an earlier state and are dropped without touching the
  // lists.
  const std::optional<std::string> user = currentUserId();
  const std::optional<std::string> workspace = workspaceId_;
  auto moved = [this, &user, &workspace] {
    return currentUserId() != user || workspaceId_ != workspace;
  };

  std::vector<Task<json>> requests;
  requests.push_back(api_->request("GET", "/api/devices"));
  requests.push_back(api_->request("GET", "/api/sessions"));
  // Decided once from the noted workspace, because it also determines whether answers[2] exists
  // below.
  const bool withRecent = workspace.has_value();
  if (withRecent) {
    requests.push_back(loadRecentConnections());
  }
  // Answers are read by position, so the order of the push_back calls above must match the indexes
  // below. A failure of the device or session request leaves refresh as an exception.
  std::vector<json> answers = co_await quvo::async::whenAll(std::move(requests));
  if (moved()) {
    co_return;
  }
  devices_ = Api::rows(answers[0], "devices");
  sessions_ = Api::rows(answers[1], "sessions");
  if (withRecent) {
    recentConnections_ = Api::rows(answers[2], "connections");
  }
  co_await loadTwoStepDue(workspace);
  if (moved()) {
    co_return;
  }

  const std::string userRole = role();
  // Team and audit lists are requested for owners and admins only; for other roles members_ and
  // events_ are left as they are.
  if (userRole == "owner" || userRole == "admin") {
    std::vector<Task<json>> admin;
    admin.push_back(api_->request("GET", "/api/team"));
    admin.push_back(api_->request("GET", "/api/audit"));
    std::vector<json> lists = co_await quvo::async::whenAll(std::move(admin));
    if (moved()) {
      co_return;
    }
    members_ = Api::rows(lists[0], "members");
    events_ = Api::rows(lists[1], "events");
  }
  notifyListeners();
}

// Turns an API error into an empty object so that this optional list cannot make the whole refresh
// fail. Exceptions of other types still pass through.
Task<json> Workspace::loadRecentConnections() {
  json answer = json::object();
  try {
    answer = co_await api_->request("GET", "/api/recent-connections");
  } catch (const ApiException &e) {
    g_debug("recent connections not loaded: %s", e.what());
    answer = json::object();
  }
  co_return answer;
}

// The workspace id is taken by value so that it survives the suspension and can be compared with
// the current one afterwards. A failed request keeps the previous due time.
Task<void> Workspace::loadTwoStepDue(std::optional<std::string> workspaceId) {
  json answer;
  try {
    answer = co_await api_->request("GET", "/api/auth/mfa");
  } catch (const std::exception &e) {
    g_debug("two-step sign-in state not loaded: %s", e.what());
    co_return;
  }
  if (workspaceId_ != workspaceId) {
    co_return;
  }
  // After a valid answer the due time exists only if two-step sign-in is required, not yet
  // enabled, and graceEndsAt is a number; in other cases it is cleared.
  twoStepDue_.reset();
  if (isTrue(answer, "required") && !isTrue(answer, "enabled")) {
    auto grace = answer.find("graceEndsAt");
    if (grace != answer.end() && grace->is_number()) {
      twoStepDue_ = static_cast<std::int64_t>(grace->get<double>());
    }
  }
}

// ---- actions ----

Task<bool> Workspace::run(Task<void> action) {
  // One action at a time: a second one is not awaited, and false is returned with error_
  // untouched. False therefore means either busy or failed.
  if (busy_) {
    co_return false;
  }
  busy_ = true;
  error_.reset();
  notifyListeners();
  std::optional<std::string> failure;
  try {
    co_await std::move(action);
  } catch (const std::exception &e) {
    failure = e.what();
  } catch (...) {
    failure = std::string(l10nFor(false).text(msg::kSomethingWentWrong));
  }
  busy_ = false;
  // error_ is written only on failure, so a message that a successful action set itself, such as
  // the unconfirmed sign-out in signOut, is not lost.
  if (failure) {
    error_ = std::move(failure);
  }
  notifyListeners();
  co_return !failure;
}

Task<void> Workspace::switchWorkspace(std::string id) {
  // Choosing the current workspace, or any workspace while a switch is running, does nothing.
  if (workspaceId_ == id || switching_) {
    co_return;
  }
  switching_ = true;
  notifyListeners();
  // The exception is held until switching_ is cleared and listeners are told, then rethrown, so a
  // failed switch does not leave the app marked as switching.
  std::exception_ptr failure;
  try {
    json answer = co_await api_->workspaceProfile(id);
    const json *workspace =
        answer.is_object() && answer.contains("workspace") ? &answer["workspace"] : nullptr;
    // Checked before anything is stored or cleared, so a server that answers with another
    // workspace leaves the current one in use.
    if (!workspace || textOf(*workspace, "id") != id) {
      throw ApiException(std::string(kNoSwitching), 409);
    }
    (void)preferences_.setString(workspacePreference(), id);
    // The disconnect task is created while the old workspace is still selected but awaited only
    // after the new state is in place, so listeners see the new workspace without waiting for the
    // old connection to close.
    Task<void> disconnected = presence_.disconnect();
    // The home workspace is represented by no id at all, as in restoreWorkspace.
    api_->setWorkspaceId(id == homeWorkspaceId_ ? std::nullopt : std::optional<std::string>(id));
    applyWorkspace(answer);
    // Lists of the old workspace are emptied before listeners are notified, so its devices and
    // members never appear under the new name.
    devices_.clear();
    sessions_.clear();
    members_.clear();
    events_.clear();
    recentConnections_.clear();
    twoStepDue_.reset();
    twoStepBannerDismissed_ = false;
    // enroll sets this again at the end of the switch; until then this computer has no device id.
    deviceId_.reset();
    tab_ = 0;
    notifyListeners();
    co_await std::move(disconnected);
    co_await refresh();
    co_await enroll();
  } catch (...) {
    failure = std::current_exception();
  }
  switching_ = false;
  notifyListeners();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// Only joins: the new workspace is returned and the current one stays selected, so moving there
// takes a separate switchWorkspace call.
Task<json> Workspace::acceptWorkspaceInvite(std::string code) {
  json body = json::object();
  body["code"] = std::move(code);
  json answer = co_await api_->request("POST", "/api/workspaces/join", std::move(body));
  if (!answer.is_object() || !answer.contains("workspace") || !answer["workspace"].is_object()) {
    unexpectedResponse();
  }
  json workspace = std::move(answer["workspace"]);
  co_return workspace;
}

Task<std::vector<json>> Workspace::loadWorkspaces() {
  json answer = co_await api_->request("GET", "/api/workspaces");
  co_return Api::rows(answer, "workspaces");
}

// The reply is ignored and the lists are loaded again, so the change shows as the server stored
// it.
Task<void> Workspace::updateDevice(std::string id, json fields) {
  (void)co_await api_->request("PATCH", "/api/devices/" + pathSegment(id), std::move(fields));
  co_await refresh();
}

// ---- enrolment ----

Task<void> Workspace::enroll() {
  const std::optional<std::string> user = currentUserId();
  // Viewers are not enrolled, so deviceId_ stays unset for them and no presence connection is
  // opened here.
  if (!user || role() == "viewer") {
    co_return;
  }
  const std::string key = prefkeys::deviceKey(api_->base(), *user);
  const std::optional<std::string> stored = preferences_.getString(key);
  // A stored id is reused only if the current list still has it under this user. A device removed
  // on the server or owned by someone else leads to a new enrolment with the same secret.
  const bool known =
      stored && std::any_of(devices_.begin(), devices_.end(), [&](const json &device) {
        return textOf(device, "id") == stored && textOf(device, "owner") == user;
      });
  if (known) {
    deviceId_ = stored;
  } else {
    const std::string secret =
        co_await enrollmentSecret(prefkeys::enrollmentKey(api_->base(), *user));
    json body = json::object();
    body["name"] = defaultDeviceName();
    body["platform"] = "linux";
    body["enrollment"] = secret;
    json answer = co_await api_->request("POST", "/api/devices", std::move(body));
    std::optional<std::string> id =
        answer.is_object() && answer.contains("device") ? textOf(answer["device"], "id")
                                                        : std::nullopt;
    if (!id) {
      unexpectedResponse();
    }
    deviceId_ = id;
    (void)preferences_.setString(key, *id);
  }
  // Connects after deviceId_ is known, then refreshes so that a device just created appears in the
  // lists.
  co_await presence_.connect();
  co_await refresh();
}

// The enrolment secret lets the server recognise this computer when it enrols again, so it
// is kept in the keyring like the sign-in token. Only while the keyring cannot be used does
// it fall back to the preferences, so that enrolment still works; a secret kept there moves
// into the keyring once the keyring works again.
Task<std::string> Workspace::enrollmentSecret(const std::string &key) {
  // Tells a keyring that cannot be read from one that merely has no entry: only the latter is
  // worth a write below.
  bool keyring = true;
  std::optional<std::string> secret;
  try {
    secret = co_await vault_.read(key);
  } catch (const std::exception &e) {
    g_debug("enrolment secret not read from the keyring: %s", e.what());
    keyring = false;
  }
  if (secret) {
    co_return *secret;
  }
  secret = preferences_.getString(key);
  bool inPreferences = secret.has_value();
  if (!secret) {
    secret = random_.base64Url(16);
  }
  if (keyring) {
    bool written = true;
    try {
      co_await vault_.write(key, *secret);
    } catch (const std::exception &e) {
      g_debug("enrolment secret not written to the keyring: %s", e.what());
      written = false;
    }
    // The copy in the preferences is removed only after the keyring has accepted the secret, so
    // there is no moment without a stored copy.
    if (written && inPreferences) {
      (void)preferences_.remove(key);
      inPreferences = false;
    }
    keyring = written;
  }
  // Reached with keyring false after a failed read or write. A secret that came from the
  // preferences is already there; a new one is saved now, or the next start would create a
  // different one.
  if (!keyring && !inPreferences) {
    (void)preferences_.setString(key, *secret);
  }
  co_return *secret;
}

// ---- settings and sign-out ----

Task<void> Workspace::settings(SettingsChange change) {
  // Following the system wins if a change also carries a dark value. Theme and language are
  // applied before the server address is checked, so they stay even when that address is refused.
  if (change.followSystem) {
    followSystem_ = true;
    (void)preferences_.remove(prefkeys::kDark);
  } else if (change.dark) {
    dark_ = *change.dark;
    followSystem_ = false;
    (void)preferences_.setBool(prefkeys::kDark, dark_);
  }
  if (change.arabic) {
    arabic_ = *change.arabic;
    (void)preferences_.setBool(prefkeys::kArabic, arabic_);
  }
  if (!change.server) {
    notifyListeners();
    co_return;
  }
  // Checked before signing out, so a mistyped address does not cost the user the present session.
  if (!validServerAddress(*change.server)) {
    throw ApiException(std::string(kBadServerAddress), 400);
  }
  // Must run before setBase: the logout request, the signed-out mark and the keyring removal all
  // use the old address.
  co_await signOut();
  std::string base = trimmed(*change.server);
  // An address typed with two trailing slashes loses both, so different spellings give the same
  // keys and paths can be appended directly.
  while (base.ends_with('/')) {
    base.pop_back();
  }
  api_->setBase(base);
  (void)preferences_.setString(prefkeys::kServer, base);
  // Options of the old server are dropped at once, so they are not offered if the new server fails
  // to answer.
  authOptions_ = json::object();
  loadAuthOptionsInBackground();
  notifyListeners();
}

// Clears the local state even when the server or the keyring fails. The signed-out mark is written
// first, so if the app ends halfway, the next start does not read the token back. With
// alreadyRevoked the logout request is skipped.
Task<void> Workspace::signOut(bool alreadyRevoked) {
  pendingAuth_ = nullptr;
  (void)preferences_.setBool(prefkeys::signedOutKey(api_->base()), true);
  if (!alreadyRevoked && api_->token()) {
    bool confirmed = true;
    try {
      (void)co_await api_->request("POST", "/api/auth/logout");
    } catch (const std::exception &e) {
      g_debug("sign-out not confirmed by the server: %s", e.what());
      confirmed = false;
    }
    if (!confirmed) {
      // The sign-out goes on; the message only tells the user that the server may still hold the
      // session.
      error_ = std::string(l10nFor(arabic_).text(msg::kSignOutUnconfirmed));
    }
  }
  co_await presence_.disconnect();
  try {
    co_await vault_.remove(prefkeys::tokenVaultKey(api_->base()));
  } catch (const std::exception &e) {
    g_debug("sign-in token not removed from the keyring: %s", e.what());
    // The entry is unusable without the signed-out mark cleared, which only a sign-in does.
  }
  api_->setToken(std::nullopt);
  api_->setWorkspaceId(std::nullopt);
  user_ = nullptr;
  workspaceId_.reset();
  homeWorkspaceId_.reset();
  userId_.reset();
  deviceId_.reset();
  permissions_.clear();
  devices_.clear();
  sessions_.clear();
  recentConnections_.clear();
  members_.clear();
  events_.clear();
  twoStepDue_.reset();
  twoStepBannerDismissed_ = false;
  tab_ = 0;
  if (thumbnails_) {
    thumbnails_->clear(preferences_);
  }
  notifyListeners();
}

// A failed request is logged and keeps the options already loaded.
Task<void> Workspace::loadAuthOptions() {
  json answer;
  try {
    answer = co_await api_->request("GET", "/api/auth/options");
  } catch (const std::exception &e) {
    g_debug("sign-in options not loaded: %s", e.what());
    co_return;
  }
  authOptions_ = std::move(answer);
  notifyListeners();
}

// The same request without a caller to wait for it. The weak pointer to life_ shows after the
// await whether the workspace still exists; if not, the answer is dropped before any member is
// touched.
void Workspace::loadAuthOptionsInBackground() {
  quvo::async::spawn([](Workspace &self, std::weak_ptr<int> life) -> Task<void> {
    std::optional<json> answer;
    try {
      answer = co_await self.api_->request("GET", "/api/auth/options");
    } catch (const std::exception &e) {
      g_debug("sign-in options not loaded: %s", e.what());
    }
    if (!answer || life.expired()) {
      co_return;
    }
    self.authOptions_ = std::move(*answer);
    self.notifyListeners();
  }(*this, life_));
}

// ---- session view ----

Task<void> Workspace::setTouchpadMode(bool on) {
  // The field changes at once and the write result is ignored, here and in the other session
  // settings, so a failed write only means that the next start reads the old value.
  touchpadMode_ = on;
  (void)preferences_.setBool(prefkeys::kSessionTouchpad, on);
  co_return;
}

Task<void> Workspace::setSessionFit(bool landscape, bool fill) {
  if (landscape) {
    fillLandscape_ = fill;
    (void)preferences_.setBool(prefkeys::kSessionFillLandscape, fill);
  } else {
    fillPortrait_ = fill;
    (void)preferences_.setBool(prefkeys::kSessionFillPortrait, fill);
  }
  co_return;
}

Task<void> Workspace::setSessionDock(bool right, double height) {
  dockRight_ = right;
  dockHeight_ = height;
  (void)preferences_.setString(prefkeys::kSessionDock, json::array({right, height}).dump());
  co_return;
}

Task<void> Workspace::setAutoRemoteKeyboard(bool on) {
  autoRemoteKeyboard_ = on;
  (void)preferences_.setBool(prefkeys::kSessionKeyboardAuto, on);
  co_return;
}

// ---- wake-on-LAN ----

bool Workspace::wakeRelayEnabled() const {
  // An explicit relay choice wins; otherwise relaying follows wake-on-LAN. Wake on with no relay
  // choice gives true, wake on with relay false gives false, and neither set gives false.
  return wakeRelay_ ? *wakeRelay_ : wakeEnabled_.value_or(false);
}

Task<json> Workspace::wakeReport(std::string deviceId, std::function<bool()> current) {
  const std::optional<bool> enabled =
      preferences_.getBool(prefkeys::wakeKey(api_->base(), deviceId));
  const std::optional<bool> relay =
      preferences_.getBool(prefkeys::wakeRelayKey(api_->base(), deviceId));
  // current() lets the caller withdraw the request; then the cached settings stay untouched and
  // the report is empty.
  if (!current() || disposed_) {
    co_return json::object();
  }
  wakeEnabled_ = enabled;
  wakeRelay_ = relay;
  // With neither setting ever chosen, the report stays empty instead of stating that waking is
  // off.
  if (!enabled && !relay) {
    co_return json::object();
  }
  const std::optional<std::string> mac =
      enabled.value_or(false) ? wakeOnLan_.localMacAddress() : std::nullopt;
  // Follows the rule of wakeRelayEnabled, but from the values read for this device.
  const bool relaying = relay.value_or(enabled.value_or(false));
  json report = json::object();
  if (mac) {
    report["wake"] = {{"mac", *mac}, {"relay", relaying}, {"receipt", relaying}};
  } else {
    // Null states that this computer cannot be woken, because waking is off or no address was
    // found. Relaying is then reported separately: wake off with relay on gives {"wake": null,
    // "wakeRelay": true}.
    report["wake"] = nullptr;
    if (relaying) {
      report["wakeRelay"] = true;
    }
  }
  co_return report;
}

Task<bool> Workspace::sendWakePacket(std::string mac) {
  co_return co_await wakeOnLan_.sendWakePacket(std::move(mac));
}

// Returns false, with nothing saved, when waking is to be turned on but this computer has no
// address to report. Turning it off needs no address.
Task<bool> Workspace::setWakeEnabled(bool on) {
  const std::string key = wakeKey();
  if (on && !wakeOnLan_.localMacAddress()) {
    co_return false;
  }
  if (key != wakeKey() || disposed_) {
    co_return false;
  }
  // Turning wake-on-LAN on or off never changes whether this computer relays for others.
  (void)preferences_.setBool(key + ".relay", wakeRelayEnabled());
  (void)preferences_.setBool(key, on);
  if (key != wakeKey() || disposed_) {
    co_return false;
  }
  wakeEnabled_ = on;
  // Spawned and not awaited, so the setting takes effect here without waiting for the connection.
  quvo::async::spawn(presence_.connect());
  notifyListeners();
  co_return true;
}

// Stores only the relay choice; whether this computer itself can be woken is not changed.
Task<void> Workspace::setWakeRelayEnabled(bool on) {
  const std::string key = wakeKey();
  if (key != wakeKey() || disposed_) {
    co_return;
  }
  (void)preferences_.setBool(key + ".relay", on);
  if (key != wakeKey() || disposed_) {
    co_return;
  }
  wakeRelay_ = on;
  quvo::async::spawn(presence_.connect());
  notifyListeners();
}

// A reply without a relay gives an empty string, and anything but a true "confirmed" counts as
// unconfirmed.
Task<Workspace::WakeOutcome> Workspace::wakeDevice(std::string id) {
  json answer = co_await api_->request("POST", "/api/devices/" + pathSegment(id) + "/wake",
                                       json::object());
  co_return WakeOutcome{isTrue(answer, "confirmed"), textOf(answer, "relay").value_or("")};
}

// ---- sign-in ----

json Workspace::challengeBody(std::string_view message) const {
  // Needs the challenge left by an earlier sign-in, resend or password request. Without one it
  // throws locally and no request is sent; the message differs so that the user knows which flow
  // to restart.
  if (!pendingAuth_.is_object()) {
    throw ApiException(std::string(message), 400);
  }
  return json::object({{"challengeId", pendingAuth_.value("challengeId", json())},
                       {"challengeSecret", pendingAuth_.value("challengeSecret", json())}});
}

Task<void> Workspace::signIn(std::string email, std::string password,
                             std::optional<std::string> name,
                             std::optional<std::string> invitation) {
  json body = json::object();
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  body["locale"] = locale();
  // The presence of a name, even an empty one, selects registration over login.
  const bool registering = name.has_value();
  if (registering) {
    body["name"] = *name;
  }
  if (invitation && !invitation->empty()) {
    body["invitation"] = *invitation;
  }
  json answer = co_await api_->request(
      "POST", registering ? "/api/auth/register" : "/api/auth/login", std::move(body));
  co_await acceptAuthentication(std::move(answer));
}

// A rejected code throws before pendingAuth_ is touched, so the user can try another code against
// the same challenge.
Task<void> Workspace::verifyEmail(std::string code) {
  json body = challengeBody("Start your sign-in request again.");
  body["code"] = std::move(code);
  co_await acceptAuthentication(
      co_await api_->request("POST", "/api/auth/email/verify", std::move(body)));
}

Task<void> Workspace::verifyAuthenticator(std::string code) {
  // An e-mail challenge also has an id and secret, so the kind is checked before a code goes to
  // the authenticator endpoint.
  if (!isTrue(pendingAuth_, "mfaRequired")) {
    throw ApiException("Start your sign-in request again.", 400);
  }
  json body = challengeBody("Start your sign-in request again.");
  body["code"] = std::move(code);
  co_await acceptAuthentication(
      co_await api_->request("POST", "/api/auth/mfa/verify", std::move(body)));
}

Task<void> Workspace::resendCode() {
  json body = challengeBody("Start your sign-in request again.");
  // The reply replaces the whole challenge, so the next code is sent with the id and secret from
  // this reply.
  pendingAuth_ = co_await api_->request("POST", "/api/auth/email/resend", std::move(body));
  notifyListeners();
}

Task<void> Workspace::forgotPassword(std::string email) {
  json body = json::object();
  body["email"] = std::move(email);
  body["locale"] = locale();
  pendingAuth_ = co_await api_->request("POST", "/api/auth/password/forgot", std::move(body));
  notifyListeners();
}

// Does not sign the user in. The challenge is dropped only once the server has accepted the new
// password, so a wrong code can be corrected.
Task<void> Workspace::resetPassword(std::string code, std::string password) {
  json body = challengeBody("Start your reset request again.");
  body["code"] = std::move(code);
  body["password"] = std::move(password);
  (void)co_await api_->request("POST", "/api/auth/password/reset", std::move(body));
  pendingAuth_ = nullptr;
  notifyListeners();
}

// Limited to the enrolment step, because only there is the API token the temporary enrolment
// token; clearing it at another time would drop a real session.
void Workspace::cancelEnrollment() {
  if (!isTrue(pendingAuth_, "enrollmentRequired")) {
    return;
  }
  pendingAuth_ = nullptr;
  api_->setToken(std::nullopt);
  notifyListeners();
}

Task<json> Workspace::startProvider(std::string provider, std::string invitation) {
  json body = json::object();
  body["provider"] = std::move(provider);
  body["client"] = "native";
  body["device"] = "Quvo on linux";
  body["locale"] = locale();
  if (!invitation.empty()) {
    body["invitation"] = std::move(invitation);
  }
  json answer = co_await api_->request("POST", "/api/auth/oauth/start", std::move(body));
  // The browser is sent only to this server's own continue page, never to an address the
  // answer could point anywhere else.
  bool trusted = false;
  if (std::optional<std::string> address = textOf(answer, "authorizationUrl")) {
    UriPtr uri = parseUri(*address);
    UriPtr base = parseUri(api_->base());
    if (uri && base) {
      std::optional<Origin> origin = originOf(uri.get());
      // The same host with an explicit default port passes, while plain http instead of https
      // fails on scheme and port. The prefix ends in a slash, so a path that merely begins with
      // similar letters is refused.
      trusted = origin && origin == originOf(base.get()) &&
                std::string_view(g_uri_get_path(uri.get())).starts_with("/api/auth/oauth/continue/");
    }
  }
  if (!trusted) {
    throw ApiException("The server returned an unexpected sign-in address.", 502);
  }
  co_return answer;
}

// False means the provider is still waiting and nothing has changed. True means the reply was
// accepted, which can still leave a further challenge in pendingAuth_.
Task<bool> Workspace::pollProvider(json request) {
  json answer = co_await api_->request("POST", "/api/auth/oauth/poll", pollBody(request));
  if (isTrue(answer, "pending")) {
    co_return false;
  }
  co_await acceptAuthentication(std::move(answer));
  co_return true;
}

Task<void> Workspace::cancelProvider(json request) {
  try {
    (void)co_await api_->request("POST", "/api/auth/oauth/cancel", pollBody(request));
  } catch (const std::exception &e) {
    g_debug("provider sign-in not cancelled: %s", e.what());
    // The dialog is closing anyway; the server lets the request expire.
  }
}

// Shared end of password, code and provider sign-in. A reply either asks for two-step enrolment,
// asks for another code, or carries a token and user; the first two only park the reply in
// pendingAuth_ for the next call.
Task<void> Workspace::acceptAuthentication(json reply) {
  if (isTrue(reply, "enrollmentRequired")) {
    // The enrolment token is the bearer of the two-step set-up requests only.
    api_->setToken(textOf(reply, "enrollmentToken"));
    pendingAuth_ = std::move(reply);
    notifyListeners();
    co_return;
  }
  if (isTrue(reply, "verificationRequired") || isTrue(reply, "mfaRequired")) {
    pendingAuth_ = std::move(reply);
    notifyListeners();
    co_return;
  }
  std::optional<std::string> token = textOf(reply, "token");
  // Both parts are checked before any state changes, so an incomplete reply leaves the pending
  // challenge usable.
  if (!token || !reply.contains("user") || !reply["user"].is_object()) {
    throw ApiException("The sign-in response was incomplete. Try again.", 502);
  }
  pendingAuth_ = nullptr;
  api_->setToken(*token);
  user_ = reply["user"];

  // Marked signed out until the keyring holds the token, so a start after a failed write
  // asks for a new sign-in instead of finding nothing.
  const std::string server = api_->base();
  (void)preferences_.setBool(prefkeys::signedOutKey(server), true);
  bool stored = true;
  try {
    co_await vault_.write(prefkeys::tokenVaultKey(server), *token);
  } catch (const std::exception &e) {
    g_debug("sign-in token not written to the keyring: %s", e.what());
    stored = false;
  }
  if (stored) {
    (void)preferences_.setBool(prefkeys::signedOutKey(server), false);
  } else {
    // The sign-in continues for this run; only the next start will ask again.
    keyringUnavailable_ = true;
  }
  // Needs the token set above; it loads the profile, selects the saved workspace, fills the lists
  // and enrols this computer.
  co_await restoreWorkspace();
}

// ---- disposal ----

void Workspace::dispose() {
  // Set first, so that wake methods which check it stop before writing to fields or notifying.
  disposed_ = true;
  presence_.dispose();
  api_->close();
  ChangeNotifier::dispose();
}

}  // namespace quvo::app

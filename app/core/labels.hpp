#pragma once
// Label functions: server codes, engine state texts, timestamps and byte counts turned into
// the text shown in the chosen language, with a readable fallback for unknown values.
// Pure functions; every text comes from the message sets.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/core/message.hpp"
#include "app/core/quvo_tone.hpp"

namespace quvo::app {

class AppLocalizations;

// "Owner", "Administrator", "Technician", "Viewer"; an unknown code comes back unchanged.
[[nodiscard]] std::string roleLabel(std::string_view role, bool arabic);

// A server timestamp (milliseconds since 1970-01-01 UTC) in local time as "d MMM y · HH:mm";
// "—" for anything that is not a positive number or too large for a date.
[[nodiscard]] std::string dateLabel(const nlohmann::json &value, bool arabic);
[[nodiscard]] std::string dateLabel(double msSinceEpoch, bool arabic);

// A date in local time as "d MMMM y".
[[nodiscard]] std::string dateOnlyLabel(std::chrono::system_clock::time_point when, bool arabic);

// "Web browser", "Windows", ...; an unknown code comes back unchanged.
[[nodiscard]] std::string platformName(std::string_view platform, bool arabic);

// Whether the user may manage the device: its owner, or an owner or administrator of the
// workspace. `user` null means no user record.
[[nodiscard]] bool canManage(const nlohmann::json &device, const nlohmann::json &user);

// A server session state as a label and a tone; unknown states show the code, neutral.
[[nodiscard]] std::string sessionStatus(std::string_view state, bool arabic);
[[nodiscard]] QuvoTone sessionTone(std::string_view state);

// An activity event code as a label; unknown codes get a readable English form or, in
// Arabic, the generic activity label.
[[nodiscard]] std::string auditEvent(std::string_view code, bool arabic);

// A session or transfer state text (kept in English by the engine) in the chosen language.
[[nodiscard]] std::string localizedState(std::string_view state, bool arabic);

// A byte count as "1.5 KB", "10 GB", "1023 B" in the set's language.
[[nodiscard]] std::string fileSize(std::int64_t bytes, const AppLocalizations &l10n);

struct AuditEventLabel {
  std::string_view code;
  Message label;
};
// Every known activity event code with its label, in table order.
[[nodiscard]] std::span<const AuditEventLabel> auditEventLabels();

}  // namespace quvo::app

/*
 * Holds the state behind editing one session's note and saves it through the workspace. Changes of
 * the text and of the saving state are announced to listeners. save() is a coroutine that may
 * outlast both the dialog and this object, so it checks life_ and closed_ after its wait before
 * touching any member.
 */
#include "app/shell/pages/session_note_model.hpp"

#include "app/core/api.hpp"
#include "app/core/json_fields.hpp"
#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"
#include "app/shell/pages/sessions_page_messages.hpp"
#include "platform/text/utf16.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;

json noteBody(const std::string &text) {
  json body = json::object();
  body["note"] = text;
  return body;
}

// Path and text are taken by value, so the coroutine owns them across its waits. A PATCH that
// throws skips the refresh.
quvo::async::Task<void> patchAndRefresh(Workspace &workspace, std::string path, std::string text) {
  co_await workspace.api().request("PATCH", std::move(path), noteBody(text));
  co_await workspace.refresh();
}

}  // namespace

SessionNoteModel::SessionNoteModel(Workspace &workspace, nlohmann::json session)
    : workspace_(workspace), session_(std::move(session)) {
  setText(wire::textOf(session_, "note").value_or(""));
}

SessionNoteModel::~SessionNoteModel() = default;

void SessionNoteModel::setText(std::string text) {
  // Counted in UTF-16 units, so an emoji such as 😀 uses two.
  if (quvo::text::utf16Length(text) > kMaxLength) {
    text = quvo::text::truncateUtf16(text, kMaxLength);
  }
  if (text != text_) {
    text_ = std::move(text);
    notifyListeners();
  }
}

std::string SessionNoteModel::saveLabel() const {
  return std::string(l10nFor(workspace_.arabic()).text(saving_ ? msg::kNoteSaving : msg::kSaveNote));
}

std::string SessionNoteModel::path() const {
  return "/api/sessions/" + pathSegment(wire::textOf(session_, "id").value_or("")) + "/note";
}

quvo::async::Task<bool> SessionNoteModel::save() {
  if (saving_ || closed_) {
    co_return false;
  }
  saving_ = true;
  error_.reset();
  notifyListeners();
  std::weak_ptr<int> life = life_;
  // Taken as a local because `this` may be gone after the wait.
  Workspace &workspace = workspace_;
  // The note goes as typed, surrounding spaces and all.
  const bool busyBefore = workspace.busy();
  const bool ok = co_await workspace.run(patchAndRefresh(workspace, path(), text_));
  if (life.expired() || closed_) {
    co_return ok;
  }
  saving_ = false;
  if (ok) {
    notifyListeners();
    co_return true;
  }
  const bool arabic = workspace.arabic();
  // If the workspace was busy beforehand, its error may belong to the other action, so it is not
  // shown here.
  if (busyBefore || !workspace.error()) {
    // The workspace refused at once: another of its actions is still running.
    error_ = std::string(l10nFor(arabic).text(msg::kAnotherActionRuns));
  } else {
    error_ = errorText(*workspace.error(), arabic);
  }
  notifyListeners();
  co_return false;
}

}  // namespace quvo::app

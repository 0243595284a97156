#pragma once
// The session note dialog without any toolkit: the note as typed (at most 4000 characters),
// the saving state and the failure text. Saving runs through `Workspace.run`: the PATCH of the
// note, then a refresh, so the page shows the new note. The note is kept nowhere else.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class Workspace;

class SessionNoteModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr std::size_t kMaxLength = 4000;
  static constexpr int kWidth = 480;
  static constexpr int kMinLines = 4;
  static constexpr int kMaxLines = 8;

  SessionNoteModel(Workspace &workspace, nlohmann::json session);
  ~SessionNoteModel() override;

  [[nodiscard]] const std::string &text() const { return text_; }
  // What the field holds; longer text is cut at 4000 characters.
  void setText(std::string text);
  [[nodiscard]] bool saving() const { return saving_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] std::string saveLabel() const;
  // "PATCH /api/sessions/<id>/note".
  [[nodiscard]] std::string path() const;

  // True when the note was saved and the dialog may close; false leaves it open (with the
  // failure text when there is one). Does nothing while a save runs.
  [[nodiscard]] quvo::async::Task<bool> save();
  // The dialog has closed: a save that finishes later changes nothing here.
  void close() { closed_ = true; }

 private:
  Workspace &workspace_;
  nlohmann::json session_;
  std::string text_;
  bool saving_ = false;
  bool closed_ = false;
  std::optional<std::string> error_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app

#pragma once
// The state of a copy button: pressing puts the text on the clipboard, the button then shows
// the result ("Copied", or how to copy by hand) and goes back to its label 3 s after the last
// press. A press during those 3 s starts the wait again.

#include <memory>
#include <string>

#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::ui {
class TextClipboard;
}

namespace quvo::app {

class CopyButtonModel final : public ui::ChangeNotifier {
 public:
  enum class Result { None, Succeeded, Failed };
  static constexpr async::Millis kResultShown{3000};

  CopyButtonModel(ui::TextClipboard &clipboard, async::Timers &timers, std::string text,
                  std::string label);
  ~CopyButtonModel() override;

  // One press. The view hands the task to `spawn`; it finishes quietly when the model is
  // destroyed while the clipboard is busy.
  async::Task<void> copy();

  void setArabic(bool arabic);
  void setText(std::string text) { text_ = std::move(text); }

  [[nodiscard]] Result result() const { return result_; }
  // What the button shows now: its label, or the last result.
  [[nodiscard]] std::string shownText() const;
  [[nodiscard]] bool showsCheckIcon() const { return result_ == Result::Succeeded; }
  // While a result is shown the button is a live region, so the result is announced.
  [[nodiscard]] bool liveRegion() const { return result_ != Result::None; }

 private:
  ui::TextClipboard &clipboard_;
  async::Timers &timers_;
  std::string text_;
  std::string label_;
  bool arabic_ = false;
  Result result_ = Result::None;
  async::Timer reset_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quvo::app

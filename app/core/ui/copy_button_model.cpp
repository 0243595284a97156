/*
 * Copies a text, holds the outcome for a limited time and notifies listeners when it appears and
 * when it goes.
 */
#include "app/core/ui/copy_button_model.hpp"

#include <glib.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/part_messages.hpp"
#include "platform/ui/text_clipboard.hpp"

namespace quvo::app {

CopyButtonModel::CopyButtonModel(ui::TextClipboard &clipboard, async::Timers &timers,
                                 std::string text, std::string label)
    : clipboard_(clipboard), timers_(timers), text_(std::move(text)), label_(std::move(label)) {}

CopyButtonModel::~CopyButtonModel() {
  *alive_ = false;
}

async::Task<void> CopyButtonModel::copy() {
  // The model may be destroyed during the wait below, so no member may be touched after it until
  // this flag has been checked.
  const std::weak_ptr<bool> alive = alive_;
  Result outcome = Result::Succeeded;
  try {
    co_await clipboard_.setText(text_);
  } catch (...) {
    g_debug("text not copied: %s", quvo::async::failureText(std::current_exception()).c_str());
    // A failure becomes a shown result and is not passed on to whoever runs the task.
    outcome = Result::Failed;
  }
  const std::shared_ptr<bool> stillHere = alive.lock();
  if (!stillHere || !*stillHere) {
    co_return;
  }
  result_ = outcome;
  // Storing the new timer replaces an earlier press's one: after a second press at 2 s, the result
  // stays until 5 s, not 3 s.
  reset_ = timers_.after(kResultShown, [this] {
    result_ = Result::None;
    notifyListeners();
  });
  notifyListeners();
}

void CopyButtonModel::setArabic(bool arabic) {
  if (arabic_ != arabic) {
    arabic_ = arabic;
    notifyListeners();
  }
}

std::string CopyButtonModel::shownText() const {
  switch (result_) {
    case Result::Succeeded: return std::string(l10nFor(arabic_).text(msg::kCopied));
    case Result::Failed: return std::string(l10nFor(arabic_).text(msg::kCopyFailed));
    case Result::None: break;
  }
  return label_;
}

}  // namespace quvo::app

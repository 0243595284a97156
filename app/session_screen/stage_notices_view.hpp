#pragma once
// `StageNoticesView`: the column of notice cards over the viewer's picture, as widgets over
// `StageNotices`. Dark navy cards with white text, so they stay readable over any picture;
// closable ones end with a close button. Centred, at most 520 wide, 12 from each side; empty
// when no notice applies. The stage builds a new column on every rebuild.

#include <gtkmm/box.h>

#include "app/session_screen/stage_notices.hpp"

namespace quvo::app {

class AppLocalizations;

class StageNoticesView : public Gtk::Box {
 public:
  static constexpr int kMaxWidth = 520;

  StageNoticesView(StageNotices &model, const AppLocalizations &l10n, bool drawing);

  [[nodiscard]] bool empty() const { return count_ == 0; }

 private:
  Gtk::Widget *card(const StageNotice &notice);
  Gtk::Widget *pill(const StageNotice &notice);

  StageNotices &model_;
  const AppLocalizations &l10n_;
  int count_ = 0;
};

}  // namespace quvo::app

#pragma once
// The Sessions page as widgets over `SessionsPageModel`: the heading with "Support requests"
// and "Export", the search field and filter chips, the rows (or an empty state) and "Find
// older sessions". The search field keeps its widget across updates so typing is never
// interrupted; the rest is rebuilt on the idle turn after the model changes. The page opens
// the note dialog and the history explorer over the window itself.

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <sigc++/connection.h>

#include "app/core/ui/pages/focus_keeper.hpp"
#include "app/core/ui/pages/idle_update.hpp"
#include "app/core/ui/pages/width_adaptive.hpp"
#include "app/core/ui/export_text.hpp"
#include "app/shell/pages/sessions_page_model.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class PageBody;

class SessionsPage : public WidthAdaptive {
 public:
  // `outside.authDialog` opens the shell's sign-in dialog; the export, the note dialog and the
  // history explorer are the page's own (the explorer and the export save through `save`).
  SessionsPage(Workspace &workspace, SessionsPageModel::Outside outside, SaveLocalFile save);
  ~SessionsPage() override;

  [[nodiscard]] SessionsPageModel &model() { return *model_; }
  [[nodiscard]] Gtk::Entry &searchField() { return *query_; }
  // Re-reads the model now (tests; the page otherwise follows it by itself).
  void update();
  // Opens the note dialog of one session; completes when it has closed.
  [[nodiscard]] quvo::async::Task<void> editNote(nlohmann::json session);

 protected:
  void relayout(int width) override;

 private:
  void scheduleUpdate();
  // Builds the page's widgets in the language of the moment (again when it changes).
  void build();
  void fillChips();
  void fillList();
  Gtk::Widget *buildRow(const SessionRow &row);

  std::unique_ptr<SessionsPageModel> model_;
  std::unique_ptr<FocusMemory> focusMemory_;
  SaveLocalFile save_;
  PageBody *body_ = nullptr;
  std::optional<bool> builtArabic_;
  Gtk::Box *signedOut_ = nullptr;
  Gtk::Box *signedIn_ = nullptr;
  Gtk::Box *filters_ = nullptr;
  Gtk::Entry *query_ = nullptr;
  Gtk::Box *chips_ = nullptr;
  Gtk::Button *export_ = nullptr;
  Gtk::Box *list_ = nullptr;
  Gtk::Box *footer_ = nullptr;
  std::string listKey_;
  bool writing_ = false;
  quvo::ui::Subscription modelSubscription_;
  IdleUpdate pendingUpdate_{[this] { update(); }};
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app

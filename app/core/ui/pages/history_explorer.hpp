#pragma once
// `HistoryExplorer`: the history explorer panel as widgets over `HistoryExplorerModel`. Above
// the rows, in one block that scrolls away with them, the search field with its search button,
// the dates (a "Dates" button, or the range as a chip with its remove mark) and, for sessions,
// the status chips; below them the loading, error or empty state or the rows. "Newer",
// "Older" and "Export" stand in the panel's actions.

#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/togglebutton.h>
#include <sigc++/connection.h>

#include "app/core/ui/history_explorer_model.hpp"
#include "app/core/ui/pages/dialog_body.hpp"
#include "app/core/ui/pages/idle_update.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class Api;

class HistoryExplorer : public DialogBody {
 public:
  // The model is given its date picker and notices here unless `outside` brings them.
  HistoryExplorer(bool arabic, bool audit, HistoryExplorerModel::Outside outside);
  ~HistoryExplorer() override;

  // Opens the panel over the window that holds `place` and fetches the newest page. Null when
  // the place sits in no window.
  static HistoryExplorer *open(Gtk::Widget &place, Api &api, bool arabic, bool audit,
                               SaveLocalFile save);
  static HistoryExplorer *open(Gtk::Widget &place, bool arabic, bool audit,
                               HistoryExplorerModel::Outside outside);

  [[nodiscard]] HistoryExplorerModel &model() { return *model_; }
  [[nodiscard]] Gtk::Entry &searchField() { return search_; }
  [[nodiscard]] Gtk::Button &newerButton() { return *newer_; }
  [[nodiscard]] Gtk::Button &olderButton() { return *older_; }
  [[nodiscard]] Gtk::Button &exportButton() { return *export_; }
  // The panel's actions, in order (handed to the panel, which owns them).
  [[nodiscard]] std::vector<Gtk::Widget *> actions() { return {newer_, older_, export_}; }
  // Re-reads the model now (tests; it otherwise follows by itself).
  void update();

 private:
  void schedule();
  void fillDates();
  void fillList();

  std::unique_ptr<HistoryExplorerModel> model_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Entry search_;
  Gtk::Box filters_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box dates_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::ToggleButton chipAll_, chipActive_, chipClosed_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button *newer_;
  Gtk::Button *older_;
  Gtk::Button *export_;
  bool writing_ = false;
  // The control that had the keyboard when a fetch disabled it; it gets it back afterwards.
  std::string focusBeforeLoading_ = "explorer-search";
  bool firstLoad_ = true;
  quvo::ui::Subscription subscription_;
  IdleUpdate pending_{[this] { update(); }};
};

}  // namespace quvo::app

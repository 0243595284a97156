#pragma once
// `SessionView`: the session page for host and viewer, as widgets over `SessionViewState`.
//
// The page rebuilds from the state on each of its notifications: the viewer's stage place
// once a picture arrives, otherwise the header (mark, title, state line with the elapsed
// time, end button), the banners that apply and the phase's body. Countdown parts update
// their own buttons in place, so the focus stays where it is. Dialogs and notices go to the
// window's `WindowOverlay`.

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

#include "app/session_screen/host_sharing_model.hpp"
#include "app/session_screen/host_sharing_view.hpp"
#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/stage_notices.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::ui {
class TextClipboard;
}

namespace quvo::app {

class PhoneDockView;
class SharedPreview;
class ViewerToolbarView;

class SessionView : public Gtk::Box {
 public:
  SessionView(ScreenSession &session, SessionViewFields fields,
              SessionViewState::Outside outside = {});
  ~SessionView() override;

  [[nodiscard]] SessionViewState &state() { return *state_; }
  // The shell's Back asks here first; true when the page used it.
  bool dismissControls() { return state_->dismissControls(); }

 private:
  void rebuild();
  Gtk::Widget *buildHeader();
  void addBanners(Gtk::Box &column);
  Gtk::Widget *buildBody();
  Gtk::Widget *centered(Gtk::Widget &child, int width = 560);
  Gtk::Widget *place(const std::string &name, const char *icon);
  Gtk::Widget *viewerWaiting();
  Gtk::Widget *endSummary();
  Gtk::Widget *inviteCard();
  Gtk::Widget *consentScreen();
  Gtk::Widget *chooseScreen();
  Gtk::Widget *sharingPanel();
  void updateElapsed();
  void refreshStageNotices();
  void openReport();
  quvo::async::Task<bool> confirmPortalDialog();
  quvo::async::Task<std::optional<std::size_t>> chooseScreenDialog(
      std::vector<ScreenChoice> screens);

  std::unique_ptr<quvo::ui::TextClipboard> clipboard_;
  std::unique_ptr<SessionViewState> state_;
  std::unique_ptr<Gtk::Widget> content_;
  Gtk::Label *elapsed_ = nullptr;
  Gtk::Widget *declineFocus_ = nullptr;
  const void *focusedPart_ = nullptr;
  // The stage is shown: it follows the session by itself, so the page is not rebuilt under it.
  bool showingStage_ = false;
  sigc::connection elapsedTimer_;
  quvo::ui::Subscription stateSubscription_;
  quvo::ui::Subscription noticeSubscription_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  // The host's live sharing panel: its model, the one preview moved into each rebuilt panel,
  // the width the last panel had, and whether the pending request already took the focus.
  std::unique_ptr<HostSharingModel> hostModel_;
  std::unique_ptr<SharedPreview> preview_;
  int hostWidth_ = 0;
  bool hostRequestFocused_ = false;
  // The host panel's place across rebuilds, and a rebuild that waits for a held button.
  HostPanelPlace hostPlace_;
  bool rebuildWaiting_ = false;
  // The notice column over the stage: its holder (none while the stage is not shown), the
  // model it is drawn from, and the one pending rebuild after a change.
  Gtk::Box *stageNotices_ = nullptr;
  std::unique_ptr<StageNotices> stageNoticeModel_;
  quvo::ui::Subscription stageNoticeSubscription_;
  quvo::ui::Subscription stageDrawingSubscription_;
  sigc::connection stageNoticeIdle_;
  // The viewer's toolbar (wide layout) and tools dock (phone layout) over the stage.
  std::unique_ptr<ViewerToolbarView> toolbar_;
  std::unique_ptr<PhoneDockView> dock_;
};

}  // namespace quvo::app

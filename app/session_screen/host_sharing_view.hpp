#pragma once
// `HostSharingView`: the host's live sharing panel as widgets over `HostSharingModel`.
//
// Built afresh by the session page on each of its rebuilds. It measures the width it is
// given and arranges the card column beside the chat and files place from 900 logical pixels
// on, or alone with that place as its last item below. The preview of the shared screen is
// the page's one `SharedPreview`, moved into each new panel.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "app/core/ui/pages/width_adaptive.hpp"
#include "app/session_screen/host_sharing_model.hpp"

namespace quvo::app {

class SharedPreview;

// What the host panel keeps across its rebuilds: where its column was scrolled to, and whether
// one of its buttons is held down (the page then waits with its rebuild until the button is
// let go, so a press is never lost to a panel built anew under the pointer).
struct HostPanelPlace {
  double scroll = 0;
  bool held = false;
  // Called once the held button is let go.
  std::function<void()> onReleased;
};

// Installs the screen's own style rules once (cards in the primary container colour, the big
// code, the notices over the picture).
void installSharingStyle();

class HostSharingView : public WidthAdaptive {
 public:
  // `initialWidth` is the width the last panel had, so a rebuild starts in the right layout;
  // `onWidth` hears of each new width.
  HostSharingView(HostSharingModel &model, SharedPreview &preview, int initialWidth,
                  std::function<void(int)> onWidth, HostPanelPlace &place);
  ~HostSharingView() override;

  [[nodiscard]] HostLayout layout() const { return layout_; }
  // The button that holds the initial focus of a card asking for a decision, if any.
  [[nodiscard]] Gtk::Widget *declineFocus() const { return declineFocus_; }
  // Gives that button the focus, now and again whenever the panel rearranges itself.
  void focusDecline();

 protected:
  void relayout(int width) override;

 private:
  void build();
  Gtk::Widget *card(HostCard card);
  Gtk::Widget *controlRequestCard();
  Gtk::Widget *displayRequestCard();
  Gtk::Widget *sharingStatusCard();
  Gtk::Widget *hostCallCard();
  Gtk::Widget *hostToolsCard();
  Gtk::Widget *chatPlace();
  Gtk::Widget *previewPlace();
  void detachPreview();
  void keepPlace(Gtk::ScrolledWindow &scroll);

  HostSharingModel &model_;
  SharedPreview &preview_;
  std::function<void(int)> onWidth_;
  HostPanelPlace &place_;
  HostLayout layout_;
  bool built_ = false;
  Gtk::Widget *content_ = nullptr;
  Gtk::Widget *declineFocus_ = nullptr;
  bool focusDecline_ = false;
};

// One of the panel's banners (incoming call, call notice, recording request) with its
// buttons; `press` gets the button's index. The refusing button of a two-button banner is the
// first and may take the initial focus (`focus`).
Gtk::Widget *panelBanner(const PanelBanner &banner, std::function<void(std::size_t)> press,
                         Gtk::Widget **focus = nullptr);

// The panel's modal questions, shown in the window of `place`.
// "Let them switch screens?": true only for Allow; any other way out is false.
quvo::async::Task<bool> confirmDisplaySharing(Gtk::Widget &place, const AppLocalizations &l10n);
// The platform's folder chooser: the chosen folder, none when cancelled.
quvo::async::Task<std::optional<std::string>> chooseFolder(Gtk::Widget &place,
                                                          std::string title);

// `securityCodeBig`: the code in large extra-bold tabular digits, letter-spaced, centred and
// always left to right, on the primary container colour; announced as "Security code".
Gtk::Widget *securityCodeBig(const std::string &code, const std::string &accessibleLabel);

}  // namespace quvo::app

#pragma once
// One in-window modal dialog: a scrim over the whole window and a card in its middle. Below
// 600 by 480 the card fills the window (when the dialog asks for it) without margin or
// rounded corners. Escape and, when allowed, a click on the scrim outside the card close it
// as a dismissal; the owner closes it otherwise.

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

#include "platform/ui/gtk/constrained_bin.hpp"

namespace quvo::ui {

struct ModalOptions {
  // A click outside the card dismisses the dialog.
  bool dismissOnOutsideClick = true;
  // Escape dismisses the dialog.
  bool escapeDismisses = true;
  // Below 600 by 480 the card fills the window.
  bool fillWindowWhenSmall = false;
  // Limits of the card (-1: its natural size) and its distance from the window's edges.
  int maxWidth = -1;
  int maxHeight = -1;
  int margin = 24;
  // Receives the keyboard focus when the dialog opens.
  Gtk::Widget *initialFocus = nullptr;
  // Called once when the dialog is dismissed by Escape or an outside click (not by `close`).
  std::function<void()> onDismissed;
};

class ModalLayer : public Gtk::EventBox {
 public:
  // `content` becomes the card's child (it is managed by the card).
  ModalLayer(Gtk::Widget &content, ModalOptions options);
  ~ModalLayer() override;

  // The window's size changed; decides between card and full window.
  void fitTo(int windowWidth, int windowHeight);
  [[nodiscard]] bool fillsWindow() const { return fills_; }
  [[nodiscard]] Gtk::Widget &card() { return card_; }

  // Runs the dismissal (as Escape would).
  void dismiss();
  // Focus the initial widget (after the layer is mapped).
  void focusInitial();

  // Emitted when the layer wants to be removed (dismissal); the owner removes it.
  sigc::signal<void> &signalCloseRequested() { return closeRequested_; }

 protected:
  bool on_button_press_event(GdkEventButton *event) override;
  bool on_key_press_event(GdkEventKey *event) override;

 private:
  ModalOptions options_;
  ConstrainedBin bounds_;
  Gtk::EventBox card_;
  bool fills_ = false;
  bool dismissed_ = false;
  sigc::signal<void> closeRequested_;
};

}  // namespace quvo::ui

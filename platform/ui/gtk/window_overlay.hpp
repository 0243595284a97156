#pragma once
// The top of every window's widget tree: the window's content, the in-window modal dialogs
// stacked above it, and the transient notice above all. Any widget inside finds it with
// `find` to open a dialog or show a notice, so a part needs no window pointer of its own.
//
// While a dialog is open the content below cannot take the focus or clicks; closing the last
// dialog gives the focus back to the widget that had it.

#include <memory>
#include <string>
#include <vector>

#include <glib-object.h>
#include <gtkmm/overlay.h>

#include "platform/ui/gtk/modal_layer.hpp"
#include "platform/ui/gtk/notice_bar.hpp"

namespace quvo::ui {

class WindowOverlay : public Gtk::Overlay {
 public:
  static constexpr int kCompactWidth = 600;
  static constexpr int kFillsScreenHeight = 480;

  WindowOverlay();
  ~WindowOverlay() override;

  // The overlay that holds `widget`, or nullptr when it sits in none.
  static WindowOverlay *find(const Gtk::Widget &widget);

  void setContent(Gtk::Widget &content);

  // Opens a dialog over the content; `content` is handed to the dialog's card. The returned
  // pointer stays valid until the dialog closes.
  ModalLayer &showModal(Gtk::Widget &content, ModalOptions options);
  // Closes the dialog without running its dismissal; harmless when it is already gone.
  void closeModal(ModalLayer &layer);
  [[nodiscard]] std::size_t modalCount() const { return modals_.size(); }
  [[nodiscard]] ModalLayer *topModal() const;

  void showNotice(const std::string &text);
  [[nodiscard]] NoticeBar &notices() { return notices_; }

 protected:
  void on_size_allocate(Gtk::Allocation &allocation) override;

 private:
  void restoreFocusChain();

  Gtk::Widget *content_ = nullptr;
  std::vector<std::unique_ptr<ModalLayer>> modals_;
  NoticeBar notices_;
  // Weak, so a widget destroyed while a dialog was open is not touched.
  GWeakRef focusBeforeModal_;
};

}  // namespace quvo::ui

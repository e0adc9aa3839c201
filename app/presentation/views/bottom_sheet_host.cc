#include "presentation/views/bottom_sheet_host.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/drawingarea.h>

#include <algorithm>

#include "presentation/views/widgets.h"

namespace tessaron {

BottomSheetHost::BottomSheetHost(const AppThemeData& theme) : theme_(theme) {
  // Without a sheet the whole layer is hidden, so it takes no input from the screen under it.
  set_no_show_all(true);
  scrim_.set_app_paintable(true);
  scrim_.signal_draw().connect(sigc::mem_fun(*this, &BottomSheetHost::drawScrim));
  scrim_.signal_button_press_event().connect([this](GdkEventButton*) {
    close();
    return true;
  });
  add(scrim_);

  addStyleClass(panel_, styles::kBottomSheet);
  // Escape reaches the panel from the focused control inside it.
  panel_.signal_key_press_event().connect([this](GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape) {
      close();
      return true;
    }
    // Tab stays in the open sheet: past its last control it comes round to the first, as in a dialog.
    if ((event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab) && content_) {
      const bool back = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK);
      const Gtk::DirectionType direction = back ? Gtk::DIR_TAB_BACKWARD : Gtk::DIR_TAB_FORWARD;
      if (!content_->child_focus(direction)) focusContent(direction);
      return true;
    }
    return false;
  });
  // A press inside the sheet must not reach the scrim.
  panel_.add_events(Gdk::BUTTON_PRESS_MASK);
  auto* handle = Gtk::manage(new Gtk::DrawingArea());
  handle->set_size_request(32, 4);
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_bottom(12);
  handle->signal_draw().connect([handle](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgba(1, 1, 1, 0.4);
    cr->arc(2, 2, 2, M_PI / 2, 3 * M_PI / 2);
    cr->arc(handle->get_allocated_width() - 2, 2, 2, 3 * M_PI / 2, M_PI / 2);
    cr->fill();
    return true;
  });
  panel_.pack_start(*handle, Gtk::PACK_SHRINK);
  // As tall as its content, up to what the window has room for; beyond that the content scrolls.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_propagate_natural_height(true);
  panel_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  column_.add(panel_);
  column_.set_valign(Gtk::ALIGN_END);
  revealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  revealer_.set_transition_duration(200);
  revealer_.set_valign(Gtk::ALIGN_END);
  revealer_.add(column_);
  add_overlay(revealer_);
  scrim_.show();
  revealer_.show_all();
}

BottomSheetHost::~BottomSheetHost() {
  hideWhenClosed_.disconnect();
  focusOnOpen_.disconnect();
  if (open_) open_->complete();
}

Future<void> BottomSheetHost::open(Gtk::Widget* content) {
  if (open_) close();
  hideWhenClosed_.disconnect();
  if (content_) {
    scroller_.remove();
    content_ = nullptr;
  }
  content_ = Gtk::manage(content);
  scroller_.add(*content_);
  // The control the keyboard moves to scrolls into view.
  if (auto* viewport = dynamic_cast<Gtk::Container*>(scroller_.get_child())) {
    viewport->set_focus_vadjustment(scroller_.get_vadjustment());
  }
  scroller_.show_all();
  open_.emplace();
  Future<void> closed = open_->future();
  set_no_show_all(false);
  show();
  revealer_.set_reveal_child(true);
  // The keyboard moves into the sheet once it is on screen (a control not yet mapped takes no focus).
  panel_.set_can_focus(false);
  focusOnOpen_.disconnect();
  if (content_->get_mapped()) {
    focusContent(Gtk::DIR_TAB_FORWARD);
  } else {
    focusOnOpen_ = content_->signal_map().connect(
        [this] {
          focusOnOpen_.disconnect();
          if (open_) focusContent(Gtk::DIR_TAB_FORWARD);
        },
        true);
  }
  return closed;
}

void BottomSheetHost::close() {
  if (!open_) return;
  Completer<void> completer = *open_;
  open_.reset();
  revealer_.set_reveal_child(false);
  content_->set_sensitive(false);
  // Hide the layer once the sheet has slid away.
  hideWhenClosed_ = Glib::signal_timeout().connect(
      [this] {
        if (!open_) hide();
        return false;
      },
      revealer_.get_transition_duration());
  // Completing comes last: code waiting on the sheet then finds isOpen() false and the closing
  // already under way.
  completer.complete();
}

void BottomSheetHost::focusContent(Gtk::DirectionType direction) {
  if (auto* container = dynamic_cast<Gtk::Container*>(content_))
    gtk_container_set_focus_child(container->gobj(), nullptr);
  // A sheet without a control holds the focus itself, so that Escape still reaches it. (A focusable
  // panel keeps Tab out of its controls, so only then.)
  if (content_->child_focus(direction)) return;
  panel_.set_can_focus(true);
  panel_.grab_focus();
}

void BottomSheetHost::on_size_allocate(Gtk::Allocation& allocation) {
  // The handle and the panel's padding (about 48) stay visible above the scrolled content.
  scroller_.set_max_content_height(std::max(120, allocation.get_height() - kTopGap - 48));
  Gtk::Overlay::on_size_allocate(allocation);
}

bool BottomSheetHost::drawScrim(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->set_source_rgba(0, 0, 0, open_ ? 0.54 : 0.0);
  cr->paint();
  return false;
}

}  // namespace tessaron

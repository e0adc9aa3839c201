/*
 * Holds at most one screen, that of the router's current page, and swaps it when the router
 * changes. Screens are moved in and out here, not created or deleted. Back keys and the mouse's
 * back button are caught on the enclosing window and lead to a router pop, whose change notice
 * brings the swap. The error page offers the same way back, plus a button to the root location.
 */
#include "presentation/views/router_view.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "presentation/views/app_bar.h"
#include "presentation/views/widgets.h"

namespace tessaron {

RouterView::RouterView(Router& router, Color background)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), router_(router), background_(background) {
  // The view has no window while it is being built, so the handlers are attached once it is placed
  // in one, and attached anew if it moves to another.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { followToplevel(); });
  subscription_ = ListenerSubscription(router_, [this] { sync(); });
  sync();
  show();
}

bool RouterView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Screens draw on the page colour, whatever the view they sit in paints.
  cr->set_source_rgba(background_.r(), background_.g(), background_.b(), background_.a());
  cr->paint();
  // The base class draws the children, so it must come after the background or the paint would
  // cover them.
  return Gtk::Box::on_draw(cr);
}

RouterView::~RouterView() {
  // Both handlers sit on the window's signals and capture this, and the window may outlive the
  // view.
  keyHandler_.disconnect();
  buttonHandler_.disconnect();
}

void RouterView::followToplevel() {
  // Dropping the old handlers first keeps one key press from popping two pages after the hierarchy
  // changes again.
  keyHandler_.disconnect();
  buttonHandler_.disconnect();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // Outside a window get_toplevel() returns the topmost ancestor, so the cast gives null and no
  // handler is attached.
  if (!window) return;
  window->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
  // After the window's own handling, so that a focused widget that uses the key keeps it.
  keyHandler_ = window->signal_key_press_event().connect(
      [this](GdkEventKey* event) {
        // The mask leaves out lock keys, so Alt+Left still matches with Caps Lock on, while
        // Ctrl+Alt+Left does not.
        const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
        if ((event->keyval == GDK_KEY_Left && modifiers == GDK_MOD1_MASK) || event->keyval == GDK_KEY_Back) {
          return navigateBack();
        }
        return false;
      },
      true);
  // Button 8 is the "back" side button of most mice.
  buttonHandler_ = window->signal_button_press_event().connect(
      [this](GdkEventButton* event) { return event->type == GDK_BUTTON_PRESS && event->button == 8 && navigateBack(); },
      true);
}

// Returns false when there is nothing to pop, so that the event goes on to other handlers.
bool RouterView::navigateBack() {
  if (!router_.canPop()) return false;
  router_.pop();
  return true;
}

void RouterView::sync() {
  // A current page that is not a ScreenPage gives null here, and the view is left empty.
  auto* page = dynamic_cast<ScreenPage*>(router_.currentPage());
  Gtk::Widget* next = page ? &page->screen() : nullptr;
  if (next == shown_) return;
  // Covered pages keep their screens (and state) but leave the view; a popped page's screen
  // returns to it.
  if (shown_ && shown_->get_parent() == this) remove(*shown_);
  shown_ = next;
  if (next) {
    // GTK refuses to pack a widget that still has a parent.
    if (Gtk::Container* parent = next->get_parent()) parent->remove(*next);
    pack_start(*next, Gtk::PACK_EXPAND_WIDGET);
    next->show();
  }
}

RouteErrorPage::RouteErrorPage(AppScope scope, const std::string& path) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  get_style_context()->add_class("tessaron-page");
  // The callbacks keep the router pointer because scope ends with the constructor; the router must
  // outlive this page.
  Router* router = scope.router;
  std::function<void()> back;
  // Decided once, when the page is built; with no page beneath, the callback stays empty.
  if (router->canPop()) back = [router] { router->pop(); };
  pack_start(*Gtk::manage(new AppBar("Page Not Found", back)), Gtk::PACK_SHRINK);

  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 24));
  body->set_halign(Gtk::ALIGN_CENTER);
  body->set_valign(Gtk::ALIGN_CENTER);
  body->set_margin_start(24);
  body->set_margin_end(24);
  auto* message = makeLabel("No route found for " + path, TextRole::body);
  addStyleClass(*message, styles::kBright);
  message->set_halign(Gtk::ALIGN_CENTER);
  message->set_justify(Gtk::JUSTIFY_CENTER);
  message->set_line_wrap(true);
  body->pack_start(*message, Gtk::PACK_SHRINK);
  auto* home = Gtk::manage(new Gtk::Button("Go Home"));
  home->get_style_context()->add_class("filled");
  home->set_halign(Gtk::ALIGN_CENTER);
  home->signal_clicked().connect([router] { router->go("/"); });
  body->pack_start(*home, Gtk::PACK_SHRINK);
  pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

}  // namespace tessaron

#include "presentation/views/router_view.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/button.h>

#include "presentation/views/app_bar.h"
#include "presentation/views/widgets.h"

namespace tessaron {

RouterView::RouterView(Router& router, Color background)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), router_(router), background_(background) {
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
  subscription_ = ListenerSubscription(router_, [this] { sync(); });
  sync();
  show();
}

bool RouterView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Screens draw on the page colour, whatever the view they sit in paints.
  cr->set_source_rgba(background_.r(), background_.g(), background_.b(), background_.a());
  cr->paint();
  return Gtk::Box::on_draw(cr);
}

bool RouterView::on_key_press_event(GdkEventKey* event) {
  if (Gtk::Box::on_key_press_event(event)) return true;
  const bool altLeft = event->keyval == GDK_KEY_Left && (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_MOD1_MASK;
  if (altLeft || event->keyval == GDK_KEY_Back) return navigateBack();
  return false;
}

bool RouterView::on_button_press_event(GdkEventButton* event) {
  // Button 8 is the "back" side button of most mice.
  if (event->type == GDK_BUTTON_PRESS && event->button == 8) return navigateBack();
  return Gtk::Box::on_button_press_event(event);
}

bool RouterView::navigateBack() {
  if (!router_.canPop()) return false;
  router_.pop();
  return true;
}

void RouterView::sync() {
  auto* page = dynamic_cast<ScreenPage*>(router_.currentPage());
  Gtk::Widget* next = page ? &page->screen() : nullptr;
  if (next == shown_) return;
  // Covered pages keep their screens (and state) but leave the view; a popped page's screen
  // returns to it.
  if (shown_ && shown_->get_parent() == this) remove(*shown_);
  shown_ = next;
  if (next) {
    if (Gtk::Container* parent = next->get_parent()) parent->remove(*next);
    pack_start(*next, Gtk::PACK_EXPAND_WIDGET);
    next->show();
  }
}

RouteErrorPage::RouteErrorPage(AppScope scope, const std::string& path) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  get_style_context()->add_class("tessaron-page");
  Router* router = scope.router;
  std::function<void()> back;
  if (router->canPop()) back = [router] { router->pop(); };
  pack_start(*Gtk::manage(new AppBar("Page Not Found", back)), Gtk::PACK_SHRINK);

  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 24));
  body->set_halign(Gtk::ALIGN_CENTER);
  body->set_valign(Gtk::ALIGN_CENTER);
  body->set_margin_start(24);
  body->set_margin_end(24);
  auto* message = makeLabel("No route found for " + path, {16, 400, colors::white});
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

// Lays its children out left to right at their natural widths and starts a new line when the next
// one does not fit, like words in a paragraph. (GtkFlowBox lines its children up in columns
// instead, which spreads a few buttons across the whole width.)
#pragma once

#include <gtkmm/container.h>

#include <vector>

namespace tessaron {

class WrapBox : public Gtk::Container {
 public:
  WrapBox(int spacing, int lineSpacing);
  ~WrapBox() override;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  GType child_type_vfunc() const override { return Gtk::Widget::get_base_type(); }

 private:
  // Places the visible children in a width; returns the height used. With allocate false it only
  // measures.
  int layout(int width, bool allocate, int originX = 0, int originY = 0) const;

  int spacing_;
  int lineSpacing_;
  std::vector<Gtk::Widget*> children_;
};

}  // namespace tessaron

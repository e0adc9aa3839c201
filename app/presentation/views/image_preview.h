// A picture file shown across the width at a fixed height, cut to fill with softened corners. A file
// that cannot be read shows nothing: the view hides itself.
#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>

#include <optional>
#include <string>

namespace tessaron {

class ImagePreview : public Gtk::DrawingArea {
 public:
  ImagePreview(int height, double cornerRadius);

  // Loads the file again when its path, size or modification time changed; none hides the view.
  void setFile(const std::optional<std::string>& path);
  bool hasPicture() const { return static_cast<bool>(picture_); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double cornerRadius_;
  // Path, size and modification time of the file last loaded: a replaced file keeps its path.
  std::string loadedKey_;
  Glib::RefPtr<Gdk::Pixbuf> picture_;
};

}  // namespace tessaron

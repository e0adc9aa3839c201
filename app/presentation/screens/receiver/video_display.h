// The one live video view of a receiver screen: the session's decoded video whichever transport
// carries it (the controller's receivedVideo(), of which its engine::VideoView is one more sink),
// turned, mirrored and framed as the controller says. It moves between the stage and the clean
// preview without being rebuilt.
#pragma once

#include <gtkmm/container.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturemultipress.h>

#include <memory>
#include <optional>

#include "core/utils/crop_viewport_geometry.h"
#include "presentation/screens/app_scope.h"
#include "tessaron/platform/change_notifier.h"

namespace tessaron {

namespace engine {
class VideoView;
}
class FreeCropOverlay;

class VideoDisplay : public Gtk::Container {
 public:
  explicit VideoDisplay(AppScope scope);
  ~VideoDisplay() override;

  // The widget that shows the picture (the view's), or nullptr while the display is being destroyed.
  Gtk::Widget* sourceWidget() const { return source_; }
  // The view that draws the picture (its figures and frame hook serve measurements).
  engine::VideoView& view() const { return *view_; }
  // The framing of the latest layout (cover geometry in "fill" and "free").
  const CropViewportGeometry& geometry() const { return geometry_; }
  FreeCropOverlay* overlay() const { return overlay_.get(); }
  // Distinct frames the picture has drawn so far.
  std::uint64_t framesDrawn() const;

 protected:
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_realize() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  friend class VideoStage;
  friend class CleanPreview;

  // In the clean preview the pointer is hidden and the picture takes no gestures.
  void setPresentation(bool presentation);

  // Rebuilds what the display shows from the controller's state.
  void update();
  void showSource(Gtk::Widget* widget);
  // The clean preview in "free": only the free crop, fitted whole.
  bool showsFreeCropAlone() const;
  // Lays the picture out in an area of that size: geometry_ and shownBox_.
  void frame(Size area);
  void layoutChildren();
  void updateCursor();
  bool pannable() const;
  void panBegin();
  void panUpdate(double offsetX, double offsetY);
  void panEnd();

  SessionController& controller_;
  ListenerSubscription subscription_;
  std::unique_ptr<engine::VideoView> view_;
  Gtk::Widget* source_ = nullptr;
  bool sourceVisible_ = false;
  std::unique_ptr<FreeCropOverlay> overlay_;
  bool presentation_ = false;
  int quarterTurns_ = 0;
  bool cropping_ = false;
  CropViewportGeometry geometry_;
  Alignment alignment_;
  // The stage's area, last reported to the controller: the clean preview frames the free crop of it.
  std::optional<Size> stageViewport_;
  // The allocation the parent offered, and the part of it the display takes (in its coordinates).
  Gtk::Allocation offered_;
  Gtk::Allocation shownBox_;
  Glib::RefPtr<Gtk::GestureDrag> pan_;
  Glib::RefPtr<Gtk::GestureMultiPress> press_;
  Offset lastPan_;
  gulong destroyHandler_ = 0;
};

}  // namespace tessaron

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GTKMM REQUIRED IMPORTED_TARGET gtkmm-3.0)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-base-1.0 gstreamer-app-1.0
                  gstreamer-video-1.0 gstreamer-audio-1.0 gstreamer-sdp-1.0 gstreamer-webrtc-1.0)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# The camera page's self-signed certificate.
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
# GStreamer's DTLS elements use OpenSSL; the WebRTC engine starts it before its certificate worker.
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(PIPEWIRE IMPORTED_TARGET libpipewire-0.3)
find_package(nlohmann_json 3 REQUIRED)

# The Debian package, made by CPack from the install rules: ./scripts/package.sh (which runs
# `cpack --preset release`) writes build/release/tessaron_<version>-<release>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaron)
set(CPACK_PACKAGE_VENDOR Vantrelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(TESSARON_PACKAGE_MAINTAINER "Tessaron developers <tessaron@vantrelo.com>"
    CACHE STRING "The Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TESSARON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "use a phone as a camera for this computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessaron receives a phone's camera and microphone over Wi-Fi or a USB cable\n"
    "and shows the picture with rotation, mirroring and framing. A clean\n"
    "full-window preview suits screen capture, and a virtual camera, Tessaron\n"
    "Camera, lets video-call programs pick the phone as their camera. The computer\n"
    "can also be the camera of another receiver.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})

# The install script then sees the package's own prefix, which the polkit action's exec.path
# needs, and writes below a staging DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Depends on the libraries the binaries link, as dpkg-shlibdeps finds them…
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# …and on what the program only finds at run time:
# - GStreamer elements: webrtcbin and h264parse (bad), ICE (nice), VP8 and RTP (good), Opus and
#   conversions (base), H.264 encoding (ugly: x264enc) and decoding (libav: avdec_h264), sound
#   out and in (pulseaudio), cameras and the virtual camera's PipeWire node (pipewire);
# - the PipeWire daemon, adb for phones on a USB cable, pkexec for the virtual camera's set-up,
#   the Inter font of the interface, and TLS for the phone browser's camera page (glib-networking).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, gstreamer1.0-nice, gstreamer1.0-pulseaudio, gstreamer1.0-pipewire, pipewire, glib-networking, adb, pkexec, fonts-inter"
)
# The virtual camera's driver and its control tool; the set-up helper installs them when missing.
# WirePlumber lets the virtual camera appear in PipeWire.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "v4l2loopback-dkms, v4l2loopback-utils, wireplumber")

include(CPack)

/*
 * Builds the camera page's link from an origin and a pairing, with the token, and the quality and
 * fingerprint if present, after "#", a part browsers do not send to the server.
 */
#include "domain/models/camera_page_link.h"

#include <glib.h>

namespace tessaron {
namespace {

std::string escaped(const std::string& value) {
  // No reserved characters are exempt, so an "&" in a value becomes "%26" and cannot start another
  // field.
  gchar* text = g_uri_escape_string(value.c_str(), nullptr, FALSE);
  std::string result(text);
  g_free(text);
  return result;
}

}  // namespace

std::string cameraPageLink(std::string_view origin, const PairingInfo& pairing) {
  std::string link = std::string(origin) + "/#t=" + escaped(pairing.token);
  if (pairing.quality) link += "&q=" + escaped(*pairing.quality);
  if (pairing.fingerprint) link += "&fp=" + escaped(*pairing.fingerprint);
  return link;
}

}  // namespace tessaron

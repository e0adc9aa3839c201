/*
 * Writes a pairing as a link, reads such a link back, and builds the WebSocket address that
 * carries the token. Both writers pass their values through buildQuery and hand GLib a query that
 * is already encoded. Reading goes the other way: the scheme and host are checked first, then the
 * query is normalised and its known keys collected, and only when host, port and token all pass is
 * a PairingInfo filled. A link for something else and a link with unusable parts fail with
 * different messages.
 */
#include "domain/models/pairing_info.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/gobject_ptr.h"
#include "tessaron/platform/text.h"

namespace tessaron {

namespace {

// Form-style query encoding: unreserved characters stay, a space becomes "+", the rest is
// percent-encoded.
std::string encodeQueryComponent(std::string_view value) {
  // The copy supplies the terminating zero that the GLib call needs and a string_view doesn't
  // promise.
  std::string text(value);
  GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  std::string result;
  for (const char* p = escaped.get(); *p != '\0'; ++p) {
    // A percent sign in the input has already become "%25", so "%20" here can only stand for a
    // space. "a b" passes through "a%20b" to "a+b", while a literal "+" arrives as "%2B" and stays
    // distinct.
    if (p[0] == '%' && p[1] == '2' && p[2] == '0') {
      result += '+';
      p += 2;
    } else {
      result += *p;
    }
  }
  return result;
}

std::string buildQuery(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string query;
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query += '&';
    query += encodeQueryComponent(key);
    query += '=';
    query += encodeQueryComponent(value);
  }
  return query;
}

// A decimal integer with an optional sign; only values a TCP port can take.
std::optional<int> parsePort(std::string_view text) {
  // from_chars accepts a leading minus but not a plus, so the plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "80a" is refused, and a number too large for int comes
  // back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 0 || value > 65535) return std::nullopt;
  return value;
}

// Counts code points, so twelve "é" count as 12 although they take 24 bytes. Text that isn't valid
// UTF-8 is counted in bytes.
std::size_t characterCount(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  }
  return text.size();
}

// Null becomes an empty string, so a link without a host simply fails the comparison in parse.
std::string lower(const char* text) {
  if (text == nullptr) return {};
  GCharPtr down(g_ascii_strdown(text, -1));
  return down.get();
}

}  // namespace

std::string PairingInfo::uri() const {
  // Kept in a named local because the pairs hold only views; a temporary would be gone before
  // buildQuery reads it.
  const std::string portText = std::to_string(port);
  std::vector<std::pair<std::string_view, std::string_view>> pairs{
      {"host", host}, {"port", portText}, {"token", token}, {"transport", toString(transport)}};
  if (quality) pairs.emplace_back("quality", *quality);
  if (fingerprint) pairs.emplace_back("fp", *fingerprint);
  const std::string query = buildQuery(pairs);
  // The flag keeps GLib from escaping the finished query a second time, and port -1 leaves the
  // port out.
  GCharPtr text(g_uri_join(G_URI_FLAGS_ENCODED_QUERY, "tessaron", nullptr, "connect", -1, "", query.c_str(), nullptr));
  return text.get();
}

std::string PairingInfo::websocketUri() const {
  const std::string query = buildQuery({{"token", token}});
  GCharPtr text(
      g_uri_join(G_URI_FLAGS_ENCODED_QUERY, "ws", nullptr, host.c_str(), port, "/ws", query.c_str(), nullptr));
  return text.get();
}

PairingInfo PairingInfo::parse(std::string_view text) {
  const std::string trimmed(trim(text));
  // The query stays encoded here, so a "%26" inside a value isn't mistaken for a separator when
  // the pieces are split below.
  GUri* parsed = g_uri_parse(trimmed.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (parsed == nullptr) throw FormatException(kNotAPairingCode);
  // Owns the parsed link until parse ends; the query pointer read below points into it.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(parsed, &g_uri_unref);
  if (lower(g_uri_get_scheme(uri.get())) != "tessaron" || lower(g_uri_get_host(uri.get())) != "connect") {
    throw FormatException(kNotAPairingCode);
  }

  std::optional<std::string> hostValue, portValue, tokenValue, transportValue, qualityValue, fingerprintValue;
  if (const char* query = g_uri_get_query(uri.get())) {
    // GLib wants key=value; a bare key reads as an empty value and empty pieces are skipped.
    std::string pairs;
    // "token=a&&fp" becomes "token=a&fp=". The min calls cover the last piece, where find returns
    // npos and removing more than is left would be undefined.
    for (std::string_view rest(query); !rest.empty();) {
      const std::size_t end = std::min(rest.find('&'), rest.size());
      const std::string_view piece = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (piece.empty()) continue;
      if (!pairs.empty()) pairs += '&';
      pairs += piece;
      if (piece.find('=') == std::string_view::npos) pairs += '=';
    }
    // Walked in order so that the last value wins when a key repeats.
    GUriParamsIter iter;
    g_uri_params_iter_init(&iter, pairs.c_str(), -1, "&", G_URI_PARAMS_WWW_FORM);
    char* key = nullptr;
    char* value = nullptr;
    GError* error = nullptr;
    while (g_uri_params_iter_next(&iter, &key, &value, &error)) {
      // The iterator hands over newly allocated strings. These owners free them after each pass,
      // so the value is copied into its slot.
      GCharPtr ownedKey(key);
      GCharPtr ownedValue(value);
      const std::string_view name(key);
      // Keys match by exact case, and an unknown key gets no slot and is ignored.
      std::optional<std::string>* slot = name == "host"        ? &hostValue
                                         : name == "port"      ? &portValue
                                         : name == "token"     ? &tokenValue
                                         : name == "transport" ? &transportValue
                                         : name == "quality"   ? &qualityValue
                                         : name == "fp"        ? &fingerprintValue
                                                               : nullptr;
      if (slot != nullptr) *slot = std::string(value);
    }
    // The loop also ends on a decoding error, such as a broken percent escape. The error is freed
    // before the throw because nothing else owns it.
    if (error != nullptr) {
      g_error_free(error);
      throw FormatException(kIncomplete);
    }
  }

  // An absent port reads as empty text, which parsePort refuses.
  const std::optional<int> portNumber = parsePort(portValue.value_or(""));
  // The presence tests come first, so neither optional is dereferenced while empty.
  if (!hostValue || hostValue->empty() || !portNumber || !tokenValue ||
      characterCount(*tokenValue) < kMinimumTokenLength) {
    throw FormatException(kIncomplete);
  }

  PairingInfo info;
  info.host = std::move(*hostValue);
  info.port = *portNumber;
  info.token = std::move(*tokenValue);
  // Only the exact text "usb" selects USB; an absent or unknown transport falls back to Wi-Fi.
  info.transport = transportValue == "usb" ? LinkTransport::usb : LinkTransport::wifi;
  // Quality and fingerprint are taken without a check. A bare "fp" therefore gives a fingerprint
  // that is present but empty, not an absent one.
  info.quality = std::move(qualityValue);
  info.fingerprint = std::move(fingerprintValue);
  return info;
}

std::ostream& operator<<(std::ostream& out, const PairingInfo& pairing) {
  // The token is a secret; it never goes into printed values.
  out << "PairingInfo(" << pairing.host << ":" << pairing.port << ", token of " << pairing.token.size()
      << " characters, " << pairing.transport;
  if (pairing.quality) out << ", " << *pairing.quality;
  if (pairing.fingerprint) out << ", fp " << *pairing.fingerprint;
  return out << ")";
}

}  // namespace tessaron

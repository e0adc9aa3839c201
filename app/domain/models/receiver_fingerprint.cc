/*
 * Converts a SHA-256 digest to its URL-safe text and back by way of GLib's standard Base64.
 * Decoding restores the standard alphabet and padding, then encodes the result again to check that
 * the text was its one accepted spelling.
 */
#include "domain/models/receiver_fingerprint.h"

#include <glib.h>

#include <algorithm>

namespace tessaron {

namespace {

// Ten groups of three bytes give 40 characters and the last two bytes give 3, without the "=".
constexpr std::size_t kTextLength = 43;

}  // namespace

std::string encodeFingerprint(const Sha256Digest& digest) {
  gchar* encoded = g_base64_encode(digest.data(), digest.size());
  std::string text;
  for (const gchar* c = encoded; *c; ++c) {
    if (*c == '=') continue;
    text.push_back(*c == '+' ? '-' : *c == '/' ? '_' : *c);
  }
  g_free(encoded);
  return text;
}

std::optional<Sha256Digest> decodeFingerprint(std::string_view text) {
  if (text.size() != kTextLength) return std::nullopt;
  std::string standard;
  for (char c : text) {
    // Checked here because GLib's decoder skips foreign characters instead of failing; "+" and "/"
    // are refused too.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain && c != '-' && c != '_') return std::nullopt;
    standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  standard += '=';
  gsize length = 0;
  guchar* bytes = g_base64_decode(standard.c_str(), &length);
  std::optional<Sha256Digest> digest;
  if (length == Sha256Digest().size()) {
    digest.emplace();
    std::copy(bytes, bytes + length, digest->begin());
  }
  g_free(bytes);
  // The last character carries two unused bits; only the one spelling of the 32 bytes is accepted.
  if (digest && encodeFingerprint(*digest) != text) return std::nullopt;
  return digest;
}

}  // namespace tessaron

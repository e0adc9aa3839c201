// The per-user key-value preference store.
//
// Typed values (bool, integer, double, text) under text keys. Everything is loaded into memory when
// the store is opened; reads answer from memory and see every earlier write of the process at once.
// Each write changes memory at once and is persisted in the background; its future completes when
// the file on disk holds it. Files are replaced atomically (temporary file, fsync, rename, fsync of
// the directory) and in order, so a crash leaves either the old or the new content.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessaron/platform/future.h"

namespace tessaron {

class PreferenceStore {
 public:
  using Value = std::variant<bool, std::int64_t, double, std::string>;

  // The store of the current user, in $XDG_DATA_HOME/com.vantrelo.tessaron; opened on first use.
  // When its file cannot be read, it starts with no values and keeps what it is given in memory
  // only (unsavedReason tells why), so the program runs on its defaults and never overwrites a
  // file it could not read.
  static Future<PreferenceStore*> getInstance();

  // A store kept in the given directory (created when missing). A file there that cannot be read as
  // preferences is moved aside and the store starts empty.
  static Future<std::shared_ptr<PreferenceStore>> open(std::string directory);

  ~PreferenceStore();
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  // A value of another type than asked for reads as absent.
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::int64_t> getInt(const std::string& key) const;
  // Integers read as doubles too: a JSON number such as 1 has no fraction to tell them apart.
  std::optional<double> getDouble(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  bool containsKey(const std::string& key) const;
  std::vector<std::string> getKeys() const;

  Future<void> setBool(std::string key, bool value);
  Future<void> setInt(std::string key, std::int64_t value);
  Future<void> setDouble(std::string key, double value);
  Future<void> setString(std::string key, std::string value);
  // Completes like a write, also when the key was absent.
  Future<void> remove(std::string key);

  // Completes when everything written so far is on disk.
  Future<void> flush();

  // For the program's own store: from the moment the store cannot keep its values on disk (a write
  // failed, or the file could not be read), writes complete anyway and live on in memory, and
  // onUnsaved is called once, with the cause in a few words ("Read-only file system"). Without
  // this, each write that fails to reach the disk fails its future with a sentence.
  void keepGoingWhenUnsaved(std::function<void(const std::string& cause)> onUnsaved);
  // The cause, once values could not be kept on disk.
  const std::optional<std::string>& unsavedReason() const;

  const std::string& filePath() const;
  // Where a file that could not be read was moved at opening, if that happened.
  const std::optional<std::string>& movedAsidePath() const;

  // Serialisation used on disk; exposed for tests and tools.
  static std::string encode(const std::map<std::string, Value>& values);
  // Throws FormatException when the text is not a preference file.
  static std::map<std::string, Value> decode(const std::string& text);

  struct State;

 private:
  explicit PreferenceStore(std::shared_ptr<State> state);
  Future<void> write(std::string key, std::optional<Value> value);

  std::shared_ptr<State> state_;
};

}  // namespace tessaron

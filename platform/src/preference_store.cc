/*
 * Keeps typed preferences in memory and mirrors them to one JSON file. Getters read the map
 * directly; setters change it at once, and their future completes when a snapshot holding the
 * change has been dealt with. The first change starts pumpWrites, which encodes snapshots one
 * after another and hands each to a worker thread that replaces the file. The generation counter
 * ties changes, snapshots and waiting futures together. A malformed file is moved aside; when the
 * file cannot be read or moved, getInstance falls back to a memory-only store.
 */
#include "tessaron/platform/preference_store.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/main_loop.h"

namespace tessaron {

namespace {

constexpr const char* kDirectoryName = "com.vantrelo.tessaron";
constexpr const char* kFileName = "preferences.json";

// A write that did not reach the disk; cause is the system's few words for why.
class SaveFailure : public Exception {
 public:
  SaveFailure(const std::string& what, int error)
      : Exception("Could not save the preferences (" + what + ": " + std::strerror(error) + ")."),
        cause(std::strerror(error)) {}
  std::string cause;
};

// write may take only part of the text, so the loop goes on from done. An interrupted call is
// retried; other errors leave errno for the caller.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Runs on a worker thread: the file is replaced as a whole or not at all.
void replaceFile(const std::string& directory, const std::string& path, const std::string& text) {
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) throw SaveFailure(directory, errno);
  // The temporary file sits beside the target because rename replaces atomically only within one
  // file system. g_mkstemp_full fills in the X's in place, so temp then holds the real name.
  std::string temp = path + ".tmp-XXXXXX";
  int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) throw SaveFailure(temp, errno);
  // The data is forced to disk before the rename; otherwise a crash could leave the final name on
  // incomplete contents.
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  // close may change errno, so the cause of a failed write or fsync is kept first.
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    // If ok still holds here, the rename failed; its errno is taken before unlink can change it.
    if (ok) error = errno;
    ::unlink(temp.c_str());
    throw SaveFailure(path, error);
  }
  // The rename itself is only durable once the directory entry is on disk.
  int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

Future<void> replaceFileInBackground(std::string directory, std::string path, std::string text) {
  Completer<void> done;
  // The strings are moved into the thread and done is copied, so the detached thread depends on
  // neither this call's frame nor the store.
  std::thread([done, directory = std::move(directory), path = std::move(path), text = std::move(text)]() mutable {
    try {
      replaceFile(directory, path, text);
      done.complete();
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is carried to the
      // future instead.
      done.completeError(std::current_exception());
    }
  }).detach();
  return done.future();
}

std::string movedAsideName(const std::string& path) {
  GDateTime* now = g_date_time_new_now_local();
  gchar* stamp = g_date_time_format(now, "%Y%m%dT%H%M%S");
  std::string base = path + ".unreadable-" + stamp;
  g_free(stamp);
  g_date_time_unref(now);
  std::string candidate = base;
  // When base is taken, base-1, base-2 and so on are tried, so a file moved aside within the same
  // second is not replaced.
  for (int i = 1; g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS); ++i) candidate = base + "-" + std::to_string(i);
  return candidate;
}

}  // namespace

// Shared by the store and the pumpWrites coroutine, so a write under way keeps its state even
// after the store is destroyed.
struct PreferenceStore::State {
  std::string directory;
  std::string path;
  std::optional<std::string> movedAside;
  std::map<std::string, Value> values;
  // Every change bumps generation; persisted is the last generation known to be on disk (or given up).
  std::uint64_t generation = 0;
  std::uint64_t persisted = 0;
  bool writing = false;
  // Each entry pairs a future with the generation that must be dealt with before it is settled.
  std::vector<std::pair<std::uint64_t, Completer<void>>> waiters;
  // Set when the file could not be read: nothing is written, so that file is never replaced.
  bool memoryOnly = false;
  std::optional<std::string> unsaved;
  std::function<void(const std::string&)> onUnsaved;
  bool unsavedReported = false;
};

namespace {

void reportUnsaved(PreferenceStore::State& state) {
  if (!state.unsaved || !state.onUnsaved || state.unsavedReported) return;
  // Set before the callback, so a callback that leads back here does not report twice.
  state.unsavedReported = true;
  state.onUnsaved(*state.unsaved);
}

// Settles the futures whose change was part of the snapshot. With waiters at 4, 5 and 6 and upTo
// 5, the first two are settled and 6 stays for the next round.
void settleWaiters(PreferenceStore::State& state, std::uint64_t upTo, std::exception_ptr error) {
  auto& waiters = state.waiters;
  for (auto it = waiters.begin(); it != waiters.end();) {
    if (it->first <= upTo) {
      if (error) {
        it->second.completeError(error);
      } else {
        it->second.complete();
      }
      it = waiters.erase(it);
    } else {
      ++it;
    }
  }
}

// The one writer of a store: later snapshots are written after earlier ones, never alongside them.
Future<void> pumpWrites(std::shared_ptr<PreferenceStore::State> state) {
  // Writes made in the same turn of the loop (a setter writing several keys) go out as one file.
  Completer<void> nextTurn;
  runOnMainLoop([nextTurn]() mutable { nextTurn.complete(); });
  co_await nextTurn.future();
  while (state->persisted < state->generation) {
    // Taken together with the text, before the await. If generation goes from 3 to 5 during the
    // write, target stays 3 and the loop writes once more for 5.
    std::uint64_t target = state->generation;
    // Encoding here gives the worker a finished string, so it does not read the map while setters
    // change it.
    std::string text = PreferenceStore::encode(state->values);
    std::exception_ptr error;
    if (state->memoryOnly) {
      error = std::make_exception_ptr(Exception("The preferences are kept in memory only: " + *state->unsaved));
    } else {
      try {
        co_await replaceFileInBackground(state->directory, state->path, std::move(text));
      } catch (const SaveFailure& failure) {
        error = std::current_exception();
        if (!state->unsaved) state->unsaved = failure.cause;
      } catch (...) {
        error = std::current_exception();
      }
    }
    // Advanced after a failure too; otherwise the loop would retry the same snapshot without end.
    // The lost changes go out with the next write, since each snapshot holds the whole map.
    state->persisted = target;
    // Without a handler the error goes to the waiting futures; with one they complete normally,
    // although the file was not replaced.
    if (error && state->onUnsaved) {
      // The program goes on with what it holds in memory; the user hears of it once.
      error = nullptr;
      reportUnsaved(*state);
    }
    settleWaiters(*state, target, error);
  }
  // Nothing is awaited between the last generation check and this line, so a new change is either
  // seen by the loop or finds writing false and starts another pump.
  state->writing = false;
}

}  // namespace

PreferenceStore::PreferenceStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
PreferenceStore::~PreferenceStore() = default;

std::string PreferenceStore::encode(const std::map<std::string, Value>& values) {
  // Starting from an object makes an empty map come out as {} rather than null.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : values) {
    std::visit([&](const auto& v) { object[key] = v; }, value);
  }
  // Invalid UTF-8 is replaced instead of making dump throw, so one bad string cannot keep the
  // other preferences from being saved.
  return object.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// One unsupported item, such as null or an array, rejects the entire text, so the caller gets all
// the preferences or none.
std::map<std::string, PreferenceStore::Value> PreferenceStore::decode(const std::string& text) {
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw FormatException(std::string("The preference file is not valid JSON: ") + e.what());
  }
  if (!object.is_object()) throw FormatException("The preference file does not hold an object.");
  std::map<std::string, Value> values;
  for (const auto& [key, item] : object.items()) {
    if (item.is_boolean()) {
      values.emplace(key, item.get<bool>());
    } else if (item.is_number_unsigned()) {
      // The parser marks non-negative integers as unsigned, and is_number_integer is true for them
      // as well, so this case must come first. 9223372036854775807 is accepted; one more would not
      // fit the signed type and is refused.
      auto n = item.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw FormatException("The preference \"" + key + "\" is out of range.");
      }
      values.emplace(key, static_cast<std::int64_t>(n));
    } else if (item.is_number_integer()) {
      values.emplace(key, item.get<std::int64_t>());
    } else if (item.is_number_float()) {
      values.emplace(key, item.get<double>());
    } else if (item.is_string()) {
      values.emplace(key, item.get<std::string>());
    } else {
      throw FormatException("The preference \"" + key + "\" has no supported type.");
    }
  }
  return values;
}

// As a coroutine it delivers its exceptions through the future, but the file itself is read
// synchronously.
Future<std::shared_ptr<PreferenceStore>> PreferenceStore::open(std::string directory) {
  auto state = std::make_shared<State>();
  state->directory = directory;
  state->path = directory + "/" + kFileName;

  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (g_file_get_contents(state->path.c_str(), &contents, &length, &error)) {
    std::string text(contents, length);
    g_free(contents);
    try {
      state->values = decode(text);
    } catch (const FormatException& e) {
      // The user's file is kept for them; the program goes on with the defaults.
      std::string aside = movedAsideName(state->path);
      if (g_rename(state->path.c_str(), aside.c_str()) == 0) {
        state->movedAside = aside;
        g_warning("Preferences in %s could not be read (%s); moved to %s, using defaults.", state->path.c_str(),
                  e.what(), aside.c_str());
      } else {
        // errno is saved before building the message, which could change it.
        int err = errno;
        // Never overwrite a file we could not move away.
        throw Exception("The preference file " + state->path +
                        " cannot be read and could not be moved aside: " + std::strerror(err));
      }
    }
  } else {
    // A missing file, or a path that runs through something other than a directory, means there is
    // nothing stored yet: the store starts empty, and nothing is created until the first change.
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT) ||
                   g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOTDIR);
    std::string message = error->message;
    g_error_free(error);
    if (!missing) throw Exception("The preferences could not be read: " + message);
  }
  co_return std::shared_ptr<PreferenceStore>(new PreferenceStore(state));
}

// Hands out one store for the process. Calls that arrive during loading wait for the same load; a
// load that ended in an error is started again.
Future<PreferenceStore*> PreferenceStore::getInstance() {
  static std::shared_ptr<PreferenceStore> instance;
  static Future<PreferenceStore*> loading;
  if (instance) co_return instance.get();
  if (!loading.valid() || loading.hasError()) {
    // The directory is a parameter and not a capture because parameters live in the coroutine
    // frame, while the lambda object is gone at the end of this statement.
    loading = [](std::string directory) -> Future<PreferenceStore*> {
      try {
        instance = co_await open(directory);
      } catch (const Exception& e) {
        g_warning("%s The preferences are kept in memory only.", e.what());
        auto state = std::make_shared<State>();
        state->directory = directory;
        state->path = directory + "/" + kFileName;
        state->memoryOnly = true;
        // Must be set together with memoryOnly, because pumpWrites dereferences it for its
        // message.
        state->unsaved = "the settings file could not be read";
        instance = std::shared_ptr<PreferenceStore>(new PreferenceStore(state));
      }
      co_return instance.get();
    }(std::string(g_get_user_data_dir()) + "/" + kDirectoryName);
  }
  Future<PreferenceStore*> current = loading;
  co_return co_await current;
}

// A key stored with another type reads as absent, just like a missing one.
std::optional<bool> PreferenceStore::getBool(const std::string& key) const {
  auto it = state_->values.find(key);
  if (it == state_->values.end()) return std::nullopt;
  if (auto* v = std::get_if<bool>(&it->second)) return *v;
  return std::nullopt;
}

std::optional<std::int64_t> PreferenceStore::getInt(const std::string& key) const {
  auto it = state_->values.find(key);
  if (it == state_->values.end()) return std::nullopt;
  if (auto* v = std::get_if<std::int64_t>(&it->second)) return *v;
  return std::nullopt;
}

std::optional<double> PreferenceStore::getDouble(const std::string& key) const {
  auto it = state_->values.find(key);
  if (it == state_->values.end()) return std::nullopt;
  if (auto* v = std::get_if<double>(&it->second)) return *v;
  // A file holding 3 instead of 3.0 decodes as an integer, so integers are accepted here; getInt
  // does not accept a double in return. Beyond 2^53 the conversion may round.
  if (auto* v = std::get_if<std::int64_t>(&it->second)) return static_cast<double>(*v);
  return std::nullopt;
}

std::optional<std::string> PreferenceStore::getString(const std::string& key) const {
  auto it = state_->values.find(key);
  if (it == state_->values.end()) return std::nullopt;
  if (auto* v = std::get_if<std::string>(&it->second)) return *v;
  return std::nullopt;
}

bool PreferenceStore::containsKey(const std::string& key) const { return state_->values.count(key) > 0; }

std::vector<std::string> PreferenceStore::getKeys() const {
  std::vector<std::string> keys;
  keys.reserve(state_->values.size());
  for (const auto& entry : state_->values) keys.push_back(entry.first);
  return keys;
}

Future<void> PreferenceStore::setBool(std::string key, bool value) { return write(std::move(key), Value(value)); }
Future<void> PreferenceStore::setInt(std::string key, std::int64_t value) {
  return write(std::move(key), Value(value));
}
Future<void> PreferenceStore::setDouble(std::string key, double value) {
  // JSON has no spelling for these; storing one would make the whole file unreadable.
  if (!std::isfinite(value)) {
    // Refused before write is called, so the previous value stays in place.
    return Future<void>::failed(std::invalid_argument("A preference cannot hold a value that is not finite."));
  }
  return write(std::move(key), Value(value));
}
Future<void> PreferenceStore::setString(std::string key, std::string value) {
  return write(std::move(key), Value(std::move(value)));
}
Future<void> PreferenceStore::remove(std::string key) { return write(std::move(key), std::nullopt); }

// An empty value removes the key. Removing a key that is not there still counts as a change and
// leads to a write.
Future<void> PreferenceStore::write(std::string key, std::optional<Value> value) {
  if (value) {
    state_->values[key] = std::move(*value);
  } else {
    state_->values.erase(key);
  }
  ++state_->generation;
  Completer<void> done;
  state_->waiters.emplace_back(state_->generation, done);
  if (!state_->writing) {
    // Set before the pump starts, so changes made until it ends only join the waiters instead of
    // starting a second writer.
    state_->writing = true;
    pumpWrites(state_).ignore();
  }
  return done.future();
}

Future<void> PreferenceStore::flush() {
  // Otherwise a pump is already running, since write starts one whenever a change finds none, and
  // joining the waiters is enough.
  if (state_->persisted >= state_->generation) return Future<void>::value();
  Completer<void> done;
  state_->waiters.emplace_back(state_->generation, done);
  return done.future();
}

// A save that failed before this call, or a memory-only store, is reported right away. Once a
// cause has been reported, a handler set later is not told again.
void PreferenceStore::keepGoingWhenUnsaved(std::function<void(const std::string& cause)> onUnsaved) {
  state_->onUnsaved = std::move(onUnsaved);
  reportUnsaved(*state_);
}

// Holds the first cause, and a later successful save does not clear it.
const std::optional<std::string>& PreferenceStore::unsavedReason() const { return state_->unsaved; }

const std::string& PreferenceStore::filePath() const { return state_->path; }
const std::optional<std::string>& PreferenceStore::movedAsidePath() const { return state_->movedAside; }

}  // namespace tessaron

/*
 * Tests the preference store against real files in scratch directories, usually by writing,
 * waiting for the returned futures and then reading the file or opening a second store on the same
 * directory. Values change in memory at once and reach the disk later, so the tests tell apart
 * what a getter sees and what the file holds. Other cases cover paths that cannot be written,
 * files that cannot be parsed, and a separate writer process that is killed again and again while
 * its file is checked after each kill.
 */
#include "tessaron/platform/preference_store.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/scratch_directory.h"

// Passed to posix_spawn in the kill test so that the writer inherits this process's environment.
extern char** environ;

namespace {

using tessaron::PreferenceStore;
using tessaron::testing::await;

// A missing file and an empty one both give an empty string. The kill test relies on this for
// rounds in which nothing has been written yet.
std::string readFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
  std::string text(contents, length);
  g_free(contents);
  return text;
}

void writeFile(const std::string& path, const std::string& text) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr));
}

// Declared ahead of the local stores in each test, so it is destroyed after them.
class TempDir {
 public:
  const std::string& path() const { return scratch_.path(); }

 private:
  tessaron::testing::ScratchDirectory scratch_{"prefs"};
};

TEST(PreferenceStore, KeepsTypedValuesAcrossReopening) {
  TempDir home;
  // Neither level of this path exists yet: opening must cope with that, and saving must create
  // both.
  std::string dir = home.path() + "/nested/com.vantrelo.tessaron";
  {
    auto store = await(PreferenceStore::open(dir));
    EXPECT_TRUE(store->getKeys().empty());
    store->setBool("flag", true).ignore();
    store->setInt("count", -42).ignore();
    // This is 2^53 + 1, which a double cannot hold; a number parsed through a double would come
    // back as 9007199254740992.
    store->setInt("big", 9007199254740993LL).ignore();
    store->setDouble("ratio", 1.0).ignore();
    store->setDouble("fraction", 0.1).ignore();
    // Covers a two-byte UTF-8 character and quotes, which JSON has to escape.
    store->setString("name", "Tessaron \xC3\x97 \"quoted\"").ignore();
    // Spaces, dots, brackets and the equals sign must stay part of one flat key.
    store->setString("device.A B=[c].cropMode", "fill").ignore();
    // The futures above were ignored, so this one wait has to cover all seven writes before the
    // file is opened again.
    await(store->flush());
  }
  auto store = await(PreferenceStore::open(dir));
  EXPECT_EQ(store->getBool("flag"), true);
  EXPECT_EQ(store->getInt("count"), -42);
  EXPECT_EQ(store->getInt("big"), 9007199254740993LL);
  EXPECT_EQ(store->getDouble("ratio"), 1.0);
  EXPECT_EQ(store->getInt("ratio"), std::nullopt);  // a double stays a double
  EXPECT_EQ(store->getDouble("fraction"), 0.1);
  EXPECT_EQ(store->getString("name"), "Tessaron \xC3\x97 \"quoted\"");
  EXPECT_EQ(store->getString("device.A B=[c].cropMode"), "fill");
  EXPECT_EQ(store->getString("flag"), std::nullopt);
  EXPECT_EQ(store->getBool("missing"), std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(store->filePath().c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(PreferenceStore, ReadsSeeWritesBeforeTheyReachTheDisk) {
  TempDir home;
  auto store = await(PreferenceStore::open(home.path()));
  auto write = store->setString("quality", "720p30");
  EXPECT_EQ(store->getString("quality"), "720p30");
  // The write is still pending, which proves that the value read just above came from memory.
  EXPECT_FALSE(write.isDone());
  await(write);
  auto removal = store->remove("quality");
  EXPECT_FALSE(store->containsKey("quality"));
  await(removal);
  // Removing a key that does not exist completes normally.
  await(store->remove("never-there"));
  auto reopened = await(PreferenceStore::open(home.path()));
  EXPECT_FALSE(reopened->containsKey("quality"));
  EXPECT_TRUE(reopened->getKeys().empty());
}

TEST(PreferenceStore, LaterWritesAreNeverOvertakenByEarlierOnes) {
  TempDir home;
  auto store = await(PreferenceStore::open(home.path()));
  std::vector<tessaron::Future<void>> writes;
  // All 200 writes are started before the first wait, so they overlap. Only the last value, 199,
  // may be left in the file, however the writes were grouped.
  for (int i = 0; i < 200; ++i) writes.push_back(store->setInt("n", i));
  for (auto& w : writes) await(w);
  EXPECT_EQ(PreferenceStore::decode(readFile(store->filePath())).at("n"), PreferenceStore::Value(std::int64_t{199}));
}

TEST(PreferenceStore, AFailingWriteReachesTheCallerAndMemoryKeepsTheValue) {
  TempDir home;
  // A directory cannot exist below a regular file, so saving fails even for root, whom permission
  // bits would not stop. Opening still succeeds, with an empty store.
  std::string blocker = home.path() + "/file";
  writeFile(blocker, "not a directory");
  auto store = await(PreferenceStore::open(blocker + "/prefs"));
  EXPECT_THROW(await(store->setBool("keepScreenOn", false)), tessaron::Exception);
  EXPECT_EQ(store->getBool("keepScreenOn"), false);
  // JSON has no form for NaN. The value is refused before it reaches memory, unlike the one above,
  // which stays readable although its write failed.
  EXPECT_THROW(await(store->setDouble("x", std::nan(""))), std::invalid_argument);
  EXPECT_FALSE(store->containsKey("x"));
}

TEST(PreferenceStore, KeepingGoingCompletesFailingWritesAndReportsTheCauseOnce) {
  TempDir home;
  std::string blocker = home.path() + "/file";
  writeFile(blocker, "not a directory");
  auto store = await(PreferenceStore::open(blocker + "/prefs"));
  std::vector<std::string> causes;
  store->keepGoingWhenUnsaved([&](const std::string& cause) { causes.push_back(cause); });
  EXPECT_TRUE(causes.empty());  // nothing failed yet
  // With the handler set, the same failure no longer throws: both waits complete, and two failed
  // writes report one cause.
  await(store->setBool("keepScreenOn", false));
  await(store->setString("quality", "720p30"));
  EXPECT_EQ(causes, std::vector<std::string>{"Not a directory"});
  EXPECT_EQ(store->unsavedReason(), "Not a directory");
  EXPECT_EQ(store->getString("quality"), "720p30");
}

struct CorruptCase {
  std::string name;
  std::string content;
};

class CorruptFileTest : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptFileTest, IsMovedAsideAndTheStoreStartsEmpty) {
  TempDir home;
  std::string path = home.path() + "/preferences.json";
  writeFile(path, GetParam().content);
  auto store = await(PreferenceStore::open(home.path()));
  EXPECT_TRUE(store->getKeys().empty());
  ASSERT_TRUE(store->movedAsidePath().has_value());
  EXPECT_EQ(readFile(*store->movedAsidePath()), GetParam().content);
  // The bad file was renamed, not copied, so the next write starts a new file at the usual path.
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
  await(store->setBool("launchDirectly", true));
  auto reopened = await(PreferenceStore::open(home.path()));
  EXPECT_EQ(reopened->getBool("launchDirectly"), true);
  EXPECT_FALSE(reopened->movedAsidePath().has_value());
  EXPECT_EQ(readFile(*store->movedAsidePath()), GetParam().content);  // still kept for the user
}

// The last three are valid JSON but hold values the store does not accept: null, a nested object,
// and 2^64 - 1, which is beyond a signed 64-bit integer. A file of zero length also counts as
// corrupt. The names are purely alphanumeric because GoogleTest puts them into test names.
INSTANTIATE_TEST_SUITE_P(Cases, CorruptFileTest,
                         ::testing::Values(CorruptCase{"Garbage", "\x01\x02 garbage {"},
                                           CorruptCase{"Truncated", "{\"a\": true, \"b\": "},
                                           CorruptCase{"Array", "[1, 2, 3]"}, CorruptCase{"Empty", ""},
                                           CorruptCase{"NullValue", "{\"a\": null}"},
                                           CorruptCase{"NestedValue", "{\"a\": {\"b\": 1}}"},
                                           CorruptCase{"HugeInteger", "{\"a\": 18446744073709551615}"}),
                         [](const auto& info) { return info.param.name; });

TEST(PreferenceStore, SharedInstanceLivesInTheUserDataDirectory) {
  TempDir home;
  g_setenv("XDG_DATA_HOME", home.path().c_str(), TRUE);
  // GLib works out this directory once per process and keeps it, so the variable above has no
  // effect if anything asked earlier.
  if (std::string(g_get_user_data_dir()) != home.path()) GTEST_SKIP() << "user data directory was read earlier";
  PreferenceStore* first = await(PreferenceStore::getInstance());
  PreferenceStore* second = await(PreferenceStore::getInstance());
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->filePath(), home.path() + "/com.vantrelo.tessaron/preferences.json");
  await(first->setString("preferredRole", "receiver"));
  EXPECT_TRUE(g_file_test(first->filePath().c_str(), G_FILE_TEST_EXISTS));
}

// A writer killed at any moment leaves a file that parses and holds every write it reported done.
TEST(PreferenceStore, SurvivesAWriterKilledAtRandomMoments) {
  TempDir home;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(1, 60);
  std::int64_t lastReported = 0;
  int killedWhileWriting = 0;
  // Each round uses the same directory, so a new writer resumes from the counter the killed one
  // left on disk.
  for (int round = 0; round < 30; ++round) {
    int out[2];
    // Close-on-exec keeps the writer from holding extra pipe ends; only its standard output,
    // duplicated without that flag, stays open. Once it is dead and this process has closed its
    // own write end, reading reaches the end of the pipe instead of blocking.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* argv[] = {TESSARON_PREFERENCE_WRITER, home.path().c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Start the clock once the writer is writing, so a slow start-up under load is not the moment killed.
    std::string printed;
    char c = 0;
    while (::read(out[0], &c, 1) == 1) {
      printed.push_back(c);
      if (c == '\n') break;
    }
    g_usleep(static_cast<gulong>(pause(random)) * 1000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) printed.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    // Takes the last complete line and ignores a number cut off by the kill. For "12\n13\n1" the
    // last newline is at 5 and the one before it at 2, so start is 3 and the result is 13.
    auto lastNewline = printed.rfind('\n');
    if (lastNewline != std::string::npos) {
      auto start = printed.rfind('\n', lastNewline - 1);
      start = start == std::string::npos ? 0 : start + 1;
      lastReported = std::stoll(printed.substr(start, lastNewline - start));
    }

    std::string text = readFile(home.path() + "/preferences.json");
    // Until a write has been reported, a missing file is a valid outcome.
    if (lastReported == 0 && text.empty()) continue;
    std::map<std::string, PreferenceStore::Value> values;
    ASSERT_NO_THROW(values = PreferenceStore::decode(text)) << "round " << round << ": " << text.substr(0, 200);
    auto counter = std::get<std::int64_t>(values.at("counter"));
    EXPECT_GE(counter, lastReported) << "a write reported as done was lost";
    // The counter may be ahead of the report when the kill fell between saving and printing. How
    // often that happens depends on timing, so it is recorded and not asserted.
    if (counter > lastReported) ++killedWhileWriting;
    // Values written in the same turn reach the disk together.
    EXPECT_EQ(std::get<double>(values.at("ratio")), static_cast<double>(counter) / 3.0);
    EXPECT_EQ(std::get<bool>(values.at("odd")), counter % 2 == 1);
    // The writer reuses 64 text keys. At counter 130 the key is "text.2", and its text must end in
    // 130, not in the 66 of the previous pass.
    EXPECT_EQ(std::get<std::string>(values.at("text." + std::to_string(counter % 64))),
              std::string(2048, 'x') + std::to_string(counter));
  }
  // Guards against a run in which no writer ever reported a write, which would leave the checks
  // above with little to prove.
  EXPECT_GT(lastReported, 0);
  RecordProperty("killedWhileWriting", killedWhileWriting);
}

}  // namespace

/*
 * Tests the application's half of the virtual camera service: calls over the method channel, the
 * search for the setup helper, and the privileged set-up through pkexec. The channel tests join
 * the service to a scripted native side on a private registry: a test installs the answer, calls
 * the service and reads the recorded calls. The other tests build small directory trees, because
 * the helper is found relative to the executable's path. For the set-up a shell script takes the
 * place of pkexec, and its exit code and output decide the sentence that comes back.
 */
#include "data/services/virtual_camera_service.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/testing/test_paths.h"

namespace {

using tessaron::Future;
using tessaron::MissingPluginException;
using tessaron::PlatformException;
using tessaron::VirtualCameraService;
using tessaron::VirtualCameraStatus;
using tessaron::engine::ChannelRegistry;
using tessaron::engine::ChannelSide;
using tessaron::engine::MethodCall;
using tessaron::engine::Value;
using tessaron::engine::ValueMap;
using tessaron::testing::await;

class ScratchDir {
 public:
  const std::string& path() const { return scratch_.path(); }

  std::string write(const std::string& relative, const std::string& content, mode_t mode = 0644) const {
    std::string full = scratch_.file(relative);
    gchar* dir = g_path_get_dirname(full.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    // The unnamed stream is destroyed at the end of the statement, which closes the file. A script
    // must be closed before it is run, as Linux refuses to execute a file that is open for
    // writing.
    std::ofstream(full) << content;
    // A stream creates files without an execute bit, so scripts need this to be runnable; chmod
    // also ignores the umask.
    chmod(full.c_str(), mode);
    return full;
  }

 private:
  tessaron::testing::ScratchDirectory scratch_{"tessaron-vcam"};
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fake native side on a private registry that records every call and answers as told.
class VirtualCameraChannelTest : public ::testing::Test {
 protected:
  VirtualCameraChannelTest()
      : service_([] { return std::string("/opt/tessaron/tessaron-desktop"); }, "pkexec", registry_) {}

  // Installs the handler of the native side; a second call replaces the reply but keeps the calls
  // recorded so far.
  void answer(std::function<Future<Value>(const MethodCall&)> reply) {
    registry_.setHandler(ChannelSide::native, VirtualCameraService::kChannelName,
                         [this, reply](const MethodCall& call) {
                           // Recording comes before replying, so calls answered with an error are
                           // counted too.
                           calls_.push_back(call);
                           return reply(call);
                         });
  }
  void answerWith(Value value) {
    answer([value](const MethodCall&) { return Future<Value>::value(value); });
  }
  void answerWithError() {
    answer([](const MethodCall&) { return Future<Value>::failed(PlatformException("unavailable", "No device.")); });
  }

  // Declared before service_, which is constructed from it: members are initialised in the order
  // of declaration.
  ChannelRegistry registry_;
  VirtualCameraService service_;
  std::vector<MethodCall> calls_;
};

TEST_F(VirtualCameraChannelTest, IsAlwaysSupportedOnTheComputer) { EXPECT_TRUE(await(service_.isSupported())); }

TEST_F(VirtualCameraChannelTest, StatusReplyOfNoneMeansAvailableButOff) {
  answerWith(Value());
  EXPECT_EQ(await(service_.getStatus()), (VirtualCameraStatus{.available = true, .enabled = false}));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].method, "getStatus");
  EXPECT_TRUE(calls_[0].arguments.isNull());
}

// The name becomes part of the test's name, so it must be unique. Fields not named in expected
// keep their defaults.
struct StatusReplyCase {
  const char* name;
  Value reply;
  VirtualCameraStatus expected;
};

class VirtualCameraStatusReplyTest : public VirtualCameraChannelTest,
                                     public ::testing::WithParamInterface<StatusReplyCase> {};

TEST_P(VirtualCameraStatusReplyTest, StatusMapIsReadEntryByEntry) {
  answerWith(GetParam().reply);
  EXPECT_EQ(await(service_.getStatus()), GetParam().expected);
}

// A map and a non-map differ in what a missing available means: {enabled: false} leaves it unset,
// while the bare value true is no map and gives available = true, enabled = false, just as a null
// reply does. In WrongKinds the text "true", the 1 and the 3 are dropped and enabled alone
// survives.
INSTANTIATE_TEST_SUITE_P(
    Replies, VirtualCameraStatusReplyTest,
    ::testing::Values(
        StatusReplyCase{
            "Everything",
            ValueMap{{"available", true}, {"installed", true}, {"enabled", true}, {"message", "Feeding /dev/video7."}},
            {.available = true, .installed = true, .enabled = true, .message = "Feeding /dev/video7."}},
        StatusReplyCase{"OnlyEnabled", ValueMap{{"enabled", false}}, {.enabled = false}},
        // Only booleans count as flags and only texts as the message; other kinds are absent.
        StatusReplyCase{"WrongKinds",
                        ValueMap{{"available", "true"}, {"installed", 1}, {"enabled", true}, {"message", 3}},
                        {.enabled = true}},
        StatusReplyCase{"UnknownKeysIgnored", ValueMap{{"available", true}, {"colour", "red"}}, {.available = true}},
        // Not a map: read as no reply.
        StatusReplyCase{"NotAMap", Value(true), {.available = true, .enabled = false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualCameraChannelTest, StatusErrorReplyMeansUnavailable) {
  answerWithError();
  // The error is turned into a status and not thrown. available is false here, where a null reply
  // makes it true.
  EXPECT_EQ(await(service_.getStatus()), (VirtualCameraStatus{.available = false, .enabled = false}));
}

struct EnableCase {
  bool enabled;
  Value reply;
  bool error;
  bool expected;
};

class VirtualCameraEnableTest : public VirtualCameraChannelTest, public ::testing::WithParamInterface<EnableCase> {};

// The result is the camera's state and not the success of the request: a disable answered with
// enabled = true returns true. An error, a null, a bare true or an enabled of 1 returns false.
TEST_P(VirtualCameraEnableTest, ResultSaysWhetherTheCameraIsOnAfterTheCall) {
  const auto& c = GetParam();
  if (c.error) {
    answerWithError();
  } else {
    answerWith(c.reply);
  }
  EXPECT_EQ(await(service_.setEnabled(c.enabled)), c.expected);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].method, c.enabled ? "enable" : "disable");
  EXPECT_TRUE(calls_[0].arguments.isNull());
}

INSTANTIATE_TEST_SUITE_P(Replies, VirtualCameraEnableTest,
                         ::testing::Values(EnableCase{true, ValueMap{{"enabled", true}}, false, true},
                                           EnableCase{true, ValueMap{{"enabled", false}}, false, false},
                                           EnableCase{true, Value(), false, false},
                                           // Only the boolean true counts.
                                           EnableCase{true, ValueMap{{"enabled", 1}}, false, false},
                                           EnableCase{true, Value(true), false, false},
                                           EnableCase{true, Value(), true, false},
                                           // A successful disable reports the camera off.
                                           EnableCase{false, ValueMap{{"enabled", false}}, false, false},
                                           EnableCase{false, ValueMap{{"enabled", true}}, false, true},
                                           EnableCase{false, Value(), true, false}));

TEST_F(VirtualCameraChannelTest, RotationAndMirrorSendOneEntryMaps) {
  answerWith(Value());
  await(service_.setRotation(270));
  await(service_.setMirror(true));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].method, "setRotation");
  EXPECT_EQ(calls_[0].arguments, Value(ValueMap{{"rotation", 270}}));
  EXPECT_EQ(calls_[1].method, "setMirror");
  EXPECT_EQ(calls_[1].arguments, Value(ValueMap{{"mirror", true}}));
}

TEST_F(VirtualCameraChannelTest, RotationAndMirrorIgnoreErrorReplies) {
  answerWithError();
  EXPECT_NO_THROW(await(service_.setRotation(90)));
  EXPECT_NO_THROW(await(service_.setMirror(false)));
  // Both calls must still have reached the native side; otherwise a service that sends nothing
  // would pass as well.
  EXPECT_EQ(calls_.size(), 2u);
}

// answer() is not called, so the registry has no handler for the channel. This failure is passed
// on, while an error reply from a handler that exists is absorbed.
TEST_F(VirtualCameraChannelTest, MissingNativeSideReachesTheCallerOfEveryChannelOperation) {
  EXPECT_THROW(await(service_.getStatus()), MissingPluginException);
  EXPECT_THROW(await(service_.setEnabled(true)), MissingPluginException);
  EXPECT_THROW(await(service_.setEnabled(false)), MissingPluginException);
  EXPECT_THROW(await(service_.setRotation(0)), MissingPluginException);
  EXPECT_THROW(await(service_.setMirror(true)), MissingPluginException);
}

TEST_F(VirtualCameraChannelTest, OtherFailuresOfTheNativeSideAreNotAbsorbed) {
  answer([](const MethodCall&) { return Future<Value>::failed(tessaron::Exception("The channel broke.")); });
  EXPECT_THROW(await(service_.getStatus()), tessaron::Exception);
  EXPECT_THROW(await(service_.setEnabled(true)), tessaron::Exception);
  EXPECT_THROW(await(service_.setMirror(true)), tessaron::Exception);
}

TEST_F(VirtualCameraChannelTest, CheckOfVideoAppsGivesTheNativeSidesSentencesAndAnErrorAsOneSentence) {
  answerWith(Value(tessaron::engine::ValueList{Value("Tessaron Camera is in PipeWire."), Value(3),
                                               Value("The camera portal is missing.")}));
  EXPECT_EQ(await(service_.checkVideoApps()),
            (std::vector<std::string>{"Tessaron Camera is in PipeWire.", "The camera portal is missing."}));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].method, "checkVideoApps");
  // No helper beside /opt/tessaron/tessaron-desktop: the native side is told none.
  EXPECT_EQ(calls_[0].arguments, Value(ValueMap{{"setupHelper", ""}}));

  // The new handler takes over for the second check. Its error becomes a list of one sentence: a
  // fixed opening and the error's message, without the code "busy".
  answer([](const MethodCall&) { return Future<Value>::failed(PlatformException("busy", "The check is running.")); });
  EXPECT_EQ(await(service_.checkVideoApps()),
            (std::vector<std::string>{"Tessaron could not check the video apps: The check is running."}));
}

TEST_F(VirtualCameraChannelTest, AnswersThatArriveLaterAreAwaited) {
  // Copies of a Completer share one state: the handler holds a copy, and completing the test's own
  // finishes the future that the service waits for.
  tessaron::Completer<Value> later;
  answer([later](const MethodCall&) { return later.future(); });
  auto result = service_.setEnabled(true);
  // Gives the service 20 ms to finish too early; a setEnabled that did not wait for the reply
  // would be done by then.
  tessaron::testing::runFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(result.isDone());
  later.complete(ValueMap{{"enabled", true}});
  EXPECT_TRUE(await(result));
}

// --- the helper's place -----------------------------------------------------------------------

TEST(VirtualCameraHelperLookupTest, HelperBesideTheExecutableIsFound) {
  ScratchDir root;
  auto helper = root.write("bundle/libexec/tessaron/setup-virtual-camera", "#!/bin/sh\n", 0755);
  EXPECT_EQ(VirtualCameraService::findHelper(root.path() + "/bundle/tessaron-desktop"), helper);
}

TEST(VirtualCameraHelperLookupTest, InstallationWithBinAndLibexecFindsTheHelperInTheParent) {
  ScratchDir root;
  // The program's directory is usr/bin, which has no libexec, so the search goes one level up and
  // finds usr/libexec.
  auto helper = root.write("usr/libexec/tessaron/setup-virtual-camera", "#!/bin/sh\n", 0755);
  EXPECT_EQ(VirtualCameraService::findHelper(root.path() + "/usr/bin/tessaron-desktop"), helper);
}

TEST(VirtualCameraHelperLookupTest, TheExecutablesOwnDirectoryWinsOverItsParent) {
  ScratchDir root;
  // Both places hold a helper, so the result depends on the order of the search: usr/bin/libexec
  // comes before usr/libexec.
  root.write("usr/libexec/tessaron/setup-virtual-camera", "#!/bin/sh\n", 0755);
  auto own = root.write("usr/bin/libexec/tessaron/setup-virtual-camera", "#!/bin/sh\n", 0755);
  EXPECT_EQ(VirtualCameraService::findHelper(root.path() + "/usr/bin/tessaron-desktop"), own);
}

TEST(VirtualCameraHelperLookupTest, NoHelperAnywhereGivesNothing) {
  ScratchDir root;
  // A directory stands where the helper would be. A test for mere existence would accept it, but
  // the helper has to be a file.
  g_mkdir_with_parents((root.path() + "/usr/bin/libexec/tessaron/setup-virtual-camera").c_str(), 0755);
  EXPECT_EQ(VirtualCameraService::findHelper(root.path() + "/usr/bin/tessaron-desktop"), "");
}

TEST(VirtualCameraHelperLookupTest, BuildBundleCarriesTheHelperWhereTheProgramLooks) {
  const std::string bundle = tessaron::testing::bundleDirectory();
  const std::string helper = VirtualCameraService::findHelper(bundle + "/tessaron-desktop");
  EXPECT_EQ(helper, bundle + "/libexec/tessaron/setup-virtual-camera");
  EXPECT_TRUE(g_file_test(helper.c_str(), G_FILE_TEST_IS_EXECUTABLE));
}

// --- the set-up through a fake pkexec --------------------------------------------------------

class VirtualCameraSetupTest : public ::testing::Test {
 protected:
  // The tree has the bin and libexec layout. The helper exits with 99, which matches no expected
  // sentence, so running it directly would be noticed.
  VirtualCameraSetupTest() {
    helper_ = root_.write("usr/libexec/tessaron/setup-virtual-camera", "#!/bin/sh\nexit 99\n", 0755);
    executable_ = root_.path() + "/usr/bin/tessaron-desktop";
  }

  // The fake records its arguments beside itself, then runs body.
  std::string fakePkexec(const std::string& body) {
    // $0 is the script's own path, so the record is fake/pkexec.args; printf repeats its format
    // and puts each argument on a line of its own. The record comes before body, since body may
    // exit.
    return root_.write("fake/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" + body + "\n", 0755);
  }

  std::string runSetup(const std::string& pkexec) {
    VirtualCameraService service([this] { return executable_; }, pkexec, registry_);
    return await(service.setupLinuxHost());
  }

  ScratchDir root_;
  ChannelRegistry registry_;
  std::string helper_;
  std::string executable_;
};

struct SetupCase {
  const char* name;
  std::string body;
  std::string sentence;
};

class VirtualCameraSetupOutcomeTest : public VirtualCameraSetupTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(VirtualCameraSetupOutcomeTest, EveryOutcomeBecomesASentence) {
  auto pkexec = fakePkexec(GetParam().body);
  EXPECT_EQ(runSetup(pkexec), GetParam().sentence);
  // pkexec got the helper's path as its only argument.
  EXPECT_EQ(readFile(pkexec + ".args"), helper_ + "\n");
}

// Exit code 0 gives the trimmed stdout, or a standard sentence when it holds nothing but white
// space. pkexec itself uses 126 for a dismissed prompt and 127 for a refused authorisation, so
// these two have fixed sentences and their stderr is not shown. The code 3 is a failure of the
// helper: it gives the trimmed stderr, or the number itself when stderr is empty.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, VirtualCameraSetupOutcomeTest,
    ::testing::Values(SetupCase{"SuccessWithOutput",
                                "printf '\\n  Tessaron Camera is ready on /dev/video9.  \\n'; exit 0",
                                "Tessaron Camera is ready on /dev/video9."},
                      SetupCase{"SuccessWithoutOutput", "echo ignored >&2; exit 0", "Tessaron Camera is ready."},
                      SetupCase{"SuccessWithBlankOutput", "printf ' \\n\\t'; exit 0", "Tessaron Camera is ready."},
                      SetupCase{"PromptClosed", "echo 'Error executing command as another user' >&2; exit 126",
                                "Setup was cancelled. No changes were made."},
                      SetupCase{"NotAuthorized",
                                "echo 'Error executing command as another user: Not authorized' >&2; exit 127",
                                "Tessaron Camera was not set up: this account is not allowed to install it, or no "
                                "password prompt is available."},
                      SetupCase{"FailureWithError",
                                "echo 'stdout is not used'; printf 'Secure Boot refused the module.\\n' >&2; exit 3",
                                "Secure Boot refused the module."},
                      SetupCase{"FailureWithoutError", "exit 3", "Tessaron Camera setup failed. Error code: 3."}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

TEST_F(VirtualCameraSetupTest, MissingHelperIsReportedWithoutRunningPkexec) {
  // Removed after the constructor has written it. The fake leaves its record before anything else,
  // so the absent .args file shows that it was not started.
  g_unlink(helper_.c_str());
  auto pkexec = fakePkexec("exit 0");
  EXPECT_EQ(runSetup(pkexec), "The privileged Linux setup helper is missing from this build.");
  EXPECT_FALSE(g_file_test((pkexec + ".args").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(VirtualCameraSetupTest, UnknownExecutablePathMeansNoHelper) {
  // An empty path gives the search no directory to start from, so the set-up stops although the
  // fake pkexec would succeed.
  VirtualCameraService service([] { return std::string(); }, fakePkexec("exit 0"), registry_);
  EXPECT_EQ(await(service.setupLinuxHost()), "The privileged Linux setup helper is missing from this build.");
}

TEST_F(VirtualCameraSetupTest, SystemWithoutPkexecAsksForPolicyKit) {
  EXPECT_EQ(runSetup(root_.path() + "/nowhere/pkexec"),
            "Your system cannot show the password prompt. Install PolicyKit support, then try again.");
}

TEST_F(VirtualCameraSetupTest, PkexecLookedUpOnThePathWhenNotFoundThereToo) {
  // PATH belongs to the whole process. Its value is copied, since the pointer from g_getenv may
  // become invalid once the variable is set.
  const char* savedPath = g_getenv("PATH");
  std::string saved = savedPath ? savedPath : "";
  g_setenv("PATH", (root_.path() + "/empty-bin").c_str(), TRUE);
  auto sentence = runSetup("pkexec");
  // Put back before the comparison, so that later tests start with the usual PATH whatever the
  // result.
  g_setenv("PATH", saved.c_str(), TRUE);
  EXPECT_EQ(sentence, "Your system cannot show the password prompt. Install PolicyKit support, then try again.");
}

TEST_F(VirtualCameraSetupTest, OtherStartFailuresNameTheError) {
  // Mode 0644 makes a file that exists but cannot be executed, so the start fails for another
  // reason than a missing program.
  auto pkexec = root_.write("fake/pkexec", "#!/bin/sh\nexit 0\n", 0644);
  auto sentence = runSetup(pkexec);
  const std::string prefix = "Tessaron could not start camera setup: ";
  // rfind from position 0 is a test for the beginning of the text. The rest is the error's own
  // wording, so it just has to be there.
  ASSERT_EQ(sentence.rfind(prefix, 0), 0u) << sentence;
  EXPECT_GT(sentence.size(), prefix.size());
}

}  // namespace

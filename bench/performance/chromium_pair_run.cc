/*
 * Runs a whole call between two headless Chromiums and turns what the receiving page showed into
 * figures. The pages are opened and their clocks tied to this process first, then the phone's
 * camera is started, and only then are offer, answer and candidates carried across, each awaited
 * before the next step. After that the receiving page is polled for its pictures, first until one
 * appears, then through the measured span. An exception at any step ends up as the note of the
 * reported figures.
 */
#include "chromium_pair_run.h"

#include <memory>

#include "chromium.h"
#include "interop_support.h"
#include "page_clock.h"
#include "run_figures.h"
#include "shown_pictures.h"
#include "stamped_browser_camera.h"
#include "tessaron/bench/figures.h"
#include "tessaron/bench/process_usage.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"

namespace tessaron::bench {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Each page's local candidates to the other page, held there until it has the remote description.
void passCandidates(testing::Chromium& from, testing::PageCandidates& to, testing::HandlerErrors& errors) {
  // The handler keeps references to both arguments, so they have to outlive it or the handler has
  // to be cleared first.
  from.onPageEvent = [&to, &errors](const json& event) {
    if (event.value("type", "") == "candidate") errors.watch(to.add(event));
  };
}

}  // namespace

int runChromiumPair(const CameraQualityProfile& quality, double measured, const std::string& cameraNamespace) {
  RunFigures figures;
  try {
    testing::Chromium receiver;
    // A pointer, so that the browser can be constructed within the namespace scope below and still
    // live on after it. Its processes inherit the network namespace they are started in.
    std::unique_ptr<testing::Chromium> phone;
    {
      const testing::ScopedNetworkNamespace inside(cameraNamespace);
      phone = std::make_unique<testing::Chromium>();
    }
    testing::await(receiver.openPage(testing::interopPageUrl()), seconds(60));
    testing::await(phone->openPage(testing::interopPageUrl(), nullptr, stampedCameraScript()), seconds(60));
    testing::await(receiver.call("watchPictures"), seconds(10));
    // Puts the times the receiving page reports on the clock that joinedUs is read from, so that
    // the two can be subtracted.
    const double receiverOffsetUs = pageClockOffsetUs(receiver, "pageNow");
    stampOnThisClock(*phone);
    // The phone has its camera open before it joins, as ours has.
    testing::await(
        phone->call("startPhone", json::array({"video/H264", false, quality.width, quality.height, quality.fps})),
        seconds(30));

    testing::HandlerErrors errors;
    testing::PageCandidates toReceiver(receiver);
    testing::PageCandidates toPhone(*phone);
    // Both directions are connected before the offer is made, since a page may report candidates
    // as soon as it has a local description.
    passCandidates(receiver, toPhone, errors);
    passCandidates(*phone, toReceiver, errors);
    // Joined: the receiver starts its offer at once, as ours does when the camera arrives. Video
    // only, as in the Chromium column (with sound libwebrtc holds pictures back for lip sync).
    const std::int64_t joinedUs = g_get_monotonic_time();
    const json offer = testing::await(
        receiver.call("startReceiver", json::array({"video/H264", json::array({"video"})})), seconds(30));
    const json answer = testing::await(phone->call("answer", json::array({offer})), seconds(30));
    // Answering needed the offer as the phone's remote description, so the receiver's candidates
    // held back until now can be added. The same holds for the other direction once the receiver
    // has accepted the answer.
    testing::await(toPhone.remoteDescriptionSet(), seconds(30));
    testing::await(receiver.call("acceptAnswer", json::array({answer})), seconds(30));
    testing::await(toReceiver.remoteDescriptionSet(), seconds(30));

    PictureLogs logs;
    const bool showing = testing::runUntil(
        [&] {
          takePictures(receiver, receiverOffsetUs, logs);
          return logs.firstShownUs != 0;
        },
        seconds(40));
    if (!showing) throw std::runtime_error("the receiving Chromium showed no picture within 40 s");
    figures.joinToFirstFrameMs = static_cast<double>(logs.firstShownUs - joinedUs) / 1000.0;
    testing::runFor(seconds(3));
    // Polled while the log is not yet recording, so that pictures from the settling time are not
    // left for the first poll of the measured span.
    takePictures(receiver, receiverOffsetUs, logs);

    const ProcessUsage phoneBefore = processTreeUsage(phone->processId());
    const ProcessUsage receiverBefore = processTreeUsage(receiver.processId());
    const double start = monotonicSeconds();
    logs.drawn.record(true);
    while (monotonicSeconds() < start + measured) {
      // The span ends on a whole poll: 2.5 s asked for gives three polls and a little over 3 s,
      // which is why the CPU shares divide by the elapsed time.
      testing::runFor(seconds(1));
      takePictures(receiver, receiverOffsetUs, logs);
    }
    logs.drawn.record(false);
    const double elapsed = monotonicSeconds() - start;
    const ProcessUsage phoneAfter = processTreeUsage(phone->processId());
    const ProcessUsage receiverAfter = processTreeUsage(receiver.processId());
    figures.drawnMedianMs = logs.drawn.medianMs();
    figures.drawnP95Ms = logs.drawn.p95Ms();
    figures.fps = logs.drawn.fps();
    figures.framesLost = logs.drawn.lost(quality.fps);
    // Percent of one core, summed over the browser's processes: 15 CPU seconds in 10 s are 150.
    figures.senderCpuPercent = 100 * (phoneAfter.cpuSeconds - phoneBefore.cpuSeconds) / elapsed;
    figures.senderRssMiB = phoneAfter.residentMiB;
    figures.receiverCpuPercent = 100 * (receiverAfter.cpuSeconds - receiverBefore.cpuSeconds) / elapsed;
    figures.receiverRssMiB = receiverAfter.residentMiB;
    figures.note =
        "join → first frame runs from the receiving page starting its offer to the first picture it "
        "showed (requestVideoFrameCallback), so it includes the time from decoded to shown; frame rate "
        "and frames lost are of the pictures shown; CPU and memory are each browser's and all its "
        "helpers' (memory as proportional set size)";
    for (const std::string& error : errors.all()) figures.note += "; a candidate was refused: " + error;
    // The candidate queues and the error list are destroyed before the browsers, which were
    // declared earlier, so the handlers referring to them go first.
    receiver.onPageEvent = nullptr;
    phone->onPageEvent = nullptr;
  } catch (const std::exception& e) {
    figures.note = e.what();
  }
  reportFigures(figures);
  return figures.fps > 0 ? 0 : 1;
}

}  // namespace tessaron::bench

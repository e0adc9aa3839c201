// The plug-ins a connection first needs after a join: its secure transport's (SRTP, the ICE
// elements) when the remote description is applied, 12 ms measured, and a receiver's decoders and
// sound output (libavcodec and the rest) on the streaming thread of the first packets, 80–100 ms.
// Loaded ahead on a worker, by building each element once and throwing it away, so that the ones
// made after the join come from code already loaded.
#pragma once

namespace tessaron::webrtc {

// Each starts its warm-up on first call; later calls do nothing. The workers are joined at exit.
void warmUpTransport();
void warmUpDecoders();

}  // namespace tessaron::webrtc

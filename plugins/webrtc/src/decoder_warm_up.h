// The first decoders a process builds load their plug-ins and libraries (libavcodec, the sound
// output's), 80–100 ms measured, on the streaming thread of the first packets after a join. Built
// once ahead on a worker and thrown away, the real ones are made from code already loaded.
#pragma once

namespace tessaron::webrtc {

// Starts the warm-up on first call; later calls do nothing. The worker is joined at exit.
void warmUpDecoders();

}  // namespace tessaron::webrtc

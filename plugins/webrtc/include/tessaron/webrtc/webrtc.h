// The WebRTC engine's public API.
#pragma once

#include "tessaron/webrtc/audio_output.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/peer_connection.h"
#include "tessaron/webrtc/video_renderer.h"

#!/usr/bin/python3
"""An independent WebRTC peer (aiortc) playing the phone, driven over stdin/stdout.

Every line is one JSON object.
  --role answer-with-camera --codec H264|VP8
      reads {"type": "offer"}, answers with a moving picture of its own (the codec forced),
      then takes {"type": "candidate"} lines.
  --role offer-to-receive
      prints a receive-only video offer, reads {"type": "answer"} and candidates, and reports
      {"type": "frames", "count": n, "width": w, "height": h} twice a second.
Candidates are inside the descriptions: aiortc gathers before it answers and never trickles.
"""
import argparse
import asyncio
import json
import sys

import numpy
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription, VideoStreamTrack
from aiortc.rtcrtpsender import RTCRtpSender
from aiortc.sdp import candidate_from_sdp
from av import VideoFrame


class MovingPicture(VideoStreamTrack):
    """A bar that moves across a grey picture."""

    def __init__(self, width=640, height=360):
        super().__init__()
        self.width = width
        self.height = height
        self.count = 0

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        image = numpy.full((self.height, self.width, 3), 96, numpy.uint8)
        x = (self.count * 8) % self.width
        image[:, x:x + 32, :] = 230
        self.count += 1
        frame = VideoFrame.from_ndarray(image, format="bgr24")
        frame.pts = pts
        frame.time_base = time_base
        return frame


def emit(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


async def read_messages(queue):
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            await queue.put(None)
            return
        line = line.strip()
        if line:
            await queue.put(json.loads(line))


async def add_candidate(pc, message):
    line = message.get("candidate") or ""
    if line.startswith("a="):
        line = line[2:]
    if not line.startswith("candidate:"):
        return
    candidate = candidate_from_sdp(line[len("candidate:"):])
    candidate.sdpMid = message.get("mid")
    candidate.sdpMLineIndex = message.get("lineIndex")
    await pc.addIceCandidate(candidate)


def force_codec(transceiver, name):
    codecs = RTCRtpSender.getCapabilities("video").codecs
    chosen = [c for c in codecs if c.mimeType.upper() == "VIDEO/" + name]
    transceiver.setCodecPreferences(chosen)


async def answer_with_camera(pc, queue, codec):
    while True:
        message = await queue.get()
        if message is None:
            return
        if message["type"] == "offer":
            await pc.setRemoteDescription(RTCSessionDescription(message["sdp"], "offer"))
            for transceiver in pc.getTransceivers():
                if transceiver.kind == "video":
                    transceiver.sender.replaceTrack(MovingPicture())
                    transceiver.direction = "sendonly"
                    force_codec(transceiver, codec)
            await pc.setLocalDescription(await pc.createAnswer())
            emit({"type": "answer", "sdp": pc.localDescription.sdp})
        elif message["type"] == "candidate":
            await add_candidate(pc, message)


async def offer_to_receive(pc, queue, codec):
    received = {"count": 0, "width": 0, "height": 0}
    transceiver = pc.addTransceiver("video", direction="recvonly")
    force_codec(transceiver, codec)

    @pc.on("track")
    def on_track(track):
        async def consume():
            while True:
                try:
                    frame = await track.recv()
                except Exception:
                    return
                received["count"] += 1
                received["width"] = frame.width
                received["height"] = frame.height
        asyncio.ensure_future(consume())

    await pc.setLocalDescription(await pc.createOffer())
    emit({"type": "offer", "sdp": pc.localDescription.sdp})

    async def report():
        while True:
            await asyncio.sleep(0.5)
            emit({"type": "frames", **received})
    asyncio.ensure_future(report())

    while True:
        message = await queue.get()
        if message is None:
            return
        if message["type"] == "answer":
            await pc.setRemoteDescription(RTCSessionDescription(message["sdp"], "answer"))
        elif message["type"] == "candidate":
            await add_candidate(pc, message)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--role", required=True, choices=["answer-with-camera", "offer-to-receive"])
    parser.add_argument("--codec", default="H264", choices=["H264", "VP8"])
    args = parser.parse_args()
    # Without an explicit empty list aiortc goes looking for a public STUN server.
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))

    @pc.on("connectionstatechange")
    def on_state():
        emit({"type": "state", "state": pc.connectionState})

    queue = asyncio.Queue()
    asyncio.ensure_future(read_messages(queue))
    try:
        if args.role == "answer-with-camera":
            await answer_with_camera(pc, queue, args.codec)
        else:
            await offer_to_receive(pc, queue, args.codec)
    finally:
        await pc.close()


if __name__ == "__main__":
    asyncio.run(main())

import {test} from 'node:test';
import assert from 'node:assert/strict';

import {SignalingChannel, decode, encode, socketUrl} from '../../web/camera/signaling.js';

test('the socket follows the page\'s own origin and scheme', () => {
  assert.equal(socketUrl({protocol: 'https:', host: '192.168.1.20:8091'}, 'AbC-_0123456789xyzXYZ00'),
               'wss://192.168.1.20:8091/ws?token=AbC-_0123456789xyzXYZ00');
  assert.equal(socketUrl({protocol: 'http:', host: 'localhost:8091'}, 'tok en&x=1'), 'ws://localhost:8091/ws?token=tok%20en%26x%3D1');
});

test('messages are written with their members in the protocol\'s order', () => {
  const cases = [
    [encode.answer('v=0\r\n', '720p60'), '{"type":"answer","sdp":"v=0\\r\\n","quality":"720p60"}'],
    [encode.quality('1080p30'), '{"type":"quality","quality":"1080p30"}'],
    [encode.orientation('reverseLandscape'), '{"type":"orientation","orientation":"reverseLandscape"}'],
    [encode.candidate({candidate: 'candidate:1 1 udp 1 10.0.0.2 5000 typ host', sdpMid: '0', sdpMLineIndex: 0}),
     '{"type":"candidate","candidate":"candidate:1 1 udp 1 10.0.0.2 5000 typ host","mid":"0","lineIndex":0}'],
    [encode.candidate({candidate: 'candidate:2', sdpMid: null, sdpMLineIndex: null}),
     '{"type":"candidate","candidate":"candidate:2","mid":null,"lineIndex":null}'],
    [encode.candidate({candidate: 'candidate:3'}), '{"type":"candidate","candidate":"candidate:3","mid":null,"lineIndex":null}'],
    [encode.candidate({candidate: '', sdpMid: '0', sdpMLineIndex: 0}), null],
    [encode.candidate(null), null],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
});

test('incoming messages are checked as the program\'s own codec checks them', () => {
  const cases = [
    ['{"type":"offer","sdp":"v=0"}', {type: 'offer', sdp: 'v=0'}],
    ['{"sdp":"v=0","type":"answer","quality":7,"extra":true}', {type: 'answer', sdp: 'v=0'}],
    ['{"type":"answer","sdp":"v=0","quality":"720p30"}', {type: 'answer', sdp: 'v=0', quality: '720p30'}],
    ['{"type":"offer"}', {rejected: 'missingDescription'}],
    ['{"type":"answer","sdp":null}', {rejected: 'missingDescription'}],
    ['{"type":"candidate","candidate":"c","mid":"0","lineIndex":1}', {type: 'candidate', candidate: 'c', mid: '0', lineIndex: 1}],
    ['{"type":"candidate","candidate":"c"}', {type: 'candidate', candidate: 'c', mid: null, lineIndex: null}],
    ['{"type":"candidate","candidate":5}', {rejected: 'unusableMember'}],
    ['{"type":"candidate","candidate":"c","mid":3}', {rejected: 'mistypedMember'}],
    ['{"type":"candidate","candidate":"c","lineIndex":"1"}', {rejected: 'mistypedMember'}],
    ['{"type":"candidate","candidate":"c","lineIndex":1.5}', {rejected: 'mistypedMember'}],
    ['{"type":"candidate","candidate":"c","lineIndex":-1}', {rejected: 'mistypedMember'}],
    ['{"type":"request_quality","quality":"720p60"}', {type: 'request_quality', quality: '720p60'}],
    ['{"type":"request_quality","quality":60}', {rejected: 'unusableMember'}],
    ['{"type":"quality","quality":"1080p60"}', {type: 'quality', quality: '1080p60'}],
    ['{"type":"orientation","orientation":"landscape"}', {type: 'orientation', orientation: 'landscape'}],
    ['{"type":"orientation","orientation":90}', {rejected: 'unusableMember'}],
    ['{"type":"resume","token":"UmVzdW1lX3Rva2VuX2Zvcl9pdA"}', {type: 'resume', token: 'UmVzdW1lX3Rva2VuX2Zvcl9pdA'}],
    ['{"type":"resume","token":""}', {rejected: 'unusableMember'}],
    ['{"type":"resume"}', {rejected: 'unusableMember'}],
    ['{"type":"bye"}', {rejected: 'notAMessage'}],
    ['{"type":1}', {rejected: 'notAMessage'}],
    ['{"type":"constructor"}', {rejected: 'notAMessage'}],
    ['[{"type":"offer","sdp":"v=0"}]', {rejected: 'notAnObject'}],
    ['null', {rejected: 'notAnObject'}],
    ['{"type":"offer",', {rejected: 'notJson'}],
  ];
  for (const [text, expected] of cases) assert.deepEqual(decode(text), expected, text);
});

// A WebSocket that the test opens, closes and feeds by hand.
class FakeSocket {
  static made = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.closedWith = null;
    FakeSocket.made.push(this);
  }
  send(text) { this.sent.push(text); }
  close(code) {
    this.closedWith = code ?? 1005;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  receive(data) { this.onmessage?.({data}); }
  drop(code = 1006) {
    this.readyState = 3;
    this.onclose?.({code});
  }
}

function channel(events = []) {
  FakeSocket.made = [];
  const made = new SignalingChannel({
    WebSocketClass: FakeSocket,
    onMessage: (message) => events.push(['message', message]),
    onClosed: ({lost}) => events.push(['closed', lost]),
    log: () => {},
  });
  return made;
}

test('a refused socket fails the connection with a sentence and never counts as a disconnect', async () => {
  const events = [];
  const signaling = channel(events);
  const connecting = signaling.connect('wss://h/ws?token=t', 8000);
  FakeSocket.made[0].drop();
  await assert.rejects(connecting, {message: 'The receiver refused the connection.'});
  assert.deepEqual(events, []);
});

test('a receiver that does not answer in time fails the connection', async () => {
  const signaling = channel();
  const connecting = signaling.connect('wss://h/ws?token=t', 20);
  await assert.rejects(connecting, {message: 'The receiver did not respond.'});
  assert.notEqual(FakeSocket.made[0].closedWith, null, 'the late socket is closed');
});

test('an open socket delivers decoded messages, drops the rest, and reports its end once', async () => {
  const events = [];
  const signaling = channel(events);
  const connecting = signaling.connect('wss://h/ws?token=t');
  const socket = FakeSocket.made[0];
  socket.open();
  await connecting;
  socket.receive('{"type":"offer","sdp":"v=0"}');
  socket.receive(new ArrayBuffer(4));
  socket.receive('not json');
  socket.receive('{"type":"hello"}');
  socket.receive(JSON.stringify({type: 'offer', sdp: 'x'.repeat(256 * 1024)}));
  socket.receive('{"type":"request_quality","quality":"720p30"}');
  signaling.send(encode.quality('720p30'));
  signaling.send(encode.candidate(null));
  socket.drop();
  signaling.send(encode.quality('1080p30'));
  assert.deepEqual(events, [
    ['message', {type: 'offer', sdp: 'v=0'}],
    ['message', {type: 'request_quality', quality: '720p30'}],
    ['closed', true],
  ]);
  assert.deepEqual(socket.sent, ['{"type":"quality","quality":"720p30"}']);
});

test('a receiver that closes on purpose has not lost the link', async () => {
  for (const [code, lost] of [[1000, false], [1001, false], [1006, true], [1011, true]]) {
    const events = [];
    const signaling = channel(events);
    const connecting = signaling.connect('wss://h/ws?token=t');
    FakeSocket.made[0].open();
    await connecting;
    FakeSocket.made[0].drop(code);
    assert.deepEqual(events, [['closed', lost]], `close code ${code}`);
  }
});

test('closing the socket ourselves is no disconnect', async () => {
  const events = [];
  const signaling = channel(events);
  const connecting = signaling.connect('wss://h/ws?token=t');
  const socket = FakeSocket.made[0];
  socket.open();
  await connecting;
  signaling.close();
  socket.onclose?.({code: 1000});
  assert.equal(socket.closedWith, 1000);
  assert.deepEqual(events, []);
  assert.equal(signaling.isOpen, false);
});

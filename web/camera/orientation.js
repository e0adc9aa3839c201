// Which clockwise turn the receiver applies so the phone's picture is upright.
//
// A browser that turns the camera's frames with the screen (mobile Chrome and Safari do) sends them
// upright already. One that does not (a fake camera, some browsers) sends them as the phone's
// natural orientation sees them; the screen's angle is how far the phone was turned
// counter-clockwise, so the picture needs the opposite, clockwise turn.

export const modes = Object.freeze(['portrait', 'landscape', 'reversePortrait', 'reverseLandscape']);

export function modeForClockwiseTurn(degrees) {
  return modes[((Math.round(degrees / 90) % 4) + 4) % 4];
}

function normalAngle(degrees) {
  return ((Math.round(degrees) % 360) + 360) % 360;
}

// The screen's turn and shape from what the browser offers: screen.orientation, else the old
// window.orientation (-90 means 270), else only the shape from a media query.
export function readScreen({orientation, windowOrientation, portraitQuery} = {}) {
  if (orientation && typeof orientation.angle === 'number') {
    const angle = normalAngle(orientation.angle);
    const type = typeof orientation.type === 'string' ? orientation.type : '';
    const portrait = type ? type.startsWith('portrait') : angle % 180 === 0;
    return {angle, portrait};
  }
  if (typeof windowOrientation === 'number') {
    const angle = normalAngle(windowOrientation);
    return {angle, portrait: angle % 180 === 0};
  }
  const portrait = portraitQuery !== false;
  return {angle: portrait ? 0 : 90, portrait};
}

function frameShape(frame) {
  if (!frame || !frame.width || !frame.height || frame.width === frame.height) return null;
  return frame.height > frame.width ? 'portrait' : 'landscape';
}

// Follows the screen and the camera's frame size over a session and tells the correction. Whether
// the browser turns frames is learnt from the first quarter turn of the screen (the frames' shape
// swaps with it or not); before one, a frame shaped like the screen suggests it does.
export class OrientationCorrection {
  #start = null;
  #browserTurnsFrames = null;

  observe(screen, frame) {
    const shape = frameShape(frame);
    const screenShape = screen.portrait ? 'portrait' : 'landscape';
    if (shape) {
      if (!this.#start) {
        this.#start = {screenShape, shape};
        this.#browserTurnsFrames = shape === screenShape;
      } else if (screenShape !== this.#start.screenShape) {
        this.#browserTurnsFrames = shape !== this.#start.shape;
      }
    }
    if (this.#browserTurnsFrames !== false) return 'portrait';
    return modeForClockwiseTurn(360 - screen.angle);
  }
}

// The four capture profiles of the program, in the order of its quality menus. A camera steps
// down this list when it cannot meet a profile, never up.

export const profiles = Object.freeze([
  {id: '720p30', label: '720p 30 FPS', width: 1280, height: 720, fps: 30, description: '1280×720 • Smooth and efficient'},
  {id: '720p60', label: '720p 60 FPS', width: 1280, height: 720, fps: 60, description: '1280×720 • Fluid motion'},
  {id: '1080p30', label: '1080p 30 FPS', width: 1920, height: 1080, fps: 30, description: '1920×1080 • Crisp Full HD'},
  {id: '1080p60', label: '1080p 60 FPS', width: 1920, height: 1080, fps: 60, description: '1920×1080 • Full HD with fluid motion'},
].map((profile) => Object.freeze(profile)));

export const defaultProfile = profiles[2];

// Older links name profiles that no longer exist; the exact spellings map, nothing else.
const legacyIds = new Map([['720p', '720p30'], ['1080p', '1080p30'], ['4K', '1080p30'], ['4k30', '1080p30'], ['4k60', '1080p30']]);

export function fromId(id) {
  const mapped = legacyIds.get(id) ?? id;
  return profiles.find((profile) => profile.id === mapped) ?? defaultProfile;
}

export function fallbackChain(profile) {
  const index = profiles.indexOf(profile);
  return profiles.slice(0, index + 1).reverse();
}

// Frame sizes compare by their long and short sides: a phone held upright may report its
// capabilities and settings turned.
function sides(width, height) {
  return [Math.max(width, height), Math.min(width, height)];
}

// The profiles a camera can do by its getCapabilities() ranges; a camera that tells nothing is
// taken to do all of them.
export function profilesWithin(capabilities) {
  const width = capabilities?.width?.max;
  const height = capabilities?.height?.max;
  const frameRate = capabilities?.frameRate?.max;
  return profiles.filter((profile) => {
    if (width && height) {
      const [longest, shortest] = sides(width, height);
      const [wantedLong, wantedShort] = sides(profile.width, profile.height);
      if (wantedLong > longest || wantedShort > shortest) return false;
    }
    return !frameRate || profile.fps <= Math.round(frameRate);
  });
}

// A camera rarely reaches its nominal rate exactly (29.97 for 30).
const frameRateSlack = 0.9;

// Which profile of the chain an opened camera meets by its track settings: the first one it
// reaches in size and rate, or the chain's last when it reaches none (a small camera still
// streams, named by the lowest profile).
export function settledProfile(chain, settings) {
  const [longSide, shortSide] = sides(settings.width ?? 0, settings.height ?? 0);
  const met = chain.find((profile) => {
    const [wantedLong, wantedShort] = sides(profile.width, profile.height);
    const rateMet = !settings.frameRate || settings.frameRate >= profile.fps * frameRateSlack;
    return longSide >= wantedLong && shortSide >= wantedShort && rateMet;
  });
  return met ?? chain[chain.length - 1];
}

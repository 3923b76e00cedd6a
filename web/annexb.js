// H.264 Annex B helpers: the NAL units of an access unit, and the split of
// a key picture into its parameter sets (SPS, PPS), which travel in a
// codec-configuration frame of their own, and the rest (the picture).
// Each unit is written back with a 4-byte start code. Pure functions.

const START_CODE = [0, 0, 0, 1];
const NAL_SPS = 7;
const NAL_PPS = 8;

// [begin, end) of every NAL unit's bytes (start codes and trailing zero
// bytes excluded), in order.
export function nalUnits(bytes) {
  const units = [];
  let begin = -1;
  for (let i = 0; i + 3 <= bytes.length;) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      if (begin >= 0) units.push([begin, trimZeros(bytes, begin, i)]);
      i += 3;
      begin = i;
    } else {
      ++i;
    }
  }
  if (begin >= 0 && begin < bytes.length) units.push([begin, bytes.length]);
  return units.filter(([b, e]) => e > b);
}

function trimZeros(bytes, begin, end) {
  while (end > begin && bytes[end - 1] === 0) --end;
  return end;
}

export function nalType(firstByte) {
  return firstByte & 0x1f;
}

function join(bytes, units) {
  const size = units.reduce((sum, [b, e]) => sum + START_CODE.length + e - b, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const [b, e] of units) {
    out.set(START_CODE, at);
    out.set(bytes.subarray(b, e), at + START_CODE.length);
    at += START_CODE.length + e - b;
  }
  return out;
}

// { parameterSets, picture }: both Annex B byte streams; either may be empty.
export function splitParameterSets(bytes) {
  const units = nalUnits(bytes);
  const isSet = ([b]) => nalType(bytes[b]) === NAL_SPS || nalType(bytes[b]) === NAL_PPS;
  return { parameterSets: join(bytes, units.filter(isSet)), picture: join(bytes, units.filter((u) => !isSet(u))) };
}

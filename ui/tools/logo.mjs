// Draws the launcher logo (192 x 192 RGBA PNG) from shapes, so the repository
// holds no binary artwork: a golden tile with corners rounded by 24 % and a dark
// orbit mark. Edges are anti-aliased by 4 x 4 supersampling.
import { deflateSync } from 'node:zlib';

const SIZE = 192;
const RADIUS = SIZE * 0.24;
const SAMPLES = 4;

const GOLD_LIGHT = [255, 211, 78];
const GOLD_DEEP = [255, 170, 0];
const INK = [24, 25, 29];

// Signed distance to a rounded square covering the whole tile (negative inside).
function tileDistance(x, y) {
  const h = SIZE / 2;
  const qx = Math.abs(x - h) - (h - RADIUS);
  const qy = Math.abs(y - h) - (h - RADIUS);
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0));
  return outside + Math.min(Math.max(qx, qy), 0) - RADIUS;
}

// The mark: a thick ring open towards the upper right, with a moon in the gap.
function inMark(x, y) {
  const cx = 96, cy = 100;
  const d = Math.hypot(x - cx, y - cy);
  const angle = (Math.atan2(y - cy, x - cx) * 180) / Math.PI; // -180..180, y grows downwards
  const inGap = angle > -62 && angle < -18;
  if (d >= 34 && d <= 60 && !inGap) return true;
  const mx = cx + 47 * Math.cos((-40 * Math.PI) / 180);
  const my = cy + 47 * Math.sin((-40 * Math.PI) / 180);
  return Math.hypot(x - mx, y - my) <= 11;
}

function mix(a, b, t) {
  return a.map((v, i) => v + (b[i] - v) * t);
}

export function drawLogo() {
  const rows = [];
  for (let y = 0; y < SIZE; y++) {
    const row = Buffer.alloc(1 + SIZE * 4); // filter byte 0 (none), then RGBA
    for (let x = 0; x < SIZE; x++) {
      let cover = 0;
      let ink = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const px = x + (sx + 0.5) / SAMPLES;
          const py = y + (sy + 0.5) / SAMPLES;
          if (tileDistance(px, py) > 0) continue;
          cover++;
          if (inMark(px, py)) ink++;
        }
      }
      const n = SAMPLES * SAMPLES;
      const gold = mix(GOLD_LIGHT, GOLD_DEEP, (x + y) / (2 * SIZE));
      const colour = cover ? mix(gold, INK, ink / cover) : [0, 0, 0];
      const o = 1 + x * 4;
      row[o] = Math.round(colour[0]);
      row[o + 1] = Math.round(colour[1]);
      row[o + 2] = Math.round(colour[2]);
      row[o + 3] = Math.round((255 * cover) / n);
    }
    rows.push(row);
  }
  return encodePng(SIZE, SIZE, Buffer.concat(rows));
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function encodePng(width, height, raw) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

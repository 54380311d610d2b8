// Draws static/public/logo.png (512 × 512 RGBA): a lime rounded square with a
// stylised leaf-and-brush mark. Run by hand: node tools/make-logo.mjs
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const N = 512;
const px = new Uint8ClampedArray(N * N * 4);

const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
const mix = (a, b, t) => a + (b - a) * t;
function roundedBox(x, y, cx, cy, hw, hh, r) {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}
function leaf(x, y) {
  // Intersection of two discs makes a lens; rotated 45°.
  const u = (x - 256) * Math.SQRT1_2 + (y - 256) * Math.SQRT1_2;
  const v = -(x - 256) * Math.SQRT1_2 + (y - 256) * Math.SQRT1_2;
  const d1 = Math.hypot(u, v - 130) - 230;
  const d2 = Math.hypot(u, v + 130) - 230;
  return Math.max(d1, d2);
}
function over(i, r, g, b, a) {
  const ia = 1 - a;
  px[i] = r * a + px[i] * ia;
  px[i + 1] = g * a + px[i + 1] * ia;
  px[i + 2] = b * a + px[i + 2] * ia;
  px[i + 3] = 255 * a + px[i + 3] * ia;
}
for (let y = 0; y < N; y++) {
  for (let x = 0; x < N; x++) {
    const i = (y * N + x) * 4;
    const box = clamp(0.5 - roundedBox(x + 0.5, y + 0.5, 256, 256, 240, 240, 112), 0, 1);
    if (box > 0) {
      const t = clamp((x + y) / (2 * N), 0, 1);
      over(i, mix(190, 60, t), mix(242, 130, t), mix(100, 22, t), box);
      const sheen = clamp(1 - Math.hypot(x - 150, y - 120) / 300, 0, 1) * 0.35 * box;
      over(i, 255, 255, 255, sheen);
    }
    const l = clamp(0.5 - leaf(x + 0.5, y + 0.5), 0, 1);
    if (l > 0) over(i, 247, 254, 231, l * 0.96);
    // The vein: a line along the leaf's long axis.
    const u = (x - 256) * Math.SQRT1_2 + (y - 256) * Math.SQRT1_2;
    const v = -(x - 256) * Math.SQRT1_2 + (y - 256) * Math.SQRT1_2;
    const vein = clamp(0.5 - (Math.abs(v) - 6), 0, 1) * clamp((165 - Math.abs(u)) / 10, 0, 1) * l;
    if (vein > 0) over(i, 40, 90, 14, vein);
  }
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body) >>> 0);
  return Buffer.concat([len, body, crc]);
}
function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c;
}
const header = Buffer.alloc(13);
header.writeUInt32BE(N, 0);
header.writeUInt32BE(N, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const raw = Buffer.alloc((N * 4 + 1) * N);
for (let y = 0; y < N; y++) {
  raw[y * (N * 4 + 1)] = 0;
  Buffer.from(px.buffer, y * N * 4, N * 4).copy(raw, y * (N * 4 + 1) + 1);
}
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(new URL('../static/public/logo.png', import.meta.url), png);

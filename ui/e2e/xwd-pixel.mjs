// The colour of one point of an X window dump (xwd's format, on standard
// input) as #RRGGBB: `xwd -id W -silent | node xwd-pixel.mjs X Y`. Prints
// nothing for a point outside the picture or a dump it cannot read.
import { readFileSync } from "node:fs";

export function xwdPixel(dump, x, y) {
  if (dump.length < 100) return null;
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, version, format] = [field(0), field(1), field(2)];
  const [width, height, byteOrder, bitsPerPixel, bytesPerLine] = [field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  // Version 7, ZPixmap, true colour of whole bytes.
  if (version !== 7 || format !== 2 || bitsPerPixel % 8 !== 0 || bitsPerPixel < 16 || bitsPerPixel > 32) return null;
  if (!(x >= 0 && y >= 0 && x < width && y < height)) return null;
  const at = headerSize + colours * 12 + y * bytesPerLine + x * (bitsPerPixel / 8);
  const size = bitsPerPixel / 8;
  if (at + size > dump.length) return null;
  let pixel = 0;
  for (let i = 0; i < size; i++) {
    const byte = dump[at + (byteOrder === 0 ? size - 1 - i : i)];
    pixel = pixel * 256 + byte;
  }
  const channel = (mask) => {
    if (mask === 0) return 0;
    let shift = 0;
    while (((mask >>> shift) & 1) === 0) shift++;
    const max = mask >>> shift;
    return Math.round((((pixel >>> shift) & max) * 255) / max);
  };
  return "#" + masks.map((m) => channel(m).toString(16).padStart(2, "0").toUpperCase()).join("");
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const colour = xwdPixel(readFileSync(0), Number(process.argv[2]), Number(process.argv[3]));
  if (colour) console.log(colour);
}

#!/usr/bin/env node
// Web front end benchmark, run by hand after `npm run build` in ui/:
//   node bench/ui/capture_first_card.mjs [runs]
// Prints the built script's and stylesheet's sizes (raw, gzip, brotli) and the
// time from navigation to the first painted compact capture card in headless
// Chromium, with a fake shell that sends phase "recording" as soon as the
// view subscribes. Nothing here is asserted; it only reports.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, gzipSync } from "node:zlib";
import { distDir, launchBrowser, startServer } from "../../ui/e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 15);
const assets = join(distDir, "assets");
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

for (const name of readdirSync(assets).filter((n) => /\.(js|css)$/.test(n)).sort()) {
  const body = readFileSync(join(assets, name));
  console.log(`${name.padEnd(28)} ${kib(body.length).padStart(10)} raw  ${kib(gzipSync(body).length).padStart(10)} gzip  ${kib(brotliCompressSync(body).length).padStart(10)} brotli`);
}

// The fake shell emits "recording" on subscription; the page script records
// when the compact card is first in the DOM and when the frame after it is drawn.
const probe = `
(() => {
  window.orvaneNative = {
    label: "capture",
    invoke: () => Promise.resolve(null),
    listen(event, handler) {
      if (event === "capture-state") queueMicrotask(() => handler({ phase: "recording" }));
      return Promise.resolve(() => {});
    },
  };
  new MutationObserver((_, observer) => {
    if (!document.querySelector(".capture-card--compact")) return;
    observer.disconnect();
    window.__cardInDom = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => (window.__cardPainted = performance.now())));
  }).observe(document, { childList: true, subtree: true });
})();`;

const server = await startServer();
const chrome = await launchBrowser();
const inDom = [];
const painted = [];
try {
  for (let i = 0; i < runs + 1; i++) {
    const context = await chrome.browser.newContext({ viewport: { width: 298, height: 121 } });
    const page = await context.newPage();
    await page.addInitScript(probe);
    await page.goto(`${server.origin}/index.html?view=capture`);
    await page.waitForFunction(() => window.__cardPainted !== undefined);
    const [dom, paint] = await page.evaluate(() => [window.__cardInDom, window.__cardPainted]);
    if (i > 0) {
      // the first run warms the browser and the server
      inDom.push(dom);
      painted.push(paint);
    }
    await context.close();
  }
} finally {
  await chrome.close();
  await server.close();
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `median ${median.toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
};
console.log(`navigation → compact card in the DOM (${runs} runs): ${stats(inDom)}`);
console.log(`navigation → compact card painted   (${runs} runs): ${stats(painted)}`);

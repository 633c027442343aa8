// Shared pieces of the browser suite: a static server over dist/ on loopback
// (unknown paths answer with index.html, as the shell does) and Debian's
// Chromium driven headless through playwright-core. No browser is downloaded.
import { mkdirSync, readFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, "..");
export const distDir = join(uiDir, "dist");
export const artifactsDir = join(uiDir, "test-results");
export const chromiumPath = process.env.ORVANE_TEST_CHROMIUM || "/usr/bin/chromium";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

export function startServer(root = distDir) {
  if (!existsSync(join(root, "index.html"))) {
    throw new Error(`${root}/index.html is missing: run "npm run build" first`);
  }
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || path === "/") file = join(root, "index.html");
    try {
      const body = readFileSync(file);
      response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolvePromise) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolvePromise({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// playwright-core gives each launch a fresh temporary profile of its own.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const close = () => browser.close();
  return { browser, close };
}

export const fakeBridgeSource = readFileSync(join(here, "fake-bridge.js"), "utf8");

/** Opens a page, with the fake shell bridge injected unless preview is asked for. */
export async function openPage(browser, origin, { view, bridge = true, answers = {}, label, viewport, reducedMotion, clock = false } = {}) {
  const context = await browser.newContext({
    viewport: viewport ?? { width: 298, height: 268 },
    deviceScaleFactor: 1,
    reducedMotion: reducedMotion ?? "no-preference",
  });
  const page = await context.newPage();
  if (bridge) {
    const config = { label: label ?? (view ?? "settings"), answers };
    await page.addInitScript(`window.__orvaneFakeConfig = ${JSON.stringify(config)};\n${fakeBridgeSource}`);
  }
  // Time flows as usual; runTimers moves it on at once.
  if (clock) await page.clock.install();
  const query = view ? `?view=${encodeURIComponent(view)}` : "";
  await page.goto(`${origin}/index.html${query}`);
  return { page, context };
}

export function screenshotPath(name) {
  mkdirSync(artifactsDir, { recursive: true });
  return join(artifactsDir, `${name}.png`);
}

/** The recorded calls of the fake bridge, optionally of one command. */
export async function calls(page, command) {
  const all = await page.evaluate(() => window.__orvaneCalls);
  return command ? all.filter((c) => c.command === command) : all;
}

export async function emit(page, event, payload) {
  await page.evaluate(([e, p]) => window.__orvaneEmit(e, p), [event, payload]);
}

/**
 * Whether each element matching `selector` draws Latin and Japanese at the same
 * weight with its own font: the Latin faces come in 400 and 600 only and the
 * Japanese system face in regular and bold, so a weight between them may pick
 * a heavy Latin face beside a regular Japanese one.
 */
export async function scriptWeights(page, selector) {
  await page.evaluate(() => document.fonts.ready);
  return page.evaluate((selector) => {
    const ink = (font, text) => {
      const canvas = document.createElement("canvas");
      canvas.width = 400;
      canvas.height = 60;
      const g = canvas.getContext("2d");
      g.font = font;
      g.fillStyle = "#000";
      g.textBaseline = "top";
      g.fillText(text, 4, 8);
      const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0;
      for (let i = 3; i < data.length; i += 4) sum += data[i];
      return sum;
    };
    const heavy = (style, text, light, bold) => {
      const at = (weight) => ink(`${weight} ${style.fontSize} ${style.fontFamily}`, text);
      const drawn = at(style.fontWeight);
      return Math.abs(drawn - at(bold)) < Math.abs(drawn - at(light));
    };
    return [...document.querySelectorAll(selector)].map((element) => {
      const style = getComputedStyle(element);
      return {
        text: element.textContent,
        weight: style.fontWeight,
        latin: heavy(style, "Obsidian", 400, 600),
        japanese: heavy(style, "音声入力", 400, 700),
      };
    });
  }, selector);
}

/**
 * What the page does by itself within `ms` from now has been done: its timers
 * due by then have run (the page was opened with `clock`). For checks that
 * something does not happen.
 */
export async function runTimers(page, ms) {
  await page.clock.runFor(ms);
  await settled(page);
}

/** What the last input queued in the page (promise steps, a task, a frame) has run. */
export async function settled(page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
}

/**
 * Polls until fn() returns a truthy value (no fixed sleeps). The bound is only
 * for a state that never comes, far above what a loaded machine takes.
 */
export async function until(fn, { timeout = 60000, interval = 25 } = {}) {
  const start = Date.now();
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() - start > timeout) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, interval));
  }
}

/** Serves `root` and starts the browser for a test file; `close` ends both. */
export async function startSuite(root = distDir) {
  const server = await startServer(root);
  let chrome;
  try {
    chrome = await launchBrowser();
  } catch (error) {
    await server.close();
    throw error;
  }
  return {
    server,
    chrome,
    open: (options) => openPage(chrome.browser, server.origin, options),
    close: async () => {
      await chrome.close();
      await server.close();
    },
  };
}

/** A test file's suite: started before its first test, ended after its last. */
export function useSuite(root) {
  const suite = {};
  before(async () => {
    Object.assign(suite, await startSuite(root));
  });
  after(async () => {
    await suite.close?.();
  });
  return suite;
}

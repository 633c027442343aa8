import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { until, useSuite } from "./harness.mjs";

const suite = useSuite();

describe("page and view switch", () => {
  it("picks the view from the query key, exactly", async () => {
    const { page, context } = await suite.open({ bridge: false });
    for (const [query, expected] of [
      ["capture", "capture"],
      ["drag-token", "drag-token"],
      ["Capture", null],
      ["capture ", null],
      [null, null],
    ]) {
      const search = query === null ? "?other=1" : `?other=1&view=${encodeURIComponent(query)}`;
      await page.goto(`${suite.server.origin}/index.html${search}`);
      await page.waitForSelector("#root > *", { state: "attached" });
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-view")), expected, search);
      assert.equal(await page.locator("main.capture-card").count(), expected === "capture" ? 1 : 0, search);
      assert.equal(await page.locator("main.drag-token-overlay").count(), expected === "drag-token" ? 1 : 0, search);
    }
    await context.close();
  });

  it("carries the page head the shell expects", async () => {
    const { page, context } = await suite.open({ bridge: false });
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      theme: document.querySelector('meta[name="theme-color"]').content,
      viewport: document.querySelector('meta[name="viewport"]').content,
      scripts: [...document.querySelectorAll("script")].map((s) => [s.type, new URL(s.src).pathname]),
      styles: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname),
    }));
    assert.equal(head.lang, "ja");
    assert.equal(head.title, "Orvane");
    assert.equal(head.theme, "#f8f9fb");
    assert.equal(head.viewport, "width=device-width, initial-scale=1.0");
    assert.equal(head.scripts.length, 1);
    assert.equal(head.scripts[0][0], "module");
    assert.match(head.scripts[0][1], /^\/assets\/index-[\w-]+\.js$/);
    // The shared styles come with the page; the view's own arrive with its code.
    assert.match(head.styles[0], /^\/assets\/index-[\w-]+\.css$/);
    for (const style of head.styles.slice(1)) assert.match(style, /^\/assets\/[\w-]+\.css$/);
    await context.close();
  });

  it("uses the injected shell object when one is present", async () => {
    const { page, context } = await suite.open({ view: "drag-token", label: "drag-token" });
    await until(() => page.evaluate(() => window.__orvaneListenerCount("drag-token-state") === 1));
    assert.equal(await page.evaluate(() => window.__orvaneListenerCount("settings-updated")), 1);
    await context.close();
  });
});

describe("shared design", () => {
  it("declares the 18 font faces and the shared controls honour reduced motion", async () => {
    for (const [reducedMotion, expected] of [["no-preference", "0.18s"], ["reduce", "1e-05s"]]) {
      const { page, context } = await suite.open({ bridge: false, reducedMotion, viewport: { width: 980, height: 760 } });
      const result = await page.evaluate(async () => {
        const host = document.createElement("div");
        host.innerHTML =
          '<label class="switch"><input type="checkbox"><span class="switch__track"><span class="switch__thumb"></span></span></label>' +
          '<button class="button button--primary">OK</button>';
        document.body.append(host);
        await document.fonts.ready;
        const families = new Map();
        for (const face of document.fonts) families.set(`${face.family}/${face.weight}`, (families.get(`${face.family}/${face.weight}`) ?? 0) + 1);
        return {
          faces: document.fonts.size,
          families: Object.fromEntries(families),
          thumb: getComputedStyle(host.querySelector(".switch__thumb")).transitionDuration,
          button: getComputedStyle(host.querySelector(".button")).transitionDuration.split(",")[0].trim(),
        };
      });
      assert.equal(result.faces, 18);
      assert.deepEqual(result.families, { "IBM Plex Sans/400": 6, "IBM Plex Sans/600": 6, "JetBrains Mono/400": 6 });
      assert.equal(result.thumb, expected);
      assert.equal(result.button, expected);
      await context.close();
    }
  });
});

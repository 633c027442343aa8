import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, startServer, until } from "./harness.mjs";

let server;
let chrome;
before(async () => {
  server = await startServer();
  chrome = await launchBrowser();
});
after(async () => {
  await chrome?.close();
  await server?.close();
});

describe("page and view switch", () => {
  for (const [query, expected] of [
    ["capture", "capture"],
    ["drag-token", "drag-token"],
    ["Capture", null],
    [undefined, null],
  ]) {
    it(`?view=${query ?? "(none)"} shows the ${expected ?? "settings"} view`, async () => {
      const { page, context } = await openPage(chrome.browser, server.origin, { view: query, bridge: false });
      await page.waitForSelector("#root > *", { state: "attached" });
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-view")), expected);
      if (expected === "capture") assert.equal(await page.locator("main.capture-card").count(), 1);
      if (expected === "drag-token") assert.equal(await page.locator("main.drag-token-overlay").count(), 1);
      if (expected === null) assert.equal(await page.locator(".capture-card, .drag-token-overlay").count(), 0);
      await context.close();
    });
  }

  it("carries the page head the shell expects", async () => {
    const { page, context } = await openPage(chrome.browser, server.origin, { bridge: false });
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
    assert.equal(head.styles.length, 1);
    assert.match(head.styles[0], /^\/assets\/index-[\w-]+\.css$/);
    await context.close();
  });

  it("uses the injected shell object when one is present", async () => {
    const { page, context } = await openPage(chrome.browser, server.origin, { view: "drag-token", label: "drag-token" });
    await until(() => page.evaluate(() => window.__orvaneListenerCount("drag-token-state") === 1));
    assert.equal(await page.evaluate(() => window.__orvaneListenerCount("settings-updated")), 1);
    await context.close();
  });
});

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { emit, screenshotPath, until, useSuite } from "./harness.mjs";

const suite = useSuite();

describe("drag token", () => {
  it("draws a 48 px disc with the icon in a transparent 64 px window", async () => {
    const { page, context } = await suite.open({
      view: "drag-token",
      label: "drag-token",
      viewport: { width: 64, height: 64 },
    });
    await until(() => page.evaluate(() => window.__orvaneListenerCount("drag-token-state") === 1));
    const token = page.locator("main.drag-token-overlay");
    const box = await token.boundingBox();
    assert.deepEqual([box.x, box.y, box.width, box.height], [8, 8, 48, 48]);
    await page.locator(".drag-token-overlay__icon").evaluate((img) => img.decode());
    const look = await token.evaluate((el) => {
      const style = getComputedStyle(el);
      return { radius: style.borderRadius, pointer: getComputedStyle(document.body).pointerEvents, page: getComputedStyle(document.body).backgroundColor };
    });
    assert.deepEqual(look, { radius: "50%", pointer: "none", page: "rgba(0, 0, 0, 0)" });
    const first = await page.screenshot({ path: screenshotPath("drag-token"), omitBackground: true });

    await emit(page, "drag-token-state", { accentColor: "green", customAccentColor: "#ff0000" });
    assert.equal(await token.getAttribute("data-accent"), "green");
    assert.equal(await token.evaluate((el) => el.style.getPropertyValue("--color-accent")), "#ff0000");
    // the token's look does not follow the accent
    assert.ok(first.equals(await page.screenshot({ omitBackground: true })));

    await emit(page, "settings-updated", { accentColor: "orange", customAccentColor: "" });
    assert.equal(await token.getAttribute("data-accent"), "orange");
    await context.close();
  });

  it("outside the shell renders violet and never changes", async () => {
    const { page, context } = await suite.open({ view: "drag-token", bridge: false, viewport: { width: 64, height: 64 } });
    assert.equal(await page.locator("main.drag-token-overlay").getAttribute("data-accent"), "violet");
    await context.close();
  });
});

// The settings window's layout as drawn: at every width from the window's
// minimum up nothing runs past its card or is cut, and the controls have the
// sizes and faces they are meant to have.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { screenshotPath, scriptWeights } from "./harness.mjs";
import { defaultSettings, goTo, models, openSettings, shellAnswers, useSettingsSuite } from "./settings-support.mjs";

const suite = useSettingsSuite();

const SECTIONS = ["一般", "音声入力", "テキスト補正", "貼り付け", "Obsidian", "録音履歴", "このアプリについて"];

// Texts that may end in an ellipsis by design: paths, file names, previews.
const MAY_ELLIPSIZE = [".model-download-source", ".sound-effects-library__path", ".history-item", ".download-dialog__target", ".license-entry"];

/** Every element and text run of the shown section that leaves its card or its clipping box. */
async function overflows(page) {
  return page.evaluate((mayEllipsize) => {
    const found = [];
    const section = document.querySelector(".settings-main > section");
    const describe = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${(el.textContent ?? "").trim().slice(0, 24)}"`;
    const clips = (el) => getComputedStyle(el).overflowX !== "visible";
    for (const el of section.querySelectorAll("*")) {
      if (el.closest(".sr-only")) continue;
      const box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      const card = el.closest(".settings-sheet") ?? section;
      const edge = card.getBoundingClientRect();
      if (box.left < edge.left - 0.5 || box.right > edge.right + 0.5) found.push(`past its card: ${describe(el)} ${box.left}..${box.right} of ${edge.left}..${edge.right}`);
      if (clips(el) && el.scrollWidth > el.clientWidth + 1 && !el.closest(mayEllipsize.join(","))) {
        if (!(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement)) found.push(`cut: ${describe(el)} ${el.scrollWidth} > ${el.clientWidth}`);
      }
    }
    // Text drawn outside the control that holds it (a button, an option).
    for (const el of section.querySelectorAll("button, .segmented__option, label, .field__label, .setting-label")) {
      const box = el.getBoundingClientRect();
      if (box.width === 0) continue;
      const texts = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = texts.nextNode(); node; node = texts.nextNode()) {
        if (node.parentElement.closest(".sr-only")) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const outside = [...range.getClientRects()].find((r) => r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5));
        if (outside) {
          found.push(`text outside its control: ${describe(el)} ${outside.left}..${outside.right} of ${box.left}..${box.right}`);
          break;
        }
      }
    }
    return [...new Set(found)];
  }, MAY_ELLIPSIZE);
}

/** Every segmented control of the shown section: its label, and each option's width and text lines. */
async function segmentedControls(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".settings-main > section .segmented")].map((group) => ({
      label: group.getAttribute("aria-label"),
      options: [...group.querySelectorAll(".segmented__option")].map((option) => {
        // The option's characters grouped by the line they are drawn on.
        const lines = [];
        const texts = document.createTreeWalker(option, NodeFilter.SHOW_TEXT);
        for (let node = texts.nextNode(); node; node = texts.nextNode()) {
          for (let i = 0; i < node.length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const top = Math.round(range.getBoundingClientRect().top);
            const line = lines.find((l) => Math.abs(l.top - top) < 3);
            if (line) line.text += node.data[i];
            else lines.push({ top, text: node.data[i] });
          }
        }
        return { width: option.getBoundingClientRect().width, lines: lines.sort((a, b) => a.top - b.top).map((l) => l.text) };
      }),
    })),
  );
}

describe("settings layout", () => {
  it("runs nothing past its card and cuts no text at 760, 980 and 1280 px", async () => {
    const settings = defaultSettings();
    settings.accentColor = "custom";
    settings.customAccentColor = "#7c3aed";
    settings.soundEffects = true;
    settings.transcriptionProvider = "whisper.cpp";
    const { page, context } = await openSettings(suite, {
      answers: shellAnswers({
        get_settings: settings,
        list_whisper_models: models([settings.whisperModel]),
        whisper_backend_status: { downloaded: true, bundled: false, sizeBytes: 734003200 },
      }),
    });
    await page.evaluate(() => document.fonts.ready);
    const problems = [];
    const check = async (width, name) => {
      for (const problem of await overflows(page)) problems.push(`${width} ${name}: ${problem}`);
    };
    const modelChoice = page.getByLabel("whisper.cppモデル");
    for (const width of [760, 980, 1280]) {
      await page.setViewportSize({ width, height: 760 });
      for (const section of SECTIONS) {
        await goTo(page, section);
        await page.locator(".settings-main > section").waitFor();
        if (section === "録音履歴") await page.locator(".history-item").first().waitFor();
        await check(width, section);
        if (section === "一般") await page.screenshot({ path: screenshotPath(`settings-layout-${width}-general`) });
      }
      // The transcription row in each of its forms.
      await goTo(page, "音声入力");
      await page.getByRole("radio", { name: "whisper.cpp（ローカル）" }).click();
      await modelChoice.selectOption(settings.whisperModel);
      await page.locator(".model-download-row .button--danger").first().waitFor();
      await check(width, "whisper.cpp, downloaded model and back end");
      await page.screenshot({ path: screenshotPath(`settings-layout-${width}-audio`) });
      await modelChoice.selectOption("large-v3");
      await check(width, "whisper.cpp, model to download");
      await modelChoice.selectOption("custom");
      await page.locator(".folder-picker").waitFor();
      await check(width, "whisper.cpp, custom model");
      for (const provider of ["OpenRouter", "Soniox"]) {
        await page.getByRole("radio", { name: provider }).click();
        await check(width, provider);
      }
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  // Two choices fit side by side at 6.5rem even at the window's narrowest;
  // only the three provider choices share what there is.
  it("keeps every two-choice control's options at least 6.5rem wide at 760 and 980 px", async () => {
    const { page, context } = await openSettings(suite, { answers: shellAnswers({ get_settings: defaultSettings() }) });
    await page.evaluate(() => document.fonts.ready);
    const least = await page.evaluate(() => 6.5 * parseFloat(getComputedStyle(document.documentElement).fontSize));
    const narrow = [];
    let seen = 0;
    for (const width of [760, 980]) {
      await page.setViewportSize({ width, height: 760 });
      for (const section of ["音声入力", "テキスト補正", "貼り付け", "Obsidian"]) {
        await goTo(page, section);
        await page.locator(".settings-main > section").waitFor();
        for (const control of await segmentedControls(page)) {
          if (control.options.length !== 2) continue;
          seen++;
          for (const option of control.options) {
            if (option.width < least - 0.5) narrow.push(`${width} ${control.label} ${option.lines.join("")}: ${option.width.toFixed(1)} px`);
          }
        }
        if (section === "Obsidian") await page.screenshot({ path: screenshotPath(`settings-segmented-${width}-obsidian`) });
      }
    }
    assert.ok(seen >= 10, `two-choice controls found: ${seen}`);
    assert.deepEqual(narrow, [], `each option at least ${least} px`);
    await context.close();
  });

  // 「whisper.cpp（ローカル）」 stays one line where it fits, or breaks
  // before its bracket: never inside either word.
  it("breaks the third provider choice before its bracket or not at all", async () => {
    const { page, context } = await openSettings(suite, { answers: shellAnswers({ get_settings: defaultSettings() }) });
    await page.evaluate(() => document.fonts.ready);
    const drawn = {};
    for (const width of [760, 980, 1280]) {
      await page.setViewportSize({ width, height: 760 });
      await goTo(page, "音声入力");
      const [control] = await segmentedControls(page);
      const local = control.options.find((o) => o.lines.join("") === "whisper.cpp（ローカル）");
      assert.ok(local, JSON.stringify(control));
      drawn[width] = local.lines;
      await page.locator(".segmented").first().screenshot({ path: screenshotPath(`settings-provider-${width}`) });
    }
    for (const [width, lines] of Object.entries(drawn)) {
      const whole = lines.length === 1 || (lines.length === 2 && lines[0] === "whisper.cpp" && lines[1] === "（ローカル）");
      assert.ok(whole, `${width} px: ${JSON.stringify(lines)}`);
    }
    await context.close();
  });

  it("draws the custom colour input at its own size with the whole value beside it", async () => {
    const settings = defaultSettings();
    settings.accentColor = "custom";
    settings.customAccentColor = "#7c3aed";
    const { page, context } = await openSettings(suite, { answers: shellAnswers({ get_settings: settings }) });
    const input = page.getByLabel("カスタムアクセントカラー");
    await input.waitFor();
    const drawn = await input.evaluate((el) => {
      const style = getComputedStyle(el);
      const value = el.parentElement.querySelector(".accent-color-picker__value");
      return {
        width: style.width,
        height: style.height,
        padding: [style.paddingTop, style.paddingRight, style.paddingBottom, style.paddingLeft],
        value: value.textContent,
        valueCut: value.scrollWidth > value.clientWidth,
      };
    });
    assert.deepEqual(drawn, { width: "44px", height: "36px", padding: ["2.4px", "2.4px", "2.4px", "2.4px"], value: "#7c3aed", valueCut: false });
    await context.close();
  });

  it("draws the icons at their sizes with a stroke of 2", async () => {
    const settings = defaultSettings();
    settings.whisperModel = "custom";
    settings.transcriptionProvider = "whisper.cpp";
    const { page, context } = await openSettings(suite, { answers: shellAnswers({ get_settings: settings }) });
    const icon = (selector) =>
      page.locator(selector).first().evaluate((svg) => ({ size: [svg.getAttribute("width"), svg.getAttribute("height")].join("×"), stroke: svg.getAttribute("stroke-width") }));
    const seen = {};
    seen["navigation check"] = await icon(".settings-nav__check svg");
    await goTo(page, "音声入力");
    seen["model folder"] = await icon(".folder-picker button svg");
    await goTo(page, "Obsidian");
    seen["Obsidian folder"] = await icon(".folder-picker button svg");
    await goTo(page, "録音履歴");
    await page.locator(".history-item").first().waitFor();
    seen["delete all"] = await icon(".history-toolbar button svg");
    seen["copy"] = await icon(".history-item button:has-text('コピー') svg");
    seen["delete one"] = await icon(".history-item button:has-text('削除') svg");
    assert.deepEqual(seen, {
      "navigation check": { size: "13×13", stroke: "2" },
      "model folder": { size: "16×16", stroke: "2" },
      "Obsidian folder": { size: "16×16", stroke: "2" },
      "delete all": { size: "14×14", stroke: "2" },
      copy: { size: "14×14", stroke: "2" },
      "delete one": { size: "14×14", stroke: "2" },
    });
    await context.close();
  });

  // Labels that put both scripts side by side (navigation items, segmented
  // choices such as 「whisper.cpp（ローカル）」) draw them at one weight.
  it("renders Latin and Japanese labels at the same weight", async () => {
    const { page, context } = await openSettings(suite);
    const result = await scriptWeights(page, ".settings-nav__item");
    await goTo(page, "音声入力");
    await page.locator(".segmented__option").first().waitFor();
    result.push(...(await scriptWeights(page, ".segmented__option")));
    assert.ok(result.some((r) => r.text.includes("whisper.cpp")), "the provider choices are among them");
    for (const r of result) assert.equal(r.latin, r.japanese, JSON.stringify(r));
    await goTo(page, "Obsidian");
    await goTo(page, "一般");
    await page.locator(".settings-nav").screenshot({ path: screenshotPath("settings-navigation") });
    await context.close();
  });
});

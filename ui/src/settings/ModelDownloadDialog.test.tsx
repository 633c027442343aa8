import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DownloadProgress, WhisperModelInfo } from "../bridge";
import { ModelDownloadDialog } from "./ModelDownloadDialog";

const TINY: WhisperModelInfo = { id: "tiny", label: "Tiny", fileName: "ggml-tiny.bin", size: "75 MiB", downloaded: false };

function progress(fields: Partial<DownloadProgress>): DownloadProgress {
  return { kind: "model", id: "tiny", fileName: "ggml-tiny.bin", phase: "downloading", downloadedBytes: 0, totalBytes: null, error: null, ...fields };
}

function dialogText(lastProgress: DownloadProgress, downloadBusy: boolean, downloadError = ""): string {
  const { container } = render(
    <ModelDownloadDialog
      downloadTarget={TINY}
      lastProgress={lastProgress}
      downloadError={downloadError}
      downloadBusy={downloadBusy}
      onClose={() => {}}
      onStart={() => {}}
    />,
  );
  return container.querySelector(".download-dialog__surface")?.textContent ?? "";
}

describe("ModelDownloadDialog", () => {
  // jsdom has no modal dialogs; the dialog's content is what is under test.
  beforeEach(() => {
    HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
      this.setAttribute("open", "");
    };
    HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
      this.removeAttribute("open");
    };
  });
  afterEach(() => {
    delete (HTMLDialogElement.prototype as Partial<HTMLDialogElement>).showModal;
    delete (HTMLDialogElement.prototype as Partial<HTMLDialogElement>).close;
  });

  it("says a size is still coming only while the download runs", () => {
    const cases: Array<{ name: string; progress: DownloadProgress; busy: boolean; fetching: boolean }> = [
      { name: "model running, no length", progress: progress({ downloadedBytes: 2048 }), busy: true, fetching: true },
      {
        name: "back end running, no length",
        progress: progress({ kind: "backend", fileName: "whisper-cuda.zip", phase: "starting" }),
        busy: true,
        fetching: true,
      },
      {
        name: "model failed, no length",
        progress: progress({ phase: "error", downloadedBytes: 2048, error: "切断" }),
        busy: false,
        fetching: false,
      },
      {
        name: "back end failed, no length",
        progress: progress({ kind: "backend", fileName: "whisper-cuda.zip", phase: "error", error: "切断" }),
        busy: false,
        fetching: false,
      },
    ];
    for (const c of cases) {
      const text = dialogText(c.progress, c.busy, c.busy ? "" : "切断");
      expect(text.includes("取得中"), c.name).toBe(c.fetching);
      if (!c.busy) expect(text, c.name).toContain("ダウンロードに失敗しました");
    }
  });

  it("a failed back-end download keeps its own texts and a known size", () => {
    const text = dialogText(
      progress({ kind: "backend", fileName: "whisper-cuda.zip", phase: "error", downloadedBytes: 1048576, totalBytes: 4194304 }),
      false,
      "切断",
    );
    expect(text).toContain("4.0 MiB · 検出したGPU用のwhisper.cppバックエンド");
    expect(text).toContain("1.0 MiB4.0 MiB");
  });
});

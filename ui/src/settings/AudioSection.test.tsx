import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import shared from "../../../common/constants.json";
import type { AppSettings } from "../bridge";
import { perApiKey } from "../constants";
import { AudioSection } from "./AudioSection";
import { ProofreadingModeEditor } from "./ModeDialog";
import { EMPTY_KEY_INPUTS } from "./secretInputs";
import type { SecretFields } from "./useSecretInputs";
import { initialSettings } from "./useSettingsDraft";
import type { WhisperModels } from "./useWhisperModels";

// The lists come from common/constants.json, the file the native side
// compiles its provider tables and key store against: a provider or key in
// the one is offered by the other.

function renderAudio(settings: AppSettings = initialSettings()) {
  const update = vi.fn();
  const secrets: SecretFields = {
    status: perApiKey(() => false),
    setStatus: vi.fn(),
    inputs: EMPTY_KEY_INPUTS,
    edit: vi.fn(),
    commit: vi.fn(),
  };
  const models: WhisperModels = {
    modelList: [],
    setModelList: vi.fn(),
    backendStatus: { downloaded: false, bundled: false, sizeBytes: 0 },
    setBackendStatus: vi.fn(),
    downloadingModelId: null,
    deletingModelId: null,
    backendDeleting: false,
    downloadTarget: null,
    lastProgress: null,
    downloadError: "",
    downloadBusy: false,
    openDownloadDialog: vi.fn(),
    closeDownloadDialog: vi.fn(),
    startModelDownload: vi.fn(),
    deleteSelectedModel: vi.fn(),
    deleteBackend: vi.fn(),
  };
  const draft = { settings, current: () => settings, apply: vi.fn(), update };
  const view = render(<AudioSection draft={draft} platform="linux" audioDevices={[]} models={models} secrets={secrets} />);
  return { view, update, secrets };
}

describe("AudioSection", () => {
  it("offers each transcription provider of the shared list by its label and saves its id", () => {
    const { update } = renderAudio();
    const options = within(screen.getByRole("radiogroup", { name: "文字起こしProvider" })).getAllByRole("radio");
    expect(options.map((o) => o.textContent)).toEqual(["OpenRouter", "Soniox", "whisper.cpp（ローカル）"]);
    expect(options).toHaveLength(shared.transcriptionProviders.length);
    options.forEach((option) => fireEvent.click(option));
    expect(update.mock.calls).toEqual(shared.transcriptionProviders.map((p) => ["transcriptionProvider", p.id]));
  });

  it("has a key field for each API key of the shared list, handing what is typed to that key", () => {
    const { view, secrets } = renderAudio();
    const rows = [...view.container.querySelectorAll(".setting-row")].filter((row) =>
      row.querySelector(".setting-label")?.textContent?.endsWith(" APIキー"),
    );
    expect(rows.map((row) => row.querySelector(".setting-label")?.textContent)).toEqual([
      "OpenRouter APIキー",
      "OpenAI Compatible APIキー",
      "Soniox APIキー",
    ]);
    expect(rows).toHaveLength(shared.apiKeys.length);
    shared.apiKeys.forEach((key, i) => {
      expect(rows[i].querySelector(".setting-description")?.textContent).not.toBe("");
      const input = rows[i].querySelector<HTMLInputElement>(`input#${key.id}-key`);
      expect(input?.type).toBe("password");
      expect(input?.placeholder).not.toBe("");
      fireEvent.change(input!, { target: { value: `${key.id}-typed` } });
      fireEvent.blur(input!, { target: { value: `${key.id}-typed` } });
    });
    expect(vi.mocked(secrets.edit).mock.calls).toEqual(shared.apiKeys.map((k) => [k.id, `${k.id}-typed`]));
    expect(vi.mocked(secrets.commit).mock.calls).toEqual(shared.apiKeys.map((k) => [k.id, `${k.id}-typed`]));
  });
});

describe("ProofreadingModeEditor", () => {
  it("offers each correction provider of the shared list by its label", () => {
    const onChange = vi.fn();
    const mode = initialSettings().proofreadingModes[0];
    render(
      <ProofreadingModeEditor modes={[mode]} selectedId={mode.id} platform="linux" idPrefix="m" onChange={onChange} onRemove={vi.fn()} />,
    );
    const options = within(screen.getByRole("radiogroup", { name: "テキスト補正Provider" })).getAllByRole("radio");
    expect(options.map((o) => o.textContent)).toEqual(["OpenRouter", "OpenAI Compatible"]);
    options.forEach((option) => fireEvent.click(option));
    expect(onChange.mock.calls).toEqual(shared.correctionProviders.map((p) => [mode.id, { provider: p.id }]));
  });
});

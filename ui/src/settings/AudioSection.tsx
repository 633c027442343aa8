import { openWhisperModelFolder, type SecretProvider } from "../bridge";
import { SegmentedControl } from "../components/SegmentedControl";
import { SettingRow } from "../components/SettingRow";
import { API_KEYS, TRANSCRIPTION_PROVIDERS } from "../constants";
import { Check, FolderOpen } from "../icons";
import { formatBytes } from "./format";
import { FormField, PlainTextInput } from "./FormControls";
import { SectionHeading } from "./SectionHeading";
import type { SectionProps } from "./sectionProps";
import type { SecretFields } from "./useSecretInputs";
import type { WhisperModels } from "./useWhisperModels";
import { openrouterKeyDescription, sonioxKeyDescription, whisperBinaryHelp } from "./texts";

const ignore = () => {};

const PROVIDERS = TRANSCRIPTION_PROVIDERS.map(({ id, label }) => ({ value: id, label }));

function providerDescription(provider: string): string {
  if (provider === "whisper.cpp") return "音声を端末内のwhisper.cppで処理します。音声は外部へ送信されません。";
  if (provider === "soniox")
    return "録音音声をSonioxの音声認識APIへ送信します。RealtimeではWebSocket、AsyncではファイルAPIを利用します。";
  return "録音音声はOpenRouterの音声文字起こしAPIへ送信されます。";
}

// What each key's row says of it while no key is stored. OpenRouter keys
// begin with "sk-or-v1-"; for Soniox no fixed prefix is assumed.
const KEY_ROWS: Record<SecretProvider, { description: (platform: string) => string; placeholder: string }> = {
  openrouter: { description: openrouterKeyDescription, placeholder: "sk-or-v1-…" },
  compatible: {
    description: () => "テキスト補正モードでOpenAI Compatibleを使う場合に必要です。APIキーはモード間で共用します。",
    placeholder: "任意",
  },
  soniox: { description: sonioxKeyDescription, placeholder: "…" },
};

function SecretField({ provider, id, secrets }: { provider: SecretProvider; id: string; secrets: SecretFields }) {
  const saved = secrets.status[provider];
  return (
    <div className="secret-control">
      <FormField id={id} label="APIキー" help={saved ? "保存済み。入力すると置き換えます。" : "未設定です。"}>
        <input
          id={id}
          type="password"
          autoComplete="off"
          value={secrets.inputs[provider]}
          placeholder={saved ? "••••••••••••" : KEY_ROWS[provider].placeholder}
          onChange={(event) => secrets.edit(provider, event.currentTarget.value)}
          onBlur={(event) => secrets.commit(provider, event.currentTarget.value)}
        />
      </FormField>
      <span className="secret-state" data-saved={saved ? "true" : "false"}>
        {saved ? (
          <>
            <Check size={14} strokeWidth={2} aria-hidden="true" />
            安全に保存済み
          </>
        ) : (
          "未保存"
        )}
      </span>
    </div>
  );
}

export interface AudioSectionProps extends SectionProps {
  audioDevices: string[];
  models: WhisperModels;
  secrets: SecretFields;
}

export function AudioSection({ draft, platform, audioDevices, models, secrets }: AudioSectionProps) {
  const { settings, update: updateSetting } = draft;
  const { modelList, backendStatus } = models;
  const custom = settings.whisperModel === "custom";
  const selected = custom ? undefined : modelList.find((m) => m.id === settings.whisperModel);

  const chooseSonioxMode = (mode: string) => {
    updateSetting("sonioxMode", mode);
    if (mode === "realtime" && settings.sonioxModel === "stt-async-v5") updateSetting("sonioxModel", "stt-rt-v5");
    if (mode === "async" && settings.sonioxModel === "stt-rt-v5") updateSetting("sonioxModel", "stt-async-v5");
  };

  const modelHelp = custom
    ? "任意のggmlモデルファイルを指定できます。"
    : selected
      ? `${selected.size} · ${selected.downloaded ? "ダウンロード済み" : "未ダウンロード"}`
      : "モデル情報を読み込んでいます。";

  const downloadingThis = models.downloadingModelId !== null && models.downloadingModelId === settings.whisperModel;

  let providerBlock;
  if (settings.transcriptionProvider === "openrouter") {
    providerBlock = (
      <FormField id="stt-model" label="モデルID">
        <PlainTextInput id="stt-model" value={settings.transcriptionModel} onChange={(value) => updateSetting("transcriptionModel", value)} />
      </FormField>
    );
  } else if (settings.transcriptionProvider === "soniox") {
    providerBlock = (
      <>
        <SegmentedControl
          label="Soniox接続方式"
          value={settings.sonioxMode}
          options={[
            { value: "realtime", label: "Realtime" },
            { value: "async", label: "Async" },
          ]}
          onChange={chooseSonioxMode}
        />
        <FormField
          id="soniox-model"
          label="Sonioxモデル"
          help={
            settings.sonioxMode === "realtime"
              ? "既定値は stt-rt-v5。録音中の音声をWebSocketへ逐次送信します。"
              : "既定値は stt-async-v5。Sonioxの非同期ファイルAPIを使用します。"
          }
        >
          <PlainTextInput id="soniox-model" value={settings.sonioxModel} onChange={(value) => updateSetting("sonioxModel", value)} />
        </FormField>
        <SegmentedControl
          label="<end>の扱い"
          value={settings.sonioxEndMarker}
          options={[
            { value: "newline", label: "改行" },
            { value: "remove", label: "削除" },
          ]}
          onChange={(v) => updateSetting("sonioxEndMarker", v)}
        />
      </>
    );
  } else {
    providerBlock = (
      <>
        <FormField id="whisper-binary" label="whisper.cpp実行ファイル" help={whisperBinaryHelp(platform)}>
          <PlainTextInput id="whisper-binary" value={settings.whisperCppBinary} onChange={(value) => updateSetting("whisperCppBinary", value)} />
        </FormField>
        <FormField id="whisper-model-choice" label="whisper.cppモデル" help={modelHelp}>
          <select
            id="whisper-model-choice"
            value={settings.whisperModel}
            onChange={(e) => updateSetting("whisperModel", e.currentTarget.value)}
          >
            {modelList.map((model) => (
              <option key={model.id} value={model.id}>
                {`${model.label} · ${model.size}`}
              </option>
            ))}
            <option value="custom">カスタムモデル</option>
          </select>
          {selected && (
            <div className="model-download-row">
              <span className="model-download-source">公式モデル · {selected.fileName}</span>
              <span className="model-download-row__actions">
                <button
                  type="button"
                  className="button button--secondary"
                  data-state={downloadingThis ? "loading" : "default"}
                  disabled={
                    selected.downloaded ||
                    models.downloadingModelId !== null ||
                    models.downloadBusy ||
                    models.deletingModelId !== null
                  }
                  onClick={models.openDownloadDialog}
                >
                  {downloadingThis ? "ダウンロード中…" : selected.downloaded ? "ダウンロード済み" : "モデルをダウンロード"}
                </button>
                {selected.downloaded && (
                  <button
                    type="button"
                    className="button button--danger"
                    disabled={models.deletingModelId !== null || models.downloadBusy}
                    onClick={models.deleteSelectedModel}
                  >
                    {models.deletingModelId === settings.whisperModel ? "削除中…" : "削除"}
                  </button>
                )}
              </span>
            </div>
          )}
        </FormField>
        {custom && (
          <FormField id="whisper-model-path" label="カスタムモデルファイル" help="whisper.cppのggmlモデルファイルを指定します。">
            <div className="folder-picker">
              <PlainTextInput id="whisper-model-path" value={settings.whisperCppModel} onChange={(value) => updateSetting("whisperCppModel", value)} />
              <button
                type="button"
                className="button button--secondary"
                onClick={() => void openWhisperModelFolder(settings.whisperCppModel).catch(ignore)}
              >
                <FolderOpen size={16} strokeWidth={2} aria-hidden="true" />
                フォルダを開く
              </button>
            </div>
          </FormField>
        )}
        {backendStatus.bundled ? (
          <div className="model-download-row">
            <span className="model-download-source">GPUバックエンド（CUDA 12.4） · アプリに同梱済み</span>
          </div>
        ) : backendStatus.downloaded ? (
          <div className="model-download-row">
            <span className="model-download-source">GPUバックエンド（CUDA 12.4） · {formatBytes(backendStatus.sizeBytes)}</span>
            <button
              type="button"
              className="button button--danger"
              disabled={models.backendDeleting || models.downloadBusy}
              onClick={models.deleteBackend}
            >
              {models.backendDeleting ? "削除中…" : "削除"}
            </button>
          </div>
        ) : backendStatus.offered === false ? (
          <div className="model-download-row">
            <span className="model-download-source">GPUバックエンド（CUDA 12.4） · このプラットフォームには提供されていません</span>
          </div>
        ) : null}
      </>
    );
  }

  return (
    <section className="settings-section" aria-labelledby="audio-title">
      <SectionHeading id="audio-title" title="音声入力" description="録音デバイスと、クラウドまたはローカルの文字起こし方法を選びます。" />
      <div className="settings-sheet">
        <SettingRow
          label="マイク"
          description="録音に使用する入力デバイスです。"
          control={
            <FormField id="microphone" label="入力デバイス">
              <select id="microphone" value={settings.microphoneDevice} onChange={(e) => updateSetting("microphoneDevice", e.currentTarget.value)}>
                <option value="">システム既定</option>
                {audioDevices.map((device) => (
                  <option key={device} value={device}>
                    {device}
                  </option>
                ))}
              </select>
            </FormField>
          }
        />
        <SettingRow
          label="文字起こし"
          description={providerDescription(settings.transcriptionProvider)}
          control={
            <div className="field-stack">
              <SegmentedControl
                label="文字起こしProvider"
                value={settings.transcriptionProvider}
                options={PROVIDERS}
                onChange={(v) => updateSetting("transcriptionProvider", v)}
              />
              {providerBlock}
              <FormField id="stt-language" label="言語コード" help="日本語は ja。空欄なら自動判定します。">
                <PlainTextInput id="stt-language" value={settings.transcriptionLanguage} onChange={(value) => updateSetting("transcriptionLanguage", value)} />
              </FormField>
            </div>
          }
        />
        {API_KEYS.map((key) => (
          <SettingRow
            key={key.id}
            label={`${key.label} APIキー`}
            description={KEY_ROWS[key.id].description(platform)}
            control={<SecretField provider={key.id} id={`${key.id}-key`} secrets={secrets} />}
          />
        ))}
      </div>
    </section>
  );
}

import { openSoundsFolder, previewSoundEffect, type SoundEffectsLibrary } from "../bridge";
import { SettingRow } from "../components/SettingRow";
import { FormField, ToggleSwitch } from "./FormControls";
import { SectionHeading } from "./SectionHeading";
import type { SectionProps } from "./sectionProps";
import { UpdateBanner } from "./UpdateBanner";
import type { UpdateBannerState } from "./useUpdateBanner";

// The version written in package.json, compiled in by the build.
export const appVersion: string = __APP_VERSION__;
export const FALLBACK_CUSTOM_ACCENT = "#7c3aed";

const ACCENTS: ReadonlyArray<readonly [string, string]> = [
  ["violet", "バイオレット"],
  ["blue", "ブルー"],
  ["green", "グリーン"],
  ["orange", "オレンジ"],
  ["rose", "ローズ"],
  ["custom", "カスタム"],
];

const ignore = () => {};

export interface GeneralSectionProps extends SectionProps {
  updateBanner: UpdateBannerState;
  soundLibrary: SoundEffectsLibrary | null;
  reloadSoundLibrary: () => void;
}

export function GeneralSection({ draft, updateBanner, soundLibrary, reloadSoundLibrary }: GeneralSectionProps) {
  const { settings, update: updateSetting } = draft;
  const customColor = settings.customAccentColor === "" ? FALLBACK_CUSTOM_ACCENT : settings.customAccentColor;
  const files = soundLibrary?.files ?? [];
  const chooseAccentColor = (name: string) => {
    const latest = draft.current();
    draft.apply({
      ...latest,
      accentColor: name,
      customAccentColor: name === "custom" ? latest.customAccentColor || FALLBACK_CUSTOM_ACCENT : "",
    });
  };
  // Turning the sounds on reads the folder again: files may have come or gone.
  const setSoundEffects = (on: boolean) => {
    const wasOn = draft.current().soundEffects;
    updateSetting("soundEffects", on);
    if (on && !wasOn) reloadSoundLibrary();
  };
  const soundRow = (kind: "start" | "stop") => {
    const key = kind === "start" ? "soundEffectsCustomStart" : "soundEffectsCustomStop";
    const stored = settings[key];
    const shown = stored !== null && files.includes(stored) ? stored : "";
    return (
      <div className="sound-effects-library__row">
        <span className="sound-effects-library__label">{kind === "start" ? "開始音" : "終了音"}</span>
        <select
          aria-label={kind === "start" ? "開始音のファイル" : "終了音のファイル"}
          value={shown}
          onChange={(event) => updateSetting(key, event.currentTarget.value === "" ? null : event.currentTarget.value)}
        >
          <option value="">内蔵（既定）</option>
          {files.map((file) => (
            <option key={file} value={file}>
              {file}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="button button--secondary button--small"
          onClick={() => void previewSoundEffect(kind, settings[key]).catch(ignore)}
        >
          試聴
        </button>
      </div>
    );
  };

  return (
    <section className="settings-section" aria-labelledby="general-title">
      <SectionHeading id="general-title" title="一般" description="アプリの起動方法と録音操作を設定します。" />
      <UpdateBanner status={updateBanner.status} notesShown={updateBanner.notesShown} onShowNotes={updateBanner.showNotes} />
      <div className="settings-sheet">
        <SettingRow
          label="アクセントカラー"
          description="選択状態と処理中のインジケーターに使用します。"
          control={
            <div className={`accent-color-controls${settings.accentColor === "custom" ? " accent-color-controls--with-picker" : ""}`}>
              <FormField id="accent-color" label="テーマカラー">
                <select
                  id="accent-color"
                  value={settings.accentColor}
                  onChange={(event) => chooseAccentColor(event.currentTarget.value)}
                >
                  {ACCENTS.map(([value, text]) => (
                    <option key={value} value={value}>
                      {text}
                    </option>
                  ))}
                </select>
              </FormField>
              {settings.accentColor === "custom" && (
                <FormField id="custom-accent-color" label="カスタムカラー" help="色を選ぶと即時反映されます。">
                  <div className="accent-color-picker">
                    <input
                      id="custom-accent-color"
                      type="color"
                      aria-label="カスタムアクセントカラー"
                      value={customColor}
                      onChange={(event) => draft.apply({ ...draft.current(), customAccentColor: event.currentTarget.value })}
                    />
                    <span className="accent-color-picker__value">{customColor}</span>
                  </div>
                </FormField>
              )}
            </div>
          }
        />
        <SettingRow
          label="ログイン時に起動"
          description="バックグラウンドで起動し、すぐにショートカットを使える状態にします。"
          control={
            <ToggleSwitch checked={settings.autostart} onChange={(v) => updateSetting("autostart", v)} label="ログイン時に起動" />
          }
        />
        <SettingRow
          label="録音時のサウンド効果"
          description="録音の開始時と終了時にサウンドを再生します。サウンドフォルダに入れた音声ファイルを個別に選べます。"
          control={
            <div className="sound-effects-controls">
              <ToggleSwitch
                checked={settings.soundEffects}
                onChange={setSoundEffects}
                label="録音時のサウンド効果"
              />
              {settings.soundEffects && (
                <>
                  <div className="sound-effects-volume">
                    <input
                      id="sound-effects-volume"
                      type="range"
                      min={0}
                      max={100}
                      step={1}
                      aria-label="サウンド効果の音量"
                      value={settings.soundEffectsVolume}
                      onChange={(event) => updateSetting("soundEffectsVolume", Number(event.currentTarget.value))}
                    />
                    <span className="sound-effects-volume__value">{settings.soundEffectsVolume}%</span>
                  </div>
                  <div className="sound-effects-library">
                    <div className="sound-effects-library__folder">
                      <span className="sound-effects-library__path" title={soundLibrary?.folder}>
                        {soundLibrary ? soundLibrary.folder : "サウンドフォルダを読み込み中..."}
                      </span>
                      <button
                        type="button"
                        className="button button--secondary button--small"
                        onClick={() => void openSoundsFolder().catch(ignore)}
                      >
                        フォルダを開く
                      </button>
                      <button type="button" className="button button--secondary button--small" onClick={reloadSoundLibrary}>
                        再読み込み
                      </button>
                    </div>
                    {soundRow("start")}
                    {soundRow("stop")}
                  </div>
                </>
              )}
            </div>
          }
        />
        <SettingRow
          label="バージョン"
          description="現在インストールされているOrvaneのバージョンです。"
          control={<span className="version-value">v{appVersion}</span>}
        />
      </div>
    </section>
  );
}

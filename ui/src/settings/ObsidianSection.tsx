import { pickObsidianFolder } from "../bridge";
import { SegmentedControl } from "../components/SegmentedControl";
import { SettingRow } from "../components/SettingRow";
import { FolderOpen } from "../icons";
import { notePreview } from "./format";
import { ToggleSwitch } from "./FormControls";
import { SectionHeading } from "./SectionHeading";
import type { SectionProps } from "./sectionProps";
import { ShortcutRecorder } from "./ShortcutRecorder";

const ignore = () => {};

export function ObsidianSection({ draft, platform }: SectionProps) {
  const { settings, update: updateSetting } = draft;
  const chooseFolder = () => {
    pickObsidianFolder().then((path) => {
      if (typeof path === "string" && path !== "") updateSetting("obsidianFolder", path);
    }, ignore);
  };
  return (
    <section className="settings-section" aria-labelledby="obsidian-title">
      <SectionHeading id="obsidian-title" title="Obsidian" description="ショートカット、テキスト補正、デイリーノートの保存先を設定します。" />
      <div className="settings-sheet">
        <SettingRow
          label="Obsidianショートカット"
          description="ほかのアプリを使用中でも録音を開始できます。"
          control={<ShortcutRecorder value={settings.shortcut} platform={platform} onChange={(v) => updateSetting("shortcut", v)} />}
        />
        <SettingRow
          label="録音操作"
          description="長押し、または開始・停止を切り替えるトグルから選びます。"
          control={
            <SegmentedControl
              label="Obsidianの録音操作"
              value={settings.inputMode}
              options={[
                { value: "hold", label: "長押し" },
                { value: "toggle", label: "トグル" },
              ]}
              onChange={(v) => updateSetting("inputMode", v)}
            />
          }
        />
        <SettingRow
          label="AIテキスト補正"
          description="文字起こし後、確認画面に表示する本文を整えます。"
          control={
            <ToggleSwitch checked={settings.proofreadingEnabled} onChange={(v) => updateSetting("proofreadingEnabled", v)} label="Obsidian用AIテキスト補正" />
          }
        />
        <SettingRow
          label="保存フォルダ"
          description="Vault内のデイリーノート用フォルダを直接選択します。"
          control={
            <div className="folder-picker">
              <span className="folder-picker__path" title={settings.obsidianFolder}>
                {settings.obsidianFolder === "" ? "フォルダが選択されていません" : settings.obsidianFolder}
              </span>
              <button type="button" className="button button--secondary" onClick={chooseFolder}>
                <FolderOpen size={16} strokeWidth={2} aria-hidden="true" />
                選択
              </button>
            </div>
          }
        />
        <SettingRow
          label="時刻"
          description="メモ本文の先頭に24時間表記の時刻を追加します。"
          control={
            <SegmentedControl
              label="時刻"
              value={settings.includeTime ? "with-time" : "without-time"}
              options={[
                { value: "without-time", label: "なし" },
                { value: "with-time", label: "あり" },
              ]}
              onChange={(v) => updateSetting("includeTime", v === "with-time")}
            />
          }
        />
        <SettingRow
          label="追記形式"
          description="通常段落またはMarkdownの箇条書きで追記します。"
          control={
            <SegmentedControl
              label="追記形式"
              value={settings.noteFormat}
              options={[
                { value: "paragraph", label: "通常段落" },
                { value: "bullet", label: "箇条書き" },
              ]}
              onChange={(v) => updateSetting("noteFormat", v)}
            />
          }
        />
        <SettingRow label="プレビュー" description="保存時は前後に必要な改行を補います。" control={<pre className="markdown-preview">{notePreview(settings)}</pre>} />
      </div>
    </section>
  );
}

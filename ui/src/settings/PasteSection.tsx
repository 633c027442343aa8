import { SegmentedControl } from "../components/SegmentedControl";
import { SettingRow } from "../components/SettingRow";
import { ToggleSwitch } from "./FormControls";
import { SectionHeading } from "./SectionHeading";
import type { SectionProps } from "./sectionProps";
import { ShortcutRecorder } from "./ShortcutRecorder";
import { autoPasteDescription, pasteDeliveryDescription } from "./texts";

const INPUT_MODES = [
  { value: "hold", label: "長押し" },
  { value: "toggle", label: "トグル" },
];

export function PasteSection({ draft, platform }: SectionProps) {
  const { settings, update: updateSetting } = draft;
  const toggle = (label: string, key: "pasteAutoPasteOnFocus" | "pasteDragDropEnabled" | "pasteProofreadingEnabled") => (
    <ToggleSwitch checked={settings[key]} onChange={(v) => updateSetting(key, v)} label={label} />
  );
  return (
    <section className="settings-section" aria-labelledby="paste-title">
      <SectionHeading id="paste-title" title="貼り付け" description="文字起こしした本文を、処理完了時にフォーカス中の入力欄へ貼り付けます。" />
      <div className="settings-sheet">
        <SettingRow
          label="貼り付けショートカット"
          description="入力先を確認できない場合は、インジケーターを目的の入力位置へドラッグして貼り付けられます。"
          control={<ShortcutRecorder value={settings.pasteShortcut} platform={platform} onChange={(v) => updateSetting("pasteShortcut", v)} />}
        />
        <SettingRow
          label="録音操作"
          description="貼り付け用ショートカットの長押し・トグルを個別に設定できます。"
          control={
            <SegmentedControl label="貼り付けの録音操作" value={settings.pasteInputMode} options={INPUT_MODES} onChange={(v) => updateSetting("pasteInputMode", v)} />
          }
        />
        <SettingRow
          label="貼り付け方式"
          description={pasteDeliveryDescription(platform)}
          control={
            <SegmentedControl
              label="貼り付け方式"
              value={settings.pasteDeliveryMode}
              options={[
                { value: "simple", label: "簡易Ctrl+V" },
                { value: "uia", label: "UI Automation" },
              ]}
              onChange={(v) => updateSetting("pasteDeliveryMode", v)}
            />
          }
        />
        <SettingRow
          label="入力欄選択時に自動貼り付け"
          description={autoPasteDescription(platform)}
          control={toggle("入力欄選択時に自動貼り付け", "pasteAutoPasteOnFocus")}
        />
        <SettingRow
          label="ドラッグ＆ドロップ"
          description="直接貼り付けできない場合に、インジケーターから入力欄へドラッグして貼り付けます。"
          control={toggle("ドラッグ＆ドロップ", "pasteDragDropEnabled")}
        />
        <SettingRow
          label="貼り付け時のテキスト補正"
          description="有効にすると、貼り付ける直前に選択したテキスト補正モードを使います。"
          control={toggle("貼り付け時のテキスト補正", "pasteProofreadingEnabled")}
        />
      </div>
      <p className="settings-inline-note">モードの追加・編集は左の「テキスト補正」タブから行えます。</p>
    </section>
  );
}

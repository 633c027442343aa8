import { Check, CircleHelp, Clipboard, History, MicVocal, Settings2 } from "../icons";
import { ObsidianIcon } from "./ObsidianIcon";

export type SectionId = "general" | "audio" | "textCorrection" | "paste" | "obsidian" | "history" | "about";

type IconComponent = (props: { size?: number; strokeWidth?: number; "aria-hidden"?: boolean | "true" }) => React.ReactNode;

export const settingsSections: ReadonlyArray<{ id: SectionId; label: string; icon: IconComponent; headingId: string }> = [
  { id: "general", label: "一般", icon: Settings2, headingId: "general-title" },
  { id: "audio", label: "音声入力", icon: MicVocal, headingId: "audio-title" },
  { id: "textCorrection", label: "テキスト補正", icon: Settings2, headingId: "text-correction-title" },
  { id: "paste", label: "貼り付け", icon: Clipboard, headingId: "paste-title" },
  { id: "obsidian", label: "Obsidian", icon: ObsidianIcon, headingId: "obsidian-title" },
  { id: "history", label: "録音履歴", icon: History, headingId: "history-title" },
  { id: "about", label: "このアプリについて", icon: CircleHelp, headingId: "about-title" },
];

export function SettingsNav({ active, onSelect }: { active: SectionId; onSelect: (id: SectionId) => void }) {
  return (
    <aside className="settings-nav" aria-label="設定カテゴリー">
      <nav>
        {settingsSections.map(({ id, label, icon: Icon }) => (
          <button key={id} type="button" className="settings-nav__item" data-active={id === active} onClick={() => onSelect(id)}>
            <span className="settings-nav__icon">
              <Icon size={15} strokeWidth={1.8} aria-hidden="true" />
            </span>
            <span className="settings-nav__label">{label}</span>
            <span className="settings-nav__check">
              <Check size={13} strokeWidth={2} aria-hidden="true" />
            </span>
          </button>
        ))}
      </nav>
    </aside>
  );
}

import { formatShortcut, modeSummary, outputModeLabel } from "./format";
import { SectionHeading } from "./SectionHeading";
import { addModeTo, makeModeDefaultIn } from "./modes";
import type { SectionProps } from "./sectionProps";

export function TextCorrectionSection({ draft, platform, openModeDialog }: SectionProps & { openModeDialog: (id: string) => void }) {
  const { settings } = draft;
  const addMode = () => {
    const { settings: next, id } = addModeTo(draft.current(), Date.now());
    draft.apply(next);
    openModeDialog(id);
  };
  const makeModeDefault = (target: "obsidian" | "paste", id: string) => {
    const next = makeModeDefaultIn(draft.current(), target, id);
    if (next) draft.apply(next);
  };
  return (
    <section className="settings-section" aria-labelledby="text-correction-title">
      <SectionHeading
        id="text-correction-title"
        title="テキスト補正"
        description="音声認識結果を整えるAIモードを作成し、利用先とショートカットを管理します。"
      />
      <div className="settings-sheet proofreading-mode-list">
        <div className="proofreading-mode-list__toolbar">
          <div>
            <strong className="proofreading-mode-list__title">補正モード</strong>
            <p className="proofreading-mode-list__lead">詳細からProvider、モデル、指示文、思考強度を設定できます。</p>
          </div>
          <button type="button" className="button button--primary" onClick={addMode}>
            ＋ 追加
          </button>
        </div>
        {settings.proofreadingModes.map((mode) => {
          const obsidianDefault = mode.id === settings.defaultProofreadingMode;
          const pasteDefault = mode.id === settings.pasteProofreadingMode;
          return (
            <article key={mode.id} className="proofreading-mode-card">
              <div className="proofreading-mode-card__main">
                <div className="proofreading-mode-card__title">
                  <strong>{mode.name}</strong>
                  {obsidianDefault && <span className="proofreading-mode-card__badge">Obsidian既定</span>}
                  {pasteDefault && <span className="proofreading-mode-card__badge">貼り付け既定</span>}
                </div>
                <p className="proofreading-mode-card__summary">{modeSummary(mode)}</p>
                <div className="proofreading-mode-card__meta">
                  <button
                    type="button"
                    className={`mode-default-button${obsidianDefault ? " mode-default-button--active" : ""}`}
                    title="Obsidian録音の既定モードにする"
                    onClick={() => makeModeDefault("obsidian", mode.id)}
                  >
                    Obsidian既定
                  </button>
                  <button
                    type="button"
                    className={`mode-default-button${pasteDefault ? " mode-default-button--active" : ""}`}
                    title="貼り付け録音の既定モードにする"
                    onClick={() => makeModeDefault("paste", mode.id)}
                  >
                    貼り付け既定
                  </button>
                  <span className="proofreading-mode-card__pill">ショートカット時：{outputModeLabel(mode.outputMode)}</span>
                  {mode.shortcut !== "" && <kbd className="proofreading-mode-card__key">{formatShortcut(mode.shortcut, platform)}</kbd>}
                </div>
              </div>
              <button type="button" className="button button--secondary" onClick={() => openModeDialog(mode.id)}>
                詳細
              </button>
            </article>
          );
        })}
      </div>
    </section>
  );
}

import type { ProofreadingMode } from "../bridge";
import { SegmentedControl } from "../components/SegmentedControl";
import { CORRECTION_PROVIDERS } from "../constants";
import { FormField, PlainTextInput } from "./FormControls";
import { ShortcutRecorder } from "./ShortcutRecorder";
import { useModalDialog } from "./useModalDialog";

const CORRECTION_OPTIONS = CORRECTION_PROVIDERS.map(({ id, label }) => ({ value: id, label }));

export interface ProofreadingModeEditorProps {
  modes: ProofreadingMode[];
  selectedId: string | null;
  platform: string;
  idPrefix: string;
  onChange: (id: string, changes: Partial<ProofreadingMode>) => void;
  onRemove: (id: string) => void;
}

export function ProofreadingModeEditor({ modes, selectedId, platform, idPrefix, onChange, onRemove }: ProofreadingModeEditorProps) {
  const mode = modes.find((m) => m.id === selectedId) ?? modes[0];
  if (!mode) return null;
  const id = (name: string) => `${idPrefix}-${name}`;
  const change = (changes: Partial<ProofreadingMode>) => onChange(mode.id, changes);
  return (
    <div className="proofreading-mode-editor">
      <div className="proofreading-mode-editor__details">
        <FormField id={id("name")} label="モード名">
          <input id={id("name")} type="text" value={mode.name} onChange={(e) => change({ name: e.currentTarget.value })} />
        </FormField>
        <SegmentedControl
          label="テキスト補正Provider"
          value={mode.provider}
          options={CORRECTION_OPTIONS}
          onChange={(v) => change({ provider: v })}
        />
        {mode.provider === "openrouter" ? (
          <FormField id={id("openrouter-model")} label="OpenRouterモデル">
            <PlainTextInput id={id("openrouter-model")} value={mode.openrouterModel} onChange={(value) => change({ openrouterModel: value })} />
          </FormField>
        ) : (
          <div className="field-stack">
            <FormField id={id("compatible-url")} label="Base URL">
              <input
                id={id("compatible-url")}
                type="url"
                spellCheck={false}
                value={mode.compatibleBaseUrl}
                onChange={(e) => change({ compatibleBaseUrl: e.currentTarget.value })}
              />
            </FormField>
            <FormField id={id("compatible-model")} label="モデルID">
              <PlainTextInput id={id("compatible-model")} value={mode.compatibleModel} onChange={(value) => change({ compatibleModel: value })} />
            </FormField>
            <FormField id={id("compatible-headers")} label="追加ヘッダー（JSON）">
              <textarea
                id={id("compatible-headers")}
                spellCheck={false}
                value={mode.compatibleHeaders}
                onChange={(e) => change({ compatibleHeaders: e.currentTarget.value })}
              />
            </FormField>
          </div>
        )}
        <FormField id={id("reasoning")} label="思考強度">
          <select id={id("reasoning")} value={mode.reasoningEffort} onChange={(e) => change({ reasoningEffort: e.currentTarget.value })}>
            <option value="none">なし</option>
            <option value="low">低</option>
            <option value="medium">中</option>
            <option value="high">高</option>
          </select>
        </FormField>
        <div className="proofreading-mode-editor__shortcut">
          <span className="field__label">モード専用ショートカット</span>
          <ShortcutRecorder value={mode.shortcut} platform={platform} onChange={(shortcut) => change({ shortcut })} />
          <div className="proofreading-mode-editor__shortcut-line">
            <span>空欄なら既定モードとしてのみ使用します。</span>
            {mode.shortcut !== "" && (
              <button type="button" className="button button--secondary" onClick={() => change({ shortcut: "" })}>
                解除
              </button>
            )}
          </div>
        </div>
        <label className="proofreading-mode-editor__clipboard">
          <input type="checkbox" checked={mode.includeClipboard} onChange={(e) => change({ includeClipboard: e.currentTarget.checked })} />
          <span>
            現在のクリップボード文章をAIへ渡す
            <small>録音開始時点の文章を参考情報としてテキスト補正へ追加します。</small>
          </span>
        </label>
        <div className="proofreading-mode-editor__usage" role="group" aria-label="利用先">
          <span className="proofreading-mode-editor__usage-label">利用先</span>
          <label>
            <input type="checkbox" checked={mode.useForPaste} onChange={(e) => change({ useForPaste: e.currentTarget.checked })} /> 貼り付け
          </label>
          <label>
            <input type="checkbox" checked={mode.useForObsidian} onChange={(e) => change({ useForObsidian: e.currentTarget.checked })} /> Obsidian
          </label>
        </div>
        <FormField id={id("output")} label="ショートカット時の出力">
          <select id={id("output")} value={mode.outputMode} onChange={(e) => change({ outputMode: e.currentTarget.value })}>
            <option value="paste">貼り付け</option>
            <option value="obsidian">Obsidianに保存</option>
            <option value="display">回答だけ表示</option>
          </select>
        </FormField>
        <FormField id={id("prompt")} label="システム指示">
          <textarea id={id("prompt")} value={mode.prompt} onChange={(e) => change({ prompt: e.currentTarget.value })} />
        </FormField>
        <button
          type="button"
          className="button button--danger proofreading-mode-editor__remove"
          disabled={modes.length <= 1}
          onClick={() => onRemove(mode.id)}
        >
          このモードを削除
        </button>
      </div>
    </div>
  );
}

export interface ModeDialogProps {
  modes: ProofreadingMode[];
  openModeId: string | null;
  platform: string;
  onChange: (id: string, changes: Partial<ProofreadingMode>) => void;
  onRemove: (id: string) => void;
  onClose: () => void;
}

export function ModeDialog({ modes, openModeId, platform, onChange, onRemove, onClose }: ModeDialogProps) {
  const ref = useModalDialog(openModeId !== null, onClose);
  const openMode = modes.find((m) => m.id === openModeId);
  return (
    <dialog ref={ref} className="mode-dialog" aria-labelledby="mode-dialog-title">
      <div className="mode-dialog__surface">
        <div className="mode-dialog__heading">
          <div>
            <span className="download-dialog__eyebrow">テキスト補正</span>
            <h2 id="mode-dialog-title" className="mode-dialog__title">
              {openMode ? openMode.name : "補正モード"}
            </h2>
          </div>
          <button type="button" className="icon-button download-dialog__close" aria-label="閉じる" onClick={onClose}>
            ×
          </button>
        </div>
        {openMode && (
          <ProofreadingModeEditor
            modes={modes}
            selectedId={openMode.id}
            platform={platform}
            idPrefix="mode-dialog"
            onChange={onChange}
            onRemove={(id) => {
              onRemove(id);
              onClose();
            }}
          />
        )}
        <div className="mode-dialog__actions">
          <button type="button" className="button button--primary" onClick={onClose}>
            完了
          </button>
        </div>
      </div>
    </dialog>
  );
}

import { useEffect, useRef, useState } from "react";
import { formatShortcut } from "./format";
import { IDLE_RECORDER, RECORDING_START, recorderKeyDown, recorderKeyUp, type RecorderState } from "./recorder";

export interface ShortcutRecorderProps {
  value: string;
  platform: string;
  onChange: (shortcut: string) => void;
  id?: string;
}

export function ShortcutRecorder({ value, platform, onChange, id }: ShortcutRecorderProps) {
  const [state, setState] = useState<RecorderState>(IDLE_RECORDER);
  const stateRef = useRef(state);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const platformRef = useRef(platform);
  platformRef.current = platform;

  useEffect(() => {
    if (!state.recording) return;
    const apply = (step: { state: RecorderState; commit?: string }) => {
      stateRef.current = step.state;
      setState(step.state);
      if (step.commit !== undefined) onChangeRef.current(step.commit);
    };
    // Capture phase on the window: the recorder hears keys before anything else.
    const down = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      apply(recorderKeyDown(stateRef.current, event.code, platformRef.current));
    };
    const up = (event: KeyboardEvent) => apply(recorderKeyUp(stateRef.current, event.code, platformRef.current));
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
    };
  }, [state.recording]);

  const start = () => {
    stateRef.current = RECORDING_START;
    setState(RECORDING_START);
  };

  const label = state.recording
    ? state.shown.length > 0
      ? formatShortcut(state.shown.join("+"), platform)
      : "キーを入力…"
    : formatShortcut(value, platform);

  return (
    <div className="shortcut-recorder">
      <button
        id={id}
        type="button"
        className="shortcut-recorder__button"
        data-state={state.recording ? "recording" : "default"}
        aria-pressed={state.recording}
        onClick={start}
      >
        {label}
      </button>
      {state.message !== "" ? (
        <p className="field-message" role="alert">
          {state.message}
        </p>
      ) : (
        <p className="field-message">{state.recording ? "最大4キー・キー入力で確定・Escでキャンセル" : "クリックして変更"}</p>
      )}
    </div>
  );
}

import { useCallback, useEffect, useState } from "react";
import { closeWindow, isWindowMaximized, minimizeWindow, onWindowResized, toggleMaximizeWindow, useSubscription } from "../bridge";
import { Copy, Maximize2, Minus, Square, X } from "../icons";
import { resolvePlatform } from "./format";

const ignore = () => {};

const resized = (callback: (payload: unknown) => void) => onWindowResized(() => callback(null));

function browserPlatform(): string {
  return typeof navigator === "undefined" ? "" : String(navigator.platform ?? "");
}

export function WindowTitleBar({ platform }: { platform: string }) {
  const resolved = resolvePlatform(platform, browserPlatform());
  const mac = resolved === "macos";
  const [maximized, setMaximized] = useState(false);

  const refresh = useCallback(() => {
    isWindowMaximized().then((value) => setMaximized(value), ignore);
  }, []);
  useEffect(refresh, [refresh]);
  useSubscription<unknown>(resized, refresh);

  const minimize = (
    <button
      key="minimize"
      type="button"
      className="window-control window-control--minimize"
      aria-label="ウィンドウを最小化する"
      onClick={() => void minimizeWindow().catch(ignore)}
    >
      {mac ? <Minus size={8} strokeWidth={2.2} aria-hidden="true" /> : <Minus size={13} strokeWidth={1.5} aria-hidden="true" />}
    </button>
  );
  const maximize = (
    <button
      key="maximize"
      type="button"
      className="window-control window-control--maximize"
      aria-label={maximized ? "ウィンドウを元のサイズに戻す" : "ウィンドウを最大化する"}
      onClick={() => void toggleMaximizeWindow().then(refresh, ignore)}
    >
      {mac ? (
        <Maximize2 size={7} strokeWidth={2.2} aria-hidden="true" />
      ) : maximized ? (
        <Copy size={11} strokeWidth={1.4} aria-hidden="true" />
      ) : (
        <Square size={10} strokeWidth={1.4} aria-hidden="true" />
      )}
    </button>
  );
  const close = (
    <button
      key="close"
      type="button"
      className="window-control window-control--close"
      aria-label="ウィンドウを閉じる"
      onClick={() => void closeWindow().catch(ignore)}
    >
      {mac ? <X size={8} strokeWidth={2.2} aria-hidden="true" /> : <X size={13} strokeWidth={1.5} aria-hidden="true" />}
    </button>
  );

  return (
    <header className="window-titlebar" data-platform={resolved}>
      {/* The shell's own page script turns a press on a marked region into a
          window move and a double press into one maximise toggle; the bar
          only reads the new state afterwards, so the two never both toggle. */}
      <div className="window-titlebar__drag" data-orvane-drag-region="" onDoubleClick={refresh}>
        <span className="window-titlebar__name" data-orvane-drag-region="">
          Orvane
        </span>
      </div>
      <div className="window-controls" role="group" aria-label="ウィンドウ操作">
        {mac ? [close, minimize, maximize] : [minimize, maximize, close]}
      </div>
    </header>
  );
}

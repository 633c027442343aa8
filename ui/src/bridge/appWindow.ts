// The current window's own operations, used by the settings window's title bar.
// They reach the shell only inside it; in browser preview they do nothing and
// the window never counts as maximised.
import { inShell, invokeNative, listenNative, windowLabel, type Unsubscribe } from "./native";

/** The shell emits this to a window whenever that window's size changes. */
export const WINDOW_RESIZED_EVENT = "window-resized";

function windowCommand<T>(name: string): Promise<T> {
  return invokeNative<T>(`plugin:window|${name}`, { label: windowLabel() });
}

export async function minimizeWindow(): Promise<void> {
  if (inShell) await windowCommand<unknown>("minimize");
}

export async function toggleMaximizeWindow(): Promise<void> {
  if (inShell) await windowCommand<unknown>("toggle_maximize");
}

export async function isWindowMaximized(): Promise<boolean> {
  return inShell ? Boolean(await windowCommand<boolean>("is_maximized")) : false;
}

export async function closeWindow(): Promise<void> {
  if (inShell) await windowCommand<unknown>("close");
}

export async function startWindowDragging(): Promise<void> {
  if (inShell) await windowCommand<unknown>("start_dragging");
}

export function onWindowResized(callback: () => void): Promise<Unsubscribe> {
  if (!inShell) return Promise.resolve(() => {});
  return listenNative<unknown>(WINDOW_RESIZED_EVENT, () => callback());
}

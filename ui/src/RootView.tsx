import { CaptureOverlay } from "./capture/CaptureOverlay";
import { DragTokenView } from "./drag-token/DragTokenView";
import { SettingsWindow } from "./settings/SettingsWindow";

export type ViewName = "settings" | "capture" | "drag-token";

export function viewFromSearch(search: string): ViewName {
  const view = new URLSearchParams(search).get("view");
  if (view === "capture") return "capture";
  if (view === "drag-token") return "drag-token";
  return "settings";
}

export function RootView({ view }: { view: ViewName }) {
  if (view === "capture") return <CaptureOverlay />;
  if (view === "drag-token") return <DragTokenView />;
  return <SettingsWindow />;
}

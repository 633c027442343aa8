import { lazy, Suspense } from "react";

export type ViewName = "settings" | "capture" | "drag-token";

export function viewFromSearch(search: string): ViewName {
  const view = new URLSearchParams(search).get("view");
  if (view === "capture") return "capture";
  if (view === "drag-token") return "drag-token";
  return "settings";
}

// Each window's page loads only its own view: the three pages share one web
// process, and the small overlay and token need none of the settings window.
const CaptureOverlay = lazy(() => import("./capture/CaptureOverlay").then((m) => ({ default: m.CaptureOverlay })));
const DragTokenView = lazy(() => import("./drag-token/DragTokenView").then((m) => ({ default: m.DragTokenView })));
const SettingsWindow = lazy(() => import("./settings/SettingsWindow").then((m) => ({ default: m.SettingsWindow })));

export function RootView({ view }: { view: ViewName }) {
  return (
    <Suspense fallback={null}>
      {view === "capture" ? <CaptureOverlay /> : view === "drag-token" ? <DragTokenView /> : <SettingsWindow />}
    </Suspense>
  );
}

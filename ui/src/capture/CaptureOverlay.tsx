import { useDocumentAttribute } from "../useDocumentAttribute";
import "./capture.css";

export function CaptureOverlay() {
  useDocumentAttribute("data-view", "capture");
  return <main className="capture-card capture-card--idle" />;
}

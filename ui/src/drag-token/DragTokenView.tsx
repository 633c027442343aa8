import { useState } from "react";
import { accentStyle } from "../accent";
import { onDragTokenState, onSettingsUpdated, useSubscription } from "../bridge";
import type { AppSettings, DragTokenState } from "../bridge";
import iconUrl from "../assets/orvane-icon.png";
import { useDocumentAttribute } from "../useDocumentAttribute";
import "./drag-token.css";

interface TokenAccent {
  name: string;
  custom: string;
}

// Passive: the native drag code places, shows, moves and hides this window.
export function DragTokenView() {
  const [accent, setAccent] = useState<TokenAccent>({ name: "violet", custom: "" });
  useDocumentAttribute("data-view", "drag-token");

  useSubscription(onDragTokenState, (state: DragTokenState) => {
    setAccent((current) => ({
      name: typeof state.accentColor === "string" && state.accentColor !== "" ? state.accentColor : current.name,
      custom: typeof state.customAccentColor === "string" ? state.customAccentColor : current.custom,
    }));
  });
  useSubscription(onSettingsUpdated, (settings: AppSettings) => {
    setAccent({ name: settings.accentColor, custom: settings.customAccentColor });
  });

  return (
    <main className="drag-token-overlay" data-accent={accent.name} style={accentStyle(accent.custom)} aria-hidden="true">
      <img className="drag-token-overlay__icon" src={iconUrl} alt="" draggable={false} />
    </main>
  );
}

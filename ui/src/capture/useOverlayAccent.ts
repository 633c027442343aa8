import { useEffect, useState } from "react";
import { getSettings, onSettingsUpdated, useSubscription, type AppSettings } from "../bridge";

/** The accent the settings name, read at start and followed while the overlay lives. */
export function useOverlayAccent(): { accentColor: string; customAccentColor: string } {
  const [accentColor, setAccentColor] = useState("violet");
  const [customAccentColor, setCustomAccentColor] = useState("");

  useSubscription(onSettingsUpdated, (settings: AppSettings) => {
    setAccentColor(settings.accentColor);
    setCustomAccentColor(settings.customAccentColor);
  });

  useEffect(() => {
    let alive = true;
    getSettings().then(
      (settings) => {
        if (!alive || !settings) return;
        setAccentColor(settings.accentColor);
        setCustomAccentColor(settings.customAccentColor);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  return { accentColor, customAccentColor };
}

import type { AccentStyle } from "../accent";
import * as T from "./texts";

interface ResultCardProps {
  accentColor: string;
  accentStyle: AccentStyle;
  text: string;
  /** The payload's message: beyond the card's own title it says why the text is shown. */
  message?: string;
}

export function ResultCard({ accentColor, accentStyle, text, message }: ResultCardProps) {
  // A paste that found nowhere to wait falls back on this card; its message
  // tells the user why the text came here instead of into their window.
  const notice = message !== undefined && message !== "" && message !== T.LABEL_DISPLAYED ? message : null;
  return (
    <main
      className={`capture-card capture-card--review capture-card--displayed${notice ? " capture-card--with-notice" : ""}`}
      data-accent={accentColor}
      style={accentStyle}
      aria-live="polite"
    >
      <div className="capture-card__topline">
        <span className="capture-card__phase">{T.LABEL_DISPLAYED}</span>
        <span className="capture-card__file">{T.DISPLAYED_CLOSE}</span>
      </div>
      {notice && <p className="capture-card__notice">{notice}</p>}
      <p className="capture-card__live-transcript capture-card__live-transcript--result">{text}</p>
    </main>
  );
}

import { useEffect, useRef } from "react";
import type { KeyboardEvent } from "react";
import type { AccentStyle } from "../accent";
import { CircleAlert } from "../icons";
import { isImeComposing } from "./ime";
import * as T from "./texts";

interface ReviewCardProps {
  accentColor: string;
  accentStyle: AccentStyle;
  proofreadingApplied: boolean;
  fileName: string;
  text: string;
  /** Set while a failed save keeps the review pending: the failure's message. */
  failure: string | null;
  onChange: (text: string) => void;
  onApprove: () => void;
}

export function ReviewCard(props: ReviewCardProps) {
  const editor = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    editor.current?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || isImeComposing(event)) return;
    event.preventDefault();
    event.stopPropagation();
    props.onApprove();
  };

  const failed = props.failure !== null;
  return (
    <main
      className={`capture-card capture-card--review${failed ? " capture-card--review-failed" : ""}`}
      data-accent={props.accentColor}
      style={props.accentStyle}
      aria-live="polite"
    >
      <div className="capture-card__topline">
        <span className="capture-card__phase">{props.proofreadingApplied ? T.LABEL_PROOFREAD : T.LABEL_RAW}</span>
        <span className="capture-card__file">{props.fileName}</span>
      </div>
      <p className="capture-card__review-hint" aria-label={T.LABEL_REVIEW_HINT}>
        <kbd>Enter</kbd>
        {T.HINT_SAVE}
        <span aria-hidden="true">·</span> <kbd>Esc</kbd>
        {T.HINT_CANCEL}
      </p>
      {failed && (
        <p className="capture-card__review-error" role="alert">
          <CircleAlert size={13} aria-hidden="true" />
          <span>{props.failure === "" ? T.TITLE_ERROR : props.failure}</span>
        </p>
      )}
      <textarea
        ref={editor}
        className="review-text"
        aria-label={T.LABEL_REVIEW_TEXT}
        value={props.text}
        onChange={(event) => props.onChange(event.target.value)}
        onKeyDown={onKeyDown}
      />
    </main>
  );
}

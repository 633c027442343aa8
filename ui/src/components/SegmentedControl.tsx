import type { ReactNode } from "react";

export interface SegmentedOption<T extends string> {
  value: T;
  label: string;
}

export interface SegmentedControlProps<T extends string> {
  value: T;
  options: readonly SegmentedOption<T>[];
  onChange: (value: T) => void;
  label: string;
}

// A label with a line-break opportunity before each full-width opening
// bracket: 「whisper.cpp（ローカル）」 may break only as 「whisper.cpp」 /
// 「（ローカル）」 (keep-all alone lets WebKit break only at blanks).
function labelWithBreaks(label: string): ReactNode[] {
  return label
    .split(/(?=（)/u)
    .flatMap((part, index) => (index === 0 ? [part] : [<wbr key={index} />, part]));
}

export function SegmentedControl<T extends string>({ value, options, onChange, label }: SegmentedControlProps<T>) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map((option) => {
        const active = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            className="segmented__option"
            aria-checked={active}
            data-active={active}
            onClick={() => onChange(option.value)}
          >
            {labelWithBreaks(option.label)}
          </button>
        );
      })}
    </div>
  );
}

import type { ReactNode } from "react";

export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
}

export function ToggleSwitch({ checked, onChange, label }: ToggleSwitchProps) {
  return (
    <label className="switch">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
      <span className="switch__track" aria-hidden="true">
        <span className="switch__thumb" />
      </span>
      <span className="sr-only">{label}</span>
    </label>
  );
}

export interface FormFieldProps {
  id: string;
  label: string;
  help?: ReactNode;
  children: ReactNode;
}

export function FormField({ id, label, help, children }: FormFieldProps) {
  return (
    <div className="field">
      <label className="field__label" htmlFor={id}>
        {label}
      </label>
      {children}
      <p className="field-message">{help === undefined || help === "" ? " " : help}</p>
    </div>
  );
}

export interface PlainTextInputProps {
  id: string;
  value: string;
  onChange: (value: string) => void;
}

/** Model ids, paths and codes: taken as typed, without spell checking. */
export function PlainTextInput({ id, value, onChange }: PlainTextInputProps) {
  return (
    <input id={id} type="text" spellCheck={false} value={value} onChange={(event) => onChange(event.currentTarget.value)} />
  );
}

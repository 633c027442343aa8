import { useEffect, useRef } from "react";

/**
 * Keeps a dialog element shown modally exactly while `open` is true. Escape
 * goes to `onCancel` only; while `locked` the dialog stays open whatever the
 * browser does (Chromium lets a second Escape without user activation close a
 * dialog even though its cancel event was refused, so a dialog that closes
 * anyway is shown again).
 */
export function useModalDialog(open: boolean, onCancel: () => void, locked = false) {
  const ref = useRef<HTMLDialogElement>(null);
  const state = useRef({ open, locked, onCancel });
  state.current = { open, locked, onCancel };

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [open]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const keydown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" && event.code !== "Escape") return;
      // Escape during an input method composition belongs to the composition.
      if (event.isComposing || event.keyCode === 229) return;
      // Our own handling: the browser's dialog closing never sees the key.
      event.preventDefault();
      if (!state.current.locked) state.current.onCancel();
    };
    const cancel = (event: Event) => {
      event.preventDefault();
      if (!state.current.locked) state.current.onCancel();
    };
    const close = () => {
      if (!state.current.open) return;
      if (state.current.locked) dialog.showModal();
      else state.current.onCancel();
    };
    dialog.addEventListener("keydown", keydown);
    dialog.addEventListener("cancel", cancel);
    dialog.addEventListener("close", close);
    return () => {
      dialog.removeEventListener("keydown", keydown);
      dialog.removeEventListener("cancel", cancel);
      dialog.removeEventListener("close", close);
    };
  }, []);

  return ref;
}

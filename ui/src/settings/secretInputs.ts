// The API key fields' pipeline: a key is saved 450 ms after the last keystroke
// or when its field loses focus. The typed text stays in its field: a key
// typed with a pause is saved again whole with its next keystroke, never
// cut down to what came after the pause.
import type { SecretProvider, SecretStatus } from "../bridge";
import { errorText } from "./saveQueue";

export type KeyInputs = Record<SecretProvider, string>;

export const EMPTY_KEY_INPUTS: KeyInputs = Object.freeze({ openrouter: "", compatible: "", soniox: "" });

export interface SecretInputOptions {
  delayMs: number;
  saveSecret: (key: SecretProvider, value: string) => Promise<void>;
  secretStatus: () => Promise<SecretStatus>;
  onInputs: (inputs: KeyInputs) => void;
  onStatus: (status: SecretStatus) => void;
  clearError: () => void;
  onError: (text: string) => void;
}

export class SecretInputs {
  private inputs: KeyInputs = { ...EMPTY_KEY_INPUTS };
  private readonly timers = new Map<SecretProvider, ReturnType<typeof setTimeout>>();
  private stopped = false;

  constructor(private readonly options: SecretInputOptions) {}

  current(): KeyInputs {
    return this.inputs;
  }

  edit(provider: SecretProvider, text: string): void {
    this.setInput(provider, text);
    this.options.clearError();
    this.cancel(provider);
    if (text.trim() === "" || this.stopped) return;
    this.timers.set(
      provider,
      setTimeout(() => void this.commit(provider, text), this.options.delayMs),
    );
  }

  async commit(provider: SecretProvider, text: string): Promise<void> {
    if (text.trim() === "" || this.stopped) return;
    this.cancel(provider);
    try {
      await this.options.saveSecret(provider, text.trim());
    } catch (error) {
      this.options.onError(errorText(error));
      return;
    }
    try {
      this.options.onStatus(await this.options.secretStatus());
    } catch (error) {
      this.options.onError(errorText(error));
    }
  }

  dispose(): void {
    this.stopped = true;
    for (const provider of [...this.timers.keys()]) this.cancel(provider);
  }

  private cancel(provider: SecretProvider): void {
    const timer = this.timers.get(provider);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(provider);
  }

  private setInput(provider: SecretProvider, text: string): void {
    this.inputs = { ...this.inputs, [provider]: text };
    this.options.onInputs(this.inputs);
  }
}

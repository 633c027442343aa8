// The delayed, chained save of the settings record: a burst of changes gives
// one save of the last record, and saves never overlap.
export interface SettingsSaverOptions<T> {
  delayMs: number;
  /** The newest record, read when the delay ends. */
  current: () => T;
  save: (record: T) => Promise<void>;
  onSent?: (record: T) => void;
  onError: (text: string) => void;
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export class SettingsSaver<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private queue: Promise<void> = Promise.resolve();
  private running = 0;
  private stopped = false;

  constructor(private readonly options: SettingsSaverOptions<T>) {}

  /** (Re)starts the delay; when it ends, a save of the newest record joins the chain. */
  schedule(): void {
    if (this.stopped) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.enqueue(this.options.current());
    }, this.options.delayMs);
  }

  /** True while a delay runs or a save waits or is on its way. */
  busy(): boolean {
    return this.timer !== null || this.running > 0;
  }

  dispose(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private enqueue(record: T): void {
    this.running += 1;
    this.queue = this.queue.then(async () => {
      try {
        this.options.onSent?.(record);
        await this.options.save(record);
      } catch (error) {
        this.options.onError(errorText(error));
      } finally {
        this.running -= 1;
      }
    });
  }
}

import { errorText } from "./saveQueue";

// What the window says when one of its start-up requests fails: which data is
// missing, and for the settings record that changes are not saved.
export type StartupRequest =
  | "get_settings"
  | "get_platform"
  | "list_audio_devices"
  | "get_secret_status"
  | "list_whisper_models"
  | "whisper_backend_status";

const WHAT: Record<StartupRequest, string> = {
  get_settings: "設定を読み込めなかったため、変更は保存されません",
  get_platform: "プラットフォームを取得できませんでした",
  list_audio_devices: "マイクの一覧を取得できませんでした",
  get_secret_status: "APIキーの保存状態を取得できませんでした",
  list_whisper_models: "whisper.cppモデルの一覧を取得できませんでした",
  whisper_backend_status: "GPUバックエンドの状態を取得できませんでした",
};

export function startupFailureText(request: StartupRequest, cause: string): string {
  return `${WHAT[request]}: ${cause}`;
}

/**
 * The window's start-up load: every answer is applied on its own, so one
 * failing request (no audio on this machine) costs only its own data; only a
 * settings record that could not be read keeps the window from saving. The
 * failures are shown together through `report`; after `stop` (the window
 * gone) answers and failures are dropped.
 */
export function startupLoader(report: (text: string) => void) {
  let active = true;
  const failures: string[] = [];
  return {
    load<T>(request: StartupRequest, answer: Promise<T>, apply: (value: T) => void): void {
      answer.then(
        (value) => {
          if (active) apply(value);
        },
        (error: unknown) => {
          if (!active) return;
          failures.push(startupFailureText(request, errorText(error)));
          report(failures.join("\n"));
        },
      );
    },
    /** A request whose failure costs nothing worth a word. */
    loadQuietly<T>(answer: Promise<T>, apply: (value: T) => void): void {
      answer.then(
        (value) => {
          if (active) apply(value);
        },
        () => {},
      );
    },
    stop(): void {
      active = false;
    },
  };
}

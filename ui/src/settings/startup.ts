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

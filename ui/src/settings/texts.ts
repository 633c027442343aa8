// Help texts whose truth depends on the build that shows them: the Linux
// build protects keys with libsodium and probes input fields over AT-SPI.
export function openrouterKeyDescription(platform: string): string {
  return platform === "linux"
    ? "文字起こしまたはOpenRouterのテキスト補正を使う場合に必要です。libsodiumで暗号化し、ユーザーごとの鍵ファイルで保護します。"
    : "文字起こしまたはOpenRouterのテキスト補正を使う場合に必要です。OSの暗号化機能で保護します。";
}

export function sonioxKeyDescription(platform: string): string {
  return platform === "linux"
    ? "Sonioxで文字起こしする場合に必要です。Soniox Consoleで発行したキーをlibsodiumで暗号化し、ユーザーごとの鍵ファイルで保護します。"
    : "Sonioxで文字起こしする場合に必要です。Soniox Consoleで発行したキーをOSの暗号化機能で保護します。";
}

export function pasteDeliveryDescription(platform: string): string {
  return platform === "linux"
    ? "簡易Ctrl+Vは対象欄へ直接貼り付けます。UI Automationは入力欄をAT-SPIで確認してから貼り付けます。"
    : "簡易Ctrl+Vは対象欄へ直接貼り付けます。UI Automationは入力欄を確認してから貼り付けます。";
}

// The Linux build ships no whisper.cpp: the server comes from the resource folder or PATH.
export function whisperBinaryHelp(platform: string): string {
  return platform === "linux"
    ? "空欄または無効なパスなら、リソースフォルダまたはPATH上のwhisper-serverを使用します。"
    : "空欄または無効なパスなら、アプリに同梱したwhisper-cliを使用します。";
}

// The focus watch behind it is platform-free, so it works on Linux too.
export function autoPasteDescription(platform: string): string {
  return platform === "linux"
    ? "ドラッグ待機中に別の入力欄を選択すると、そこへ自動的に貼り付けます。"
    : "ドラッグ待機中に別の入力欄を選択すると、そこへ自動的に貼り付けます（Windowsのみ）。";
}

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

import { describe, expect, it } from "vitest";
import { autoPasteDescription, openrouterKeyDescription, pasteDeliveryDescription, sonioxKeyDescription, whisperBinaryHelp } from "./texts";

describe("help texts follow the build that shows them", () => {
  it.each([openrouterKeyDescription, sonioxKeyDescription])("%o: Linux names libsodium, Windows the OS protection", (text) => {
    expect(text("linux")).toContain("libsodiumで暗号化し、ユーザーごとの鍵ファイルで保護します。");
    expect(text("linux")).not.toContain("OSの暗号化機能");
    expect(text("windows")).toContain("OSの暗号化機能で保護します。");
  });

  it("Linux names AT-SPI, the resource folder and PATH, and drops the Windows-only mark", () => {
    expect(pasteDeliveryDescription("linux")).toContain("AT-SPI");
    expect(pasteDeliveryDescription("windows")).not.toContain("AT-SPI");
    expect(whisperBinaryHelp("linux")).not.toContain("同梱");
    expect(whisperBinaryHelp("windows")).toBe("空欄または無効なパスなら、アプリに同梱したwhisper-cliを使用します。");
    expect(autoPasteDescription("linux")).not.toContain("Windowsのみ");
    expect(autoPasteDescription("windows")).toContain("（Windowsのみ）");
  });
});

import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { fakeShell, withShell } from "../test/fakeShell";

async function mountToken(inShell: boolean) {
  const shell = fakeShell("drag-token");
  const { DragTokenView } = await withShell(inShell ? shell : null, () => import("./DragTokenView"));
  const view = render(<DragTokenView />);
  await act(async () => {});
  const token = () => document.querySelector("main.drag-token-overlay") as HTMLElement;
  const emit = async (event: string, payload: unknown) => act(async () => shell.emit(event, payload));
  return { shell, view, token, emit };
}

describe("drag token", () => {
  it("follows drag-token-state and settings-updated", async () => {
    const { token, emit, shell } = await mountToken(true);
    expect(document.documentElement.dataset.view).toBe("drag-token");
    expect(token().dataset.accent).toBe("violet");
    expect(token().getAttribute("aria-hidden")).toBe("true");
    expect(shell.calls).toEqual([]);

    await emit("drag-token-state", { accentColor: "", customAccentColor: "#7C3AED" });
    expect(token().dataset.accent).toBe("violet");
    expect(token().style.getPropertyValue("--color-accent")).toBe("#7c3aed");

    await emit("drag-token-state", { accentColor: "blue" });
    expect(token().dataset.accent).toBe("blue");
    expect(token().style.getPropertyValue("--color-accent")).toBe("#7c3aed");

    await emit("drag-token-state", { customAccentColor: "" });
    expect(token().style.getPropertyValue("--color-accent")).toBe("");

    await emit("settings-updated", { accentColor: "rose", customAccentColor: "#00ff00" });
    expect(token().dataset.accent).toBe("rose");
    expect(token().style.getPropertyValue("--color-accent")).toBe("#00ff00");
  });

  it("ends its subscriptions and the document mark when unmounted", async () => {
    const { view, shell } = await mountToken(true);
    expect(shell.listenerCount("drag-token-state")).toBe(1);
    view.unmount();
    expect(shell.listenerCount("drag-token-state")).toBe(0);
    expect(shell.listenerCount("settings-updated")).toBe(0);
    expect(document.documentElement.hasAttribute("data-view")).toBe(false);
  });

  it("outside the shell stays violet", async () => {
    const { token } = await mountToken(false);
    expect(token().dataset.accent).toBe("violet");
    expect(token().querySelector("img")?.getAttribute("alt")).toBe("");
  });
});

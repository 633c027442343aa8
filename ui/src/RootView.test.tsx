import { render, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { RootView, viewFromSearch } from "./RootView";

describe("viewFromSearch", () => {
  it.each([
    ["?view=capture", "capture"],
    ["?view=drag-token", "drag-token"],
    ["?foo=1&view=capture&bar=2", "capture"],
    ["?view=Capture", "settings"],
    ["?view=DRAG-TOKEN", "settings"],
    ["?view=", "settings"],
    ["?view=settings", "settings"],
    ["", "settings"],
  ])("%s shows %s", (search, view) => {
    expect(viewFromSearch(search)).toBe(view);
  });
});

describe("RootView", () => {
  it("marks the document for the small views only while mounted", async () => {
    const capture = render(<RootView view="capture" />);
    await waitFor(() => expect(document.documentElement.getAttribute("data-view")).toBe("capture"), { timeout: 20000 });
    capture.unmount();
    expect(document.documentElement.hasAttribute("data-view")).toBe(false);

    const token = render(<RootView view="drag-token" />);
    await waitFor(() => expect(document.documentElement.getAttribute("data-view")).toBe("drag-token"), { timeout: 20000 });
    token.unmount();

    render(<RootView view="settings" />);
    expect(document.documentElement.hasAttribute("data-view")).toBe(false);
  });
});

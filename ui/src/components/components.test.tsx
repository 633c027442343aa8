import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SegmentedControl } from "./SegmentedControl";
import { SettingRow } from "./SettingRow";

describe("SegmentedControl", () => {
  it("marks exactly the current option and reports every activation", () => {
    const onChange = vi.fn();
    render(
      <SegmentedControl
        label="入力方式"
        value="toggle"
        options={[
          { value: "hold", label: "押している間" },
          { value: "toggle", label: "切り替え" },
        ]}
        onChange={onChange}
      />,
    );
    const group = screen.getByRole("radiogroup", { name: "入力方式" });
    const [hold, toggle] = screen.getAllByRole("radio");
    expect(group.className).toBe("segmented");
    expect([hold.getAttribute("aria-checked"), toggle.getAttribute("aria-checked")]).toEqual(["false", "true"]);
    expect([hold.dataset.active, toggle.dataset.active]).toEqual(["false", "true"]);
    expect(toggle.getAttribute("type")).toBe("button");
    fireEvent.click(toggle);
    fireEvent.click(hold);
    expect(onChange.mock.calls).toEqual([["toggle"], ["hold"]]);
  });
});

describe("SettingRow", () => {
  it("always renders the description paragraph", () => {
    const { container } = render(<SettingRow label="音量" control={<input aria-label="音量" />} />);
    expect(container.querySelector(".setting-row .setting-copy .setting-label")?.textContent).toBe("音量");
    expect(container.querySelector("p.setting-description")?.textContent).toBe("");
    expect(container.querySelector(".setting-control input")).not.toBeNull();
  });
});

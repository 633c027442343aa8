import { render } from "@testing-library/react";
import { act } from "react";
import { describe, expect, it } from "vitest";
import { useSubscription } from "./useSubscription";

describe("useSubscription", () => {
  it("ends a subscription that resolves only after the view unmounted", async () => {
    let resolve: (stop: () => void) => void = () => {};
    let stopped = 0;
    const subscribe = () => new Promise<() => void>((r) => (resolve = r));
    function View() {
      useSubscription(subscribe, () => {});
      return null;
    }
    const view = render(<View />);
    view.unmount();
    await act(async () => resolve(() => (stopped += 1)));
    expect(stopped).toBe(1);
  });

  it("ignores a failed subscription", async () => {
    const subscribe = () => Promise.reject("refused");
    function View() {
      useSubscription(subscribe, () => {});
      return <p>still here</p>;
    }
    const view = render(<View />);
    await act(async () => {});
    expect(view.getByText("still here")).toBeTruthy();
  });
});

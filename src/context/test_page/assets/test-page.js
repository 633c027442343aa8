// A stand-in page for when the front end is not built: shows which view it is
// and whether it reaches the native side.
const view = new URLSearchParams(location.search).get("view");
const root = document.getElementById("root");
if (view === "capture" || view === "drag-token") document.documentElement.dataset.view = view;
const card = document.createElement("div");
card.className = "card";
root.append(card);
if (view !== "drag-token") {
  card.textContent = view === "capture" ? "Orvane 録音インジケーター" : "Orvane 設定 (テストページ)";
  const native = window.orvaneNative;
  if (native) {
    native.invoke("get_platform").then((p) => { card.textContent += ` · ${native.label} · ${p}`; });
  } else {
    card.textContent += " · ブラウザー表示";
  }
}

// A stand-in for the shell's injected object: records every invoke call,
// answers from a table (a value, or {error: text} to reject), and lets the
// test emit events. Configured through window.__orvaneFakeConfig.
(() => {
  const config = window.__orvaneFakeConfig || {};
  const answers = Object.assign({}, config.answers || {});
  const listeners = new Map();
  const calls = [];
  window.__orvaneCalls = calls;
  window.__orvaneAnswers = answers;
  window.__orvanePending = [];
  window.__orvaneEmit = (event, payload) => {
    for (const handler of Array.from(listeners.get(event) || [])) handler(payload);
  };
  window.__orvaneListenerCount = (event) => (listeners.get(event) || new Set()).size;
  window.orvaneNative = {
    label: config.label || "settings",
    invoke(command, args) {
      calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), at: performance.now() });
      const answer = Object.prototype.hasOwnProperty.call(answers, command) ? answers[command] : null;
      if (answer && typeof answer === "object" && answer.__deferred) {
        // Held until the test settles it with __orvaneSettle(index, value | {error}).
        return new Promise((resolve, reject) => window.__orvanePending.push({ command, resolve, reject }));
      }
      if (answer && typeof answer === "object" && typeof answer.error === "string") return Promise.reject(answer.error);
      return Promise.resolve(answer === undefined ? null : JSON.parse(JSON.stringify(answer)));
    },
    listen(event, handler) {
      const set = listeners.get(event) || new Set();
      set.add(handler);
      listeners.set(event, set);
      return Promise.resolve(() => set.delete(handler));
    },
  };
  window.__orvaneSettle = (index, outcome) => {
    const pending = window.__orvanePending[index];
    if (outcome && typeof outcome === "object" && typeof outcome.error === "string") pending.reject(outcome.error);
    else pending.resolve(outcome);
  };
})();

// Asks the native side for the DevTools status once and shows the answer, then follows the
// "cdp-status" events.
const status = document.getElementById("status");
const answer = document.getElementById("answer");
const eventLine = document.getElementById("event");

function show(state, text, detail) {
  status.dataset.state = state;
  status.textContent = text;
  answer.textContent = detail;
}

const bridge = window.__LRV__;
if (!bridge) {
  show("error", "Outside the application", "window.__LRV__ is undefined");
} else {
  bridge.core
    .invoke("cdp_status", {})
    .then((value) => show("ok", "cdp_status answered", JSON.stringify(value, null, 2)))
    .catch((error) => show("error", "cdp_status failed", String(error)));
  bridge.event.listen("cdp-status", (event) => {
    eventLine.dataset.received = "true";
    eventLine.textContent = "cdp-status: " + JSON.stringify(event.payload);
  });
  document.getElementById("titlebar").addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    const current = bridge.window.getCurrent();
    (event.detail === 2 ? current.toggleMaximize() : current.startDragging()).catch(() => {});
  });
}

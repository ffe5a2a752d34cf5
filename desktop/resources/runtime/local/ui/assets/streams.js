// The streams page of the stand-in local UI: an event stream and a WebSocket, each opened again
// when its server comes back after a restart (the event stream does so on its own).
"use strict";

(function () {
  const field = (id) => document.getElementById(id);

  function show(id, text, kind) {
    const element = field(id);
    element.textContent = text;
    element.classList.remove("ok", "err");
    if (kind) element.classList.add(kind);
  }

  let received = 0;
  const events = new EventSource("/events");
  events.addEventListener("open", () => show("events-state", "Connected", "ok"));
  events.addEventListener("error", () => show("events-state", "Reconnecting…", "err"));
  events.addEventListener("tick", (event) => {
    received += 1;
    field("events-count").textContent = String(received);
    field("events-last").textContent = event.data;
  });

  // A closed socket is opened again a second later, for as long as the page is shown.
  const REOPEN_MS = 1000;
  let socket = null;
  function openSocket() {
    socket = new WebSocket(`ws://${window.location.host}/ws`);
    socket.addEventListener("open", () => show("echo-state", "Connected", "ok"));
    socket.addEventListener("message", (event) => (field("echo-reply").textContent = event.data));
    socket.addEventListener("close", () => {
      show("echo-state", "Reconnecting…", "err");
      setTimeout(openSocket, REOPEN_MS);
    });
  }
  openSocket();

  field("form-echo").addEventListener("submit", (event) => {
    event.preventDefault();
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(field("echo-text").value);
  });
})();

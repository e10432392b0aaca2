// The test probe. The fixture server puts it at the top of every HTML page it
// serves, so it runs before the page's own scripts (and after any script the
// program injects at document start). It reports what it sees to the fixture
// server and, in the top-level document, runs the commands the tests queue for
// it. The program under test knows nothing of it.
(() => {
  "use strict";
  if (window.__probe) return;

  const base = new URL(document.currentScript.src).origin;
  const pageId = Math.random().toString(36).slice(2) + "-" + Date.now().toString(36);
  let isTop;
  try {
    isTop = window === window.top;
  } catch (e) {
    isTop = false;
  }

  function send(type, data) {
    const body = JSON.stringify(Object.assign({ type, page: pageId, top: isTop, url: location.href }, data || {}));
    // A plain text body keeps the request "simple", so pages of other origins
    // (data: frames, for example) can report without a CORS preflight.
    return fetch(base + "/__report", { method: "POST", body, keepalive: true, mode: "cors" }).catch(() => {});
  }

  // What the desktop program's info object looks like in this document.
  function desktop() {
    const result = { present: "__QUILLABERG_DESKTOP__" in window };
    if (!result.present) return result;
    const info = window.__QUILLABERG_DESKTOP__;
    const own = Object.getOwnPropertyDescriptor(window, "__QUILLABERG_DESKTOP__");
    result.version = info && info.version;
    result.keys = info ? Object.keys(info) : null;
    result.frozen = Object.isFrozen(info);
    result.descriptor = own ? { writable: own.writable, enumerable: own.enumerable, configurable: own.configurable } : null;
    return result;
  }

  function rect(selector, root) {
    const element = (root || document).querySelector(selector);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }

  // Shared with the commands the tests run in this page.
  window.__probe = { pageId, send, desktop, rect, startDesktop: desktop() };

  function metrics() {
    const nav = performance.getEntriesByType("navigation")[0];
    return {
      origin: location.origin,
      title: document.title,
      desktop: desktop(),
      startDesktop: window.__probe.startDesktop,
      navigationType: nav ? nav.type : null,
      visibility: document.visibilityState,
      screenX: window.screenX,
      screenY: window.screenY,
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
      outerWidth: window.outerWidth,
      outerHeight: window.outerHeight,
      devicePixelRatio: window.devicePixelRatio,
      timeOrigin: performance.timeOrigin,
      sinceStart: performance.now(),
    };
  }

  window.addEventListener("load", () => send("load", metrics()));
  // The document is being replaced (or put in the page cache): the only sign
  // of a page without a probe, such as the engine's error page, taking over.
  window.addEventListener("pagehide", (e) => send("pagehide", { persisted: e.persisted }));
  document.addEventListener("visibilitychange", () => send("visibility", { visibility: document.visibilityState }));

  if (!isTop) return;

  async function run(command) {
    try {
      const body = new Function("return (async () => {\n" + command.js + "\n})();");
      const value = await body();
      await send("result", { id: command.id, ok: true, value: value === undefined ? null : value });
    } catch (error) {
      await send("result", { id: command.id, ok: false, error: String(error && error.stack ? error.name + ": " + error.message : error) });
    }
  }

  // Long-polls the fixture server for commands addressed to this page. The
  // cursor moves only with an answer that arrived, so no command is lost
  // when the engine cancels a poll.
  let after = 0;
  async function poll() {
    for (;;) {
      try {
        const response = await fetch(base + "/__poll?page=" + encodeURIComponent(pageId) + "&after=" + after,
                                     { cache: "no-store" });
        const commands = await response.json();
        for (const command of commands) {
          if (command.id <= after) continue;
          after = command.id;
          run(command);
        }
      } catch (e) {
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    }
  }
  poll();
})();

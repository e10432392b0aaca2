// Runs in an isolated script world of the top frame only, the one world that
// can reach the native message handler. It relays calls that the page's own
// world dispatches as DOM events and hands the answers back the same way.
// Only strings cross between the worlds.
(function (handlerName, callEvent, replyEvent) {
  'use strict';
  const handler = window.webkit.messageHandlers[handlerName];
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function answer(id, ok, value) {
    document.dispatchEvent(new CustomEvent(replyEvent, { detail: stringify({ id: id, ok: ok, value: value }) }));
  }

  document.addEventListener(callEvent, function (event) {
    const detail = event.detail;
    if (typeof detail !== 'string')
      return;
    let call;
    try {
      call = parse(detail);
    } catch (_) {
      return;
    }
    if (call === null || typeof call !== 'object' || typeof call.id !== 'number')
      return;
    const id = call.id;
    // The native side checks that this is the page it last committed.
    const message = { command: call.command, origin: location.origin };
    if ('bytes' in call)
      message.bytes = call.bytes;
    else
      message.args = call.args;
    post(stringify(message)).then(
      function (value) { answer(id, true, value); },
      function (error) { answer(id, false, String(error && error.message !== undefined ? error.message : error)); });
  });
})

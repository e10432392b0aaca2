// Runs in an isolated script world of the top frame only, the one world that
// can reach the native message handler. It relays calls that the page's own
// world dispatches as DOM events and hands the answers back the same way.
// Only strings cross between the worlds, and the relay reads none of them
// beyond the call's id: a call is "<id> <JSON>", and it goes on as
// "<origin>\n<JSON>" so the native side can check which page sent it (with
// each lone UTF-16 surrogate as U+FFFD: the native side reads UTF-8, and the
// engine's conversion would end the text at one); the
// native answer "1<JSON>" or "0<message>" goes back as "<id> 1 <JSON>" or
// "<id> 0 <message>".
(function (handlerName, callEvent, replyEvent) {
  'use strict';
  const handler = window.webkit.messageHandlers[handlerName];
  const post = handler.postMessage.bind(handler);

  function answer(id, outcome) {
    document.dispatchEvent(new CustomEvent(replyEvent, { detail: id + outcome }));
  }

  document.addEventListener(callEvent, function (event) {
    const detail = event.detail;
    if (typeof detail !== 'string')
      return;
    const space = detail.indexOf(' ');
    if (space <= 0)
      return;
    const id = detail.slice(0, space);
    post(location.origin + '\n' + detail.slice(space + 1).toWellFormed()).then(
      function (value) {
        // The native side answers "1<JSON>" or "0<message>".
        if (typeof value !== 'string' || value.length === 0)
          answer(id, ' 0 invalid answer');
        else
          answer(id, ' ' + value[0] + ' ' + value.slice(1));
      },
      function (error) { answer(id, ' 0 ' + String(error && error.message !== undefined ? error.message : error)); });
  });
})

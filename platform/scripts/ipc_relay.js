// Runs in an isolated script world of the top frame only, the one world that
// can reach the native message handler. It relays calls that the page's own
// world dispatches as DOM events and hands the answers back the same way.
// Only strings cross between the worlds, and the relay reads none of them
// beyond the call's id: a call is "<id> <JSON>", and it goes on as
// "<origin>\n<JSON>" so the native side can check which page sent it; an
// answer comes back as "<id> 1 <JSON>" or "<id> 0 <message>".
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
    post(location.origin + '\n' + detail.slice(space + 1)).then(
      function (value) { answer(id, ' 1 ' + value); },
      function (error) { answer(id, ' 0 ' + String(error && error.message !== undefined ? error.message : error)); });
  });
})

// Replaces the page's alert and confirm boxes with native message boxes.
// alert does not wait for the box; confirm answers a Promise of true when
// the user chose OK.
(function (invoke) {
  'use strict';
  function text(message) {
    return message === undefined ? '' : String(message);
  }
  window.alert = function (message) {
    invoke('plugin:dialog|message', { message: text(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return invoke('plugin:dialog|message', { message: text(message), buttons: 'OkCancel' })
      .then(function (answer) { return answer === 'Ok'; });
  };
})

// Runs in the page's own world of the top frame: defines the invoke function
// on `window` under the given name and returns it, so that facility scripts
// can use it even if the page replaces the global. A call goes to the relay
// as "<id> <JSON>"; its answer comes back as "<id> 1 <JSON>" or
// "<id> 0 <message>".
(function (globalName, callEvent, replyEvent) {
  'use strict';
  const pending = new Map();
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  let nextId = 0;

  document.addEventListener(replyEvent, function (event) {
    const detail = event.detail;
    if (typeof detail !== 'string')
      return;
    const space = detail.indexOf(' ');
    const id = Number(detail.slice(0, space));
    const waiter = pending.get(id);
    if (!waiter)
      return;
    pending.delete(id);
    const text = detail.slice(space + 3);
    if (detail[space + 1] !== '1') {
      waiter.reject(text);
      return;
    }
    let value;
    try {
      value = parse(text);
    } catch (error) {
      waiter.reject(String(error));
      return;
    }
    waiter.resolve(value);
  });

  function encodeBytes(data) {
    const bytes = data instanceof ArrayBuffer
      ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      const id = ++nextId;
      let message;
      try {
        const call = { command: String(command) };
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args))
          call.bytes = encodeBytes(args);
        else
          call.args = args === undefined ? {} : args;
        message = id + ' ' + stringify(call);
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent(callEvent, { detail: message }));
    });
  }

  Object.defineProperty(window, globalName, { value: Object.freeze({ invoke: invoke }) });
  return invoke;
})

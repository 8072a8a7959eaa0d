// The page's only door to the host: the frozen global kestoHost. Requests travel as JSON text in
// DOM events to the relay in the bridge's isolated world, which alone can reach the host; replies
// and host events come back the same way. Everything this script relies on is captured before
// any page script runs, so a page cannot redirect the bridge by replacing globals.
(() => {
  'use strict';
  if (window.kestoHost) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const Event_ = CustomEvent;
  const Error_ = Error;
  const Promise_ = Promise;
  const Map_ = Map;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const report = (error) => setTimeout(() => { throw error; });

  const pending = new Map_();
  const listeners = new Map_();  // event name -> Map(id -> handler)
  let nextId = 1;

  const request = (message) => new Promise_((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    message.id = id;
    dispatch.call(doc, new Event_('kesto-bridge:request', { detail: stringify(message) }));
  });

  addListener.call(doc, 'kesto-bridge:reply', (event) => {
    let reply;
    try { reply = parse(event.detail); } catch (_) { return; }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok) waiting.resolve(reply.json === undefined ? null : parse(reply.json));
    else waiting.reject(new Error_(reply.message));
  });

  addListener.call(doc, 'kesto-bridge:event', (event) => {
    let message;
    try { message = parse(event.detail); } catch (_) { return; }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try { handler({ event: message.event, id, payload: message.payload }); } catch (error) { report(error); }
    }
  });

  const subscribe = (name, handler) => {
    if (typeof handler !== 'function') return Promise_.reject(new Error_('Der Handler muss eine Funktion sein.'));
    return request({ op: 'listen', event: name }).then(() => {
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map_());
      listeners.get(name).set(id, handler);
      return () => {
        const handlers = listeners.get(name);
        if (handlers) handlers.delete(id);
      };
    });
  };

  const kestoHost = freeze({
    invoke: (command, args) => request({ op: 'invoke', command: String(command), args: args === undefined ? {} : args }),
    listen: (event, handler) => subscribe(String(event), handler),
    emit: (event, payload) => request({ op: 'emit', event: String(event), payload: payload === undefined ? null : payload }),
    openUrl: (url) => request({ op: 'openUrl', url: String(url) }),
    writeText: (text) => request({ op: 'writeText', text: String(text) }),
    deepLink: freeze({
      current: () => request({ op: 'deepLinkCurrent' }),
      onOpenUrl: (handler) => {
        if (typeof handler !== 'function') return Promise_.reject(new Error_('Der Handler muss eine Funktion sein.'));
        return subscribe('kesto-deep-link://open-url', (event) => handler(event.payload));
      },
    }),
  });
  defineProperty(window, 'kestoHost', { value: kestoHost, writable: false, configurable: false, enumerable: true });
})();

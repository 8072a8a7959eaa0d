'use strict';
// The one road to the host bridge (window.kestoHost). Every other script asks KESTO_NATIVE.
(function () {
  // The service's sign-in site: the only place the app ever opens in the system browser.
  const SIGNIN_ORIGIN = new URL('@KESTO_SIGNIN_ORIGIN@').origin;

  function bridge() {
    const host = window.kestoHost;
    if (!host) throw new Error('Die Verbindung zur App ist nicht verfügbar.');
    return host;
  }

  // Runs `fn` against the bridge and always answers with a promise, also when the bridge is missing.
  function call(fn) {
    try {
      return Promise.resolve(fn(bridge()));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  Object.defineProperty(window, 'KESTO_NATIVE', {
    value: Object.freeze({
      signinOrigin: SIGNIN_ORIGIN,
      readSession: () => call((host) => host.invoke('read_session', {})),
      writeSession: (token) => call((host) => host.invoke('write_session', { token })),
      openUrl(raw) {
        return call((host) => {
          const url = new URL(raw);
          if (url.origin !== SIGNIN_ORIGIN) throw new Error('Ungültige Anmeldedomain.');
          return host.openUrl(url.href);
        });
      },
      onOpenUrl: (handler) => call((host) => host.deepLink.onOpenUrl(handler)),
      currentDeepLink: () => call((host) => host.deepLink.current()),
      writeText: (value) => call((host) => host.writeText(String(value))),
      // Host commands and host events for the other modules (settings, desktop page, start-up).
      invoke: (command, args) => call((host) => host.invoke(command, args === undefined ? {} : args)),
      listen: (event, handler) => call((host) => host.listen(event, handler)),
    }),
    enumerable: true,
  });
})();
